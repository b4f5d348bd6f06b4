// The open documents: item files and specs of the open repository, one tab each, edited one at a
// time in the editor. What is read and written when (opening, switching, closing, autosave,
// saving before operations, re-reading after a change on disk), the document tabs, the header
// and the document panel's placement. Decisions are plain functions; the operations on `App`
// gather their inputs, call them and apply the result, reporting failures to the user.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plan/frontmatter.h"
#include "plan/items.h"
#include "plan/repo.h"
#include "plan/watch.h"
#include "state/documents.h"
#include "views/document_layout.h"

struct App;

/// What a re-read of a document's file means for it.
enum class DiskChange {
    Same,       ///< the file holds the saved text (the program's own write, or no change)
    KeepEdits,  ///< the file changed but the document has unsaved edits, which are kept
    TakeDisk,   ///< the file changed and the document is clean: it takes the file's text
};

/// The header's texts and picker selections for a document.
struct DocumentHeader {
    std::string type_line;
    std::string title;
    std::string approval;
    std::string progress;
    /// The status picker's entries and selection; the priority picker's selection.
    std::vector<std::string> statuses;
    std::optional<std::size_t> status_index;
    std::optional<std::size_t> priority_index;
};

/// Where the current index goes when a document leaves the list.
struct CurrentAfterRemoval {
    std::optional<std::size_t> current;
    /// The new current document must be shown (the one shown is gone or out of range).
    bool activate = false;
};

/// The bytes a document is written as: LF text, or CRLF throughout for a CRLF file.
std::string document_bytes(std::string_view text, bool crlf);
/// `text` with `edit`'s UTF-16 range replaced by its line (offsets clamped to the text).
std::string apply_front_matter_edit(std::string_view text, const FrontMatterEdit& edit);
/// A selection end after a one-line edit at `edit_start` that changed the length by `delta`:
/// moved when it lies after the start, kept when at or before it.
std::int32_t shift_for_edit(std::int32_t position, std::uint32_t edit_start, std::int32_t delta);

/// A tab's label: a spec's whole path; an item's title (the path without an item), shortened to
/// 27 characters and "…" from 29 on; " •" appended while dirty.
std::string document_tab_label(const OpenDocument& document);
/// "Spec" or "Item", then "Attachments" or "Attachments (n)".
std::vector<std::string> page_tab_labels(bool is_spec, std::size_t attachments);
/// The document that opening `new_index` pushes out once 13 are open: the first clean one, none
/// when that is the new document itself or every document is dirty.
std::optional<std::size_t> document_to_evict(const std::vector<OpenDocument>& documents,
                                             std::size_t new_index);
/// The index shown after closing `closed` while `current` was shown, `remaining` (> 0) left.
std::size_t index_after_close(std::size_t closed, std::optional<std::size_t> current,
                              std::size_t remaining);
/// The current index after a re-read removed `removed`, `remaining` left.
CurrentAfterRemoval current_after_removal(std::size_t removed, std::optional<std::size_t> current,
                                          std::size_t remaining);
/// How a document meets its file's re-read, normalised text.
DiskChange disk_change(const OpenDocument& document, std::string_view disk_text);
/// The status message for a file that changed behind unsaved edits.
std::string disk_change_notice(std::string_view path);
/// The header of a document: a spec's (with its spec entry's title when known) or an item's;
/// none for a document that is neither, whose previous header stays.
std::optional<DocumentHeader> document_header(const OpenDocument& document,
                                              const std::optional<std::string>& spec_title);
/// "✓ Approved 2026-11-16", "✓ Approved" or "Not approved".
std::string approval_text(const Item& item);
/// "☑ 2/5", "📎 3", both joined by two blanks, or empty.
std::string progress_text(const Item& item);
/// The priority word of a picker or menu argument (trimmed, lower-cased); `Invalid` "Use one
/// of: low, medium, high, critical." for any other word.
RepoResult<std::string> priority_value(std::string_view argument);
/// Whether an item's row in the item list shows something else after a save (title, status,
/// priority, checkbox counts).
bool item_row_changed(const Item& before, const Item& after);
/// The status at a picker index for the current document's item; none without an item of a
/// known kind or outside its list.
std::optional<std::string> status_at_index(const App& app, int index);

/// Opens a repository-relative file as a tab, or selects its tab when it is open.
void open_document(App& app, std::string_view path);
/// Saves the current document and shows document `index`; nothing for the current or a bad one.
void switch_document(App& app, std::size_t index);
/// Saves document `index` and closes its tab; nothing for a bad index, and the tab stays open
/// when its edits couldn't be written.
void close_document(App& app, std::size_t index);
/// Shows document `index` in the editor, header and tabs.
void activate_document(App& app, std::size_t index);
/// Copies the editor's text, selection and scroll position into the current document.
void remember_editor_state(App& app);
/// Colours the editor's text (`highlight_editor`); what is left of a long one is coloured by
/// `continue_highlighting` on the slice timer.
void highlight_document(App& app);
/// The slice timer: colours the next slice of the current document's text.
void continue_highlighting(App& app);
/// Marks the current document edited and restarts timers 1 (150 ms), 2 (150 ms), 3 (1000 ms).
void mark_document_edited(App& app);
/// Writes the current document when it has edits, after setting its `updated` date; true when
/// nothing needed saving or the write succeeded.
bool save_current_document(App& app);
/// Writes document `index` when it is dirty; false (after a warning box) when that failed or no
/// repository is open.
bool write_document(App& app, std::size_t index);
/// Saves the current document, then writes every other dirty one; false when one couldn't be
/// written (its warning shown).
bool save_all_documents(App& app);
/// Saves and closes every document; when one can't be written every document stays open with
/// its edits, and false.
bool close_all_documents(App& app);
/// After changes the program can't name: the whole index read again (on its thread, reusing
/// unchanged files), and every open document re-read (keeping unsaved edits) with tabs, header
/// and banner refreshed.
void reload_views(App& app);
/// After the program wrote the files at `written` (repository-relative): as `reload_views`, with
/// the index reading those files again when that is enough.
void reload_after_writes(App& app, std::vector<std::string> written);
/// After the watcher's batches, merged into one: the index takes the changes (reading only the
/// files they name when it can), then the open documents as `reload_views`.
void reload_after_changes(App& app, const ChangeBatch& changes);
/// Rereads the open documents: a document whose file changed takes the disk's text unless it
/// has edits, one whose file is gone closes unless it has edits.
void reload_open_documents(App& app);
/// Relabels the document tabs (131).
void refresh_document_tabs(App& app);
/// Relabels the page tabs (140); nothing without a current document.
void refresh_page_tabs(App& app);
/// Sets the header's texts and pickers from the current document, then lays it out.
void update_document_header(App& app);
/// Places the header windows 132 to 139.
void layout_document_header(App& app);
/// Places everything inside the document panel (130).
void layout_document_panel(App& app);
/// The document panel's client rectangle, below the header when `below_header`.
RECT document_body_rect(bool below_header, HWND panel);
/// Saves, then writes a status into the current item; a warning box on failure; reloads.
void set_document_status(App& app, std::string_view status);
/// Saves, then writes a priority (and `updated`) into the current item; reloads.
void set_document_priority(App& app, std::string_view priority);
/// Switches the document panel to a page.
void show_document_page(App& app, DocumentPage page);
/// Makes the editor visible before Find and Replace: leaves the Attachments page.
void reveal_editor(App& app);
