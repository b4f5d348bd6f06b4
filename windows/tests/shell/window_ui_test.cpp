// The main window's own loops and its life: moving and sizing it while timers and queued events
// wait, the placement it is closed with and opened in again, and what closing it closes.
#include "shell/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "plan/prefs.h"
#include "plan/settings.h"
#include "plan_window.h"
#include "shell/window_place.h"
#include "state/commands.h"
#include "state/ui_events.h"
#include "webview/webview.h"
#include "webview/webview_scripted.h"

namespace fs = std::filesystem;

namespace {

using namespace plan_window;

class WindowUi : public PlanWindow {
  public:
    void SetUp() override {
        SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full_drag_, 0);
        // Each step of a keyboard move or size then moves the window, as dragging does.
        SystemParametersInfoW(SPI_SETDRAGFULLWINDOWS, TRUE, nullptr, 0);
        PlanWindow::SetUp();
    }
    void TearDown() override {
        PlanWindow::TearDown();
        SystemParametersInfoW(SPI_SETDRAGFULLWINDOWS, full_drag_, nullptr, 0);
    }

    /// A timer of the window and a queued command, both due while a modal loop runs.
    void queue_timer_and_command() {
        set_window_text(control(control::status_message), "Working");
        SetTimer(window_, kStatusReadyTimer, 30, nullptr);
        post_ui_event(CommandEvent{command::assistant});
    }
    bool timer_and_command_handled() {
        return status_text() == "Ready" && IsWindowVisible(control(control::assistant_panel));
    }

    /// Runs a keyboard move or size (`command` SC_MOVE or SC_SIZE) with three arrow presses;
    /// while it runs, checks that the children follow each step and that a timer and a queued
    /// command are handled before the loop ends. Returns the window's rectangle after it.
    RECT move_or_size(WPARAM command, WPARAM arrow) {
        wintest::MessageCounter entered(window_, WM_ENTERSIZEMOVE);
        wintest::MessageCounter left(window_, WM_EXITSIZEMOVE);
        RECT before{};
        GetWindowRect(window_, &before);
        bool laid_out = false;
        wintest::Steps steps({
            [&] {
                PostMessageW(window_, WM_SYSCOMMAND, command, 0);
                return true;
            },
            [&] {
                // The first arrow picks the border (or starts the move), the next ones move it.
                for (int i = 0; i < 3; ++i) PostMessageW(window_, WM_KEYDOWN, arrow, 0);
                return true;
            },
            [&] {
                RECT now{};
                GetWindowRect(window_, &now);
                if (entered.count() != 1 || EqualRect(&now, &before)) return false;
                const RECT client = client_rect(window_);
                const RECT status = wintest::window_place(control(control::status_bar));
                laid_out = status.bottom == client.bottom && status.right == client.right;
                queue_timer_and_command();
                return true;
            },
            [&] {
                if (!timer_and_command_handled()) return false;
                EXPECT_EQ(left.count(), 0) << "still moving or sizing";
                PostMessageW(window_, WM_KEYDOWN, VK_RETURN, 0);
                return true;
            },
        });
        EXPECT_TRUE(run_until([&] { return steps.done() && left.count() == 1; }));
        EXPECT_TRUE(laid_out);
        RECT after{};
        GetWindowRect(window_, &after);
        return after;
    }

    BOOL full_drag_ = TRUE;
};

}  // namespace

TEST_F(WindowUi, MovingAndSizingLeaveTheStateFreeForLayoutTimersAndEvents) {
    SetWindowPos(window_, nullptr, 100, 50, 1200, 800, SWP_NOZORDER);
    RECT before{};
    GetWindowRect(window_, &before);
    const RECT sized = move_or_size(SC_SIZE, VK_RIGHT);
    EXPECT_NE(sized.right, before.right);
    EXPECT_EQ(sized.left, before.left);
    command(command::assistant);  // hide it again for the move
    const RECT moved = move_or_size(SC_MOVE, VK_DOWN);
    EXPECT_GT(moved.top, sized.top);
    EXPECT_EQ(moved.bottom - moved.top, sized.bottom - sized.top);
}

TEST_F(WindowUi, TheSystemMenuLeavesTheStateFreeForTimersAndEvents) {
    auto menu_shown = [] {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr))
            if (IsWindowVisible(w)) return true;
        return false;
    };
    SetForegroundWindow(window_);
    wintest::Steps steps({
        [&] {
            wintest::send_keys({VK_MENU, VK_SPACE});
            return true;
        },
        [&] {
            if (!menu_shown()) return false;
            queue_timer_and_command();
            return true;
        },
        [&] {
            if (!timer_and_command_handled()) return false;
            EXPECT_TRUE(menu_shown()) << "handled only after the menu closed";
            EndMenu();
            return true;
        },
    });
    EXPECT_TRUE(run_until([&] { return steps.done() && !menu_shown(); }));
}

TEST_F(WindowUi, ThePreviewSplitterStaysWhereItIsDroppedAndTheRepositoryKeepsIt) {
    write_plan(dir_.path());
    open(dir_.path());
    open_document_at(kFeature);
    command(command::view_split);
    wintest::pump();
    HWND splitter = control(control::preview_splitter);
    ASSERT_TRUE(splitter && IsWindowVisible(splitter));
    const RECT before = wintest::window_place(splitter);
    RECT on_screen{};
    GetWindowRect(splitter, &on_screen);
    const POINT grab{(on_screen.left + on_screen.right) / 2,
                     (on_screen.top + on_screen.bottom) / 2};
    SetForegroundWindow(window_);
    wintest::drag_screen(grab, {grab.x + 150, grab.y});
    const auto landed = [&] { return wintest::window_place(splitter).left; };
    EXPECT_TRUE(run_until([&] { return std::abs(landed() - (before.left + 150)) <= 1; }))
        << before.left << " -> " << landed();
    EXPECT_EQ(wintest::window_place(splitter).top, before.top);

    std::string key;
    double fraction = 0;
    with_app([&](App& app) {
        key = path_to_string(app.repo->root());
        fraction = app.split_fraction;
    });
    EXPECT_EQ(load_repo_prefs(key).split_fraction, fraction);
    // The fraction is of the document body the panel lays out: a document opened again in the
    // split view puts the splitter where it was dropped.
    command(command::close_tab);
    open_document_at(kBug);
    wintest::pump();
    EXPECT_LE(std::abs(landed() - (before.left + 150)), 1);
}

TEST_F(WindowUi, ThePlacementComesBackAsItWasSaved) {
    TearDown();
    // A first run, not in ui-test mode, opens where the file says and saves where it closed.
    Prefs prefs = default_prefs();
    prefs.window = WindowRect{120, 90, 1000, 700};
    save_prefs(prefs);
    window_ = start_app(std::nullopt, false);
    ASSERT_TRUE(window_);
    auto placement = read_window_placement(window_);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->normal, (WindowRect{120, 90, 1000, 700}));
    EXPECT_FALSE(IsZoomed(window_));
    ShowWindow(window_, SW_MAXIMIZE);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(window_));
    wintest::close_main_window(window_);
    EXPECT_EQ(load_prefs().window, (WindowRect{120, 90, 1000, 700}));
    EXPECT_TRUE(load_prefs().maximized);

    // The next run is maximised over the same restored rectangle, and saves it unchanged.
    window_ = start_app(std::nullopt, false);
    ASSERT_TRUE(window_);
    EXPECT_TRUE(IsZoomed(window_));
    ShowWindow(window_, SW_RESTORE);
    RECT restored{};
    GetWindowRect(window_, &restored);
    EXPECT_EQ(read_window_placement(window_)->normal,
              (WindowRect{restored.left, restored.top, restored.right - restored.left,
                          restored.bottom - restored.top}));
    EXPECT_EQ(read_window_placement(window_)->normal, (WindowRect{120, 90, 1000, 700}));
    SendMessageW(window_, WM_CLOSE, 0, 0);
    wintest::close_main_window(window_);
    EXPECT_EQ(load_prefs().window, (WindowRect{120, 90, 1000, 700}));
    EXPECT_FALSE(load_prefs().maximized);
    start();
}

TEST_F(WindowUi, ClosingTheWindowClosesThePreviewPage) {
    TearDown();
    auto web = std::make_shared<ScriptedWebView>();
    set_webview_state(0);
    set_webview_backend(make_scripted_webview_backend(web));
    start();
    auto page = web->latest(WebPageKind::Preview);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->closed);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_));
    // Closed by the shut-down itself: App lives on in its slot until the process ends.
    EXPECT_TRUE(page->closed);
    with_app([](App& app) { EXPECT_FALSE(app.preview_controller); });
    set_webview_backend(nullptr);
    set_webview_state(0);
}
