/*
 * Drives a RichEdit control as a source editor: it reads the text out as UTF-16, has it
 * highlighted, and writes the resulting styles back as character formats. highlight_editor
 * compares the new text and runs with those kept for that window, recolours the difference and
 * does a first timed slice; continue_highlight carries on with what is left. That per-window
 * record is thread-local and must be dropped whenever the control's formats are reset, or the next
 * comparison would trust colours that are gone. Editing helpers work on whole source lines found
 * by scanning the text, not on the wrapped display lines the control counts. The subclass
 * procedure turns keys, the context menu and focus changes into calls of these helpers.
 */
#include "views/editor.h"

#include <commctrl.h>
#include <richedit.h>
#include <richole.h>
#include <tom.h>
#include <windowsx.h>

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "base/utf16.h"
#include "state/app.h"
#include "state/commands.h"
#include "ui/win32.h"
#include "views/popup_menu.h"

namespace {

// IID_ITextDocument of the text object model.
constexpr GUID kTextDocumentIid = {
    0x8CC497C0, 0xA1DF, 0x11CE, {0x80, 0x98, 0x00, 0xAA, 0x00, 0x47, 0xBE, 0x5D}};

// COLORREF keeps red in the lowest byte, so the usual 0xRRGGBB order has to be turned round:
// 0x6EC8FF becomes 0x00FFC86E.
constexpr COLORREF hex(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Written by the subclass procedure on focus messages and read through editor_focus_taker; being
// thread-local, it is only meaningful on the thread that runs the editor window.
thread_local HWND focus_taker = nullptr;
// Set when a Return key press was handled here, so that the WM_CHAR which the same press produces
// is dropped instead of adding a second line break.
thread_local bool swallow_return = false;

bool is_line_end(wchar_t c) {
    return c == L'\r' || c == L'\n';
}

// Reads the raw text in the control's own units. Line ends stay single CR units, so an index into
// the result is also a position for the selection messages; converting them to CRLF here would
// shift every offset after the first line.
std::wstring editor_text16(HWND editor) {
    // Code page 1200 is UTF-16, and GTL_NUMCHARS asks for a count in characters rather than bytes.
    // A failure comes back as a negative error value, which the check below treats like an empty
    // text.
    GETTEXTLENGTHEX length{GTL_PRECISE | GTL_NUMCHARS, 1200};
    const LRESULT units =
        SendMessageW(editor, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    if (units <= 0) return {};
    std::wstring buffer(static_cast<std::size_t>(units) + 1, L'\0');
    GETTEXTEX get{};
    // The size is given in bytes and includes the terminator, hence the one extra unit in the
    // buffer; the resize at the end cuts it off again.
    get.cb = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    get.flags = GT_DEFAULT;
    get.codepage = 1200;
    const LRESULT copied = SendMessageW(editor, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                        reinterpret_cast<LPARAM>(buffer.data()));
    // The clamp keeps a failed or unexpected count from growing the string beyond what was asked
    // for.
    buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, units)));
    return buffer;
}

CHARRANGE selection(HWND editor) {
    CHARRANGE range{};
    SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range;
}

void select(HWND editor, LONG start, LONG end) {
    CHARRANGE range{start, end};
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// The look of text that no run covers. Bold, italic, underline and strikeout are in the mask but
// not in the effects, so applying this clears them, and the automatic back colour removes any
// background an earlier run left.
CHARFORMAT2W base_format() {
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BACKCOLOR | CFM_BOLD | CFM_ITALIC |
                    CFM_UNDERLINE | CFM_STRIKEOUT;
    format.dwEffects = CFE_AUTOBACKCOLOR;
    // Heights are in twips, a twentieth of a point, so this is 10 points.
    format.yHeight = 200;
    format.crTextColor = theme_palette().text;
    LOGFONTW font{};
    // The structure was zeroed, so copying at most LF_FACESIZE - 1 units leaves the face name
    // terminated.
    if (GetObjectW(current_theme().mono_font.get(), sizeof(font), &font))
        wcsncpy(format.szFaceName, font.lfFaceName, LF_FACESIZE - 1);
    return format;
}

// Size and face are left out of the mask, so a run keeps those of the base format. The four
// effects are always in the mask, which means a run lying on top of another also switches off
// effects that it doesn't have itself.
CHARFORMAT2W run_format(const SpanStyle& style) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    format.crTextColor = style.color;
    if (style.bold) format.dwEffects |= CFE_BOLD;
    if (style.italic) format.dwEffects |= CFE_ITALIC;
    if (style.underline) format.dwEffects |= CFE_UNDERLINE;
    if (style.strikeout) format.dwEffects |= CFE_STRIKEOUT;
    // Without a background the mask leaves it alone, so a run on top of a code run changes the
    // text colour but keeps the code's background.
    if (style.background) {
        format.dwMask |= CFM_BACKCOLOR;
        format.crBackColor = *style.background;
    }
    return format;
}

// How a text changed: the lengths of what it kept at its start and at its end, so that
// before[prefix, before.size() - suffix) became after[prefix, after.size() - suffix).
std::pair<std::size_t, std::size_t> text_change(std::wstring_view before, std::wstring_view after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    // The suffix may only use what the prefix left over, or repeated characters would be counted
    // twice. From "aa" to "aaa" the prefix takes 2, the suffix is held to 0, and the change is the
    // insertion [2, 3).
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {prefix, suffix};
}

// The text and runs each editor was last coloured with; gone when its text is set anew, its
// theme changes or it is destroyed. A long text is coloured a slice at a time: [0, done) is
// coloured, the rest (but for what was on screen) is still to come.
struct Coloured {
    // Kept exactly as read from the control, CR line ends included, so it can be compared directly
    // with a later reading.
    std::wstring text;
    std::vector<EditorRun> runs;
    std::uint32_t done = 0;
};
// Keyed by window handle. An entry left behind by a destroyed window could be taken for the state
// of a new one that gets the same handle, so the subclass erases it on WM_NCDESTROY.
thread_local std::unordered_map<HWND, Coloured> coloured;

// RichEdit takes its time over each run (a 200 KB item has tens of thousands): a slice colours
// stretches of this many units until it has taken this long.
constexpr std::uint32_t kSliceUnits = 2048;
constexpr auto kSliceTime = std::chrono::milliseconds(25);

// Colouring without undo entries, change notifications or flicker, keeping the selection and the
// scroll position, from construction to destruction.
class Colouring {
  public:
    explicit Colouring(HWND editor)
        : editor_(editor),
          redraw_(editor),
          own_proc_(reinterpret_cast<WNDPROC>(GetClassLongPtrW(editor, GCLP_WNDPROC))) {
        ComPtr<IRichEditOle> ole;
        SendMessageW(editor, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(ole.put()));
        if (ole) ole->QueryInterface(kTextDocumentIid, reinterpret_cast<void**>(document_.put()));
        // Suspends undo recording, so formatting doesn't fill the history and Undo still takes
        // back the user's last edit. It is skipped when the control hands out no text document.
        if (document_) document_->Undo(tomSuspend, nullptr);
        // Setting the mask to 0 returns the old one. It has to happen before any formatting, since
        // each format change could otherwise notify the parent and start another colouring.
        mask_ = SendMessageW(editor, EM_SETEVENTMASK, 0, 0);
        kept_ = selection(editor);
        SendMessageW(editor, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll_));
    }
    // The order matters: restoring the selection can scroll the view, so the scroll position
    // follows it. Both happen before the event mask returns, so the parent hears nothing of them,
    // and the repaint is asked for once redrawing has resumed.
    ~Colouring() {
        select(editor_, kept_.cpMin, kept_.cpMax);
        SendMessageW(editor_, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll_));
        redraw_.resume();
        InvalidateRect(editor_, nullptr, FALSE);
        SendMessageW(editor_, EM_SETEVENTMASK, 0, mask_);
        if (document_) document_->Undo(tomResume, nullptr);
    }
    Colouring(const Colouring&) = delete;
    Colouring& operator=(const Colouring&) = delete;

    /// Colours [range.start, range.end): the base format, then every run that reaches into it,
    /// clipped, later ones on top.
    void colour(const std::vector<EditorRun>& runs, TextRange range) {
        const auto start = static_cast<LONG>(range.start);
        const auto end = static_cast<LONG>(range.end);
        // The base format goes first and wipes the stretch, so styles of runs that no longer exist
        // disappear too.
        set_format(start, end, base_format());
        for (const EditorRun& run : runs) {
            if (run.end <= range.start || run.start >= range.end) continue;
            // For the range [2048, 4096) a run [2000, 2100) formats only [2048, 2100); its first
            // 48 units belong to the stretch before and aren't touched.
            set_format(std::max(static_cast<LONG>(run.start), start),
                       std::min(static_cast<LONG>(run.end), end), run_format(run.style));
        }
    }

    /// Colours on from `entry.done` until the text is done or the slice's time is up.
    void colour_slice(Coloured& entry) {
        const auto start = std::chrono::steady_clock::now();
        const auto size = static_cast<std::uint32_t>(entry.text.size());
        while (entry.done < size) {
            const std::uint32_t end =
                size - entry.done > kSliceUnits ? entry.done + kSliceUnits : size;
            colour(entry.runs, {entry.done, end});
            entry.done = end;
            // The clock is looked at after a stretch, never before the first, so every call moves
            // `done` forward even on a slow machine and repeated calls come to an end.
            if (std::chrono::steady_clock::now() - start > kSliceTime) break;
        }
    }

    /// The units on screen.
    std::optional<TextRange> on_screen() const {
        const LRESULT line = SendMessageW(editor_, EM_GETFIRSTVISIBLELINE, 0, 0);
        const LRESULT first = SendMessageW(editor_, EM_LINEINDEX, line, 0);
        RECT rect{};
        SendMessageW(editor_, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
        POINTL corner{rect.right, rect.bottom};
        const LRESULT last =
            SendMessageW(editor_, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&corner));
        if (first < 0 || last < first) return std::nullopt;
        return TextRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last) + 1};
    }

  private:
    /// Formats [start, end). The editor's own procedure takes these messages directly: they are
    /// none of its subclass's business, and the subclass chain asks the window's properties for
    /// every message it passes on, which under Wine is a round trip to its server that doubled
    /// the time a long item took to colour.
    void set_format(LONG start, LONG end, CHARFORMAT2W format) const {
        CHARRANGE range{start, end};
        CallWindowProcW(own_proc_, editor_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CallWindowProcW(own_proc_, editor_, EM_SETCHARFORMAT, SCF_SELECTION,
                        reinterpret_cast<LPARAM>(&format));
    }

    // Members are initialised in the order they are declared here, so redrawing is paused before
    // the constructor's body sends its first message.
    HWND editor_;
    RedrawPause redraw_;
    WNDPROC own_proc_;
    ComPtr<ITextDocument> document_;
    LRESULT mask_ = 0;
    CHARRANGE kept_{};
    POINT scroll_{};
};

// Flips the box of the line [start, start + length) and puts the selection back.
bool toggle_line(HWND editor, const SourceLine& line) {
    const std::optional<std::string> flipped = toggle_checkbox(line.text);
    if (!flipped) return false;
    const CHARRANGE kept = selection(editor);
    select(editor, line.start, line.start + line.length);
    replace_selection(editor, *flipped, true);
    select(editor, kept.cpMin, kept.cpMax);
    return true;
}

// Returns true only when the key was used up; in every other case the control inserts its ordinary
// line break. A modifier key, a selection or a caret before the line's end leaves Return to the
// control.
bool handle_return(HWND editor) {
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0)
        return false;
    const CHARRANGE range = selection(editor);
    if (range.cpMin != range.cpMax) return false;
    const SourceLine line = line_at(editor, range.cpMin);
    // The caret has to stand behind the last character. In "- item", starting at 0 with length 6,
    // position 6 goes on and position 3 returns false.
    if (range.cpMin - line.start < line.length) return false;
    const std::optional<ListEnter> enter = list_continuation(line.text);
    if (!enter) return false;
    // The caret is at the line's end, so this selects the whole empty item, and replacing it with
    // nothing leaves a blank line without a marker.
    if (enter->end_list) select(editor, line.start, range.cpMin);
    replace_selection(editor, enter->end_list ? "" : enter->insert, true);
    return true;
}

void show_context_menu(HWND editor, LPARAM lparam) {
    // The signed macros matter, as screen coordinates are negative on a monitor left of or above
    // the primary one.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // Both coordinates are -1 when the menu was opened from the keyboard; the mouse position then
    // stands in for the click.
    if (point.x == -1 && point.y == -1) GetCursorPos(&point);
    Menu menu(create_popup_menu());
    if (!menu) return;
    append_menu_item(menu.get(), command::undo, "&Undo");
    append_menu_separator(menu.get());
    append_menu_item(menu.get(), command::cut, "Cu&t");
    append_menu_item(menu.get(), command::copy, "&Copy");
    append_menu_item(menu.get(), command::paste, "&Paste");
    append_menu_item(menu.get(), command::select_all, "Select &All");
    append_menu_separator(menu.get());
    append_menu_item(menu.get(), command::toggle_checkbox, "Toggle Check&box\tCtrl+Enter");
    append_menu_item(menu.get(), command::attach_files, "Add Attac&hment\u2026");
    HWND owner = main_window_handle();
    // With TPM_RETURNCMD the chosen id comes back as the result, 0 when the menu is dismissed, and
    // nothing is sent by the menu itself. The id is then posted as WM_COMMAND, so the command runs
    // after this handler has returned.
    const int chosen = TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                      point.x, point.y, 0, owner ? owner : editor, nullptr);
    if (chosen) post_message(owner, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
}

}  // namespace

// The switch has no default: a kind without a case of its own would come out formatted in colour
// 0, which is black, so a new kind needs a case here.
SpanStyle span_style(SpanKind kind, bool dark, const Palette& palette, COLORREF done) {
    auto pick = [dark](std::uint32_t on_dark, std::uint32_t on_light) {
        return hex(dark ? on_dark : on_light);
    };
    const COLORREF code_back = pick(0x2D2D2D, 0xF3F3F3);
    SpanStyle s;
    switch (kind) {
        case SpanKind::FrontMatter:
        case SpanKind::Rule:
        case SpanKind::Html:
            s.color = palette.dim_text;
            break;
        case SpanKind::Heading1:
        case SpanKind::Heading2:
        case SpanKind::Heading3:
            s.color = pick(0x6EC8FF, 0x0054A6);
            s.bold = true;
            break;
        case SpanKind::Emphasis:
            s.color = palette.text;
            s.italic = true;
            break;
        case SpanKind::Strong:
            s.color = palette.text;
            s.bold = true;
            break;
        case SpanKind::Strikethrough:
            s.color = palette.dim_text;
            s.strikeout = true;
            break;
        case SpanKind::InlineCode:
        case SpanKind::CodeBlock:
            s.color = pick(0xE6A06E, 0xA31515);
            s.background = code_back;
            break;
        case SpanKind::DiagramBlock:
            s.color = pick(0xC896FF, 0x783CB4);
            s.background = code_back;
            break;
        case SpanKind::Link:
        case SpanKind::Image:
            s.color = pick(0x6EAAFF, 0x0066CC);
            s.underline = true;
            break;
        case SpanKind::ListMarker:
        case SpanKind::TaskOpen:
            s.color = palette.accent;
            s.bold = true;
            break;
        case SpanKind::TaskDone:
            s.color = done;
            s.bold = true;
            break;
        case SpanKind::BlockQuote:
            s.color = palette.dim_text;
            s.italic = true;
            break;
        case SpanKind::ItemIdRef:
            s.color = pick(0x5AD2D2, 0x0E6E73);
            s.bold = true;
            break;
        case SpanKind::TableRow:
            // Such a kind yields no run at all in editor_runs, so cells keep the base format and
            // the styles of other spans inside the row.
            s.formatted = false;
            break;
    }
    return s;
}

std::vector<EditorRun> editor_runs(const std::vector<HighlightSpan>& spans, bool dark,
                                   const Palette& palette, COLORREF done) {
    std::vector<EditorRun> runs;
    for (const HighlightSpan& span : spans) {
        // Drops reversed spans as well as empty ones, so code working with runs can rely on start
        // < end.
        if (span.end16 <= span.start16) continue;
        const SpanStyle style = span_style(span.kind, dark, palette, done);
        if (!style.formatted) continue;
        runs.push_back({span.start16, span.end16, style});
    }
    return runs;
}

// Works out the smallest single range to recolour. Inserting "x" before "a *b* c" gives prefix 0,
// suffix 7 and delta 1; the run [2, 5) moves to [3, 6), matches the new run there, and only [0, 1)
// is left.
std::optional<TextRange> recolour_range(std::wstring_view before,
                                        const std::vector<EditorRun>& before_runs,
                                        std::wstring_view after,
                                        const std::vector<EditorRun>& after_runs) {
    const auto [prefix, suffix] = text_change(before, after);
    const auto changed_end = static_cast<std::uint32_t>(before.size() - suffix);
    const auto first = static_cast<std::uint32_t>(prefix);
    const auto delta =
        static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());

    // A position of the old text in the new one: none inside the changed text.
    const auto moved = [&](std::uint32_t at) -> std::optional<std::uint32_t> {
        if (at <= first) return at;
        if (at >= changed_end) return static_cast<std::uint32_t>(at + delta);
        return std::nullopt;
    };
    // A run with an end inside the replaced text never counts as the same, because moved gives no
    // position for it.
    const auto same = [&](const EditorRun& old_run, const EditorRun& new_run) {
        return old_run.style == new_run.style && moved(old_run.start) == new_run.start &&
               moved(old_run.end) == new_run.end;
    };
    // Runs come sorted by their start, so the runs before and after the change pair up by
    // position in the lists; what lies between them is recoloured.
    std::size_t head = 0;
    while (head < before_runs.size() && head < after_runs.size() &&
           same(before_runs[head], after_runs[head]))
        ++head;
    std::size_t tail = 0;
    // The tail stops where the head ended, so that no run is paired twice when one list is shorter
    // than the other.
    while (
        tail < before_runs.size() - head && tail < after_runs.size() - head &&
        same(before_runs[before_runs.size() - 1 - tail], after_runs[after_runs.size() - 1 - tail]))
        ++tail;

    const bool text_changed = prefix != before.size() || prefix != after.size();
    TextRange range{first, static_cast<std::uint32_t>(after.size() - suffix)};
    // With equal texts the range starts out empty at the very end of the text. The flag makes the
    // first run replace it; merging instead would stretch the result to the end.
    bool any = text_changed;
    const auto widen_to = [&](std::uint32_t start, std::uint32_t end) {
        range.start = any ? std::min(range.start, start) : start;
        range.end = any ? std::max(range.end, end) : end;
        any = true;
    };
    // An old run's characters kept their colours where the text didn't change.
    for (std::size_t k = head; k < before_runs.size() - tail; ++k) {
        const EditorRun& run = before_runs[k];
        // Carries an old run into the new text: positions up to the change stay, those inside the
        // replaced text go to its new end, later ones shift by delta. Deleting a star from "**b**
        // y" gives prefix 1, changed_end 2 and delta -1, so the old run [0, 5) becomes [0, 4), and
        // those four units need new colours.
        const std::uint32_t start = run.start <= first
                                        ? run.start
                                        : static_cast<std::uint32_t>(std::max<std::int64_t>(
                                              std::max(run.start, changed_end) + delta, first));
        const std::uint32_t end = run.end <= first
                                      ? run.end
                                      : static_cast<std::uint32_t>(std::max<std::int64_t>(
                                            std::max(run.end, changed_end) + delta, first));
        if (end > start) widen_to(start, end);
    }
    for (std::size_t k = head; k < after_runs.size() - tail; ++k)
        if (after_runs[k].end > after_runs[k].start)
            widen_to(after_runs[k].start, after_runs[k].end);
    range.end = std::min(range.end, static_cast<std::uint32_t>(after.size()));
    // A pure deletion that affects no run ends here: its changed text is empty in the new version,
    // so there is nothing to colour.
    if (!any || range.end <= range.start) return std::nullopt;
    return range;
}

SourceLine source_line_at(std::wstring_view text, int position) {
    const int length = static_cast<int>(text.size());
    position = std::clamp(position, 0, length);
    SourceLine line;
    for (int i = 0; i < position; ++i) {
        if (is_line_end(text[static_cast<std::size_t>(i)])) {
            ++line.number;
            line.start = i + 1;
        }
    }
    int end = line.start;
    while (end < length && !is_line_end(text[static_cast<std::size_t>(end)])) ++end;
    line.length = end - line.start;
    // The text is UTF-8 while start and length count UTF-16 units, so they must not be used as
    // indexes into it.
    line.text = narrow(
        text.substr(static_cast<std::size_t>(line.start), static_cast<std::size_t>(line.length)));
    return line;
}

std::optional<int> source_line_start(std::wstring_view text, int number) {
    if (number < 0) return std::nullopt;
    int start = 0;
    for (int line = 0; line < number; ++line) {
        const std::size_t end = text.find_first_of(L"\r\n", static_cast<std::size_t>(start));
        if (end == std::wstring_view::npos) return std::nullopt;
        start = static_cast<int>(end) + 1;
    }
    return start;
}

std::string next_list_marker(std::string_view marker) {
    if (marker == "-" || marker == "*" || marker == "+") return std::string(marker);
    if (marker.empty()) return "1.";
    const char delimiter = marker.back();
    const std::string_view digits = marker.substr(0, marker.size() - 1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    std::uint64_t next = 1;
    // The whole part before the delimiter must be a number, and the largest value is refused
    // because adding one would wrap to 0. So "9." gives "10." and "3)" gives "4)", while a lone
    // "." falls back to "1.".
    if (error == std::errc() && end == digits.data() + digits.size() && number < UINT64_MAX)
        next = number + 1;
    return std::to_string(next) + delimiter;
}

std::optional<ListEnter> list_continuation(std::string_view line) {
    // These pieces point into `line` and are copied into the result before returning, so nothing
    // refers to the caller's text afterwards.
    re2::StringPiece indent, marker, spacing, box, rest;
    if (!re2::RE2::FullMatch(re2::StringPiece(line.data(), line.size()), list_item_pattern(),
                             &indent, &marker, &spacing, &box, &rest))
        return std::nullopt;
    // Also true for an empty rest, so an item with nothing behind its marker or box ends the list.
    const bool blank = std::all_of(rest.begin(), rest.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\f' || c == '\v';
    });
    if (blank) return ListEnter{true, ""};
    std::string insert = "\n";
    insert.append(indent.data(), indent.size());
    insert += next_list_marker(std::string_view(marker.data(), marker.size()));
    insert.append(spacing.data(), spacing.size());
    // The next item's box is open even when this one is ticked. An indent of two spaces, marker
    // "3.", one space and a box give a line break followed by "  4. [ ] ".
    if (!box.empty()) insert += "[ ] ";
    return ListEnter{false, insert};
}

std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool seeds_find_text(std::wstring_view selected) {
    // A vertical tab counts as a line break too, as RichEdit uses it for one inside a paragraph.
    // The limit of 200 leaves room for the terminator in the 256-unit find buffer.
    return !selected.empty() && selected.size() < 200 &&
           selected.find_first_of(L"\r\n\v") == std::wstring_view::npos;
}

std::string get_editor_text(HWND editor) {
    std::string text = narrow(editor_text16(editor));
    // One character is swapped for one, so UTF-16 offsets computed from this text still fit the
    // control. Working on UTF-8 bytes is fine, as a CR byte never occurs inside a longer sequence.
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

void set_editor_text(HWND editor, std::string_view text) {
    // Streamed in: under Wine a 200 KB text takes a fifth of the time EM_SETTEXTEX takes.
    const std::wstring wide = widen(normalize_line_ends(text));
    // Lives on the stack and is reached through the stream's cookie; that works because
    // EM_STREAMIN returns only after the last callback.
    struct Source {
        const std::wstring* text;
        std::size_t offset = 0;  // in bytes
    } source{&wide};
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = [](DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) -> DWORD {
        auto& from = *reinterpret_cast<Source*>(cookie);
        // Takes the smaller of what is wanted and what is left. Once everything is handed over the
        // count is 0, which tells the control that the stream has ended.
        const std::size_t count = std::min(static_cast<std::size_t>(std::max<LONG>(wanted, 0)),
                                           from.text->size() * sizeof(wchar_t) - from.offset);
        std::memcpy(buffer, reinterpret_cast<const char*>(from.text->data()) + from.offset, count);
        from.offset += count;
        *given = static_cast<LONG>(count);
        return 0;
    };
    // Muted while loading, so that filling the editor isn't reported to the parent as an edit by
    // the user.
    const LRESULT mask = SendMessageW(editor, EM_SETEVENTMASK, 0, 0);
    SendMessageW(editor, EM_STREAMIN, SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
    SendMessageW(editor, EM_SETEVENTMASK, 0, mask);
    SendMessageW(editor, EM_EMPTYUNDOBUFFER, 0, 0);
    // The new text has none of the old colours, so the next highlight_editor has to start from
    // nothing.
    coloured.erase(editor);
}

// The event mask stays on and the colouring record is kept, unlike in set_editor_text: the parent
// can learn of the edit, and highlight_editor can later recolour just the difference.
void replace_selection(HWND editor, std::string_view text, bool undoable) {
    const std::wstring wide = widen(normalize_line_ends(text));
    SendMessageW(editor, EM_REPLACESEL, undoable ? TRUE : FALSE,
                 reinterpret_cast<LPARAM>(wide.c_str()));
}

void apply_editor_theme(HWND editor) {
    if (!editor) return;
    SendMessageW(editor, EM_SETBKGNDCOLOR, 0, theme_palette().edit);
    CHARFORMAT2W format = base_format();
    // SCF_ALL wipes the colours of the present text, and SCF_DEFAULT sets what text inserted later
    // starts with. The highlighting comes back only with the next highlight_editor.
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    coloured.erase(editor);
    set_editor_margins(editor);
}

// Derived from the present client area, so it has to be called again after each change of size.
void set_editor_margins(HWND editor) {
    RECT rect = client_rect(editor);
    rect.left += scale_px(10);
    rect.top += scale_px(6);
    rect.right -= scale_px(10);
    rect.bottom -= scale_px(4);
    SendMessageW(editor, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    // RichEdit repaints only the new rectangle: the margins would keep the text it drew across
    // the whole width after the last resize.
    InvalidateRect(editor, nullptr, TRUE);
}

// Returns true while part of the text is uncoloured; continue_highlight then has to be called
// until it returns false.
bool highlight_editor(HWND editor) {
    if (!editor) return false;
    Coloured next;
    next.text = editor_text16(editor);
    std::string text = narrow(next.text);
    std::replace(text.begin(), text.end(), '\r', '\n');
    next.runs = editor_runs(highlight_markdown(text), theme_is_dark(), theme_palette(),
                            status_color("done"));

    // A text shown anew is coloured all over, from the top; after an edit only what it changed,
    // and a colouring still under way goes on where it had come to.
    std::optional<TextRange> range = TextRange{0, static_cast<std::uint32_t>(next.text.size())};
    const auto last = coloured.find(editor);
    if (last != coloured.end()) {
        const Coloured& before = last->second;
        range = recolour_range(before.text, before.runs, next.text, next.runs);
        const auto [prefix, suffix] = text_change(before.text, next.text);
        // Carries the progress over the edit. With 4096 of 10000 units done, inserting one unit at
        // 100 gives 4097, while an edit at 6000 leaves 4096. A change that reaches across the
        // boundary sets it back to the unchanged prefix.
        next.done =
            before.text.size() - suffix <= before.done
                ? static_cast<std::uint32_t>(before.done + next.text.size() - before.text.size())
                : std::min(before.done, static_cast<std::uint32_t>(prefix));
    }
    Colouring colouring(editor);
    if (range && range->end - range->start > kSliceUnits) {
        // Too much for one go: what is on screen now, the rest in the slices.
        if (const auto screen = colouring.on_screen()) {
            const TextRange shown{std::max(screen->start, range->start),
                                  std::min(screen->end, range->end)};
            if (shown.end > shown.start) colouring.colour(next.runs, shown);
        }
        // Progress is a single boundary and can't describe a gap, so it steps back to the start of
        // the range, and the slices colour everything from there on, the part just shown included.
        next.done = std::min(next.done, range->start);
    } else if (range) {
        colouring.colour(next.runs, *range);
    }
    colouring.colour_slice(next);
    const bool left = next.done < next.text.size();
    // Stored only now, because the comparison above reads the previous entry in place.
    coloured[editor] = std::move(next);
    return left;
}

bool continue_highlight(HWND editor) {
    const auto entry = coloured.find(editor);
    if (!editor || entry == coloured.end() || entry->second.done >= entry->second.text.size())
        return false;
    // After an edit the stored runs and offsets no longer fit the control, so the work goes
    // through the comparison again instead of colouring the wrong characters.
    if (editor_text16(editor) != entry->second.text) return highlight_editor(editor);
    Colouring colouring(editor);
    colouring.colour_slice(entry->second);
    return entry->second.done < entry->second.text.size();
}

SourceLine line_at(HWND editor, int position) {
    return source_line_at(editor_text16(editor), position);
}

int top_line(HWND editor) {
    const LRESULT display = SendMessageW(editor, EM_GETFIRSTVISIBLELINE, 0, 0);
    const LRESULT start = SendMessageW(editor, EM_LINEINDEX, display, 0);
    return line_at(editor, static_cast<int>(std::max<LRESULT>(start, 0))).number;
}

// With a selection over several lines only the first one, which holds its start, is looked at.
bool toggle_checkbox_at_caret(HWND editor) {
    if (!editor) return false;
    return toggle_line(editor, line_at(editor, selection(editor).cpMin));
}

bool toggle_checkbox_on_line(HWND editor, int line) {
    if (!editor) return false;
    // Read once and used for both lookups, so the start and the line come from the same text.
    const std::wstring text = editor_text16(editor);
    const std::optional<int> start = source_line_start(text, line);
    if (!start) return false;
    return toggle_line(editor, source_line_at(text, *start));
}

// The dialog is modeless and goes on using `record` and both buffers after this returns, so the
// caller has to keep them alive and in place for as long as the window exists.
void open_find_dialog(FINDREPLACEW& record, wchar_t (&find_text)[256], wchar_t (&replace_text)[256],
                      HWND& dialog, HWND owner, HWND editor, bool replace) {
    // The old dialog goes before the record it points to is cleared and filled again.
    if (dialog) {
        DestroyWindow(dialog);
        dialog = nullptr;
    }
    const CHARRANGE range = selection(editor);
    // The length is checked before the text is fetched, because EM_GETSELTEXT is given no buffer
    // size. A selection that doesn't qualify leaves the previous find text in place.
    if (range.cpMax > range.cpMin && range.cpMax - range.cpMin < 200) {
        wchar_t selected[256]{};
        const LRESULT length =
            SendMessageW(editor, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(selected));
        const std::wstring_view text(selected,
                                     static_cast<std::size_t>(std::clamp<LRESULT>(length, 0, 255)));
        if (seeds_find_text(text)) {
            // Clearing the whole buffer first terminates the new text and leaves no tail of a
            // longer one.
            std::fill(std::begin(find_text), std::end(find_text), L'\0');
            std::copy(text.begin(), text.end(), find_text);
        }
    }
    record = FINDREPLACEW{};
    record.lStructSize = sizeof(FINDREPLACEW);
    record.hwndOwner = owner;
    record.Flags = FR_DOWN;
    record.lpstrFindWhat = find_text;
    record.lpstrReplaceWith = replace_text;
    // The dialog's edit boxes take this many characters, so it is the buffers' length in units.
    record.wFindWhatLen = static_cast<WORD>(std::size(find_text));
    record.wReplaceWithLen = static_cast<WORD>(std::size(replace_text));
    dialog = replace ? ReplaceTextW(&record) : FindTextW(&record);
    if (dialog) apply_title_bar_theme(dialog, theme_is_dark());
}

bool find_next(const FINDREPLACEW& record, const wchar_t* find_text, HWND editor, bool downward) {
    if (!editor || !find_text) return false;
    const std::wstring what(find_text, wcsnlen(find_text, 256));
    if (what.empty()) return false;
    const CHARRANGE range = selection(editor);
    FINDTEXTEXW find{};
    // Starts beyond the present selection, so a repeated search doesn't find the same match again.
    // With [4, 6) selected, a downward search runs from 6 to the end (-1) and an upward one from 4
    // back to 0.
    find.chrg = downward ? CHARRANGE{range.cpMax, -1} : CHARRANGE{range.cpMin, 0};
    find.lpstrText = what.c_str();
    // The direction comes from the parameter; the record's own FR_DOWN is ignored, so the caller
    // can search against the direction set in the dialog.
    WPARAM flags = downward ? FR_DOWN : 0;
    flags |= record.Flags & (FR_MATCHCASE | FR_WHOLEWORD);
    if (SendMessageW(editor, EM_FINDTEXTEXW, flags, reinterpret_cast<LPARAM>(&find)) < 0)
        return false;
    select(editor, find.chrgText.cpMin, find.chrgText.cpMax);
    SendMessageW(editor, EM_SCROLLCARET, 0, 0);
    return true;
}

HWND editor_focus_taker() {
    return focus_taker;
}

LRESULT CALLBACK editor_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR) {
    switch (message) {
        case WM_KEYDOWN:
            // Returning 0 keeps the key press from the control, but its WM_CHAR has already been
            // queued by then, which is what the flag is for.
            if (wparam == VK_RETURN && handle_return(window)) {
                swallow_return = true;
                return 0;
            }
            break;
        case WM_CHAR:
            if (wparam == L'\r' && swallow_return) {
                swallow_return = false;
                return 0;
            }
            // Any other character clears the flag, so it can't swallow a Return typed later.
            swallow_return = false;
            break;
        case WM_CONTEXTMENU:
            show_context_menu(window, lparam);
            return 0;
        case WM_KILLFOCUS:
            // For this message wparam is the window gaining the focus; it is null when there is
            // none.
            focus_taker = reinterpret_cast<HWND>(wparam);
            break;
        case WM_SETFOCUS:
            focus_taker = nullptr;
            break;
        // The last message a window gets: its colouring record and the subclass are removed here,
        // and the message is still passed on so that the control can clean up.
        case WM_NCDESTROY:
            coloured.erase(window);
            RemoveWindowSubclass(window, editor_subclass_proc, id);
            break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}
