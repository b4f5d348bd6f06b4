/*
 * Checks how the program's state becomes the state of its menus and toolbar, and checks the tables
 * they are built from. CommandInputs goes through menu_state into maps keyed by command id, which
 * apply_menu_state writes into a real menu bar; toolbar_state takes the same inputs. Tests of
 * these rules start from nothing_open() and switch on the facts they need. The menus belong to no
 * window, so a test that builds one destroys it. The last tests read the control and attachment
 * tables without creating controls.
 */
#include "shell/menus.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/controls.h"
#include "shell/toolbar.h"
#include "state/commands.h"
#include "ui/icons.h"

namespace {

// Every field is named, so that an input added to the rules fails to build here as well.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
CommandInputs nothing_open() {
    return CommandInputs{
        .repo_open = false,
        .legacy_plans = false,
        .document_open = false,
        .document_is_spec = false,
        .document_is_item = false,
        .item_approved = false,
        .item_kind = ItemKind::Unknown,
        .action_targets = false,
        .verifiable_bugs = false,
        .list_selection = false,
        .view = ViewMode::Source,
        .filter = ItemFilter::All,
        .assistant_visible = false,
        .favorite = false,
    };
}
#pragma GCC diagnostic pop

}  // namespace

TEST(MenuState, WithoutARepositoryOrDocument) {
    // The maps are read with at(), which throws for a missing id, so each lookup also proves that
    // the command has an entry even when it is disabled.
    const MenuState s = menu_state(nothing_open());
    for (std::uint16_t id :
         {1401, 1501, 1407, 1007, 1006, 1306, 1412, 1502, 1002, 1311, 1404, 1406})
        EXPECT_FALSE(s.enabled.at(id)) << id;
    EXPECT_TRUE(s.checked.at(command::view_source));
    EXPECT_TRUE(s.checked.at(command::filter_all));
    EXPECT_FALSE(s.checked.at(command::assistant));
    EXPECT_FALSE(s.status_priority_enabled);
    // An unknown kind falls back to the feature statuses, so the status menu has a list to show
    // even while it is disabled.
    EXPECT_EQ(s.status_kind, ItemKind::Feature);
}

TEST(MenuState, FollowsTheState) {
    CommandInputs in = nothing_open();
    in.repo_open = true;
    in.document_open = true;
    in.action_targets = true;
    in.view = ViewMode::Preview;
    in.filter = ItemFilter::Open;
    in.assistant_visible = true;
    in.favorite = true;
    in.item_kind = ItemKind::Bug;
    MenuState s = menu_state(in);
    for (std::uint16_t id : {1401, 1002, 1410, 1404, 1405, 1411}) EXPECT_TRUE(s.enabled.at(id));
    // An open repository and document are not enough for these two. Each becomes enabled further
    // down, once legacy_plans and verifiable_bugs are set and the state is computed again.
    EXPECT_FALSE(s.enabled.at(command::move_plans));
    EXPECT_FALSE(s.enabled.at(command::mark_verified));
    // The view commands act as a radio group, so the two others are checked to be off.
    EXPECT_TRUE(s.checked.at(command::view_preview) && !s.checked.at(command::view_source) &&
                !s.checked.at(command::view_split));
    // Hiding done items and the Open filter are two commands for one setting, so both carry the
    // check mark.
    EXPECT_TRUE(s.checked.at(command::hide_done) && s.checked.at(command::filter_open) &&
                !s.checked.at(command::filter_all));
    EXPECT_TRUE(s.checked.at(command::assistant) && s.checked.at(command::add_favorite));
    EXPECT_TRUE(s.status_priority_enabled);
    EXPECT_EQ(s.status_kind, ItemKind::Bug);
    in.legacy_plans = true;
    in.verifiable_bugs = true;
    s = menu_state(in);
    EXPECT_TRUE(s.enabled.at(command::move_plans) && s.enabled.at(command::mark_verified));
}

TEST(Menus, RecentTextsDoubleAmpersandsAndNumberTheTenthZero) {
    // The first "&" marks the access key, and one inside the path is doubled so that it is shown
    // as a character. The index counts from zero: 0 gives key 1, 8 gives key 9, and 9 gives key 0,
    // which keeps it to a single digit.
    EXPECT_EQ(recent_menu_text(0, "C:\\a&b"), "&1 C:\\a&&b");
    EXPECT_EQ(recent_menu_text(8, "x"), "&9 x");
    EXPECT_EQ(recent_menu_text(9, "x"), "&0 x");
}

TEST(Menus, BarHoldsTheTablesCommandsInOrder) {
    HMENU bar = build_menu_bar({"C:\\repo"});
    ASSERT_TRUE(bar);
    ASSERT_EQ(GetMenuItemCount(bar), 6);
    // Submenus and items are looked up by position here, so moving an entry in the table changes
    // what these lines find.
    HMENU file = GetSubMenu(bar, 0);
    EXPECT_EQ(GetMenuItemID(file, 0), 1001u);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(file, 1), 0), 1100u);
    EXPECT_EQ(GetMenuItemID(file, 10), 1005u);
    HMENU item = GetSubMenu(bar, 3);
    EXPECT_EQ(GetMenuItemCount(item), 18);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(item, 8), 0), 1450u);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(item, 9), 3), 1483u);
    wchar_t text[64]{};
    // Looking up by command also searches the submenus. The part after the tab is the shortcut
    // text, which Windows draws in a column of its own.
    GetMenuStringW(bar, 1404, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"&Approve for Implementation\tCtrl+Alt+A");
    // Opening the Item menu with a bug open lists the bug statuses.
    CommandInputs in = nothing_open();
    in.item_kind = ItemKind::Bug;
    // Applying a state also refills the status submenu: a bug has 7 entries, a feature or an
    // unknown kind 6.
    apply_menu_state(bar, menu_state(in));
    // The handles are fetched again after the menu has changed, so the checks read the menu as it
    // is now.
    item = GetSubMenu(bar, 3);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(item, 8)), 7);
    // For an entry that opens a submenu, GetMenuState also packs the number of items into its
    // result, so only the grayed bit is compared.
    EXPECT_EQ(GetMenuState(item, 8, MF_BYPOSITION) & MF_GRAYED, 0u);
    apply_menu_state(bar, menu_state(nothing_open()));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(bar, 3), 8)), 6);
    EXPECT_NE(GetMenuState(GetSubMenu(bar, 3), 8, MF_BYPOSITION) & MF_GRAYED, 0u);
    EXPECT_NE(GetMenuState(bar, command::new_feature, MF_BYCOMMAND) & MF_GRAYED, 0u);
    const auto records = collect_menu_icons(bar);
    std::set<std::uint16_t> ids;
    for (const auto& r : records) ids.insert(r.id);
    // Not every command has an icon: 1307 must have no record, while 1001 and 1602 must have one.
    EXPECT_TRUE(ids.count(1001) && ids.count(1307) == 0 && ids.count(1602));
    EXPECT_GE(records.size(), 20u);
    // Destroying the bar also destroys its submenus, so they need no calls of their own.
    DestroyMenu(bar);
}

TEST(Menus, NewItemMenu) {
    HMENU menu = build_new_item_menu();
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(GetMenuItemID(menu, 2), 1403u);
    const auto records = collect_menu_icons(menu);
    ASSERT_EQ(records.size(), 3u);
    // Without an icon font no bitmap is set; with one, each command shows its icon.
    for (const auto& r : records) EXPECT_EQ(r.has_bitmap, detect_icon_font().has_value());
    DestroyMenu(menu);
}

TEST(ToolbarState, Rules) {
    CommandInputs in = nothing_open();
    ToolbarState s = toolbar_state(in);
    // Captures s by reference, so after each new toolbar_state call it reads the new buttons. An
    // unknown id records a failure and gives a default state, which lets the remaining checks run.
    auto button = [&](std::uint16_t id) {
        for (const auto& b : s.buttons)
            if (b.command == id) return b;
        ADD_FAILURE() << id;
        return ToolbarButtonState{};
    };
    EXPECT_FALSE(button(1400).enabled);
    EXPECT_FALSE(button(1406).enabled);
    EXPECT_FALSE(button(1306).enabled);
    EXPECT_FALSE(button(1701).enabled);  // no document, no selected row
    EXPECT_TRUE(button(1301).pressed);
    EXPECT_EQ(s.approve_label, "Approve");
    // A selected row is enough to enable 1701, with no document open.
    in.list_selection = true;
    s = toolbar_state(in);
    EXPECT_TRUE(button(1701).enabled);
    in = nothing_open();
    in.repo_open = true;
    in.document_open = true;
    in.document_is_item = true;
    in.item_approved = true;
    in.filter = ItemFilter::Open;
    in.view = ViewMode::Split;
    in.assistant_visible = true;
    s = toolbar_state(in);
    // With an approved item open, the button stays enabled and is shown pressed, and its label
    // changes from "Approve" to "Approved".
    EXPECT_TRUE(button(1701).enabled && button(1701).pressed);
    EXPECT_EQ(s.approve_label, "Approved");
    EXPECT_TRUE(button(1306).pressed && button(1302).pressed && !button(1301).pressed);
    EXPECT_TRUE(button(1310).pressed);
    EXPECT_EQ(s.filter_index, 1);
    // item_approved is still set, but it does not enable the button once the document is a spec.
    in.document_is_item = false;
    in.document_is_spec = true;  // a spec: only a selected row enables Approve
    s = toolbar_state(in);
    EXPECT_FALSE(button(1701).enabled);
}

TEST(ToolbarTable, TwelveRows) {
    const auto rows = toolbar_table();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0].command, 1400);
    EXPECT_EQ(rows[11].label, "Assistant");
}

TEST(Controls, TableIdsNamesAndAutomationIds) {
    std::set<int> ids;
    std::set<std::string_view> automation_ids;
    for (const ControlSpec& c : main_control_table()) {
        // Tooltip rows are left out of the uniqueness check and of the count below.
        if (c.kind == ControlKind::Tooltip) continue;
        EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        if (c.kind == ControlKind::Panel) {
            // A panel's automation id is worked out from its name, and the table has to hold the
            // same result. Changing only one of them fails here.
            EXPECT_EQ(panel_automation_id(c.name), c.automation_id) << c.id;
        }
        if (!c.automation_id.empty()) automation_ids.insert(c.automation_id);
    }
    for (std::string_view id :
         {"StatusMessage", "BannerAction", "FolderTree", "FavoritesList", "RecentsList", "ItemList",
          "Editor", "EmptyMessage", "WebViewMissing", "AttachmentList", "AddAttachment", "Retry",
          "ErrorLink", "Stop", "SubmitAnswers", "AssistantInput", "Statusbar", "Assistantpanel"})
        EXPECT_TRUE(automation_ids.count(id)) << id;
    for (int id : {100, 101}) EXPECT_FALSE(ids.count(id));
    // The count covers every row but the tooltips, so adding or removing a control means changing
    // this number too.
    EXPECT_EQ(ids.size(), 78u);
    for (const ControlSpec& c : main_control_table())
        if (c.id == 151) {
            // The visible text ends in an ellipsis but the name does not, so the two must be kept
            // as separate fields.
            EXPECT_EQ(c.name, "Add");
            EXPECT_EQ(c.text, "Add…");
        }
}

TEST(Controls, AttachTips) {
    // The tip names at most eight extensions and then an ellipsis. The image and office rows have
    // more than eight, the PDF row has one, and row 4 is short enough to be listed in full.
    const auto rows = attach_kind_rows();
    EXPECT_EQ(attach_tip(rows[0]),
              "Attach Image: png, jpg, jpeg, gif, webp, heic, heif, svg, …. Copied to the item's "
              "images/ (a spec's spec-assets/images/) and linked from the text.");
    // A find result of 0 means that the tip starts with this text; the rest of it is not compared.
    EXPECT_EQ(attach_tip(rows[2]).find(
                  "Attach Office: doc, docx, dot, dotx, rtf, odt, pages, xls, …. Copied t"),
              0u);
    EXPECT_EQ(attach_tip(rows[3]).substr(0, 18), "Attach PDF: pdf. C");
    EXPECT_EQ(attach_tip(rows[4]).find("…"), std::string::npos);
    EXPECT_EQ(key_link_name(), "Get a key at openrouter.ai/keys");
}
