// What a page may fetch from a mapped folder, attacked as a hostile page or repository would,
// and the UI event queue's hand-over of events pushed on another thread.
#include "webview/served_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/app.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "webview/webview_scripted.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;

class ServedFiles : public testing::Test {
  protected:
    void SetUp() override {
        testutil::write_file(repo / "docs/guide.md", "# Guide\n");
        testutil::write_file(repo / "images/my shot.png", "png");
        testutil::write_file(repo / ".git/config", "[core]\n");
        testutil::write_file(repo / "docs/.GIT/HEAD", "ref\n");
        testutil::write_file(outside / "secret.txt", "secret\n");
    }
    std::optional<fs::path> fetch(std::string_view path) { return served_file(repo.path(), path); }

    testutil::TempDir repo;
    testutil::TempDir outside;
};

}  // namespace

TEST_F(ServedFiles, FilesInsideTheFolderAreServedDecoded) {
    const auto guide = fetch("/docs/guide.md");
    ASSERT_TRUE(guide);
    EXPECT_TRUE(fs::equivalent(*guide, repo / "docs/guide.md"));
    EXPECT_TRUE(fetch("/images/my%20shot.png?v=2#top"));
    EXPECT_TRUE(fetch("docs/./guide.md"));
}

TEST_F(ServedFiles, NothingOutsideTheFolderNorInGitIsServed) {
    for (const char* path : {
             "/",                             // the folder itself
             "/docs",                         // a folder
             "/missing.md",                   // nothing there
             "/../secret.txt",                // climbing out
             "/docs/../../secret.txt",        //
             "/%2e%2e/secret.txt",            // climbing out, encoded
             "/docs%2f..%2f..%2fsecret.txt",  //
             "/..%5csecret.txt",              // a backslash, encoded
             "/C:/Windows/win.ini",           // a drive
             "/%43:%5cWindows%5cwin.ini",     //
             "//server/share/file",           // rooted
             "/.git/config",                  // the repository's own store
             "/.GIT/config",                  //
             "/.git./config",                 // the same folder on Windows
             "/.git%20/config",               //
             "/docs/.GIT/HEAD",               // a nested one
             "/docs/guide.md%00.png",         // a NUL
             "/docs/guide.md:stream",         // an alternate data stream
         }) {
        EXPECT_FALSE(fetch(path)) << path;
    }
}

TEST_F(ServedFiles, ALinkPlantedInTheRepositoryServesNothingOutsideIt) {
    testutil::Links links;
    if (!links.make(outside.path(), repo / "escape") ||
        !links.make(outside / "secret.txt", repo / "secret-link.txt") ||
        !links.make(repo / ".git", repo / "store") || !links.make(repo / "docs", repo / "inner"))
        GTEST_SKIP() << "links can't be made here";
    EXPECT_FALSE(fetch("/escape/secret.txt"));
    EXPECT_FALSE(fetch("/secret-link.txt"));
    EXPECT_FALSE(fetch("/store/config"));
    // A link that stays inside serves what it leads to.
    const auto inner = fetch("/inner/guide.md");
    ASSERT_TRUE(inner);
    EXPECT_TRUE(fs::equivalent(*inner, repo / "docs/guide.md"));
}

TEST_F(ServedFiles, TheScriptedBackendServesItsHostsByTheRule) {
    ScriptedWebViewController page(WebPageKind::Preview, nullptr);
    page.map_virtual_host("quorbel-repo.local", repo.path());
    EXPECT_TRUE(page.page_fetches("https://quorbel-repo.local/docs/guide.md"));
    EXPECT_FALSE(page.page_fetches("https://quorbel-repo.local/.git/config"));
    EXPECT_FALSE(page.page_fetches("https://elsewhere.local/docs/guide.md"));
    EXPECT_FALSE(page.page_fetches("http://quorbel-repo.local/docs/guide.md"));
}

namespace {
int foreign_pushes = 0;
}

TEST(UiEventQueue, AnEventPushedOnAnotherThreadReachesTheUiThread) {
    testutil::TempDir config;
    HWND window = start_app(std::nullopt, true);
    ASSERT_TRUE(window);
    wintest::pump();
    while (pop_ui_event()) {
    }
    set_foreign_thread_event_hook([] { ++foreign_pushes; });
    std::thread([] { push_ui_event(CloseTab{41}); }).join();
    EXPECT_EQ(foreign_pushes, 1);
    auto event = pop_ui_event();
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<CloseTab>(*event));
    EXPECT_EQ(std::get<CloseTab>(*event).index, 41u);
    EXPECT_FALSE(pop_ui_event());
    // The UI thread's own pushes don't count as foreign.
    push_ui_event(CloseTab{1});
    EXPECT_EQ(foreign_pushes, 1);
    EXPECT_TRUE(pop_ui_event());
    set_foreign_thread_event_hook(
        [] { ADD_FAILURE() << "a UI event was pushed on a thread other than the UI thread"; });
    wintest::close_main_window(window);
}
