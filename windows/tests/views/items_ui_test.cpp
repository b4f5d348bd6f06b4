// The item list, the folder tree and the repository lists in the real main window, on a small
// repository of items in .plans/features, bugs and tasks, a component with its own spec, and
// a root spec.md.
#include "shell/app.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan_repo_generator.h"
#include "state/control_table.h"
#include "test_util.h"
#include "views/docs.h"
#include "views/item_view.h"
#include "views/sidebar.h"
#include "win_test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

using wintest::pump;

// Builds an item file with front matter, a heading and a body. An empty priority leaves its line
// out altogether, so the field is absent rather than blank. The extra text goes in unchanged and
// has to end with a line break, or the closing "---" would join its last line.
std::string item_file(const std::string& id, const std::string& type, const std::string& title,
                      const std::string& status, const std::string& priority,
                      const std::string& created, const std::string& extra,
                      const std::string& body) {
    std::string text =
        "---\nid: " + id + "\ntype: " + type + "\ntitle: " + title + "\nstatus: " + status + "\n";
    if (!priority.empty()) text += "priority: " + priority + "\n";
    text += "created: " + created + "\n" + extra + "---\n\n# " + title + "\n\n" + body;
    return text;
}

// The texts of the shown popup menu, read from inside its modal loop by a thread timer.
Texts shown_menu_texts;

// Menu windows have the system class "#32768". If none is up yet, the callback returns with the
// timer still running and tries again at the next tick.
void CALLBACK read_and_close_menu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (!popup) return;
    // Stopping the timer before reading keeps a later tick from adding the same texts a second
    // time.
    KillTimer(nullptr, timer);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256] = {};
        const int length = GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
        shown_menu_texts.push_back(narrow(std::wstring_view(text, length > 0 ? length : 0)));
    }
    // Closing the menu ends its modal loop, which lets the message that opened it return to the
    // test.
    EndMenu();
}

// Gives each test its own temporary repository and main window. The helpers drive the window by
// messages, as a user would, and read the results back from the controls. Those that need the App
// borrow it for a short scope, so the borrow is over before the next message or wait.
class ItemsUi : public testing::Test {
  protected:
    // The files cover an approved item with progress, a done one, a bug, one without a priority,
    // one without front matter and one under a component. Row numbers in the tests depend on this
    // set and its dates.
    void SetUp() override {
        write(".plans/features/FEAT-brave-otter-7K2M-login.md",
              item_file("FEAT-brave-otter-7K2M", "feature", "Login page", "planned", "high",
                        "2026-01-02", "approved: yes\napproved-on: 2026-01-03\n",
                        "- [x] form\n- [ ] check\n"));
        write(".plans/features/FEAT-quiet-river-3HJK-export.md",
              item_file("FEAT-quiet-river-3HJK", "feature", "Export", "done", "low", "2026-01-05",
                        "implementation: yes\n", ""));
        write(".plans/bugs/BUG-red-fox-4MNP-crash.md",
              item_file("BUG-red-fox-4MNP", "bug", "Crash on save", "open", "critical",
                        "2026-01-03", "", ""));
        write(
            ".plans/tasks/TASK-old-tree-5QRS-cleanup.md",
            item_file("TASK-old-tree-5QRS", "task", "Clean up", "todo", "", "2026-01-04", "", ""));
        // With no front matter this file has no id, status or date; its title comes from the
        // heading and its progress from the boxes, 1 of 3.
        write(".plans/tasks/notes.md", "# Loose notes\n\n- [ ] a\n- [x] b\n- [ ] c\n");
        write("app/.plans/tasks/TASK-new-leaf-6TUV-docs.md",
              item_file("TASK-new-leaf-6TUV", "task", "Write docs", "todo", "medium", "2026-01-06",
                        "", ""));
        write("spec.md", "# Shop\n");
        write("app/spec.md", "# App\n");

        // The files have to exist before this point, since the window opens on the finished
        // repository.
        window_ = wintest::start_main_window_on(dir_.path());
        // A failed assertion here makes gtest skip the test body, so no test runs without a
        // window.
        ASSERT_TRUE(window_);
        {
            AppBorrow app;
            fill_repo_lists(*app);
            rebuild_folder_tree(*app);
            fill_item_list(*app);
        }
        // The index is read on another thread, and the rows aren't complete until it has finished.
        ASSERT_TRUE(wintest::wait_for_index());
    }

    void TearDown() override { wintest::close_main_window(window_); }

    // Writing an existing path again serves as an edit of that item.
    void write(const std::string& relative, const std::string& text) {
        testutil::write_file(dir_ / relative, text);
    }

    // Returns null when no App is installed. A test that removes the App therefore has to fetch
    // its handles beforehand.
    HWND control(int id) const {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }

    // The index is read again on its thread; the rows follow when it has finished.
    void refill() {
        {
            AppBorrow app;
            fill_item_list(*app);
        }
        ASSERT_TRUE(wintest::wait_for_index());
    }

    // Changes the filter in the App directly and shows the list again, then waits in case that
    // started a read of the index.
    void set_filter(ItemFilter filter) {
        {
            AppBorrow app;
            app->filter = filter;
            show_item_list(*app);
        }
        ASSERT_TRUE(wintest::wait_for_index());
    }

    Rows rows() const { return rows_of(control(control::item_list)); }

    // Takes the window instead of looking it up, so it also works after the App is gone.
    static Rows rows_of(HWND list) {
        Rows out;
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            std::vector<std::string> cells;
            for (int column = 0; column < kItemColumnCount; ++column) {
                wchar_t text[256] = {};
                // The row goes in the message's first parameter, while the column and the buffer
                // go in this structure.
                LVITEMW cell{};
                cell.iSubItem = column;
                cell.pszText = text;
                cell.cchTextMax = 256;
                const auto length =
                    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
                // The returned length bounds the text, so a cell for which the list supplies
                // nothing becomes an empty string.
                cells.push_back(narrow(std::wstring_view(text, static_cast<std::size_t>(length))));
            }
            out.push_back(std::move(cells));
        }
        return out;
    }

    // An item without an id appears as the dash that its first cell shows.
    Texts ids() const {
        Texts out;
        for (const auto& row : rows()) out.push_back(row[0]);
        return out;
    }

    Texts selected_ids() const {
        HWND list = control(control::item_list);
        const Rows all = rows();
        Texts out;
        // The search starts after the given row, so -1 includes row 0, and the answer -1 ends the
        // loop. The ids come out in list order, not in the order of selection.
        int row = -1;
        while ((row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >=
               0)
            out.push_back(all[static_cast<std::size_t>(row)][0]);
        return out;
    }

    // Ctrl+A in the list, as the keyboard sends it.
    void press_ctrl_a() {
        // A sent WM_KEYDOWN doesn't change the keyboard state, so Ctrl has to be marked as held in
        // this thread's key table. The high bit, 0x80, means pressed.
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        const BYTE saved = keys[VK_CONTROL];
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        SendMessageW(control(control::item_list), WM_KEYDOWN, 'A', 0);
        // Without this, Ctrl would still seem held for whatever the thread handles next.
        keys[VK_CONTROL] = saved;
        SetKeyboardState(keys);
    }

    // The mask covers the selected state alone, so other rows stay selected and the focus doesn't
    // move. Calling it for rows 1 and 5 selects both.
    void select_row(int row) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        SendMessageW(control(control::item_list), LVM_SETITEMSTATE, row,
                     reinterpret_cast<LPARAM>(&state));
    }

    // The tree's labels depth first, two blanks of indentation per level.
    Texts tree_labels() const {
        Texts out;
        HWND tree = control(control::folder_tree);
        // A lambda can't call itself by name, so it receives itself as an argument. The loop
        // follows the siblings and the inner call goes down to the children. The return type is
        // written out because the body calls itself before it could be deduced.
        const auto walk = [&](auto&& self, HTREEITEM item, int depth) -> void {
            for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageW(
                             tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
                wchar_t text[256] = {};
                TVITEMW data{};
                data.mask = TVIF_TEXT;
                data.hItem = item;
                data.pszText = text;
                data.cchTextMax = 256;
                SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
                // A node at depth 2 gets four blanks before its label.
                out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + narrow(text));
                self(self,
                     reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                              reinterpret_cast<LPARAM>(item))),
                     depth + 1);
            }
        };
        walk(walk, reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)),
             0);
        return out;
    }

    // Keys look like "root", "f:.plans/bugs" for a folder and "s:app/spec.md" for a spec. An
    // unknown key gives null.
    HTREEITEM node(const std::string& key) const {
        AppBorrow app;
        for (const FolderTreeNode& n : app->folder_entries)
            if (selection_key(n.selection) == key) return n.item;
        return nullptr;
    }

    // A click on a node: the tree's own selection, whose notification reaches the window.
    void choose_node(const std::string& key) {
        // The borrow inside node() has ended by the time the message goes out, and the window
        // handles the selection before SendMessageW returns. The assertion leaves this helper, not
        // the test that called it.
        HTREEITEM item = node(key);
        ASSERT_TRUE(item) << key;
        SendMessageW(control(control::folder_tree), TVM_SELECTITEM, TVGN_CARET,
                     reinterpret_cast<LPARAM>(item));
    }

    // The selection as the App records it; caret_key() reads the same thing from the tree control.
    // Tests compare both to catch the two drifting apart.
    std::string current_key() const {
        AppBorrow app;
        return selection_key(app->selected_folder);
    }

    std::string caret_key() const {
        HWND tree = control(control::folder_tree);
        TVITEMW data{};
        data.mask = TVIF_PARAM;
        data.hItem =
            reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
        AppBorrow app;
        // A node's lParam is its index in folder_entries. The bounds check turns an index left
        // over from an older tree into an empty key.
        const auto index = static_cast<std::size_t>(data.lParam);
        return index < app->folder_entries.size()
                   ? selection_key(app->folder_entries[index].selection)
                   : "";
    }

    Texts list_box_texts(int id) const {
        HWND list = control(id);
        Texts out;
        const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (int i = 0; i < count; ++i) {
            wchar_t text[512] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            out.push_back(narrow(text));
        }
        return out;
    }

    void set_lists(std::vector<std::string> favorites, std::vector<std::string> recents) {
        AppBorrow app;
        app->prefs.favorites = std::move(favorites);
        app->prefs.recents = std::move(recents);
        fill_repo_lists(*app);
    }

    void show_tab(int tab) {
        HWND tabs = control(control::sidebar_tabs);
        // Setting the tab by message sends no TCN_SELCHANGE, so the notification that a real click
        // causes is sent by hand.
        SendMessageW(tabs, TCM_SETCURSEL, tab, 0);
        NMHDR header{tabs, 111, static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(window_, WM_NOTIFY, 111, reinterpret_cast<LPARAM>(&header));
    }

    Texts recents_menu_texts() const {
        // The recents are the submenu at position 1 of the first menu in the bar. It is looked up
        // afresh on each call because commands can rebuild it; if it isn't there, the result is
        // empty.
        HMENU recents = GetSubMenu(GetSubMenu(GetMenu(window_), 0), 1);
        Texts out;
        for (int i = 0; recents && i < GetMenuItemCount(recents); ++i) {
            wchar_t text[512] = {};
            GetMenuStringW(recents, i, text, 512, MF_BYPOSITION);
            out.push_back(narrow(text));
        }
        return out;
    }

    // Opens the context menu of a control at a screen position and returns its texts, or an empty
    // list if no menu came up.
    Texts context_menu_of(HWND target, POINT at) {
        shown_menu_texts.clear();
        // The timer has to run before the message is sent, since SendMessageW doesn't return until
        // the menu closes and the callback is what closes it.
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, read_and_close_menu);
        SendMessageW(window_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target),
                     MAKELPARAM(at.x, at.y));
        // If no menu appeared, the callback hasn't stopped the timer, and it would go on to close
        // a menu of some later step.
        KillTimer(nullptr, timer);
        return shown_menu_texts;
    }

    // Outlives the window, because TearDown closes that before gtest destroys the fixture and its
    // members.
    testutil::TempDir dir_;
    HWND window_ = nullptr;
};

}  // namespace

TEST_F(ItemsUi, ListShowsEveryItemWithItsCells) {
    // The root's .plans comes before the component's, and bugs before features before tasks.
    // Within a folder the created date decides: the login page of January 2 precedes the export of
    // January 5, and the undated notes follow the dated task.
    const Rows expected = {
        {"BUG-red-fox-4MNP", "Crash on save", "open", "critical", "", ""},
        {"FEAT-brave-otter-7K2M", "Login page", "planned", "high", "\u2713 yes", "1/2"},
        {"FEAT-quiet-river-3HJK", "Export", "done", "low", "", ""},
        {"TASK-old-tree-5QRS", "Clean up", "todo", "", "", ""},
        {"\u2014", "Loose notes", "", "", "", "1/3"},
        {"TASK-new-leaf-6TUV", "Write docs", "todo", "medium", "", ""},
    };
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(window_text(control(control::item_count)), "6 items");
    AppBorrow app;
    // Asserted rather than expected, because the next line reads row 1.
    ASSERT_EQ(app->item_rows.size(), 6u);
    EXPECT_EQ(app->item_rows.item(1)->path, ".plans/features/FEAT-brave-otter-7K2M-login.md");
}

TEST_F(ItemsUi, FilterKeepsOpenOrDoneItems) {
    set_filter(ItemFilter::Open);
    EXPECT_EQ(ids(), (Texts{"BUG-red-fox-4MNP", "FEAT-brave-otter-7K2M", "TASK-old-tree-5QRS",
                            "\u2014", "TASK-new-leaf-6TUV"}));
    EXPECT_EQ(window_text(control(control::item_count)), "5 open items");
    set_filter(ItemFilter::Done);
    EXPECT_EQ(ids(), (Texts{"FEAT-quiet-river-3HJK"}));
    EXPECT_EQ(window_text(control(control::item_count)), "1 done items");
}

TEST_F(ItemsUi, RefreshKeepsTheSelectedRowsSelected) {
    // Rows 1 and 5 are the login page and the component's task.
    select_row(1);
    select_row(5);
    EXPECT_EQ(selected_ids(), (Texts{"FEAT-brave-otter-7K2M", "TASK-new-leaf-6TUV"}));
    // A new bug moves every row below it; the same items stay selected.
    write(".plans/bugs/BUG-blue-jay-8WXY-hang.md",
          item_file("BUG-blue-jay-8WXY", "bug", "Hang", "open", "", "2026-01-01", "", ""));
    refill();
    // The new bug has the earliest date and takes row 0, so the selected items move from rows 1
    // and 5 to 2 and 6. Had the row numbers been kept, the crash bug and the loose notes would be
    // selected now.
    EXPECT_EQ(rows().size(), 7u);
    EXPECT_EQ(selected_ids(), (Texts{"FEAT-brave-otter-7K2M", "TASK-new-leaf-6TUV"}));
    AppBorrow app;
    // The App's answer has to agree with the control, since the item commands work on these items.
    const std::vector<Item> selected = selected_items(*app);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].path, "app/.plans/tasks/TASK-new-leaf-6TUV-docs.md");
}

// A change read in place can reorder the rows under the selection: the same items stay selected.
TEST_F(ItemsUi, AChangeReadInPlaceKeepsTheSelectedItemsSelected) {
    select_row(1);
    ASSERT_EQ(selected_ids(), (Texts{"FEAT-brave-otter-7K2M"}));
    const std::string moved = ".plans/features/FEAT-quiet-river-3HJK-export.md";
    // The new date, January 1, puts the export ahead of the login page of January 2, so the
    // selected item moves from row 1 to row 2.
    write(moved, item_file("FEAT-quiet-river-3HJK", "feature", "Export", "done", "low",
                           "2026-01-01", "implementation: yes\n", ""));
    {
        AppBorrow app;
        reload_after_changes(*app, ChangeBatch{{moved}, false});
        // No load is pending: the change was read within the call, which is why the rows are
        // compared without a wait.
        EXPECT_FALSE(app->index_load);
    }
    EXPECT_EQ(ids(), (Texts{"BUG-red-fox-4MNP", "FEAT-quiet-river-3HJK", "FEAT-brave-otter-7K2M",
                            "TASK-old-tree-5QRS", "\u2014", "TASK-new-leaf-6TUV"}));
    EXPECT_EQ(selected_ids(), (Texts{"FEAT-brave-otter-7K2M"}));
    AppBorrow app;
    const std::vector<Item> selected = selected_items(*app);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].path, ".plans/features/FEAT-brave-otter-7K2M-login.md");
}

// A list can outlive its App (destroyed or replaced first): it then has no rows, and asking for
// its texts or painting it reads nothing of the App that was, nor of another App's rows.
TEST_F(ItemsUi, AListWhoseAppIsGoneHasNoTexts) {
    // Fetched while the App is still installed, because control() gives null afterwards.
    HWND list = control(control::item_list);
    ASSERT_EQ(rows_of(list).size(), 6u);
    ASSERT_EQ(rows_of(list)[0][1], "Crash on save");
    // The control still counts six rows, but each of their cells has to come back empty.
    const Rows blank(6, std::vector<std::string>(kItemColumnCount));
    // Takes the App out of its global place and hands over its ownership, so the test decides when
    // it is destroyed.
    std::unique_ptr<App> old = take_app();
    auto other = std::make_unique<App>();
    // The second App gets the same rows on purpose. A list that simply asked whichever App is
    // installed would show real texts again, and the comparison after install_app would fail.
    other->item_rows = old->item_rows;
    old.reset();
    EXPECT_EQ(rows_of(list), blank);
    // RDW_UPDATENOW paints during the call, so the drawing code really runs with the App gone.
    EXPECT_TRUE(RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    install_app(std::move(other));
    EXPECT_EQ(rows_of(list), blank);
    EXPECT_TRUE(RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));
    // Destroys the second App before TearDown closes the window.
    take_app().reset();
}

TEST_F(ItemsUi, CtrlASelectsEveryRow) {
    press_ctrl_a();
    EXPECT_EQ(SendMessageW(control(control::item_list), LVM_GETSELECTEDCOUNT, 0, 0), 6);
    AppBorrow app;
    // Selecting a single row opens its document, but selecting everything at once must not open
    // six.
    EXPECT_TRUE(app->documents.empty());
}

TEST_F(ItemsUi, TheListSelectsTheRowOfTheShownDocumentAlone) {
    // The borrow lasts for the call alone, so the messages sent between the checks find the App
    // free.
    auto open_documents = [&] {
        AppBorrow app;
        return app->documents.size();
    };
    auto focused_row = [&] {
        return SendMessageW(control(control::item_list), LVM_GETNEXTITEM, -1, LVNI_FOCUSED);
    };
    select_row(1);  // a click on the login page opens it
    ASSERT_EQ(open_documents(), 1u);
    {
        AppBorrow app;
        // Opening a document by its path, without a click in the list, has to move both the
        // selection and the focus to its row.
        open_document(*app, ".plans/bugs/BUG-red-fox-4MNP-crash.md");
    }
    EXPECT_EQ(selected_ids(), Texts{"BUG-red-fox-4MNP"});
    EXPECT_EQ(focused_row(), 0);
    EXPECT_EQ(open_documents(), 2u);

    // After Ctrl+A, switching tabs leaves the shown document's row selected alone, so the item
    // commands act on that one.
    press_ctrl_a();
    EXPECT_EQ(selected_ids().size(), 6u);
    HWND tabs = control(control::document_tabs);
    // Tab 0 is the login page, opened first. As with the sidebar, the control doesn't announce a
    // change made by message, so the notification follows by hand.
    SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
    NMHDR header{tabs, control::document_tabs, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window_, WM_NOTIFY, control::document_tabs, reinterpret_cast<LPARAM>(&header));
    EXPECT_EQ(selected_ids(), Texts{"FEAT-brave-otter-7K2M"});
    EXPECT_EQ(focused_row(), 1);
    AppBorrow app;
    EXPECT_EQ(app->current_document, 0u);
    EXPECT_EQ(app->documents.size(), 2u);
    ASSERT_EQ(selected_items(*app).size(), 1u);
}

TEST_F(ItemsUi, TheShownDocumentsRowIsScrolledIntoView) {
    // Sixty more tasks make 66 rows, more than fit on a page, so the list has to scroll to reach
    // the last one.
    for (int i = 0; i < 60; ++i)
        write(".plans/tasks/TASK-many-rows-" + std::to_string(1000 + i) + "-t.md",
              item_file("TASK-many-rows-" + std::to_string(1000 + i), "task",
                        "Row " + std::to_string(i), "todo", "", "2026-02-01", "", ""));
    refill();
    HWND list = control(control::item_list);
    // The list draws again once its rows are in: its scroll bar spans them all.
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof(scroll);
    scroll.fMask = SIF_RANGE;
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &scroll));
    // The scroll range is counted from 0, so 66 rows give a maximum of 65.
    EXPECT_EQ(scroll.nMax + 1, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // Starting at the top makes sure that the scrolling measured below comes from opening the
    // document.
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    ASSERT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    AppBorrow app;
    const auto row = static_cast<LPARAM>(app->item_rows.size() - 1);
    const std::string last = app->item_rows.item(static_cast<std::size_t>(row))->path;
    open_document(*app, last);
    const auto top = SendMessageW(list, LVM_GETTOPINDEX, 0, 0);
    // This counts the rows that fit completely, so the checks below demand that the row is wholly
    // visible: top <= row < top + shown.
    const auto shown = SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0);
    EXPECT_GT(top, 0);
    EXPECT_LE(top, row);
    EXPECT_GT(top + shown, row);
}

TEST_F(ItemsUi, CustomDrawColoursTheCellsOfEachRow) {
    HWND list = control(control::item_list);
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr = {list, 123, static_cast<UINT>(NM_CUSTOMDRAW)};
    // Sends one drawing stage as the list would. The text colour is cleared each time so that a
    // value from the previous call can't pass for a new answer.
    const auto send = [&](DWORD stage, DWORD_PTR row, int column) {
        draw.nmcd.dwDrawStage = stage;
        draw.nmcd.dwItemSpec = row;
        draw.iSubItem = column;
        draw.clrText = 0;
        return SendMessageW(window_, WM_NOTIFY, 123, reinterpret_cast<LPARAM>(&draw));
    };
    // Each stage has to ask for the next: the list's answer requests a call per row, and the row's
    // answer a call per cell. Without either, the cells would never be coloured.
    EXPECT_EQ(send(CDDS_PREPAINT, 0, 0), CDRF_NOTIFYITEMDRAW);
    EXPECT_EQ(send(CDDS_ITEMPREPAINT, 0, 0), CDRF_NOTIFYSUBITEMDRAW);
    const DWORD cell = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
    const Palette palette = theme_palette();
    EXPECT_EQ(send(cell, 0, 3), CDRF_NEWFONT);  // the critical bug
    EXPECT_EQ(draw.clrText, priority_color_for("critical", theme_is_dark(), palette));
    send(cell, 0, 2);
    EXPECT_EQ(draw.clrText, status_color("open"));
    // An approved row borrows the colour of the "done" status for its approval cell; the
    // unapproved bug's is dimmed.
    send(cell, 1, 4);  // the approved feature
    EXPECT_EQ(draw.clrText, status_color("done"));
    send(cell, 0, 4);
    EXPECT_EQ(draw.clrText, palette.dim_text);
    send(cell, 2, 3);  // low
    EXPECT_EQ(draw.clrText, palette.dim_text);
    // A row number beyond the list gets the plain text colour instead of reading past the rows.
    send(cell, 99, 2);  // no such row
    EXPECT_EQ(draw.clrText, palette.text);
}

TEST_F(ItemsUi, TreeShowsFoldersAndSpecsAndTheListFollowsItsSelection) {
    // Every folder under its parent: the component's .plans under the component, after its
    // spec.
    EXPECT_EQ(tree_labels(), (Texts{dir_.path().filename().string(), "  spec.md", "  .plans",
                                    "    features  (2)", "    bugs  (1)", "    tasks  (1)", "  app",
                                    "    spec.md", "    .plans", "      tasks  (1)"}));
    EXPECT_EQ(current_key(), "root");

    // Choosing a node filters the items already read, so the rows can be compared right after the
    // message, without a wait.
    choose_node("f:.plans/features");
    EXPECT_EQ(ids(), (Texts{"FEAT-brave-otter-7K2M", "FEAT-quiet-river-3HJK"}));
    EXPECT_EQ(window_text(control(control::item_count)), "2 items");
    {
        AppBorrow app;
        EXPECT_EQ(selected_sidebar_folder(*app), ".plans/features");
    }
    // A spec filters by the folder it lies in, so app/spec.md and the folder "app" show the same
    // item.
    choose_node("s:app/spec.md");
    EXPECT_EQ(ids(), (Texts{"TASK-new-leaf-6TUV"}));
    choose_node("f:app");
    EXPECT_EQ(ids(), (Texts{"TASK-new-leaf-6TUV"}));
    // The root's spec shows the same six items as the root node, yet it still counts as a selected
    // entry, "spec.md", where the root gives none.
    choose_node("s:spec.md");
    EXPECT_EQ(rows().size(), 6u);
    {
        AppBorrow app;
        EXPECT_EQ(selected_sidebar_folder(*app), "spec.md");
    }
    choose_node("root");
    EXPECT_EQ(rows().size(), 6u);
    AppBorrow app;
    EXPECT_EQ(selected_sidebar_folder(*app), std::nullopt);
}

TEST_F(ItemsUi, TheTreeNestsThePlansFoldersOfEveryComponent) {
    testutil::TempDir bench_dir;
    // The 100 items are spread as 25, 25 and 15 in the root, 10 and 10 in the backend, 7 and 8 in
    // the frontend.
    const bench::GeneratedRepo generated = bench::generate_plan_repo(bench_dir / "shop", 100);
    {
        AppBorrow app;
        auto repo = open_repo(generated.root);
        ASSERT_TRUE(repo);
        app->repo = *repo;
        // Dropping the old index keeps the first repository's items out of the new tree's counts.
        app->index.reset();
        rebuild_folder_tree(*app);
    }
    const Texts labels = tree_labels();
    // Each type folder under its own .plans, each .plans under its own component.
    const Texts plans = {"  .plans", "    features  (25)", "    bugs  (25)", "    tasks  (15)"};
    const Texts backend = {"  backend",        "    spec.md", "    .plans", "      features  (10)",
                           "      bugs  (10)", "      tasks"};
    const Texts frontend = {"  frontend",     "    spec.md",     "    .plans",
                            "      features", "      bugs  (7)", "      tasks  (8)"};
    // Cuts out of the tree as many labels as expected, from the block's first line on. If that
    // line is missing the result is empty, and min() keeps a block near the end from running past
    // the labels.
    const auto block = [&](const Texts& expected) {
        const auto at = std::find(labels.begin(), labels.end(), expected.front());
        const auto left = static_cast<std::size_t>(labels.end() - at);
        return Texts(at, at + static_cast<std::ptrdiff_t>(std::min(left, expected.size())));
    };
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0], "shop");
    EXPECT_EQ(block(plans), plans) << testing::PrintToString(labels);
    EXPECT_EQ(block(backend), backend) << testing::PrintToString(labels);
    EXPECT_EQ(block(frontend), frontend) << testing::PrintToString(labels);
    // Two blanks mean one level below the root, where no type folder may stand; they belong under
    // a .plans.
    for (const std::string type : {"features", "bugs", "tasks"})
        for (const std::string& label : labels)
            EXPECT_FALSE(label.starts_with("  " + type)) << label << " lies at the root";
}

TEST_F(ItemsUi, RebuildKeepsTheSelectedFolderOrFallsBackToTheRoot) {
    choose_node("f:.plans/bugs");
    {
        AppBorrow app;
        rebuild_folder_tree(*app);
    }
    // The rebuild makes new tree nodes, so both the App's record and the tree's own caret have to
    // be set back to the folder.
    EXPECT_EQ(current_key(), "f:.plans/bugs");
    EXPECT_EQ(caret_key(), "f:.plans/bugs");
    EXPECT_EQ(ids(), (Texts{"BUG-red-fox-4MNP"}));  // the rebuild alone doesn't refill

    // Once the selected folder is gone from disk, the reload has nothing to return to and selects
    // the root in both places.
    std::filesystem::remove_all(dir_ / ".plans/bugs");
    {
        AppBorrow app;
        reload_views(*app);
    }
    ASSERT_TRUE(wintest::wait_for_index());
    EXPECT_EQ(current_key(), "root");
    EXPECT_EQ(caret_key(), "root");
}

TEST_F(ItemsUi, SidebarTabsShowEachPaneWithTheListsOfThePreferences) {
    set_lists({"C:\\fav\\one", "C:\\fav\\two"}, {"C:\\recent"});
    EXPECT_TRUE(IsWindowVisible(control(control::folder_tree)));
    show_tab(1);
    EXPECT_FALSE(IsWindowVisible(control(control::folder_tree)));
    EXPECT_TRUE(IsWindowVisible(control(control::favorites_list)));
    EXPECT_FALSE(IsWindowVisible(control(control::recents_list)));
    EXPECT_EQ(list_box_texts(control::favorites_list), (Texts{"C:\\fav\\one", "C:\\fav\\two"}));
    // Filling the list selects no entry.
    EXPECT_EQ(SendMessageW(control(control::favorites_list), LB_GETCURSEL, 0, 0), LB_ERR);
    show_tab(2);
    EXPECT_TRUE(IsWindowVisible(control(control::recents_list)));
    EXPECT_FALSE(IsWindowVisible(control(control::favorites_list)));
    EXPECT_EQ(list_box_texts(control::recents_list), (Texts{"C:\\recent"}));
    show_tab(0);
    EXPECT_TRUE(IsWindowVisible(control(control::folder_tree)));
    EXPECT_FALSE(IsWindowVisible(control(control::recents_list)));
}

TEST_F(ItemsUi, RepoListCommandsRemoveClearAndRebuildTheRecentsMenu) {
    set_lists({"C:\\f1", "C:\\f2"}, {"C:\\r1", "C:\\r&d", "C:\\r3"});
    // The remove commands act on the row that a context menu was last opened on, which is set here
    // directly.
    set_context_row(0);
    SendMessageW(window_, WM_COMMAND, 1504, 0);
    EXPECT_EQ(list_box_texts(control::recents_list), (Texts{"C:\\r&d", "C:\\r3"}));
    // Read back from the stored preferences, to show that the removal was saved and not just
    // displayed.
    EXPECT_EQ(load_prefs().recents, (Texts{"C:\\r&d", "C:\\r3"}));
    // The first ampersand marks the number as the access key. The one in the path is doubled, or
    // Windows would swallow it and underline the "d".
    EXPECT_EQ(recents_menu_texts(), (Texts{"&1 C:\\r&&d", "&2 C:\\r3"}));

    set_context_row(1);
    SendMessageW(window_, WM_COMMAND, 1503, 0);
    EXPECT_EQ(list_box_texts(control::favorites_list), (Texts{"C:\\f1"}));

    // Neither -1, meaning no row, nor 5, which is past the end, may remove anything.
    set_context_row(-1);
    SendMessageW(window_, WM_COMMAND, 1503, 0);
    set_context_row(5);
    SendMessageW(window_, WM_COMMAND, 1504, 0);
    EXPECT_EQ(list_box_texts(control::favorites_list), (Texts{"C:\\f1"}));
    EXPECT_EQ(list_box_texts(control::recents_list), (Texts{"C:\\r&d", "C:\\r3"}));

    SendMessageW(window_, WM_COMMAND, 1505, 0);
    EXPECT_TRUE(list_box_texts(control::recents_list).empty());
    EXPECT_TRUE(load_prefs().recents.empty());
    // An empty list leaves a placeholder entry in the menu.
    EXPECT_EQ(recents_menu_texts(), (Texts{"(none)"}));
}

TEST_F(ItemsUi, ChoosingAListEntryOpensAnotherRepositoryOnly) {
    std::string open_root;
    {
        AppBorrow app;
        open_root = path_to_string(app->repo->root());
    }
    // The open repository's own path in capitals: Windows paths ignore case, so it has to be
    // recognised as the same one.
    std::string shouted = open_root;
    for (char& c : shouted)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    set_lists({}, {shouted, "C:\\other"});
    HWND recents = control(control::recents_list);
    AppBorrow app;
    EXPECT_EQ(repo_list_choice(*app, control::recents_list), std::nullopt);  // nothing selected
    SendMessageW(recents, LB_SETCURSEL, 0, 0);
    EXPECT_EQ(repo_list_choice(*app, control::recents_list), std::nullopt);  // the open one
    SendMessageW(recents, LB_SETCURSEL, 1, 0);
    EXPECT_EQ(repo_list_choice(*app, control::recents_list), "C:\\other");
}

TEST_F(ItemsUi, ContextMenusShowWhatTheSelectionAllows) {
    set_lists({}, {"C:\\r1", "C:\\r2"});
    show_tab(2);
    HWND recents = control(control::recents_list);
    // One point lies in the middle of the first entry, the other two pixels above the list's lower
    // edge, under the entries. Both are turned into screen coordinates, which WM_CONTEXTMENU
    // carries.
    RECT first{};
    SendMessageW(recents, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    POINT on_row{(first.left + first.right) / 2, (first.top + first.bottom) / 2};
    ClientToScreen(recents, &on_row);
    const RECT area = client_rect(recents);
    POINT below{area.right / 2, area.bottom - 2};
    ClientToScreen(recents, &below);
    // There are two entries, so a list taller than three of them leaves empty space at the lower
    // point.
    ASSERT_GT(area.bottom, first.bottom * 3) << "the recents list is laid out";
    EXPECT_EQ(repo_list_row_at(recents, on_row), 0);
    EXPECT_EQ(repo_list_row_at(recents, below), -1);

    // Away from the entries there is nothing to remove, so the menu offers just the clearing, and
    // the remembered row is -1.
    EXPECT_EQ(context_menu_of(recents, below), (Texts{"&Clear Recents"}));
    EXPECT_EQ(context_row(), -1);
    EXPECT_EQ(context_menu_of(recents, on_row), (Texts{"&Remove from Recents", "&Clear Recents"}));
    EXPECT_EQ(context_row(), 0);

    show_tab(0);
    // The crash bug and the two features: the bug among them brings in the verify entry.
    select_row(0);
    select_row(1);
    select_row(2);
    EXPECT_EQ(context_menu_of(control(control::item_list), {200, 200}),
              (Texts{"&Approve 3 Items", "&Revoke Approval of 3 Items", "Mark as &Verified", "",
                     "&New"}));
}

TEST_F(ItemsUi, RightClickOnANodeSelectsItAndOffersItsCommands) {
    HWND tree = control(control::folder_tree);
    // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
    RECT rect{};
    const HTREEITEM features = node("f:.plans/features");
    // Copying the bytes puts the handle into the rectangle without writing through a pointer of
    // another type.
    std::memcpy(&rect, &features, sizeof(features));
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect)));
    POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(tree, &centre);
    // The click notification carries no position, so the window has to ask where the cursor is,
    // and it must really be over the node.
    SetCursorPos(centre.x, centre.y);
    ASSERT_EQ(cursor_position().y, centre.y);

    shown_menu_texts.clear();
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, read_and_close_menu);
    NMHDR click{tree, 112, static_cast<UINT>(NM_RCLICK)};
    // The answer 1 tells the tree that the click was handled. As in context_menu_of(), the call
    // doesn't return until the timer has read and closed the menu.
    EXPECT_EQ(SendMessageW(window_, WM_NOTIFY, 112, reinterpret_cast<LPARAM>(&click)), 1);
    KillTimer(nullptr, timer);
    EXPECT_EQ(shown_menu_texts,
              (Texts{"&New", "Check &Folder with AI", "", "Show in &Explorer", "&Refresh\tF5"}));
    // The selection was on the root before, so the right click itself moved it, and the list
    // followed.
    EXPECT_EQ(current_key(), "f:.plans/features");
    EXPECT_EQ(caret_key(), "f:.plans/features");
    EXPECT_EQ(ids(), (Texts{"FEAT-brave-otter-7K2M", "FEAT-quiet-river-3HJK"}));
}

TEST_F(ItemsUi, WithoutARepositoryTheListEmpties) {
    AppBorrow app;
    app->repo.reset();
    // With no repository there is nothing to read, so the list is empty as soon as the call
    // returns.
    fill_item_list(*app);
    EXPECT_TRUE(app->item_rows.empty());
    // The control is looked up through the App already borrowed here, not through control(), which
    // would borrow it again.
    EXPECT_EQ(SendMessageW(app->controls.get(control::item_list), LVM_GETITEMCOUNT, 0, 0), 0);
}
