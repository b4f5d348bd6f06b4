/*
 * Runs the modal review of proposed file changes, from the first display of the hunks to the
 * decisions handed back. The dialog's state sits in dialog_slot, and operations reach it through
 * ReviewBorrow, which gives nothing to a nested user. A decision made by a button or in the web
 * page is stored in the decision table and then carried to the page, the list and the plain diff.
 * Closing empties the slot, enables the owner and queues ReviewClosed for the main window. The
 * decision, text and layout functions in between work from their arguments, without going through
 * the slot.
 */
#include "assistant/review.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "base/utf16.h"
#include "state/app.h"
#include "state/ui_events.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "webview/webview.h"

namespace {

constexpr std::string_view kCloseQuestion = "Close the review and discard the proposed changes?";
constexpr std::string_view kDiscardQuestion =
    "Discard all proposed changes? Nothing will be written.";

// text serves as the accessible name and so carries no ampersand, while label is what the button
// is created with.
struct ButtonSpec {
    int id;
    std::string_view text;
    /// The text with its access key marked.
    std::string_view label;
    std::string_view automation_id;
};
// The order counts: review_layout puts entries 0 to 3 in a row on the left and entries 4 and 5 at
// the right edge. The access keys A, R, L, J, P and D have to stay distinct, or a key would no
// longer pick out one button.
constexpr std::array<ButtonSpec, 6> kButtons = {{
    {kReviewAcceptHunk, "Accept Hunk", "&Accept Hunk", "AcceptHunk"},
    {kReviewRejectHunk, "Reject Hunk", "&Reject Hunk", "RejectHunk"},
    {kReviewAcceptAll, "Accept All", "Accept A&ll", "AcceptAll"},
    {kReviewRejectAll, "Reject All", "Re&ject All", "RejectAll"},
    {kReviewApply, "Apply", "A&pply", "ApplyReview"},
    {kReviewDiscard, "Discard", "&Discard", "DiscardReview"},
}};

struct ColumnSpec {
    std::string_view title;
    int width;
};
// In the order of the texts from review_row_texts. The widths are unscaled; the first two also
// give the ratio in which review_column_widths shares out the room left by the third.
constexpr std::array<ColumnSpec, 3> kColumns = {{{"File", 260}, {"Change", 220}, {"Decision", 90}}};

// One slot per thread, so the dialog can be reached just from the thread that opened it.
thread_local std::unique_ptr<ReviewDialogState> dialog_slot;
// Set while a ReviewBorrow points into dialog_slot. close_review_dialog and WM_DESTROY leave the
// slot alone during that time, so the state isn't freed under its user.
thread_local bool dialog_borrowed = false;

/// Borrows the open dialog's state for one operation; empty when none is open or it is in use.
class ReviewBorrow {
  public:
    // A control's notification re-enters review_dialog_proc before the call that caused it
    // returns. A borrow made in there finds the flag set and stays empty, so one operation can't
    // change the state in the middle of another.
    ReviewBorrow() {
        if (dialog_slot && !dialog_borrowed) {
            dialog_borrowed = true;
            state_ = dialog_slot.get();
        }
    }
    ~ReviewBorrow() {
        // An empty borrow must not clear the flag, which belongs to the outer borrow.
        if (state_) dialog_borrowed = false;
    }
    ReviewBorrow(const ReviewBorrow&) = delete;
    ReviewBorrow& operator=(const ReviewBorrow&) = delete;
    explicit operator bool() const { return state_ != nullptr; }
    ReviewDialogState* operator->() const { return state_; }
    ReviewDialogState& operator*() const { return *state_; }

  private:
    ReviewDialogState* state_ = nullptr;
};

void run_page_script(const ReviewDialogState& state, const std::string& script) {
    // The page may not have arrived yet, or may lack this function; the script is then dropped.
    if (state.page && state.page->execute_script) state.page->execute_script(script);
}

void place(HWND window, const ReviewRect& r) {
    move_window(window, r.x, r.y, r.width, r.height);
}

void set_font(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void set_item_text(HWND list, int row, int column, const std::string& text) {
    std::wstring wide = widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// The mask limits the change to the selected and focused bits. The list reports the change through
// LVN_ITEMCHANGED before this returns, so callers that hold a borrow keep the dialog procedure
// from acting on it.
void select_row(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
}

// The search starts before the first item, and the result is -1 when no row is selected.
int selected_index(HWND list) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Rebuilds all rows from the decisions. The selection is read first because deleting the items
// loses it, and it is put back if that row still exists. Drawing is paused meanwhile, and the list
// is invalidated after it resumes so that it paints once with the final content.
void refresh_list(ReviewDialogState& state) {
    HWND list = state.hunk_list;
    const int selected = selected_index(list);
    RedrawPause redraw(list);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        const auto texts = review_row_texts(state.files, state.decisions, state.rows[i]);
        std::wstring first = widen(texts[0]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // List row i has to stand for state.rows[i], since the selection handlers index rows by
        // the list's row number.
        item.iItem = static_cast<int>(i);
        item.pszText = first.data();
        const int row = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        set_item_text(list, row, 1, texts[1]);
        set_item_text(list, row, 2, texts[2]);
    }
    if (selected >= 0 && static_cast<std::size_t>(selected) < state.rows.size())
        select_row(list, selected);
    redraw.resume();
    InvalidateRect(list, nullptr, TRUE);
}

void layout(ReviewDialogState& state) {
    const RECT client = client_rect(state.dialog);
    const ReviewLayout l = review_layout(client.right, client.bottom, theme_dpi());
    place(state.note, l.note);
    place(state.hunk_list, l.hunk_list);
    // Measured after the list has been placed, because the widths are shared out of its new client
    // area.
    const auto widths = review_column_widths(client_rect(state.hunk_list).right, theme_dpi());
    for (std::size_t i = 0; i < widths.size(); ++i)
        SendMessageW(state.hunk_list, LVM_SETCOLUMNWIDTH, i, widths[i]);
    place(state.diff_text, l.diff);
    for (std::size_t i = 0; i < state.buttons.size(); ++i) place(state.buttons[i], l.buttons[i]);
    // The page takes a RECT of edges rather than a size, so the right and bottom edges are
    // computed from the diff's place. It covers the same area as the plain diff.
    if (state.page && state.page->set_bounds)
        state.page->set_bounds(
            RECT{l.diff.x, l.diff.y, l.diff.x + l.diff.width, l.diff.y + l.diff.height});
}

// Scrolls the plain diff so that the change of list row `row` is its first visible line.
void show_row_in_diff(const ReviewDialogState& state, std::size_t row) {
    const ReviewPlainDiff diff = review_diff_text(state.files, state.decisions);
    if (row >= diff.row_lines.size()) return;
    const auto first =
        static_cast<int>(SendMessageW(state.diff_text, EM_GETFIRSTVISIBLELINE, 0, 0));
    SendMessageW(state.diff_text, EM_LINESCROLL, 0, diff.row_lines[row] - first);
}

void fill_diff(ReviewDialogState& state) {
    // Setting the text puts the control back at its top, so the first visible line is noted here
    // and scrolled to again afterwards. This keeps the reader's place when a decision changes.
    const auto first =
        static_cast<int>(SendMessageW(state.diff_text, EM_GETFIRSTVISIBLELINE, 0, 0));
    set_window_text(state.diff_text, review_diff_text(state.files, state.decisions).text);
    SendMessageW(state.diff_text, EM_LINESCROLL, 0, first);
    ShowWindow(state.diff_text, SW_SHOWNA);
}

// The plain diff shows the decisions, so it follows them while it stands in for the page.
void refresh_diff(ReviewDialogState& state) {
    // Tests the control's own visible bit. While a requested page is still on its way the diff is
    // hidden, and filling it would also show it.
    if (!state.page && (GetWindowLongW(state.diff_text, GWL_STYLE) & WS_VISIBLE)) fill_diff(state);
}

void store_decision(ReviewDialogState& state, std::size_t file, std::size_t hunk, bool accepted) {
    // A refused decision, such as accepting a hunk of a file changed on disk, sends no script. The
    // list and the diff are refreshed either way.
    if (store_hunk_decision(state.decisions, state.files, file, hunk, accepted))
        run_page_script(state, set_state_script(file, hunk, accepted));
    refresh_list(state);
    refresh_diff(state);
}

void store_all(ReviewDialogState& state, bool accepted) {
    store_all_decisions(state.decisions, state.files, accepted);
    run_page_script(state, set_all_script(accepted));
    refresh_list(state);
    refresh_diff(state);
}

bool ask(HWND dialog, std::string_view question) {
    // Cancel is the default button, so a stray Enter keeps the proposed changes.
    return message_box(dialog, question, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) == IDOK;
}

// The window class has to be registered beforehand, or creation fails and open_review_dialog
// returns false. The window starts hidden, which leaves time to fill and centre it.
HWND create_dialog_window(HWND owner) {
    return CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, L"QuorbelReview",
                           L"Review Proposed Changes", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           CW_USEDEFAULT, CW_USEDEFAULT, scale_px(1000), scale_px(700), owner,
                           nullptr, module_handle(), nullptr);
}

// Creation order is also the Tab order: the list, the six buttons, then the diff; the note is not
// a tab stop. The list's rows and the note's text are filled in later by open_review_dialog.
void create_controls(ReviewDialogState& state) {
    const Theme& theme = current_theme();
    HWND dialog = state.dialog;
    state.hunk_list =
        create_child(WC_LISTVIEWW, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                     0, dialog, kReviewHunkList);
    set_accessible_name(state.hunk_list, "Changes", "ReviewHunks");
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        state.buttons[i] = create_child(L"BUTTON", kButtons[i].label, BS_PUSHBUTTON | WS_TABSTOP, 0,
                                        dialog, kButtons[i].id);
        set_accessible_name(state.buttons[i], kButtons[i].text, kButtons[i].automation_id);
    }
    state.note = create_child(L"STATIC", "", SS_NOTIFY, 0, dialog, kReviewNote);
    set_accessible_name(state.note, "Review note", "ReviewNote");
    state.diff_text = create_child(L"EDIT", "",
                                   WS_BORDER | WS_HSCROLL | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                       ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                                   0, dialog, kReviewDiffText);
    SendMessageW(state.diff_text, EM_LIMITTEXT, 0, 0);
    // Stays hidden until fill_diff shows it, since the web page may take its place.
    ShowWindow(state.diff_text, SW_HIDE);
    set_accessible_name(state.diff_text, "Diff", "ReviewDiffText");

    set_font(state.hunk_list, theme.ui_font.get());
    for (HWND button : state.buttons) {
        set_font(button, theme.ui_font.get());
        apply_control_theme(button, ControlThemeKind::Explorer);
    }
    set_font(state.note, theme.ui_font.get());
    set_font(state.diff_text, theme.mono_font.get());
    apply_control_theme(state.diff_text, ControlThemeKind::Explorer);

    HWND list = state.hunk_list;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    SendMessageW(list, LVM_SETBKCOLOR, 0, theme.palette.panel);
    SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, theme.palette.panel);
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, theme.palette.text);
    apply_control_theme(list, ControlThemeKind::Explorer);
    if (HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)))
        apply_control_theme(header, ControlThemeKind::ItemsView);
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        std::wstring title = widen(kColumns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title.data();
        column.cx = scale_px(kColumns[i].width);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void center_on_owner(HWND dialog, HWND owner) {
    RECT frame{};
    RECT reference{};
    // Without an owner, or if a rectangle can't be read, the dialog stays where Windows put it.
    if (!GetWindowRect(dialog, &frame) || !owner || !GetWindowRect(owner, &reference)) return;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Half the difference in width is the offset: an owner at 100 that is 1600 wide puts a dialog
    // 1000 wide at 100 + 300 = 400. A dialog larger than its owner gets a negative offset, and
    // place_in_work_area receives the result.
    const int x = reference.left + (reference.right - reference.left - width) / 2;
    const int y = reference.top + (reference.bottom - reference.top - height) / 2;
    place_in_work_area(dialog, {x, y, width, height});
}
// Asks the web view layer for the review page; false when it can't, so the plain text shows.
bool request_review_page(HWND dialog) {
    return create_webview_controller(WebPageKind::Review, dialog);
}

void drop_page(ReviewDialogState& state) {
    // The page is closed while its object still exists, then forgotten, so later scripts and
    // layouts skip it.
    if (state.page && state.page->close) state.page->close();
    state.page.reset();
}

}  // namespace

// ---- decisions ----

ReviewDecisions initial_review_decisions(const std::vector<ReviewFile>& files) {
    ReviewDecisions decisions;
    decisions.reserve(files.size());
    // Changes start out accepted, except in files changed on disk. A file without hunks still gets
    // one slot, which stands for the file as a whole: three hunks in an unchanged file give three
    // times true, and a conflicting file without hunks gives a single false.
    for (const ReviewFile& file : files)
        decisions.emplace_back(std::max<std::size_t>(file.hunks.size(), 1), !file.changed_on_disk);
    return decisions;
}

// A file without hunks gets the row {f, 0}, which matches the single slot that
// initial_review_decisions gives it. Files with 2, 0 and 1 hunks give {0,0}, {0,1}, {1,0}, {2,0}.
std::vector<ReviewRow> review_rows(const std::vector<ReviewFile>& files) {
    std::vector<ReviewRow> rows;
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (files[f].hunks.empty()) rows.push_back({f, 0});
        for (std::size_t h = 0; h < files[f].hunks.size(); ++h) rows.push_back({f, h});
    }
    return rows;
}

// Returns false and changes nothing for indices out of range, which matters because they can come
// from a page message. The hunk is checked against the decision slots and not the hunks, so hunk 0
// of a file without hunks is valid.
bool store_hunk_decision(ReviewDecisions& decisions, const std::vector<ReviewFile>& files,
                         std::size_t file, std::size_t hunk, bool accepted) {
    if (file >= files.size() || file >= decisions.size() || hunk >= decisions[file].size())
        return false;
    // Rejecting remains possible for such a file; accepting is what gets refused.
    if (accepted && files[file].changed_on_disk) return false;
    decisions[file][hunk] = accepted;
    return true;
}

// Accepting all still leaves files changed on disk rejected, the same rule as in
// store_hunk_decision.
void store_all_decisions(ReviewDecisions& decisions, const std::vector<ReviewFile>& files,
                         bool accepted) {
    for (std::size_t f = 0; f < decisions.size() && f < files.size(); ++f)
        std::fill(decisions[f].begin(), decisions[f].end(), accepted && !files[f].changed_on_disk);
}

// Gives one entry per file, even when nothing in it is accepted. A hunk is reported by its own
// index field rather than its position in the vector, and an accepted file without hunks is
// reported as 0.
std::vector<ReviewDecision> review_decision_list(const std::vector<ReviewFile>& files,
                                                 const ReviewDecisions& decisions) {
    std::vector<ReviewDecision> out;
    out.reserve(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        ReviewDecision decision{files[f].path, {}};
        // Stands in for a missing decision row, so that the line below can bind a reference
        // without copying; such a file counts as fully rejected.
        const std::vector<bool> none;
        const std::vector<bool>& mine = f < decisions.size() ? decisions[f] : none;
        if (files[f].hunks.empty()) {
            if (!mine.empty() && mine[0]) decision.accepted.push_back(0);
        } else {
            for (std::size_t h = 0; h < files[f].hunks.size() && h < mine.size(); ++h)
                if (mine[h]) decision.accepted.push_back(files[f].hunks[h].index);
        }
        out.push_back(std::move(decision));
    }
    return out;
}

// ---- texts ----

std::array<std::string, 3> review_row_texts(const std::vector<ReviewFile>& files,
                                            const ReviewDecisions& decisions, ReviewRow row) {
    // Stays three empty strings when the file is out of range. A missing decision reads as
    // rejected.
    std::array<std::string, 3> texts;
    if (row.file >= files.size()) return texts;
    const ReviewFile& file = files[row.file];
    texts[0] = file.path;
    if (file.is_new)
        texts[1] = "New file";
    else if (row.hunk < file.hunks.size())
        texts[1] = fmt::format("Change {}: {}", row.hunk + 1, file.hunks[row.hunk].header);
    const bool accepted = row.file < decisions.size() && row.hunk < decisions[row.file].size() &&
                          decisions[row.file][row.hunk];
    // A conflict takes precedence over the stored decision, so the row shows why the change can't
    // be accepted.
    texts[2] = file.changed_on_disk ? "Conflict" : accepted ? "Accept" : "Reject";
    return texts;
}

// A single file changed on disk is enough to replace the usual instructions with the warning,
// which names all such files separated by commas.
std::string review_note_text(const std::vector<ReviewFile>& files) {
    std::string changed;
    for (const ReviewFile& file : files) {
        if (!file.changed_on_disk) continue;
        if (!changed.empty()) changed += ", ";
        changed += file.path;
    }
    if (!changed.empty())
        return "Changed on disk since the run started, so their changes can't be accepted (run "
               "the request again instead): " +
               changed;
    return fmt::format(
        "{} file(s) with proposed changes. Accept or reject each change, then Apply. Only "
        "accepted changes are written.",
        files.size());
}

ReviewPlainDiff review_diff_text(const std::vector<ReviewFile>& files,
                                 const ReviewDecisions& decisions) {
    ReviewPlainDiff out;
    // The number of lines written so far, which is also the zero-based number of the next line. It
    // feeds row_lines, so text has to go through add to keep the two in step.
    int line = 0;
    auto add = [&](std::string_view text) {
        out.text += text;
        out.text += "\r\n";
        ++line;
    };
    for (std::size_t f = 0; f < files.size(); ++f) {
        const ReviewFile& file = files[f];
        const auto decision = [&](std::size_t hunk) {
            // Takes the word from review_row_texts, so the diff and the list can't disagree.
            return " (" + review_row_texts(files, decisions, {f, hunk})[2] + ")";
        };
        if (file.is_new || file.hunks.empty()) {
            // row_lines is indexed by list row. A new file or one without hunks is entered at its
            // heading, other files at each change line; this lines up with review_rows as long as
            // a new file has at most one hunk.
            out.row_lines.push_back(line);
            add("=== " + file.path + (file.is_new ? " (new file)" : "") + decision(0));
        } else {
            add("=== " + file.path);
        }
        if (file.is_new) {
            std::string_view rest = file.proposed;
            // Splits the proposed text at line feeds and drops a carriage return before them.
            // "a\nb\n" and "a\nb" both give "+a" and "+b", because the loop ends when nothing
            // follows the last line feed. An empty new file gives just its heading.
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                std::string_view text = rest.substr(0, end);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                add("+" + std::string(text));
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        } else {
            for (std::size_t h = 0; h < file.hunks.size(); ++h) {
                out.row_lines.push_back(line);
                add(fmt::format("--- Change {}: {}", h + 1, file.hunks[h].header) + decision(h));
                for (const ReviewLine& hunk_line : file.hunks[h].lines)
                    add(std::string(1, hunk_line.marker) + hunk_line.text);
            }
        }
        add("");
    }
    return out;
}

std::string build_review_page(const ReviewDialogState& state, bool dark) {
    return review_page_html(state.files, state.decisions, dark);
}

std::string set_state_script(std::size_t file, std::size_t hunk, bool accepted) {
    // The page receives zero-based indices, as in "setState(0,2,true);" for the third hunk of the
    // first file.
    return fmt::format("setState({},{},{});", file, hunk, accepted ? "true" : "false");
}

std::string set_all_script(bool accepted) {
    return fmt::format("setAll({});", accepted ? "true" : "false");
}

std::string show_script(std::size_t file, std::size_t hunk) {
    return fmt::format("show({},{});", file, hunk);
}

// ---- layout ----

ReviewLayout review_layout(int width, int height, std::uint32_t dpi) {
    // For a client area of 1000 by 700 with a scale of one, the list is 420 wide at x 10 and the
    // diff starts at 10 + 420 + 8 = 438 with a width of 552. Both run from y 50 to 652, above the
    // buttons at y 660.
    const auto s = [dpi](int length) { return scale_px_at(length, dpi); };
    const int margin = s(10);
    ReviewLayout l;
    l.note = {margin, margin, width - 2 * margin, s(36)};
    const int top = s(50);
    const int bottom = height - s(48);
    // Below a width of 840 unscaled pixels the list gives way and takes half the window.
    const int list_width = std::min(s(420), width / 2);
    l.hunk_list = {margin, top, list_width, bottom - top};
    const int diff_x = margin + list_width + s(8);
    l.diff = {diff_x, top, width - margin - diff_x, bottom - top};
    const int y = height - s(40);
    const int h = s(30);
    // The left group starts at 10, 122, 234 and 346 at a scale of one, and ends at 450.
    for (int i = 0; i < 4; ++i) l.buttons[i] = {margin + i * (s(104) + s(8)), y, s(104), h};
    // Discard is placed from the right edge first, because Apply is positioned relative to it.
    l.buttons[5] = {width - margin - s(90), y, s(90), h};
    l.buttons[4] = {l.buttons[5].x - s(8) - s(90), y, s(90), h};
    return l;
}

// The decision column keeps its full width and the other two share the rest. At a scale of one, a
// list 400 wide leaves 310, of which the file column gets 310 * 260 / 480 = 167 and the change
// column the remaining 143. Taking the remainder instead of rounding twice makes the three add up
// to the list's width. A list narrower than 90 leaves zero for the first two.
std::array<int, 3> review_column_widths(int list_width, std::uint32_t dpi) {
    const int decision = scale_px_at(kColumns[2].width, dpi);
    const int rest = std::max(0, list_width - decision);
    const int file = rest * kColumns[0].width / (kColumns[0].width + kColumns[1].width);
    return {file, rest - file, decision};
}

POINT review_min_track_size(std::uint32_t dpi) {
    return POINT{scale_px_at(700, dpi), scale_px_at(420, dpi)};
}

// ---- the dialog ----

bool open_review_dialog(HWND owner, std::vector<ReviewFile> files) {
    // Until this succeeds nothing else has been touched, so on failure an older dialog stays open
    // and the owner stays enabled.
    HWND dialog = create_dialog_window(owner);
    if (!dialog) return false;
    set_accessible_name(dialog, "Review Proposed Changes", "ReviewDialog");
    apply_title_bar_theme(dialog, theme_is_dark());

    auto state = std::make_unique<ReviewDialogState>();
    state->dialog = dialog;
    state->owner = owner;
    create_controls(*state);
    // The decisions and rows are derived from files before the next lines move it into the state.
    state->decisions = initial_review_decisions(files);
    state->rows = review_rows(files);
    state->files = std::move(files);
    set_window_text(state->note, review_note_text(state->files));
    // An older dialog can't be left behind without its owner enabled again.
    if (dialog_slot) {
        drop_page(*dialog_slot);
        // The slot is emptied before the window is destroyed, so the WM_DESTROY sent from here
        // finds nothing to release. No ReviewClosed is queued for a dialog replaced this way.
        DestroyWindow(std::exchange(dialog_slot, nullptr)->dialog);
    }
    dialog_slot = std::move(state);

    {
        // The borrow has its own block because layout_review_dialog and fill_review_diff_text
        // below borrow again and would do nothing while it lasted.
        ReviewBorrow borrowed;
        if (borrowed) refresh_list(*borrowed);
    }
    // Disabling the owner is what makes the dialog modal; close_review_dialog enables it again.
    if (owner) EnableWindow(owner, FALSE);
    center_on_owner(dialog, owner);
    ShowWindow(dialog, SW_SHOW);
    layout_review_dialog();
    // The plain diff is filled when no page can be requested. After a successful request the diff
    // area stays empty until set_review_page delivers the page.
    if (current_webview_state() != 2 || !request_review_page(dialog)) {
        fill_review_diff_text();
        layout_review_dialog();
    }
    ReviewBorrow borrowed;
    if (borrowed && !borrowed->rows.empty()) {
        select_row(borrowed->hunk_list, 0);
        SetFocus(borrowed->hunk_list);
    }
    return true;
}

// Null also while the state is borrowed. The dialog procedure compares it with its own window
// after a question, to learn whether that dialog is still the current one and can be closed.
HWND review_dialog_window() {
    if (!dialog_slot || dialog_borrowed) return nullptr;
    return dialog_slot->dialog;
}

// Unlike review_dialog_window, this stays true while the state is in use.
bool review_dialog_open() {
    return dialog_slot != nullptr;
}

// Returns a copy, so the borrow has ended by the time the caller passes the row to
// set_hunk_decision.
std::optional<ReviewRow> selected_review_row() {
    ReviewBorrow state;
    if (!state) return std::nullopt;
    const int index = selected_index(state->hunk_list);
    if (index < 0 || static_cast<std::size_t>(index) >= state->rows.size()) return std::nullopt;
    return state->rows[static_cast<std::size_t>(index)];
}

void set_hunk_decision(std::size_t file, std::size_t hunk, bool accepted) {
    ReviewBorrow state;
    if (state) store_decision(*state, file, hunk, accepted);
}

std::vector<ReviewDecision> build_review_decisions() {
    ReviewBorrow state;
    if (!state) return {};
    return review_decision_list(state->files, state->decisions);
}

// Without a value the review counts as discarded; an empty list still counts as applied. Does
// nothing when no dialog is open or its state is borrowed.
void close_review_dialog(std::optional<std::vector<ReviewDecision>> decisions) {
    if (!dialog_slot || dialog_borrowed) return;
    // Taking the state out first makes the slot empty while the window is destroyed, so WM_DESTROY
    // won't release it a second time, and a new dialog can be opened afterwards.
    std::unique_ptr<ReviewDialogState> state = std::move(dialog_slot);
    drop_page(*state);
    // Enabled before the dialog is destroyed: Windows can't activate a disabled owner and would
    // bring another window to the front.
    if (state->owner) EnableWindow(state->owner, TRUE);
    DestroyWindow(state->dialog);
    if (state->owner) SetForegroundWindow(state->owner);
    // Queued before the wake message, so the event is there when the main window looks for it.
    push_ui_event(decisions ? ReviewClosed{true, std::move(*decisions)} : ReviewClosed{});
    post_message(main_window_handle(), kWakeMessage, 0, 0);
}

void refresh_review_list() {
    ReviewBorrow state;
    if (state) refresh_list(*state);
}

void layout_review_dialog() {
    ReviewBorrow state;
    if (state) layout(*state);
}

void fill_review_diff_text() {
    ReviewBorrow state;
    if (state) fill_diff(*state);
}

void show_hunk_in_page(std::size_t file, std::size_t hunk) {
    ReviewBorrow state;
    if (state) run_page_script(*state, show_script(file, hunk));
}

// A message that doesn't parse is ignored. The indices are checked later, in store_hunk_decision.
void handle_review_page_message(std::string_view json) {
    if (const std::optional<HunkMessage> hunk = parse_review_page_message(json))
        set_hunk_decision(hunk->file, hunk->hunk, hunk->accept);
}

std::optional<std::string> review_page_document() {
    ReviewBorrow state;
    if (!state) return std::nullopt;
    return build_review_page(*state, theme_is_dark());
}

// Takes over the page. If the dialog was closed while the page was being created, or its state is
// in use, the page is closed at once instead of being left without an owner.
void set_review_page(ReviewPage page) {
    ReviewBorrow state;
    if (!state) {
        if (page.close) page.close();
        return;
    }
    drop_page(*state);
    state->page = std::move(page);
    ShowWindow(state->diff_text, SW_HIDE);
    // The page has had no bounds from this dialog yet, so it is laid out now rather than at the
    // next resize.
    layout(*state);
}

LRESULT CALLBACK review_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // Sizing that happens during creation or inside another operation finds no state to borrow
        // and is skipped; open_review_dialog therefore lays out once more after showing the
        // window.
        case WM_SIZE:
            layout_review_dialog();
            return 0;
        case WM_CLOSE:
            // The question waits in a modal loop, in which the panel may replace this dialog.
            if (ask(window, kCloseQuestion) && review_dialog_window() == window)
                close_review_dialog(std::nullopt);
            return 0;
        case WM_ERASEBKGND:
            fill_rect_color(reinterpret_cast<HDC>(wparam), client_rect(window),
                            theme_palette().window);
            // Tells Windows that the background is already painted.
            return 1;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = review_min_track_size(theme_dpi());
            return 0;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            if (header->idFrom == kReviewHunkList && header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
                // LVN_ITEMCHANGED also reports focus changes and deselection. Just the step from
                // unselected to selected counts, so moving between rows scrolls once.
                const bool selected = (change->uChanged & LVIF_STATE) &&
                                      (change->uNewState & LVIS_SELECTED) &&
                                      !(change->uOldState & LVIS_SELECTED);
                if (selected) {
                    // Empty when refresh_list restores the selection under its own borrow, so a
                    // new decision doesn't scroll the page or the diff.
                    ReviewBorrow state;
                    if (state && change->iItem >= 0 &&
                        static_cast<std::size_t>(change->iItem) < state->rows.size()) {
                        const ReviewRow row = state->rows[static_cast<std::size_t>(change->iItem)];
                        run_page_script(*state, show_script(row.file, row.hunk));
                        if (!state->page)
                            show_row_in_diff(*state, static_cast<std::size_t>(change->iItem));
                    }
                }
                return 0;
            }
            break;
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case kReviewAcceptHunk:
                case kReviewRejectHunk:
                    if (const auto row = selected_review_row())
                        set_hunk_decision(row->file, row->hunk,
                                          LOWORD(wparam) == kReviewAcceptHunk);
                    return 0;
                case kReviewAcceptAll:
                case kReviewRejectAll: {
                    ReviewBorrow state;
                    if (state) store_all(*state, LOWORD(wparam) == kReviewAcceptAll);
                    return 0;
                }
                case kReviewApply:
                    // The argument is evaluated first and its borrow ends with it;
                    // close_review_dialog would refuse to run under a borrow.
                    close_review_dialog(build_review_decisions());
                    return 0;
                case kReviewDiscard:
                    if (ask(window, kDiscardQuestion) && review_dialog_window() == window)
                        close_review_dialog(std::nullopt);
                    return 0;
                case IDCANCEL:  // Escape, from the dialog manager of the message loop
                    // Goes through WM_CLOSE so that Escape asks the same question as the title
                    // bar's close button.
                    SendMessageW(window, WM_CLOSE, 0, 0);
                    return 0;
            }
            break;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        // A read-only edit control asks for its colours with this message, so the plain diff is
        // covered here as well as the note.
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(
                control_colors(message, reinterpret_cast<HDC>(wparam), PanelKind::Window));
        // After close_review_dialog or a replacement the slot no longer holds this window, and
        // nothing happens here.
        case WM_DESTROY:
            // Destroyed with its owner rather than closed: nothing is left to decide.
            if (dialog_slot && dialog_slot->dialog == window && !dialog_borrowed) {
                drop_page(*dialog_slot);
                dialog_slot.reset();
            }
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
