// The attachments page (the list of the current document's attachments and its commands), the
// editor's Attach buttons, and `attach_payload`, through which every dropped, pasted or picked
// file and picture is attached. The storage work is the core's; this module decides what is
// asked, in which order, and what the user is told.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Through the core's attachment headers: their own folder comes first for their "attachments.h".
#include "plan/attachment_home.h"
#include "plan/attachment_ops.h"
#include "plan/items.h"
#include "plan/repo.h"
#include "state/control_table.h"
#include "state/hooks.h"
#include "state/ui_events.h"
#include "state/view_mode.h"

struct App;

// ---- Texts and decisions ----

/// "Image", "Word", … "Other".
std::string_view attachment_kind_label(AttachmentKind kind);
/// "{} B" below 1024, "{:.1} KB" below 1,048,576, else "{:.1} MB".
std::string attachment_size_text(std::uint64_t size);
/// The last component of an entry's file (the whole text when it has none).
std::string attachment_display_name(std::string_view file);
/// The five cells of a row: name, kind, size, added, description.
std::array<std::string, 5> attachment_row_texts(const AttachmentEntry& entry);
/// Whether button 151-157 is enabled: "Add…" always, the others with a selection.
bool attachment_button_enabled(int id, bool selected);
/// One row of the list's context menu; id 0 is a separator.
struct AttachmentMenuEntry {
    std::uint16_t id;
    std::string_view text;
    bool operator==(const AttachmentMenuEntry&) const = default;
};
std::vector<AttachmentMenuEntry> attachment_menu_entries(bool selected);
/// The Markdown that Insert Link puts in: "![](path)" for an image, else "[name](path)", the
/// path with spaces as "%20" and "spec-assets/" in front for a spec.
std::string attachment_link_text(const AttachmentEntry& entry, bool is_spec);
/// Whether the text links `link` bare, with a title, or with spaces as "%20".
bool attachment_still_linked(std::string_view text, std::string_view link);
/// The question Remove asks, with the broken-link warning when the text still links the file.
std::string remove_attachment_question(std::string_view name, bool linked, bool is_spec);
/// The question Open asks before it starts an attachment that is a program.
std::string run_program_question(std::string_view name);
/// Whether the file's lower-cased extension is one of the 28 usual attachment types.
bool is_usual_attachment_type(std::string_view path);
/// "Added N attachment(s)."
std::string added_attachments_status(std::size_t count);

/// "Images (*.png, *.jpg, …)" and "*.png;*.jpg;…" for the kind's first file type.
std::string attach_filter_name(const AttachKindRow& row);
std::string attach_filter_pattern(const AttachKindRow& row);
/// "images/" or "attachments/", with "spec-assets/" in front for a spec.
std::string attach_destination(const AttachKindRow& row, bool is_spec);
/// The note the Attach dialogs show under their list.
std::string attach_dialog_note(std::string_view destination, std::string_view item_id);
/// What is known of a chosen path before it is copied.
struct AttachCandidate {
    std::string name;                  // the path's last component
    std::optional<std::string> error;  // the system's text when its metadata can't be read
    bool is_folder = false;
    std::uint64_t size = 0;
};
/// The metadata of a path.
AttachCandidate attach_candidate(std::string_view path);
/// Why a candidate isn't attached: unreadable, a folder, or over 50 MB; none when it may be.
std::optional<std::string> attach_refusal(const AttachCandidate& candidate);
/// The text with file links added under its "## Attachments" section (made at the end when
/// missing) and image links appended at its end.
std::string merge_attachment_links(std::string_view text, const std::vector<std::string>& files,
                                   const std::vector<std::string>& images);
/// "Attached N image(s)/file(s) to DESTINATION."
std::string attached_status(std::size_t count, bool images, std::string_view destination);
/// Whether an Attach button's links go to the caret: the editor's focus went to that very
/// button, the Document page is shown and the view isn't Preview.
bool attach_inserts_at_caret(HWND focus_taker, HWND button, bool document_page, ViewMode view);

// ---- The attachments page ----

/// Gives the list the shell's small system image list (shared; the list never destroys it).
void init_attachment_list(HWND list);
/// Re-reads the current document's list (synced when the document is clean) and refills.
void refresh_attachment_list(App& app);
/// Puts `app.attachments` into the list view.
void fill_attachment_list(App& app);
/// Enables the seven buttons for the list's selection.
void update_attachment_buttons(App& app);
/// The index of the selected attachment; none without a selection or past the list's end.
std::optional<std::size_t> selected_attachment(const App& app);
/// Buttons 151-157 and the context menu's choices.
void on_attachment_command(App& app, std::uint16_t id);
/// WM_NOTIFY from the attachment list; the result when handled, none when not.
std::optional<LRESULT> on_attachment_list_notify(App& app, UINT code, const NMHDR* header);
/// The list's right-click menu at a screen point, and the command chosen.
void show_attachment_context_menu(App& app, POINT screen);
/// Paste on the attachments page: the clipboard's files or picture.
void paste_attachments(App& app);
/// The multi-select file dialog, then `attach_payload` without links.
void pick_attachments(App& app);
/// Attaches files and PNG bytes to the current document and reports; links (always the
/// picture's) go to the caret when asked.
void attach_payload(App& app, const AttachPayload& payload, bool insert_links);

// ---- The editor's Attach buttons ----

/// Buttons 3001-3007 of the editor-actions bar.
void on_editor_action(App& app, std::uint16_t id);
/// The attach flow after the file dialog: checks, copies and links the chosen paths and reports.
void attach_chosen_files(App& app, const AttachKindRow& row, const std::vector<std::string>& paths,
                         bool at_caret);
/// The current document ready to take attachments: a single-file item is converted first when
/// the user agrees; none when there is nothing to attach to or the user declined.
std::optional<AttachDocument> attach_target(App& app);
