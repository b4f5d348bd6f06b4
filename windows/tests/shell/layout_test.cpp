/*
 * Checks the arithmetic that places the parts of the main window, and the window itself on the
 * screens, without creating a window. The layout tests take the inputs from base(), change a few,
 * and compare the rectangles that compute_main_layout returns. The window tests pass the screens
 * as plain rectangles to initial_window_rect and min_window_size. No state is shared, so the tests
 * can run in any order.
 */
#include "shell/layout.h"

#include <gtest/gtest.h>

#include "shell/window_place.h"

namespace {

// Inputs not set here keep their defaults, and the expected numbers depend on them: a sidebar of
// 240, a list of 360 and 96 dpi.
LayoutInput base() {
    LayoutInput in;
    in.width = 1400;
    in.height = 900;
    in.bar_height = 40;
    return in;
}

}  // namespace

TEST(Layout, EmptyClientAreaIsNotLaidOut) {
    for (auto [w, h] : {std::pair{0, 900}, std::pair{1400, 0}, std::pair{-5, -5}}) {
        LayoutInput in = base();
        in.width = w;
        in.height = h;
        EXPECT_FALSE(compute_main_layout(in).laid_out);
    }
}

TEST(Layout, ColumnClamps) {
    struct Case {
        std::int32_t sidebar;
        std::int32_t expected;
    };
    // 0 gives the minimum, 5000 a third of the window.
    for (const Case& c : {Case{0, 150}, Case{240, 240}, Case{5000, 466}}) {
        LayoutInput in = base();
        in.sidebar_width = c.sidebar;
        const MainLayout l = compute_main_layout(in);
        // A third of 1400 is 466 after the fraction is dropped. The sidebar starts at x 0, so its
        // width is also where the splitter begins.
        EXPECT_EQ(l.sidebar.width, c.expected) << c.sidebar;
        EXPECT_EQ(l.sidebar_splitter.x, c.expected);
    }
    // A narrow window whose third is below the minimum keeps the minimum.
    LayoutInput narrow = base();
    // A third of 300 is 100, below the minimum of 150, so the minimum wins over the upper limit.
    narrow.width = 300;
    narrow.sidebar_width = 5000;
    EXPECT_EQ(compute_main_layout(narrow).sidebar.width, 150);
    EXPECT_EQ(clamp_column(100, 96, 220, 700), 220);
    EXPECT_EQ(clamp_column(9000, 96, 220, 700), 700);
}

TEST(Layout, WithoutAssistantTheDocumentTakesTheRest) {
    const MainLayout l = compute_main_layout(base());
    EXPECT_FALSE(l.assistant_visible);
    // Sidebar, splitter, list and splitter add up to 612, which leaves 788 for the document.
    EXPECT_EQ(l.document.x, 240 + 6 + 360 + 6);
    EXPECT_EQ(l.document.x + l.document.width, 1400);
    EXPECT_EQ(l.sidebar.y, 40);  // right under the toolbar band without a banner
    EXPECT_EQ(l.status_bar, (LayoutRect{0, 876, 1400, 24}));
    EXPECT_EQ(l.sidebar.height, 900 - 24 - 40);
}

TEST(Layout, AssistantAndSqueezedWindow) {
    LayoutInput in = base();
    in.assistant_visible = true;
    MainLayout l = compute_main_layout(in);
    EXPECT_TRUE(l.assistant_visible);
    EXPECT_EQ(l.assistant.width, 360);
    EXPECT_EQ(l.assistant.x + l.assistant.width, 1400);
    EXPECT_EQ(l.assistant_splitter.x, l.document.x + l.document.width);
    in.width = 900;
    l = compute_main_layout(in);
    // When space runs short the document keeps 200 and the assistant gives way. Its exact width is
    // left open; only an upper bound of 160 is checked.
    EXPECT_EQ(l.document.width, 200);
    EXPECT_LE(l.assistant.width, 360 - 200);
}

TEST(Layout, Banner) {
    LayoutInput in = base();
    in.banner = true;
    in.banner_action = false;  // a notice
    MainLayout l = compute_main_layout(in);
    EXPECT_TRUE(l.banner_visible);
    EXPECT_FALSE(l.banner_action_visible);
    EXPECT_EQ(l.banner, (LayoutRect{0, 40, 1400, 40}));
    // The button is placed relative to the banner, not the window: y is 5 although the banner
    // starts at 40. Its height of 30 leaves 5 above and below.
    EXPECT_EQ(l.banner_dismiss, (LayoutRect{1400 - 46, 5, 34, 30}));
    EXPECT_EQ(l.sidebar.y, 80);
    in.banner_action = true;
    EXPECT_TRUE(compute_main_layout(in).banner_action_visible);
}

TEST(Layout, At144DpiEverySizeIsScaled) {
    LayoutInput in = base();
    in.dpi = 144;
    // Without a measured bar height the layout uses its own, 40 scaled by 144/96 to 60. The other
    // sizes grow by the same 1.5: 24 to 36, 6 to 9 and 240 to 360.
    in.bar_height = 0;
    const MainLayout l = compute_main_layout(in);
    EXPECT_EQ(l.rebar.height, 60);
    EXPECT_EQ(l.status_bar.height, 36);
    EXPECT_EQ(l.sidebar_splitter.width, 9);
    EXPECT_EQ(l.sidebar.width, 360);
}

TEST(Layout, ActionButtonsShowIconsOnlyWhenTooNarrow) {
    LayoutInput in = base();
    in.list_width = 220;
    in.icon_font = true;
    in.widest_action_label = 100;
    MainLayout l = compute_main_layout(in);
    // Each button gets 64, too little for a label of 100, so only icons are shown. Without an icon
    // font the labels stay, however narrow the list is.
    EXPECT_EQ(l.action_buttons[0].width, (220 - 28) / 3);
    EXPECT_TRUE(l.action_icons_only);
    in.icon_font = false;
    EXPECT_FALSE(compute_main_layout(in).action_icons_only);
    in.icon_font = true;
    in.list_width = 700;
    EXPECT_FALSE(compute_main_layout(in).action_icons_only);
}

// A saved rectangle is used unchanged if it is big enough and can be reached on a screen. The lost
// one is cut from 1800 to the primary screen's 1600 and centred, giving y (1000 - 900) / 2 = 50.
// The one at y -690 with height 700 shows only its last 10 pixels, so it has to move.
TEST(WindowPlace, SavedRectangle) {
    const std::vector<LayoutRect> screens = {{0, 0, 1600, 1000}, {1600, 0, 1280, 1024}};
    const WindowRect on_second{1700, 100, 1000, 700};
    const WindowRect fallback{100, 50, 1400, 900};
    EXPECT_EQ(initial_window_rect(on_second, false, screens, 96), on_second);
    EXPECT_EQ(initial_window_rect(on_second, false, screens, 192), on_second)
        << "a saved rectangle is in pixels already";
    EXPECT_EQ(initial_window_rect(on_second, true, screens, 96), fallback);
    EXPECT_EQ(initial_window_rect(WindowRect{0, 0, 200, 700}, false, screens, 96), fallback);
    EXPECT_EQ(initial_window_rect(WindowRect{0, 0, 700, 200}, false, screens, 96), fallback);
    // A monitor that is gone: the window comes back onto the primary one, shrunk to fit.
    EXPECT_EQ(initial_window_rect(WindowRect{5000, 3000, 1800, 900}, false, screens, 96),
              (WindowRect{0, 50, 1600, 900}));
    // Only the bottom edge on a screen is not enough to grab the title bar.
    EXPECT_NE(initial_window_rect(WindowRect{100, -690, 800, 700}, false, screens, 96).y, -690);
}

// The default of 1400 by 900 is scaled by the dpi, limited to the work area and centred in it. At
// 192 dpi it is 2800 by 1800; in the area that starts at y 40, y is 40 + (2120 - 1800) / 2 = 200.
TEST(WindowPlace, TheDefaultSizeFollowsTheDpiInsideTheWorkArea) {
    const struct {
        std::uint32_t dpi;
        LayoutRect area;
        WindowRect expected;
    } cases[] = {
        {96, {0, 0, 1600, 1000}, {100, 50, 1400, 900}},
        {144, {0, 0, 2560, 1400}, {230, 25, 2100, 1350}},
        {144, {0, 0, 1600, 1000}, {0, 0, 1600, 1000}},
        {192, {0, 40, 3840, 2120}, {520, 200, 2800, 1800}},
        {192, {-1920, 0, 1920, 1160}, {-1920, 0, 1920, 1160}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initial_window_rect(std::nullopt, false, {c.area}, c.dpi), c.expected) << c.dpi;
        EXPECT_EQ(initial_window_rect(std::nullopt, true, {c.area}, c.dpi), c.expected) << c.dpi;
    }
    // With no screen known there is nothing to centre in or limit to, so the scaled size is placed
    // at the origin.
    EXPECT_EQ(initial_window_rect(std::nullopt, false, {}, 144), (WindowRect{0, 0, 2100, 1350}));

    EXPECT_EQ(min_window_size(96, {0, 0, 1600, 1000}), (LayoutRect{0, 0, 900, 560}));
    EXPECT_EQ(min_window_size(192, {0, 0, 3840, 2120}), (LayoutRect{0, 0, 1800, 1120}));
    // The scaled minimum would be 1800 by 1120. It is cut to the work area, as otherwise the
    // window could not fit on the screen.
    EXPECT_EQ(min_window_size(192, {0, 0, 1600, 1000}), (LayoutRect{0, 0, 1600, 1000}));
}
