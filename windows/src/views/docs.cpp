/*
 * Keeps the open documents in a list of which at most one is current, and carries their text
 * between disk, that list and the single editor control they share. Showing a document copies its
 * stored text into the editor; before another takes its place, its text, selection and scroll
 * position have to be copied back. Saves go through the stored text, so the current document is
 * first read out of the editor, and a clean document's saved text is the reference for telling
 * whether the disk has changed. Text is held with LF line ends and gets CRLF back only on writing.
 * The layout functions measure the controls' present texts, so texts are set before places are
 * computed.
 */
#include "views/docs.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>

#include "base/utf16.h"
#include "plan/attachment_ops.h"
#include "plan/discovery.h"
#include "plan/item_list.h"
#include "plan/item_ops.h"
#include "state/app.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/attachments.h"
#include "views/editor.h"
#include "views/index_jobs.h"
#include "views/item_view.h"
#include "views/preview.h"
#include "views/sidebar.h"
#include "views/tabs.h"
#include "webview/webview.h"

namespace {

// Documents open before document_to_evict looks for one to drop. It isn't a hard limit: unsaved
// documents are never dropped, so the list can grow past it.
constexpr std::size_t kOpenLimit = 12;

// Hidden as a group when no document is shown; with a document, layout_document_header decides on
// each of them separately.
constexpr std::array<int, 8> kHeaderIds = {
    control::item_id,        control::item_title,     control::status_label, control::status_combo,
    control::priority_label, control::priority_combo, control::approval,     control::progress};
// The position here is the index into the layout's attachment_buttons and
// attachment_buttons_visible, so the order must agree with compute_panel_layout.
constexpr std::array<int, 7> kAttachmentButtonIds = {
    control::add_attachment,   control::open_attachment,  control::reveal_attachment,
    control::insert_link,      control::edit_description, control::rename_attachment,
    control::remove_attachment};

void place(HWND window, const LayoutRect& r) {
    move_window(window, r.x, r.y, r.width, r.height);
}

// Calls ShowWindow only on a difference. SW_SHOWNA shows the window without activating it, so a
// layout pass doesn't take activation from where the user is working.
void show(HWND window, bool visible) {
    if (window && (IsWindowVisible(window) != FALSE) != visible)
        ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

// Length in the units of editor positions and of FrontMatterEdit. A character beyond U+FFFF counts
// 2 here but takes 4 bytes in UTF-8, so a byte count would misplace the selection.
std::size_t utf16_length(std::string_view text) {
    return utf8_to_utf16(text).size();
}

// Points into the vector, so it is good only until a document is added or removed; fetch it again
// after any call that may do so.
OpenDocument* current(App& app) {
    return app.current_document ? &app.documents[*app.current_document] : nullptr;
}

HWND editor_of(const App& app) {
    return app.controls.get(control::editor);
}

// An index of -1 clears the selection. CB_SETCURSEL sends no CBN_SELCHANGE, so setting it from
// code doesn't look like a choice made by the user.
void set_combo_selection(HWND combo, std::optional<std::size_t> index) {
    SendMessageW(combo, CB_SETCURSEL, index ? static_cast<WPARAM>(*index) : static_cast<WPARAM>(-1),
                 0);
}

// Resetting the content also drops the selection, so the caller has to set it afterwards.
void fill_combo(HWND combo, const std::vector<std::string>& entries) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& entry : entries) {
        const std::wstring text = widen(entry);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

// Measures every entry rather than the chosen one, so the width doesn't vary with the selection.
// An empty combo gives 0.
int widest_entry(HWND combo, HFONT font) {
    int widest = 0;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, i, 0);
        if (length <= 0) continue;
        // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes: 4 characters
        // need a buffer of 5, cut back to 4 before measuring. Empty entries and CB_ERR were
        // skipped above.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        widest = std::max(widest, text_width(narrow(text), font));
    }
    return widest;
}

// Parses the item from disk, not from the stored text, so after a save it must run once the file
// is written. An item that can't be opened loses its old value instead of keeping stale data.
void reload_item(App& app, OpenDocument& document) {
    if (document.is_spec || !app.repo) return;
    auto item = open_item(*app.repo, document.path);
    document.item = item ? std::optional<Item>(std::move(*item)) : std::nullopt;
}

// The selection goes first because setting it can scroll the caret into view; the scroll position
// set last is the one that stays.
void restore_editor_view(HWND editor, std::pair<std::int32_t, std::int32_t> selection,
                         std::pair<std::int32_t, std::int32_t> scroll) {
    CHARRANGE range{selection.first, selection.second};
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    POINT point{scroll.first, scroll.second};
    SendMessageW(editor, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
}

std::pair<std::int32_t, std::int32_t> editor_selection(HWND editor) {
    CHARRANGE range{};
    SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return {range.cpMin, range.cpMax};
}

std::pair<std::int32_t, std::int32_t> editor_scroll(HWND editor) {
    POINT point{};
    SendMessageW(editor, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
    return {point.x, point.y};
}

// Empties the editor and the panel once no document is current.
void show_no_document(App& app) {
    // Cleared before the calls below, because the panel layout reads it to choose between a
    // document and the empty message.
    app.current_document.reset();
    set_editor_text(editor_of(app), "");
    refresh_document_tabs(app);
    layout_document_panel(app);
    app.attachments.clear();
    fill_attachment_list(app);
    if (app.assistant) set_current_document(*app.assistant, std::nullopt);
    app.hooks.document_changed(app);
}

}  // namespace

// Expects LF line ends: "a\nb" becomes "a\r\nb" with crlf set, but a "\r\n" already present would
// become "\r\r\n".
std::string document_bytes(std::string_view text, bool crlf) {
    if (!crlf) return std::string(text);
    std::string out;
    // Leaves room for one added byte per 16, enough without growing when lines average 16 bytes or
    // more; shorter lines only cost a reallocation.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The edit's offsets count UTF-16 units, so the text is cut in that form and converted back. Both
// ends are clamped to the text: in "abcdef", start 4 and length 10 give 4 to 6 and replace just
// "ef".
std::string apply_front_matter_edit(std::string_view text, const FrontMatterEdit& edit) {
    const std::u16string wide = utf8_to_utf16(text);
    const std::size_t length = wide.size();
    const std::size_t start = std::min<std::size_t>(edit.start, length);
    const std::size_t end = std::min<std::size_t>(start + edit.length, length);
    std::u16string out = wide.substr(0, start);
    out += utf8_to_utf16(edit.text);
    out += wide.substr(end);
    return utf16_to_utf8(out);
}

// Keeps a caret on the same text after a replacement ahead of it. With an edit at 20 that adds 3
// units, 20 stays, 21 becomes 24 and 50 becomes 53. The cast to a signed 64-bit type keeps a
// negative position from comparing as a huge unsigned one.
std::int32_t shift_for_edit(std::int32_t position, std::uint32_t edit_start, std::int32_t delta) {
    return position > static_cast<std::int64_t>(edit_start) ? position + delta : position;
}

// A spec shows its full path; an item shows its title, or its path when it couldn't be read. The
// mark for unsaved edits is added after shortening, so it is never cut off.
std::string document_tab_label(const OpenDocument& document) {
    std::string label;
    if (document.is_spec) {
        label = document.path;
    } else {
        label = document.item ? document.item->title : document.path;
        std::size_t chars = 0;
        std::size_t cut = std::string::npos;
        for (std::size_t pos = 0; pos < label.size(); ++chars) {
            // Counts code points, so the cut never splits a UTF-8 sequence. A label of 28 is kept
            // whole; one of 29 or more becomes its first 27 and an ellipsis, 28 again. Reaching 29
            // means the cut has been set.
            if (chars == 27) cut = pos;
            pos += decode_utf8(label, pos).length;
        }
        if (chars >= 29) label = label.substr(0, cut) + "\u2026";
    }
    if (document.dirty) label += " \u2022";
    return label;
}

// The order must match the values of DocumentPage, since refresh_page_tabs casts the page to the
// selected tab's index.
std::vector<std::string> page_tab_labels(bool is_spec, std::size_t attachments) {
    return {is_spec ? "Spec" : "Item", attachments == 0
                                           ? std::string("Attachments")
                                           : "Attachments (" + std::to_string(attachments) + ")"};
}

// Picks the leftmost document without unsaved edits, with the new one already in the list. Of 13
// documents with only the first dirty, it returns 1. If the new document is the first clean one
// found, nothing is evicted and the list stays over the limit.
std::optional<std::size_t> document_to_evict(const std::vector<OpenDocument>& documents,
                                             std::size_t new_index) {
    if (documents.size() <= kOpenLimit) return std::nullopt;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (documents[i].dirty) continue;
        if (i == new_index) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

// `remaining` is the count after the removal and must be at least 1, or the subtraction below
// wraps. Closing the current tab 2 of 4 leaves 3 and gives 2, its right-hand neighbour; closing
// the current last tab 3 gives 2, the new last one.
std::size_t index_after_close(std::size_t closed, std::optional<std::size_t> current,
                              std::size_t remaining) {
    if (!current) return 0;
    if (closed < *current) return *current - 1;
    if (closed == *current) return std::min(closed, remaining - 1);
    return *current;
}

// For documents removed because their file has gone; `remaining` is the count after the removal.
// With 3 current, removing 1 gives 2 without activation. Removing the current one asks for
// document 0 to be activated, or for none when the list is empty. A removal above the current one
// changes nothing.
CurrentAfterRemoval current_after_removal(std::size_t removed, std::optional<std::size_t> current,
                                          std::size_t remaining) {
    if (!current) return {};
    // Below the current one, the index follows the document shown, whose editor may hold
    // edits not yet taken into it; showing another one there would drop them.
    if (removed < *current) return {*current - 1, false};
    if (*current == removed || *current >= remaining) {
        if (remaining == 0) return {std::nullopt, false};
        return {0, true};
    }
    return {current, false};
}

// Compares with the text last read or written, not with the edited text, so a save of our own
// reads back as Same. The caller passes normalized text, so a change of line ends alone is Same
// too.
DiskChange disk_change(const OpenDocument& document, std::string_view disk_text) {
    if (disk_text == document.saved_text) return DiskChange::Same;
    return document.dirty ? DiskChange::KeepEdits : DiskChange::TakeDisk;
}

std::string disk_change_notice(std::string_view path) {
    return std::string(path) + " changed on disk; your unsaved edits are kept.";
}

std::string approval_text(const Item& item) {
    if (!item.approved.value_or(false)) return "Not approved";
    if (item.approved_on) return "\u2713 Approved " + *item.approved_on;
    return "\u2713 Approved";
}

// Parts with nothing to count are left out. 2 of 5 checked with 3 attachments gives both parts,
// two spaces apart; no checkboxes and no attachments give an empty text.
std::string progress_text(const Item& item) {
    std::string text;
    if (item.total > 0)
        text = "\u2611 " + std::to_string(item.checked) + "/" + std::to_string(item.total);
    if (item.attachment_count > 0) {
        if (!text.empty()) text += "  ";
        text += "\U0001F4CE " + std::to_string(item.attachment_count);
    }
    return text;
}

// None for an item that couldn't be read. A spec whose name is missing or empty is titled by its
// path.
std::optional<DocumentHeader> document_header(const OpenDocument& document,
                                              const std::optional<std::string>& spec_title) {
    DocumentHeader header;
    if (document.is_spec) {
        header.type_line = "SPEC";
        header.title = spec_title && !spec_title->empty() ? *spec_title : document.path;
        return header;
    }
    if (!document.item) return std::nullopt;
    const Item& item = *document.item;
    const std::string_view kind = item_kind_word(item.kind);
    header.type_line = item.id.value_or("") + "  \u00B7  " +
                       (kind.empty() ? std::string("item") : std::string(kind));
    header.title = item.title;
    if (item.kind != ItemKind::Unknown) {
        for (std::string_view status : status_list(item.kind)) {
            // The size before the entry is added is the index it is about to get. A status outside
            // the kind's list matches nothing and selects no entry.
            if (item.status && *item.status == status) header.status_index = header.statuses.size();
            header.statuses.emplace_back(status);
        }
    }
    const auto& priorities = default_priorities();
    for (std::size_t i = 0; i < priorities.size(); ++i)
        if (item.priority && *item.priority == priorities[i]) header.priority_index = i;
    header.approval = approval_text(item);
    header.progress = progress_text(item);
    return header;
}

// Trims and lowercases ASCII only, then wants a whole-word match: " High\n" is looked up as
// "high". The returned value is the form written to the file; a failure lists the accepted words.
RepoResult<std::string> priority_value(std::string_view argument) {
    std::size_t begin = 0;
    std::size_t end = argument.size();
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (begin < end && space(argument[begin])) ++begin;
    while (end > begin && space(argument[end - 1])) --end;
    std::string value(argument.substr(begin, end - begin));
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto& priorities = default_priorities();
    if (std::find(priorities.begin(), priorities.end(), value) != priorities.end()) return value;
    std::string words;
    for (std::string_view word : priorities)
        words += (words.empty() ? "" : ", ") + std::string(word);
    return std::unexpected(invalid_error("Use one of: " + words + "."));
}

// Decides whether a save has to refresh the repository index. Changes to other parts of an item,
// such as its prose, return false and spare that work.
bool item_row_changed(const Item& before, const Item& after) {
    return before.title != after.title || before.status != after.status ||
           before.priority != after.priority || before.checked != after.checked ||
           before.total != after.total;
}

// The combo is filled from the same status_list in the same order, so its index can be used
// directly. CB_ERR is -1 and gives none, as does an index beyond the list.
std::optional<std::string> status_at_index(const App& app, int index) {
    if (!app.current_document || index < 0) return std::nullopt;
    const OpenDocument& document = app.documents[*app.current_document];
    if (!document.item || document.item->kind == ItemKind::Unknown) return std::nullopt;
    const auto& statuses = status_list(document.item->kind);
    if (static_cast<std::size_t>(index) >= statuses.size()) return std::nullopt;
    return std::string(statuses[static_cast<std::size_t>(index)]);
}

void open_document(App& app, std::string_view path) {
    for (std::size_t i = 0; i < app.documents.size(); ++i) {
        // A path that is already open is only switched to. A second copy would have its own text
        // and unsaved edits for the same file.
        if (app.documents[i].path == path) {
            switch_document(app, i);
            return;
        }
    }
    if (!app.repo) return;
    const Repo& repo = *app.repo;
    OpenDocument document;
    document.path = std::string(path);
    document.is_spec = is_spec_path(repo.root(), path);
    (void)sync_attachments(repo, path);
    // A failed read leaves the list and the current document as they were, since nothing has been
    // added yet.
    auto text = read_repo_file(repo, path);
    if (!text) {
        message_box(app.main_window, text.error().message, MB_ICONWARNING);
        return;
    }
    // One CRLF anywhere marks the whole file, so a file with mixed line ends is written back with
    // CRLF throughout.
    document.crlf = text->find("\r\n") != std::string::npos;
    document.text = normalize_line_ends(*text);
    document.saved_text = document.text;
    reload_item(app, document);
    // Has to come before activate_document replaces the editor's text. It doesn't save: unsaved
    // edits stay with the document left behind, which also keeps that one from being evicted.
    remember_editor_state(app);
    app.documents.push_back(std::move(document));
    const std::size_t added = app.documents.size() - 1;
    std::size_t shown = added;
    if (auto evict = document_to_evict(app.documents, added)) {
        app.documents.erase(app.documents.begin() + static_cast<std::ptrdiff_t>(*evict));
        // The new document was added last, so it is still last after the erase: of 13, evicting 0
        // leaves 12 and shows 11.
        shown = app.documents.size() - 1;
    }
    // The old index may point at another document after the erase, so it is dropped before the new
    // one is set.
    app.current_document.reset();
    activate_document(app, shown);
}

// Overwrites the editor without reading it, so callers must have stored the outgoing document's
// state first. The index is set at the start because the functions called below work on the
// current document.
void activate_document(App& app, std::size_t index) {
    if (index >= app.documents.size()) return;
    app.current_document = index;
    const OpenDocument& document = app.documents[index];
    HWND editor = editor_of(app);
    set_editor_text(editor, document.text);
    restore_editor_view(editor, document.selection, document.scroll);
    highlight_document(app);
    // Comes before refresh_page_tabs, whose label shows the number of attachments loaded here.
    refresh_attachment_list(app);
    refresh_document_tabs(app);
    refresh_page_tabs(app);
    update_document_header(app);
    layout_document_panel(app);
    select_item_row(app, document.path);
    render_preview(app);
    if (app.assistant) set_current_document(*app.assistant, document.path);
    app.hooks.document_changed(app);
    app.hooks.refresh_toolbar(app);
    // In a view without the editor, or on the attachments page, the focus is left where it is.
    if (app.page == DocumentPage::Document && editor && IsWindowVisible(editor)) set_focus(editor);
}

// Makes the stored copy match the editor. The dirty flag isn't touched, so this alone never counts
// as an edit or a save.
void remember_editor_state(App& app) {
    OpenDocument* document = current(app);
    if (!document) return;
    HWND editor = editor_of(app);
    document->text = get_editor_text(editor);
    document->selection = editor_selection(editor);
    document->scroll = editor_scroll(editor);
}

void switch_document(App& app, std::size_t index) {
    if (index >= app.documents.size() || app.current_document == index) return;
    (void)save_current_document(app);
    // Needed even after the save: that does nothing for a clean document, whose selection and
    // scroll still have to be kept. After a failed save the edits stay in the document, which
    // remains dirty.
    remember_editor_state(app);
    activate_document(app, index);
}

void close_document(App& app, std::size_t index) {
    if (index >= app.documents.size()) return;
    // The current document's latest text is in the editor and must be read from there; the others
    // are complete in their stored text.
    const bool written =
        app.current_document == index ? save_current_document(app) : write_document(app, index);
    // The warning has been shown; keeping the tab keeps the edits that couldn't be written.
    if (!written) return;
    // Taken before the erase, while it still refers to the old positions that index_after_close
    // expects.
    const std::optional<std::size_t> was = app.current_document;
    app.documents.erase(app.documents.begin() + static_cast<std::ptrdiff_t>(index));
    if (!app.documents.empty()) {
        const std::size_t next = index_after_close(index, was, app.documents.size());
        app.current_document.reset();
        activate_document(app, next);
        return;
    }
    show_no_document(app);
    app.hooks.refresh_toolbar(app);
}

void highlight_document(App& app) {
    // The rest of a long text is coloured in slices while the window is otherwise idle.
    if (highlight_editor(editor_of(app)))
        SetTimer(app.main_window, kHighlightSliceTimer, 1, nullptr);
}

void continue_highlighting(App& app) {
    // A Windows timer repeats until it is killed, so it is stopped first and set again only while
    // text remains to be coloured.
    KillTimer(app.main_window, kHighlightSliceTimer);
    if (app.current_document && continue_highlight(editor_of(app)))
        SetTimer(app.main_window, kHighlightSliceTimer, 1, nullptr);
}

void mark_document_edited(App& app) {
    OpenDocument* document = current(app);
    if (!document) return;
    // Only the first edit after a save changes the tab's label, so later keystrokes don't rebuild
    // the tab strip.
    if (!document->dirty) {
        document->dirty = true;
        refresh_document_tabs(app);
    }
    // Setting a timer that is already running restarts it, so each of these fires only after a
    // pause: 150 ms without an edit for colouring and preview, a full second for the save.
    SetTimer(app.main_window, kHighlightTimer, 150, nullptr);
    SetTimer(app.main_window, kRenderPreviewTimer, 150, nullptr);
    SetTimer(app.main_window, kAutosaveTimer, 1000, nullptr);
}

bool save_current_document(App& app) {
    OpenDocument* document = current(app);
    if (!document || !document->dirty) return true;
    // This save does the pending autosave's work. If the write fails, the next edit sets the timer
    // again.
    KillTimer(app.main_window, kAutosaveTimer);
    HWND editor = editor_of(app);
    document->text = get_editor_text(editor);
    if (!document->is_spec) {
        // The edit is made in the editor as well, so that the editor, the stored text and the file
        // agree; changing only the file would leave the editor behind it.
        if (const auto edit = touch_updated_edit(document->text)) {
            const auto selection = editor_selection(editor);
            const auto scroll = editor_scroll(editor);
            CHARRANGE range{static_cast<LONG>(edit->start),
                            static_cast<LONG>(edit->start + edit->length)};
            SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
            replace_selection(editor, edit->text, false);
            // The change in length in UTF-16 units: replacing 10 units by 10 moves nothing,
            // inserting 20 into an empty range moves the later positions by 20.
            const auto delta = static_cast<std::int32_t>(utf16_length(edit->text)) -
                               static_cast<std::int32_t>(edit->length);
            restore_editor_view(editor,
                                {shift_for_edit(selection.first, edit->start, delta),
                                 shift_for_edit(selection.second, edit->start, delta)},
                                scroll);
            document->text = get_editor_text(editor);
            highlight_document(app);
        }
    }
    // Copied before reload_item replaces it, to be compared with what was read back.
    const std::optional<Item> before = document->item;
    const bool ok = write_document(app, *app.current_document);
    if (ok) {
        document = current(app);
        reload_item(app, *document);
        if (before && document->item && item_row_changed(*before, *document->item))
            refresh_repo_index(app, ChangeBatch{{document->path}, false});
        refresh_document_tabs(app);
        update_document_header(app);
        app.hooks.refresh_toolbar(app);
    }
    return ok;
}

// Writes the stored text and never looks at the editor, so for the current document call
// save_current_document. A clean document counts as written.
bool write_document(App& app, std::size_t index) {
    if (!app.repo || index >= app.documents.size()) return false;
    OpenDocument& document = app.documents[index];
    if (!document.dirty) return true;
    // Works on a copy, so that a failed write leaves the document's text, saved text and dirty
    // flag as they were and the edits can be saved later.
    std::string text = document.text;
    if (!document.is_spec) {
        if (const auto edit = touch_updated_edit(text)) text = apply_front_matter_edit(text, *edit);
    }
    auto target = safe_join(app.repo->root(), document.path);
    // A path that safe_join rejects takes the same way out as a failed write, with one warning for
    // both.
    RepoResult<void> written = target ? write_atomic(*target, document_bytes(text, document.crlf))
                                      : RepoResult<void>(std::unexpected(target.error()));
    if (!written) {
        message_box(app.main_window,
                    "Couldn't save " + document.path + ": " + written.error().message,
                    MB_ICONWARNING);
        return false;
    }
    document.text = text;
    document.saved_text = std::move(text);
    document.dirty = false;
    return true;
}

// Every document is tried: the write stands before `&& all`, because the other order would skip
// the rest after the first failure.
bool save_all_documents(App& app) {
    bool all = !app.current_document || save_current_document(app);
    for (std::size_t i = 0; i < app.documents.size(); ++i)
        if (app.current_document != i) all = write_document(app, i) && all;
    return all;
}

bool close_all_documents(App& app) {
    // A single failed save keeps all the documents open, including those already written.
    if (!save_all_documents(app)) return false;
    app.documents.clear();
    show_no_document(app);
    return true;
}

void reload_views(App& app) {
    reload_after_changes(app, ChangeBatch{{}, true});
}

void reload_after_writes(App& app, std::vector<std::string> written) {
    reload_after_changes(app, ChangeBatch{std::move(written), false});
}

void reload_after_changes(App& app, const ChangeBatch& changes) {
    if (!app.repo) return;
    // One merged batch is one reload, and it reads only what the batch names when it can.
    refresh_repo_index(app, changes);
    reload_open_documents(app);
}

void reload_open_documents(App& app) {
    // Dereferenced without a check, so the caller must make sure a repository is open, as
    // reload_after_changes does.
    const Repo& repo = *app.repo;
    HWND editor = editor_of(app);
    // The index advances only when a document stays. After an erase the next document has moved
    // into this position and must be looked at there.
    for (std::size_t i = 0; i < app.documents.size();) {
        OpenDocument& document = app.documents[i];
        auto read = read_repo_file(repo, document.path);
        if (!read) {
            // A file gone behind unsaved edits stays open with them; saving writes it again.
            if (document.dirty) {
                reload_item(app, document);
                ++i;
                continue;
            }
            app.documents.erase(app.documents.begin() + static_cast<std::ptrdiff_t>(i));
            const CurrentAfterRemoval next =
                current_after_removal(i, app.current_document, app.documents.size());
            app.current_document = next.current;
            if (next.activate) {
                // Document 0 is safe to show at this point in the loop: if i is above 0 it has
                // already been compared with the disk, and if i is 0 it is the next to be read.
                app.current_document.reset();
                activate_document(app, *next.current);
            }
            continue;
        }
        const std::string disk = normalize_line_ends(*read);
        switch (disk_change(document, disk)) {
            case DiskChange::Same:
                break;
            case DiskChange::KeepEdits:
                set_status_message(app.main_window, app.controls.get(control::status_message),
                                   disk_change_notice(document.path));
                break;
            case DiskChange::TakeDisk:
                document.text = disk;
                document.saved_text = disk;
                // Only the current document is in the editor; the others get the new text there
                // when they are activated.
                if (app.current_document == i) {
                    // The old positions are put back as numbers, not mapped onto the changed text,
                    // so the view stays about where it was but the caret may be beside other
                    // words.
                    const auto selection = editor_selection(editor);
                    const auto scroll = editor_scroll(editor);
                    set_editor_text(editor, disk);
                    restore_editor_view(editor, selection, scroll);
                    highlight_document(app);
                    render_preview(app);
                }
                break;
        }
        reload_item(app, document);
        ++i;
    }
    refresh_document_tabs(app);
    // The last document may have been removed above. Otherwise the attachments are read again
    // before refresh_page_tabs puts their number in the label.
    if (!app.current_document)
        show_no_document(app);
    else
        refresh_attachment_list(app);
    update_document_header(app);
    refresh_page_tabs(app);
    app.hooks.refresh_banner(app);
    app.hooks.refresh_toolbar(app);
}

void refresh_document_tabs(App& app) {
    std::vector<std::string> labels;
    labels.reserve(app.documents.size());
    for (const OpenDocument& document : app.documents)
        labels.push_back(document_tab_label(document));
    sync_tab_strip(app.controls.get(control::document_tabs), labels,
                   static_cast<int>(app.current_document.value_or(0)));
}

// Uses the attachments already loaded, so the list must be refreshed first when the document or
// its files have changed.
void refresh_page_tabs(App& app) {
    const OpenDocument* document = current(app);
    if (!document) return;
    sync_tab_strip(app.controls.get(control::page_tabs),
                   page_tab_labels(document->is_spec, app.attachments.size()),
                   static_cast<int>(app.page));
}

void update_document_header(App& app) {
    const OpenDocument* document = current(app);
    if (!document) return;
    std::optional<std::string> spec_title;
    if (document->is_spec && app.repo) {
        // A spec's name isn't kept in the document, so it is looked up by path each time; when it
        // isn't found, document_header falls back to the path.
        for (const SpecEntry& spec : list_specs(*app.repo))
            if (spec.path == document->path) spec_title = spec.name;
    }
    if (const auto header = document_header(*document, spec_title)) {
        set_text_if_changed(app.controls.get(control::item_id), header->type_line);
        set_text_if_changed(app.controls.get(control::item_title), header->title);
        set_text_if_changed(app.controls.get(control::approval), header->approval);
        set_text_if_changed(app.controls.get(control::progress), header->progress);
        if (!document->is_spec) {
            HWND status = app.controls.get(control::status_combo);
            fill_combo(status, header->statuses);
            set_combo_selection(status, header->status_index);
            set_combo_selection(app.controls.get(control::priority_combo), header->priority_index);
        }
    }
    // Last, because the layout measures the texts and combo entries that were just set.
    layout_document_header(app);
}

// Reads the texts back from the controls, each measured in the font given for it here, so it can
// also run on a resize without a change of document.
void layout_document_header(App& app) {
    const Theme& theme = current_theme();
    HFONT ui = theme.ui_font.get();
    const OpenDocument* document = current(app);
    HeaderLayoutInput in;
    in.width = client_rect(app.controls.get(control::document_panel)).right;
    in.dpi = theme_dpi();
    in.item = document && !document->is_spec;
    in.type_text =
        text_width(window_text(app.controls.get(control::item_id)), theme.ui_semibold_font.get());
    in.title_text =
        text_width(window_text(app.controls.get(control::item_title)), theme.heading_font.get());
    in.approval_text = text_width(window_text(app.controls.get(control::approval)), ui);
    in.progress_text = text_width(window_text(app.controls.get(control::progress)), ui);
    in.status_caption = text_width("Status", ui);
    in.priority_caption = text_width("Priority", ui);
    in.widest_status = widest_entry(app.controls.get(control::status_combo), ui);
    in.widest_priority = widest_entry(app.controls.get(control::priority_combo), ui);
    const HeaderLayout l = compute_header_layout(in);
    const MainControls& c = app.controls;
    place(c.get(control::item_id), l.type_line);
    place(c.get(control::item_title), l.title);
    place(c.get(control::status_label), l.status_caption);
    place(c.get(control::status_combo), l.status);
    place(c.get(control::priority_label), l.priority_caption);
    place(c.get(control::priority_combo), l.priority);
    place(c.get(control::approval), l.approval);
    place(c.get(control::progress), l.progress);
    show(c.get(control::item_id), true);
    show(c.get(control::item_title), true);
    show(c.get(control::approval), l.approval_visible);
    show(c.get(control::progress), l.progress_visible);
    show(c.get(control::status_combo), l.status_visible);
    show(c.get(control::priority_combo), l.priority_visible);
    show(c.get(control::status_label), l.captions_visible);
    show(c.get(control::priority_label), l.captions_visible);
    // Texts and places change together on a switch; what they uncover must not keep the last
    // document's pixels.
    HWND panel = c.get(control::document_panel);
    // Before scaling, the band runs from 32 to 32 + 68 = 100 down the panel across its full width.
    // It has to cover the header wherever its controls may have been.
    const RECT band{0, scale_px(32), client_rect(panel).right, scale_px(32) + scale_px(68)};
    RedrawWindow(panel, &band, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

RECT document_body_rect(bool below_header, HWND panel) {
    const RECT client = client_rect(panel);
    const LayoutRect r = document_body(client.right, client.bottom, theme_dpi(), below_header);
    // The layout gives a size where RECT wants edges: x 10 and width 200 become left 10 and right
    // 210.
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

// Collects sizes and state, lets compute_panel_layout decide, then applies the result. Hidden
// parts are mostly left unplaced, so making one visible requires a new layout pass.
void layout_document_panel(App& app) {
    const MainControls& c = app.controls;
    HWND panel = c.get(control::document_panel);
    const RECT client = client_rect(panel);
    const Theme& theme = current_theme();
    HFONT ui = theme.ui_font.get();
    PanelLayoutInput in;
    in.width = client.right;
    in.height = client.bottom;
    in.dpi = theme_dpi();
    in.document = app.current_document.has_value();
    in.page = app.page;
    in.view = app.view;
    in.split_fraction = app.split_fraction;
    in.webview_missing = current_webview_state() == 3;
    in.icon_font = detect_icon_font().has_value();
    // The rows, their measured widths and the resulting buttons share one index; both loops stop
    // at the shorter side.
    const auto rows = attach_kind_rows();
    for (std::size_t k = 0; k < rows.size() && k < in.attach_labels.size(); ++k)
        in.attach_labels[k] = text_width(rows[k].label, ui);
    in.expand_label = text_width("Expand Spec", ui);
    const PanelLayout l = compute_panel_layout(in);

    show(c.get(control::document_tabs), l.document);
    show(c.get(control::page_tabs), l.document);
    HWND editor = c.get(control::editor);
    if (!l.document) {
        for (int id : kHeaderIds) show(c.get(id), false);
        for (int id : {control::editor_actions, control::editor, control::preview_splitter,
                       control::webview_link, control::attachments_panel})
            show(c.get(id), false);
        show(c.get(control::empty_message), true);
        place(c.get(control::empty_message), l.empty_message);
        // An empty area is handed to place_preview here too, so the preview doesn't keep the last
        // document's place.
        app.preview_area = {};
        place_preview(app);
        return;
    }
    show(c.get(control::empty_message), false);
    place(c.get(control::editor_actions), l.actions_bar);
    show(c.get(control::editor_actions), true);
    place(c.get(control::editor_actions_divider), l.actions_line);
    for (std::size_t k = 0; k < rows.size() && k < l.attach_buttons.size(); ++k) {
        HWND button = c.get(rows[k].id);
        place(button, l.attach_buttons[k]);
        // The attach buttons keep or lose their labels together, while whether each button is
        // shown is decided for it alone.
        set_button_text(button, l.attach_labels ? rows[k].label : "");
        show(button, l.attach_visible[k]);
    }
    place(c.get(control::expand_spec), l.expand);
    set_button_text(c.get(control::expand_spec), l.expand_label ? "Expand Spec" : "");
    place(c.get(control::editor_actions_separator), l.separator);

    place(c.get(control::document_tabs), l.tabs);
    layout_document_header(app);
    place(c.get(control::page_tabs), l.page_tabs);

    show(c.get(control::attachments_panel), l.attachments_visible);
    if (l.attachments_visible) {
        place(c.get(control::attachments_panel), l.attachments);
        for (std::size_t k = 0; k < kAttachmentButtonIds.size(); ++k) {
            place(c.get(kAttachmentButtonIds[k]), l.attachment_buttons[k]);
            show(c.get(kAttachmentButtonIds[k]), l.attachment_buttons_visible[k]);
        }
        place(c.get(control::attachment_list), l.attachment_list);
        place(c.get(control::attachments_hint), l.attachment_note);
    }
    show(editor, l.editor_visible);
    if (l.editor_visible) {
        place(editor, l.editor);
        set_editor_margins(editor);
    }
    show(c.get(control::preview_splitter), l.divider_visible);
    if (l.divider_visible) place(c.get(control::preview_splitter), l.divider);
    show(c.get(control::webview_link), l.notice_visible);
    if (l.notice_visible) place(c.get(control::webview_link), l.notice);
    // Stored before place_preview runs, together with the area, so that it works with this pass's
    // values.
    app.webview_available = !in.webview_missing;
    app.preview_area = l.preview_visible ? l.preview : LayoutRect{};
    place_preview(app);
}

void set_document_status(App& app, std::string_view status) {
    if (!app.repo || !app.current_document) return;
    // The status is changed in the file, so unsaved edits must be there first; otherwise the
    // reload would find the document dirty and keep the old text. If they can't be written,
    // nothing is changed.
    if (!save_current_document(app)) return;
    const OpenDocument& document = app.documents[*app.current_document];
    auto result = set_item_status(app.repo->root(), document.path, status);
    if (!result) message_box(app.main_window, result.error().message, MB_ICONWARNING);
    // The path is copied into the batch before the reload, which may remove documents and leave
    // the reference dangling. It runs after a failure as well, so the views show what the file
    // really holds.
    reload_after_writes(app, {document.path});
}

void set_document_priority(App& app, std::string_view priority) {
    if (!app.repo || !app.current_document) return;
    if (!save_current_document(app)) return;
    const std::filesystem::path root = app.repo->root();
    // Copies, not references, because both are used up to the reload at the end.
    const std::string path = app.documents[*app.current_document].path;
    // Path, value, item and both key changes are checked before the single write, so an error in
    // any of those steps leaves the file untouched.
    auto outcome = [&]() -> RepoResult<void> {
        auto target = safe_join(root, path);
        if (!target) return std::unexpected(target.error());
        auto value = priority_value(priority);
        if (!value) return std::unexpected(value.error());
        if (auto item = load_item(root, *target); !item) return std::unexpected(item.error());
        auto text = read_text_file(*target);
        if (!text) return std::unexpected(text.error());
        auto with_priority = set_front_matter_key(*text, "priority", *value);
        if (!with_priority) return std::unexpected(with_priority.error());
        // Builds on the text that already has the new priority, so both keys reach the disk in one
        // write.
        auto with_date = set_front_matter_key(*with_priority, "updated", today());
        if (!with_date) return std::unexpected(with_date.error());
        if (auto written = write_atomic(*target, *with_date); !written)
            return std::unexpected(written.error());
        // Reads the result back to report an item that no longer loads. The write isn't undone by
        // this, which is one reason the reload follows on errors too.
        if (auto loaded = load_item(root, *target); !loaded) return std::unexpected(loaded.error());
        return {};
    }();
    if (!outcome) message_box(app.main_window, outcome.error().message, MB_ICONWARNING);
    reload_after_writes(app, {path});
}

void show_document_page(App& app, DocumentPage page) {
    if (!app.current_document) return;
    // Set first, because the tabs and the layout read it; the layout then shows the window that is
    // to get the focus, as a hidden one is passed over below.
    app.page = page;
    refresh_page_tabs(app);
    layout_document_panel(app);
    if (page == DocumentPage::Attachments) {
        refresh_attachment_list(app);
        set_focus(app.controls.get(control::attachment_list));
        return;
    }
    render_preview(app);
    HWND editor = editor_of(app);
    if (editor && IsWindowVisible(editor)) set_focus(editor);
}

// Undoes only what hides the editor: first the attachments page, then the preview-only view, which
// becomes a split one. In any other state it changes nothing.
void reveal_editor(App& app) {
    if (app.page == DocumentPage::Attachments) show_document_page(app, DocumentPage::Document);
    if (app.view == ViewMode::Preview) app.hooks.set_view_mode(app, ViewMode::Split);
}
