// Saving a document, and Set Up, from the real main window while their writes fail: through the
// test seam (a full disk, a denied access, a locked file, at the temporary's write and at the
// rename) and with the file really locked by another program's share-mode open. The user is told,
// the file on disk is as it was, no temporary is left, and the unsaved text stays in the editor,
// whether the save came from Save, from closing the tab or from switching repositories. Set Up
// fails at each of its steps in turn, and so do attaching a dropped file and pasting an image:
// the user reads the system's reason, and every file is whole.
#include <windows.h>

#include <gtest/gtest.h>
#include <richedit.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/fileio.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan/setup.h"
#include "shell/app.h"
#include "shell/open_repository.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "views/docs.h"
#include "views/editor.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPath[] = ".plans/features/FEAT-brave-otter-7K2M-login/README.md";
constexpr char kText[] =
    "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\nstatus: planned\n"
    "updated: 2026-12-26\n---\n\n# Login\n";

class WriteFailuresUi : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    testutil::TempDir other;
    testutil::ScopedEnv today{"QUORBEL_TODAY", "2026-12-26"};
    HWND window = nullptr;

    void SetUp() override {
        testutil::write_file(dir / kPath, kText);
        testutil::write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        testutil::write_file(other / "spec.md", "# Other\n");
        fs::remove(prefs_path());
        window = start_app(std::nullopt, true);
        ASSERT_TRUE(window);
        wintest::pump();
        AppBorrow app;
        ASSERT_TRUE(app);
        open_repository(*app, path_to_string(dir.path()));
        open_document(*app, kPath);
    }
    void TearDown() override {
        plan_file_fault(0, {});
        if (AppBorrow app; app)
            for (OpenDocument& document : app->documents) document.dirty = false;
        wintest::close_main_window(window);
    }

    HWND editor() {
        AppBorrow app;
        return app->controls.get(control::editor);
    }
    void type_at_end(std::string_view text) {
        CHARRANGE end{-1, -1};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        const std::wstring wide = widen(text);
        SendMessageW(editor(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    std::size_t open_count() {
        AppBorrow app;
        return app->documents.size();
    }
    std::string repo_root() {
        AppBorrow app;
        return app->repo ? path_to_string(app->repo->root()) : "";
    }
    bool has_temporary() {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (path_to_string(entry.path().filename()).ends_with(".quorbel-tmp")) return true;
        return false;
    }

    // Runs `save` with `fail` set up right before it and `recover` right after; the warning box
    // it shows is dismissed.
    void expect_nothing_lost(const std::string& what, const std::function<void()>& fail,
                             const std::function<void()>& save,
                             const std::function<void()>& recover) {
        const std::string root = repo_root();
        type_at_end(" and more");
        const std::string unsaved = get_editor_text(editor());
        std::string warning;
        {
            wintest::DialogDriver driver([&](HWND dialog) {
                warning = wintest::message_box_text(dialog);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
            fail();
            save();
            recover();
            EXPECT_TRUE(driver.acted()) << what << ": the user isn't told";
        }
        EXPECT_TRUE(warning.starts_with("Couldn't save " + std::string(kPath) + ": "))
            << what << ": " << warning;
        EXPECT_EQ(testutil::read_file(dir / kPath), kText) << what;
        EXPECT_FALSE(has_temporary()) << what;
        EXPECT_EQ(open_count(), 1u) << what;
        EXPECT_EQ(get_editor_text(editor()), unsaved) << what;
        EXPECT_EQ(repo_root(), root) << what;
    }
};

}  // namespace

TEST_F(WriteFailuresUi, ASaveThatFailsKeepsTheEditsWhereverItComesFrom) {
    const std::vector<std::pair<std::string, std::function<void()>>> saves = {
        {"Save", [&] { SendMessageW(window, WM_COMMAND, command::save, 0); }},
        {"closing the tab", [&] { SendMessageW(window, WM_COMMAND, command::close_tab, 0); }},
        {"switching repositories",
         [&] {
             AppBorrow app;
             open_repository(*app, path_to_string(other.path()));
         }},
    };
    for (const auto& [name, save] : saves)
        for (const std::error_code& error : testutil::write_failures())
            for (std::uint64_t nth : {1, 2})
                expect_nothing_lost(
                    name + ", step " + std::to_string(nth) + ", " + error.message(),
                    [nth, error] { plan_file_fault(nth, error); }, save,
                    [] { plan_file_fault(0, {}); });

    // Another program holds the file open without sharing: the rename over it really fails.
    for (const auto& [name, save] : saves) {
        HANDLE held = INVALID_HANDLE_VALUE;
        expect_nothing_lost(
            name + " with the file locked",
            [&] {
                held = CreateFileW((dir / kPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
            },
            save, [&] { CloseHandle(held); });
    }

    // With the disk working again the edits reach it.
    SendMessageW(window, WM_COMMAND, command::save, 0);
    EXPECT_NE(testutil::read_file(dir / kPath).value_or("").find("and more"), std::string::npos);
}

namespace {

// Every file under `root` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[repo_relative_path(root, entry.path())] =
                testutil::read_file(entry.path()).value_or("<unreadable>");
    return files;
}

}  // namespace

TEST(WriteFailuresUiSetUp, EveryFailedStepOfSetUpIsReportedAndLeavesWholeFilesOnly) {
    // What Set Up writes when nothing fails, in a folder of the same name.
    testutil::TempDir reference;
    testutil::write_file(reference / "shop/src/main.rs", "fn main() {}\n");
    ASSERT_TRUE(set_up_repo(*open_repo(reference / "shop"), std::nullopt));
    const auto finished = files_under(reference / "shop");

    const std::error_code full_disk = testutil::write_failures().front();
    for (std::uint64_t nth = 1;; ++nth) {
        testutil::TempDir dir;
        testutil::write_file(dir / "shop/src/main.rs", "fn main() {}\n");
        HWND window = wintest::start_main_window_on(dir / "shop");
        ASSERT_TRUE(window);
        std::string warning;
        std::uint64_t counted = 0;
        {
            wintest::DialogDriver driver([&](HWND dialog) {
                warning = wintest::message_box_text(dialog);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
            plan_file_fault(nth, full_disk);
            SendMessageW(window, WM_COMMAND, command::set_up, 0);
            counted = file_operations_counted();
            plan_file_fault(0, {});
        }
        wintest::close_main_window(window);
        if (counted < nth) {
            // The whole Set Up ran before the planned failure: it wrote everything.
            EXPECT_EQ(files_under(dir / "shop"), finished);
            EXPECT_GT(nth, 3u);
            break;
        }
        EXPECT_NE(warning.find("(os error " + std::to_string(full_disk.value()) + ")"),
                  std::string::npos)
            << "step " << nth << ": " << warning;
        for (const auto& [path, bytes] : files_under(dir / "shop")) {
            EXPECT_FALSE(path.ends_with(".quorbel-tmp")) << "step " << nth << ": " << path;
            const auto whole = finished.find(path);
            EXPECT_TRUE(whole != finished.end() && whole->second == bytes)
                << "step " << nth << ": " << path;
        }
    }
}

TEST(WriteFailuresUiAttach, EveryFailedStepOfAttachingOrPastingIsReportedAndLeavesWholeFiles) {
    // A file dropped on the open item, and an image pasted into its editor, each reach the disk
    // in a copy or a write and then in the item's list; each of those steps fails in turn.
    const std::string png = "\x89PNG\r\n\x1a\n-an-image-";
    const std::error_code denied = testutil::write_failures()[1];
    for (const bool paste : {false, true}) {
        for (std::uint64_t nth = 1;; ++nth) {
            testutil::TempDir dir;
            testutil::write_file(dir / kPath, kText);
            testutil::write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
            testutil::write_file(dir / "outside/report.pdf", "%PDF-1.4 report");
            HWND window = wintest::start_main_window_on(dir.path());
            ASSERT_TRUE(window);
            {
                AppBorrow app;
                open_document(*app, kPath);
            }
            std::string warning;
            std::uint64_t counted = 0;
            {
                wintest::DialogDriver driver([&](HWND dialog) {
                    warning = wintest::message_box_text(dialog);
                    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                });
                plan_file_fault(nth, denied);
                if (paste)
                    post_ui_event(EditorAttach{AttachPayload{{}, png}});
                else
                    post_ui_event(FilesDropped{
                        AttachPayload{{path_to_string(dir / "outside/report.pdf")}, std::nullopt},
                        0});
                wintest::pump();
                counted = file_operations_counted();
                plan_file_fault(0, {});
            }
            wintest::close_main_window(window);
            const std::string where =
                std::string(paste ? "pasting" : "dropping") + ", step " + std::to_string(nth);
            const fs::path folder = (dir / kPath).parent_path();
            std::vector<fs::path> attached;
            for (const char* sub : {"images", "attachments"})
                if (fs::is_directory(folder / sub))
                    for (const auto& entry : fs::directory_iterator(folder / sub))
                        attached.push_back(entry.path());
            for (const fs::path& file : attached) {
                EXPECT_FALSE(path_to_string(file.filename()).ends_with(".quorbel-tmp")) << where;
                EXPECT_EQ(testutil::read_file(file), paste ? png : "%PDF-1.4 report") << where;
            }
            const std::string item = testutil::read_file(dir / kPath).value_or("");
            if (counted < nth) {
                // Nothing failed: the file is there and listed.
                ASSERT_EQ(attached.size(), 1u) << where;
                EXPECT_NE(item.find(path_to_string(attached[0].filename())), std::string::npos)
                    << where;
                EXPECT_GT(nth, 2u) << where;
                break;
            }
            EXPECT_NE(warning.find("(os error " + std::to_string(denied.value()) + ")"),
                      std::string::npos)
                << where << ": " << warning;
            EXPECT_LE(attached.size(), 1u) << where;
            // The item's text is as it was, or lists the file that was attached.
            if (item != kText) {
                ASSERT_EQ(attached.size(), 1u) << where;
                EXPECT_NE(item.find(path_to_string(attached[0].filename())), std::string::npos)
                    << where;
            }
        }
    }
}
