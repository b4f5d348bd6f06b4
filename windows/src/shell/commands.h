// The main window's command ids, its accelerator table, and the dispatch of every command and
// child-control notification to the code that carries it out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan/item_list.h"
#include "plan/items.h"
#include "plan/repo.h"
#include "shell/app.h"
#include "state/commands.h"
#include "state/view_mode.h"

/// Who takes a WM_COMMAND: the rule for one of the main window's controls, a command, or nobody.
enum class CommandRoute {
    BannerAction,
    BannerDismiss,
    OpenListedRepository,
    ItemFilterCombo,
    EditorChanged,
    EditorScrolled,
    EditorAction,
    StatusCombo,
    PriorityCombo,
    ComposerChanged,
    Assistant,
    Attachment,
    Command,
    Ignored,
};
/// The rule for an id and notification code; a command counts only when it comes from no
/// control or from the toolbar (`from_toolbar_or_none`).
CommandRoute route_command(std::uint16_t id, std::uint16_t code, bool from_toolbar_or_none);

/// The path to open for a selection of the Favorites or Recents list: none for an index outside
/// the list or for the repository already open (ASCII letters compared regardless of case).
std::optional<std::string> listed_repository_to_open(const std::vector<std::string>& list,
                                                     std::int64_t index,
                                                     std::optional<std::string_view> open_root);
/// Ctrl+/ and Ctrl+Shift+/: `target` unless the view shows it already, then Source.
ViewMode toggled_view(ViewMode current, ViewMode target);
/// Hide Done: Open unless the filter is Open, then All.
ItemFilter hide_done_filter(ItemFilter current);
/// The filter combo's selection: 1 Open, 2 Done, anything else All.
ItemFilter filter_from_combo_index(std::int64_t index);
/// Whether Paste attaches the clipboard's files instead of pasting into the focused window.
bool paste_attaches(bool focus_on_attachment_list, bool attachments_page_shown,
                    bool focus_in_editor);
/// The text of Help › About.
std::string about_text();

/// The folder chosen in the "Open a repository" folder picker owned by `owner`; none on cancel
/// or any COM failure.
std::optional<std::string> pick_repository_folder(HWND owner);

/// What a command runs once it changed files: the views are reloaded.
void refresh_after_change(App& app);
/// A failed repository operation: a warning box with the error's message.
void show_repo_error(App& app, const RepoError& error);
/// `set_status_message` on the main window's status text.
void report_status(App& app, std::string_view text);

// What the commands ask of the document views and of the repository road, one call each.
/// Opens a repository-relative path in a tab.
void open_document_at(App& app, std::string_view path);
/// Saves every open document that has edits; false when one couldn't be written.
bool save_open_documents(App& app);
/// Saves and closes every open document; false, with every document still open, when one
/// couldn't be written.
bool close_open_documents(App& app);
/// Makes a folder the open repository.
void open_folder_as_repository(App& app, const std::string& path);
/// The items of the item list's selected rows, in row order.
std::vector<Item> selected_list_items(App& app);
/// The repository-relative path of the current document; none without one.
std::optional<std::string> current_document_path(App& app);
/// The item of the current document; none without one or for a spec.
std::optional<Item> open_document_item(App& app);
/// Writes a status or a priority into the open item and reloads.
void set_open_item_status(App& app, std::string_view status);
void set_open_item_priority(App& app, std::string_view priority);
/// The folder selected in the sidebar's tree; none for the root.
std::optional<std::string> selected_sidebar_folder_path(App& app);
/// Refills the item list with the current filter.
void refill_item_list(App& app);
/// The item list again from what the index holds, reading nothing (a filter changed).
void redisplay_item_list(App& app);
/// Returns the document panel from the Attachments page to the Document page.
void leave_attachments_page(App& app);
/// Lays the document panel out for the view mode and renders the preview.
void relayout_document_views(App& app);
