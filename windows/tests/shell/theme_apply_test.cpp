/*
 * Starts the main window, changes the theme or the dpi under it, and asks the live controls by
 * window messages which colours, fonts and sizes they now use. Two tests call build_theme and
 * apply_theme_to_children themselves; two others change the system's colour setting and send
 * WM_SETTINGCHANGE, so that the app has to react on its own. The current theme is shared by the
 * process, so expected colours are read after the switch and StartedApp puts the light 96 dpi
 * theme back when it ends.
 */
#include "shell/theme_apply.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "assistant/assistant_questions.h"
#include "plan/prefs.h"
#include "shell/app.h"
#include "shell/controls.h"
#include "shell/open_repository.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "test_util.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

// Removing the preferences file first keeps settings saved by an earlier test out of this run.
// Tests declare this before their AppBorrow, so the borrow is released before the destructor
// closes the window.
struct StartedApp {
    HWND window = nullptr;
    StartedApp() {
        std::filesystem::remove(prefs_path());
        window = start_app(std::nullopt, true);
        pump();
    }
    ~StartedApp() {
        wintest::close_main_window(window);
        build_theme(96, false);
    }
};

}  // namespace

TEST(ThemeApply, ControlsAreFoundByTheirAutomationIds) {
    EXPECT_EQ(control_id_for("FolderTree"), 112);
    EXPECT_EQ(control_id_for("Transcript"), 168);
    EXPECT_EQ(control_id_for("AttachLog"), 3006);
    EXPECT_EQ(control_id_for("NoSuchControl"), 0);
    const auto ids = attachment_page_button_ids();
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()),
              (std::vector<int>{151, 152, 153, 154, 155, 156, 157}));
}

TEST(ThemeApply, SwitchingToDarkRecoloursTheListsAndReplacesTheMenuBar) {
    StartedApp started;
    ASSERT_TRUE(started.window);
    // Kept for the end of the test: a window does not destroy the menu that SetMenu takes off it,
    // so the old handle has to be checked separately for a leak.
    HMENU old_menu = GetMenu(started.window);
    ASSERT_TRUE(old_menu);

    build_theme(96, true);
    const Palette dark = theme_palette();
    AppBorrow app;
    ASSERT_TRUE(app);
    apply_theme_to_children(*app);

    EXPECT_EQ(SendMessageW(app->bars.rebar, RB_GETBKCOLOR, 0, 0),
              static_cast<LRESULT>(dark.window));
    EXPECT_EQ(SendMessageW(app->bars.rebar, RB_GETTEXTCOLOR, 0, 0),
              static_cast<LRESULT>(dark.text));
    const HWND tree = app->controls.get(control::folder_tree);
    EXPECT_EQ(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(dark.sidebar));
    EXPECT_EQ(SendMessageW(tree, TVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(dark.text));
    EXPECT_EQ(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0), 26);
    for (int id : {123, 150}) {
        const HWND list = app->controls.get(id);
        EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(dark.panel)) << id;
        EXPECT_EQ(SendMessageW(list, LVM_GETTEXTBKCOLOR, 0, 0), static_cast<LRESULT>(dark.panel))
            << id;
        EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(dark.text))
            << id;
    }
    EXPECT_EQ(SendMessageW(app->controls.get(control::item_list), LVM_GETCOLUMNWIDTH, 1, 0), 240);
    EXPECT_EQ(SendMessageW(app->controls.get(control::attachment_list), LVM_GETCOLUMNWIDTH, 4, 0),
              260);
    EXPECT_EQ(SendMessageW(app->controls.get(control::favorites_list), LB_GETITEMHEIGHT, 0, 0), 24);

    // WM_GETFONT returns the handle the control was given, so equality below means that it uses
    // the theme's own font object and not another font of the same look.
    const auto font_of = [&](int id) {
        return reinterpret_cast<HFONT>(SendMessageW(app->controls.get(id), WM_GETFONT, 0, 0));
    };
    const Theme& theme = current_theme();
    EXPECT_EQ(font_of(133), theme.heading_font.get());
    EXPECT_EQ(font_of(132), theme.ui_semibold_font.get());
    EXPECT_EQ(font_of(161), theme.small_font.get());
    EXPECT_EQ(font_of(1102), theme.ui_font.get());

    // Without an icon font the icon buttons keep their texts and show no image.
    if (!detect_icon_font()) {
        for (int id : {165, 3001, 3007, 170}) {
            const HWND button = app->controls.get(id);
            BUTTON_IMAGELIST images{};
            SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
            EXPECT_EQ(images.himl, nullptr) << id;
            EXPECT_FALSE(window_text(button).empty()) << id;
        }
    }

    HMENU new_menu = GetMenu(started.window);
    EXPECT_TRUE(new_menu);
    EXPECT_NE(new_menu, old_menu);
    EXPECT_EQ(app->menu_bar, new_menu);
    EXPECT_FALSE(IsMenu(old_menu));
}

TEST(ThemeApply, ANewDpiScalesTheListsAgain) {
    StartedApp started;
    ASSERT_TRUE(started.window);
    // No dpi message is sent; the test rebuilds the theme at 192 and applies it by hand. Sizes
    // scale by 192 / 96 = 2, so the tree rows of 26 pixels in the test above become 52.
    build_theme(192, false);
    AppBorrow app;
    ASSERT_TRUE(app);
    apply_theme_to_children(*app);
    EXPECT_EQ(SendMessageW(app->controls.get(control::item_list), LVM_GETCOLUMNWIDTH, 0, 0), 340);
    EXPECT_EQ(SendMessageW(app->controls.get(control::folder_tree), TVM_GETITEMHEIGHT, 0, 0), 52);
}

namespace {

/// The colour the control draws at a point of its client area, painted into a bitmap of its
/// own the way it paints on screen (WM_PRINTCLIENT, with its custom-draw notifications).
COLORREF drawn_colour(HWND control, POINT at) {
    const RECT client = client_rect(control);
    HDC screen = GetDC(control);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's context because a new memory context holds a monochrome bitmap, and
    // one compatible with that would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory),
                 PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(memory, at.x, at.y);
    // The bitmap has to leave the context before it can be deleted, and the pixel has to be read
    // before that.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(control, screen);
    return colour;
}

}  // namespace

TEST(ThemeApply, TheSystemTurningDarkRethemesQuestionsTheTreeAndTheListHeaders) {
    wintest::PersonalizeValue personalize;
    // 1 is the light setting and 0 the dark one. It is set before the window starts, so the later
    // switch is a real change.
    personalize.set_dword(1);
    StartedApp started;
    ASSERT_TRUE(started.window);
    testutil::TempDir repo;
    testutil::write_file(repo / "spec.md", "# Shop\n");
    testutil::write_file(repo / ".plans/features/FEAT-0001-a.md",
                         "---\nid: FEAT-0001\ntype: feature\n---\n# A\n");
    std::vector<std::unique_ptr<wintest::MessageCounter>> rethemed;
    HWND tree = nullptr;
    HWND header = nullptr;
    {
        // This borrow ends before the wait, so App is not held while wait_for_index runs.
        AppBorrow app;
        ASSERT_TRUE(app);
        open_repository(*app, path_to_string(repo.path()));
    }
    ASSERT_TRUE(wintest::wait_for_index());
    {
        AppBorrow app;
        ASSERT_TRUE(app);
        show_questions(*app, {{"Ship it?", {"Yes", "No"}}}, 3);
        ASSERT_TRUE(app->questions);
        const QuestionControls& block = app->questions->blocks.at(0);
        // A copy, so adding the group box and the "other" controls leaves the block's own list
        // alone. The counters work on window handles, which stay usable after the borrow ends.
        std::vector<HWND> controls = block.option_buttons;
        controls.insert(controls.end(), {block.group_box, block.other_radio, block.other_edit});
        for (HWND control : controls)
            rethemed.push_back(std::make_unique<wintest::MessageCounter>(control, WM_THEMECHANGED));
        tree = app->controls.get(control::folder_tree);
        header = reinterpret_cast<HWND>(
            SendMessageW(app->controls.get(control::item_list), LVM_GETHEADER, 0, 0));
    }
    // The folder tree's first row selected while the focus is elsewhere, as after a click on
    // the item list.
    const auto first =
        reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    ASSERT_TRUE(first);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
    SetFocus(nullptr);

    personalize.set_dword(0);
    SendMessageW(started.window, WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    pump();
    // Asserted, since the palette read next would otherwise be the light one and the colour checks
    // would prove nothing.
    ASSERT_TRUE(theme_is_dark());
    for (const auto& counter : rethemed) EXPECT_GE(counter->count(), 1);

    const Palette dark = theme_palette();
    RECT row{};
    std::memcpy(&row, &first, sizeof(first));  // TVM_GETITEMRECT takes the item in the rectangle
    // FALSE asks for the whole row and not just its text, so a point 4 pixels in from the right
    // edge tests the row's fill. A row from 0 to 26 is sampled at y = 13.
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
    EXPECT_EQ(drawn_colour(tree, {row.right - 4, (row.top + row.bottom) / 2}), dark.highlight);
    RECT column{};
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(drawn_colour(header, {column.right - 6, column.top + 2}), dark.panel);
    const RECT bar = client_rect(header);
    EXPECT_EQ(drawn_colour(header, {bar.right - 2, bar.top + 2}), dark.panel);
}

TEST(ThemeApply, ASchemeChangeWhileACommandsDialogIsOpenIsFollowedWhenItCloses) {
    wintest::PersonalizeValue personalize;
    personalize.set_dword(1);
    StartedApp started;
    ASSERT_TRUE(started.window);
    ASSERT_FALSE(theme_is_dark());
    HWND list = nullptr;
    {
        AppBorrow app;
        ASSERT_TRUE(app);
        list = app->controls.get(control::item_list);
    }
    bool dark_while_open = true;
    // Set up before the command is sent, because that SendMessageW returns after the message box
    // has closed. The setting changes inside the callback, while App is held, and the theme must
    // still be light there.
    wintest::DialogDriver driver([&](HWND dialog) {
        personalize.set_dword(0);
        SendMessageW(started.window, WM_SETTINGCHANGE, 0,
                     reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        dark_while_open = theme_is_dark();
        // Posted and not sent, so the callback returns before the dialog handles OK and closes.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    // The command holds App while its message box runs.
    SendMessageW(started.window, WM_COMMAND, command::about, 0);
    ASSERT_TRUE(driver.acted());
    EXPECT_FALSE(dark_while_open);
    // The switch may still be waiting in the message queue when the command returns, so messages
    // run before the theme is read again.
    pump(200);
    EXPECT_TRUE(theme_is_dark());
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LVM_GETBKCOLOR, 0, 0)),
              theme_palette().panel);
}
