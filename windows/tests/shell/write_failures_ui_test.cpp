// Saving a document, and Set Up, from the real main window while their writes fail: through the
// test seam (a full disk, a denied access, a locked file, at the temporary's write and at the
// rename) and with the file really locked by another program's share-mode open. The user is told,
// the file on disk is as it was, no temporary is left, and the unsaved text stays in the editor,
// whether the save came from Save, from closing the tab or from switching repositories; closing
// the window then asks whether to close anyway, and No keeps everything open. Set Up
// fails at each of its steps in turn, and so do attaching a dropped file, pasting an image,
// applying a review, moving the plans folder and renumbering a copied id: the user reads the
// system's reason, every file is whole, and what failed can be done again.
#include <windows.h>

#include <gtest/gtest.h>
#include <prsht.h>
#include <richedit.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/assistant.h"
#include "ai/mock.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_transcript.h"
#include "assistant/review.h"
#include "base/fileio.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "plan/setup.h"
#include "selftest/selftest.h"
#include "shell/app.h"
#include "shell/open_repository.h"
#include "shell/review_apply.h"
#include "shell/settings_sheet.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "views/docs.h"
#include "views/editor.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;

// Relative to the repository and with forward slashes, because the same string serves to open the
// document, to build the path on disk and to match the path named in the warning.
constexpr char kPath[] = ".plans/features/FEAT-brave-otter-7K2M-login/README.md";
// Ends in a line feed, so text typed at the end starts a new line: typing " typed" gives "#
// Login\n typed", which the session test looks for.
constexpr char kText[] =
    "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\nstatus: planned\n"
    "updated: 2026-12-26\n---\n\n# Login\n";

// Each test gets a real main window on a fresh repository with one document open. The folders and
// the environment are members, so they are in place before SetUp starts the window and are
// released only after TearDown has closed it.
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
        // Preferences left by an earlier run must not shape the window; when there is no such file
        // this does nothing.
        fs::remove(prefs_path());
        window = start_app(std::nullopt, true);
        // A fatal failure here makes googletest skip the test body, but TearDown still runs, then
        // with a null window.
        ASSERT_TRUE(window);
        wintest::pump();
        AppBorrow app;
        ASSERT_TRUE(app);
        open_repository(*app, path_to_string(dir.path()));
        open_document(*app, kPath);
    }
    void TearDown() override {
        // Comes first, so that a failure still planned by a test that ended early can't hit what
        // closing the window writes.
        plan_file_fault(0, {});
        // An edited document would be saved on closing, and a failing save would put up a question
        // that nobody answers here. Some tests have closed the window by now, so the borrow is
        // checked before it is used.
        if (AppBorrow app; app)
            for (OpenDocument& document : app->documents) document.dirty = false;
        wintest::close_main_window(window);
    }

    // Looked up anew at each call under a short borrow of its own; only the handle leaves the
    // function. It needs a running app, as the borrow isn't checked.
    HWND editor() {
        AppBorrow app;
        return app->controls.get(control::editor);
    }
    void type_at_end(std::string_view text) {
        // An empty range at -1 puts the caret behind the last character, so the replacement below
        // inserts the text and overwrites nothing.
        CHARRANGE end{-1, -1};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        const std::wstring wide = widen(text);
        // Goes through the control itself, so the window learns of the change as it does from
        // typing: the session test finds the document dirty right after this call. TRUE lets the
        // edit be undone.
        SendMessageW(editor(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    std::size_t open_count() {
        AppBorrow app;
        return app->documents.size();
    }
    // Gives an empty string when no repository is open, so it can be compared before and after an
    // action in either state.
    std::string repo_root() {
        AppBorrow app;
        return app->repo ? path_to_string(app->repo->root()) : "";
    }
    // Looks through the whole first repository, not just the document's folder, and knows a
    // temporary by the end of its name. The second repository isn't searched.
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
        // Read before the action, because a failed save must also stop a switch to another
        // repository.
        const std::string root = repo_root();
        // Nothing gets saved from one call to the next, so the additions pile up: the third call
        // leaves " and more" three times. That is why the expected editor text is read back each
        // time, while the file is held against the same kText throughout.
        type_at_end(" and more");
        const std::string unsaved = get_editor_text(editor());
        std::string warning;
        {
            // The warning box blocks save() until it is answered, so whatever answers it must
            // exist before save() starts. The answer is posted, not sent, so this callback returns
            // before the box closes.
            wintest::DialogDriver driver([&](HWND dialog) {
                warning = wintest::message_box_text(dialog);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            });
            // As late as possible, so that step 1 is the first file operation of the save itself
            // and not one of the preparations above.
            fail();
            save();
            // Has to come before the checks: while the file is held without sharing, reading it
            // back below would fail too.
            recover();
            EXPECT_TRUE(driver.acted()) << what << ": the user isn't told";
        }
        // Only the start is compared, since the reason after the colon differs from one failure to
        // the next.
        EXPECT_TRUE(warning.starts_with("Couldn't save " + std::string(kPath) + ": "))
            << what << ": " << warning;
        EXPECT_EQ(testutil::read_file(dir / kPath), kText) << what;
        EXPECT_FALSE(has_temporary()) << what;
        // Matters most for closing the tab: the tab must survive its own close command when the
        // save fails.
        EXPECT_EQ(open_count(), 1u) << what;
        EXPECT_EQ(get_editor_text(editor()), unsaved) << what;
        EXPECT_EQ(repo_root(), root) << what;
    }
};

}  // namespace

// Runs each way of saving against each planned error at both steps, then against a real lock, all
// in one window. The edits of the failed rounds stay in the editor until the last save writes them
// together.
TEST_F(WriteFailuresUi, ASaveThatFailsKeepsTheEditsWhereverItComesFrom) {
    const std::vector<std::pair<std::string, std::function<void()>>> saves = {
        {"Save", [&] { SendMessageW(window, WM_COMMAND, command::save, 0); }},
        {"closing the tab", [&] { SendMessageW(window, WM_COMMAND, command::close_tab, 0); }},
        {"switching repositories",
         [&] {
             // Calls the function directly instead of sending a command, with the app borrowed for
             // the whole switch, the warning box included.
             AppBorrow app;
             open_repository(*app, path_to_string(other.path()));
         }},
    };
    // Step 1 is the write of the temporary and step 2 the rename over the document. Both have to
    // leave the document alone, but only at step 2 is there a finished temporary to remove.
    for (const auto& [name, save] : saves)
        for (const std::error_code& error : testutil::write_failures())
            for (std::uint64_t nth : {1, 2})
                expect_nothing_lost(
                    name + ", step " + std::to_string(nth) + ", " + error.message(),
                    [nth, error] { plan_file_fault(nth, error); }, save,
                    [] { plan_file_fault(0, {}); });

    // Another program holds the file open without sharing: the rename over it really fails.
    for (const auto& [name, save] : saves) {
        // Shared by the two lambdas below: the first stores the handle, the second closes it. It
        // lives in the loop body, so each round has its own.
        HANDLE held = INVALID_HANDLE_VALUE;
        expect_nothing_lost(
            name + " with the file locked",
            [&] {
                // Share mode 0 refuses every other open of the file, even for reading, for as long
                // as the handle is open.
                held = CreateFileW((dir / kPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
                // An assertion in a lambda leaves only the lambda, so the save and the checks
                // after it still run when the lock couldn't be taken.
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
            },
            save, [&] { CloseHandle(held); });
    }

    // With the disk working again the edits reach it.
    SendMessageW(window, WM_COMMAND, command::save, 0);
    // A file that can't be read counts as empty text here, so it fails the check instead of
    // breaking the test.
    EXPECT_NE(testutil::read_file(dir / kPath).value_or("").find("and more"), std::string::npos);
}

namespace {

using Snapshot = std::map<std::string, std::string>;

// Every file under `root` with its bytes.
Snapshot files_under(const fs::path& root) {
    // Keys are relative to the root and sorted, so snapshots of two different temporary folders
    // can be compared with ==. A file that can't be read gets a marker instead of its bytes and so
    // shows up as a difference from a readable one.
    std::map<std::string, std::string> files;
    // Only files are recorded: an empty folder left behind makes no difference between two
    // snapshots.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[repo_relative_path(root, entry.path())] =
                testutil::read_file(entry.path()).value_or("<unreadable>");
    return files;
}

// What a run of an action with a planned failure did: how many file operations it ran, and
// the warning it showed (answered with OK).
struct FailedRun {
    // The callers compare this with the planned step: fewer operations than `nth` means that the
    // planned failure was never reached and the action ran to its end.
    std::uint64_t counted = 0;
    // Stays empty when no dialog was shown, which then fails the callers' search for the system's
    // reason.
    std::string warning;
};

// Runs `action` with the `nth` file operation from now on failing with `error`.
FailedRun run_failing_at(std::uint64_t nth, std::error_code error,
                         const std::function<void()>& action) {
    FailedRun run;
    // Set up before the failure is planned, so that it is ready for a box that appears in the
    // middle of `action`.
    wintest::DialogDriver driver([&](HWND dialog) {
        run.warning = wintest::message_box_text(dialog);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    plan_file_fault(nth, error);
    action();
    // Read before the plan is cleared, so that the number belongs to this action alone. The action
    // has to finish its work before it returns; whatever it leaves queued would be neither counted
    // nor made to fail.
    run.counted = file_operations_counted();
    plan_file_fault(0, {});
    return run;
}

}  // namespace

// The number of steps isn't written down anywhere. The loop fails operation 1, then 2, and so on,
// each in a fresh folder, until a run counts fewer operations than `nth`. If Set Up took five
// operations, rounds 1 to 5 would fail and round 6, counting 5, would be the complete run that
// ends the loop.
TEST(WriteFailuresUiSetUp, EveryFailedStepOfSetUpIsReportedAndLeavesWholeFilesOnly) {
    // What Set Up writes when nothing fails, in a folder of the same name.
    testutil::TempDir reference;
    testutil::write_file(reference / "shop/src/main.rs", "fn main() {}\n");
    // Called without a window, so the reference is the work of the function alone; the last round
    // of the loop then checks that the command in the window leaves the same files.
    ASSERT_TRUE(set_up_repo(*open_repo(reference / "shop"), std::nullopt));
    const auto finished = files_under(reference / "shop");

    const std::error_code full_disk = testutil::write_failures().front();
    for (std::uint64_t nth = 1;; ++nth) {
        // A new folder for each step, so that nothing half done in one round helps or hinders the
        // next.
        testutil::TempDir dir;
        testutil::write_file(dir / "shop/src/main.rs", "fn main() {}\n");
        HWND window = wintest::start_main_window_on(dir / "shop");
        ASSERT_TRUE(window);
        const auto [counted, warning] = run_failing_at(
            nth, full_disk, [&] { SendMessageW(window, WM_COMMAND, command::set_up, 0); });
        // Closed before the files are read, so that the snapshot shows what remains once the
        // window is gone.
        wintest::close_main_window(window);
        if (counted < nth) {
            // The whole Set Up ran before the planned failure: it wrote everything.
            EXPECT_EQ(files_under(dir / "shop"), finished);
            // Keeps the loop from passing without testing much: to stop at 4 or later, at least
            // steps 1 to 3 must have failed and been checked.
            EXPECT_GT(nth, 3u);
            break;
        }
        // Searches for the error number, because the wording of a system message depends on the
        // language of Windows.
        EXPECT_NE(warning.find("(os error " + std::to_string(full_disk.value()) + ")"),
                  std::string::npos)
            << "step " << nth << ": " << warning;
        for (const auto& [path, bytes] : files_under(dir / "shop")) {
            EXPECT_FALSE(path.ends_with(".quorbel-tmp")) << "step " << nth << ": " << path;
            const auto whole = finished.find(path);
            // Files that Set Up didn't get to may be absent, but each file that exists must
            // already have its final bytes, whatever the step. A half-written file or one with an
            // unexpected name fails here.
            EXPECT_TRUE(whole != finished.end() && whole->second == bytes)
                << "step " << nth << ": " << path;
        }
    }
}

// Uses the same growing step number as the Set Up test, once for dropping and once for pasting.
// The core rule is that the folder and the item's text agree: either the file is there and listed,
// or there is neither.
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
            // The event is only queued by the post, so the pump is part of the action: without it
            // the work would start after the failure was cleared, and no operation would be
            // counted.
            const auto [counted, warning] = run_failing_at(nth, denied, [&] {
                // The payload holds either a list of paths or the bytes of an image: a paste
                // leaves the list empty, a drop leaves the image out.
                if (paste)
                    post_ui_event(EditorAttach{AttachPayload{{}, png}});
                else
                    post_ui_event(FilesDropped{
                        AttachPayload{{path_to_string(dir / "outside/report.pdf")}, std::nullopt},
                        0});
                wintest::pump();
            });
            wintest::close_main_window(window);
            const std::string where =
                std::string(paste ? "pasting" : "dropping") + ", step " + std::to_string(nth);
            const fs::path folder = (dir / kPath).parent_path();
            std::vector<fs::path> attached;
            // Looks in both folders, as either may be absent, and takes whatever is there, so a
            // leftover temporary or a second copy is found as well.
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
                // At least two steps must have failed before: storing the file and changing the
                // item's list.
                EXPECT_GT(nth, 2u) << where;
                break;
            }
            EXPECT_NE(warning.find("(os error " + std::to_string(denied.value()) + ")"),
                      std::string::npos)
                << where << ": " << warning;
            EXPECT_LE(attached.size(), 1u) << where;
            // The item's text is as it was with no file added, or lists the file that was
            // attached.
            if (item != kText) {
                ASSERT_EQ(attached.size(), 1u) << where;
                EXPECT_NE(item.find(path_to_string(attached[0].filename())), std::string::npos)
                    << where;
            } else {
                // Covers a failure after the file was stored but before the item was changed: the
                // stored file has to be taken away again, or it would lie in the folder with
                // nothing pointing to it.
                EXPECT_TRUE(attached.empty()) << where;
            }
        }
    }
}

namespace {

// While it lives, answers every dialog of this thread as it shows, one after another, with the
// button `answer` picks for it (none for 0: the answer acted itself); keeps each dialog's text
// and its default button. A dialog that another one disables waits for its turn.
class DialogAnswers {
  public:
    // What was seen at the moment the dialog showed. The handle may be dead by the time a test
    // reads the record, while the text and the default button remain usable.
    struct Shown {
        HWND dialog = nullptr;
        std::string text;
        // Stays 0 when none of the four standard buttons is the default one, as in a dialog
        // without them.
        int default_button = 0;
    };

    // Only one of these can be at work on a thread at a time: a second one would take over the
    // thread's pointer, and its destructor would clear it.
    explicit DialogAnswers(std::function<int(const Shown&)> answer) : answer_(std::move(answer)) {
        t_answers = this;
        // A timer without a window is served by whichever message loop runs on this thread,
        // including the loop inside a message box. That is how a dialog gets its answer while the
        // code that opened it is still blocked. Windows chooses the id, which is kept for stopping
        // the timer.
        timer_ = SetTimer(nullptr, 0, 30, on_timer);
    }
    ~DialogAnswers() {
        KillTimer(nullptr, timer_);
        // Stopping a timer doesn't remove a tick that is already queued, so the pointer is cleared
        // and on_timer checks it before use.
        t_answers = nullptr;
    }
    // The thread's pointer refers to this very object, so a copy would have a timer id to stop but
    // no ticks of its own.
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    // Refers into this object; a test that needs the list afterwards copies it before the object
    // goes away.
    const std::vector<Shown>& shown() const { return shown_; }

  private:
    // A timer callback is given no pointer of the caller's, so the object is found through the
    // thread's static one.
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
        if (t_answers) t_answers->tick();
    }
    static BOOL CALLBACK find_enabled_dialog(HWND window, LPARAM found) {
        // "#32770" is the window class Windows gives its dialogs. A dialog that has opened a modal
        // box over itself is disabled, so the box on top is the one found. Returning TRUE goes on
        // to the next window, FALSE ends the search.
        if (wintest::class_name(window) != "#32770" || !IsWindowVisible(window) ||
            !IsWindowEnabled(window))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    void tick() {
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), find_enabled_dialog,
                          reinterpret_cast<LPARAM>(&dialog));
        // Keeps a dialog that hasn't closed yet from being answered at every tick. Only the latest
        // one is remembered, so a dialog that becomes enabled again after a box over it has closed
        // is answered anew: sheet, box, sheet gives three entries. The settings test relies on
        // this.
        if (!dialog || dialog == last_) return;
        last_ = dialog;
        int default_button = 0;
        for (const int id : {IDOK, IDCANCEL, IDYES, IDNO})
            if (HWND button = GetDlgItem(dialog, id);
                button && (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                default_button = id;
        shown_.push_back({dialog, wintest::message_box_text(dialog), default_button});
        // Posted, so that the tick ends before the dialog starts to close. With 0 nothing is
        // posted, because the callback has already dealt with the dialog.
        if (const int id = answer_(shown_.back())) PostMessageW(dialog, WM_COMMAND, id, 0);
    }

    // One for each thread, matching the timer and the search, which both deal with the current
    // thread only.
    static inline thread_local DialogAnswers* t_answers = nullptr;
    std::function<int(const Shown&)> answer_;
    UINT_PTR timer_ = 0;
    // Only compared, never used to reach the window, so it does no harm that it outlives the
    // dialog.
    HWND last_ = nullptr;
    std::vector<Shown> shown_;
};

// Answers a warning with OK and a question with `answer`.
std::function<int(const DialogAnswers::Shown&)> answering(int answer) {
    // Tells the question from a warning by its wording. With IDNO, a failed close goes: "Couldn't
    // save ..." gets OK, then the text with "Close anyway" gets No.
    return [answer](const DialogAnswers::Shown& shown) {
        return shown.text.find("Close anyway") != std::string::npos ? answer : IDOK;
    };
}

}  // namespace

// Tries both ways to close against every failure in the same window, which must come through each
// round unharmed for the next one to start. At the end a close without a failure shows that the
// earlier refusals left nothing behind that blocks it.
TEST_F(WriteFailuresUi, ClosingTheWindowAfterAFailedSaveAsksAndKeepsEverythingOpenOnNo) {
    const std::vector<std::pair<std::string, std::function<void()>>> closes = {
        {"the close box", [&] { SendMessageW(window, WM_CLOSE, 0, 0); }},
        {"File > Exit",
         [&] {
             // The pump handles whatever the command left in the queue, so that this also happens
             // while the failure is in place and the answers are ready.
             SendMessageW(window, WM_COMMAND, command::exit_app, 0);
             wintest::pump();
         }},
    };
    struct Failure {
        std::string name;
        std::function<void()> fail, recover;
    };
    // Declared outside the list because two of its lambdas keep a reference to it: one stores the
    // handle, the other closes it.
    HANDLE held = INVALID_HANDLE_VALUE;
    std::vector<Failure> failures;
    // Planned at step 1 only; the steps of a save are gone through in the first test. Each lambda
    // keeps its own copy of the error, as the loop variable is gone when it runs.
    for (const std::error_code& error : testutil::write_failures())
        failures.push_back({error.message(), [error] { plan_file_fault(1, error); },
                            [] { plan_file_fault(0, {}); }});
    failures.push_back({"the file locked by another program",
                        [&] {
                            held = CreateFileW((dir / kPath).c_str(), GENERIC_READ, 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                            ASSERT_NE(held, INVALID_HANDLE_VALUE);
                        },
                        [&] { CloseHandle(held); }});

    bool watching = false;
    // Remembers the state before any close was tried, whether the watcher was on or not: a close
    // that was refused must not leave the repository unwatched.
    if (AppBorrow app; app) watching = app->watcher.has_value();
    for (const auto& [how, close] : closes)
        for (const Failure& failure : failures) {
            const std::string what = how + ", " + failure.name;
            type_at_end(" and more");
            const std::string unsaved = get_editor_text(editor());
            {
                // Exists before the failure and the close, since both dialogs come up inside
                // close().
                DialogAnswers answers(answering(IDNO));
                failure.fail();
                close();
                failure.recover();
                // Exactly the warning and then the question; the assertion also guards the two
                // indexes below. The failure has been lifted by now, so leaving the test here
                // leaves no file locked.
                ASSERT_EQ(answers.shown().size(), 2u) << what;
                EXPECT_TRUE(answers.shown()[0].text.starts_with("Couldn't save " +
                                                                std::string(kPath) + ": "))
                    << what << ": " << answers.shown()[0].text;
                const DialogAnswers::Shown& question = answers.shown()[1];
                EXPECT_NE(question.text.find(kPath), std::string::npos) << what;
                // Pressing Enter without reading must keep the window open.
                EXPECT_EQ(question.default_button, IDNO) << what;
            }
            ASSERT_TRUE(IsWindow(window)) << what;
            EXPECT_EQ(testutil::read_file(dir / kPath), kText) << what;
            EXPECT_FALSE(has_temporary()) << what;
            EXPECT_EQ(open_count(), 1u) << what;
            EXPECT_EQ(get_editor_text(editor()), unsaved) << what;
            // Borrowed only after the helper calls above, as each of those takes a borrow of its
            // own.
            AppBorrow app;
            ASSERT_TRUE(app) << what;
            // Still marked as edited, so the next close tries to save it again.
            EXPECT_TRUE(app->documents[0].dirty) << what;
            EXPECT_EQ(app->watcher.has_value(), watching) << what;
        }

    // Once the disk works again the window closes as always, with the edits saved.
    {
        // No dialog is expected, but an unexpected one gets answered, so the test fails at the
        // check instead of hanging.
        DialogAnswers answers(answering(IDNO));
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(answers.shown().empty());
    }
    EXPECT_FALSE(IsWindow(window));
    // Each refused round added one " and more", so finding two in a row shows that edits from
    // several rounds were saved.
    EXPECT_NE(testutil::read_file(dir / kPath).value_or("").find("and more and more"),
              std::string::npos);
}

// Sends the session messages straight to the window, in the order Windows uses: first the query,
// which may be refused, then the notice of whether the session really ends.
TEST_F(WriteFailuresUi, TheSessionEndingSavesEveryEditOrAsksWindowsToWait) {
    const auto dirty = [] {
        AppBorrow app;
        return app->documents.at(0).dirty;
    };
    // Signing out: the edit typed a moment ago, before autosave, is on disk at once.
    type_at_end(" typed");
    ASSERT_TRUE(dirty());
    // TRUE tells Windows that this window doesn't stand in the way of the sign-out.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_NE(testutil::read_file(dir / kPath).value_or("").find("# Login\n typed"),
              std::string::npos);
    EXPECT_FALSE(dirty());

    // A save that fails asks Windows to wait, and keeps the edit for the user.
    const std::string saved = testutil::read_file(dir / kPath).value_or("");
    type_at_end(" more");
    {
        wintest::DialogDriver driver(
            [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); });
        // Only the first file operation fails, which is enough to stop the save before the
        // document is touched.
        plan_file_fault(1, std::make_error_code(std::errc::no_space_on_device));
        EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), FALSE);
        plan_file_fault(0, {});
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(testutil::read_file(dir / kPath), saved);
    EXPECT_TRUE(dirty());

    // The session ending after all saves what came since; a cancelled ending changes nothing.
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    // wParam FALSE means that some program refused the ending, so the edit still waits in the
    // editor.
    EXPECT_TRUE(dirty());
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    // " typed" reached the disk at the first query and " more" only now; finding " typed more"
    // proves that the refused save lost nothing in between.
    EXPECT_NE(testutil::read_file(dir / kPath).value_or("").find(" typed more"), std::string::npos);
    EXPECT_FALSE(dirty());
    // Handling the end of the session saves but doesn't destroy the window.
    EXPECT_TRUE(IsWindow(window));
}

// The counterpart of answering No: Yes gives up the edits but must not harm the file. TearDown
// then meets a window that is already gone.
TEST_F(WriteFailuresUi, ClosingAnywayAfterAFailedSaveLeavesTheFileAsItWas) {
    type_at_end(" and more");
    HANDLE held = CreateFileW((dir / kPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        DialogAnswers answers(answering(IDYES));
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(answers.shown().size(), 2u);
    }
    // Released before the file is read below, which the lock would refuse.
    CloseHandle(held);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(testutil::read_file(dir / kPath), kText);
    EXPECT_FALSE(has_temporary());
}

namespace {

using Json = nlohmann::json;

// Puts an assistant that plays `tool_calls` on the repository of the real window and sends one
// request from its message box; returns when the run has ended.
void run_assistant(const fs::path& root, const Json& tool_calls) {
    // Two replies: the first makes the tool calls, the second is plain text, with which the run
    // ends.
    const Json script = {
        {"models", mock_model_list_json()},
        {"responses", {{{"text", ""}, {"tool_calls", tool_calls}}, {{"text", "Done."}}}}};
    auto parsed = parse_mock_script(script.dump());
    // A failed assertion leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(parsed) << parsed.error();
    // Shared on purpose: the assistant's sink writes into this channel and the app gets the same
    // one as its event source. With two different channels the app would never see the run end.
    auto channel = std::make_shared<EventChannel>();
    auto opened = open_assistant(path_to_string(root), new_mock_provider(std::move(*parsed)),
                                 event_channel_sink(channel));
    ASSERT_TRUE(opened) << opened.error().message;
    {
        // Puts the assistant into the running app by hand. The panel is made visible before the
        // layout, the controls are updated once the assistant is there, and the text is in the
        // message box before the send command reads it. The borrow ends before the polling starts.
        AppBorrow app;
        app->assistant.emplace(std::move(*opened));
        app->events = channel;
        app->prefs.assistant_visible = true;
        layout_main_window(*app);
        refresh_key_state(*app);
        update_model_header(*app, std::nullopt);
        update_assistant_controls(*app);
        set_window_text(app->controls.get(control::message_box), "Tidy up.");
        handle_assistant_command(*app, control::send, 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            AppBorrow app;
            // Polls first and looks at `busy` after, so the events that end the run are handled
            // before this returns. Each turn borrows the app anew and gives it back before
            // sleeping.
            poll_assistant_run(*app);
            if (!app->busy) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the run didn't end";
}

// Presses Apply in the open review dialog and lets the window handle what it queued.
void press_apply() {
    // Expects the dialog to be open already: it is after run_assistant, or after a test has opened
    // it again itself.
    HWND dialog = review_dialog_window();
    ASSERT_TRUE(dialog);
    // Carries the button's id, the click code and its handle, as a real click would.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kReviewApply, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, kReviewApply)));
    // Part of the action, not an afterthought: under run_failing_at the file operations started
    // from the queue must happen before the count is read.
    wintest::pump();
}

// Each path that differs between two snapshots, as a failure that names it.
void expect_same_files(const Snapshot& now, const Snapshot& expected, const std::string& where) {
    // Two passes: this one finds files that are absent or changed, the one below files that
    // shouldn't be there. None of the failures is fatal, so all differences are reported together.
    for (const auto& [path, bytes] : expected) {
        const auto found = now.find(path);
        if (found == now.end())
            ADD_FAILURE() << where << ": missing " << path;
        else
            EXPECT_EQ(found->second, bytes) << where << ": " << path;
    }
    for (const auto& [path, bytes] : now)
        if (!expected.contains(path)) ADD_FAILURE() << where << ": extra " << path;
}

// Returns a copy made under the lock, so a test can hold the proposals from before an apply
// against those after it.
StagedMap staged_now() {
    AppBorrow app;
    std::lock_guard guard(app->assistant->shared().state_mutex);
    return app->assistant->shared().state.staged;
}

}  // namespace

// For each scenario it first records what a clean apply produces, then fails one step after
// another. After each failure three things must hold: every file is whole, no proposal is lost,
// and a second apply ends with exactly the recorded files.
TEST(WriteFailuresUiReview, EveryFailedStepOfApplyingAReviewIsReportedAndWhatIsLeftCanBeApplied) {
    // The fixed date and the fixed seed make every run create the same id and the same text.
    // Without them the new item would differ from run to run and couldn't be compared with
    // `finished`.
    testutil::ScopedEnv today("QUORBEL_TODAY", "2026-12-26");
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "7");
    testutil::ScopedEnv mock("QUORBEL_AI_MOCK", "scripted");
    // One call changes an existing file and the other creates an item, so an apply has more than
    // one file to write and can fail in between.
    const Json calls =
        Json::array({{{"name", "write_file"},
                      {"arguments", {{"path", "spec.md"}, {"content", "# Shop\n\nSell more.\n"}}}},
                     {{"name", "new_item"}, {"arguments", {{"type", "task"}, {"title", "Tidy"}}}}});
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> scenarios = {
        {"with a new item",
         [](const fs::path& root) {
             testutil::write_file(root / "spec.md", "# Shop\n");
             testutil::write_file(root / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
         }},
        {"with Set Up",
         [](const fs::path& root) {
             // No plans folder here, unlike the scenario above, so there are more files for the
             // apply to create.
             testutil::write_file(root / "spec.md", "# Shop\n");
             testutil::write_file(root / "src/main.rs", "fn main() {}\n");
         }},
    };
    const std::error_code full_disk = testutil::write_failures().front();
    for (const auto& [name, prepare] : scenarios) {
        // The review applied without a failure: what every file ends as.
        Snapshot finished;
        {
            testutil::TempDir dir;
            prepare(dir / "repo");
            HWND window = wintest::start_main_window_on(dir / "repo");
            ASSERT_TRUE(window);
            run_assistant(dir / "repo", calls);
            press_apply();
            finished = files_under(dir / "repo");
            wintest::close_started_window(window);
        }
        for (std::uint64_t nth = 1;; ++nth) {
            const std::string where = name + ", step " + std::to_string(nth);
            testutil::TempDir dir;
            prepare(dir / "repo");
            const Snapshot before = files_under(dir / "repo");
            HWND window = wintest::start_main_window_on(dir / "repo");
            ASSERT_TRUE(window);
            run_assistant(dir / "repo", calls);
            // Taken before the apply, as applying takes out the proposals it has written.
            const StagedMap proposed = staged_now();
            ASSERT_EQ(proposed.size(), 2u) << where;
            const auto [counted, warning] = run_failing_at(nth, full_disk, press_apply);
            if (counted < nth) {
                expect_same_files(files_under(dir / "repo"), finished, where);
                EXPECT_GT(nth, 2u) << where;
                wintest::close_started_window(window);
                break;
            }
            EXPECT_NE(warning.find("(os error " + std::to_string(full_disk.value()) + ")"),
                      std::string::npos)
                << where << ": " << warning;
            for (const auto& [path, bytes] : files_under(dir / "repo")) {
                EXPECT_FALSE(path.ends_with(".quorbel-tmp")) << where << ": " << path;
                const auto old = before.find(path);
                const auto made = finished.find(path);
                // Each file on disk is either as it was or as it ends; a mixture across files is
                // fine, a mixture within one file isn't.
                EXPECT_TRUE((old != before.end() && old->second == bytes) ||
                            (made != finished.end() && made->second == bytes))
                    << where << ": " << path;
            }
            // What wasn't written is still proposed, and applying it once the disk works
            // finishes the job.
            const StagedMap left = staged_now();
            // Every proposal must be in at least one place: still staged, or on disk with exactly
            // the proposed text. One that is in neither would be lost to the user.
            for (const auto& [path, file] : proposed)
                EXPECT_TRUE(left.contains(path) ||
                            testutil::read_file(dir / "repo" / path) == file.proposed)
                    << where << ": " << path;
            {
                AppBorrow app;
                // Builds the review again from what is still staged. The borrow ends with this
                // block, before the pump and the click.
                std::optional<std::vector<ReviewFile>> again = pending_review(*app->assistant);
                ASSERT_TRUE(again) << where;
                ASSERT_TRUE(open_review_dialog(window, std::move(*again))) << where;
            }
            wintest::pump();
            press_apply();
            expect_same_files(files_under(dir / "repo"), finished, where + ", applied again");
            wintest::close_started_window(window);
        }
    }
}

// The review only proposes a new task and doesn't touch spec.md. What stops it is the unsaved edit
// in the open document, whose save fails because of the lock.
TEST(WriteFailuresUiReview, NothingIsAppliedWhileAnOpenDocumentCantBeSaved) {
    testutil::ScopedEnv mock("QUORBEL_AI_MOCK", "scripted");
    testutil::TempDir dir;
    testutil::write_file(dir / "spec.md", "# Shop\n");
    testutil::write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    HWND window = wintest::start_main_window_on(dir.path());
    ASSERT_TRUE(window);
    {
        AppBorrow app;
        open_document(*app, "spec.md");
    }
    run_assistant(dir.path(),
                  Json::array({{{"name", "new_item"},
                                {"arguments", {{"type", "task"}, {"title", "Tidy"}}}}}));
    HWND editor = nullptr;
    HWND transcript = nullptr;
    {
        AppBorrow app;
        editor = app->controls.get(control::editor);
        transcript = app->controls.get(control::transcript);
    }
    CHARRANGE end{-1, -1};
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    // Typed after the run has ended, so the document is dirty at the moment Apply is pressed.
    SendMessageW(editor, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"Sell more.\n"));
    const std::string unsaved = get_editor_text(editor);
    // Taken before the lock, while spec.md can still be read.
    const Snapshot before = files_under(dir.path());

    HANDLE held = CreateFileW((dir / "spec.md").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string warning;
    {
        wintest::DialogDriver driver([&](HWND dialog) {
            warning = wintest::message_box_text(dialog);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        press_apply();
    }
    // Released before the comparison below, where a locked spec.md would show up as changed.
    CloseHandle(held);
    EXPECT_TRUE(warning.starts_with("Couldn't save spec.md: ")) << warning;
    // The control's line ends are turned into line feeds first, since the notice is searched for
    // as one string.
    EXPECT_NE(wintest::with_line_feeds(window_text(transcript)).find(kReviewNotAppliedNotice),
              std::string::npos);
    expect_same_files(files_under(dir.path()), before, "after the refused apply");
    // The proposal remains staged, so it can be applied once the document can be saved.
    EXPECT_EQ(staged_now().size(), 1u);
    EXPECT_EQ(get_editor_text(editor), unsaved);
    wintest::close_started_window(window);
}

// Stricter than the other step tests: both commands change several places that only make sense
// together, so after a failure at any step the files must be exactly as before, with the earlier
// steps undone.
TEST(WriteFailuresUiMoves, MovingThePlansFolderOrRenumberingFailsWholeAtEveryStep) {
    const auto item = [](const std::string& id, const std::string& created) {
        return "---\nid: " + id +
               "\ntype: feature\ntitle: A\nstatus: planned\ncreated: " + created + "\n---\n# A\n";
    };
    struct Move {
        std::string name;
        CommandId command;
        std::function<void(const fs::path&)> prepare;
        // whether `now` is what the whole command makes of `before`
        std::function<bool(const Snapshot& before, const Snapshot& now)> finished;
    };
    const std::vector<Move> moves = {
        {"moving plans/ to .plans/", command::move_plans,
         [&](const fs::path& root) {
             testutil::write_file(root / "spec.md", "# Shop\n");
             testutil::write_file(root / "plans/.quorbel.toml", "kind = \"features\"\n");
             testutil::write_file(root / "plans/FEAT-0001-a/README.md",
                                  item("FEAT-0001", "2026-01-01"));
         },
         [](const Snapshot& before, const Snapshot& now) {
             // Builds the expected result from the files before: "plans/FEAT-0001-a/README.md"
             // becomes ".plans/FEAT-0001-a/README.md", while "spec.md" keeps its name. The bytes
             // must not change.
             Snapshot moved;
             for (const auto& [path, bytes] : before)
                 moved[path.starts_with("plans/") ? "." + path : path] = bytes;
             return now == moved;
         }},
        {"renumbering a copied id", command::renumber_duplicates,
         [&](const fs::path& root) {
             testutil::write_file(root / "spec.md", "# Shop\n");
             testutil::write_file(root / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
             testutil::write_file(root / ".plans/features/FEAT-0001-a/README.md",
                                  item("FEAT-0001", "2026-01-01"));
             testutil::write_file(root / ".plans/features/FEAT-0001-b/README.md",
                                  item("FEAT-0001", "2026-01-02"));
         },
         [](const Snapshot& before, const Snapshot& now) {
             // The younger copy's folder and its id change together; nothing else does.
             if (now.size() != before.size()) return false;
             for (const auto& [path, bytes] : now) {
                 if (!path.ends_with("-b/README.md")) {
                     if (before.find(path) == before.end() || before.at(path) != bytes)
                         return false;
                     continue;
                 }
                 // Takes the id out of the folder name. In ".plans/features/FEAT-0002-b/README.md"
                 // the search starts just before the last slash and finds the one before the
                 // folder, leaving "FEAT-0002-b/README.md"; cutting the 12 characters of
                 // "-b/README.md" gives "FEAT-0002".
                 const std::string folder = path.substr(path.rfind('/', path.size() - 11) + 1);
                 const std::string id = folder.substr(0, folder.size() - 12);
                 // The new id itself isn't prescribed: it must differ from the copied one and be
                 // the same in the folder name and in the file.
                 if (id == "FEAT-0001" || bytes.find("id: " + id + "\n") == std::string::npos)
                     return false;
             }
             return true;
         }},
    };
    const std::error_code full_disk = testutil::write_failures().front();
    for (const Move& move : moves)
        for (std::uint64_t nth = 1;; ++nth) {
            const std::string where = move.name + ", step " + std::to_string(nth);
            testutil::TempDir dir;
            move.prepare(dir.path());
            const Snapshot before = files_under(dir.path());
            HWND window = wintest::start_main_window_on(dir.path());
            ASSERT_TRUE(window);
            std::uint64_t counted = 0;
            std::vector<DialogAnswers::Shown> shown;
            {
                // Answers OK to everything, so a question before the work and the warning after it
                // both go through.
                DialogAnswers answers([](const DialogAnswers::Shown&) { return IDOK; });
                plan_file_fault(nth, full_disk);
                SendMessageW(window, WM_COMMAND, move.command, 0);
                counted = file_operations_counted();
                plan_file_fault(0, {});
                shown = answers.shown();
            }
            wintest::close_started_window(window);
            const Snapshot now = files_under(dir.path());
            if (counted < nth) {
                EXPECT_TRUE(move.finished(before, now)) << where;
                EXPECT_GT(nth, 1u) << where;
                break;
            }
            // The last dialog is taken as the report, as others may have come before it.
            const std::string told = shown.empty() ? "" : shown.back().text;
            EXPECT_NE(told.find("(os error " + std::to_string(full_disk.value()) + ")"),
                      std::string::npos)
                << where << ": " << told;
            expect_same_files(now, before, where);
        }
}

// The unsaved text and the item's place both change here, so a failure can strike between them.
// The test therefore accepts several contents and either place, but insists on one copy of the
// item and on an untouched editor.
TEST(WriteFailuresUiConvert, EveryFailedStepOfConvertingForAnAttachmentKeepsTheItemOnceAndWhole) {
    // An Attach button on a single-file item offers to make it an item folder; the unsaved
    // edits are saved first, then the item moves into its folder. The file dialog that follows
    // a finished conversion is cancelled.
    testutil::ScopedEnv today("QUORBEL_TODAY", "2026-12-26");
    constexpr char kFile[] = ".plans/bugs/BUG-0002-crash.md";
    const auto prepare = [&](const fs::path& root) {
        testutil::write_file(root / "spec.md", "# Shop\n");
        testutil::write_file(root / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
        testutil::write_file(root / kFile,
                             "---\nid: BUG-0002\ntype: bug\ntitle: Crash\nstatus: "
                             "open\nupdated: 2026-12-26\n---\n# Crash\n");
    };
    // Runs one conversion and hands back through its references what the checks need after the
    // window is closed. Step 0 plans no failure and gives the reference run.
    const auto run = [&](const fs::path& root, std::uint64_t nth, std::error_code error,
                         std::string& unsaved, std::vector<DialogAnswers::Shown>& shown,
                         std::size_t& open, std::string& editor_text) -> std::uint64_t {
        HWND window = wintest::start_main_window_on(root);
        // An assertion that returns can't be used in a lambda with a result, hence the
        // expectation.
        EXPECT_TRUE(window);
        HWND editor = nullptr;
        {
            AppBorrow app;
            open_document(*app, kFile);
            editor = app->controls.get(control::editor);
        }
        CHARRANGE end{-1, -1};
        SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        SendMessageW(editor, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"It crashes.\n"));
        unsaved = get_editor_text(editor);
        std::uint64_t counted = 0;
        {
            DialogAnswers answers([](const DialogAnswers::Shown& dialog) {
                // The file dialog has a file name box; message boxes have none.
                return FindWindowExW(dialog.dialog, nullptr, L"ComboBox", nullptr) ? IDCANCEL
                                                                                   : IDOK;
            });
            plan_file_fault(nth, error);
            const int id = attach_kind_rows()[0].id;
            HWND button = nullptr;
            if (AppBorrow app; app) button = app->controls.get(id);
            // Returns only when the command is through with all its dialogs, so the count read
            // next is complete.
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            counted = file_operations_counted();
            plan_file_fault(0, {});
            shown = answers.shown();
        }
        {
            AppBorrow app;
            open = app->documents.size();
            editor_text = get_editor_text(app->controls.get(control::editor));
            // Otherwise closing the window would save the unsaved text now that writes work again,
            // and hide what the failure left on disk.
            for (OpenDocument& document : app->documents) document.dirty = false;
        }
        wintest::close_started_window(window);
        return counted;
    };

    Snapshot finished;
    {
        testutil::TempDir dir;
        prepare(dir.path());
        std::string unsaved, editor_text;
        std::vector<DialogAnswers::Shown> shown;
        std::size_t open = 0;
        run(dir.path(), 0, {}, unsaved, shown, open, editor_text);
        finished = files_under(dir.path());
        // Also guards the lookup of this path further down, which would throw if it were absent.
        ASSERT_TRUE(finished.contains(".plans/bugs/BUG-0002-crash/README.md"));
        ASSERT_FALSE(finished.contains(kFile));
        EXPECT_EQ(open, 1u);
    }
    const std::string saved_text = finished.at(".plans/bugs/BUG-0002-crash/README.md");
    for (const std::error_code& error : testutil::write_failures())
        for (std::uint64_t nth = 1;; ++nth) {
            const std::string where = "step " + std::to_string(nth) + ", " + error.message();
            testutil::TempDir dir;
            prepare(dir.path());
            const Snapshot before = files_under(dir.path());
            std::string unsaved, editor_text;
            std::vector<DialogAnswers::Shown> shown;
            std::size_t open = 0;
            const std::uint64_t counted =
                run(dir.path(), nth, error, unsaved, shown, open, editor_text);
            const Snapshot now = files_under(dir.path());
            if (counted < nth) {
                expect_same_files(now, finished, where);
                EXPECT_GT(nth, 2u) << where;
                break;
            }
            std::string told;
            // The offer to convert is among the dialogs too, so the report is picked by its error
            // number and not by its position.
            for (const auto& dialog : shown)
                if (dialog.text.find("(os error ") != std::string::npos) told = dialog.text;
            EXPECT_NE(told.find("(os error " + std::to_string(error.value()) + ")"),
                      std::string::npos)
                << where;
            // The item is there once: as it was, as saved, or converted with the saved text.
            std::size_t copies = 0;
            for (const auto& [path, bytes] : now) {
                EXPECT_FALSE(path.ends_with(".quorbel-tmp")) << where << ": " << path;
                // Finds the item by its id line and not by its path, because after a failure it
                // may be in the old file or in the new folder.
                if (bytes.find("id: BUG-0002\n") != std::string::npos) {
                    ++copies;
                    EXPECT_TRUE(bytes == before.at(kFile) || bytes == unsaved ||
                                bytes == saved_text)
                        << where << ": " << path;
                } else {
                    // Anything else must have been there before with the same bytes, so stray new
                    // files fail here.
                    EXPECT_TRUE(before.contains(path) && before.at(path) == bytes)
                        << where << ": " << path;
                }
            }
            // Zero would mean that the item is lost, two that it exists both as a file and as a
            // folder.
            EXPECT_EQ(copies, 1u) << where;
            EXPECT_EQ(open, 1u) << where;
            EXPECT_EQ(editor_text, unsaved) << where;
        }
}

namespace {

// The settings folder of a test: the service is never reached, and no key is stored.
struct ConfigFolder {
    // Has to stay the first member: the next one reads its path while being constructed. On the
    // way out the variables are restored before the folder is removed.
    testutil::TempDir dir;
    testutil::ScopedEnv config{"QUORBEL_CONFIG_DIR", dir.path().string()};
    testutil::ScopedEnv key{"OPENROUTER_API_KEY", std::nullopt};
    testutil::ScopedEnv mock{"QUORBEL_AI_MOCK", std::nullopt};
    testutil::ScopedEnv service{"QUORBEL_OPENROUTER_URL", "http://127.0.0.1:9"};
};

}  // namespace

// Presses OK in the real sheet while the save fails. The same sheet must then come back with the
// entered value, and only a cancel closes it.
TEST(WriteFailuresUiSettings, AFailedSaveOfTheSettingsKeepsTheSheetOpenWithWhatWasEntered) {
    const std::error_code denied = testutil::write_failures()[1];
    for (std::uint64_t nth = 1;; ++nth) {
        const std::string where = "step " + std::to_string(nth);
        ConfigFolder folder;
        Settings old_settings;
        old_settings.model = "anthropic/claude-sonnet-5";
        // Saved before the failure is planned, so there is a whole file that the failed save could
        // damage.
        ASSERT_TRUE(save_settings(old_settings));
        const Snapshot before = files_under(folder.dir.path());
        HWND window = start_app(std::nullopt, true);
        ASSERT_TRUE(window);
        wintest::pump();
        std::uint64_t counted = 0;
        int sheets = 0;
        std::string weight_kept;
        std::vector<DialogAnswers::Shown> shown;
        {
            // Called from the sheet's own message loop while show_settings is still running. The
            // first visit enters a value and presses OK; the second, after the error box, reads
            // the value back and cancels.
            DialogAnswers answers([&](const DialogAnswers::Shown& dialog) {
                // Asks for the window of the first page. Only a property sheet knows this message;
                // a message box returns 0, and that tells the two apart.
                const auto ai =
                    reinterpret_cast<HWND>(SendMessageW(dialog.dialog, PSM_INDEXTOHWND, 0, 0));
                if (!ai) return IDOK;  // a message box
                if (sheets++ == 0) {
                    set_window_text(GetDlgItem(ai, kInputWeight), "2");
                    // A sheet's buttons are pressed with its own message, so the callback returns
                    // 0 to keep a second answer from being posted.
                    PostMessageW(dialog.dialog, PSM_PRESSBUTTON, PSBTN_OK, 0);
                } else {
                    weight_kept = window_text(GetDlgItem(ai, kInputWeight));
                    PostMessageW(dialog.dialog, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
                }
                return 0;
            });
            plan_file_fault(nth, denied);
            {
                AppBorrow app;
                ASSERT_TRUE(app);
                show_settings(*app);
            }
            counted = file_operations_counted();
            plan_file_fault(0, {});
            shown = answers.shown();
        }
        wintest::close_main_window(window);
        const Snapshot now = files_under(folder.dir.path());
        if (counted < nth) {
            EXPECT_EQ(load_settings().blend_input_weight, 2.0) << where;
            // A save that works closes the sheet after the first OK, so it is seen once.
            EXPECT_EQ(sheets, 1) << where;
            EXPECT_GT(nth, 1u) << where;
            break;
        }
        bool told = false;
        for (const auto& dialog : shown)
            told = told || dialog.text.find("(os error " + std::to_string(denied.value()) + ")") !=
                               std::string::npos;
        EXPECT_TRUE(told) << where;
        // Seen once before the failure and once after it. A count of 1 would mean that the sheet
        // closed and took the entries with it.
        EXPECT_EQ(sheets, 2) << where << ": the sheet closed";
        EXPECT_EQ(weight_kept, "2") << where;
        expect_same_files(now, before, where);
    }
}

// No dialog is answered here: the command is expected to return without one, whether its save
// works or not.
TEST(WriteFailuresUiSettings, AFailedSaveOfThePreferencesLeavesTheirFilesWhole) {
    // A preference that couldn't be saved is still used for the session; its file is as it was
    // or holds the new preferences whole.
    struct Preference {
        std::string name;
        CommandId command;
        // Asks the running app, which must use the new preference in failed rounds as well.
        std::function<bool(App&)> in_use;
        // Loads from disk again, so it shows what a later start would find.
        std::function<bool(const std::string& repo)> saved;
    };
    const std::vector<Preference> preferences = {
        {"a favourite (the window's preferences)", command::add_favorite,
         [](App& app) { return app.prefs.favorites.size() == 1; },
         [](const std::string&) { return load_prefs().favorites.size() == 1; }},
        {"the filter (the repository's preferences)", command::filter_done,
         [](App& app) { return app.filter == ItemFilter::Done; },
         [](const std::string& repo) { return load_repo_prefs(repo).filter == "done"; }},
    };
    const std::error_code full_disk = testutil::write_failures().front();
    for (const Preference& preference : preferences)
        for (std::uint64_t nth = 1;; ++nth) {
            const std::string where = preference.name + ", step " + std::to_string(nth);
            ConfigFolder folder;
            testutil::TempDir repo;
            testutil::write_file(repo / "spec.md", "# Shop\n");
            HWND window = wintest::start_main_window_on(repo.path());
            ASSERT_TRUE(window);
            std::string key;
            {
                AppBorrow app;
                // The repository's preferences are stored under its root as the app writes it, so
                // the path is taken from the app and not from the test's folder.
                key = path_to_string(app->repo->root());
            }
            // Both files are written in full first, so the snapshot holds something that a failed
            // save could spoil. The stored filter is "open", which the command changes to "done",
            // so a save that went through can be told from one that didn't.
            save_prefs(default_prefs());
            ASSERT_TRUE(save_repo_prefs(key, {"open", 0.5}));
            const Snapshot before = files_under(folder.dir.path());
            plan_file_fault(nth, full_disk);
            SendMessageW(window, WM_COMMAND, preference.command, 0);
            const std::uint64_t counted = file_operations_counted();
            plan_file_fault(0, {});
            {
                AppBorrow app;
                EXPECT_TRUE(preference.in_use(*app)) << where;
            }
            wintest::close_started_window(window);
            const Snapshot now = files_under(folder.dir.path());
            if (counted < nth) {
                EXPECT_TRUE(preference.saved(key)) << where;
                EXPECT_GT(nth, 1u) << where;
                break;
            }
            // Compared after the window has closed, so this also shows that closing doesn't write
            // the unsaved preference after all.
            expect_same_files(now, before, where);
        }
}
