// The sidebar: the folder tree of the open repository, whose selection decides what the item
// list shows, and the Favorites and Recents lists of repository folders.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plan/discovery.h"
#include "plan/folders.h"
#include "plan/prefs.h"
#include "state/sidebar_state.h"
#include "views/popup_menu.h"

struct App;

/// One node of the tree as data: the parent is an index into the same list, -1 for the root.
struct FolderTreeEntry {
    SidebarSelection selection;
    std::string label;
    std::uint8_t image = 0;
    int parent = -1;
    bool expanded = false;
};

/// The command the tree's context menu handles itself: Show in Explorer.
inline constexpr std::uint16_t kRevealFolderCommand = 9001;

/// "root", "f:" + path or "s:" + path: the same node found again after a rebuild.
std::string selection_key(const SidebarSelection& selection);
/// Whether `a` sorts before `b`: by kind (features, bugs, tasks, mixed, others), then by name
/// with ASCII letters compared regardless of case.
bool compare_plans_folders(const PlansFolder& a, const PlansFolder& b);
/// The root node's label: the root folder's last component, or the whole path without one.
std::string root_label(std::string_view root_path);
/// The tree for a scan: the root first, its specs, then every folder in folder order each
/// followed by its own specs.
std::vector<FolderTreeEntry> folder_tree_entries(const RepoScan& scan, std::string_view root);
/// The folder tree's context menu for a selection.
std::vector<PopupEntry> folder_tree_menu_entries(const SidebarSelection& selection);
/// The Favorites (true) or Recents list's context menu, with the pointer on an entry or not.
std::vector<PopupEntry> repo_list_menu_entries(bool favorites, bool on_entry);
/// Carries out 1503, 1504 or 1505 on the lists for the kept entry (-1 for none); false when
/// nothing changed because the id or the position doesn't apply.
bool apply_repo_list_command(Prefs& prefs, std::uint16_t id, int row);
/// The tint of a tree icon (0 to 6) in a look.
COLORREF tree_icon_tint(std::uint8_t index, COLORREF accent, bool dark);
/// The icon font's code point of a tree icon (0 to 6).
std::uint32_t tree_icon_glyph(std::uint8_t index);

/// A new image list of the seven tree icons at the current DPI, owned by the caller; null when
/// it can't be made. Without an icon font its images are blank.
HIMAGELIST build_tree_icons();
/// Refills the tree from the scan of the repository's index, keeping the selection when its
/// node still exists (else the root); nothing without an open repository.
void rebuild_folder_tree(App& app);
/// WM_NOTIFY of the tree; none when not handled, else the result.
std::optional<LRESULT> on_folder_tree_notify(App& app, UINT code, const NMHDR* header);
/// Makes a selection current: refills the item list, opens a spec, updates the toolbar.
void select_sidebar_node(App& app, const SidebarSelection& selection);
/// None for the root; the folder's path; a spec's spec.md path.
std::optional<std::string> selected_sidebar_folder(const App& app);
/// After a tab change of the sidebar tabs: shows the tree, Favorites or Recents.
void show_sidebar_pane(App& app);
/// Refills both lists from `Prefs`, with no selection.
void fill_repo_lists(App& app);
/// The entry of the Favorites or Recents list under the point of their context menu; -1 none.
int context_row();
void set_context_row(int row);
/// The entry of a list box under a screen point; -1 when the point is on none.
int repo_list_row_at(HWND list, POINT screen);
/// The context menu of list 113 or 114 at a screen point: keeps the entry under it in
/// `context_row` and posts the chosen command to the main window.
void show_repo_list_context_menu(App& app, HWND list, POINT screen);
/// Commands 1503, 1504 and 1505 on the entry kept in `context_row`.
void on_repo_list_command(App& app, std::uint16_t id);
/// The repository that choosing the selected entry of list 113 or 114 opens: none when there is
/// no selection or it is the repository already open.
std::optional<std::string> repo_list_choice(const App& app, int list_id);
