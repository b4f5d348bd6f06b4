/*
 * Shows a repository's folders and specs as a tree, next to lists of favorite and recent
 * repositories. A scan is flattened into entries with parents before children, and
 * rebuild_folder_tree inserts these and keeps folder_entries to map each tree item back to its
 * selection. Clicks look up that mapping and pass through select_sidebar_node, which updates
 * selected_folder, the item list and the toolbar. The repository lists act in two steps: the
 * context menu stores the clicked row and posts a command, and on_repo_list_command later applies
 * it to the preferences, saves them and refills the lists and the recents menu.
 */
#include "views/sidebar.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/unicode.h"
#include "base/utf16.h"
#include "state/app.h"
#include "state/commands.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/item_view.h"
#include "views/popup_menu.h"

namespace {

// Positions in the tree's image list. Plans folders use their kind's value plus one, so these
// constants leave 1 to 4 free for them.
constexpr std::uint8_t kRootImage = 0;
constexpr std::uint8_t kOtherFolderImage = 5;
constexpr std::uint8_t kSpecImage = 6;
constexpr std::uint8_t kTreeIconCount = 7;

// Indexed by image number, so the order has to match the constants above and the cases in
// tree_icon_tint.
constexpr std::uint32_t kTreeGlyphs[kTreeIconCount] = {0xE80F, 0xE82F, 0xEBE8, 0xE9D5,
                                                       0xE8F1, 0xE8B7, 0xE8A5};

// The row of the last context menu in a repository list, or -1. It outlives the menu because the
// chosen command is posted and handled afterwards.
thread_local int repo_list_row = -1;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

FolderTreeEntry spec_node(const SpecEntry& spec, int parent) {
    // The label is fixed, so several specs look alike in the tree; the path in the selection tells
    // them apart.
    return {SidebarSpec{spec.path}, "spec.md", kSpecImage, parent, false};
}

// The glyph at 7/8 of the icon, white on black, turned into premultiplied pixels of the tint;
// blank without a face.
Bitmap render_tree_icon(std::string_view face, std::uint32_t glyph, std::uint32_t size,
                        COLORREF tint) {
    // A 16 pixel icon gets a glyph 14 pixels high, leaving a small margin.
    const int height = static_cast<int>(size * 7 / 8);
    GlyphCanvas canvas = draw_white_glyph(face, face.empty() ? 0 : glyph, size, height);
    if (!canvas.bitmap) return {};
    compose_glyph_pixels(canvas.pixels, size, tint, 255, false, 0);
    // Returning a member of a local isn't an implicit move, so it has to be spelled out.
    return std::move(canvas.bitmap);
}

const FolderTreeNode* node_of_item(const App& app, HTREEITEM item) {
    // The returned pointer goes into folder_entries and is stale once the tree is rebuilt.
    for (const FolderTreeNode& node : app.folder_entries)
        if (node.item == item) return &node;
    return nullptr;
}

void fill_list(HWND list, const std::vector<std::string>& paths) {
    if (!list) return;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    // Rows are added in the order of `paths`; repo_list_choice and the remove commands use a row
    // number directly as an index into the same vector.
    for (const std::string& path : paths) {
        const std::wstring text = widen(path);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // An index of -1 clears the selection, so no row is chosen after a refill.
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void show_folder_tree_menu(App& app) {
    const POINT at = cursor_position();
    HMENU menu = build_popup_menu(folder_tree_menu_entries(app.selected_folder));
    const std::uint16_t chosen = run_popup_menu(menu, app.main_window, at.x, at.y);
    if (chosen == 0) return;
    // Revealing is done on the spot; every other choice is posted to the main window as a
    // WM_COMMAND.
    if (chosen != kRevealFolderCommand) {
        post_message(app.main_window, WM_COMMAND, chosen, 0);
        return;
    }
    if (!app.repo) return;
    const std::optional<std::string> selected = selected_sidebar_folder(app);
    // Nothing selected below the root means the root folder itself is revealed.
    if (!selected) {
        reveal_in_explorer(path_to_string(app.repo->root()));
        return;
    }
    if (const RepoResult<std::string> path = resolve_repo_path(*app.repo, *selected))
        reveal_in_explorer(*path);
}

}  // namespace

// Identifies a node across rebuilds, when tree handles change. The prefixes keep a folder and a
// spec with the same path apart, and "root" can't clash with either. Only the path counts, so a
// folder whose flags have changed is still recognized.
std::string selection_key(const SidebarSelection& selection) {
    if (const auto* folder = std::get_if<SidebarFolder>(&selection)) return "f:" + folder->path;
    if (const auto* spec = std::get_if<SidebarSpec>(&selection)) return "s:" + spec->path;
    return "root";
}

bool compare_plans_folders(const PlansFolder& a, const PlansFolder& b) {
    // Kind decides first, then the name without regard to ASCII case. Names differing only in case
    // compare equal, and the stable sorts then leave them in scan order.
    if (a.kind != b.kind) return a.kind < b.kind;
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

std::string root_label(std::string_view root_path) {
    const std::string name = path_to_string(path_from_utf8(root_path).filename());
    // A drive root such as "C:\" has no file name part, so the whole path serves as the label.
    return name.empty() ? std::string(root_path) : name;
}

std::vector<FolderTreeEntry> folder_tree_entries(const RepoScan& scan, std::string_view label) {
    std::vector<FolderTreeEntry> entries;
    // The root is entry 0 and the only one with parent -1. Every other entry's parent is an index
    // smaller than its own, which rebuild_folder_tree relies on.
    entries.push_back({SidebarAll{}, std::string(label), kRootImage, -1, true});
    for (const SpecEntry& spec : scan.specs)
        if (spec.folder.empty()) entries.push_back(spec_node(spec, 0));

    // Every folder goes under its parent when the parent is listed (else under the root), and
    // siblings keep the folder order, so the parents are inserted before their children.
    std::map<std::string, std::size_t> by_path;
    // emplace keeps the first of several folders with the same path.
    for (std::size_t i = 0; i < scan.folders.size(); ++i) by_path.emplace(scan.folders[i].path, i);
    std::map<std::string, std::vector<const PlansFolder*>> children;
    std::vector<const PlansFolder*> top;
    for (const PlansFolder& record : scan.folders) {
        // A folder naming itself as parent is treated as having none, so it lands at the top
        // instead of waiting for itself.
        if (record.parent && *record.parent != record.path && by_path.contains(*record.parent))
            children[*record.parent].push_back(&record);
        else
            top.push_back(&record);
    }
    const auto by_order = [](const PlansFolder* a, const PlansFolder* b) {
        return compare_plans_folders(*a, *b);
    };
    std::stable_sort(top.begin(), top.end(), by_order);
    for (auto& [path, list] : children) std::stable_sort(list.begin(), list.end(), by_order);

    std::set<std::string> placed;
    // A lambda can't name itself, so it receives itself as `self` to recurse.
    const auto add = [&](auto&& self, const PlansFolder& record, int parent) -> void {
        // Each path is added once. This handles duplicates in the scan and also ends the recursion
        // when parents form a loop.
        if (!placed.insert(record.path).second) return;
        const std::uint32_t n = record.census.features + record.census.bugs + record.census.tasks;
        FolderTreeEntry entry;
        entry.label = record.name;
        // Two features and one task make "plans  (3)"; a count of zero adds nothing, and ordinary
        // folders never show one.
        if (record.is_plans_folder && n > 0) entry.label += "  (" + std::to_string(n) + ")";
        entry.image = record.is_plans_folder
                          ? static_cast<std::uint8_t>(static_cast<int>(record.kind) + 1)
                          : kOtherFolderImage;
        // The third field, legacy_plans, is set for a plans folder named exactly "plans"; it makes
        // the context menu offer the move to .plans.
        entry.selection =
            SidebarFolder{record.path, record.is_plans_folder,
                          record.is_plans_folder && record.name == "plans", record.kind};
        entry.parent = parent;
        entry.expanded = record.is_plans_folder;
        // The index is taken before the push because it is this entry's own position, which its
        // specs and subfolders then use as their parent.
        const int index = static_cast<int>(entries.size());
        entries.push_back(std::move(entry));
        // The folder's specs come before its subfolders, as the root's do.
        for (const SpecEntry& spec : scan.specs)
            if (!spec.folder.empty() && spec.folder == record.path)
                entries.push_back(spec_node(spec, index));
        if (const auto found = children.find(record.path); found != children.end())
            for (const PlansFolder* child : found->second) self(self, *child, index);
    };
    for (const PlansFolder* record : top) add(add, *record, 0);
    // A parent chain that loops never reaches the top; its folders still show, at the root.
    for (const PlansFolder& record : scan.folders) add(add, record, 0);
    return entries;
}

std::vector<PopupEntry> folder_tree_menu_entries(const SidebarSelection& selection) {
    std::vector<PopupEntry> entries = {popup_new_submenu()};
    if (std::holds_alternative<SidebarSpec>(selection)) {
        entries.push_back(popup_command(command::open_spec, "&Open Spec"));
    } else if (const auto* folder = std::get_if<SidebarFolder>(&selection);
               folder && folder->is_plans_folder) {
        entries.push_back(popup_command(command::check_folder, "Check &Folder with AI"));
        if (folder->legacy_plans)
            entries.push_back(popup_command(command::move_plans, "&Move to .plans"));
    }
    entries.push_back(popup_separator());
    entries.push_back(popup_command(kRevealFolderCommand, "Show in &Explorer"));
    entries.push_back(popup_command(command::refresh, "&Refresh\tF5"));
    return entries;
}

std::vector<PopupEntry> repo_list_menu_entries(bool favorites, bool on_entry) {
    std::vector<PopupEntry> entries;
    if (favorites) {
        // Removing needs a row to act on, so the entry is offered only when the menu was opened on
        // one.
        if (on_entry)
            entries.push_back(popup_command(command::remove_favorite, "&Remove from Favorites"));
        entries.push_back(
            popup_command(command::add_favorite, "&Add Current Repository to Favorites"));
    } else {
        if (on_entry)
            entries.push_back(popup_command(command::remove_recent, "&Remove from Recents"));
        entries.push_back(popup_command(command::clear_recents, "&Clear Recents"));
    }
    return entries;
}

// Returns whether the command was carried out, which on_repo_list_command uses to decide on saving
// and refilling. Clearing counts even when the list was already empty.
bool apply_repo_list_command(Prefs& prefs, std::uint16_t id, int row) {
    std::vector<std::string>* list = nullptr;
    switch (id) {
        case command::clear_recents:
            prefs.recents.clear();
            return true;
        case command::remove_recent:
            list = &prefs.recents;
            break;
        case command::remove_favorite:
            list = &prefs.favorites;
            break;
        default:
            return false;
    }
    // The row was recorded before the command arrived, so it is checked against the list as it is
    // now; -1 and rows past the end change nothing.
    if (row < 0 || static_cast<std::size_t>(row) >= list->size()) return false;
    list->erase(list->begin() + row);
    return true;
}

COLORREF tree_icon_tint(std::uint8_t index, COLORREF accent, bool dark) {
    switch (index) {
        case 1:
            return RGB(0xE8, 0xAC, 0x00);
        case 2:
            return RGB(0xE8, 0x40, 0x38);
        case 3:
            return RGB(0x28, 0xAA, 0xB4);
        case 4:
            return RGB(0x96, 0x5A, 0xD2);
        case 5:
            return dark ? RGB(0x82, 0x82, 0x82) : RGB(0x96, 0x96, 0x96);
        // Covers the root (0) and specs (6), which follow the theme's accent, as well as unknown
        // indexes.
        default:
            return accent;
    }
}

std::uint32_t tree_icon_glyph(std::uint8_t index) {
    return index < kTreeIconCount ? kTreeGlyphs[index] : 0;
}

// The returned list belongs to the caller. It is null when there is no icon font or the list can't
// be created.
HIMAGELIST build_tree_icons() {
    // Without an icon font the glyphs would come out as empty bitmaps, which the tree paints as
    // black squares; the tree then goes without icons.
    const std::optional<std::string>& face = detect_icon_font();
    if (!face) return nullptr;
    // At least one pixel, so the list is never created with a zero size.
    const auto size = static_cast<std::uint32_t>(std::max(scale_px(16), 1));
    HIMAGELIST list = ImageList_Create(static_cast<int>(size), static_cast<int>(size), ILC_COLOR32,
                                       kTreeIconCount, 0);
    if (!list) return nullptr;
    const COLORREF accent = theme_palette().accent;
    const bool dark = theme_is_dark();
    for (std::uint8_t i = 0; i < kTreeIconCount; ++i) {
        Bitmap icon =
            render_tree_icon(*face, tree_icon_glyph(i), size, tree_icon_tint(i, accent, dark));
        // A glyph that fails is replaced by a blank of the same size; leaving it out would shift
        // every later icon to a lower index.
        if (!icon) icon = render_tree_icon("", 0, size, 0);
        // The image list copies the pixels, so the bitmap can be released at the end of each pass.
        // No mask is given because the 32-bit pixels carry their own alpha.
        ImageList_Add(list, icon.get(), nullptr);
    }
    return list;
}

void rebuild_folder_tree(App& app) {
    if (!app.repo) return;
    HWND tree = app.controls.get(control::folder_tree);
    // Reads the index here only when no load is running, so the same work isn't done twice.
    if (!app.index && !app.index_load) app.index = RepoIndex::read(*app.repo);
    if (!app.index) {
        // The reading under way fills the tree when it has finished.
        SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        // The nodes hold handles of items just deleted, so they must go together with the tree's
        // contents.
        app.folder_entries.clear();
        return;
    }
    const RepoScan& scan = app.index->scan();
    // Taken before the rebuild, so the same node can be found again among the new items.
    const std::string kept = selection_key(app.selected_folder);

    RedrawPause redraw(tree);
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    const std::vector<FolderTreeEntry> entries =
        folder_tree_entries(scan, root_label(path_to_string(app.repo->root())));
    // Runs parallel to `entries`: nodes[i] holds the tree item made for entries[i].
    std::vector<FolderTreeNode> nodes;
    nodes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FolderTreeEntry& entry = entries[i];
        std::wstring label = widen(entry.label);
        TVINSERTSTRUCTW insert{};
        // The parent's item already exists, since parents come earlier in `entries`.
        insert.hParent =
            entry.parent < 0 ? TVI_ROOT : nodes[static_cast<std::size_t>(entry.parent)].item;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        insert.item.pszText = label.data();
        insert.item.iImage = entry.image;
        insert.item.iSelectedImage = entry.image;
        insert.item.lParam = static_cast<LPARAM>(i);
        const auto item = reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
        nodes.push_back({entry.selection, item});
    }
    // Expanding waits until everything is inserted, because an item without children can't be
    // expanded.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].expanded)
            SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(nodes[i].item));

    // Falls back to the root when the earlier selection no longer exists.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (selection_key(nodes[i].selection) == kept) {
            chosen = i;
            break;
        }
    }
    // The selection notification arrives while App is held and is not acted on.
    if (!nodes.empty()) {
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET,
                     reinterpret_cast<LPARAM>(nodes[chosen].item));
        // Takes the new node's selection rather than keeping the old one, so flags such as
        // legacy_plans match the latest scan.
        app.selected_folder = nodes[chosen].selection;
    } else {
        app.selected_folder = SidebarAll{};
    }
    // Must come after the last use of `nodes`, which is empty once moved from.
    app.folder_entries = std::move(nodes);
    // Drawing has to be back on before the tree is invalidated for a full repaint.
    redraw.resume();
    if (tree) InvalidateRect(tree, nullptr, TRUE);
}

// An empty result means the notification wasn't handled here and the caller goes on with it.
std::optional<LRESULT> on_folder_tree_notify(App& app, UINT code, const NMHDR* header) {
    if (code == TVN_SELCHANGEDW) {
        const auto* change = reinterpret_cast<const NMTREEVIEWW*>(header);
        if (const FolderTreeNode* node = node_of_item(app, change->itemNew.hItem)) {
            // Copied because `node` points into folder_entries, which a rebuild during the call
            // would replace.
            const SidebarSelection selection = node->selection;
            select_sidebar_node(app, selection);
        }
        return 0;
    }
    if (code == static_cast<UINT>(NM_RCLICK)) {
        HWND tree = app.controls.get(control::folder_tree);
        TVHITTESTINFO hit{};
        // This notification carries no coordinates, so the pointer's position is used and
        // converted for the hit test.
        hit.pt = cursor_position();
        ScreenToClient(tree, &hit.pt);
        const auto item = reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (item && (hit.flags & TVHT_ONITEM)) {
            // A right click doesn't move the tree's selection by itself; without this the menu
            // would refer to the previously selected node.
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
            if (const FolderTreeNode* node = node_of_item(app, item)) {
                const SidebarSelection selection = node->selection;
                // Applies the selection directly instead of relying on the notification. If that
                // has already done it, the call returns at once because nothing differs.
                select_sidebar_node(app, selection);
            }
        }
        // A click beside the items still opens the menu, for the node that was selected before.
        show_folder_tree_menu(app);
        // A nonzero result tells the tree to skip its default handling of the click.
        return 1;
    }
    return std::nullopt;
}

void select_sidebar_node(App& app, const SidebarSelection& selection) {
    // Stops repeated notifications for the same node from reloading the list or reopening the
    // spec.
    if (selection == app.selected_folder) return;
    app.selected_folder = selection;
    show_item_list(app);
    if (const auto* spec = std::get_if<SidebarSpec>(&app.selected_folder)) {
        // Copied because the original lives in app.selected_folder, and open_document receives the
        // whole App.
        const std::string path = spec->path;
        open_document(app, path);
    }
    app.hooks.refresh_toolbar(app);
}

std::optional<std::string> selected_sidebar_folder(const App& app) {
    if (const auto* folder = std::get_if<SidebarFolder>(&app.selected_folder)) return folder->path;
    // For a spec this is the path of the spec file itself, not of the folder holding it.
    if (const auto* spec = std::get_if<SidebarSpec>(&app.selected_folder)) return spec->path;
    return std::nullopt;
}

void show_sidebar_pane(App& app) {
    const auto tab = SendMessageW(app.controls.get(control::sidebar_tabs), TCM_GETCURSEL, 0, 0);
    // In the order of the tabs: a tab's index picks its pane. With no tab selected the index is -1
    // and all three are hidden.
    const int panes[] = {control::folder_tree, control::favorites_list, control::recents_list};
    for (int i = 0; i < 3; ++i)
        if (HWND pane = app.controls.get(panes[i])) ShowWindow(pane, tab == i ? SW_SHOW : SW_HIDE);
    fill_repo_lists(app);
}

void fill_repo_lists(App& app) {
    fill_list(app.controls.get(control::favorites_list), app.prefs.favorites);
    fill_list(app.controls.get(control::recents_list), app.prefs.recents);
}

int context_row() {
    return repo_list_row;
}

void set_context_row(int row) {
    // Any negative row is stored as -1, the single value for "no row".
    repo_list_row = row < 0 ? -1 : row;
}

int repo_list_row_at(HWND list, POINT screen) {
    POINT client = screen;
    if (!list || !ScreenToClient(list, &client)) return -1;
    const RECT area = client_rect(list);
    // The message below answers with the nearest item, so points outside the list are ruled out
    // first.
    if (!PtInRect(&area, client)) return -1;
    const auto hit =
        static_cast<DWORD>(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y)));
    // The low word is the item's index, and a nonzero high word says the point wasn't inside the
    // list's client area.
    return HIWORD(hit) == 0 ? static_cast<int>(LOWORD(hit)) : -1;
}

void show_repo_list_context_menu(App& app, HWND list, POINT screen) {
    const int row = repo_list_row_at(list, screen);
    // Stored before the menu opens, since the posted command reads it through context_row after
    // this function has returned.
    set_context_row(row);
    // Any list other than the favorites is treated as the recents.
    const bool favorites = list == app.controls.get(control::favorites_list);
    HMENU menu = build_popup_menu(repo_list_menu_entries(favorites, row >= 0));
    const std::uint16_t chosen = run_popup_menu(menu, app.main_window, screen.x, screen.y);
    if (chosen != 0) post_message(app.main_window, WM_COMMAND, chosen, 0);
}

void on_repo_list_command(App& app, std::uint16_t id) {
    if (!apply_repo_list_command(app.prefs, id, context_row())) return;
    save_prefs(app.prefs);
    fill_repo_lists(app);
    // The recents submenu is expected at position 1 of the first menu in the menu bar. If there is
    // no submenu there the handle is null, and fill_recents_menu ignores it.
    if (HMENU file_menu = GetSubMenu(app.menu_bar, 0))
        fill_recents_menu(GetSubMenu(file_menu, 1), app.prefs.recents);
}

std::optional<std::string> repo_list_choice(const App& app, int list_id) {
    const std::vector<std::string>& paths =
        list_id == control::favorites_list ? app.prefs.favorites : app.prefs.recents;
    const auto selected = SendMessageW(app.controls.get(list_id), LB_GETCURSEL, 0, 0);
    // Without a selection the list box answers -1, which the first test catches.
    if (selected < 0 || static_cast<std::size_t>(selected) >= paths.size()) return std::nullopt;
    const std::string& path = paths[static_cast<std::size_t>(selected)];
    // The repository that is already open gives no choice, so picking it doesn't open it again.
    // Paths are compared without regard to ASCII case.
    if (app.repo && equals_ascii_nocase(path_to_string(app.repo->root()), path))
        return std::nullopt;
    return path;
}
