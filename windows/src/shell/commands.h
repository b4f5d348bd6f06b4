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
#include "state/view_mode.h"

/// The id of a menu entry, accelerator or toolbar button; shares its numbers with the control ids.
using CommandId = std::uint16_t;

namespace command {
inline constexpr CommandId open_repository = 1001;
inline constexpr CommandId save = 1002;
inline constexpr CommandId close_tab = 1003;
inline constexpr CommandId settings = 1004;
inline constexpr CommandId exit_app = 1005;
inline constexpr CommandId add_favorite = 1006;
inline constexpr CommandId refresh = 1007;
inline constexpr CommandId open_in_explorer = 1008;
inline constexpr CommandId recent_first = 1100;
inline constexpr CommandId recent_last = 1109;
inline constexpr CommandId undo = 1201;
inline constexpr CommandId redo = 1202;
inline constexpr CommandId cut = 1203;
inline constexpr CommandId copy = 1204;
inline constexpr CommandId paste = 1205;
inline constexpr CommandId select_all = 1206;
inline constexpr CommandId find = 1207;
inline constexpr CommandId replace = 1208;
inline constexpr CommandId find_next = 1209;
inline constexpr CommandId toggle_checkbox = 1210;
inline constexpr CommandId attach_files = 1211;
inline constexpr CommandId view_source = 1301;
inline constexpr CommandId view_split = 1302;
inline constexpr CommandId view_preview = 1303;
inline constexpr CommandId toggle_preview = 1304;
inline constexpr CommandId toggle_split = 1305;
inline constexpr CommandId hide_done = 1306;
inline constexpr CommandId filter_all = 1307;
inline constexpr CommandId filter_open = 1308;
inline constexpr CommandId filter_done = 1309;
inline constexpr CommandId assistant = 1310;
inline constexpr CommandId attachments_page = 1311;
inline constexpr CommandId document_page = 1312;
inline constexpr CommandId new_menu = 1400;
inline constexpr CommandId new_feature = 1401;
inline constexpr CommandId new_bug = 1402;
inline constexpr CommandId new_task = 1403;
inline constexpr CommandId approve = 1404;
inline constexpr CommandId revoke = 1405;
inline constexpr CommandId mark_verified = 1406;
inline constexpr CommandId open_spec = 1407;
inline constexpr CommandId reveal_document = 1408;
inline constexpr CommandId renumber_duplicates = 1409;
inline constexpr CommandId complete_with_ai = 1410;
inline constexpr CommandId check_progress = 1411;
inline constexpr CommandId check_folder = 1412;
inline constexpr CommandId open_selected_item = 1413;
inline constexpr CommandId expand_spec = 1414;
inline constexpr CommandId status_first = 1450;
inline constexpr CommandId status_last = 1459;
inline constexpr CommandId priority_first = 1480;
inline constexpr CommandId priority_last = 1489;
inline constexpr CommandId set_up = 1501;
inline constexpr CommandId move_plans = 1502;
inline constexpr CommandId remove_favorite = 1503;
inline constexpr CommandId remove_recent = 1504;
inline constexpr CommandId clear_recents = 1505;
inline constexpr CommandId licenses = 1601;
inline constexpr CommandId about = 1602;
inline constexpr CommandId approve_toggle = 1701;
}  // namespace command

/// One accelerator: a virtual-key code, its command and the modifiers (0 or 1 each).
struct AccelEntry {
    std::uint16_t key;
    CommandId command;
    std::uint8_t ctrl;
    std::uint8_t shift;
    std::uint8_t alt;
};

/// The 23 accelerators in table order.
std::span<const AccelEntry> accelerator_rows();
/// FVIRTKEY, plus FCONTROL, FSHIFT and FALT for the row's modifiers.
BYTE accel_flags(const AccelEntry& row);
/// One ACCEL per row, in row order.
std::vector<ACCEL> accelerator_accels();
/// The accelerator table of the rows; null when the system refuses it. The caller owns it.
HACCEL create_accelerator_table();
/// The command of the row whose key is `key` and whose modifiers equal exactly the given key
/// states; none when no row matches.
std::optional<CommandId> accelerator_command(std::uint16_t key, bool ctrl, bool shift, bool alt);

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
/// Saves every open document that has edits.
void save_open_documents(App& app);
/// Saves and closes every open document.
void close_open_documents(App& app);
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
/// Returns the document panel from the Attachments page to the Document page.
void leave_attachments_page(App& app);
/// Lays the document panel out for the view mode and renders the preview.
void relayout_document_views(App& app);
