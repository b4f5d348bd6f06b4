// The commands driven through the real main window: WM_COMMAND in, files, controls and the
// status bar read back.
#include "shell/app.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include "plan/frontmatter.h"
#include "plan/item_list.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "plan_fixture.h"
#include "plan_window.h"
#include "shell/commands.h"
#include "shell/commands_items.h"
#include "shell/commands_repo.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "test_util.h"
#include "win_test_util.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

using wintest::pump;

/// The main window in ui-test mode, optionally with a repository open on a fixture folder.
struct CommandWindow {
    HWND window = nullptr;
    CommandWindow() {
        // Leftover preference files would carry a view, a filter or favorites from one test into
        // the next, so they are removed before the window starts. A file that doesn't exist is no
        // error for remove.
        std::filesystem::remove(prefs_path());
        std::filesystem::remove(config_dir() / "repos.toml");
        window = start_app(std::nullopt, true);
        pump();
    }
    ~CommandWindow() { wintest::close_main_window(window); }
    // Puts the repository straight into the app's state instead of going through the open command,
    // so the banner has to be recomputed by hand. A failed ASSERT leaves only this helper; the
    // test itself carries on.
    void open(const fs::path& folder) {
        AppBorrow app;
        ASSERT_TRUE(app);
        app->repo = *open_repo(folder);
        update_banner(*app);
    }
    // The borrow ends on return and the caller keeps just the window handle. The result is null if
    // the app can't be borrowed.
    HWND control(int id) const {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    // SendMessageW returns only after the window has handled the command, so tests can check files
    // and state on the next line. The id goes into the low word and the notification code into the
    // high word; a null sender stands for a menu or an accelerator. No borrow is held here while
    // the message is handled.
    void command(std::uint16_t id, std::uint16_t code = 0, HWND from = nullptr) {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(from));
    }
    std::string status() const { return window_text(control(control::status_message)); }
    // Lends the app to f for the length of the call. If borrowing fails, the failure is recorded
    // and f is skipped, but the calling test continues.
    template <typename F>
    void with_app(F f) {
        AppBorrow app;
        ASSERT_TRUE(app);
        f(*app);
    }
};

/// The text of a message box, and a press of one of its buttons.
std::string message_text(HWND box) {
    return window_text(GetDlgItem(box, 0xFFFF));
}

}  // namespace

TEST(CommandsUi, ViewTogglesAndHideDoneFollowTheirRules) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    HWND combo = main.control(control::filter_combo);
    // The first command puts the window into a known view, so the rows don't depend on each other.
    // With 1303 and then 1304, Preview is already showing and the toggle returns to Source. The
    // stored preference has to follow the view each time.
    const struct {
        std::uint16_t first;
        std::uint16_t toggle;
        ViewMode expected;
    } views[] = {
        {1301, 1304, ViewMode::Preview}, {1302, 1304, ViewMode::Preview},
        {1303, 1304, ViewMode::Source},  {1302, 1305, ViewMode::Source},
        {1301, 1305, ViewMode::Split},   {1303, 1305, ViewMode::Split},
    };
    for (const auto& c : views) {
        main.command(c.first);
        main.command(c.toggle);
        main.with_app([&](App& app) {
            EXPECT_EQ(app.view, c.expected) << c.first << " " << c.toggle;
            EXPECT_EQ(app.prefs.view, view_mode_pref(c.expected));
        });
    }
    // The combo box must follow the menu: Done is index 2, the first toggle gives Open at 1, and
    // the second gives All at 0.
    main.command(command::filter_done);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    main.command(command::hide_done);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    main.command(command::hide_done);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);

    // A command from a control other than the toolbar is ignored; from the toolbar it runs.
    main.command(command::view_preview, 0, main.control(123));
    // Split is left over from the last row of the table, so an unchanged Split proves that the
    // command was ignored.
    main.with_app([](App& app) { EXPECT_EQ(app.view, ViewMode::Split); });
    HWND toolbar = nullptr;
    // The handle is copied out first so that the borrow is over before the next command is sent.
    main.with_app([&](App& app) { toolbar = app.bars.toolbar; });
    main.command(command::view_preview, 0, toolbar);
    main.with_app([](App& app) { EXPECT_EQ(app.view, ViewMode::Preview); });
}

TEST(CommandsUi, TheFilterComboSetsTheFilterAndStoresItOnlyWithARepository) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    HWND combo = main.control(control::filter_combo);
    // CB_SETCURSEL changes the selection without notifying the parent, so the test sends
    // CBN_SELCHANGE itself.
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    main.command(122, CBN_SELCHANGE, combo);
    main.with_app([](App& app) { EXPECT_EQ(app.filter, ItemFilter::Done); });
    // The constructor deleted this file, so finding it now would mean that a filter was stored
    // without a repository to store it for.
    EXPECT_FALSE(fs::exists(config_dir() / "repos.toml"));

    TempDir dir;
    fs::create_directories(dir / ".plans/features");
    main.open(dir.path());
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    main.command(122, CBN_SELCHANGE, combo);
    main.with_app([](App& app) { EXPECT_EQ(app.filter, ItemFilter::Open); });
    // Repository preferences are looked up by the root path as a string. Taking it from a freshly
    // opened repository gives the same spelling that the app uses, which the temporary folder's
    // own path might not.
    EXPECT_EQ(load_repo_prefs(path_to_string(open_repo(dir.path())->root())).filter, "open");
}

TEST(CommandsUi, TheBannerOffersSetUpAndItsActionRunsIt) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    TempDir dir;
    // The folder is empty, with neither spec.md nor .plans, which is the case for the Set Up
    // banner.
    main.open(dir.path());
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::SetUp); });
    EXPECT_EQ(window_text(main.control(control::banner_text)), banner_text(BannerKind::SetUp));
    EXPECT_EQ(window_text(main.control(control::banner_action)), "Set Up");
    EXPECT_TRUE(IsWindowVisible(main.control(control::banner_action)));

    main.command(105);
    EXPECT_TRUE(fs::exists(dir / "spec.md"));
    EXPECT_TRUE(fs::is_directory(dir / ".plans/features"));
    EXPECT_EQ(main.status(), "Set Up created spec.md and .plans/ with features, bugs and tasks.");
    // Again, on a repository that is set up now: nothing is written and the status says so.
    const std::string spec = read_file(dir / "spec.md").value_or("");
    main.command(command::set_up);
    EXPECT_EQ(main.status(),
              "This repository is already set up: it has a spec.md and a plans folder.");
    EXPECT_EQ(read_file(dir / "spec.md").value_or(""), spec);
    // WebView2 is missing in the tests, which is the next banner due.
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::WebViewMissing); });

    // Dismissed, it hides until the next recomputation brings it back.
    main.command(106);
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::None); });
    EXPECT_FALSE(IsWindowVisible(main.control(control::banner)));
    main.command(command::refresh);
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::WebViewMissing); });

    // The status message goes back to "Ready" when timer 7 fires.
    SendMessageW(main.window, WM_TIMER, kStatusReadyTimer, 0);
    EXPECT_EQ(main.status(), "Ready");
}

TEST(CommandsUi, TheMoveBannerMovesPlansToDotPlans) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    TempDir dir;
    // With spec.md and an old plans folder present, the banner must offer the move instead of Set
    // Up, although .plans doesn't exist yet.
    write_file(dir / "spec.md", "# Spec\n");
    write_file(dir / "plans/features/FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
    main.open(dir.path());
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::MovePlans); });
    EXPECT_EQ(window_text(main.control(control::banner_action)), "Move to .plans");
    main.command(105);
    EXPECT_TRUE(fs::exists(dir / ".plans/features/FEAT-0001-a.md"));
    EXPECT_FALSE(fs::exists(dir / "plans"));
    EXPECT_EQ(main.status(), "Moved plans/ to .plans/. Commit the rename when you're ready.");
    main.with_app([](App& app) { EXPECT_EQ(app.banner, BannerKind::WebViewMissing); });
}

TEST(CommandsUi, NewItemAsksForATitleAndCreatesTheItem) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    {
        std::string seen;
        // The driver must exist before the command is sent: the message box is modal, so command()
        // doesn't return until the callback has pressed a button. The surrounding block ends this
        // driver before the next one is created.
        wintest::DialogDriver driver([&](HWND box) {
            seen = message_text(box);
            wintest::click(GetDlgItem(box, IDOK));
        });
        main.command(command::new_feature);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(seen, "Open a repository first (File \xE2\x80\xBA Open Repository).");
    }

    TempDir dir;
    write_file(dir / "spec.md", "# Spec\n");
    fs::create_directories(dir / ".plans/features");
    fs::create_directories(dir / ".plans/bugs");
    main.open(dir.path());
    {
        // A title of blanks creates nothing and says nothing.
        wintest::DialogDriver driver([](HWND dialog) {
            // The title field of this dialog has the same id number as the main window's toolbar.
            // That causes no mix-up, because GetDlgItem searches only the children of the window
            // it is given.
            SetWindowTextW(GetDlgItem(dialog, control::toolbar), L"   ");
            wintest::click(GetDlgItem(dialog, IDOK));
        });
        main.command(command::new_bug);
        EXPECT_TRUE(driver.acted());
        EXPECT_TRUE(plan_window::item_readmes(dir / ".plans").empty());
        EXPECT_EQ(main.status(), "Ready");
    }
    std::string title;
    wintest::DialogDriver driver([&](HWND dialog) {
        // The caption has to be read inside the callback, since the dialog is gone once command()
        // returns.
        title = window_text(dialog);
        // The blanks around the title are there to be trimmed: the stored title is expected to be
        // "Login fails".
        SetWindowTextW(GetDlgItem(dialog, control::toolbar), L"  Login fails  ");
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    main.command(command::new_bug);
    EXPECT_TRUE(driver.acted());
    EXPECT_EQ(title, "New Bug");
    const auto files = plan_window::item_readmes(dir / ".plans/bugs");
    ASSERT_EQ(files.size(), 1u);
    const auto item = load_item(fs::canonical(dir.path()), files[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Login fails");
    EXPECT_EQ(main.status(), created_status_text(*item));
    // The line above takes its expected text from the program's own function, so this one checks
    // the start of the text independently.
    EXPECT_EQ(main.status().rfind("Created BUG-", 0), 0u);
}

TEST(CommandsUi, ApprovalAndVerificationWriteTheItemsAndReport) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    TempDir dir;
    write_file(dir / "spec.md", "# Spec\n");
    write_file(dir / ".plans/features/FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
    write_file(dir / ".plans/features/FEAT-0002-b.md", item_text("FEAT-0002", "feature"));
    // One bug is fixed and one already verified, so the first call of verify_bugs below starts
    // from a mixed group.
    write_file(dir / ".plans/bugs/BUG-0001-a.md",
               "---\nid: BUG-0001\ntype: bug\nstatus: fixed\n---\n# A\n");
    write_file(dir / ".plans/bugs/BUG-0002-b.md",
               "---\nid: BUG-0002\ntype: bug\nstatus: verified\n---\n# B\n");
    main.open(dir.path());

    // Nothing selected and nothing open: the approve toggle says what it needs.
    main.command(command::approve_toggle);
    EXPECT_EQ(main.status(), "Select or open an item to approve.");
    main.command(command::mark_verified);
    EXPECT_EQ(main.status(), "Mark a bug as verified: open or select a bug first.");

    const Repo repo = *open_repo(dir.path());
    // Lists the items anew on each call, through a Repo object separate from the app's. Changes
    // made by the app can show up here only by way of the files, so the checks below prove that
    // they were written.
    auto items = [&](ItemFilter filter, ItemKind kind) {
        std::vector<Item> out;
        for (Item& item : list_all_items(repo, filter))
            if (item.kind == kind) out.push_back(std::move(item));
        return out;
    };
    main.with_app(
        [&](App& app) { approve_items(app, items(ItemFilter::All, ItemKind::Feature), true); });
    EXPECT_EQ(main.status(), "Approved 2 items for implementation.");
    for (const Item& feature : items(ItemFilter::All, ItemKind::Feature))
        EXPECT_EQ(feature.approved, true) << feature.path;
    // Only the first feature is passed, which brings up the wording for a single item.
    main.with_app([&](App& app) {
        approve_items(app, {items(ItemFilter::All, ItemKind::Feature)[0]}, false);
    });
    EXPECT_EQ(main.status(), "Approval revoked.");

    // Two bugs go in, but the mixed group moves to "verified" and BUG-0002 is there already. Only
    // BUG-0001 changes, so the status uses the wording for one. In the second call both are
    // verified, both go back to "fixed", and the count is 2.
    main.with_app([&](App& app) { verify_bugs(app, items(ItemFilter::All, ItemKind::Bug)); });
    EXPECT_EQ(main.status(), "Marked as verified.");
    for (const Item& bug : items(ItemFilter::All, ItemKind::Bug)) EXPECT_EQ(bug.status, "verified");
    main.with_app([&](App& app) { verify_bugs(app, items(ItemFilter::All, ItemKind::Bug)); });
    EXPECT_EQ(main.status(), "Marked 2 bugs as not verified.");
    for (const Item& bug : items(ItemFilter::All, ItemKind::Bug)) EXPECT_EQ(bug.status, "fixed");
}

TEST(CommandsUi, NewIdsForDuplicatesAskFirstAndCountTheCopies) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    TempDir dir;
    write_file(dir / "spec.md", "# Spec\n");
    // All three files share FEAT-0001. Copy a is dated 2026-01-01 and the others 2026-01-02, which
    // makes a the oldest and the one that keeps its id.
    for (const char* name : {"a", "b", "c"})
        write_file(dir / (std::string(".plans/features/FEAT-0001-") + name + ".md"),
                   item_text("FEAT-0001", "feature",
                             std::string("2026-01-0") + (name[0] == 'a' ? "1" : "2")));
    main.open(dir.path());
    const Repo repo = *open_repo(dir.path());
    {
        std::string seen;
        wintest::DialogDriver driver([&](HWND box) {
            seen = message_text(box);
            // After Cancel the group must still be there, so no copy may be renumbered before the
            // question is answered.
            wintest::click(GetDlgItem(box, IDCANCEL));
        });
        main.command(command::renumber_duplicates);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(seen, duplicates_question(group_items_by_id(repo)));
        EXPECT_EQ(group_items_by_id(repo).size(), 1u);
    }
    wintest::DialogDriver driver([](HWND box) { wintest::click(GetDlgItem(box, IDOK)); });
    main.command(command::renumber_duplicates);
    EXPECT_TRUE(driver.acted());
    // Three copies less the oldest make two new ids.
    EXPECT_EQ(main.status(), "Gave 2 item(s) a new id.");
    EXPECT_TRUE(group_items_by_id(repo).empty());
    const auto oldest = read_file(dir / ".plans/features/FEAT-0001-a.md");
    // The oldest copy must be unchanged to the last byte, including its date.
    EXPECT_EQ(oldest, item_text("FEAT-0001", "feature", "2026-01-01"));
}

TEST(CommandsUi, FavoritesAndExit) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    main.command(command::add_favorite);  // nothing without a repository
    main.with_app([](App& app) { EXPECT_TRUE(app.prefs.favorites.empty()); });
    TempDir dir;
    main.open(dir.path());
    main.command(command::add_favorite);
    main.with_app([&](App& app) {
        // This ASSERT leaves only the lambda, but it keeps the next line from indexing an empty
        // list.
        ASSERT_EQ(app.prefs.favorites.size(), 1u);
        EXPECT_EQ(app.prefs.favorites[0], path_to_string(app.repo->root()));
    });
    // Read back from disk, which shows that the favorite was stored and not just held in memory.
    EXPECT_EQ(load_prefs().favorites.size(), 1u);
    // The command is a toggle: a second run on the same repository takes the favorite out again.
    main.command(command::add_favorite);
    main.with_app([](App& app) { EXPECT_TRUE(app.prefs.favorites.empty()); });

    main.command(command::exit_app);
    // Handles messages still waiting in the queue, so that closing is complete before the handle
    // is tested.
    pump();
    EXPECT_FALSE(IsWindow(main.window));
}

TEST(CommandsUi, OpenSpecWithoutASpecOffersSetUp) {
    CommandWindow main;
    ASSERT_TRUE(main.window);
    main.with_app([](App& app) {
        ASSERT_TRUE(app.accelerators);
        // The running window must hold the same 23 shortcuts that accelerator_rows provides.
        EXPECT_EQ(CopyAcceleratorTableW(app.accelerators, nullptr, 0), 23);
    });
    TempDir dir;
    main.open(dir.path());
    {
        std::string seen;
        wintest::DialogDriver driver([&](HWND box) {
            seen = message_text(box);
            wintest::click(GetDlgItem(box, IDCANCEL));
        });
        main.command(command::open_spec);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(seen, "This repo has no spec.md yet. Run Set Up to create it?");
        // Cancel must leave the folder untouched: neither the spec nor the plans folder may be
        // created before the answer.
        EXPECT_FALSE(fs::exists(dir / "spec.md"));
        EXPECT_FALSE(fs::exists(dir / ".plans"));
    }
    wintest::DialogDriver driver([](HWND box) { wintest::click(GetDlgItem(box, IDOK)); });
    main.command(command::open_spec);
    EXPECT_TRUE(driver.acted());
    EXPECT_TRUE(fs::exists(dir / "spec.md"));
    // OK runs the whole Set Up rather than writing just the missing spec, so the tasks folder
    // appears as well.
    EXPECT_TRUE(fs::is_directory(dir / ".plans/tasks"));
}
