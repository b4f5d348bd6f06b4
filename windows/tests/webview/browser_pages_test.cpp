// The preview and the review page as a user meets them: the program's own WebView2 backend over
// the stand-in runtime in its browser mode, where each page is a real Chromium page shown in the
// program's window and fed its input. Skipped only when Chromium can't start here.
#include <windows.h>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ai/assistant.h"
#include "ai/mock.h"
#include "assistant/review.h"
#include "plan/repo.h"
#include "selftest/selftest.h"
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
        window = wintest::start_main_window_over_runtime(dir.path());
        ASSERT_TRUE(window);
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
    /// Presses `key` in page `index` as the keyboard would, with Ctrl held when asked, and
    /// handles messages until `done` holds; whether it did.
    bool press(std::size_t index, UINT key, bool ctrl, const std::function<bool()>& done) {
        BYTE saved[256]{};
        GetKeyboardState(saved);
        BYTE keys[256];
        std::copy(std::begin(saved), std::end(saved), std::begin(keys));
        keys[VK_CONTROL] = keys[VK_LCONTROL] = ctrl ? 0x80 : 0;
        SetKeyboardState(keys);
        HWND target = page_window(index);
        PostMessageW(target, WM_KEYDOWN, key, 1);
        if (key >= 'A' && key <= 'Z' && ctrl) PostMessageW(target, WM_CHAR, key - 'A' + 1, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        const bool happened = pump_until(done, 10000);
        SetKeyboardState(saved);
        return happened;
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
    testutil::write_file(dir / "spec.md",
                         "# The product\n\nFirst words.\n\n```mermaid\ngraph TD\n  A --> B\n```\n");
    START_PAGES();
    open("spec.md");
    ASSERT_TRUE(
        page_holds(0, "document.querySelector('#content h1')?.textContent === 'The product'"));
    // The page's diagram count comes back as a script's result.
    EXPECT_TRUE(pump_until([&] {
        return window_text(control(control::preview_status)) ==
               "Preview: 1 diagram rendered as SVG";
    }));

    // The page is shown where the layout puts the preview, painted from the page's frames at
    // the window's size.
    HWND shown = page_window(0);
    ASSERT_TRUE(IsWindow(shown));
    EXPECT_EQ(GetParent(shown), GetParent(control(control::editor)));
    EXPECT_TRUE(IsWindowVisible(shown));
    const auto painted_at_window_size = [&] {
        RECT client{};
        GetClientRect(shown, &client);
        const json p = page(0);
        return p["frames_painted"].get<int>() > 0 &&
               p["frame_size"] == json{client.right, client.bottom};
    };
    EXPECT_TRUE(pump_until(painted_at_window_size));

    wintest::type_text(control(control::editor), "Typed. ");
    EXPECT_TRUE(page_holds(0, "document.querySelector('#content').textContent.includes('Typed.')"));

    // A wider preview gets frames of its new size; the source view hides it.
    const RECT split = wintest::window_place(shown);
    SendMessageW(window, WM_COMMAND, command::view_preview, 0);
    EXPECT_GT(wintest::window_place(shown).right - wintest::window_place(shown).left,
              split.right - split.left);
    EXPECT_TRUE(pump_until(painted_at_window_size));
    SendMessageW(window, WM_COMMAND, command::view_source, 0);
    EXPECT_FALSE(IsWindowVisible(shown));
}

TEST_F(BrowserPages, WithoutChromiumTheRuntimeFailsAndTheProgramSaysWebView2IsMissing) {
    testutil::ScopedEnv missing{"QUORBEL_CHROMIUM", "/nonexistent/chromium"};
    testutil::write_file(dir / "spec.md", "# The product\n");
    runtime.emplace(wintest::StandInRuntime::Install::Evergreen);
    ASSERT_TRUE(runtime->ready());
    window = wintest::start_main_window_over_runtime(dir.path());
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([] { return current_webview_state() >= 2; }));
    EXPECT_EQ(current_webview_state(), 3);
    EXPECT_EQ(runtime->report()["browser_failure"],
              (json{{"stage", "launch"}, {"message", "/nonexistent/chromium isn't installed"}}));
    AppBorrow app;
    EXPECT_EQ(app->banner, BannerKind::WebViewMissing);
    EXPECT_FALSE(app->preview_controller);
}

TEST_F(BrowserPages, ATaskBoxClickedInThePreviewIsTickedAndCtrlSThereSavesIt) {
    testutil::write_file(dir / "plan.md",
                         "---\nid: x\n---\n# Plan\n\n- [ ] Write it\n- [ ] Ship it\n");
    START_PAGES();
    open("plan.md");
    ASSERT_TRUE(
        page_holds(0, "document.querySelectorAll('input.task-list-item-checkbox').length == 2"));

    click(0, "li[data-line='6'] input.task-list-item-checkbox");
    HWND editor = control(control::editor);
    ASSERT_TRUE(pump_until([&] {
        return wintest::with_line_feeds(get_editor_text(editor)).find("- [x] Ship it") !=
               std::string::npos;
    }));
    EXPECT_NE(wintest::with_line_feeds(get_editor_text(editor)).find("- [ ] Write it"),
              std::string::npos);
    // The page shows the tick only once the host has rendered the edited text.
    EXPECT_TRUE(page_holds(0, "document.querySelector(\"li[data-line='6'] input\").checked"));
    EXPECT_EQ(testutil::read_file(dir / "plan.md").value_or("").find("[x]"), std::string::npos);

    // The page had the focus from the click; Ctrl+S there is the program's Save.
    EXPECT_EQ(GetFocus(), page_window(0));
    EXPECT_TRUE(press(0, 'S', true, [&] {
        return testutil::read_file(dir / "plan.md").value_or("").find("- [x] Ship it") !=
               std::string::npos;
    }));
    // A key that isn't one of the program's reaches the page: Ctrl+A selects its text.
    EXPECT_TRUE(press(0, 'A', true, [&] {
        return eval(0, "window.getSelection().toString().includes('Write it')") == true;
    }));
}

TEST_F(BrowserPages, ThePreviewScrollsWithTheEditor) {
    std::string text = "# Long\n\n";
    for (int i = 1; i <= 150; ++i) text += "Paragraph " + std::to_string(i) + ".\n\n";
    testutil::write_file(dir / "long.md", text);
    START_PAGES();
    open("long.md");
    ASSERT_TRUE(page_holds(0, "document.querySelectorAll('#content p').length == 150"));
    EXPECT_LT(eval(0, "window.scrollY").get<double>(), 50);

    HWND editor = control(control::editor);
    SendMessageW(editor, EM_LINESCROLL, 0, 120);
    const int top = static_cast<int>(SendMessageW(editor, EM_GETFIRSTVISIBLELINE, 0, 0));
    ASSERT_GT(top, 100);
    // The block at the editor's top line comes to the top of the page.
    const std::string at_top =
        "(() => { const p = [...document.querySelectorAll('#content [data-line]')].find((e) => "
        "e.getBoundingClientRect().bottom > 13); return p ? Number(p.dataset.line) : -1; })()";
    ASSERT_TRUE(page_holds(0, at_top + " >= " + std::to_string(top - 2))) << eval(0, at_top);
    EXPECT_LE(eval(0, at_top).get<int>(), top);
}

TEST_F(BrowserPages, RepositoryImagesShowAndAddressesOutsideTheRepositoryAreRefused) {
    std::string png;
    const unsigned char pixels[] = {200, 30, 30, 30, 30, 200};
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
        },
        &png, 2, 1, 3, pixels, 6);
    testutil::write_file(dir / "pics" / "dot one.png", png);
    testutil::write_file(dir / ".git" / "shot.png", png);
    const fs::path outside =
        dir.path().parent_path() / (dir.path().filename().string() + "-out.png");
    testutil::write_file(outside, png);
    testutil::Links links;
    const bool linked = links.make(outside, dir / "linked.png");
    testutil::write_file(dir / "notes.md", "# Notes\n\n![dot](pics/dot%20one.png)\n");
    START_PAGES();
    open("notes.md");
    EXPECT_TRUE(page_holds(0, "document.querySelector('#content img')?.naturalWidth == 2"));

    // The page asks for each as a hostile document would; only the repository's own image
    // arrives, answered by the program, though the runtime alone would serve every one.
    const std::string name = outside.filename().string();
    const std::string load =
        "(src) => new Promise((done) => { const i = new Image(); i.onload = () => "
        "done('loaded'); i.onerror = () => done('failed'); i.src = src; })";
    struct Case {
        std::string path;
        const char* result;
    };
    std::vector<Case> cases = {
        {"pics/dot%20one.png", "loaded"},     {"PICS/dot%20one.png", "loaded"},
        {".git/shot.png", "failed"},          {".Git./shot.png", "failed"},
        {"..%2F" + name, "failed"},           {"..%5C" + name, "failed"},
        {"pics/..%2F..%2F" + name, "failed"}, {"%2e%2e/" + name, "failed"},
        {"C:%5CWindows%5Cwin.ini", "failed"}, {"missing.png", "failed"},
    };
    if (linked) cases.push_back({"linked.png", "failed"});
    for (const auto& c : cases)
        EXPECT_EQ(eval(0, "(" + load + ")('https://quorbel-repo.local/" + c.path + "')"), c.result)
            << c.path;
    const json p = page(0);
    std::size_t refused = 0;
    for (const json& request : p["intercepted"]) {
        const std::string uri = request["uri"];
        if (!uri.starts_with("https://quorbel-repo.local/")) continue;
        const bool image = uri.ends_with("/dot%20one.png");
        EXPECT_EQ(request["status"], image ? 200 : 404) << uri;
        refused += !image;
    }
    EXPECT_GE(refused, static_cast<std::size_t>(std::ranges::count_if(
                           cases, [](const Case& c) { return c.result[0] == 'f'; })))
        << p["intercepted"].dump();
    // Nothing reached the runtime's own serving of the folder.
    EXPECT_EQ(p["served"].size(), 0u) << p["served"].dump();
    std::error_code ec;
    fs::remove(outside, ec);
    if (!linked) GTEST_SKIP() << "the link case was left out: links can't be made here";
}

TEST_F(BrowserPages, WebAddressesAreRefusedInThePageAndHandedToTheShell) {
    testutil::write_file(dir / "links.md", "# Links\n\n[The site](https://example.com/docs)\n");
    START_PAGES();
    open("links.md");
    ASSERT_TRUE(page_holds(0, "document.querySelector('#content a')"));
    const auto opened_now = [this](const std::string& uri) {
        return [this, uri] { return std::ranges::find(opened, uri) != opened.end(); };
    };

    click(0, "#content a");
    EXPECT_TRUE(pump_until(opened_now("https://example.com/docs")));
    // The page itself navigating away: refused, and the address goes to the default browser. A
    // window a script opens without the user's click opens nothing, here nor in the browser.
    eval(0, "setTimeout(() => { location.href = 'https://example.com/away'; }, 0), 1");
    EXPECT_TRUE(pump_until(opened_now("https://example.com/away")));
    eval(0, "window.open('https://example.com/popup'), 1");
    pump(300);
    EXPECT_FALSE(opened_now("https://example.com/popup")());
    EXPECT_EQ(eval(0, "location.href"), "https://quorbel-preview.local/index.html");
    EXPECT_EQ(eval(0, "document.querySelector('#content h1').textContent"), "Links");
}

TEST_F(BrowserPages, TheReviewPageShowsTheHunksAndApplyWritesExactlyTheAcceptedOne) {
    std::string before;
    for (int i = 1; i <= 20; ++i) before += "Line " + std::to_string(i) + ".\n";
    testutil::write_file(dir / "spec.md", before);
    std::string proposed = before;
    proposed.replace(proposed.find("Line 2."), 7, "Line two, proposed.");
    proposed.replace(proposed.find("Line 19."), 8, "Line nineteen, proposed.");
    START_PAGES();
    {
        AppBorrow app;
        auto opened =
            open_assistant(path_to_string(dir.path()),
                           new_mock_provider(MockScript{mock_model_list_json(), {}, {}, 0}),
                           [](AssistantEvent) {});
        ASSERT_TRUE(opened) << opened.error().message;
        app->assistant.emplace(std::move(*opened));
        std::lock_guard guard(app->assistant->shared().state_mutex);
        app->assistant->shared().state.staged["spec.md"] =
            StagedFile{proposed, before, std::nullopt, ItemKind::Unknown};
    }
    std::optional<std::vector<ReviewFile>> files;
    {
        AppBorrow app;
        files = pending_review(*app->assistant);
    }
    ASSERT_TRUE(files);
    ASSERT_TRUE(open_review_dialog(window, std::move(*files)));
    ASSERT_TRUE(pump_until([&] { return runtime->report()["pages"].size() == 2; }));
    ASSERT_TRUE(page_holds(1, "document.querySelectorAll('.hunk').length == 2"));
    HWND dialog = review_dialog_window();
    EXPECT_EQ(GetParent(page_window(1)), dialog);
    EXPECT_EQ(
        eval(1, "document.querySelector('#h0_0 pre').textContent.includes('+Line two, proposed.')"),
        true);

    // Reject All from the dialog reaches the page; Accept clicked in the page reaches the dialog.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(14, BN_CLICKED), 0);
    ASSERT_TRUE(page_holds(1, "document.querySelectorAll('.hunk.rejected').length == 2"));
    click(1, "#h0_1 button[data-act=accept]");
    ASSERT_TRUE(page_holds(1, "!document.querySelector('#h0_1').classList.contains('rejected')"));
    EXPECT_EQ(eval(1, "document.querySelector('#h0_0').classList.contains('rejected')"), true);

    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(15, BN_CLICKED), 0);
    std::string expected = before;
    expected.replace(expected.find("Line 19."), 8, "Line nineteen, proposed.");
    EXPECT_TRUE(pump_until([&] {
        return testutil::read_file(dir / "spec.md").value_or("") == expected;
    })) << testutil::read_file(dir / "spec.md").value_or("");
    EXPECT_FALSE(review_dialog_window());
    EXPECT_TRUE(page(1)["closed"]);
}

}  // namespace
