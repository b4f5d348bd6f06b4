// The menu bar and the toolbar as a user finds them in the real main window: each menu opened by
// the keyboard (Alt+I) and by a click on the bar, its entries' states read while it is open, the
// toolbar's buttons beside them, and the Status submenu built for the open item's kind.
#include "shell/app.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <map>
#include <set>

#include "base/utf16.h"
#include "plan_window.h"
#include "state/commands.h"

namespace {

using namespace plan_window;

using Ids = std::set<std::uint16_t>;

// The rules' groups of commands, as the menus show them.
const Ids kRepoCommands = {
    command::new_feature,  command::new_bug,          command::new_task,
    command::set_up,       command::open_spec,        command::refresh,
    command::add_favorite, command::open_in_explorer, command::renumber_duplicates,
    command::hide_done,    command::check_folder};
// Expected enabled when a document is open, a spec included, and also when several rows are
// selected with no document opened by the setup.
const Ids kDocumentCommands = {
    command::save,         command::close_tab,        command::find,
    command::replace,      command::find_next,        command::toggle_checkbox,
    command::attach_files, command::reveal_document,  command::complete_with_ai,
    command::expand_spec,  command::attachments_page, command::document_page};
// Expected enabled for a feature, a bug or a selection of both, but not for a spec, which can be
// open without being an item to approve.
const Ids kTargetCommands = {command::approve, command::revoke, command::check_progress};
// Every command whose enabled state the tests compare. The last two belong to no group because
// they depend on narrower conditions: move_plans is expected for a legacy plans folder,
// mark_verified when a bug is open or among the selected rows. The lambda copies the three groups,
// so it must stay below them: globals of one source file are initialised in the order they are
// written.
const Ids kRuled = [] {
    Ids all = kRepoCommands;
    all.insert(kDocumentCommands.begin(), kDocumentCommands.end());
    all.insert(kTargetCommands.begin(), kTargetCommands.end());
    all.insert({command::move_plans, command::mark_verified});
    return all;
}();
// The commands whose check mark is compared. hide_done and add_favorite are in kRuled as well, so
// both their enabled state and their mark are covered.
const Ids kCheckable = {command::view_source, command::view_split, command::view_preview,
                        command::hide_done,   command::filter_all, command::filter_open,
                        command::filter_done, command::assistant,  command::add_favorite};

// The union of the groups and `more`. `more` is taken by value and doubles as the result, so the
// constant groups stay unchanged, and a command named twice counts once.
Ids joined(std::initializer_list<const Ids*> groups, Ids more = {}) {
    for (const Ids* group : groups) more.insert(group->begin(), group->end());
    return more;
}

/// What the menu bar showed while one of its menus was open.
struct MenuSnapshot {
    Ids enabled;  // of the ruled commands
    Ids checked;  // of the checkable commands
    std::vector<std::string> statuses;
    bool status_enabled = false;
    bool priority_enabled = false;
    // Compares member by member, so the statuses must match in order as well as in content.
    bool operator==(const MenuSnapshot&) const = default;
};

// GoogleTest prints a failed comparison through this operator. Commands come out as their numeric
// ids, in ascending order because the sets are sorted.
std::ostream& operator<<(std::ostream& out, const MenuSnapshot& s) {
    out << "enabled {";
    for (auto id : s.enabled) out << " " << id;
    out << " } checked {";
    for (auto id : s.checked) out << " " << id;
    out << " } statuses {";
    for (const auto& word : s.statuses) out << " " << word;
    return out << " } status " << s.status_enabled << " priority " << s.priority_enabled;
}

// GetMenuStringW returns the number of characters copied, 0 when it fails, so a failed read gives
// an empty string. Text beyond 255 characters is cut to leave room for the terminator.
std::string menu_text(HMENU menu, int position) {
    wchar_t text[256] = {};
    const int length = GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
    return narrow(std::wstring_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
}

// A null menu gives an empty list. That lets read_menu_bar pass on the result of GetSubMenu
// unchecked, and a missing submenu then shows up as a failed comparison.
std::vector<std::string> menu_texts(HMENU menu) {
    std::vector<std::string> texts;
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) texts.push_back(menu_text(menu, i));
    return texts;
}

MenuSnapshot read_menu_bar(HMENU bar) {
    MenuSnapshot s;
    // A lookup by command on the bar also searches its submenus. For an id that is nowhere in them
    // GetMenuState returns -1, which has all bits set: a missing command reads as disabled here
    // and as checked in the next loop.
    for (std::uint16_t id : kRuled)
        if (!(GetMenuState(bar, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)))
            s.enabled.insert(id);
    for (std::uint16_t id : kCheckable)
        if (GetMenuState(bar, id, MF_BYCOMMAND) & MF_CHECKED) s.checked.insert(id);
    // Entries that open a submenu are reached by position: 3 is the Item menu on the bar, 8 its
    // Status entry and 9 its Priority entry. Moving a menu or an entry means changing these
    // numbers here, in snapshot_open_menu and in the Status submenu test.
    HMENU item_menu = GetSubMenu(bar, 3);
    s.statuses = menu_texts(GetSubMenu(item_menu, 8));
    // For an entry with a submenu, GetMenuState puts the flags in the low byte and the number of
    // entries in the high byte, so testing the grey bit still works.
    s.status_enabled = !(GetMenuState(item_menu, 8, MF_BYPOSITION) & MF_GRAYED);
    s.priority_enabled = !(GetMenuState(item_menu, 9, MF_BYPOSITION) & MF_GRAYED);
    return s;
}

/// The number of menu windows on show.
int shown_menus() {
    // #32768 is the window class of Windows menus. Each open level has a window of its own, so a
    // menu with one submenu open counts as 2. The search covers top-level windows across the
    // desktop, and hidden menu windows are left out.
    int count = 0;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32768", nullptr))
        if (IsWindowVisible(w)) ++count;
    return count;
}

/// The toolbar as it shows.
struct ToolbarSnapshot {
    bool new_enabled, approve_enabled, approve_pressed, verify_enabled, hide_done_enabled;
    std::string approve_label;
    bool preview_pressed, hide_done_pressed, assistant_pressed;
    bool operator==(const ToolbarSnapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ToolbarSnapshot& t) {
    return out << "new " << t.new_enabled << " approve " << t.approve_enabled << "/"
               << t.approve_pressed << " \"" << t.approve_label << "\" verify " << t.verify_enabled
               << " hide done " << t.hide_done_enabled << "/" << t.hide_done_pressed << " preview "
               << t.preview_pressed << " assistant " << t.assistant_pressed;
}

// The button states come from the toolbar control itself and not from the app's state. TB_GETSTATE
// returns -1 for a button that isn't there, which the cast turns into 0xFF, so a missing button
// reads as both enabled and pressed.
ToolbarSnapshot read_toolbar(HWND toolbar) {
    auto state = [&](std::uint16_t id) {
        return static_cast<BYTE>(SendMessageW(toolbar, TB_GETSTATE, id, 0));
    };
    // TB_GETBUTTONTEXTW takes no buffer size, so the label must fit in 63 characters and the
    // terminator.
    wchar_t label[64] = {};
    SendMessageW(toolbar, TB_GETBUTTONTEXTW, command::approve_toggle,
                 reinterpret_cast<LPARAM>(label));
    return ToolbarSnapshot{
        .new_enabled = (state(command::new_menu) & TBSTATE_ENABLED) != 0,
        .approve_enabled = (state(command::approve_toggle) & TBSTATE_ENABLED) != 0,
        .approve_pressed = (state(command::approve_toggle) & TBSTATE_CHECKED) != 0,
        .verify_enabled = (state(command::mark_verified) & TBSTATE_ENABLED) != 0,
        .hide_done_enabled = (state(command::hide_done) & TBSTATE_ENABLED) != 0,
        .approve_label = narrow(label),
        .preview_pressed = (state(command::view_preview) & TBSTATE_CHECKED) != 0,
        .hide_done_pressed = (state(command::hide_done) & TBSTATE_CHECKED) != 0,
        .assistant_pressed = (state(command::assistant) & TBSTATE_CHECKED) != 0,
    };
}

// In the order the submenu lists them. This list is also expected when nothing is selected, for a
// spec, and for a feature selected together with a bug.
const std::vector<std::string> kFeatureStatuses = {"proposed", "planned", "in-progress",
                                                   "partial",  "done",    "dropped"};
const std::vector<std::string> kBugStatuses = {"open",     "confirmed", "in-progress", "fixed",
                                               "verified", "wont-fix",  "duplicate"};

class MenusUi : public plan_window::PlanWindow {
  public:
    /// Opens the Item menu by keyboard or by a click on the bar, and reads the bar while the
    /// menu shows; the menu is then closed. Every entry first gets the opposite of `expected`,
    /// so that only rules applied as the menu opens can pass.
    MenuSnapshot snapshot_open_menu(bool by_mouse, const MenuSnapshot& expected) {
        // MF_ENABLED is 0, so an entry expected to be enabled is greyed here and one expected to
        // be grey is enabled. If approve is in `expected.enabled`, for example, it starts out grey
        // and has to be enabled again by the time the menu shows.
        HMENU bar = GetMenu(window_);
        for (std::uint16_t id : kRuled)
            EnableMenuItem(bar, id, MF_BYCOMMAND | (expected.enabled.count(id) ? MF_GRAYED : 0));
        for (std::uint16_t id : kCheckable)
            CheckMenuItem(bar, id,
                          MF_BYCOMMAND | (expected.checked.count(id) ? MF_UNCHECKED : MF_CHECKED));
        HMENU item_menu = GetSubMenu(bar, 3);
        EnableMenuItem(item_menu, 8, MF_BYPOSITION | (expected.status_enabled ? MF_GRAYED : 0));
        EnableMenuItem(item_menu, 9, MF_BYPOSITION | (expected.priority_enabled ? MF_GRAYED : 0));
        // Simulated keys go to the foreground window, so the main window must be in front before
        // the first step.
        SetForegroundWindow(window_);
        std::optional<MenuSnapshot> seen;
        // An open menu runs a message loop of its own, so the work is cut into steps and not
        // written straight through. A step that returns false isn't finished and is tried again.
        wintest::Steps steps({
            [&] {
                if (by_mouse) {
                    RECT r{};
                    // GetMenuItemRect gives screen coordinates for a menu bar, so the middle of
                    // the entry can be clicked without conversion.
                    GetMenuItemRect(window_, GetMenu(window_), 3, &r);
                    wintest::click_screen({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
                } else {
                    wintest::send_keys({VK_MENU, 'I'});
                }
                return true;
            },
            [&] {
                // The menu window appears some time after the input. Reading earlier would return
                // the reversed states set above.
                if (shown_menus() == 0) return false;
                seen = read_menu_bar(GetMenu(window_));
                EndMenu();
                return true;
            },
        });
        // Waiting until no menu is on show matters for the next call, whose second step would
        // otherwise take the old menu for its own.
        EXPECT_TRUE(run_until([&] { return steps.done() && shown_menus() == 0; }))
            << (by_mouse ? "by mouse" : "by keyboard");
        // On a timeout this is an empty snapshot. The expected ones all list statuses, so the
        // caller's comparison fails too.
        return seen.value_or(MenuSnapshot{});
    }
};

struct MenuCase {
    const char* name;
    std::function<void(MenusUi&)> setup;
    MenuSnapshot menus;
    ToolbarSnapshot toolbar;
};

}  // namespace

TEST_F(MenusUi, EveryRuleOfTheMenusAndTheToolbarFollowsTheWindow) {
    write_plan(dir_.path());
    testutil::TempDir legacy;
    write_plan(legacy.path(), "plans");

    // The toolbar with a repository open and nothing to approve. The other expectations are copies
    // of it with a few fields changed. The verify button stays enabled in all of them, even where
    // the menu entry for the same command is expected grey.
    const ToolbarSnapshot plain{.new_enabled = true,
                                .approve_enabled = false,
                                .approve_pressed = false,
                                .verify_enabled = true,
                                .hide_done_enabled = true,
                                .approve_label = "Approve",
                                .preview_pressed = false,
                                .hide_done_pressed = false,
                                .assistant_pressed = false};
    auto with_approve = [&](bool pressed, const char* label) {
        ToolbarSnapshot t = plain;
        t.approve_enabled = true;
        t.approve_pressed = pressed;
        t.approve_label = label;
        return t;
    };
    const Ids no_check = {command::view_source, command::filter_all};
    // The returned function keeps the pointer and not the text, so `path` must outlive the table;
    // string constants do.
    auto open_at = [](const char* path) {
        return [path](MenusUi& t) {
            t.open(t.dir_.path());
            t.open_document_at(path);
        };
    };
    const MenuCase cases[] = {
        {"nothing selected",
         [&](MenusUi& t) { t.open(t.dir_.path()); },
         {joined({&kRepoCommands}), no_check, kFeatureStatuses, false, false},
         plain},
        {"an item",
         open_at(kFeature),
         {joined({&kRepoCommands, &kDocumentCommands, &kTargetCommands}), no_check,
          kFeatureStatuses, true, true},
         with_approve(false, "Approve")},
        {"an approved item",
         open_at(kApproved),
         {joined({&kRepoCommands, &kDocumentCommands, &kTargetCommands}), no_check,
          kFeatureStatuses, true, true},
         with_approve(true, "Approved")},
        {"a bug",
         open_at(kBug),
         {joined({&kRepoCommands, &kDocumentCommands, &kTargetCommands}, {command::mark_verified}),
          no_check, kBugStatuses, true, true},
         with_approve(false, "Approve")},
        {"a spec",
         open_at("spec.md"),
         {joined({&kRepoCommands, &kDocumentCommands}), no_check, kFeatureStatuses, false, false},
         plain},
        {"several items",
         [&](MenusUi& t) {
             // The rows are selected without opening a document. The selection mixes a feature and
             // a bug: the bug brings in mark_verified, while the statuses are those of a feature.
             t.open(t.dir_.path());
             t.select_rows({kFeature, kBug});
         },
         {joined({&kRepoCommands, &kDocumentCommands, &kTargetCommands}, {command::mark_verified}),
          no_check, kFeatureStatuses, true, true},
         with_approve(false, "Approve")},
        {"a legacy plans/",
         [&](MenusUi& t) { t.open(legacy.path()); },
         {joined({&kRepoCommands}, {command::move_plans}), no_check, kFeatureStatuses, false,
          false},
         plain},
        {"a favourite",
         [&](MenusUi& t) {
             t.open(t.dir_.path());
             t.command(command::add_favorite);
         },
         {joined({&kRepoCommands}),
          {command::view_source, command::filter_all, command::add_favorite},
          kFeatureStatuses,
          false,
          false},
         plain},
        {"the preview, the open items and the assistant",
         [&](MenusUi& t) {
             // filter_open is expected to check hide_done along with itself, and view_preview to
             // take the mark from view_source.
             t.open(t.dir_.path());
             t.command(command::view_preview);
             t.command(command::filter_open);
             t.command(command::assistant);
             SetFocus(t.control(control::item_list));
         },
         {joined({&kRepoCommands}),
          {command::view_preview, command::hide_done, command::filter_open, command::assistant},
          kFeatureStatuses,
          false,
          false},
         [&] {
             ToolbarSnapshot t = plain;
             t.preview_pressed = t.hide_done_pressed = t.assistant_pressed = true;
             return t;
         }()},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);

        // Favourites, filter and view changed by one case must not reach the next, so the restart
        // comes before the setup.
        restart();
        c.setup(*this);
        wintest::pump();
        // The toolbar is read before any menu is opened, so its states can't come from rules that
        // run as a menu opens.
        EXPECT_EQ(read_toolbar(toolbar()), c.toolbar);
        EXPECT_EQ(snapshot_open_menu(true, c.menus), c.menus) << "by mouse";
        EXPECT_EQ(snapshot_open_menu(false, c.menus), c.menus) << "by keyboard";
    }
}

TEST_F(MenusUi, WithoutARepositoryOnlyTheWindowsOwnCommandsAreOffered) {
    // With no repository not one ruled command is enabled, yet the view and filter marks and the
    // feature statuses are still there.
    const MenuSnapshot expected{
        {}, {command::view_source, command::filter_all}, kFeatureStatuses, false, false};
    EXPECT_EQ(snapshot_open_menu(false, expected), expected);
    EXPECT_EQ(snapshot_open_menu(true, expected), expected);
    const ToolbarSnapshot t = read_toolbar(toolbar());
    EXPECT_FALSE(t.new_enabled || t.verify_enabled || t.hide_done_enabled || t.approve_enabled);
}

TEST_F(MenusUi, TheStatusSubmenuListsTheOpenKindAndWritesTheWordItShows) {
    write_plan(dir_.path());
    open(dir_.path());
    open_document_at(kBug);
    SetForegroundWindow(window_);
    std::vector<std::string> shown;
    std::string chosen;
    // Opened by a click, the menu loop runs inside the main window's default procedure.
    wintest::Steps steps({
        [&] {
            RECT r{};
            GetMenuItemRect(window_, GetMenu(window_), 3, &r);
            wintest::click_screen({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            return true;
        },
        [&] {
            // Exactly one menu window means the Item menu is up and no submenu yet. S then opens
            // the Status submenu, which the next step sees as a second window.
            if (shown_menus() != 1) return false;
            wintest::send_keys({'S'});
            return true;
        },
        [&] {
            if (shown_menus() != 2) return false;
            shown = menu_texts(GetSubMenu(GetSubMenu(GetMenu(window_), 3), 8));
            // Home makes the count independent of the entry highlighted at first. Four steps down
            // from index 0 reach index 4 of kBugStatuses, "verified".
            wintest::send_keys({VK_HOME});
            for (int i = 0; i < 4; ++i) wintest::send_keys({VK_DOWN});
            return true;
        },
        [&] {
            // The highlighted word is read from the menu, so the file is checked against what the
            // user saw when pressing Return.
            HMENU status = GetSubMenu(GetSubMenu(GetMenu(window_), 3), 8);
            for (int i = 0; i < GetMenuItemCount(status); ++i)
                if (GetMenuState(status, i, MF_BYPOSITION) & MF_HILITE)
                    chosen = menu_text(status, i);
            if (chosen.empty()) return false;
            wintest::send_keys({VK_RETURN});
            return true;
        },
    });
    // The file is polled because the write may come after the menu has closed. A failed read
    // counts as empty text and the wait goes on.
    ASSERT_TRUE(run_until([&] {
        return steps.done() && shown_menus() == 0 &&
               testutil::read_file(dir_ / kBug).value_or("").find("status: " + chosen + "\n") !=
                   std::string::npos;
    })) << chosen;
    EXPECT_EQ(shown, kBugStatuses);
    EXPECT_EQ(chosen, "verified");
}
