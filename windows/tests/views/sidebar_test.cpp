/*
 * Checks the data behind the sidebar: the folder tree, the context menus, the commands on the
 * favorites and recents lists, and the tree's icons. The tree tests build a repository scan by
 * hand, turn it into a flat list of entries and compare a reduced form of it with the expected
 * rows. An entry names its parent by position in that list, so order and parent numbers have to
 * agree. The menu and list tests work on plain values in the same way, and no test here opens a
 * window.
 */
#include "views/sidebar.h"

#include <gtest/gtest.h>

#include "ui/icons.h"
#include "ui/theme.h"

namespace {

PlansFolder folder(std::string path, FolderKind kind, bool plans, ItemCensus census = {}) {
    PlansFolder record;
    record.path = path;
    // Name and parent come from the last slash: ".plans/bugs" gives "bugs" under ".plans". A path
    // without a slash is its own name and keeps the default parent, which places it directly under
    // the root.
    const auto slash = path.rfind('/');
    record.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) record.parent = path.substr(0, slash);
    record.is_plans_folder = plans;
    // A folder that isn't a plans folder is recorded as Other whatever kind the caller passes, so
    // the scans below can't hold a contradictory record.
    record.kind = plans ? kind : FolderKind::Other;
    record.census = census;
    return record;
}

SpecEntry spec(std::string path, std::string folder) {
    SpecEntry entry;
    entry.path = std::move(path);
    entry.folder = std::move(folder);
    return entry;
}

// Keeps only the captions, so the expected menus read as plain lists. An empty string in them
// marks a separator.
std::vector<std::string> texts(const std::vector<PopupEntry>& entries) {
    std::vector<std::string> out;
    for (const PopupEntry& entry : entries) out.push_back(entry.text);
    return out;
}

// The part of a tree entry the tests compare. The parent is a position in the same list, with -1
// for the root, and the selection is reduced to its key. The defaulted comparison is what lets
// whole vectors be checked at once.
struct Row {
    std::string label;
    int image;
    int parent;
    std::string key;
    bool expanded;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<FolderTreeEntry>& entries) {
    std::vector<Row> out;
    for (const FolderTreeEntry& e : entries)
        out.push_back({e.label, e.image, e.parent, selection_key(e.selection), e.expanded});
    return out;
}

}  // namespace

TEST(FolderTree, OrdersFoldersByKindThenNameAndCountsItems) {
    RepoScan scan;
    // The census numbers are chosen to show what the label counts: the first three are added and
    // the fourth is left out. Alpha with {0, 0, 2, 5} shows 2 and beta with {0, 1, 1, 0} also
    // shows 2, while bugs with nothing to count gets no number.
    scan.folders = {
        folder(".plans", FolderKind::Other, false),
        folder(".plans/bugs", FolderKind::Bugs, true),
        folder(".plans/features", FolderKind::Features, true, {3, 0, 0, 0}),
        folder("beta", FolderKind::Tasks, true, {0, 1, 1, 0}),
        folder("Alpha", FolderKind::Tasks, true, {0, 0, 2, 5}),
        folder("src", FolderKind::Other, false),
        folder("mixed", FolderKind::Mixed, true, {1, 1, 0, 0}),
        folder("docs", FolderKind::Other, true),
    };
    scan.specs = {spec("spec.md", ""), spec("src/spec.md", "src")};
    // Each folder under its parent, siblings by kind then name.
    const std::vector<Row> expected = {
        {"repo", 0, -1, "root", true},
        {"spec.md", 6, 0, "s:spec.md", false},
        {"Alpha  (2)", 3, 0, "f:Alpha", true},
        {"beta  (2)", 3, 0, "f:beta", true},
        {"mixed  (2)", 4, 0, "f:mixed", true},
        {".plans", 5, 0, "f:.plans", false},
        {"features  (3)", 1, 5, "f:.plans/features", true},
        {"bugs", 2, 5, "f:.plans/bugs", true},
        {"docs", 5, 0, "f:docs", true},
        {"src", 5, 0, "f:src", false},
        {"spec.md", 6, 9, "s:src/spec.md", false},
    };
    EXPECT_EQ(rows(folder_tree_entries(scan, "repo")), expected);
}

TEST(FolderTree, PlacesEveryParentBeforeItsChildren) {
    RepoScan scan;
    // Several components with plans folders of the same kinds: the type folders sort before
    // the folders that hold them, and each must still land under its own.
    scan.folders = {folder("backend/.plans/features", FolderKind::Features, true, {4, 0, 0, 0}),
                    folder("app", FolderKind::Other, false),
                    folder("app/plans", FolderKind::Features, true, {1, 0, 0, 0}),
                    folder("app/plans/bugs", FolderKind::Bugs, true),
                    folder(".plans/features", FolderKind::Features, true, {2, 0, 0, 0}),
                    folder("backend/.plans", FolderKind::Mixed, true),
                    folder("backend", FolderKind::Other, false),
                    folder(".plans", FolderKind::Mixed, true)};
    scan.specs = {spec("backend/spec.md", "backend")};
    // Children follow their parent directly, so backend's features end up in row 9 under row 8,
    // although that folder was scanned first. At the top level the Mixed .plans comes before app
    // and backend, which are Other and sorted by name.
    const std::vector<Row> expected = {
        {"r", 0, -1, "root", true},
        {".plans", 4, 0, "f:.plans", true},
        {"features  (2)", 1, 1, "f:.plans/features", true},
        {"app", 5, 0, "f:app", false},
        {"plans  (1)", 1, 3, "f:app/plans", true},
        {"bugs", 2, 4, "f:app/plans/bugs", true},
        {"backend", 5, 0, "f:backend", false},
        {"spec.md", 6, 6, "s:backend/spec.md", false},
        {".plans", 4, 6, "f:backend/.plans", true},
        {"features  (4)", 1, 8, "f:backend/.plans/features", true},
    };
    const auto entries = folder_tree_entries(scan, "r");
    EXPECT_EQ(rows(entries), expected);
    // Row 4 is app/plans, a plans folder without the leading dot, and carries the legacy mark. The
    // mark stays with that folder: bugs inside it, row 5, doesn't have it, and app above it, row
    // 3, isn't a plans folder at all.
    const auto& legacy = std::get<SidebarFolder>(entries[4].selection);
    EXPECT_TRUE(legacy.legacy_plans && legacy.is_plans_folder);
    EXPECT_EQ(legacy.kind, FolderKind::Features);
    EXPECT_FALSE(std::get<SidebarFolder>(entries[5].selection).legacy_plans);
    EXPECT_FALSE(std::get<SidebarFolder>(entries[3].selection).is_plans_folder);
}

TEST(FolderTree, KeysAndRootLabel) {
    // The prefix keeps a folder and a spec apart even if their paths were equal, and the root has
    // a fixed key without a path.
    EXPECT_EQ(selection_key(SidebarAll{}), "root");
    EXPECT_EQ(selection_key(SidebarFolder{"a/b", true, false, FolderKind::Bugs}), "f:a/b");
    EXPECT_EQ(selection_key(SidebarSpec{"a/spec.md"}), "s:a/spec.md");
    EXPECT_EQ(root_label("C:\\work\\shop"), "shop");
    // A drive root has no last folder name to show, so the whole path serves as its label.
    EXPECT_EQ(root_label("C:\\"), "C:\\");
}

TEST(FolderTree, ContextMenuForEachSelection) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts(folder_tree_menu_entries(SidebarAll{})),
              (Texts{"&New", "", "Show in &Explorer", "&Refresh\tF5"}));
    EXPECT_EQ(texts(folder_tree_menu_entries(SidebarSpec{"spec.md"})),
              (Texts{"&New", "&Open Spec", "", "Show in &Explorer", "&Refresh\tF5"}));
    EXPECT_EQ(texts(folder_tree_menu_entries(
                  SidebarFolder{".plans/features", true, false, FolderKind::Features})),
              (Texts{"&New", "Check &Folder with AI", "", "Show in &Explorer", "&Refresh\tF5"}));
    // The two flags each add an entry: a plans folder gets the AI check, and a legacy one also
    // gets the move to .plans. With both off, as for src below, the menu is the same as the
    // root's.
    EXPECT_EQ(
        texts(folder_tree_menu_entries(SidebarFolder{"plans", true, true, FolderKind::Mixed})),
        (Texts{"&New", "Check &Folder with AI", "&Move to .plans", "", "Show in &Explorer",
               "&Refresh\tF5"}));
    EXPECT_EQ(
        texts(folder_tree_menu_entries(SidebarFolder{"src", false, false, FolderKind::Other})),
        (Texts{"&New", "", "Show in &Explorer", "&Refresh\tF5"}));
    const auto legacy =
        folder_tree_menu_entries(SidebarFolder{"plans", true, true, FolderKind::Mixed});
    // Position 3 is the separator, so the ids checked here go from 2 to 4. Captions and ids are
    // tested separately because a right caption could still run the wrong command.
    EXPECT_EQ(legacy[1].id, 1412);
    EXPECT_EQ(legacy[2].id, 1502);
    EXPECT_EQ(legacy[4].id, kRevealFolderCommand);
    EXPECT_EQ(legacy[5].id, 1007);
}

TEST(RepoLists, ContextMenus) {
    using Texts = std::vector<std::string>;
    // The first flag picks the favorites or the recents list, the second says whether a row is
    // selected. Without a row the entry that removes one is left out, and the entry for the list
    // as a whole remains.
    EXPECT_EQ(texts(repo_list_menu_entries(true, true)),
              (Texts{"&Remove from Favorites", "&Add Current Repository to Favorites"}));
    EXPECT_EQ(texts(repo_list_menu_entries(true, false)),
              (Texts{"&Add Current Repository to Favorites"}));
    EXPECT_EQ(texts(repo_list_menu_entries(false, true)),
              (Texts{"&Remove from Recents", "&Clear Recents"}));
    EXPECT_EQ(texts(repo_list_menu_entries(false, false)), (Texts{"&Clear Recents"}));
    // The same ids are used by the command test below: 1504 removes a recent repository, 1503 a
    // favorite.
    EXPECT_EQ(repo_list_menu_entries(false, true)[0].id, 1504);
    EXPECT_EQ(repo_list_menu_entries(true, true)[0].id, 1503);
}

TEST(RepoLists, CommandsChangeOnlyAValidPosition) {
    const Prefs start = [] {
        Prefs p;
        p.favorites = {"C:\\a", "C:\\b"};
        p.recents = {"C:\\r1", "C:\\r2", "C:\\r3"};
        return p;
    }();
    struct Case {
        std::uint16_t id;
        int row;
        bool changed;
        std::vector<std::string> favorites;
        std::vector<std::string> recents;
    };
    // Positions count from zero, so with two favorites row 1 is the last valid one and row 2 is
    // just past the end; -1 stands for no selection. Clearing with 1505 needs no row and works
    // with -1. Command 1006 doesn't belong to these lists, so it reports no change even with a
    // valid row.
    const Case cases[] = {
        {1503, 1, true, {"C:\\a"}, start.recents},
        {1503, 2, false, start.favorites, start.recents},
        {1503, -1, false, start.favorites, start.recents},
        {1504, 0, true, start.favorites, {"C:\\r2", "C:\\r3"}},
        {1504, 3, false, start.favorites, start.recents},
        {1505, -1, true, start.favorites, {}},
        {1006, 0, false, start.favorites, start.recents},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy, so a removal in one can't shift the rows of the next.
        Prefs prefs = start;
        EXPECT_EQ(apply_repo_list_command(prefs, c.id, c.row), c.changed) << c.id << " " << c.row;
        EXPECT_EQ(prefs.favorites, c.favorites) << c.id << " " << c.row;
        EXPECT_EQ(prefs.recents, c.recents) << c.id << " " << c.row;
    }
}

TEST(TreeIcons, TintsAndGlyphs) {
    const COLORREF accent = RGB(0, 120, 212);
    // The position here is the image number used in the tree rows above: 0 for the root, 1 for
    // features, 2 for bugs, 3 for tasks, 4 for mixed, 5 for other folders and 6 for a spec. A
    // change of order has to be made in both places.
    const std::uint32_t glyphs[] = {0xE80F, 0xE82F, 0xEBE8, 0xE9D5, 0xE8F1, 0xE8B7, 0xE8A5};
    for (std::uint8_t i = 0; i < 7; ++i) EXPECT_EQ(tree_icon_glyph(i), glyphs[i]) << int(i);
    // The root and spec icons take the accent color passed in, while the four typed folders have
    // fixed colors. For plain folders the last argument switches between two grays.
    EXPECT_EQ(tree_icon_tint(0, accent, true), accent);
    EXPECT_EQ(tree_icon_tint(6, accent, false), accent);
    EXPECT_EQ(tree_icon_tint(1, accent, false), RGB(0xE8, 0xAC, 0x00));
    EXPECT_EQ(tree_icon_tint(2, accent, false), RGB(0xE8, 0x40, 0x38));
    EXPECT_EQ(tree_icon_tint(3, accent, false), RGB(0x28, 0xAA, 0xB4));
    EXPECT_EQ(tree_icon_tint(4, accent, false), RGB(0x96, 0x5A, 0xD2));
    EXPECT_EQ(tree_icon_tint(5, accent, true), RGB(0x82, 0x82, 0x82));
    EXPECT_EQ(tree_icon_tint(5, accent, false), RGB(0x96, 0x96, 0x96));
}

TEST(TreeIcons, ImageListHoldsSevenIconsAtTheScaledSizeOrNoneWithoutAnIconFont) {
    ImageList icons(build_tree_icons());
    // Empty glyph bitmaps would paint as black squares, so without an icon font there are none.
    if (!detect_icon_font()) {
        EXPECT_FALSE(icons);
        return;
    }
    ASSERT_TRUE(icons);
    // One image for each number from 0 to 6. A missing one would leave some rows without a
    // picture.
    EXPECT_EQ(ImageList_GetImageCount(icons.get()), 7);
    int width = 0, height = 0;
    ImageList_GetIconSize(icons.get(), &width, &height);
    EXPECT_EQ(width, scale_px(16));
    EXPECT_EQ(height, scale_px(16));
}
