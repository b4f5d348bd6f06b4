// The preview's host side: decoding, link resolution, the render request, the page's files, the
// navigation allow-list, and the page's messages in the real main window over the scripted web
// view backend.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>

#include "shell/app.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/clipboard.h"
#include "views/preview.h"
#include "webview/webview.h"
#include "webview/webview_scripted.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(PreviewText, PercentDecodingKeepsWhatIsNoEscape) {
    // Each pair is an input and its expected result. A percent sign decodes only when two hex
    // digits follow, so "50%" and "%4" come back as they are and "100%zz" keeps its text. Bytes
    // that don't form valid UTF-8 become the replacement character: %FF gives EF BF BD, while
    // %C3%A9 is a valid pair and stays two bytes.
    const std::array<std::pair<const char*, const char*>, 8> cases{{
        {"my%20notes.md", "my notes.md"},
        {"%41%62%2f", "Ab/"},
        {"100%zz", "100%zz"},
        {"50%", "50%"},
        {"%4", "%4"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"bad%FF", "bad\xEF\xBF\xBD"},
        {"", ""},
    }};
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(PreviewText, LinksResolveAgainstTheDocumentsFolderWithinTheRoot) {
    using K = PreviewLink::Kind;
    // The folder of this document has three levels, which is what the ".." cases below count
    // against. One step up from FEAT-a reaches .plans/features, so "../spec.md#goals" ends as
    // .plans/features/spec.md with the fragment cut off.
    const std::string feature = ".plans/features/FEAT-a/README.md";
    struct Case {
        std::string document, href;
        K kind;
        std::string target;
    };
    // Surplus ".." steps stop at the root: six of them against three levels leave "etc/passwd"
    // inside the repository. The colon test has to see the decoded text, because "%3A" is ignored
    // like a written scheme. A lone ".." from the root gives Repository with an empty target,
    // which means the root itself and differs from Ignore only by its kind.
    const std::vector<Case> cases{
        {feature, "../BUG-b/README.md#steps", K::Repository, ".plans/features/BUG-b/README.md"},
        {feature, "../spec.md#goals", K::Repository, ".plans/features/spec.md"},
        {feature, "../../../../../../etc/passwd", K::Repository, "etc/passwd"},
        {feature, "./notes/my%20file.md", K::Repository, ".plans/features/FEAT-a/notes/my file.md"},
        {feature, "100%zz.md", K::Repository, ".plans/features/FEAT-a/100%zz.md"},
        {"README.md", "docs//./guide.md", K::Repository, "docs/guide.md"},
        {"README.md", "..", K::Repository, ""},
        {feature, "C:/Windows/win.ini", K::Ignore, ""},
        {feature, "file:///etc/passwd", K::Ignore, ""},
        {feature, "javascript:alert(1)", K::Ignore, ""},
        {feature, "%3A", K::Ignore, ""},
        {feature, "#top", K::Ignore, ""},
        {feature, "", K::Ignore, ""},
        {feature, "https://example.com/a#b", K::External, "https://example.com/a#b"},
        {feature, "mailto:a@b.c", K::External, "mailto:a@b.c"},
    };
    for (const auto& c : cases) {
        const PreviewLink link = preview_link(c.document, c.href);
        EXPECT_EQ(link.kind, c.kind) << c.href;
        EXPECT_EQ(link.target, c.target) << c.href;
    }
}

// The request is parsed back as JSON rather than compared as text, so key order and escaping don't
// matter. Checking the size as well makes an added key fail here, not only a missing one.
TEST(PreviewText, TheRenderRequestCarriesAllSixKeys) {
    const auto request = nlohmann::json::parse(
        preview_render_request("# Title\n", true, ".plans/bugs/BUG-x/README.md", 12));
    EXPECT_EQ(request.size(), 6u);
    EXPECT_EQ(request["text"], "# Title\n");
    EXPECT_EQ(request["theme"], "dark");
    EXPECT_EQ(request["noteFolder"], ".plans/bugs/BUG-x");
    EXPECT_EQ(request["assetBase"], "https://quorbel-repo.local/");
    EXPECT_EQ(request["scrollLine"], 12);
    EXPECT_EQ(request["showFrontMatter"], true);
    // A document at the root has no parent folder, so its noteFolder is the empty string rather
    // than a missing key.
    EXPECT_EQ(nlohmann::json::parse(preview_render_request("", false, "spec.md", 0))["noteFolder"],
              "");
}

TEST(PreviewText, TheDiagramCountReadsAsAStatus) {
    // The input is the raw script result, so it may be anything JSON can hold. Surrounding blanks
    // and a plus sign are accepted, " +2 " giving 2. Zero, negatives, fractions, "null" and a
    // number too large for an integer fall back to the plain text without a count, and 1 takes the
    // singular.
    const std::array<std::pair<const char*, const char*>, 8> cases{{
        {"3", "Preview: 3 diagrams rendered as SVG"},
        {"1", "Preview: 1 diagram rendered as SVG"},
        {" +2 ", "Preview: 2 diagrams rendered as SVG"},
        {"0", "Preview rendered"},
        {"null", "Preview rendered"},
        {"-1", "Preview rendered"},
        {"1.5", "Preview rendered"},
        {"99999999999999999999999", "Preview rendered"},
    }};
    for (const auto& [in, out] : cases) EXPECT_EQ(diagram_status_text(in), out) << in;
}

TEST(WebViewHooks, OnlyThePreviewHostDataAndAboutMayLoad) {
    EXPECT_TRUE(navigation_allowed("https://quorbel-preview.local/index.html"));
    EXPECT_TRUE(navigation_allowed("about:blank"));
    EXPECT_TRUE(navigation_allowed("data:text/html,x"));
    // The allowed host name is only the beginning of this one, so a comparison that doesn't
    // require the host to end there would let it through. The next checks refuse the repository's
    // host as a page address, and the preview host over plain http.
    EXPECT_FALSE(navigation_allowed("https://quorbel-preview.local.evil.com/"));
    EXPECT_FALSE(navigation_allowed("https://quorbel-repo.local/secret.md"));
    EXPECT_FALSE(navigation_allowed("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(navigation_allowed("http://quorbel-preview.local/index.html"));
    // Keys: only key-down kinds in the preview, only the table's combinations.
    EXPECT_TRUE(on_accelerator_key(WebPageKind::Preview, 0, 'S', true, false, false));
    // Each refused call differs from the accepted one in a single argument: the page kind, the key
    // event kind, then the key. A failure therefore points at the condition that broke.
    EXPECT_FALSE(on_accelerator_key(WebPageKind::Review, 0, 'S', true, false, false));
    EXPECT_FALSE(on_accelerator_key(WebPageKind::Preview, 1, 'S', true, false, false));
    EXPECT_FALSE(on_accelerator_key(WebPageKind::Preview, 0, 'C', true, false, false));
    // The accepted key doesn't run its command directly but leaves a CommandEvent in the UI event
    // queue, where 'S' has become command 1002.
    auto event = pop_ui_event();
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<CommandEvent>(*event));
    EXPECT_EQ(std::get<CommandEvent>(*event).id, 1002);
    // The queue outlives this test, so whatever is left is drained before a later test in the same
    // process can pick it up.
    while (pop_ui_event()) {
    }
}

const unsigned char kIndex[] = {'<', 'p', '>'};
const unsigned char kFont[] = {1, 2, 3};

TEST(PreviewFiles, WrittenOnceUntilTheMarkerIsGoneAndNoMarkerAfterAFailure) {
    testutil::TempDir dir;
    const std::array<PreviewAsset, 2> assets{
        {{"index.html", kIndex}, {"vendor/katex/fonts/a.woff", kFont}}};
    const fs::path folder = dir / "preview-0123456789abcdef";
    // The first install finds no marker and writes both assets, creating the nested font folders
    // on the way. The marker holds the stamp passed as the third argument.
    ASSERT_TRUE(install_preview_files(folder, assets, "0123456789abcdef"));
    EXPECT_EQ(testutil::read_file(folder / "index.html").value_or(""), "<p>");
    EXPECT_EQ(testutil::read_file(folder / "vendor/katex/fonts/a.woff").value_or("").size(), 3u);
    EXPECT_EQ(testutil::read_file(folder / ".complete").value_or(""), "0123456789abcdef");

    // With the marker still in place the second install returns true without writing, so the
    // deleted page stays missing. The marker alone decides, not the presence of each file. Once it
    // is removed too, the third install writes the page again.
    fs::remove(folder / "index.html");
    ASSERT_TRUE(install_preview_files(folder, assets, "0123456789abcdef"));
    EXPECT_FALSE(fs::exists(folder / "index.html"));
    fs::remove(folder / ".complete");
    ASSERT_TRUE(install_preview_files(folder, assets, "0123456789abcdef"));
    EXPECT_TRUE(fs::exists(folder / "index.html"));

    // A file where the fonts' folder must go stops the writing before the marker.
    const fs::path broken = dir / "broken";
    // A plain file named katex makes it impossible to create vendor/katex/fonts for the second
    // asset. The install must report failure and leave no marker, or the next start would take the
    // incomplete folder for a finished one.
    testutil::write_file(broken / "vendor" / "katex", "in the way");
    EXPECT_FALSE(install_preview_files(broken, assets, "0123456789abcdef"));
    EXPECT_FALSE(fs::exists(broken / ".complete"));
}

using wintest::pump;

constexpr char kFeaturePath[] = ".plans/features/FEAT-brave-otter-7K2M-login/README.md";
constexpr char kFeature[] = R"(---
id: FEAT-brave-otter-7K2M
type: feature
title: Login
status: planned
priority: high
created: 2026-01-02
updated: 2026-01-02
attachments: []
---

# Login

- [ ] First step
- [x] Second step

See [the bug](../../bugs/BUG-calm-heron-3QX9-crash/README.md#steps).
)";
constexpr char kBugPath[] = ".plans/bugs/BUG-calm-heron-3QX9-crash/README.md";
constexpr char kBug[] =
    "---\nid: BUG-calm-heron-3QX9\ntype: bug\ntitle: Crash\nstatus: open\n"
    "priority: low\ncreated: 2026-01-03\nupdated: 2026-01-03\n"
    "attachments: []\n---\n\n# Crash\n";

// Runs the real main window on a temporary repository, with a scripted backend in place of
// WebView2. The tests play the page's part by posting messages through the scripted controller,
// then look at the scripts it was sent, the window's controls and the app state. The fixture and
// the backend share one ScriptedWebView, so what the window does with its controllers can be read
// here.
class PreviewPage : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    testutil::TempDir local;
    // Must stay below the local member, whose path it reads while being constructed. Members are
    // destroyed in reverse order, so this one also goes before the folder it names.
    testutil::ScopedEnv local_app{"LOCALAPPDATA", local.path().string()};
    testutil::ScopedEnv today{"QUORBEL_TODAY", "2026-12-26"};
    std::shared_ptr<ScriptedWebView> web = std::make_shared<ScriptedWebView>();
    HWND window = nullptr;

    // The order matters: the documents exist before the window starts on the folder, and the
    // scripted backend is in place before the window can ask for a controller. The web view state
    // is process-wide, so it is reset to 0 here and again in TearDown to keep one test's result
    // from reaching the next.
    void SetUp() override {
        testutil::write_file(dir / kFeaturePath, kFeature);
        testutil::write_file(dir / kBugPath, kBug);
        testutil::write_file(dir / "spec.md", "# The product\n");
        fs::create_directories(dir / "docs");
        testutil::write_file(dir / "docs" / "README.md", "# Docs\n");
        set_webview_state(0);
        set_webview_backend(make_scripted_webview_backend(web));
        window = wintest::start_main_window_on(dir.path());
        ASSERT_TRUE(window);
        AppBorrow app;
        map_repo_host(*app);
    }
    void TearDown() override {
        // The window goes first, while the backend it was started with is still set.
        wintest::close_main_window(window);
        set_webview_backend(nullptr);
        set_webview_state(0);
    }
    std::shared_ptr<ScriptedWebViewController> page() { return web->latest(WebPageKind::Preview); }
    // Posts a message as the page would, then runs the message loop so that its effects are
    // visible when this returns.
    void send(const std::string& json) {
        page()->post_message(json);
        pump();
    }
    // Doesn't run the message loop, so follow it with send or pump before checking what it caused.
    // The assertion inside returns only from this helper, not from the calling test.
    void open(const std::string& path) {
        AppBorrow app;
        ASSERT_TRUE(app);
        open_document(*app, path);
    }
    std::string current_path() {
        AppBorrow app;
        return app && app->current_document ? app->documents[*app->current_document].path : "";
    }
    std::size_t renders() {
        std::size_t n = 0;
        // Scripts such as MD.scrollToLine go through the same list, so only those that begin with
        // the render call are counted.
        for (const auto& s : page()->scripts) n += s.rfind("MD.render(", 0) == 0;
        return n;
    }
    // The text of the latest render request.
    std::string rendered_text() {
        for (auto it = page()->scripts.rbegin(); it != page()->scripts.rend(); ++it) {
            if (it->rfind("MD.render(", 0) != 0) continue;
            // "MD.render(" takes 10 characters and the closing ");" takes 2, hence a length of
            // size minus 12. What remains is the JSON request itself.
            const std::string json = it->substr(10, it->size() - 12);
            return nlohmann::json::parse(json)["text"];
        }
        return "<none>";
    }
    HWND control(int id) {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    // Changing the mode alone isn't enough; the panel has to be laid out again for the page and
    // the editor to follow it. The borrow ends on return, before the test sends anything.
    void set_view(ViewMode mode) {
        AppBorrow app;
        app->view = mode;
        layout_document_panel(*app);
    }
};

TEST_F(PreviewPage, TheControllerIsInstalledWithBothHostsAndThePage) {
    EXPECT_EQ(current_webview_state(), 2);
    ASSERT_EQ(web->controllers.size(), 1u);
    auto p = page();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->navigations, std::vector<std::string>{"https://quorbel-preview.local/index.html"});
    ASSERT_TRUE(p->hosts.count("quorbel-preview.local"));
    // Starting the window must already have written the page's files, with the build's own asset
    // stamp in the marker.
    EXPECT_EQ(p->hosts["quorbel-preview.local"], preview_folder());
    EXPECT_TRUE(fs::exists(preview_folder() / "index.html"));
    EXPECT_EQ(testutil::read_file(preview_folder() / ".complete").value_or(""),
              std::string(preview_asset_stamp()));
    ASSERT_TRUE(p->hosts.count("quorbel-repo.local"));
    // Compares the folders themselves, since the same directory may be spelled in more than one
    // way.
    EXPECT_TRUE(fs::equivalent(p->hosts["quorbel-repo.local"], dir.path()));
    EXPECT_FALSE(p->visible);
    EXPECT_TRUE(p->background.has_value());
    // Pages can't leave for other origins.
    EXPECT_FALSE(p->page_navigates("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(p->page_navigates("quorbel-image://copy/a.png"));
    EXPECT_TRUE(p->page_navigates("https://quorbel-preview.local/index.html"));
    // Three navigations were tried above and two refused, so the allowed one must not be recorded
    // here.
    EXPECT_EQ(p->refused.size(), 2u);
}

TEST_F(PreviewPage, NothingRendersBeforeReadyThenTheOpenDocumentDoes) {
    set_view(ViewMode::Split);
    open(kFeaturePath);
    pump();
    // The document is open and the messages have run, yet nothing may be sent until the page has
    // reported that it is ready. The ready message then causes exactly one render, of the document
    // that is open by then.
    EXPECT_EQ(renders(), 0u);
    send(R"({"type":"ready"})");
    ASSERT_EQ(renders(), 1u);
    EXPECT_EQ(rendered_text(), kFeature);
    EXPECT_TRUE(page()->visible);
    ASSERT_TRUE(page()->bounds.has_value());
    EXPECT_GT(page()->bounds->right, page()->bounds->left);
    // Timer 2 renders the editor's current text; in Source view nothing is sent.
    SendMessageW(window, WM_TIMER, 2, 0);
    EXPECT_EQ(renders(), 2u);
    set_view(ViewMode::Source);
    SendMessageW(window, WM_TIMER, 2, 0);
    EXPECT_EQ(renders(), 2u);
    EXPECT_FALSE(page()->visible);
}

TEST_F(PreviewPage, ATaskMessageTogglesItsLineAndRendersAgain) {
    set_view(ViewMode::Preview);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    const std::size_t before = renders();
    // None of these names a task line: a negative number, a fraction, a string, the front matter's
    // first line, no line at all, text that isn't JSON, and a message without a type. Each must
    // leave the render count as it was.
    for (const char* bad : {R"({"type":"task","line":-1})", R"({"type":"task","line":12.5})",
                            R"({"type":"task","line":"12"})", R"({"type":"task","line":0})",
                            R"({"type":"task"})", "not json", R"({"line":12})"}) {
        send(bad);
    }
    EXPECT_EQ(renders(), before);
    // Line numbers count from zero, so 13 is the fourteenth line, "- [ ] First step".
    send(R"({"type":"task","line":13})");
    EXPECT_EQ(renders(), before + 1);
    // The new text is read from the editor control, which shows that the toggle reached the editor
    // and not only the rendered page. The second task was already checked and must stay so.
    const std::string text = get_editor_text(control(control::editor));
    EXPECT_NE(text.find("- [x] First step"), std::string::npos) << text;
    EXPECT_NE(text.find("- [x] Second step"), std::string::npos);
    AppBorrow app;
    EXPECT_TRUE(app->documents[*app->current_document].dirty);
}

TEST_F(PreviewPage, LinksOpenRepositoryDocumentsAndNothingOutsideIt) {
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    // Every link resolves against the document that is current when it arrives, so the order of
    // these messages matters. From the feature's folder two steps up give .plans; from the bug's
    // folder three give the root, where the docs folder opens as its README.md; from docs the
    // surplus steps stop at the root and find spec.md.
    send(R"({"type":"link","href":"../../bugs/BUG-calm-heron-3QX9-crash/README.md#steps"})");
    EXPECT_EQ(current_path(), kBugPath);
    send(R"({"type":"link","href":"../../../docs"})");
    EXPECT_EQ(current_path(), "docs/README.md");
    send(R"({"type":"link","href":"../../../../../../../spec.md"})");
    EXPECT_EQ(current_path(), "spec.md");
    for (const char* ignored : {R"({"type":"link","href":"C:/Windows/win.ini"})",
                                R"({"type":"link","href":"missing.md"})",
                                R"({"type":"link","href":"..\\..\\outside.md"})",
                                R"({"type":"link","href":"\\\\server\\share\\x.exe"})",
                                R"({"type":"link"})", R"({"type":"link","href":7})"}) {
        // A new recorder for each message, so an unexpected shell call is reported with the link
        // that caused it.
        wintest::ShellCalls shell;
        send(ignored);
        EXPECT_EQ(current_path(), "spec.md") << ignored;
        EXPECT_TRUE(shell.calls.empty()) << ignored;
    }
    AppBorrow app;
    // The links and the first open reached four different documents. A fifth entry would mean that
    // an ignored link, such as missing.md, had added one.
    EXPECT_EQ(app->documents.size(), 4u);
}

TEST_F(PreviewPage, AClickOnAProgramShowsItInExplorerAndNeverStartsIt) {
    const fs::path folder = dir / ".plans/features/FEAT-brave-otter-7K2M-login";
    testutil::write_file(folder / "payload.bat", "@echo off\n");
    testutil::write_file(folder / "run.hta", "\x89PNG\r\n");  // a picture saved as a program
    testutil::write_file(folder / "notes.txt", "notes\n");
    testutil::write_file(folder / "picture.png", "\x89PNG\r\n");
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    wintest::ShellCalls shell;
    const std::string images =
        "https://quorbel-repo.local/.plans/features/FEAT-brave-otter-7K2M-login/";
    send(R"({"type":"link","href":"payload.bat"})");
    send(R"({"type":"link","href":"notes.txt"})");
    // The image message carries the full address on the repository's host, unlike a link, whose
    // href is relative to the document.
    send(R"({"type":"image","src":")" + images + R"(run.hta","raw":"run.hta"})");
    send(R"({"type":"image","src":")" + images + R"(picture.png","raw":"picture.png"})");
    // The file name's extension decides, not the content: run.hta begins like a PNG and is still
    // only revealed, while picture.png with the same bytes is opened. The list also fixes the
    // order and that each click causes one call.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"reveal payload.bat", "open notes.txt",
                                                     "reveal run.hta", "open picture.png"}));
    EXPECT_EQ(current_path(), kFeaturePath);
}

TEST_F(PreviewPage, ScrollSyncsInSplitViewAndDiagramsReportTheirCount) {
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    SendMessageW(window, WM_TIMER, 6, 0);
    ASSERT_FALSE(page()->scripts.empty());
    EXPECT_EQ(page()->scripts.back(), "MD.scrollToLine(0, false);");
    // A scroll message from the page must not be answered with a new scroll position, or the two
    // sides would keep moving each other.
    send(R"({"type":"scroll","line":4})");
    EXPECT_EQ(page()->scripts.back(), "MD.scrollToLine(0, false);");
    set_view(ViewMode::Preview);
    // Scroll sync belongs to Split view, so the same timer must send nothing once only the preview
    // is shown.
    const std::size_t count = page()->scripts.size();
    SendMessageW(window, WM_TIMER, 6, 0);
    EXPECT_EQ(page()->scripts.size(), count);

    // Answers for the scripted page, used up one per script. Each "rendered" message makes the
    // host run the counting query, and the answer becomes the status text, so the three messages
    // below take "3", "1" and "null" in turn.
    page()->script_results = {"3", "1", "null"};
    send(R"({"type":"rendered"})");
    EXPECT_EQ(page()->scripts.back(), "document.querySelectorAll('pre.mermaid svg').length");
    EXPECT_EQ(window_text(control(control::preview_status)), "Preview: 3 diagrams rendered as SVG");
    send(R"({"type":"rendered"})");
    EXPECT_EQ(window_text(control(control::preview_status)), "Preview: 1 diagram rendered as SVG");
    send(R"({"type":"rendered"})");
    EXPECT_EQ(window_text(control(control::preview_status)), "Preview rendered");
}

TEST_F(PreviewPage, FolderLinksImagesAndNewWindowsGoToTheShell) {
    std::vector<std::string> shell;
    // The hook captures the local vector by reference, so it has to be cleared before this test
    // returns.
    set_shell_open_hook([&](std::string_view target) { shell.emplace_back(target); });
    fs::create_directories(dir / "assets/empty");
    testutil::write_file(dir / "assets/diagram.png", "png");
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");

    // A folder without README.md opens in Explorer; the document stays.
    send(R"({"type":"link","href":"../../../assets/empty"})");
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_TRUE(fs::equivalent(path_from_utf8(shell[0]), dir / "assets/empty"));
    EXPECT_EQ(current_path(), kFeaturePath);
    // An image of the repository opens with its program; an address that names no file of the
    // repository opens nothing (not the repository's root).
    send(R"({"type":"image","src":"https://quorbel-repo.local/assets/diagram.png","raw":"x"})");
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_TRUE(fs::equivalent(path_from_utf8(shell[1]), dir / "assets/diagram.png"));
    // None of these may add a shell call: the bare root address, another host with a path that
    // does exist here, a path that climbs above the root, and a message without an address.
    for (const char* ignored :
         {R"({"type":"image","src":"https://quorbel-repo.local/"})",
          R"({"type":"image","src":"https://elsewhere.local/assets/diagram.png"})",
          R"({"type":"image","src":"https://quorbel-repo.local/../../outside.png"})",
          R"({"type":"image"})"})
        send(ignored);
    EXPECT_EQ(shell.size(), 2u);
    // A page's new window: web addresses go to the browser, nothing else opens.
    page()->page_opens_window("https://example.com/page");
    page()->page_opens_window("file:///C:/Windows/win.ini");
    page()->page_opens_window("quorbel-image://copy/a.png");
    // Three windows were requested and only the https one adds an entry, which brings the count
    // from two to three.
    ASSERT_EQ(shell.size(), 3u);
    EXPECT_EQ(shell[2], "https://example.com/page");
    set_shell_open_hook(nullptr);
}

TEST_F(PreviewPage, CopyImageCopiesOnlyAnImageTheMessageNames) {
    // Two by two pixels at four bytes each make the 16 bytes the encoder is given.
    testutil::write_file(dir / "images/shot.png", *encode_png_rgba(2, 2, std::string(16, '\x7f')));
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    auto clipboard_has_image = [&] {
        if (!OpenClipboard(window)) return false;
        const bool has = IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_DIBV5);
        CloseClipboard();
        return has;
    };
    auto empty_clipboard = [&] {
        ASSERT_TRUE(OpenClipboard(window));
        EmptyClipboard();
        CloseClipboard();
    };
    // The clipboard is shared by the whole system, so an image left there earlier would spoil the
    // checks that nothing was copied.
    empty_clipboard();
    for (const char* ignored : {R"({"type":"copyImage","href":"images/shot.png"})",
                                R"({"type":"copyImage","href":"quorbel-image://copy/"})",
                                R"({"type":"copyImage"})",
                                R"({"type":"copyImage","href":"quorbel-image://copy/../x.png"})"}) {
        send(ignored);
        EXPECT_FALSE(clipboard_has_image()) << ignored;
        EXPECT_NE(window_text(control(control::status_message)), "Copied the image.") << ignored;
    }
    // The part after "copy/" is a percent-encoded path from the repository's root, so shot%2Epng
    // finds images/shot.png.
    send(R"({"type":"copyImage","href":"quorbel-image://copy/images/shot%2Epng"})");
    EXPECT_EQ(window_text(control(control::status_message)), "Copied the image.");
    EXPECT_TRUE(clipboard_has_image());
    empty_clipboard();
}

TEST_F(PreviewPage, AScriptResultReachesOnlyTheRequestItAnswers) {
    set_view(ViewMode::Split);
    open(kFeaturePath);
    send(R"({"type":"ready"})");
    // A known text makes it visible that the result below changed nothing. That result has the
    // right request kind but comes from the Review page, so it must not end up in the preview's
    // status.
    set_window_text(control(control::preview_status), "before");
    post_ui_event(ScriptResult{WebPageKind::Review, ScriptRequest::DiagramCount, "4"});
    pump();
    EXPECT_EQ(window_text(control(control::preview_status)), "before");
    page()->script_results = {"2"};
    send(R"({"type":"rendered"})");
    EXPECT_EQ(window_text(control(control::preview_status)), "Preview: 2 diagrams rendered as SVG");
}

TEST_F(PreviewPage, AFailedControllerLeavesAStatusMessage) {
    web->controllers_fail = true;
    {
        AppBorrow app;
        // The window has already asked for its controller once. Clearing the flag lets the
        // environment event below ask again, this time with the backend set to fail. The inner
        // scope ends the borrow before that event is handled.
        app->preview_requested = false;
    }
    post_ui_event(WebViewEnvironmentEvent{true});
    pump();
    EXPECT_EQ(window_text(control(control::status_message)),
              "The preview couldn't start (WebView2).");
    AppBorrow app;
    EXPECT_TRUE(app->preview_controller);  // the earlier one stays
}

}  // namespace
