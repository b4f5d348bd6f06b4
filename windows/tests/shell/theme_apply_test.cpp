#include "shell/theme_apply.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <vector>

#include "plan/prefs.h"
#include "shell/app.h"
#include "shell/controls.h"
#include "state/control_table.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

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
    build_theme(192, false);
    AppBorrow app;
    ASSERT_TRUE(app);
    apply_theme_to_children(*app);
    EXPECT_EQ(SendMessageW(app->controls.get(control::item_list), LVM_GETCOLUMNWIDTH, 0, 0), 340);
    EXPECT_EQ(SendMessageW(app->controls.get(control::folder_tree), TVM_GETITEMHEIGHT, 0, 0), 52);
}
