/*
 * Checks how a repository folder is opened and what the main window then shows, saves and draws.
 * The plain rules, such as trimming a path, ordering the recents or reading a stored filter, are
 * run through tables of inputs and results. The other tests mostly start the real window through
 * Started and look at its state through AppBorrow. The preferences file is shared by these tests
 * and read at start, so they delete or write it before the window is made. Events and messages are
 * posted first and pumped next, and the state is borrowed again afterwards, so that no borrow is
 * held during a pump.
 */
#include "shell/open_repository.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <filesystem>

#include "assistant/assistant_composer.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/message_loop.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "ui/theme.h"
#include "views/sidebar.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

/// The main window started on whatever windows-app.json holds; the assistant and watcher are
/// released with it.
struct Started {
    // Stays public so that tests can assert it before going on; the destructor passes it on
    // whatever the outcome.
    HWND window = nullptr;
    // The pump lets messages posted during the start be handled before the test looks at anything.
    Started(std::optional<std::string> repo, bool ui_test) {
        window = start_app(repo, ui_test);
        pump();
    }
    // Runs even when an ASSERT leaves the test early. A borrow declared after the Started object
    // is destroyed before it, so the app is no longer borrowed when the window closes.
    ~Started() { wintest::close_started_window(window); }
};

// The form in which an opened repository's root, its recents entry and its saved preferences are
// expected. canonical throws for a folder that doesn't exist, so create the folder first.
std::string key_of(const std::filesystem::path& folder) {
    return path_to_string(std::filesystem::canonical(folder));
}

void write_prefs(const Prefs& prefs) {
    std::filesystem::create_directories(prefs_path().parent_path());
    testutil::write_file(prefs_path(), format_prefs(prefs));
}

}  // namespace

// Blanks go from both ends first, then separators from the end, and blanks are not trimmed again.
// So "C:\my repo \" loses its separator but keeps the space before it, while a text of blanks
// alone becomes empty.
TEST(OpenRepository, TrimsBlanksAndTrailingSeparators) {
    const struct {
        const char* given;
        const char* trimmed;
    } cases[] = {
        {"C:\\repo", "C:\\repo"},
        {"  C:\\repo\\\\  ", "C:\\repo"},
        {"\tC:/repo/\\/\n", "C:/repo"},
        {"C:\\my repo \\", "C:\\my repo "},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_repo_path(c.given), c.trimmed) << c.given;
}

TEST(OpenRepository, RecentsMoveToTheFrontCaseInsensitivelyAndKeepTwelve) {
    std::vector<std::string> recents = {"C:\\a", "C:\\Repo", "C:\\b", "c:\\REPO"};
    push_recent(recents, "C:\\repo");
    // Both older spellings of C:\repo are gone, not just the first one found, and the entry takes
    // the spelling of the latest opening.
    EXPECT_EQ(recents, (std::vector<std::string>{"C:\\repo", "C:\\a", "C:\\b"}));

    std::vector<std::string> full;
    // The list starts full with r1 to r12. Putting r13 in front pushes out r12, the last one,
    // which leaves r11 at the back.
    for (int i = 1; i <= 12; ++i) full.push_back("C:\\r" + std::to_string(i));
    push_recent(full, "C:\\r13");
    ASSERT_EQ(full.size(), 12u);
    EXPECT_EQ(full.front(), "C:\\r13");
    EXPECT_EQ(full.back(), "C:\\r11");
    // Only ASCII letters fold: a different non-ASCII letter is another repository.
    std::vector<std::string> accented = {"C:\\\xC3\x89t\xC3\xA9"};
    push_recent(accented, "C:\\\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(accented.size(), 2u);
}

// Stored values may have been edited by hand. A filter is matched whole after trimming and without
// regard to case, and anything unknown means All.
TEST(OpenRepository, RepoPrefsGiveTheFilterAndTheSplitFraction) {
    const struct {
        const char* stored;
        ItemFilter filter;
    } filters[] = {{"", ItemFilter::All},        {"all", ItemFilter::All},
                   {" Done ", ItemFilter::Done}, {"OPEN", ItemFilter::Open},
                   {"closed", ItemFilter::All},  {"open items", ItemFilter::All}};
    for (const auto& c : filters) EXPECT_EQ(filter_from_repo_pref(c.stored), c.filter) << c.stored;

    // A fraction must lie strictly between 0.05 and 0.95. One outside is replaced by 0.5 and not
    // moved to the nearest limit: 0.05 gives 0.5, while 0.051 is kept.
    const struct {
        double stored;
        double fraction;
    } fractions[] = {{0.0, 0.5}, {0.05, 0.5}, {0.95, 0.5}, {0.3, 0.3}, {0.051, 0.051}, {-1, 0.5}};
    for (const auto& c : fractions)
        EXPECT_EQ(split_fraction_from_repo_pref(c.stored), c.fraction) << c.stored;
}

TEST(OpenRepository, TitleIsTheLastComponent) {
    EXPECT_EQ(repo_window_title("C:\\work\\plans"), "plans \u2014 Quorbel");
    // A drive root has no last component, so the whole path is the title.
    EXPECT_EQ(repo_window_title("C:\\"), "C:\\ \u2014 Quorbel");
}

// The test is for the prefix ".git/" at the root of the repository. ".gitignore", a bare ".git"
// and a nested "sub/.git/x" don't have it, and a single path outside is enough to make the batch
// count.
TEST(OpenRepository, BatchesInsideGitAloneCauseNoReload) {
    const struct {
        std::vector<std::string> paths;
        bool only_git;
    } cases[] = {
        {{".git/index", ".git/HEAD"}, true},
        {{".git/index", "spec.md"}, false},
        {{".gitignore"}, false},
        {{".git"}, false},
        {{".git/"}, true},
        {{"sub/.git/x"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_only_in_git(ChangeBatch{c.paths}), c.only_git);
}

TEST(OpenRepositoryUi, OpensATrimmedPathAndReplacesEverything) {
    testutil::TempDir scratch;
    const auto folder = scratch.path() / "Demo Plan";
    std::filesystem::create_directories(folder);
    const std::string key = key_of(folder);
    // Saved under the canonical path before the window starts, so opening the folder finds them: "
    // Done " must turn into the Done filter and 0.3 into the split.
    ASSERT_TRUE(save_repo_prefs(key, RepoPrefs{" Done ", 0.3}));
    // Without this file the start uses no earlier recents, and the check at the end can tell that
    // nothing wrote it.
    std::filesystem::remove(prefs_path());
    Started main(std::nullopt, true);
    ASSERT_TRUE(main.window);
    {
        AppBorrow app;
        ASSERT_TRUE(app);
        // The second entry is the same folder in capitals. Opening it must merge the two, so two
        // recents remain and not three, with the canonical spelling in front.
        app->prefs.recents = {"C:\\elsewhere", path_to_string(folder)};
        for (char& c : app->prefs.recents[1]) c = static_cast<char>(std::toupper(c));
        open_repository(*app, "  " + path_to_string(folder) + "\\\\ ");
        ASSERT_TRUE(app->repo);
        EXPECT_EQ(path_to_string(app->repo->root()), key);
        EXPECT_TRUE(app->watcher);
        EXPECT_TRUE(app->assistant);
        EXPECT_TRUE(app->events);
        EXPECT_FALSE(app->assistant_start_error);
        EXPECT_EQ(app->filter, ItemFilter::Done);
        EXPECT_EQ(app->split_fraction, 0.3);
        EXPECT_EQ(app->prefs.recents, (std::vector<std::string>{key, "C:\\elsewhere"}));
        EXPECT_EQ(window_text(main.window), "Demo Plan \u2014 Quorbel");
        // The recents submenu is entry 1 of the first menu on the bar. It must already list both
        // recents, the newest first, with command 1100 on the first entry.
        HMENU recents = GetSubMenu(GetSubMenu(GetMenu(main.window), 0), 1);
        EXPECT_EQ(GetMenuItemCount(recents), 2);
        EXPECT_EQ(GetMenuItemID(recents, 0), 1100u);
    }
    // The toolbar follows: the New button is enabled with a repository.
    HWND toolbar = GetDlgItem(GetDlgItem(main.window, control::rebar), control::toolbar);
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONENABLED, 1400, 0));
    // In ui-test mode the recents change only in memory.
    EXPECT_FALSE(std::filesystem::exists(prefs_path()));
}

TEST(OpenRepository, ProgressCountsInGroupsOfThree) {
    EXPECT_EQ(index_progress_text(0, 0), "Reading items\u2026 0 of 0");
    EXPECT_EQ(index_progress_text(4000, 10000), "Reading items\u2026 4,000 of 10,000");
    EXPECT_EQ(index_progress_text(999, 1234567), "Reading items\u2026 999 of 1,234,567");
}

// Opening reads the items on a thread of their own while the window goes on taking messages;
// a repository opened meanwhile is the one shown.
TEST(OpenRepositoryUi, ItemsAreReadOnAThreadAndTheRepositoryOpenedLastWins) {
    // The 600 files make it likely that the first load is still running when the second folder is
    // opened.
    testutil::TempDir big, small;
    for (int i = 0; i < 600; ++i)
        testutil::write_file(
            big.path() / (".plans/tasks/TASK-" + std::to_string(1000 + i) + "-x.md"),
            "---\nid: TASK-" + std::to_string(1000 + i) + "\n---\n# Task\n");
    testutil::write_file(small.path() / ".plans/tasks/TASK-0001-a.md", "# A\n");
    testutil::write_file(small.path() / ".plans/tasks/TASK-0002-b.md", "# B\n");
    Started main(std::nullopt, true);
    ASSERT_TRUE(main.window);
    {
        AppBorrow app;
        ASSERT_TRUE(app);
        open_repository(*app, path_to_string(big.path()));
        // Either answer is right: the thread may still be reading or may already have delivered
        // its items.
        EXPECT_TRUE(app->index_load || app->index);
        open_repository(*app, path_to_string(small.path()));
    }
    bool loaded = false;
    // The borrow is made after the pump and ends with the round, so the finished load can be taken
    // over during the next pump. Loaded means that an index is there and no load is pending.
    for (int i = 0; i < 300 && !loaded; ++i) {
        pump(50);
        AppBorrow app;
        loaded = app && app->index && !app->index_load;
    }
    ASSERT_TRUE(loaded);
    AppBorrow app;
    EXPECT_EQ(path_to_string(app->repo->root()), key_of(small.path()));
    // A late result from the first folder would show here as 600 items.
    EXPECT_EQ(app->index->items().size(), 2u);
    HWND list = app->controls.get(control::item_list);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(window_text(app->controls.get(control::item_count)), "2 items");
}

TEST(OpenRepositoryUi, AFolderThatCantBeOpenedChangesNothing) {
    testutil::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "first");
    std::filesystem::remove(prefs_path());
    Started main(path_to_string(scratch.path() / "first"), true);
    ASSERT_TRUE(main.window);
    const std::string title = window_text(main.window);
    const std::string missing = path_to_string(scratch.path() / "missing");
    std::string shown;
    {
        // open_repository doesn't return while its message box is up, so the driver has to exist
        // before the call. It keeps the text and answers OK with a posted message.
        wintest::DialogDriver driver([&](HWND dialog) {
            shown = wintest::message_box_text(dialog);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        AppBorrow app;
        ASSERT_TRUE(app);
        const auto recents = app->prefs.recents;
        open_repository(*app, " " + missing + "\\ ");
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(app->prefs.recents, recents);
        EXPECT_TRUE(app->assistant);
        EXPECT_EQ(path_to_string(app->repo->root()), key_of(scratch.path() / "first"));
    }
    // rfind with position 0 tests for a prefix. The message names the path without its blanks and
    // separator; the reason after the colon isn't compared.
    EXPECT_EQ(shown.rfind("Couldn't open " + missing + ": ", 0), 0u) << shown;
    EXPECT_EQ(window_text(main.window), title);
}

TEST(OpenRepositoryUi, AnUnreadableScriptLeavesTheRepositoryOpenWithoutAnAssistant) {
    testutil::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "repo");
    // The variable points to a file that was never created. It must be set before the window
    // starts, because the assistant is started along with the repository.
    testutil::ScopedEnv mock("QUORBEL_AI_MOCK", path_to_string(scratch.path() / "no-script.json"));
    std::filesystem::remove(prefs_path());
    Started main(path_to_string(scratch.path() / "repo"), true);
    AppBorrow app;
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->repo);
    EXPECT_FALSE(app->assistant);
    EXPECT_FALSE(app->events);
    ASSERT_TRUE(app->assistant_start_error);
    const std::string prefix = "The assistant couldn't start: ";
    EXPECT_EQ(app->assistant_start_error->rfind(prefix, 0), 0u);
    // Some reason must follow the prefix, whatever its wording.
    EXPECT_GT(app->assistant_start_error->size(), prefix.size());
}

TEST(OpenRepositoryUi, OutsideUiTestTheRecentsAreSavedAndReopened) {
    testutil::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "repo");
    const std::string key = key_of(scratch.path() / "repo");
    // The three starts below build on each other: the first saves the folder as a recent, the
    // second reopens it from there, and the third shows that ui-test mode leaves it closed.
    std::filesystem::remove(prefs_path());
    {
        Started main(path_to_string(scratch.path() / "repo"), false);
        // Read from disk while the window is still open, so the recents are saved on opening and
        // not just at exit.
        EXPECT_EQ(load_prefs().recents, std::vector<std::string>{key});
    }
    // The last repository opens again at the next start, but not in ui-test mode.
    {
        Started main(std::nullopt, false);
        AppBorrow app;
        ASSERT_TRUE(app && app->repo);
        EXPECT_EQ(path_to_string(app->repo->root()), key);
    }
    {
        Started main(std::nullopt, true);
        AppBorrow app;
        ASSERT_TRUE(app);
        EXPECT_FALSE(app->repo);
        EXPECT_EQ(window_text(main.window), "Quorbel");
    }
}

TEST(StartUpUi, PreferencesShapeTheWindow) {
    // A stored window that is too narrow (200) or too low (200) is dropped for 1400 by 900, while
    // the composer height is clamped: 20 becomes 56 and 9000 becomes 4000. The last row shows that
    // ui-test mode ignores the stored size and the maximized flag but keeps the composer height of
    // 300.
    const struct {
        std::optional<WindowRect> window;
        bool maximized;
        int composer_height;
        bool ui_test;
        int width, height;
        bool opens_maximized;
        int composer;
    } cases[] = {
        {WindowRect{10, 10, 200, 700}, false, 20, false, 1400, 900, false, 56},
        {WindowRect{10, 10, 900, 200}, false, 9000, false, 1400, 900, false, 4000},
        {WindowRect{10, 10, 1000, 700}, false, 300, false, 1000, 700, false, 300},
        {WindowRect{10, 10, 1000, 700}, true, 300, true, 1400, 900, false, 300},
    };
    for (const auto& c : cases) {
        Prefs stored = default_prefs();
        stored.window = c.window;
        stored.maximized = c.maximized;
        stored.composer_height = c.composer_height;
        stored.reopen_last_repo = true;
        write_prefs(stored);
        Started main(std::nullopt, c.ui_test);
        ASSERT_TRUE(main.window);
        RECT r{};
        GetWindowRect(main.window, &r);
        if (!c.opens_maximized) {
            EXPECT_EQ(r.right - r.left, c.width);
            EXPECT_EQ(r.bottom - r.top, c.height);
        }
        EXPECT_EQ(IsZoomed(main.window) != FALSE, c.opens_maximized);
        AppBorrow app;
        ASSERT_TRUE(app);
        EXPECT_EQ(app->prefs.composer_height, c.composer);
        EXPECT_FALSE(app->repo);  // reopen_last_repo with no recents opens nothing
    }
    // Later tests would otherwise start from the last row's preferences.
    std::filesystem::remove(prefs_path());
}

TEST(MessageLoop, ReturnInTheMessageBoxNeverReachesTheAccelerators) {
    std::filesystem::remove(prefs_path());
    Started main(std::nullopt, true);
    ASSERT_TRUE(main.window);
    // Binds plain Return to command 1310, which shows the assistant. If the key gets through to
    // the accelerators, assistant_visible turns true.
    ACCEL row{FVIRTKEY, VK_RETURN, 1310};
    HACCEL table = CreateAcceleratorTableW(&row, 1);
    ASSERT_TRUE(table);
    HWND composer = nullptr;
    HWND other = nullptr;
    {
        AppBorrow app;
        composer = app->controls.get(control::message_box);
        other = app->controls.get(control::favorites_list);
    }
    const LoopWindows loop{main.window, table, composer};
    auto assistant_visible = [] {
        AppBorrow app;
        return app->prefs.assistant_visible;
    };
    // False means that the message is left for normal dispatch, so the message box gets its
    // Return. The same key sent to another control is consumed, and the command has taken effect
    // by the time the call returns.
    MSG in_composer{composer, WM_KEYDOWN, VK_RETURN, 1, 0, {}};
    EXPECT_FALSE(pre_translate_message(in_composer, loop));
    EXPECT_FALSE(assistant_visible());
    MSG in_list{other, WM_KEYDOWN, VK_RETURN, 1, 0, {}};
    EXPECT_TRUE(pre_translate_message(in_list, loop));
    EXPECT_TRUE(assistant_visible());
    // A top-level window of its own never gets the main window's accelerators.
    Window host = wintest::make_host_window();
    MSG elsewhere{host.get(), WM_KEYDOWN, VK_RETURN, 1, 0, {}};
    EXPECT_FALSE(accelerators_apply(elsewhere, loop));
    DestroyAcceleratorTable(table);
}

TEST(MainWindowDrain, SplittersAndTheAskedComposerHeight) {
    testutil::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "repo");
    const std::string key = key_of(scratch.path() / "repo");
    std::filesystem::remove(prefs_path());
    Started main(path_to_string(scratch.path() / "repo"), true);
    // Borrows the app for the length of one read, so nothing is held when the next event is
    // pumped.
    auto fraction = [] {
        AppBorrow app;
        return app->split_fraction;
    };
    // The huge moves hit the limits: the fraction stops at 0.15 on one side and 0.85 on the other,
    // and each result is also saved for the repository.
    post_ui_event(SplitterMoved{193, -5000});
    pump();
    EXPECT_EQ(fraction(), 0.15);
    EXPECT_EQ(load_repo_prefs(key).split_fraction, 0.15);
    post_ui_event(SplitterMoved{193, 100000});
    pump();
    EXPECT_EQ(fraction(), 0.85);
    EXPECT_EQ(load_repo_prefs(key).split_fraction, 0.85);

    // The sidebar's width stops at 0 and doesn't turn negative.
    post_ui_event(SplitterMoved{190, -40});
    pump();
    {
        AppBorrow app;
        EXPECT_EQ(app->prefs.sidebar_width, 0);
    }
    // A height asked for through UI Automation is clamped and saved, also in ui-test mode.
    pending_composer_height = 0;
    post_message(main.window, kWakeMessage, 0, 0);
    pump();
    EXPECT_EQ(load_prefs().composer_height, 56);
    // -1 means that no height is being asked for. The second wake-up below must leave the saved 56
    // alone and not take -1 for a new request.
    EXPECT_EQ(pending_composer_height.load(), -1);
    post_message(main.window, kWakeMessage, 0, 0);
    pump();
    EXPECT_EQ(load_prefs().composer_height, 56);
}

TEST(MainWindowUi, TimersAndTheColourScheme) {
    std::filesystem::remove(prefs_path());
    Started main(std::nullopt, true);
    ASSERT_TRUE(main.window);
    HWND status = nullptr;
    {
        AppBorrow app;
        status = app->controls.get(control::status_message);
    }
    set_window_text(status, "Saved.");
    // Setting the window's own timer again with a short delay brings on the return to "Ready"
    // without the usual wait.
    SetTimer(main.window, kStatusReadyTimer, 1, nullptr);
    pump(100);
    EXPECT_EQ(window_text(status), "Ready");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // 0 in AppsUseLightTheme asks for dark apps.
    const DWORD dark = 0;
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dark),
                   sizeof(dark));
    // Taken after the registry has changed but before any message, so the checks below show that
    // the theme isn't read again for another setting's name or for a null one.
    const bool was_dark = theme_is_dark();
    SendMessageW(main.window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
    EXPECT_EQ(theme_is_dark(), was_dark);
    SendMessageW(main.window, WM_SETTINGCHANGE, 0, 0);
    EXPECT_EQ(theme_is_dark(), was_dark);
    SendMessageW(main.window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_TRUE(theme_is_dark());
    // With the value gone the theme must fall back to light once the next message arrives.
    RegDeleteValueW(key, L"AppsUseLightTheme");
    RegCloseKey(key);
    SendMessageW(main.window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_FALSE(theme_is_dark());
}

TEST(MainWindowUi, ClosingInUiTestModeStopsTheWatcherAndWritesNoPreferences) {
    testutil::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "repo");
    std::filesystem::remove(prefs_path());
    Started main(path_to_string(scratch.path() / "repo"), true);
    ASSERT_TRUE(main.window);
    post_close(main.window);
    pump();
    EXPECT_FALSE(IsWindow(main.window));
    EXPECT_FALSE(std::filesystem::exists(prefs_path()));
    // The app outlives its window, so its state can still be borrowed and checked after the close.
    AppBorrow app;
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->watcher);
    EXPECT_TRUE(app->assistant);  // stopped, not released, until the process ends
}

namespace {

// A timer callback gets no pointer of the caller's, so the entries it reads are handed over
// through this global.
std::vector<UINT> menu_seen;

// Runs inside the menu's own message loop. Until the popup exists it returns and lets the timer
// fire again. After that it stops the timer, collects the command ids and ends the menu, which
// lets the SendMessageW in the test return.
void CALLBACK end_menu_after_reading(HWND, UINT, UINT_PTR id, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (!popup) return;
    KillTimer(nullptr, id);
    menu_seen.clear();
    if (auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)))
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            menu_seen.push_back(GetMenuItemID(menu, i));
    EndMenu();
}

}  // namespace

TEST(MainWindowUi, RepositoryListMenusFollowTheRowUnderThePointer) {
    std::filesystem::remove(prefs_path());
    Started main(std::nullopt, true);
    ASSERT_TRUE(main.window);
    HWND favorites = nullptr;
    HWND recents = nullptr;
    {
        AppBorrow app;
        favorites = app->controls.get(control::favorites_list);
        recents = app->controls.get(control::recents_list);
    }
    // One row in each list gives the pointer a row to be on and empty space below it.
    for (HWND list : {favorites, recents}) {
        ShowWindow(list, SW_SHOW);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"C:\\one"));
    }
    // Off the row, the entry that acts on a row is gone and the list's general one stays: 1006 for
    // the favourites, 1505 for the recents.
    const struct {
        HWND list;
        bool on_row;
        std::vector<UINT> ids;
    } cases[] = {
        {favorites, true, {1503, 1006}},
        {favorites, false, {1006}},
        {recents, true, {1504, 1505}},
        {recents, false, {1505}},
    };
    for (const auto& c : cases) {
        RECT row{};
        SendMessageW(c.list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
        // The row's rectangle is in the list's client coordinates, while the cursor is set in
        // screen coordinates. 40 pixels below the only row is empty space.
        POINT at{row.left + 5, c.on_row ? row.top + 2 : row.bottom + 40};
        ClientToScreen(c.list, &at);
        SetCursorPos(at.x, at.y);
        menu_seen.clear();
        // Must be set before the message is sent, because WM_CONTEXTMENU doesn't return until the
        // menu is closed.
        SetTimer(nullptr, 0, 20, end_menu_after_reading);
        // The menu key gives −1: the pointer's position picks the row.
        SendMessageW(main.window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(c.list), -1);
        EXPECT_EQ(menu_seen, c.ids);
        EXPECT_EQ(context_row(), c.on_row ? 0 : -1);
    }
}

TEST(MainWindowUi, TheToolbarIsDrawnInTheLook) {
    Window host = wintest::make_host_window();
    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD, 0, 0, 200, 30, host.get(),
                                   nullptr, nullptr, nullptr);
    ASSERT_TRUE(toolbar);
    HDC screen = GetDC(nullptr);
    MemoryDc dc(CreateCompatibleDC(screen));
    // Made from the screen's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with that would lose the colours read back below.
    Bitmap bitmap(CreateCompatibleBitmap(screen, 100, 40));
    ReleaseDC(nullptr, screen);
    // Declared after the bitmap and the DC, so it is destroyed before either of them.
    SelectedObject selected(dc.get(), bitmap.get());
    // Returns the record along with the answer, because in the light theme the colours are handed
    // back through it.
    auto draw = [&](UINT state, DWORD stage = CDDS_ITEMPREPAINT) {
        NMTBCUSTOMDRAW nm{};
        nm.nmcd.hdr.hwndFrom = toolbar;
        nm.nmcd.hdr.code = NM_CUSTOMDRAW;
        nm.nmcd.dwDrawStage = stage;
        nm.nmcd.hdc = dc.get();
        nm.nmcd.rc = {0, 0, 100, 40};
        nm.nmcd.uItemState = state;
        nm.nmcd.dwItemSpec = 1301;
        return std::pair{draw_toolbar_item(nm), nm};
    };
    const bool was_dark = theme_is_dark();
    build_theme(96, false);
    EXPECT_EQ(draw(0, CDDS_PREPAINT).first, CDRF_NOTIFYITEMDRAW);
    EXPECT_EQ(draw(0, CDDS_POSTPAINT).first, std::nullopt);
    // In the light theme the toolbar draws the button itself, with the colours filled in here. In
    // the dark theme the function draws all of it and answers CDRF_SKIPDEFAULT.
    const auto [light, record] = draw(CDIS_CHECKED);
    EXPECT_EQ(light, TBCDRF_HILITEHOTTRACK);
    EXPECT_EQ(record.clrText, theme_palette().text);
    EXPECT_EQ(record.clrHighlightHotTrack, theme_palette().highlight);

    build_theme(96, true);
    const Palette dark = theme_palette();
    // The order of precedence: a disabled button gets no box even when checked, and a pressed one
    // shows the pressed grey instead of the checked highlight.
    const struct {
        UINT state;
        COLORREF box;
    } cases[] = {
        {CDIS_CHECKED, dark.highlight},
        {CDIS_CHECKED | CDIS_DISABLED, dark.window},
        {CDIS_SELECTED | CDIS_CHECKED, RGB(0x4A, 0x4A, 0x4A)},
        {CDIS_HOT, RGB(0x3A, 0x3A, 0x3A)},
        {0, dark.window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(draw(c.state).first, CDRF_SKIPDEFAULT);
        // The point (90, 20) lies inside the box near its right edge. The corner (0, 0) must keep
        // the window colour, so the box may not cover the whole rectangle.
        EXPECT_EQ(GetPixel(dc.get(), 90, 20), c.box) << c.state;
        EXPECT_EQ(GetPixel(dc.get(), 0, 0), dark.window) << c.state;
    }
    // The theme is shared by the whole process, so the one found at the start is put back for
    // later tests.
    build_theme(96, was_dark);
}
