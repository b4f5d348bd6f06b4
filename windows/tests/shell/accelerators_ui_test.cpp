// The 23 accelerators pressed on the keyboard (SendInput) in the real main window and taken by
// the program's own message loop through its accelerator table and TranslateAccelerator, which
// asks the menu bar first and drops a key whose entry is greyed; each is checked by what it did
// on disk or on screen.
#include "shell/app.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <richedit.h>

#include <functional>
#include <map>
#include <set>

#include "base/utf16.h"
#include "plan/item_list.h"
#include "plan/items.h"
#include "plan/settings.h"
#include "plan_window.h"
#include "shell/message_loop.h"
#include "state/commands.h"
#include "views/editor.h"

namespace fs = std::filesystem;

namespace {

using namespace plan_window;

/// Presses an accelerator row's key with exactly its modifiers.
void press_row(const AccelEntry& row) {
    // The keys go out as a braced list, so each number of modifiers needs its own call. A row with
    // ctrl and shift set sends VK_CONTROL, VK_SHIFT and then the key.
    std::vector<WORD> modifiers;
    if (row.ctrl) modifiers.push_back(VK_CONTROL);
    if (row.shift) modifiers.push_back(VK_SHIFT);
    if (row.alt) modifiers.push_back(VK_MENU);
    switch (modifiers.size()) {
        case 0:
            wintest::send_keys({row.key});
            break;
        case 1:
            wintest::send_keys({modifiers[0], row.key});
            break;
        default:
            wintest::send_keys({modifiers[0], modifiers[1], row.key});
            break;
    }
}

// Finds the first row for the command. A missing command records a failure without ending the
// test, and the first row is handed back because a reference has to be returned.
const AccelEntry& row_of(CommandId command) {
    for (const AccelEntry& row : accelerator_rows())
        if (row.command == command) return row;
    ADD_FAILURE() << "no accelerator for " << command;
    return accelerator_rows().front();
}

// A file that can't be read counts as empty text, so a condition polled on it is just false until
// the file can be read.
std::string file_text(const fs::path& path) {
    return testutil::read_file(path).value_or("");
}

// Matches a whole line by requiring a line break on both sides: "status: verified" is not found
// inside "old_status: verified". The first line of a file, or a last one without a line break,
// never matches.
bool has_line(const fs::path& path, const std::string& line) {
    return file_text(path).find("\n" + line + "\n") != std::string::npos;
}

bool any_file_holds(const fs::path& folder, const std::string& text) {
    for (const fs::path& file : item_readmes(folder))
        if (file_text(file).find(text) != std::string::npos) return true;
    return false;
}

// Joins the second column of each row, one row per line, so that a caller can search the whole
// list with a single find. Texts longer than 255 characters are cut to fit the buffer.
std::string list_texts(HWND list) {
    std::string all;
    const auto count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT row = 0; row < count; ++row) {
        wchar_t text[256] = {};
        LVITEMW cell{};
        cell.iSubItem = 1;
        cell.pszText = text;
        cell.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
        all += narrow(text) + "\n";
    }
    return all;
}

// A null handle counts as hidden. IsWindowVisible also looks at the parents, so a shown control
// inside a hidden panel is not visible here.
bool visible(HWND window) {
    return window && IsWindowVisible(window);
}

// The state is a set of bits, so only the checked one is tested: a button both enabled (4) and
// checked (1) returns 5, and 5 & 1 is not zero.
bool pressed(HWND toolbar, CommandId id) {
    return (SendMessageW(toolbar, TB_GETSTATE, id, 0) & TBSTATE_CHECKED) != 0;
}

// The three assistant commands in the cases below are expected to end with this exact text in the
// status bar.
constexpr char kNoKey[] =
    "Add your OpenRouter API key in the assistant panel or in Settings first.";

// Adds to the plan window what the cases need: a plan on disk before the window starts, and ways
// to place the editor's caret and read its selection.
class AcceleratorsUi : public PlanWindow {
  public:
    void SetUp() override {
        // The plan has to be written first, so that the files are there when the base SetUp runs.
        write_plan(dir_.path());
        PlanWindow::SetUp();
    }

    fs::path repo_file(const std::string& relative) {
        return fs::canonical(dir_.path()) / relative;
    }
    HWND editor() { return control(control::editor); }
    /// Puts the editor's caret at the first occurrence of `text`.
    void caret_at(const std::string& text) {
        const std::string shown = get_editor_text(editor());
        // The editor counts positions in UTF-16 units while the text here is UTF-8, so the part
        // before the match is converted and measured: an "é" before it counts as one, not two.
        // Text that isn't found puts the caret at the end.
        const auto at = utf8_to_utf16(shown.substr(0, shown.find(text))).size();
        CHARRANGE range{static_cast<LONG>(at), static_cast<LONG>(at)};
        SendMessageW(editor(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }
    std::string selected_text() {
        CHARRANGE range{};
        SendMessageW(editor(), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        // The control writes a terminating null after the selection, so the buffer has one unit
        // more: for "one" it holds 4 and is cut back to 3 afterwards.
        std::wstring text(static_cast<std::size_t>(range.cpMax - range.cpMin) + 1, L'\0');
        SendMessageW(editor(), EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(range.cpMax - range.cpMin));
        return narrow(text);
    }
};

/// One accelerator: what the window holds before the key, and what shows that it ran.
struct AccelCase {
    CommandId command;
    // Runs on the restarted window, before the key is pressed.
    std::function<void(AcceleratorsUi&)> prepare;
    // Polled until it is true or time runs out, so it may be asked many times and must only look,
    // not change anything.
    std::function<bool(AcceleratorsUi&)> happened;
    /// Acts on the dialog the command opens, when it opens one.
    std::function<void(HWND)> dialog = nullptr;
};

// Written by the dialog callbacks below and read by the cases' checks. It is cleared before each
// key press, so the title left by an earlier case can't make a later one pass.
std::string dialog_title;

// The title is read while the dialog still exists. The closing messages are posted, not sent, so
// this returns before the dialog handles them; either Cancel or WM_CLOSE may be what ends it.
void read_title_and_cancel(HWND dialog) {
    dialog_title = window_text(dialog);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
}

// Fills in the dialog's first edit box and presses OK, so the command goes on to create the item.
// The title is captured as a pointer and must outlive the callback, as a string literal does.
std::function<void(HWND)> create_titled(const char* title) {
    return [title](HWND dialog) {
        dialog_title = window_text(dialog);
        SetWindowTextW(FindWindowExW(dialog, nullptr, L"Edit", nullptr), widen(title).c_str());
        wintest::click(GetDlgItem(dialog, IDOK));
    };
}

}  // namespace

// Each case restarts the window, prepares it, presses the real key and then polls for the effect.
// The expectations don't stop the loop, so one failing command still lets the others run.
TEST_F(AcceleratorsUi, EveryAcceleratorRunsItsCommandThroughTheProgramsLoop) {
    auto with_repo = [](AcceleratorsUi& t) {
        t.open(t.dir_.path());
        SetFocus(t.control(control::item_list));
    };
    // Builds a prepare step for one document: the outer call keeps the path, and the inner one
    // later opens the repository and then the document.
    auto with_document = [](const char* path) {
        return [path](AcceleratorsUi& t) {
            t.open(t.dir_.path());
            t.open_document_at(path);
        };
    };
    const AccelCase cases[] = {
        {command::open_repository, with_repo,
         [](AcceleratorsUi&) { return dialog_title == "Open a repository"; },
         read_title_and_cancel},
        {command::save,
         [&](AcceleratorsUi& t) {
             with_document(kFeature)(t);
             // Leaves nothing selected, so the typed words are added and don't replace the
             // document's text.
             SendMessageW(t.editor(), EM_SETSEL, -1, -1);
             wintest::type_text(t.editor(), "saved by key");
             // The autosave timer is stopped after the typing, so that the text reaches the disk
             // through the key and not by itself.
             KillTimer(t.window_, kAutosaveTimer);
         },
         [](AcceleratorsUi& t) {
             return file_text(t.dir_ / kFeature).find("saved by key") != std::string::npos;
         }},
        {command::close_tab, with_document(kFeature),
         [](AcceleratorsUi& t) {
             return SendMessageW(t.control(control::document_tabs), TCM_GETITEMCOUNT, 0, 0) == 0 &&
                    visible(t.control(control::empty_message));
         }},
        {command::settings, with_repo, [](AcceleratorsUi&) { return dialog_title == "Settings"; },
         read_title_and_cancel},
        {command::add_favorite, with_repo,
         [](AcceleratorsUi& t) {
             // Compares the whole list, so the repository must be there once, in its canonical
             // form, with no other favorite beside it.
             return load_prefs().favorites ==
                    std::vector<std::string>{path_to_string(fs::canonical(t.dir_.path()))};
         }},
        {command::refresh,
         [&](AcceleratorsUi& t) {
             with_repo(t);
             // The file changes after the repository was opened, so the new title can appear only
             // once the files are read again.
             testutil::write_file(t.dir_ / kTask,
                                  "---\nid: TASK-old-tree-5QRS\ntype: task\ntitle: Renamed on "
                                  "disk\nstatus: todo\n---\n");
         },
         [](AcceleratorsUi& t) {
             return list_texts(t.control(control::item_list)).find("Renamed on disk") !=
                    std::string::npos;
         }},
        {command::find, with_document(kFeature),
         [](AcceleratorsUi&) {
             return visible(find_dialog_window()) && window_text(find_dialog_window()) == "Find";
         }},
        {command::replace, with_document(kFeature),
         [](AcceleratorsUi&) {
             return visible(find_dialog_window()) && window_text(find_dialog_window()) == "Replace";
         }},
        {command::find_next,
         [&](AcceleratorsUi& t) {
             with_document(kFeature)(t);
             // Stands in for an earlier search: the text and the downward direction are set
             // directly, so the key has something to look for without the Find dialog.
             t.with_app([](App& app) {
                 wcscpy(app.find_text, L"one");
                 app.find_replace.Flags = FR_DOWN;
             });
             t.caret_at("# ");
         },
         [](AcceleratorsUi& t) { return t.selected_text() == "one"; }},
        {command::toggle_checkbox,
         [&](AcceleratorsUi& t) {
             with_document(kFeature)(t);
             t.caret_at("one");
         },
         [](AcceleratorsUi& t) {
             return get_editor_text(t.editor()).find("- [x] one") != std::string::npos;
         }},
        {command::toggle_preview, with_repo,
         [](AcceleratorsUi& t) { return pressed(t.toolbar(), command::view_preview); }},
        {command::toggle_split, with_repo,
         [](AcceleratorsUi& t) { return pressed(t.toolbar(), command::view_split); }},
        {command::hide_done, with_repo,
         [](AcceleratorsUi& t) {
             return SendMessageW(t.control(control::filter_combo), CB_GETCURSEL, 0, 0) == 1 &&
                    pressed(t.toolbar(), command::hide_done);
         }},
        {command::assistant, with_repo,
         [](AcceleratorsUi& t) { return visible(t.control(control::assistant_panel)); }},
        {command::new_feature, with_repo,
         [](AcceleratorsUi& t) {
             return dialog_title == "New Feature" &&
                    any_file_holds(t.dir_ / ".plans/features", "title: Made by key");
         },
         create_titled("Made by key")},
        {command::new_bug, with_repo,
         [](AcceleratorsUi& t) {
             return dialog_title == "New Bug" &&
                    any_file_holds(t.dir_ / ".plans/bugs", "title: Made by key");
         },
         create_titled("Made by key")},
        {command::new_task, with_repo,
         [](AcceleratorsUi& t) {
             return dialog_title == "New Task" &&
                    any_file_holds(t.dir_ / ".plans/tasks", "title: Made by key");
         },
         create_titled("Made by key")},
        {command::approve_toggle, with_document(kFeature),
         [](AcceleratorsUi& t) {
             // Reads the item back from disk with the program's own loader, so an approval held
             // only in memory doesn't count.
             const auto item = load_item(fs::canonical(t.dir_.path()), t.repo_file(kFeature));
             return item && item->approved == true;
         }},
        {command::mark_verified, with_document(kBug),
         [](AcceleratorsUi& t) { return has_line(t.dir_ / kBug, "status: verified"); }},
        {command::complete_with_ai, with_document(kFeature),
         [](AcceleratorsUi& t) {
             // Both parts count: the command stops for want of a key, yet the assistant panel is
             // opened.
             return t.status_text() == kNoKey && visible(t.control(control::assistant_panel));
         }},
        {command::expand_spec, with_document("spec.md"),
         [](AcceleratorsUi& t) {
             return t.status_text() == kNoKey && visible(t.control(control::assistant_panel));
         }},
        {command::check_progress, with_document(kBug),
         [](AcceleratorsUi& t) {
             return t.status_text() == kNoKey && visible(t.control(control::assistant_panel));
         }},
        {command::attachments_page, with_document(kFeature),
         [](AcceleratorsUi& t) {
             return SendMessageW(t.control(control::page_tabs), TCM_GETCURSEL, 0, 0) == 1 &&
                    visible(t.control(control::attachment_list));
         }},
    };
    std::set<CommandId> covered;
    for (const AccelCase& c : cases) {
        SCOPED_TRACE(c.command);
        covered.insert(c.command);
        restart();
        c.prepare(*this);
        dialog_title.clear();
        // The driver must exist before the key is pressed and stay alive through the wait below,
        // because the dialog opens while that loop runs.
        std::optional<wintest::DialogDriver> driver;
        if (c.dialog) driver.emplace(c.dialog);
        // SendInput types into the foreground window, whichever it is, so the main window has to
        // be in front.
        SetForegroundWindow(window_);
        press_row(row_of(c.command));
        EXPECT_TRUE(run_until([&] { return c.happened(*this); })) << c.command;
    }
    std::set<CommandId> rows;
    for (const AccelEntry& row : accelerator_rows()) rows.insert(row.command);
    // Compares both ways: an accelerator added without a case fails here, and so does a case whose
    // command has no row. Two rows for one command count once, and only the first is pressed.
    EXPECT_EQ(covered, rows);
}

// Shows both routes to one command: the key is dropped because of the greyed entry, while
// WM_COMMAND reaches the handler, which explains itself.
TEST_F(AcceleratorsUi, AKeyWhoseMenuEntryIsGreyedDoesNothing) {
    open(dir_.path());
    open_document_at(kFeature);
    const std::string before = file_text(dir_ / kFeature);
    SetForegroundWindow(window_);
    // No bug among the targets: Mark as Verified is greyed, so the key is dropped.
    press_row(row_of(command::mark_verified));
    // The condition is never true, so this waits out the full time and gives a key that wrongly
    // got through the chance to act.
    run_until([] { return false; }, 300);
    EXPECT_EQ(status_text(), "Ready");
    // The same command from the toolbar still says what it needs.
    SendMessageW(window_, WM_COMMAND, command::mark_verified, reinterpret_cast<LPARAM>(toolbar()));
    EXPECT_EQ(status_text(), "Mark a bug as verified: open or select a bug first.");
    // Neither route may have written to the open feature.
    EXPECT_EQ(file_text(dir_ / kFeature), before);
}
