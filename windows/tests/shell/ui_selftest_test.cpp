#include "shell/ui_selftest.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "shell/toolbar.h"
#include "ui/icons.h"
#include "win_test_util.h"

namespace {

// The checks run here without a main window, so the tests register the common controls themselves.
void init_controls() {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xC4FF};
    InitCommonControlsEx(&controls);
}

TEST(UiSelfTest, PrintsPassOrFailWithTheNumberAfterW) {
    const UiCheck check{1, "Icon font present", nullptr};
    EXPECT_EQ(ui_check_line(check, {}), "PASS W1 Icon font present");
    EXPECT_EQ(ui_check_line(check, std::unexpected(std::string("why"))),
              "FAIL W1 Icon font present: why");
}

// The icon fonts are not installed here; the stand-in font's run is below.
TEST(UiSelfTest, WithoutAnIconFontEveryCheckNamesWhatIsMissing) {
    if (wintest::stand_in_fonts_child() || detect_icon_font()) GTEST_SKIP() << "an icon font";
    init_controls();
    const UiCheckOutcome font = check_icon_font();
    ASSERT_FALSE(font.has_value());
    EXPECT_EQ(font.error(), "neither Segoe Fluent Icons nor Segoe MDL2 Assets is installed");

    const UiCheckOutcome menus = check_menu_icons();
    ASSERT_FALSE(menus.has_value());
    EXPECT_TRUE(menus.error().starts_with("no bitmap on commands ")) << menus.error();
    EXPECT_TRUE(menus.error().ends_with(", 1408")) << menus.error();

    // Built from the toolbar table, so a new button needs no change here. Separators have no image
    // and are left out; buttons with commands 10 and 20 would give "10, 20".
    std::string commands;
    for (const ToolbarButtonSpec& row : toolbar_table()) {
        if (row.style == BTNS_SEP) continue;
        commands += (commands.empty() ? "" : ", ") + std::to_string(row.command);
    }
    const UiCheckOutcome toolbar = check_toolbar_icons();
    ASSERT_FALSE(toolbar.has_value());
    EXPECT_EQ(toolbar.error(), "no image on commands " + commands);
}

TEST(UiSelfTest, WithTheStandInIconFontAllThreePassInAFreshProcess) {
    if (wintest::stand_in_fonts_child()) GTEST_SKIP() << "already the child";
    const wintest::ChildRun run = wintest::run_with_stand_in_fonts("UiChecksWithIconFont.*");
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    // A skipped test also leaves exit code 0, so the count of passed tests shows that the child
    // really ran the checks.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(UiChecksWithIconFont, AllThreePass) {
    if (!wintest::stand_in_fonts_child()) GTEST_SKIP() << "runs in the child with the test font";
    init_controls();
    EXPECT_EQ(check_icon_font(), UiCheckOutcome{});
    EXPECT_EQ(check_menu_icons(), UiCheckOutcome{});
    EXPECT_EQ(check_toolbar_icons(), UiCheckOutcome{});
}

}  // namespace
