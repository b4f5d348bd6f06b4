/*
 * Checks the item list's logic without a main window: cell texts, colours, the sidebar's
 * filtering, the count text and the context menu. Items are built in memory and handed straight to
 * the functions under test, so no repository or index is involved. The menu is tested in two
 * steps: first its entries as plain data, then the Win32 menu that build_popup_menu makes from
 * them, read back through the system's own calls. The tests share no state and can run in whatever
 * order.
 */
#include "views/item_view.h"

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "shell/menus.h"
#include "ui/icons.h"

namespace {

// Fields not passed here keep the defaults of Item, so a test sets just the ones it is about.
Item make_item(std::string path, std::string plans_folder, ItemKind kind = ItemKind::Feature) {
    Item item;
    item.path = std::move(path);
    item.plans_folder = std::move(plans_folder);
    item.kind = kind;
    return item;
}

// A separator has no text and shows up as an empty string in the expected lists; a submenu
// contributes its own label but not its entries.
std::vector<std::string> texts(const std::vector<PopupEntry>& entries) {
    std::vector<std::string> out;
    for (const PopupEntry& entry : entries) out.push_back(entry.text);
    return out;
}

std::vector<std::string> paths(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) out.push_back(item.path);
    return out;
}

}  // namespace

TEST(ItemRows, CellTexts) {
    Item full = make_item(".plans/features/a.md", ".plans/features");
    full.id = "FEAT-brave-otter-7K2M";
    full.title = "Login page";
    full.status = "planned";
    full.priority = "high";
    full.approved = true;
    full.checked = 2;
    full.total = 5;
    using Cells = std::array<std::string, kItemColumnCount>;
    EXPECT_EQ(item_row_cells(full), (Cells{"FEAT-brave-otter-7K2M", "Login page", "planned", "high",
                                           "\u2713 yes", "2/5"}));

    // Without an id the first cell is a dash, while other missing values leave their cells blank.
    // A total of 0 gives an empty progress cell, not "0/0".
    Item bare = make_item("notes.md", ".plans/tasks");
    bare.title = "Notes";
    bare.approved = false;
    bare.checked = 0;
    bare.total = 0;
    EXPECT_EQ(item_row_cells(bare), (Cells{"\u2014", "Notes", "", "", "", ""}));

    // The total alone decides whether progress is shown: 0 checked of 3 gives "0/3".
    bare.total = 3;
    EXPECT_EQ(item_row_cells(bare)[5], "0/3");
}

TEST(ItemRows, PriorityColours) {
    // The two palette colours differ from each other and from the fixed ones, so a result tells
    // which source it came from.
    Palette palette{};
    palette.text = RGB(1, 2, 3);
    palette.dim_text = RGB(4, 5, 6);
    struct Case {
        std::optional<std::string_view> priority;
        bool dark;
        COLORREF expected;
    };
    // "high" and "critical" have a fixed colour per theme, "low" is dimmed, and the rest falls
    // back to the normal text colour. The match is case-sensitive, so "High" counts as unknown.
    const Case cases[] = {
        {"high", true, RGB(0xFF, 0xAA, 0x50)},
        {"high", false, RGB(0xC4, 0x62, 0x00)},
        {"critical", true, RGB(0xFF, 0x6E, 0x6E)},
        {"critical", false, RGB(0xC4, 0x1B, 0x2B)},
        {"low", true, RGB(4, 5, 6)},
        {"medium", false, RGB(1, 2, 3)},
        {"High", true, RGB(1, 2, 3)},
        {std::nullopt, true, RGB(1, 2, 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(priority_color_for(c.priority, c.dark, palette), c.expected)
            << c.priority.value_or("none") << " dark " << c.dark;
}

TEST(ItemRows, CellColoursByColumn) {
    Palette palette{};
    palette.text = RGB(1, 1, 1);
    palette.dim_text = RGB(2, 2, 2);
    const COLORREF done = RGB(0, 200, 0);
    const ItemRowColors approved{RGB(10, 0, 0), RGB(20, 0, 0), true};
    // One colour per column: id and progress are dimmed, the title is plain, status and priority
    // take the row's own two colours, and the approval cell of an approved row takes the done
    // colour.
    const COLORREF expected[] = {RGB(2, 2, 2),  RGB(1, 1, 1), RGB(10, 0, 0),
                                 RGB(20, 0, 0), done,         RGB(2, 2, 2)};
    for (int column = 0; column < kItemColumnCount; ++column) {
        EXPECT_EQ(item_cell_color(column, &approved, palette, done), expected[column]) << column;
        // Null row colours, as for a row that doesn't exist, give plain text in each column.
        EXPECT_EQ(item_cell_color(column, nullptr, palette, done), palette.text) << column;
    }
    const ItemRowColors not_approved{RGB(10, 0, 0), RGB(20, 0, 0), false};
    EXPECT_EQ(item_cell_color(4, &not_approved, palette, done), palette.dim_text);
}

TEST(ItemSelection, KeepsTheItemsUnderAFolderOrASpecFolder) {
    // "application" begins with the letters of "app", so a plain prefix comparison would wrongly
    // keep c.md under the folder "app". The last item lies deeper under "app" and must be kept.
    const std::vector<Item> all = {
        make_item(".plans/features/a.md", ".plans/features"),
        make_item("app/.plans/bugs/b.md", "app/.plans/bugs"),
        make_item("application/.plans/tasks/c.md", "application/.plans/tasks"),
        make_item("app/x/.plans/tasks/d.md", "app/x/.plans/tasks"),
    };
    struct Case {
        SidebarSelection selection;
        std::vector<std::string> kept;
    };
    // A spec stands for the folder it lies in: app/spec.md keeps the same two items as the folder
    // "app", and the root spec.md keeps everything.
    const std::vector<Case> cases = {
        {SidebarAll{}, paths(all)},
        {SidebarFolder{"app", false, false, FolderKind::Other},
         {"app/.plans/bugs/b.md", "app/x/.plans/tasks/d.md"}},
        // A plans folder's items come from the folder listing itself, unfiltered here.
        {SidebarFolder{".plans/features", true, false, FolderKind::Features}, paths(all)},
        {SidebarSpec{"spec.md"}, paths(all)},
        {SidebarSpec{"app/spec.md"}, {"app/.plans/bugs/b.md", "app/x/.plans/tasks/d.md"}},
        {SidebarSpec{"app/x/spec.md"}, {"app/x/.plans/tasks/d.md"}},
    };
    for (const Case& c : cases) {
        std::vector<Item> kept;
        for (const Item& item : all)
            if (selection_keeps_item(c.selection, item)) kept.push_back(item);
        EXPECT_EQ(paths(kept), c.kept) << selection_key(c.selection);
    }
}

// The filter adds its word before "items", and All adds none. The noun stays plural for a count of
// 1.
TEST(ItemSelection, CountText) {
    EXPECT_EQ(item_count_text(12, ItemFilter::Open), "12 open items");
    EXPECT_EQ(item_count_text(0, ItemFilter::All), "0 items");
    EXPECT_EQ(item_count_text(1, ItemFilter::Done), "1 done items");
}

TEST(ItemContextMenu, EntriesFollowTheSelection) {
    const Item feature = make_item("f.md", ".plans/features", ItemKind::Feature);
    const Item bug = make_item("b.md", ".plans/bugs", ItemKind::Bug);
    const Item task = make_item("t.md", ".plans/tasks", ItemKind::Task);
    using Texts = std::vector<std::string>;

    EXPECT_EQ(texts(item_context_menu_entries({})), (Texts{"&New"}));
    EXPECT_EQ(texts(item_context_menu_entries({feature})),
              (Texts{"&Open", "", "&Approve for Implementation", "&Revoke Approval", "",
                     "&Complete with AI", "Check &Progress", "Show in &Explorer", "", "&New"}));
    // A bug adds the "Mark as Verified" entry to the single-item menu.
    EXPECT_EQ(
        texts(item_context_menu_entries({bug})),
        (Texts{"&Open", "", "&Approve for Implementation", "&Revoke Approval", "Mark as &Verified",
               "", "&Complete with AI", "Check &Progress", "Show in &Explorer", "", "&New"}));
    // The label counts the selected entries, so the same feature given twice still makes 3. With
    // no bug among them the verify entry is missing.
    EXPECT_EQ(texts(item_context_menu_entries({feature, task, feature})),
              (Texts{"&Approve 3 Items", "&Revoke Approval of 3 Items", "", "&New"}));
    // One bug in a mixed selection is enough to bring the verify entry back.
    EXPECT_EQ(texts(item_context_menu_entries({feature, bug, task})),
              (Texts{"&Approve 3 Items", "&Revoke Approval of 3 Items", "Mark as &Verified", "",
                     "&New"}));

    // Separators and the submenu are skipped, leaving seven command ids in menu order, which isn't
    // numeric order: 1413 belongs to "Open" and comes first.
    const auto one = item_context_menu_entries({bug});
    std::vector<std::uint16_t> ids;
    for (const PopupEntry& entry : one)
        if (entry.kind == PopupEntry::Kind::Command) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1413, 1404, 1405, 1406, 1410, 1411, 1408}));
}

TEST(ItemContextMenu, BuiltMenuHoldsTheEntriesAndTheNewSubmenu) {
    const Item bug = make_item("b.md", ".plans/bugs", ItemKind::Bug);
    Menu menu(build_popup_menu(item_context_menu_entries({bug, bug})));
    ASSERT_TRUE(menu);
    // Approve, revoke, verify, a separator and the New submenu make five positions.
    ASSERT_EQ(GetMenuItemCount(menu.get()), 5);
    EXPECT_EQ(GetMenuItemID(menu.get(), 0), 1404u);
    EXPECT_EQ(GetMenuItemID(menu.get(), 2), 1406u);
    wchar_t text[64] = {};
    GetMenuStringW(menu.get(), 1, text, 64, MF_BYPOSITION);
    EXPECT_EQ(narrow(text), "&Revoke Approval of 2 Items");
    // Windows needs cbSize filled in before the call, and fMask limits the query to the item's
    // type.
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof(separator);
    separator.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu.get(), 3, TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);
    HMENU sub = GetSubMenu(menu.get(), 4);
    ASSERT_TRUE(sub);
    GetMenuStringW(menu.get(), 4, text, 64, MF_BYPOSITION);
    EXPECT_EQ(narrow(text), "&New");
    ASSERT_EQ(GetMenuItemCount(sub), 3);
    EXPECT_EQ(GetMenuItemID(sub, 0), 1401u);
    EXPECT_EQ(GetMenuItemID(sub, 2), 1403u);
    // The icon records include those of the submenu, after the parent's own. 1405, the revoke
    // command, has none.
    const auto icons = collect_menu_icons(menu.get());
    std::vector<std::uint16_t> with_icons;
    for (const MenuIconRecord& record : icons) with_icons.push_back(record.id);
    EXPECT_EQ(with_icons, (std::vector<std::uint16_t>{1404, 1406, 1401, 1402, 1403}));
}

TEST(ItemContextMenu, NullMenuRunsNothing) {
    // With no menu to show, the result is 0, which is no command's id.
    EXPECT_EQ(run_popup_menu(nullptr, nullptr, 0, 0), 0);
}
