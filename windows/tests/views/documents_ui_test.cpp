// The open documents in the real main window, on a temporary repository: typing, autosave,
// tabs, the header, colouring, the checkbox command and re-reading files changed on disk.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>
#include <filesystem>

#include "base/utf16.h"
#include "plan/prefs.h"
#include "shell/app.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "views/attachments.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/tabs.h"
#include "win_test_util.h"

namespace {

namespace fs = std::filesystem;

// The main item of these tests. Its date is in quotes, which a save drops, so the text gets two
// characters shorter and caret shifts can be seen. One of its two checkboxes is ticked, hence
// "1/2" in the header.
constexpr char kLoginPath[] = ".plans/features/FEAT-brave-otter-7K2M-login-works/README.md";
constexpr char kLogin[] = R"(---
id: FEAT-brave-otter-7K2M
type: feature
title: Login works
status: planned
priority: high
created: 2026-01-02
updated: "2026-01-02"
attachments: []
---

# Login works

- [ ] First step
- [x] Second step
)";

// This item's date already is the day the tests run on, so a save leaves the front matter as it
// is.
constexpr char kBugPath[] = ".plans/bugs/BUG-calm-heron-3QX9-crash/README.md";
constexpr char kBug[] = R"(---
id: BUG-calm-heron-3QX9
type: bug
title: Crash on start
status: open
priority: medium
created: 2026-01-03
updated: 2026-12-26
attachments: []
---

# Crash on start
)";

// Written with CRLF line ends, unlike the other files, for the checks that a save keeps the line
// ends a file was opened with.
constexpr char kTaskPath[] = ".plans/tasks/TASK-quiet-lake-8MN4-docs/README.md";
constexpr char kTask[] =
    "---\r\nid: TASK-quiet-lake-8MN4\r\ntype: task\r\ntitle: Write docs\r\nstatus: todo\r\n"
    "priority: low\r\ncreated: 2026-01-04\r\nupdated: 2026-01-04\r\nattachments: []\r\n---\r\n"
    "\r\n# Write docs\r\n";

using wintest::pump;

// Starts the real main window on a fresh temporary repository for each test and drives it with
// window messages. The helpers hold an AppBorrow just for their own call, so it has ended before a
// test sends the next message and the window's handlers run. TearDown closes the window before the
// members are destroyed, so the folder is removed after the window is gone.
class Documents : public ::testing::Test {
  protected:
    testutil::TempDir dir;
    // Fixes the day, so that the date written by a save can be compared with a constant. As a
    // member it is set before SetUp starts the window.
    testutil::ScopedEnv today{"QUORBEL_TODAY", "2026-12-26"};
    HWND window = nullptr;

    void SetUp() override {
        testutil::write_file(dir / kLoginPath, kLogin);
        testutil::write_file(dir / kBugPath, kBug);
        testutil::write_file(dir / kTaskPath, kTask);
        testutil::write_file(dir / "spec.md", "# The product\n\n## Purpose\n");
        // The files have to be there first: the window opens on the repository as it is at this
        // moment.
        window = wintest::start_main_window_on(dir.path());
        ASSERT_TRUE(window);
    }
    void TearDown() override { wintest::close_main_window(window); }

    // Inside the fixture, control(...) calls this helper while control::editor still names the
    // namespace, because a name before :: is looked up among namespaces and types alone. The same
    // goes for command. The result is null when there is no app.
    HWND control(int id) {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    HWND editor() { return control(control::editor); }
    void open(const std::string& path) {
        AppBorrow app;
        // A failed assertion here leaves just this helper; the calling test goes on and fails at
        // its next check.
        ASSERT_TRUE(app);
        open_document(*app, path);
    }
    std::optional<std::size_t> current() {
        AppBorrow app;
        return app->current_document;
    }
    // Returns a copy, so a test has to call it again to see a later state. An index out of range
    // throws.
    OpenDocument document(std::size_t i) {
        AppBorrow app;
        return app->documents.at(i);
    }
    std::size_t count() {
        AppBorrow app;
        return app->documents.size();
    }
    std::string file(const std::string& path) {
        return testutil::read_file(dir / path).value_or("<none>");
    }
    // Types at the end of the editor as a user's edit does, outside any handler.
    void type_at_end(std::string_view text) {
        // Positions of -1 put the caret behind the last character without selecting anything, so
        // the next message inserts and replaces nothing.
        CHARRANGE end{-1, -1};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        const std::wstring wide = widen(text);
        // TRUE makes the insertion undoable, as typing is, which the tests that send EM_UNDO rely
        // on.
        SendMessageW(editor(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    CHARRANGE selection() {
        CHARRANGE r{};
        SendMessageW(editor(), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // Positions count UTF-16 units; equal start and end set a caret without a selection.
    void select(LONG start, LONG end) {
        CHARRANGE r{start, end};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    }
    // SendMessageW returns after the handler has run, so its effects can be checked on the next
    // line without pumping messages.
    void command(std::uint16_t id) { SendMessageW(window, WM_COMMAND, id, 0); }
    void pick_tab(int index) {
        HWND tabs = control(control::document_tabs);
        // Setting the tab by message changes the strip but doesn't tell the parent. The
        // notification a click would cause is therefore sent by hand below.
        SendMessageW(tabs, TCM_SETCURSEL, index, 0);
        NMHDR header{tabs, 131, static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(window, WM_NOTIFY, 131, reinterpret_cast<LPARAM>(&header));
    }
    void pick_combo(int id, int index) {
        HWND combo = control(id);
        // Like the tab strip, a combo box stays silent when its selection is set by message, so
        // CBN_SELCHANGE follows by hand.
        SendMessageW(combo, CB_SETCURSEL, index, 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
    }
};

// Turns a place in UTF-8 text into an editor position by counting the UTF-16 units before it. This
// matches the editor for text with LF line ends, where a break counts as one. A needle that isn't
// found gives the length of the whole text, not an error.
int offset_of(const std::string& text, std::string_view needle) {
    return static_cast<int>(utf8_to_utf16(text.substr(0, text.find(needle))).size());
}

}  // namespace

TEST_F(Documents, OpeningShowsTheItemInTheEditorTabsAndHeader) {
    open(kLoginPath);
    ASSERT_EQ(current(), 0u);
    EXPECT_EQ(get_editor_text(editor()), kLogin);
    EXPECT_TRUE(IsWindowVisible(editor()));
    EXPECT_FALSE(IsWindowVisible(control(control::empty_message)));
    EXPECT_EQ(tab_strip_labels(control(control::document_tabs)),
              std::vector<std::string>{"Login works"});
    EXPECT_EQ(tab_strip_labels(control(control::page_tabs)),
              (std::vector<std::string>{"Item", "Attachments"}));
    EXPECT_EQ(window_text(control(control::item_id)), "FEAT-brave-otter-7K2M  \u00B7  feature");
    EXPECT_EQ(window_text(control(control::item_title)), "Login works");
    // The combo holds the six statuses of a feature, and the indexes below count in that list.
    EXPECT_EQ(SendMessageW(control(control::status_combo), CB_GETCOUNT, 0, 0), 6);
    EXPECT_EQ(SendMessageW(control(control::status_combo), CB_GETCURSEL, 0, 0), 1);    // planned
    EXPECT_EQ(SendMessageW(control(control::priority_combo), CB_GETCURSEL, 0, 0), 2);  // high
    EXPECT_EQ(window_text(control(control::approval)), "Not approved");
    EXPECT_EQ(window_text(control(control::progress)), "\u2611 1/2");
    EXPECT_TRUE(IsWindowVisible(control(control::status_combo)));

    // A spec has no pickers; a missing file opens nothing and says why.
    open("spec.md");
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(window_text(control(control::item_id)), "SPEC");
    // The spec's title comes from its first heading, as its file has no front matter.
    EXPECT_EQ(window_text(control(control::item_title)), "The product");
    EXPECT_FALSE(IsWindowVisible(control(control::status_combo)));
    EXPECT_EQ(tab_strip_labels(control(control::page_tabs)),
              (std::vector<std::string>{"Spec", "Attachments"}));
    std::string shown;
    {
        // The message box is modal, so open() doesn't return until someone answers it. The driver
        // has to exist before the call, and it reads the text before pressing OK closes the box.
        wintest::DialogDriver driver([&](HWND dialog) {
            shown = window_text(GetDlgItem(dialog, 0xFFFF));
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        open("missing.md");
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_NE(shown.find("missing.md"), std::string::npos) << shown;
    // The failed open added no tab and left the spec current.
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(current(), 1u);
}

TEST_F(Documents, TypingMarksTheTabAndTheAutosaveWritesOnceWithTodaysDate) {
    open(kLoginPath);
    type_at_end("- [ ] Third step\n");
    EXPECT_TRUE(document(0).dirty);
    EXPECT_EQ(tab_strip_labels(control(control::document_tabs)),
              std::vector<std::string>{"Login works \u2022"});
    // Taken before the save, because the save rewrites the date further up and moves the text
    // behind it.
    const LONG caret = selection().cpMin;

    // Sending the timer message directly runs the autosave at once instead of waiting for the
    // timer.
    SendMessageW(window, WM_TIMER, 3, 0);  // the autosave, a second after the last edit
    const std::string saved = file(kLoginPath);
    EXPECT_NE(saved.find("updated: 2026-12-26\n"), std::string::npos);
    EXPECT_NE(saved.find("- [ ] Third step\n"), std::string::npos);
    // The new date goes into the editor as well as the file. If they differed, the next refresh
    // would take the program's own write for a change from outside.
    EXPECT_EQ(get_editor_text(editor()), saved);
    // The quoted date lost two characters; a caret after it moved with the text.
    EXPECT_EQ(selection().cpMin, caret - 2);
    EXPECT_FALSE(document(0).dirty);
    EXPECT_EQ(tab_strip_labels(control(control::document_tabs)),
              std::vector<std::string>{"Login works"});
    // The header counts the checkboxes again after the save, including the one just typed.
    EXPECT_EQ(window_text(control(control::progress)), "\u2611 1/3");

    // Nothing to save: the file is not written again.
    testutil::write_file(dir / kLoginPath, "marker");
    {
        AppBorrow app;
        app->documents[0].dirty = false;
    }
    SendMessageW(window, WM_TIMER, 3, 0);
    command(command::save);
    EXPECT_EQ(file(kLoginPath), "marker");
}

TEST_F(Documents, CrlfFilesAreWrittenBackWithCrlfAndTheirOwnWriteIsRecognised) {
    open(kTaskPath);
    // The editor works with LF; the CRLF of the file comes back when it is written.
    EXPECT_EQ(get_editor_text(editor()), normalize_line_ends(kTask));
    type_at_end("\nA new line\n");
    command(command::save);
    const std::string saved = file(kTaskPath);
    EXPECT_NE(saved.find("A new line\r\n"), std::string::npos);
    EXPECT_NE(saved.find("updated: 2026-12-26\r\n"), std::string::npos);
    // Walks over every LF in the file. The new line and the replaced date line need the CR as much
    // as the old lines do, since one bare LF would leave the file mixed.
    for (std::size_t at = saved.find('\n'); at != std::string::npos; at = saved.find('\n', at + 1))
        ASSERT_EQ(saved[at - 1], '\r') << at;
    select(3, 3);
    command(command::refresh);  // Refresh, as after the watcher reports the program's own write
    EXPECT_EQ(selection().cpMin, 3);
    EXPECT_FALSE(document(0).dirty);
    // saved_text is kept with LF ends although the file has CRLF. The comparison at a refresh
    // depends on both sides being in this form.
    EXPECT_EQ(document(0).saved_text, normalize_line_ends(saved));
}

TEST_F(Documents, ASpecIsWrittenWithoutADateChange) {
    // The old date sits in front matter like an item's, so a save that treated the spec as an item
    // would change it. The file has to come back the same but for the added line.
    const std::string spec = "---\nupdated: 2020-01-01\n---\n# The product\n";
    testutil::write_file(dir / "spec.md", spec);
    open("spec.md");
    type_at_end("More.\n");
    command(command::save);
    EXPECT_EQ(file("spec.md"), spec + "More.\n");
    EXPECT_FALSE(document(0).dirty);
}

TEST_F(Documents, SwitchingAndClosingTabsSavesAndShowsTheRightNeighbour) {
    open(kLoginPath);
    open(kBugPath);
    open(kTaskPath);
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(current(), 2u);
    // Leaves the task dirty, so that the tab switch has something to save.
    type_at_end("typed in the task\n");

    pick_tab(0);
    EXPECT_EQ(current(), 0u);
    // The switch saved the document it left, with that file's own CRLF line ends.
    EXPECT_NE(file(kTaskPath).find("typed in the task\r\n"), std::string::npos);
    EXPECT_EQ(get_editor_text(editor()), kLogin);
    pick_tab(0);  // the current tab again: nothing
    EXPECT_EQ(current(), 0u);

    // Opening an open path selects its tab and writes the one that was current.
    type_at_end("edit in login\n");
    open(kBugPath);
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(count(), 3u);
    EXPECT_NE(file(kLoginPath).find("edit in login"), std::string::npos);

    // Closing a tab left of the current keeps the same document current.
    post_ui_event(CloseTab{0});
    pump();
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(document(0).path, kBugPath);
    // Closing the current, last tab makes the new last tab current.
    pick_tab(1);
    post_ui_event(CloseTab{1});
    pump();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(get_editor_text(editor()), kBug);
    post_ui_event(CloseTab{5});  // out of range: nothing
    pump();
    EXPECT_EQ(count(), 1u);

    // With no neighbour left, the current index becomes empty, not 0. The editor is cleared and
    // hidden, and the empty message takes the place of the tabs and header.
    command(command::close_tab);  // Ctrl+W closes the last one
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(get_editor_text(editor()), "");
    EXPECT_TRUE(IsWindowVisible(control(control::empty_message)));
    EXPECT_FALSE(IsWindowVisible(control(control::document_tabs)));
    EXPECT_FALSE(IsWindowVisible(control(control::item_title)));
    EXPECT_FALSE(IsWindowVisible(editor()));
}

TEST_F(Documents, ColouringRunsOnItsTimerWithoutUndoEntries) {
    open(kLoginPath);
    // Sends the colouring timer by hand. Formatting changes the control too, so the document must
    // not count it as an edit.
    SendMessageW(window, WM_TIMER, 1, 0);
    EXPECT_FALSE(document(0).dirty);  // colouring is no edit
    const std::string before = get_editor_text(editor());
    type_at_end("Some **bold** words\n");
    const std::string text = get_editor_text(editor());
    select(5, 5);
    SendMessageW(window, WM_TIMER, 1, 0);
    // Colouring has to select ranges to format them, so it must put the user's caret back.
    EXPECT_EQ(selection().cpMin, 5);

    // The format of one character can be read through the selection alone, so each call moves the
    // selection; the caret check has to come before the first call.
    auto format_at = [&](int position) {
        select(position, position + 1);
        CHARFORMAT2W f{};
        f.cbSize = sizeof(f);
        SendMessageW(editor(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
        return f;
    };
    EXPECT_TRUE(format_at(offset_of(text, "bold")).dwEffects & CFE_BOLD);
    EXPECT_FALSE(format_at(offset_of(text, "words")).dwEffects & CFE_BOLD);
    // "Login works" is also the title in the front matter. The blank line and the dash after it
    // pick out the heading.
    const CHARFORMAT2W heading = format_at(offset_of(text, "Login works\n\n-"));
    EXPECT_TRUE(heading.dwEffects & CFE_BOLD);
    EXPECT_EQ(heading.crTextColor, theme_is_dark() ? RGB(0x6E, 0xC8, 0xFF) : RGB(0x00, 0x54, 0xA6));
    EXPECT_EQ(format_at(0).crTextColor, theme_palette().dim_text);  // the front matter
    // A single undo takes back the typed line. If colouring left undo entries, this would undo a
    // colour and the text would stay.
    SendMessageW(editor(), EM_UNDO, 0, 0);
    EXPECT_EQ(get_editor_text(editor()), before);
}

TEST_F(Documents, ALongItemIsColouredOnItsSliceTimerWhileTheWindowGoesOn) {
    std::string text = "---\nid: FEAT-long\ntype: feature\ntitle: Long\n---\n";
    // Makes the text long enough for one pass not to colour it all. The heading added last is then
    // reached by a later slice.
    for (int i = 0; text.size() < 12000; ++i)
        text += "## Part " + std::to_string(i) + "\n**bold** and `code`\n\n";
    text += "# The end\n";
    testutil::write_file(dir / ".plans/features/long.md", text);
    open(".plans/features/long.md");
    const int end = offset_of(text, "# The end");
    const auto bold_at = [&](int position) {
        CHARRANGE r{position, position + 1};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
        CHARFORMAT2W f{};
        f.cbSize = sizeof(f);
        SendMessageW(editor(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
        return (f.dwEffects & CFE_BOLD) != 0;
    };
    // The window's own loop colours the rest; the colouring is no edit.
    const auto start = GetTickCount64();
    while (!bold_at(end) && GetTickCount64() - start < 20000) wintest::pump();
    EXPECT_TRUE(bold_at(end));
    EXPECT_FALSE(document(0).dirty);
    // Neither loading nor colouring may leave something to undo, or Ctrl+Z in an untouched
    // document would do something the user never did.
    EXPECT_FALSE(SendMessageW(editor(), EM_CANUNDO, 0, 0));
}

TEST_F(Documents, TheCheckboxCommandTogglesTheCaretLineAndMarksTheEdit) {
    open(kLoginPath);
    const std::string text = get_editor_text(editor());
    const int heading = offset_of(text, "# Login");
    // The caret is on a line without a checkbox, so the command changes nothing and must not mark
    // the document dirty.
    select(heading + 3, heading + 3);
    command(command::toggle_checkbox);
    EXPECT_FALSE(document(0).dirty);
    EXPECT_EQ(get_editor_text(editor()), text);

    const int first = offset_of(text, "First step");
    select(first, first);
    command(command::toggle_checkbox);
    EXPECT_TRUE(document(0).dirty);
    EXPECT_NE(get_editor_text(editor()).find("- [x] First step"), std::string::npos);
    // "[ ]" and "[x]" have the same length, so the caret stays, and the offset of the second step
    // taken from the old text still holds after the first toggle.
    EXPECT_EQ(selection().cpMin, first);
    const int second = offset_of(text, "Second step");
    select(second, second);
    command(command::toggle_checkbox);
    EXPECT_NE(get_editor_text(editor()).find("- [ ] Second step"), std::string::npos);
    SendMessageW(window, WM_TIMER, 3, 0);
    // The ticks in the file are now the reverse of the original, and one autosave wrote both
    // toggles.
    EXPECT_NE(file(kLoginPath).find("- [x] First step\n- [ ] Second step"), std::string::npos);
}

TEST_F(Documents, ReloadingKeepsUnsavedEditsAndFollowsCleanFiles) {
    open(kBugPath);
    open(kLoginPath);
    // The login item, at index 1, is now current and dirty, while the bug item at 0 is clean: the
    // two cases a refresh has to tell apart.
    type_at_end("unsaved words\n");
    // The current document has unsaved edits: a change on disk doesn't replace them.
    testutil::write_file(dir / kLoginPath, std::string(kLogin) + "changed elsewhere\n");
    // A clean document in another tab takes the new text.
    testutil::write_file(dir / kBugPath, std::string(kBug) + "more\n");
    command(command::refresh);
    EXPECT_TRUE(document(1).dirty);
    EXPECT_NE(get_editor_text(editor()).find("unsaved words"), std::string::npos);
    EXPECT_EQ(get_editor_text(editor()).find("changed elsewhere"), std::string::npos);
    // The clean document's text is replaced in memory although its tab isn't shown, so switching
    // to it later shows the new file.
    EXPECT_EQ(document(0).text, std::string(kBug) + "more\n");

    // A file deleted behind unsaved edits keeps its tab, and saving writes it again.
    fs::remove(dir / kLoginPath);
    command(command::refresh);
    ASSERT_EQ(count(), 2u);
    // This save also makes the login item clean, which the last part of the test depends on.
    command(command::save);
    EXPECT_NE(file(kLoginPath).find("unsaved words"), std::string::npos);
    // A clean document whose file is gone closes; the current one stays shown.
    fs::remove(dir / kBugPath);
    command(command::refresh);
    ASSERT_EQ(count(), 1u);
    // The login item moved from index 1 to 0 when the bug item before it closed, so the current
    // index has to move with it.
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(document(0).path, kLoginPath);

    // The current, clean document follows its file, caret kept.
    select(4, 4);
    const std::string updated = file(kLoginPath) + "appended\n";
    testutil::write_file(dir / kLoginPath, updated);
    command(command::refresh);
    EXPECT_EQ(get_editor_text(editor()), updated);
    EXPECT_EQ(selection().cpMin, 4);
    EXPECT_FALSE(document(0).dirty);
}

TEST_F(Documents, AFailedWriteWarnsAndKeepsTheTabWithItsEdits) {
    open(kBugPath);
    type_at_end("precious\n");
    // A folder where the file was: the write can't replace it.
    fs::remove(dir / kBugPath);
    // With a folder under the file's name the write fails, so closing can't save. The tab must
    // then stay open, because its edits exist nowhere else.
    fs::create_directories(dir / kBugPath);
    std::string shown;
    {
        wintest::DialogDriver driver([&](HWND dialog) {
            shown = window_text(GetDlgItem(dialog, 0xFFFF));
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        command(command::close_tab);
        EXPECT_TRUE(driver.acted());
    }
    // rfind with position 0 matches at the start alone, so this checks the beginning of the
    // message and leaves the system's reason after the colon open.
    EXPECT_EQ(shown.rfind(std::string("Couldn't save ") + kBugPath + ": ", 0), 0u) << shown;
    ASSERT_EQ(count(), 1u);
    EXPECT_TRUE(document(0).dirty);
    EXPECT_NE(get_editor_text(editor()).find("precious"), std::string::npos);
    EXPECT_EQ(tab_strip_labels(control(control::document_tabs)),
              std::vector<std::string>{"Crash on start \u2022"});
}

TEST_F(Documents, ThePickersWriteStatusAndPriorityIntoTheItem) {
    open(kLoginPath);
    // An unsaved edit is pending when the status is picked. The change is made in the file, so the
    // edit has to be saved with it, or reading the file back would lose it.
    type_at_end("kept\n");
    // Index 2 in the feature's list follows "planned" at 1.
    pick_combo(135, 2);  // in-progress
    std::string saved = file(kLoginPath);
    EXPECT_NE(saved.find("status: in-progress\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("kept\n"), std::string::npos);
    EXPECT_NE(saved.find("updated: 2026-12-26\n"), std::string::npos);
    EXPECT_EQ(SendMessageW(control(control::status_combo), CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(get_editor_text(editor()), saved);  // the clean document took the new file

    pick_combo(137, 0);
    EXPECT_NE(file(kLoginPath).find("priority: low\n"), std::string::npos);
    EXPECT_EQ(SendMessageW(control(control::priority_combo), CB_GETCURSEL, 0, 0), 0);
    {
        AppBorrow app;
        // The argument is trimmed and put in lower case before it is written, so the file gets
        // "critical".
        set_document_priority(*app, "  Critical ");
    }
    EXPECT_NE(file(kLoginPath).find("priority: critical\n"), std::string::npos);
    std::string shown;
    {
        // The driver is made before the call because the refusal shows a modal box that blocks
        // set_document_priority until it is answered.
        wintest::DialogDriver driver([&](HWND dialog) {
            shown = window_text(GetDlgItem(dialog, 0xFFFF));
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        AppBorrow app;
        set_document_priority(*app, "urgent");
    }
    EXPECT_EQ(shown, "Use one of: low, medium, high, critical.");
    // The refused value left the priority written before it untouched.
    EXPECT_NE(file(kLoginPath).find("priority: critical\n"), std::string::npos);
}

TEST_F(Documents, PagesAndTheThirteenthDocument) {
    open(kLoginPath);
    command(command::attachments_page);
    {
        AppBorrow app;
        EXPECT_EQ(app->page, DocumentPage::Attachments);
    }
    EXPECT_TRUE(IsWindowVisible(control(control::attachments_panel)));
    // Both pages share the same area, so showing one has to hide the other.
    EXPECT_FALSE(IsWindowVisible(editor()));
    EXPECT_EQ(SendMessageW(control(control::page_tabs), TCM_GETCURSEL, 0, 0), 1);
    command(command::document_page);
    EXPECT_FALSE(IsWindowVisible(control(control::attachments_panel)));
    EXPECT_TRUE(IsWindowVisible(editor()));

    for (int i = 0; i < 12; ++i) {
        const std::string path = "notes/n" + std::to_string(i) + ".md";
        testutil::write_file(dir / path, "note " + std::to_string(i) + "\n");
        open(path);
    }
    // The login item and notes 0 to 10 make twelve. Note 11 is the thirteenth, so the clean login
    // item at index 0 closes and every note moves down one place.
    ASSERT_EQ(count(), 12u);  // the login item, the leftmost clean one, made room
    EXPECT_EQ(document(0).path, "notes/n0.md");
    EXPECT_EQ(current(), 11u);
    EXPECT_EQ(get_editor_text(editor()), "note 11\n");
}

TEST_F(Documents, ClosingTheWindowSavesEveryDocument) {
    open(kBugPath);
    type_at_end("bug edit\n");
    open(kLoginPath);  // the bug stays dirty in memory
    // Opening another file didn't write the bug item, so its edit can reach the disk just through
    // the save at closing.
    EXPECT_EQ(file(kBugPath).find("bug edit"), std::string::npos);
    type_at_end("login edit\n");
    // The message is handled before the call returns, so both files can be read at once. Saving
    // the current document alone would lose the bug item's edit.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_NE(file(kBugPath).find("bug edit"), std::string::npos);
    EXPECT_NE(file(kLoginPath).find("login edit"), std::string::npos);
}

// The Find and Replace dialog as a user presses its buttons: each button makes the dialog send
// its request to the main window, which searches and replaces in the editor.
TEST_F(Documents, FindAndReplaceMarkTheDocumentOnlyWhenTheyReplace) {
    testutil::write_file(dir / "notes/words.md", "cat dog cat bird\n");
    open("notes/words.md");
    // Opens the dialog without blocking, so the test can go on and use its window from
    // app->find_dialog.
    command(command::replace);
    HWND dialog = nullptr;
    {
        AppBorrow app;
        dialog = app->find_dialog;
    }
    ASSERT_TRUE(dialog);
    SetDlgItemTextW(dialog, 0x480, L"cat");  // the find box
    SetDlgItemTextW(dialog, 0x481, L"owl");  // the replace box
    // Captures the dialog variable by reference, so after it is assigned again further down, the
    // same helper presses buttons in the new value's window.
    auto press = [&](int button) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    };
    constexpr int kFindNext = IDOK, kReplace = 0x400, kReplaceAll = 0x401;

    // Searching alone is no edit, and the autosave then writes nothing.
    select(0, 0);
    press(kFindNext);
    EXPECT_EQ(selection().cpMin, 0);
    EXPECT_EQ(selection().cpMax, 3);
    press(kFindNext);
    EXPECT_EQ(selection().cpMin, 8);
    press(kFindNext);  // no further match, no wrap
    EXPECT_EQ(selection().cpMin, 8);
    EXPECT_FALSE(document(0).dirty);
    SendMessageW(window, WM_TIMER, kAutosaveTimer, 0);
    EXPECT_EQ(file("notes/words.md"), "cat dog cat bird\n");

    // Replacing the last match marks the document although no match follows it.
    press(kReplace);
    // The selected match at 8 was replaced. The dirty mark must come from the replacement, not
    // from finding a next match, or this edit would never be saved.
    EXPECT_EQ(get_editor_text(editor()), "cat dog owl bird\n");
    EXPECT_TRUE(document(0).dirty);
    command(command::close_tab);
    EXPECT_EQ(file("notes/words.md"), "cat dog owl bird\n");

    // Replace with nothing selected only finds; a selection that isn't a match is replaced too.
    open("notes/words.md");
    {
        // The tab was closed and the file opened again in between, so the dialog's handle is read
        // anew.
        AppBorrow app;
        dialog = app->find_dialog;
    }
    ASSERT_TRUE(dialog);
    select(0, 0);
    press(kReplace);
    EXPECT_EQ(selection().cpMax, 3);
    EXPECT_EQ(get_editor_text(editor()), "cat dog owl bird\n");
    EXPECT_FALSE(document(0).dirty);
    // Selects "bird", at 12 to 16, which doesn't match "cat" but is replaced all the same.
    select(12, 16);
    press(kReplace);
    EXPECT_EQ(get_editor_text(editor()), "cat dog owl owl\n");
    EXPECT_TRUE(document(0).dirty);
    // Makes the document clean, so the check after the Replace All without a match can show that
    // it stays clean.
    command(command::save);

    // Replace All without a match leaves the document clean; with matches, undo takes each back.
    SetDlgItemTextW(dialog, 0x480, L"fox");
    press(kReplaceAll);
    EXPECT_FALSE(document(0).dirty);
    SetDlgItemTextW(dialog, 0x480, L"owl");
    SetDlgItemTextW(dialog, 0x481, L"emu");
    press(kReplaceAll);
    EXPECT_EQ(get_editor_text(editor()), "cat dog emu emu\n");
    EXPECT_TRUE(document(0).dirty);
    // Each replacement is an undo step of its own, and the latest goes first: the match at 12
    // comes back before the one at 8.
    SendMessageW(editor(), EM_UNDO, 0, 0);
    EXPECT_EQ(get_editor_text(editor()), "cat dog emu owl\n");
    SendMessageW(editor(), EM_UNDO, 0, 0);
    EXPECT_EQ(get_editor_text(editor()), "cat dog owl owl\n");

    press(IDCANCEL);
    // The borrow starts after the button press, whose handling by the main window clears the
    // handle.
    AppBorrow app;
    EXPECT_EQ(app->find_dialog, nullptr);
}

// Attaching on the Attachments page keeps the page shown: the reload after the copy recolours
// the hidden editor, which must stay hidden under the list.
TEST_F(Documents, TheAttachmentsPageStaysShownAfterFilesAreAttached) {
    // The files come from a second folder outside the repository, so attaching has to copy them
    // in.
    testutil::TempDir outside;
    testutil::write_file(outside / "run.log", "log\n");
    testutil::write_file(outside / "trace.log", "trace\n");
    open(kLoginPath);
    command(command::attachments_page);
    auto page_shown = [&] {
        EXPECT_TRUE(IsWindowVisible(control(control::attachments_panel)));
        EXPECT_TRUE(IsWindowVisible(control(control::attachment_list)));
        EXPECT_FALSE(IsWindowVisible(editor()));
        // IsWindowVisible is also false when a parent is hidden. The style bit tells whether the
        // editor itself was shown again, which would put it under the list.
        EXPECT_FALSE(GetWindowLongW(editor(), GWL_STYLE) & WS_VISIBLE);
    };
    post_ui_event(
        FilesDropped{AttachPayload{{path_to_string(outside / "run.log")}, std::nullopt}, 0});
    pump();
    EXPECT_EQ(tab_strip_labels(control(control::page_tabs)),
              (std::vector<std::string>{"Item", "Attachments (1)"}));
    page_shown();
    {
        AppBorrow app;
        const auto rows = attach_kind_rows();
        // Finds the row for logs by its id, so the test doesn't depend on the order of the rows.
        const auto log = std::find_if(rows.begin(), rows.end(), [](const AttachKindRow& row) {
            return row.id == control::attach_log;
        });
        ASSERT_NE(log, rows.end());
        // The second way to attach, by a button's kind instead of a drop, must keep the page as
        // well and counts on to 2.
        attach_chosen_files(*app, *log, {path_to_string(outside / "trace.log")}, false);
    }
    EXPECT_EQ(tab_strip_labels(control(control::page_tabs)),
              (std::vector<std::string>{"Item", "Attachments (2)"}));
    page_shown();
    // The folder tree, hidden behind the Favorites pane, stays hidden through a reload too.
    HWND tabs = control(control::sidebar_tabs);
    // Index 1 is the Favorites tab. As with the document tabs, the change has to be announced by
    // hand for the pane to switch.
    SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
    NMHDR header{tabs, control::sidebar_tabs, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window, WM_NOTIFY, control::sidebar_tabs, reinterpret_cast<LPARAM>(&header));
    command(command::refresh);
    EXPECT_FALSE(GetWindowLongW(control(control::folder_tree), GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(IsWindowVisible(control(control::favorites_list)));
}

namespace {

// The width of a control's own text in its own font.
int own_text_width(HWND control) {
    const std::wstring text = widen(window_text(control));
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

}  // namespace

// The header at 100 % and 150 %, with the assistant panel closed and open: every text lies
// inside the panel and shows whole, the title keeps room, and no button is an empty box.
TEST_F(Documents, TheHeaderFitsItsMeasuredTextsAtEachDpiAndWidth) {
    // An item with a long title, an approval date and checkboxes, so that every header text is
    // present and the header is as full as it gets here.
    const std::string approved = ".plans/bugs/BUG-wise-lynx-5RT2-crash/README.md";
    testutil::write_file(dir / approved,
                         "---\nid: BUG-wise-lynx-5RT2\ntype: bug\ntitle: Crash on start when the "
                         "settings file is missing\nstatus: confirmed\npriority: medium\napproved: "
                         "yes\napproved-on: 2026-12-01\ncreated: 2026-01-03\nupdated: 2026-12-26\n"
                         "attachments: []\n---\n\n- [x] Reproduce\n- [ ] Fix\n");
    for (const UINT dpi : {96u, 144u}) {
        // The window grows with the dpi up to a limit: at 144 dpi, 1920 by 1200 becomes 1600 by
        // 1000. The room is then smaller in proportion, which makes the layout tighter than at 96
        // dpi.
        RECT size{0, 0, std::min<LONG>(1280 * dpi / 96, 1600),
                  std::min<LONG>(800 * dpi / 96, 1000)};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&size));
        for (const bool assistant : {false, true}) {
            {
                // The borrow ends with this block, because open() below takes its own.
                AppBorrow app;
                app->prefs.assistant_visible = assistant;
                layout_main_window(*app);
            }
            // Going through the other item makes the header take in this item's texts anew in each
            // round. From the second round on both are open already, and these calls just switch
            // tabs.
            open(kBugPath);
            open(approved);
            pump();
            const std::string where =
                std::to_string(dpi) + " dpi" + (assistant ? ", panel open" : "");
            const int panel_width = client_rect(control(control::document_panel)).right;
            for (const int id :
                 {control::item_id, control::item_title, control::approval, control::progress,
                  control::status_combo, control::priority_combo}) {
                // A narrow layout may hide a control, and a hidden one has no place to check.
                if (!IsWindowVisible(control(id))) continue;
                const RECT r = wintest::window_place(control(id));
                EXPECT_GE(r.left, 0) << id << " at " << where;
                EXPECT_LE(r.right, panel_width) << id << " at " << where;
            }
            // Down to 280 pixels (at 96 dpi) the labels show whole; narrower, they may end in
            // "…" or give way.
            if (panel_width >= scale_px(280)) {
                for (const int id : {control::item_id, control::approval, control::progress}) {
                    EXPECT_TRUE(IsWindowVisible(control(id))) << id << " at " << where;
                    EXPECT_GE(client_rect(control(id)).right, own_text_width(control(id)))
                        << window_text(control(id)) << " at " << where << " in " << panel_width;
                }
            }
            // The title may be cut, but not below 120 scaled pixels unless its whole text is
            // shorter than that.
            EXPECT_GE(client_rect(control(control::item_title)).right,
                      std::min(own_text_width(control(control::item_title)), scale_px(120)))
                << where;
            // The loop needs the ids from attach_image to attach_log to be consecutive; a new
            // button outside that range wouldn't be checked.
            for (int id = control::attach_image; id <= control::attach_log; ++id) {
                HWND button = control(id);
                if (!IsWindowVisible(button)) continue;
                EXPECT_FALSE(window_text(button).empty()) << id << " at " << where;
                EXPECT_GE(client_rect(button).right, own_text_width(button))
                    << id << " at " << where;
            }
            wintest::save_screenshot(
                window, "header-" + std::to_string(dpi) + (assistant ? "-assistant" : ""));
            command(command::attachments_page);
            pump();
            for (int id = control::add_attachment; id <= control::remove_attachment; ++id) {
                if (!IsWindowVisible(control(id))) continue;
                EXPECT_LE(wintest::window_place(control(id)).right,
                          client_rect(control(control::attachments_panel)).right)
                    << id << " at " << where;
            }
            // The loop above skips hidden buttons and would pass with none shown, so at least this
            // one must be visible.
            EXPECT_TRUE(IsWindowVisible(control(control::add_attachment))) << where;
            wintest::save_screenshot(
                window, "attachments-" + std::to_string(dpi) + (assistant ? "-assistant" : ""));
            // Goes back to the document page, so the next round starts from the same state as the
            // first.
            command(command::document_page);
        }
    }
    // scale_px takes no dpi, so the scale is state kept outside this test. Going back to 96 dpi
    // keeps it from carrying over.
    RECT size{0, 0, 1280, 800};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&size));
}
