/*
 * Starts the real main window for each test, drives it with window messages and a moved mouse
 * cursor, and checks the controls, their places and the saved preferences. The preferences file is
 * shared by all the tests, so it is deleted before each start and every window begins with the
 * defaults. Controls are looked up through a short borrow of the app, which must be given back
 * before a close can finish.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include "plan/prefs.h"
#include "shell/controls.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "webview/webview.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

// Owns one main window for the length of a test. The destructor also runs when an ASSERT leaves
// the test early, and after tests that have already closed the window themselves.
struct MainWindow {
    HWND window = nullptr;
    // The tests that read saved preferences back from disk pass false here; the others keep the
    // default.
    explicit MainWindow(bool ui_test = true) {
        // Must come before start_app, or widths saved by an earlier test would be loaded and the
        // expected numbers below would not hold.
        std::filesystem::remove(prefs_path());
        window = start_app(std::nullopt, ui_test);
        pump();
    }
    ~MainWindow() { wintest::close_main_window(window); }
    // The borrow ends on return, so callers can send messages to the handle without holding the
    // app. Gives null when the app can't be borrowed.
    HWND control(int id) const {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
};

RECT place_of(HWND window) {
    return wintest::window_place(window);
}

}  // namespace

// Walks the program's own control table, so a control added there is checked without a change
// here, apart from the kinds and ids skipped in the loop.
TEST(MainWindowUi, EveryControlOfTheTableExists) {
    MainWindow main;
    ASSERT_TRUE(main.window);
    EXPECT_EQ(wintest::class_name(main.window), "QuorbelMain");
    EXPECT_EQ(window_text(main.window), "Quorbel");
    for (const ControlSpec& spec : main_control_table()) {
        if (spec.kind == ControlKind::Tooltip) continue;
        HWND control = main.control(spec.id);
        if (spec.id == 141 || spec.id == 168) continue;  // RichEdit may be missing under Wine
        if (spec.id == 105) continue;  // the banner's button names what the banner asks for
        ASSERT_TRUE(control) << spec.id;
        EXPECT_EQ(GetDlgCtrlID(control), spec.id);
        // Links and combo boxes are left out of the text comparison, as are entries whose text is
        // empty in the table.
        if (spec.kind == ControlKind::Child && spec.class_name != std::wstring_view(WC_LINK) &&
            spec.class_name != std::wstring_view(L"COMBOBOX") && !spec.text.empty()) {
            EXPECT_EQ(window_text(control), spec.text) << spec.id;
        }
        const bool shown = IsWindowVisible(control) != FALSE;
        // Only hidden entries are checked. The opposite can't be demanded, since a control not
        // marked hidden is still invisible while its parent panel is.
        if (spec.hidden) {
            EXPECT_FALSE(shown) << spec.id;
        }
    }
    EXPECT_EQ(window_text(main.control(control::status_message)), "Ready");
    EXPECT_EQ(wintest::class_name(GetParent(main.control(control::status_message))),
              "QuorbelPanel");
    EXPECT_EQ(GetWindowLongPtrW(main.control(control::composer_splitter), GWLP_USERDATA), 1);
    EXPECT_EQ(SendMessageW(main.control(control::filter_combo), CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(main.control(control::priority_combo), CB_GETCOUNT, 0, 0), 4);
    EXPECT_FALSE(
        IsWindowVisible(main.control(control::assistant_panel)));  // assistant hidden until toggled
    EXPECT_TRUE(GetMenu(main.window));
}

// Expects a machine where the web view can't be used. The commands are sent to the main window by
// number, and the toolbar, filter and menus must then agree with each other.
TEST(MainWindowUi, TheMissingWebViewShowsTheBannerAndTogglesFollow) {
    MainWindow main;
    ASSERT_TRUE(main.window);
    EXPECT_EQ(current_webview_state(), 3);
    EXPECT_TRUE(IsWindowVisible(main.control(control::banner)));
    EXPECT_EQ(window_text(main.control(control::banner_action)), "Get WebView2");
    HWND toolbar = GetDlgItem(GetDlgItem(main.window, control::rebar), control::toolbar);
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0), 12);
    EXPECT_FALSE(SendMessageW(toolbar, TB_ISBUTTONENABLED, 1400, 0));
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONCHECKED, 1301, 0));
    SendMessageW(main.window, WM_COMMAND, 1310, 0);
    EXPECT_TRUE(IsWindowVisible(main.control(control::assistant_panel)));
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONCHECKED, 1310, 0));
    SendMessageW(main.window, WM_COMMAND, 1303, 0);
    EXPECT_TRUE(SendMessageW(toolbar, TB_ISBUTTONCHECKED, 1303, 0));
    SendMessageW(main.window, WM_COMMAND, 1308, 0);
    // The command sent just before changes the filter too, so the combo box must have moved to its
    // second entry.
    EXPECT_EQ(SendMessageW(main.control(control::filter_combo), CB_GETCURSEL, 0, 0), 1);
    // The menus reflect the same state when they open.
    HMENU view = GetSubMenu(GetMenu(main.window), 2);
    // No menu is really opened, so the message that comes before one is sent by hand; the 2 is the
    // same position that GetSubMenu was given.
    SendMessageW(main.window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), 2);
    EXPECT_NE(GetMenuState(view, command::view_preview, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_NE(GetMenuState(view, command::assistant, MF_BYCOMMAND) & MF_CHECKED, 0u);
    // The window was started without a repository, and the entry for a new feature is greyed. A
    // search by command also looks into submenus, so the menu bar's handle is enough.
    EXPECT_NE(GetMenuState(GetMenu(main.window), command::new_feature, MF_BYCOMMAND) & MF_GRAYED,
              0u);
}

TEST(MainWindowUi, LayoutFollowsAResize) {
    MainWindow main;
    ASSERT_TRUE(main.window);
    // The size is that of the whole window with its frame, so the client area is read afterwards
    // and not assumed to be 1000 by 700.
    SetWindowPos(main.window, nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_NOMOVE);
    pump(300);
    const RECT client = client_rect(main.window);
    const RECT status = place_of(main.control(control::status_bar));
    EXPECT_EQ(status.bottom, client.bottom);
    EXPECT_EQ(status.right, client.right);
    const RECT document = place_of(main.control(control::document_panel));
    EXPECT_EQ(document.right, client.right);
}

// Follows a width and a height from the input to the preferences: the sidebar's is saved at the
// close, the composer's at each key press.
TEST(MainWindowUi, SplittersMoveByMouseAndKeyboardAndSave) {
    MainWindow main(false);
    ASSERT_TRUE(main.window);
    HWND splitter = main.control(control::sidebar_splitter);
    const RECT before = place_of(main.control(control::sidebar));
    SendMessageW(splitter, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 5));
    ASSERT_EQ(GetCapture(), splitter);
    POINT target{before.right + 100, before.top + 50};
    ClientToScreen(main.window, &target);
    // The move message below carries the position 0, so the real cursor must be at the target for
    // the splitter to find it.
    SetCursorPos(target.x, target.y);
    SendMessageW(splitter, WM_MOUSEMOVE, MK_LBUTTON, 0);
    SendMessageW(splitter, WM_LBUTTONUP, 0, 0);
    pump();
    EXPECT_NE(GetCapture(), splitter);
    const RECT after = place_of(main.control(control::sidebar));
    // The splitter was grabbed 2 pixels from its left edge and the cursor went 100 past the
    // sidebar, so the edge moves by 100 - 2 = 98.
    EXPECT_NEAR(after.right - before.right, 98, 2);
    {
        // The borrow is kept to this block, so it is given back before the next messages are sent.
        AppBorrow app;
        ASSERT_TRUE(app);
        EXPECT_NEAR(app->prefs.sidebar_width, 240 + 98, 2);
    }
    // The composer splitter moves by 10 per arrow key and saves at once. Without an API key the
    // message box has never been laid out, so it can't grow past its default of 120.
    HWND composer = main.control(control::composer_splitter);
    SendMessageW(composer, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(composer, WM_KEYDOWN, VK_DOWN, 0);
    pump();
    // Two presses down from the default: 120 - 10 - 10 = 100.
    EXPECT_EQ(load_prefs().composer_height, 100);
    SendMessageW(composer, WM_KEYDOWN, VK_UP, 0);
    pump();
    EXPECT_EQ(load_prefs().composer_height, 110);
    SendMessageW(composer, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(composer, WM_KEYDOWN, VK_UP, 0);
    pump();
    // From 110 the first press reaches 120 and the second changes nothing, because that is the
    // limit here.
    EXPECT_EQ(load_prefs().composer_height, 120);
    // Other splitters ignore the keyboard.
    SendMessageW(splitter, WM_KEYDOWN, VK_LEFT, 0);
    pump();
    EXPECT_NEAR(place_of(main.control(control::sidebar)).right, after.right, 0);
    // The dragged width reaches the disk when the window closes.
    SendMessageW(main.window, WM_CLOSE, 0, 0);
    // Nothing holds the app at this point, so the window is already gone when SendMessageW
    // returns.
    EXPECT_FALSE(IsWindow(main.window));
    EXPECT_NEAR(load_prefs().sidebar_width, 338, 2);
}

// A close that arrives while the app is borrowed must not destroy the window under the borrower;
// it is carried out once the borrow ends.
TEST(MainWindowUi, ACloseDuringAModalLoopWaitsAndSaves) {
    MainWindow main(false);
    ASSERT_TRUE(main.window);
    {
        AppBorrow held;  // what a handler showing a message box holds
        ASSERT_TRUE(held);
        // Changed only in memory, so finding 300 on disk at the end shows that the delayed close
        // still saved.
        held->prefs.list_width = 300;
        SendMessageW(main.window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(main.window));
    }
    const DWORD until = GetTickCount() + 2000;
    // The delayed close needs messages to be handled, so the loop pumps while it waits and gives
    // up after two seconds.
    while (IsWindow(main.window) && GetTickCount() < until) {
        pump();
        Sleep(10);
    }
    EXPECT_FALSE(IsWindow(main.window));
    EXPECT_EQ(load_prefs().list_width, 300);
}
