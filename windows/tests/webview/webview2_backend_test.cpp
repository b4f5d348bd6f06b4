// The WebView2 backend in the real main window, against the stand-in runtime installed as the
// Evergreen runtime (or beside the program as the loader, or as a fixed-version folder): the
// environment and both pages, the navigation allow-list, the keys, every failure, and that every
// object the runtime handed out comes back; then quorbel.exe itself, started beside this program.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "assistant/review.h"
#include "base/base64.h"
#include "plan/prefs.h"
#include "plan/repo.h"
#include "shell/app.h"
#include "stand_in_runtime.h"
#include "test_util.h"
#include "ui/theme.h"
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
using Install = wintest::StandInRuntime::Install;

// Compared with both "registered" and "removed": the handlers are expected to come off in the
// order in which they were added, not in reverse.
const json kRegistrationOrder = {"WebMessageReceived", "NavigationStarting", "NewWindowRequested",
                                 "AcceleratorKeyPressed", "WebResourceRequested"};

class WebView2Window : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    testutil::TempDir local;
    // Sends the WebView2 user data folder to a temporary place. It has to be declared after
    // `local`, whose path it reads while the fixture is built.
    testutil::ScopedEnv local_app{"LOCALAPPDATA", local.path().string()};
    testutil::ScopedEnv today{"QUORBEL_TODAY", "2026-12-26"};
    std::optional<wintest::StandInRuntime> runtime;
    std::vector<std::string> opened;
    HWND window = nullptr;

    // Installs the stand-in, lets the program find it as it does at start-up, and opens the
    // main window on a repository.
    void start(Install how = Install::Evergreen, const std::vector<std::string>& fail = {}) {
        testutil::write_file(dir / "spec.md", "# The product\n");
        runtime.emplace(how);
        ASSERT_TRUE(runtime->ready());
        if (!fail.empty()) runtime->fail(fail);
        launch();
    }
    void launch() {
        // The hook captures the fixture, so TearDown has to clear it before the fixture is
        // destroyed.
        set_shell_open_hook([this](std::string_view target) { opened.emplace_back(target); });
        window = wintest::start_main_window_over_runtime(dir.path());
        ASSERT_TRUE(window);
    }
    void TearDown() override {
        // A test may have closed the window itself, in which case IsWindow skips the message.
        if (IsWindow(window)) SendMessageW(window, WM_CLOSE, 0, 0);
        wintest::close_main_window(window);
        if (runtime) {
            // The window is gone: only the environment may still be out, until it is let go.
            EXPECT_EQ(report()["handlers_held"], 0);
            EXPECT_LE(report()["live"].get<int>(), 1);
        }
        set_webview_state(0);
        // Dropping the backend lets go of the environment, and the pump runs what is still queued.
        // After that the count of live objects must be 0, where above it could still be 1.
        set_webview_backend(nullptr);
        pump();
        if (runtime) {
            const json after = report();
            EXPECT_EQ(after["live"], 0) << after.dump();
            EXPECT_EQ(after["handlers_held"], 0);
            EXPECT_EQ(after["pending_tasks"], 0);
            EXPECT_EQ(after["unknown_token_removals"], 0);
            // Comes after the last report, since the commands need the loaded copy.
            runtime.reset();
        }
        set_shell_open_hook(nullptr);
        // Leftover events would otherwise be taken by the next test in this process.
        while (pop_ui_event()) {
        }
    }

    json report() const { return runtime->report(); }
    json page(std::size_t index) const {
        const json pages = report()["pages"];
        // A page that doesn't exist gives a null value, so a comparison on one of its fields fails
        // instead of reading past the end of the array.
        return index < pages.size() ? pages[index] : json();
    }
    json fire(std::size_t index, json event) {
        json answer = runtime->fire(index, std::move(event));
        // The answer is what the handlers said during the call itself. Effects that travel through
        // the program's queue appear after this pump, so tests read them with a new page() or
        // report().
        pump();
        return answer;
    }
    json key(std::size_t index, UINT key, bool ctrl, int kind = 0) {
        // Kind 0 is a key pressed and 1 a key released, as WebView2 numbers them. Shift and Alt
        // are left out of the event.
        return fire(
            index,
            {{"event", "AcceleratorKeyPressed"}, {"kind", kind}, {"key", key}, {"ctrl", ctrl}});
    }
    HWND control(int id) {
        // The borrow ends on return, so the caller holds just the window handle and can pump
        // messages afterwards.
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    void open(const std::string& path) {
        AppBorrow app;
        ASSERT_TRUE(app);
        open_document(*app, path);
        pump();
    }
    HWND open_review() {
        ReviewFile file;
        file.path = "notes.md";
        file.proposed = "new text\n";
        // Marked as new, so the review needs no notes.md in the repository.
        file.is_new = true;
        EXPECT_TRUE(open_review_dialog(window, {file}));
        pump();
        return review_dialog_window();
    }
};

TEST_F(WebView2Window, TheEnvironmentArrivesAndThePreviewIsSetUpOnce) {
    start();
    EXPECT_EQ(current_webview_state(), 2);
    const json r = report();
    ASSERT_EQ(r["environment_requests"].size(), 1u);
    const json request = r["environment_requests"][0];
    // "runtime" means that the client DLL was entered directly; a loader beside the program
    // reports "loader" instead. Kind 0 is the installed runtime, and a fixed-version folder gives
    // 1.
    EXPECT_EQ(request["entry"], "runtime");
    EXPECT_EQ(request["runtime_kind"], 0);
    EXPECT_EQ(request["check_running_instance"], true);
    EXPECT_EQ(request["user_data"], path_to_string(local_app_folder() / "WebView2"));

    ASSERT_EQ(r["controller_requests"].size(), 1u);
    // The page belongs in the window that holds the editor. JSON has no handle type, so the window
    // handles are compared as integers.
    EXPECT_EQ(r["controller_requests"][0],
              reinterpret_cast<std::uintptr_t>(GetParent(control(141))));
    ASSERT_EQ(r["pages"].size(), 1u);
    const json preview = r["pages"][0];
    EXPECT_EQ(preview["settings"], (json{{"AreDefaultContextMenusEnabled", true},
                                         {"AreDefaultScriptDialogsEnabled", false},
                                         {"AreDevToolsEnabled", false},
                                         {"IsStatusBarEnabled", false},
                                         {"IsZoomControlEnabled", false}}));
    EXPECT_EQ(preview["registered"], kRegistrationOrder);
    // Both hosts are served by the program's handler: the page from the preview's folder, the
    // repository's files from the repository.
    EXPECT_EQ(preview["resource_filters"],
              (json{"https://quorbel-preview.local/*", "https://quorbel-repo.local/*"}));
    EXPECT_EQ(preview["hosts"], json::object());
    const auto body_of = [&](const std::string& uri) {
        const json answer = runtime->call({{"op", "request"}, {"page", 0}, {"uri", uri}});
        EXPECT_EQ(answer["by"], "handler") << uri;
        EXPECT_EQ(answer["status"], 200) << uri;
        // A body that can't be decoded becomes "", while an index.html that can't be read becomes
        // "?" below. Two failures therefore can't compare as equal.
        return base64_decode(answer["body"].get<std::string>()).value_or("");
    };
    EXPECT_EQ(body_of("https://quorbel-preview.local/index.html"),
              testutil::read_file(preview_folder() / "index.html").value_or("?"));
    EXPECT_EQ(body_of("https://quorbel-repo.local/spec.md"), "# The product\n");
    EXPECT_EQ(preview["navigations"], json{"https://quorbel-preview.local/index.html"});
    EXPECT_EQ(preview["loaded"], json{"https://quorbel-preview.local/index.html"});
    EXPECT_EQ(preview["visible"], false);
    const json expected_background =
        theme_is_dark() ? json{255, 0x0D, 0x11, 0x17} : json{255, 255, 255, 255};
    EXPECT_EQ(preview["background"], expected_background);

    // The page's messages arrive through the queue: "ready" renders the open document, and a
    // "rendered" report asks for the diagram count, whose answer reaches the status bar.
    open("spec.md");
    {
        // The borrow is confined to this block, so it is over before the event below runs the
        // program's handlers. Split view gives the preview room, which is why the page is visible
        // afterwards.
        AppBorrow app;
        app->view = ViewMode::Split;
        layout_document_panel(*app);
    }
    // The answer has to be in place before the page reports "rendered", because the count is asked
    // for in response. Script results are JSON text, so "2" is the number two and ends up in "2
    // diagrams".
    runtime->call({{"op", "configure"}, {"script_results", {"2"}}});
    fire(0, {{"event", "WebMessageReceived"}, {"json", R"({"type":"ready"})"}});
    EXPECT_EQ(page(0)["visible"], true);
    const json scripts = page(0)["scripts"];
    ASSERT_FALSE(scripts.empty());
    // rfind with position 0 tests for a prefix; the rest of the script carries the document and
    // isn't compared.
    EXPECT_EQ(scripts.back().get<std::string>().rfind("MD.render(", 0), 0u);
    fire(0, {{"event", "WebMessageReceived"}, {"json", R"({"type":"rendered"})"}});
    EXPECT_EQ(page(0)["scripts"].back(), "document.querySelectorAll('pre.mermaid svg').length");
    EXPECT_EQ(window_text(control(1103)), "Preview: 2 diagrams rendered as SVG");
    // The new layout and both messages went to the existing page: there is still one controller
    // request.
    EXPECT_EQ(report()["controller_requests"].size(), 1u);
}

TEST_F(WebView2Window, PagesStayOnTheirOwnAddressesAndWebAddressesOpenInTheBrowser) {
    start();
    // Cancelling and opening are separate outcomes: a file: address is stopped and goes nowhere,
    // while a web address is stopped in the page and handed to the shell.
    struct Navigation {
        const char* uri;
        bool cancelled;
        bool opens;
    };
    // The rows mark the edges of the rule. The repository host serves files to the page but isn't
    // a place to navigate to. quorbel-preview.local.example.com begins with the allowed host's
    // name, so it shows that the host is compared as a whole and not by its beginning.
    const Navigation navigations[] = {
        {"https://example.com/docs", true, true},
        {"http://example.com/", true, true},
        {"file:///C:/Windows/win.ini", true, false},
        {"https://quorbel-repo.local/spec.md", true, true},
        {"https://quorbel-preview.local.example.com/", true, true},
        {"https://quorbel-preview.local/index.html", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"about:blank", false, false},
    };
    for (const auto& n : navigations) {
        opened.clear();
        const json answer = fire(0, {{"event", "NavigationStarting"}, {"uri", n.uri}});
        EXPECT_EQ(answer["invoked"], 1) << n.uri;
        EXPECT_EQ(answer["cancel"], n.cancelled) << n.uri;
        // Comparing the whole list checks that the address was handed over once and unchanged, not
        // just that something was opened.
        EXPECT_EQ(opened, n.opens ? std::vector<std::string>{n.uri} : std::vector<std::string>{})
            << n.uri;
    }
    // window.open never opens a window of its own; a web address goes to the browser.
    for (const char* uri : {"https://example.com/popup", "about:blank", "javascript:alert(1)"}) {
        opened.clear();
        const json answer = fire(0, {{"event", "NewWindowRequested"}, {"uri", uri}});
        EXPECT_EQ(answer["handled"], true) << uri;
        const bool web = std::string_view(uri).starts_with("https://");
        EXPECT_EQ(opened.size(), web ? 1u : 0u) << uri;
    }
    // An address that can't be read can't load.
    runtime->fail({"NavigationStarting.get_Uri"});
    // The same about:blank was let through in the table above, so the refusal here comes from the
    // failed read alone.
    EXPECT_EQ(fire(0, {{"event", "NavigationStarting"}, {"uri", "about:blank"}})["cancel"], true);
    // The window.open requests didn't add a page either.
    EXPECT_EQ(report()["pages"].size(), 1u);
}

// The runtime would serve the mapped repository whole; the program answers every request for
// its hosts itself and lets a page have only what the rule for mapped folders allows.
TEST_F(WebView2Window, APageOfTheRepositoryHostGetsItsFilesButNothingOfGitNorOutside) {
    // The length 17 takes in 16 characters and the closing NUL. The bytes include a zero, one
    // above 0x7F and a CR LF pair, so handling them as text or as a C string would change the
    // picture. They aren't valid UTF-8, so the comparison below stays in Base64.
    const std::string png("\x89PNG\r\n\x1a\n picture", 17);
    testutil::write_file(dir / "pics" / "dot one.png", png);
    testutil::write_file(dir / ".git" / "config", "[remote]\n\ttoken = secret\n");
    // A sibling whose name begins with the repository's own: for a folder "r" it is "r-out". A
    // check that compared the paths as plain strings would take it for part of the repository. It
    // lies outside the temporary folder, so the test removes it itself.
    const fs::path outside = dir.path().parent_path() / (dir.path().filename().string() + "-out");
    testutil::write_file(outside / "outside.txt", "secret\n");
    testutil::Links links;
    const bool linked = links.make(outside / "outside.txt", dir / "linked.txt");
    start();

    const auto request = [&](const std::string& uri) {
        return runtime->call({{"op", "request"}, {"page", 0}, {"uri", uri}});
    };
    const json image = request("https://quorbel-repo.local/pics/dot%20one.png");
    EXPECT_EQ(image["by"], "handler");
    EXPECT_EQ(image["status"], 200);
    EXPECT_EQ(image["content_type"], "image/png");
    EXPECT_EQ(image["body"], base64_encode(png));
    // substr(3) drops the leading "../" so that the encoded spellings can replace it. With a
    // sibling "r-out", "../r-out/outside.txt" also becomes "%2e%2e/r-out/outside.txt" and
    // "..%5Cr-out/outside.txt".
    const std::string escape = "../" + outside.filename().string() + "/outside.txt";
    std::vector<std::string> refused = {".git/config",
                                        ".GIT./config",
                                        "pics/../.git/config",
                                        escape,
                                        "%2e%2e/" + escape.substr(3),
                                        "..%5C" + escape.substr(3),
                                        "C:%5CWindows%5Cwin.ini",
                                        "missing.png"};
    if (linked) refused.push_back("linked.txt");
    for (const std::string& path : refused) {
        const json answer = request("https://quorbel-repo.local/" + path);
        // A refusal is still an answer from the program. Left unanswered, the request would go on
        // to the runtime. A forbidden file and a missing one both give 404 with an empty body, so
        // the page can't tell them apart.
        EXPECT_EQ(answer["by"], "handler") << path;
        EXPECT_EQ(answer["status"], 404) << path;
        EXPECT_EQ(answer["body"], "") << path;
    }
    // The page's own files come the same way; other addresses aren't the program's to answer.
    EXPECT_EQ(request("https://quorbel-preview.local/index.html")["status"], 200);
    EXPECT_EQ(request("https://example.com/.git/config")["by"], "network");
    // Nothing is left to the runtime's own folder mapping, which would serve the folder whole
    // without asking the handler; a response that can't be given leaves the request unserved.
    EXPECT_EQ(page(0)["hosts"], json::object());
    runtime->fail({"put_Response"});
    EXPECT_EQ(request("https://quorbel-repo.local/.git/config")["by"], "network");
    runtime->fail({});
    std::error_code ec;
    fs::remove_all(outside, ec);
    // Skipping comes last, so the other cases have run and the outside folder is gone by then.
    if (!linked) GTEST_SKIP() << "the link case was left out: links can't be made here";
}

TEST_F(WebView2Window, ShortcutsInThePreviewRunTheirCommandsAndOtherKeysReachThePage) {
    start();
    open("spec.md");
    wintest::type_text(control(141), "More. ");
    pump();
    // Without this check, typing that didn't arrive would look like a failed save further down.
    ASSERT_NE(get_editor_text(control(141)).find("More. "), std::string::npos);

    EXPECT_EQ(key(0, 'S', true)["handled"], true);
    EXPECT_NE(testutil::read_file(dir / "spec.md").value_or("").find("More. "), std::string::npos);

    // F5 refreshes: a document changed on disk is read again.
    testutil::write_file(dir / "spec.md", "# Changed on disk\n");
    EXPECT_EQ(key(0, VK_F5, false)["handled"], true);
    EXPECT_EQ(wintest::with_line_feeds(get_editor_text(control(141))), "# Changed on disk\n");

    // Keys outside the table, key-up events and unreadable keys all reach the page.
    EXPECT_EQ(key(0, 'C', true)["handled"], false);
    // The same Ctrl+S as above, but as a release: handling both would run the command twice for
    // one stroke.
    EXPECT_EQ(key(0, 'S', true, 1)["handled"], false);
    EXPECT_EQ(key(0, 'S', false)["handled"], false);
    runtime->fail({"get_VirtualKey"});
    // Ctrl+S was handled while its key could be read, so it is the failed read that sends it on to
    // the page.
    EXPECT_EQ(key(0, 'S', true)["handled"], false);
}

TEST_F(WebView2Window, TheReviewPageHasItsOwnSettingsLetsKeysThroughAndClosesWithTheDialog) {
    start();
    open("spec.md");
    // The unsaved text is the probe: had Ctrl+S in the review page reached the program's save
    // command, spec.md on disk would no longer hold its first content.
    wintest::type_text(control(141), "Unsaved. ");
    pump();
    HWND dialog = open_review();
    ASSERT_TRUE(dialog);
    // The preview is page 0, so the review is page 1 from here on.
    ASSERT_EQ(report()["pages"].size(), 2u);
    json review = page(1);
    EXPECT_EQ(review["parent"], reinterpret_cast<std::uintptr_t>(dialog));
    EXPECT_EQ(review["settings"], (json{{"AreDefaultContextMenusEnabled", false},
                                        {"AreDefaultScriptDialogsEnabled", false},
                                        {"AreDevToolsEnabled", false},
                                        {"IsStatusBarEnabled", false},
                                        {"IsZoomControlEnabled", false}}));
    EXPECT_EQ(review["registered"], kRegistrationOrder);
    ASSERT_EQ(review["documents"].size(), 1u);
    EXPECT_EQ(review["documents"][0], review_page_document().value_or(""));
    EXPECT_EQ(review["visible"], true);
    EXPECT_EQ(fire(1, {{"event", "NavigationStarting"}, {"uri", "about:blank"}})["cancel"], false);

    EXPECT_EQ(key(1, 'S', true)["handled"], false);
    EXPECT_EQ(key(1, VK_F5, false)["handled"], false);
    EXPECT_EQ(testutil::read_file(dir / "spec.md").value_or(""), "# The product\n");

    close_review_dialog(std::nullopt);
    pump();
    review = page(1);
    EXPECT_EQ(review["closed"], true);
    EXPECT_EQ(review["removed"], kRegistrationOrder);
    EXPECT_EQ(review["held"], 0);
    EXPECT_EQ(page(0)["closed"], false);
}

TEST_F(WebView2Window, ARuntimeThatFailsGivesStateThreeOrAFailedController) {
    struct Failure {
        const char* step;
        std::uint8_t state;
        bool status;  // "The preview couldn't start (WebView2)."
    };
    // The point of failure decides what the user sees. Without an environment the state is 3 and
    // the banner shows. A controller call refused at once leaves state 2 and no message. From the
    // controller's completion onwards the state is also 2, but the status bar says that the
    // preview couldn't start.
    const Failure failures[] = {
        {"environment", 3, false},
        {"environment_completion", 3, false},
        {"CreateCoreWebView2Controller", 2, false},
        {"controller_completion", 2, true},
        {"get_CoreWebView2", 2, true},
        {"get_Settings", 2, true},
        {"put_IsStatusBarEnabled", 2, true},
        {"put_AreDevToolsEnabled", 2, true},
        {"put_IsZoomControlEnabled", 2, true},
        {"put_AreDefaultScriptDialogsEnabled", 2, true},
        {"put_AreDefaultContextMenusEnabled", 2, true},
        {"add_WebMessageReceived", 2, true},
        {"add_NavigationStarting", 2, true},
        {"add_NewWindowRequested", 2, true},
        {"add_AcceleratorKeyPressed", 2, true},
        {"add_WebResourceRequested", 2, true},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.step);
        // Each row gets its own installation and window, so one failure can't colour the next.
        start(Install::Evergreen, {f.step});
        EXPECT_EQ(current_webview_state(), f.state);
        EXPECT_EQ(window_text(control(1102)) == "The preview couldn't start (WebView2).", f.status);
        {
            AppBorrow app;
            EXPECT_FALSE(app->preview_controller);
            EXPECT_EQ(app->banner == BannerKind::WebViewMissing, f.state == 3);
        }
        // Whatever was set up is taken down again, and the failure's error information taken.
        for (const json& p : report()["pages"]) {
            EXPECT_EQ(p["closed"], true);
            EXPECT_EQ(p["held"], 0);
        }
        EXPECT_EQ(report()["handlers_held"], 0);
        EXPECT_EQ(runtime->call({{"op", "error_info_pending"}})["pending"], false);
        // Called by hand to end the row, with its leak checks. The framework calls it once more
        // after the last row, when the null window and the empty runtime make it pass over the
        // closing and the reports.
        TearDown();
        window = nullptr;
    }
}

TEST_F(WebView2Window, CallsThatFailLaterAreLetGoAndMissingInterfacesIgnored) {
    start(Install::Evergreen, {"ICoreWebView2_3", "ICoreWebView2Controller2", "put_Bounds",
                               "put_IsVisible", "ExecuteScript"});
    ASSERT_EQ(report()["pages"].size(), 1u);
    EXPECT_EQ(page(0)["hosts"], json::object());
    // The background colour is set through ICoreWebView2Controller2, so without that interface it
    // stays null, and the page is still navigated.
    EXPECT_EQ(page(0)["background"], nullptr);
    EXPECT_EQ(page(0)["navigations"].size(), 1u);
    open("spec.md");
    {
        AppBorrow app;
        app->view = ViewMode::Split;
        layout_document_panel(*app);
    }
    fire(0, {{"event", "WebMessageReceived"}, {"json", R"({"type":"ready"})"}});
    // The "ready" message asks for a render as usual, but the refused script isn't recorded. The
    // controller is kept, as the end of the test checks.
    EXPECT_EQ(page(0)["scripts"], json::array());
    EXPECT_EQ(runtime->call({{"op", "error_info_pending"}})["pending"], false);
    {
        AppBorrow app;
        EXPECT_TRUE(app->preview_controller);
    }
}

TEST_F(WebView2Window, WithoutARuntimeTheProgramStartsWithTheBannerAndNoController) {
    testutil::write_file(dir / "spec.md", "# The product\n");
    ASSERT_FALSE(make_system_webview2_backend());
    launch();
    EXPECT_EQ(current_webview_state(), 3);
    AppBorrow app;
    ASSERT_TRUE(app);
    EXPECT_EQ(app->banner, BannerKind::WebViewMissing);
    EXPECT_FALSE(app->preview_controller);
    // Not even a request for a controller was made, so nothing is left waiting for an answer.
    EXPECT_FALSE(app->preview_requested);
}

TEST_F(WebView2Window, ALoaderBesideTheProgramIsUsedFirst) {
    start(Install::LoaderBesideProgram);
    const json r = report();
    // The loader is asked for a runtime version before an environment is requested from it. The
    // next test makes that question fail, and then no environment is requested.
    EXPECT_EQ(r["version_queries"], 1);
    ASSERT_EQ(r["environment_requests"].size(), 1u);
    EXPECT_EQ(r["environment_requests"][0]["entry"], "loader");
    EXPECT_EQ(r["environment_requests"][0]["user_data"],
              path_to_string(local_app_folder() / "WebView2"));
    ASSERT_EQ(r["pages"].size(), 1u);
    EXPECT_EQ(r["pages"][0]["registered"], kRegistrationOrder);
}

TEST_F(WebView2Window, ALoaderWithoutARuntimeVersionCountsAsMissing) {
    start(Install::LoaderBesideProgram, {"version"});
    EXPECT_EQ(current_webview_state(), 3);
    // The loader DLL itself was found and loaded, so state 3 comes from the missing version alone.
    EXPECT_EQ(report()["environment_requests"].size(), 0u);
}

TEST_F(WebView2Window, AFixedVersionRuntimeIsStartedAsOne) {
    start(Install::FixedVersion);
    const json r = report();
    ASSERT_EQ(r["environment_requests"].size(), 1u);
    EXPECT_EQ(r["environment_requests"][0]["runtime_kind"], 1);
    EXPECT_EQ(r["pages"].size(), 1u);
}

TEST_F(WebView2Window, ClosingTheWindowClosesThePreviewAndReturnsEverything) {
    start();
    open("spec.md");
    fire(0, {{"event", "WebMessageReceived"}, {"json", R"({"type":"ready"})"}});
    // SendMessageW returns once the close has been handled, and the pump then runs what it posted.
    // TearDown finds the window gone and skips its own WM_CLOSE.
    SendMessageW(window, WM_CLOSE, 0, 0);
    pump();
    const json r = report();
    ASSERT_EQ(r["pages"].size(), 1u);
    EXPECT_EQ(r["pages"][0]["closed"], true);
    EXPECT_EQ(r["pages"][0]["removed"], kRegistrationOrder);
    EXPECT_EQ(r["handlers_held"], 0);
    EXPECT_EQ(r["live"], 1);  // the environment, until the thread lets go of it
}

}  // namespace

namespace {

// quorbel.exe itself, started beside this test program: whether its main window ends up with
// the banner shown.
class ProgramProcess {
  public:
    ProgramProcess() {
        // The path is quoted because the folder may contain spaces. The command is a std::wstring
        // because CreateProcessW needs a buffer that it may write to.
        std::wstring command =
            L"\"" + (program_folder() / L"quorbel.exe").wstring() + L"\" --ui-test";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_);
    }
    ~ProgramProcess() {
        if (!started_) return;
        TerminateProcess(process_.hProcess, 0);
        // Waits for the process to be gone, since until then it may hold the DLL beside it, which
        // the runtime's destructor has to delete.
        WaitForSingleObject(process_.hProcess, 10000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    /// Waits up to `ms` for the banner to be shown (or, with `shown` false, for the window to
    /// have been up that long without it); whether it ended as asked.
    bool banner_becomes(bool shown, DWORD ms) {
        const ULONGLONG end = GetTickCount64() + ms;
        bool visible = false;
        // With `shown` true the first sight of the banner ends the wait. With false the loop uses
        // up its time, 6000 ms at about 100 ms a look, and then needs a main window whose banner
        // was hidden at the latest look. A program that didn't open a window therefore fails both
        // ways.
        do {
            if (HWND main = main_window()) {
                visible = IsWindowVisible(GetDlgItem(main, 103)) != FALSE;
                if (shown && visible) return true;
            }
            Sleep(100);
        } while (GetTickCount64() < end);
        return !shown && main_window() && !visible;
    }

  private:
    HWND main_window() const {
        struct Search {
            DWORD process;
            HWND found;
        } search{process_.dwProcessId, nullptr};
        // The callback can't capture anything, so the search travels through the LPARAM. Both
        // owner and class are compared, because the test program and other processes have windows
        // too. Returning FALSE ends the enumeration at the first match.
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s->process && wintest::class_name(window) == "QuorbelMain") {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

TEST(TheProgram, StartsOnTheRuntimeBesideItAndShowsTheBannerWithoutOne) {
    if (!fs::exists(program_folder() / L"quorbel.exe")) GTEST_SKIP() << "quorbel.exe isn't built";
    testutil::TempDir local;
    // The started program inherits this environment, so its WebView2 data also goes to the
    // temporary folder.
    testutil::ScopedEnv local_app{"LOCALAPPDATA", local.path().string()};
    {
        // Declared before the program, so it is destroyed after it: the process ends first and
        // then the DLL is deleted. The block closes before the second start, which therefore finds
        // no loader beside it.
        wintest::StandInRuntime runtime(Install::LoaderBesideProgram);
        ASSERT_TRUE(runtime.ready());
        ProgramProcess program;
        EXPECT_TRUE(program.banner_becomes(false, 6000));
    }
    ProgramProcess program;
    EXPECT_TRUE(program.banner_becomes(true, 10000));
}

}  // namespace
