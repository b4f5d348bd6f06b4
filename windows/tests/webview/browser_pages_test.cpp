// The preview and the review page as a user meets them: the program's own WebView2 backend over
// the stand-in runtime in its browser mode, where each page is a real Chromium page shown in the
// program's window and fed its input. Skipped only when Chromium can't start here.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ai/mock.h"
#include "assistant/assistant_panel.h"
#include "assistant/review.h"
#include "plan/repo.h"
#include "shell/app.h"
#include "stand_in_runtime.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "test_util.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/preview.h"
#include "webview/webview.h"
#include "webview/webview2_backend.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using wintest::pump;

/// Handles messages until `done` holds; false after `ms`.
bool pump_until(const std::function<bool()>& done, DWORD ms = 20000) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        if (done()) return true;
        pump(20);
    }
    return done();
}

// Starts the window over the browser runtime; ends the test when it was skipped or failed.
#define START_PAGES()                                 \
    do {                                              \
        start();                                      \
        if (IsSkipped() || HasFatalFailure()) return; \
    } while (false)

class BrowserPages : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    testutil::TempDir local;
    testutil::ScopedEnv local_app{"LOCALAPPDATA", local.path().string()};
    testutil::ScopedEnv today{"QUORBEL_TODAY", "2026-12-26"};
    testutil::ScopedEnv engine{"QUORBEL_STAND_IN_ENGINE", "browser"};
    std::optional<wintest::StandInRuntime> runtime;
    std::vector<std::string> opened;
    HWND window = nullptr;

    // Opens the main window over the stand-in in its browser mode; skips the test when
    // Chromium can't start at all.
    void start() {
        runtime.emplace(wintest::StandInRuntime::Install::Evergreen);
        ASSERT_TRUE(runtime->ready());
        set_shell_open_hook([this](std::string_view target) { opened.emplace_back(target); });
        set_webview_state(0);
        set_webview_backend(make_system_webview2_backend());
        window = wintest::start_main_window_on(dir.path());
        ASSERT_TRUE(window);
        {
            AppBorrow app;
            map_repo_host(*app);
        }
        ASSERT_TRUE(pump_until([] { return current_webview_state() >= 2; }, 60000));
        if (current_webview_state() == 3) {
            const json failure = runtime->report()["browser_failure"];
            if (failure.is_object() && failure["stage"] == "launch")
                GTEST_SKIP() << "Chromium can't start here: "
                             << failure["message"].get<std::string>();
            FAIL() << "the browser runtime failed: " << failure.dump();
        }
        ASSERT_TRUE(pump_until([] {
            AppBorrow app;
            return app && app->preview_ready;
        })) << runtime->report().dump();
    }

    void TearDown() override {
        if (IsWindow(window)) SendMessageW(window, WM_CLOSE, 0, 0);
        wintest::close_main_window(window);
        set_webview_state(0);
        set_webview_backend(nullptr);
        pump();
        if (runtime) {
            // The browser ends with the environment, and the page windows with it.
            EXPECT_TRUE(pump_until([this] { return runtime->report()["browsers"] == 0; }));
            pump();
            const json after = runtime->report();
            EXPECT_EQ(after["live"], 0) << after.dump();
            EXPECT_EQ(after["handlers_held"], 0);
            EXPECT_EQ(after["pending_tasks"], 0);
            runtime.reset();
        }
        set_shell_open_hook(nullptr);
        while (pop_ui_event()) {
        }
    }

    json page(std::size_t index) const {
        const json pages = runtime->report()["pages"];
        return index < pages.size() ? pages[index] : json();
    }
    HWND page_window(std::size_t index) const {
        return reinterpret_cast<HWND>(page(index).value("window", std::uintptr_t{0}));
    }
    /// The value of `script` in page `index` (promises awaited); null after an error.
    json eval(std::size_t index, const std::string& script) const {
        const json answer =
            runtime->call({{"op", "evaluate"}, {"page", index}, {"script", script}});
        if (answer.contains("error")) {
            ADD_FAILURE() << script << ": " << answer["error"];
            return nullptr;
        }
        return answer["value"];
    }
    /// Waits until `condition` (a script) is true in page `index`.
    bool page_holds(std::size_t index, const std::string& condition, DWORD ms = 20000) {
        return pump_until([&] { return eval(index, "!!(" + condition + ")") == true; }, ms);
    }
    HWND control(int id) {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    void open(const std::string& path, ViewMode view = ViewMode::Split) {
        SendMessageW(window, WM_COMMAND,
                     view == ViewMode::Split ? command::view_split : command::view_preview, 0);
        AppBorrow app;
        ASSERT_TRUE(app);
        open_document(*app, path);
    }
    /// Clicks, as the mouse would, the middle of the first element `selector` names in page
    /// `index`.
    void click(std::size_t index, const std::string& selector) {
        const json at =
            eval(index, "(() => { const e = document.querySelector(" + json(selector).dump() +
                            "); e.scrollIntoView({block: 'center'}); const r = "
                            "e.getBoundingClientRect(); return [r.left + r.width / 2, "
                            "r.top + r.height / 2]; })()");
        ASSERT_TRUE(at.is_array()) << selector;
        HWND target = page_window(index);
        const LPARAM where = MAKELPARAM(static_cast<int>(at[0].get<double>()),
                                        static_cast<int>(at[1].get<double>()));
        PostMessageW(target, WM_MOUSEMOVE, 0, where);
        PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, where);
        PostMessageW(target, WM_LBUTTONUP, 0, where);
    }
};

TEST_F(BrowserPages, ThePreviewShowsTheOpenDocumentInTheWindowAndFollowsEdits) {
    testutil::write_file(dir / "spec.md", "# The product\n\nFirst words.\n");
    START_PAGES();
    open("spec.md");
    ASSERT_TRUE(
        page_holds(0, "document.querySelector('#content h1')?.textContent === 'The product'"));

    // The page is shown where the layout puts the preview, painted from the page's frames.
    HWND shown = page_window(0);
    ASSERT_TRUE(IsWindow(shown));
    EXPECT_EQ(GetParent(shown), GetParent(control(control::editor)));
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_TRUE(pump_until([&] { return page(0)["frames_painted"].get<int>() > 0; }));

    wintest::type_text(control(control::editor), "Typed. ");
    EXPECT_TRUE(page_holds(0, "document.querySelector('#content').textContent.includes('Typed.')"));
}

}  // namespace
