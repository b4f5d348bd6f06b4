// The keyboard in the real main window: keys pressed through the system's input (SendInput) and
// handled by the program's own message loop step, the focus read back.
#include "shell/keyboard.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "assistant/assistant_questions.h"
#include "plan/prefs.h"
#include "shell/app.h"
#include "shell/message_loop.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "test_util.h"
#include "views/docs.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

// Builds a whole plan file: the fields between two "---" lines, then a heading and a body made
// from the title. The status is always open, so neither fixture item counts as done.
std::string item(const std::string& id, const std::string& type, const std::string& title) {
    return "---\nid: " + id + "\ntype: " + type + "\ntitle: " + title +
           "\nstatus: open\ncreated: 2026-01-02\n---\n\n# " + title + "\n\nBody of " + title + "\n";
}

// Each test gets its own folder with two items and a spec, and drives a real window from the
// test's thread. The usual order is start(), SetFocus on a control, press() or tabs(), then a
// check of the focus or of the app's state.
class KeyboardUi : public testing::Test {
  protected:
    void SetUp() override {
        testutil::write_file(dir_ / ".plans/features/FEAT-brave-otter-7K2M-login.md",
                             item("FEAT-brave-otter-7K2M", "feature", "Login page"));
        testutil::write_file(dir_ / ".plans/bugs/BUG-red-fox-4MNP-crash.md",
                             item("BUG-red-fox-4MNP", "bug", "Crash on save"));
        testutil::write_file(dir_ / "spec.md", "# Shop\n");
        // Preferences left by an earlier test would decide what the window shows. Removing a file
        // that does not exist is not an error here.
        std::filesystem::remove(prefs_path());
    }
    void TearDown() override { wintest::close_started_window(window_); }

    // The window on the fixture in ui-test mode, where the assistant panel starts hidden; the
    // panel is shown by its command.
    void start(bool assistant_visible = false) {
        window_ = start_app(dir_.path().string(), true);
        ASSERT_TRUE(window_);
        // SendInput delivers keys to the foreground window, so without this step the presses would
        // go elsewhere.
        SetForegroundWindow(window_);
        if (assistant_visible) SendMessageW(window_, WM_COMMAND, command::assistant, 0);
        run_loop(50);
    }
    // Opens the list's first row by the keyboard.
    void open_first_item() {
        SetFocus(control(control::item_list));
        press({VK_DOWN});
        // The document is checked here so that a test relying on an open item stops at the cause,
        // not at a later focus check.
        AppBorrow app;
        ASSERT_TRUE(app && app->current_document);
    }

    // What the program's loop does with the waiting messages, for `ms` milliseconds.
    void run_loop(DWORD ms = 0) {
        LoopWindows loop{window_};
        {
            // The inner block ends the borrow before the first message is dispatched, so handlers
            // run by DispatchMessageW do not find the app still held by this function. The values
            // are read afresh on each call.
            AppBorrow app;
            if (app) {
                loop.accelerators = app->accelerators;
                loop.composer = app->controls.get(control::message_box);
            }
        }
        // With ms at 0 the body still runs once: it empties the queue, does not sleep, and the end
        // time has already come. With 30 it empties the queue again and again, 5 ms apart, so
        // messages that arrive late are handled too.
        const ULONGLONG end = GetTickCount64() + ms;
        MSG msg;
        do {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // A message that the loop step has used must not be dispatched as well, or the
                // control would also get the key, for example a Tab typed into the text it has
                // just left.
                if (pre_translate_message(msg, loop)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (ms) Sleep(5);
        } while (GetTickCount64() < end);
    }

    // The keys of one call form one chord, such as Ctrl+Shift+Tab; separate presses need separate
    // calls. SendInput only queues the keys, so the loop then runs for 30 ms to let them arrive
    // and take effect.
    void press(std::initializer_list<WORD> keys) {
        wintest::send_keys(keys);
        run_loop(30);
    }

    // Takes a borrow of its own for the length of the call. Code that already holds one reads
    // app->controls directly, as run_loop() does.
    HWND control(int id) const {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    // The focused control's id after each of `count` presses of `keys`.
    std::vector<int> tabs(std::initializer_list<WORD> keys, int count) {
        std::vector<int> ids;
        for (int i = 0; i < count; ++i) {
            // Every stop is recorded, not just the last, so a failure shows where the order
            // breaks.
            press(keys);
            ids.push_back(focused_id());
        }
        return ids;
    }
    // GetFocus only knows windows of the calling thread, and it gives null when none of them has
    // the focus; that becomes -1, which matches no control.
    int focused_id() const {
        const HWND focus = GetFocus();
        return focus ? GetDlgCtrlID(focus) : -1;
    }

    // Must stay above mock_, whose initializer uses dir_: members are built in the order they are
    // declared.
    testutil::TempDir dir_;
    // The scripted provider counts as a key, so the message box and the AI buttons show.
    testutil::ScopedEnv mock_{"QUORBEL_AI_MOCK", (dir_ / "no-script.json").string()};
    HWND window_ = nullptr;
};

TEST_F(KeyboardUi, StartsOnTheItemListOrTheMessageBox) {
    start();
    EXPECT_EQ(focused_id(), control::item_list);
    // Closes the first window by hand so that the second start in this test begins without it. The
    // later automatic call then closes the second window.
    TearDown();
    // Outside ui-test mode the stored preferences show the assistant panel from the start.
    Prefs prefs = default_prefs();
    // Saved before start_app, since the stored preferences are what show the panel at the start.
    prefs.assistant_visible = true;
    save_prefs(prefs);
    window_ = start_app(dir_.path().string(), false);
    ASSERT_TRUE(window_);
    SetForegroundWindow(window_);
    run_loop(50);
    EXPECT_EQ(focused_id(), control::message_box);
    {
        AppBorrow app;
        app->ui_test = true;  // nothing saved on close
    }
}

TEST_F(KeyboardUi, TabWalksTheStopsInOrderAndTabStaysTextInTheEditorAndMessageBox) {
    start(true);
    open_first_item();
    // Opening a document by the arrow key leaves the focus in the list, so the user can go on to
    // the next row.
    ASSERT_EQ(focused_id(), control::item_list);
    // Without a running assistant the AI buttons, New Chat and Send are disabled and skipped.
    SetFocus(control(control::banner_action));
    // Ten presses are exactly enough to reach the editor. The status and priority boxes are among
    // the stops because an item is open.
    EXPECT_EQ(tabs({VK_TAB}, 10),
              (std::vector<int>{control::banner_dismiss, control::sidebar_tabs,
                                control::folder_tree, control::filter_combo, control::item_list,
                                control::document_tabs, control::status_combo,
                                control::priority_combo, control::page_tabs, control::editor}));
    press({VK_TAB});
    EXPECT_EQ(focused_id(), control::editor) << "Tab is text in the editor";
    // The attach buttons that don't fit the bar are hidden, and Tab passes over them.
    ASSERT_TRUE(IsWindowVisible(control(control::attach_image)));
    std::vector<int> after_image;
    // Which buttons fit depends on the width of the bar, so the expected list is built from what
    // is visible now. The ids are written in Tab order, and the number of presses comes from the
    // length of the list, so the last press lands on the message box.
    for (int id : {control::attach_zip, control::attach_office, control::attach_pdf,
                   control::attach_markdown, control::attach_log})
        if (IsWindowVisible(control(id))) after_image.push_back(id);
    for (int id : {control::web_toggle, control::transcript, control::composer_splitter,
                   control::message_box})
        after_image.push_back(id);
    SetFocus(control(control::attach_image));
    EXPECT_EQ(tabs({VK_TAB}, static_cast<int>(after_image.size())), after_image);
    press({VK_SHIFT, VK_TAB});
    EXPECT_EQ(focused_id(), control::message_box) << "Shift+Tab is text in the message box";
    SetFocus(control(control::banner_action));
    // Going back from the first stop wraps to the end. Send is disabled here, so the last
    // available stop is the message box.
    EXPECT_EQ(tabs({VK_SHIFT, VK_TAB}, 1), (std::vector<int>{control::message_box}));
    // Once enabled, Send becomes the last stop, and the same wrap reaches it first and the message
    // box second.
    EnableWindow(control(control::send), TRUE);
    SetFocus(control(control::banner_action));
    EXPECT_EQ(tabs({VK_SHIFT, VK_TAB}, 2), (std::vector<int>{control::send, control::message_box}));
    SetFocus(control(control::attach_image));
    EXPECT_EQ(tabs({VK_SHIFT, VK_TAB}, 1), (std::vector<int>{control::editor}));
}

TEST_F(KeyboardUi, F6MovesBetweenThePanesFromAnywhere) {
    start(true);
    open_first_item();
    SetFocus(control(control::editor));
    // Four presses make the full circle of panes and end where they began, in the editor.
    EXPECT_EQ(tabs({VK_F6}, 4), (std::vector<int>{control::message_box, control::folder_tree,
                                                  control::item_list, control::editor}));
    EXPECT_EQ(tabs({VK_SHIFT, VK_F6}, 2),
              (std::vector<int>{control::item_list, control::folder_tree}));
    // The filter box is not a place F6 stops at, yet it counts as part of the list's pane: going
    // back from it gives the folder tree, the same as from the list.
    SetFocus(control(control::filter_combo));
    press({VK_SHIFT, VK_F6});
    EXPECT_EQ(focused_id(), control::folder_tree);
}

TEST_F(KeyboardUi, CtrlTabAndCtrlPageKeysSwitchDocumentsAndEnterOpensTheFocusedRow) {
    start();
    HWND list = control(control::item_list);
    SetFocus(list);
    press({VK_DOWN});
    press({VK_DOWN});
    press({VK_RETURN});
    // Borrows the app only while it runs, so it can be called between key presses. It gives -1
    // when no document is current.
    const auto current = [&] {
        AppBorrow app;
        return app && app->current_document ? static_cast<int>(*app->current_document) : -1;
    };
    {
        AppBorrow app;
        ASSERT_EQ(app->documents.size(), 2u);
    }
    EXPECT_EQ(current(), 1);
    std::vector<int> seen;
    // With two documents every switch lands on the other one. From 1, Ctrl+Tab wraps to 0 and then
    // gives 1, Ctrl+Shift+Tab gives 0, Ctrl+Page Down 1 and Ctrl+Page Up 0.
    for (auto keys : {std::initializer_list<WORD>{VK_CONTROL, VK_TAB},
                      std::initializer_list<WORD>{VK_CONTROL, VK_TAB},
                      std::initializer_list<WORD>{VK_CONTROL, VK_SHIFT, VK_TAB},
                      std::initializer_list<WORD>{VK_CONTROL, VK_NEXT},
                      std::initializer_list<WORD>{VK_CONTROL, VK_PRIOR}}) {
        press(keys);
        seen.push_back(current());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1, 0}));
    // The tab control keeps a selection of its own, which has to follow the current document.
    EXPECT_EQ(SendMessageW(control(control::document_tabs), TCM_GETCURSEL, 0, 0), 0);
}

TEST_F(KeyboardUi, EnterOpensAnUnselectedFocusedRowAndClosingTheLastTabFocusesTheList) {
    start();
    HWND list = control(control::item_list);
    ASSERT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    LVITEMW state{};
    // In a list view, focus and selection are separate states. The mask names only the focus, so
    // row 1 gets it while nothing is selected, and Return has to go by the focused row.
    state.stateMask = LVIS_FOCUSED;
    state.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    SetFocus(list);
    press({VK_RETURN});
    {
        AppBorrow app;
        ASSERT_EQ(app->documents.size(), 1u);
        EXPECT_EQ(app->documents[0].path, app->item_rows.item(1)->path);
    }
    SetFocus(control(control::editor));
    press({VK_CONTROL, 'W'});
    {
        AppBorrow app;
        EXPECT_TRUE(app->documents.empty());
    }
    EXPECT_EQ(focused_id(), control::item_list);
}

TEST_F(KeyboardUi, EnterOnATreeNodeSelectsItAndReopensItsSpec) {
    start();
    HWND tree = control(control::folder_tree);
    SetFocus(tree);
    HTREEITEM spec = nullptr;
    {
        AppBorrow app;
        // The node is found by what it selects, not by its text or position in the tree.
        for (const FolderTreeNode& node : app->folder_entries)
            if (std::holds_alternative<SidebarSpec>(node.selection)) spec = node.item;
    }
    ASSERT_TRUE(spec);
    // Selecting the node opens the spec, which gives Ctrl+W below a document to close before
    // Return is tried.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(spec));
    run_loop();
    press({VK_CONTROL, 'W'});
    {
        AppBorrow app;
        ASSERT_TRUE(app->documents.empty());
    }
    SetFocus(tree);
    press({VK_RETURN});
    AppBorrow app;
    ASSERT_EQ(app->documents.size(), 1u);
    EXPECT_EQ(app->documents[0].path, "spec.md");
    // Opening by Return leaves the focus in the tree and does not move it to the document.
    EXPECT_EQ(GetFocus(), tree);
}

TEST_F(KeyboardUi, TheFocusComesBackAfterADialogAndAnotherWindow) {
    start();
    HWND combo = control(control::filter_combo);
    SetFocus(combo);
    {
        // The driver has to exist before the command is sent, because it is what closes the sheet
        // while SendMessageW is still at work. acted() then proves that a sheet really appeared.
        wintest::DialogDriver close(
            [](HWND sheet) { PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0); });
        SendMessageW(window_, WM_COMMAND, command::settings, 0);
        EXPECT_TRUE(close.acted());
    }
    run_loop(50);
    EXPECT_EQ(GetFocus(), combo) << "after the Settings sheet";

    Window other = wintest::make_host_window(300, 200);
    SetForegroundWindow(other.get());
    run_loop(50);
    // If the activation had not moved away, the last check would pass without testing anything.
    ASSERT_NE(GetActiveWindow(), window_);
    SetForegroundWindow(window_);
    run_loop(50);
    EXPECT_EQ(GetFocus(), combo) << "after another window";
}

TEST_F(KeyboardUi, QuestionBlocksTakeArrowsTabAndReturn) {
    start(true);
    {
        AppBorrow app;
        show_questions(*app, {{"Colour?", {"Red", "Green", "Blue"}}, {"When?", {"Now", "Later"}}},
                       7);
    }
    run_loop();
    std::vector<QuestionControls> blocks;
    {
        AppBorrow app;
        // The blocks are copied so that their window handles can be used after the borrow has
        // ended.
        blocks = app->questions->blocks;
    }
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(GetFocus(), blocks[0].option_buttons[0]);
    // An arrow both moves the focus and checks the option, as in any radio group.
    press({VK_DOWN});
    EXPECT_EQ(GetFocus(), blocks[0].option_buttons[1]);
    EXPECT_EQ(SendMessageW(blocks[0].option_buttons[1], BM_GETCHECK, 0, 0), BST_CHECKED);
    // Green goes to Blue and then to the Other button, which belongs to the group. From there
    // Right wraps to Red, and Up wraps back to Other.
    press({VK_DOWN});
    press({VK_DOWN});
    EXPECT_EQ(GetFocus(), blocks[0].other_radio);
    press({VK_RIGHT});
    EXPECT_EQ(GetFocus(), blocks[0].option_buttons[0]) << "the group wraps around";
    press({VK_UP});
    EXPECT_EQ(GetFocus(), blocks[0].other_radio);

    press({VK_TAB});
    EXPECT_EQ(GetFocus(), blocks[0].other_edit);
    wintest::type_text(blocks[0].other_edit, "Teal");
    // Tab treats a group of options as one stop, so it goes from this box to the first option of
    // the next question and from there straight to that question's own box.
    press({VK_TAB});
    EXPECT_EQ(GetFocus(), blocks[1].option_buttons[0]) << "an unanswered group starts at its first";
    press({VK_TAB});
    EXPECT_EQ(GetFocus(), blocks[1].other_edit);
    press({VK_TAB});
    EXPECT_EQ(focused_id(), control::submit_answers);
    // Three steps back from Submit pass the second question's box and its option group, and end at
    // the first question's box.
    press({VK_SHIFT, VK_TAB});
    press({VK_SHIFT, VK_TAB});
    press({VK_SHIFT, VK_TAB});
    EXPECT_EQ(GetFocus(), blocks[0].other_edit);
    press({VK_SHIFT, VK_TAB});
    EXPECT_EQ(GetFocus(), blocks[0].other_radio) << "a group is entered at its chosen option";

    // Return submits only when every question has an answer. Passing through the second group with
    // Tab put the focus on an option but did not choose it.
    press({VK_RETURN});
    {
        AppBorrow app;
        EXPECT_TRUE(app->questions) << "the second question has no answer yet";
    }
    SetFocus(blocks[1].option_buttons[1]);
    // SetFocus alone is not relied on to choose the option; Space checks it, and Return then
    // submits both answers.
    press({VK_SPACE});
    press({VK_RETURN});
    AppBorrow app;
    EXPECT_FALSE(app->questions);
    // The transcript shows the typed "Teal" for the first question, not the name of the Other
    // option. Line ends are made plain line feeds first, so the search text can use "\n".
    EXPECT_NE(wintest::with_line_feeds(window_text(app->controls.get(control::transcript)))
                  .find("Teal\nLater"),
              std::string::npos);
}

}  // namespace
