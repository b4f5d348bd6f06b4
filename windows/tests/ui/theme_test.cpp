/*
 * Checks the theme from its plain rules (palettes, scaling, font choice, status colours) up to the
 * GDI objects made from them and the controls that use them. The rules are tested with their
 * inputs passed in, and create_theme returns a separate Theme that owns its fonts and brushes.
 * build_theme instead replaces the calling thread's current theme, which scale_px, theme_palette
 * and control_colors then read. Tests that build another theme therefore end by restoring 96 dpi
 * and the light look, while new threads are used to see the default one.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/utf16.h"
#include "test_font.h"
#include "win_test_util.h"

namespace {

// Takes colours written as 0xRRGGBB, while a COLORREF keeps red in the lowest byte: 0x4A3A20
// becomes 0x203A4A.
constexpr COLORREF rgb(uint32_t hex) {
    return RGB(hex >> 16, (hex >> 8) & 0xFF, hex & 0xFF);
}

TEST(Palette, HoldsTheElevenColoursOfBothLooks) {
    // Holds a pointer to member, so one loop can read the same field from both palettes.
    struct Row {
        COLORREF Palette::*field;
        uint32_t dark, light;
    };
    const Row rows[] = {
        {&Palette::window, 0x202020, 0xF9F9F9},    {&Palette::panel, 0x272727, 0xFFFFFF},
        {&Palette::sidebar, 0x1F1F1F, 0xF3F3F3},   {&Palette::edit, 0x1E1E1E, 0xFFFFFF},
        {&Palette::text, 0xE8E8E8, 0x1B1B1B},      {&Palette::dim_text, 0xA8A8A8, 0x666666},
        {&Palette::border, 0x3C3C3C, 0xE0E0E0},    {&Palette::accent, 0x4CC2C2, 0x1C8C8C},
        {&Palette::highlight, 0x2A4A50, 0xCCE6F0}, {&Palette::banner, 0x4A3A20, 0xFFF2D9},
        {&Palette::error, 0xFF6B6B, 0xC41B2B},
    };
    const Palette dark = palette_for(true);
    const Palette light = palette_for(false);
    for (const Row& row : rows) {
        EXPECT_EQ(dark.*row.field, rgb(row.dark));
        EXPECT_EQ(light.*row.field, rgb(row.light));
    }
    // Stops the build when a colour is added to Palette, as a reminder to give it a row above.
    static_assert(sizeof(Palette) == 11 * sizeof(COLORREF));
}

TEST(ScalePx, MultipliesByTheDpiOver96AndTruncatesTowardZero) {
    struct Case {
        int32_t length;
        uint32_t dpi;
        int32_t expected;
    };
    // -5 at 144 dpi is -7.5 and becomes -7, not -8; 7 at 120 is 8.75 and becomes 8. The last case
    // has the product 30,000,000 × 192 = 5,760,000,000, which does not fit in 32 bits before the
    // division by 96.
    const Case cases[] = {
        {26, 96, 26}, {26, 144, 39}, {26, 192, 52}, {-5, 144, -7},
        {7, 120, 8},  {-7, 120, -8}, {0, 288, 0},   {30'000'000, 192, 60'000'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_px_at(c.length, c.dpi), c.expected) << c.length << " at " << c.dpi;
}

TEST(FontHeight, IsTheNegatedCharacterHeight) {
    // Points × dpi ÷ 72, so 9 × 96 ÷ 72 = 12. The minus sign tells GDI that this is the character
    // height and not the cell height.
    EXPECT_EQ(font_height(9, 96), -12);
    EXPECT_EQ(font_height(13, 144), -26);
    // 10 × 120 ÷ 72 is 16.67 and 8 × 96 ÷ 72 is 10.67: the fraction is cut off, not rounded.
    EXPECT_EQ(font_height(10, 120), -16);
    EXPECT_EQ(font_height(8, 96), -10);
}

TEST(ThemeFonts, HeadingUsesTheDisplayFaceOnlyWithTheVariableTextFace) {
    // The specs come in a fixed order: interface, semibold, heading, small, mono and icon. Index 2
    // is the heading.
    const auto variable =
        theme_font_specs("Segoe UI Variable Text", "Cascadia Mono", "Segoe Fluent Icons");
    EXPECT_EQ(variable[2].face, "Segoe UI Variable Display");
    const auto plain = theme_font_specs("Segoe UI", "Consolas", "Segoe MDL2 Assets");
    EXPECT_EQ(plain[2].face, "Segoe UI");
    // The variable face is recognised by its exact spelling. In lower case it is treated like an
    // ordinary face, and the heading keeps the name it was given.
    EXPECT_EQ(theme_font_specs("segoe ui variable text", "Consolas", "x")[2].face,
              "segoe ui variable text");

    struct Expected {
        const char* face;
        int points, weight;
    };
    const Expected expected[] = {{"Segoe UI", 9, 400},  {"Segoe UI", 9, 600},
                                 {"Segoe UI", 13, 600}, {"Segoe UI", 8, 400},
                                 {"Consolas", 10, 400}, {"Segoe MDL2 Assets", 10, 400}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(plain[i].face, expected[i].face) << i;
        EXPECT_EQ(plain[i].points, expected[i].points) << i;
        EXPECT_EQ(plain[i].weight, expected[i].weight) << i;
    }
}

// Both rules take the state as arguments, so high contrast can be tested without switching it on
// in the system.
TEST(ThemeLook, HighContrastForcesTheLightLookAndTheAutomaticBackdrop) {
    EXPECT_TRUE(effective_dark(true, false));
    EXPECT_FALSE(effective_dark(true, true));
    EXPECT_FALSE(effective_dark(false, false));
    EXPECT_EQ(title_bar_backdrop(false), 2u);
    EXPECT_EQ(title_bar_backdrop(true), 0u);
}

TEST(StatusColor, MatchesWholeWordsCaseSensitively) {
    // The fallback colour comes from the caller. The same grey is expected for both looks, though
    // the dark palette has another dim text, so the function can't be reading the palette.
    const COLORREF dim = rgb(0x666666);
    struct Case {
        const char* word;
        std::optional<uint32_t> dark, light;  // none: dim text
    };
    // The last four rows are the misses: a capital letter, a trailing space, an unlisted word and
    // an empty one each give the fallback.
    const Case cases[] = {
        {"done", 0x6ED278, 0x107C10},
        {"fixed", 0x6ED278, 0x107C10},
        {"verified", 0x6ED278, 0x107C10},
        {"planned", 0x6EAAFF, 0x005FB8},
        {"confirmed", 0x6EAAFF, 0x005FB8},
        {"partial", 0xE6C85A, 0x967300},
        {"in-progress", 0xFFAA50, 0xC46200},
        {"dropped", 0x8C8C8C, 0x828282},
        {"wont-fix", 0x8C8C8C, 0x828282},
        {"duplicate", 0x8C8C8C, 0x828282},
        {"Done", {}, {}},
        {"done ", {}, {}},
        {"open", {}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_color_for(c.word, true, dim), c.dark ? rgb(*c.dark) : dim) << c.word;
        EXPECT_EQ(status_color_for(c.word, false, dim), c.light ? rgb(*c.light) : dim) << c.word;
    }
}

TEST(ControlColors, EditsAndListBoxesTakeTheEditColourWhateverThePanel) {
    // A theme of its own, not the current one. It owns the brushes, so the raw handles in the
    // table are good until the end of the test.
    const Theme theme = create_theme(96, true);
    const Palette& p = theme.palette;
    struct Case {
        UINT message;
        PanelKind kind;
        COLORREF color;
        HBRUSH brush;
    };
    // The edit and list box are paired with a sidebar and a banner, whose colours differ from the
    // edit colour, so taking the panel's colour by mistake would show.
    const Case cases[] = {
        {WM_CTLCOLOREDIT, PanelKind::Sidebar, p.edit, theme.edit_brush.get()},
        {WM_CTLCOLORLISTBOX, PanelKind::Banner, p.edit, theme.edit_brush.get()},
        {WM_CTLCOLORSTATIC, PanelKind::Window, p.window, theme.window_brush.get()},
        {WM_CTLCOLORSTATIC, PanelKind::Panel, p.panel, theme.panel_brush.get()},
        {WM_CTLCOLORBTN, PanelKind::Sidebar, p.sidebar, theme.sidebar_brush.get()},
        {WM_CTLCOLORDLG, PanelKind::Banner, p.banner, theme.banner_brush.get()},
        {WM_CTLCOLORSTATIC, PanelKind::Divider, p.border, theme.border_brush.get()},
    };
    for (const Case& c : cases) {
        const auto [color, brush] = control_background(theme, c.message, c.kind);
        EXPECT_EQ(color, c.color) << c.message << " " << static_cast<int>(c.kind);
        // Compares handles and not just colours: the brush has to be the theme's own, so no new
        // object is made for a message.
        EXPECT_EQ(brush, c.brush) << c.message << " " << static_cast<int>(c.kind);
    }
}

TEST(ControlColors, PreparesTheDeviceContextOpaqueInTheTextColour) {
    // control_colors takes no theme and reads the current one, so that has to be built first.
    build_theme(96, false);
    MemoryDc dc(CreateCompatibleDC(nullptr));
    // A new device context is already opaque. Without this line the last check would pass even if
    // control_colors never set the mode.
    SetBkMode(dc.get(), TRANSPARENT);
    const HBRUSH brush = control_colors(WM_CTLCOLORSTATIC, dc.get(), PanelKind::Banner);
    EXPECT_EQ(brush, current_theme().banner_brush.get());
    EXPECT_EQ(GetTextColor(dc.get()), theme_palette().text);
    EXPECT_EQ(GetBkColor(dc.get()), theme_palette().banner);
    EXPECT_EQ(GetBkMode(dc.get()), OPAQUE);
}

TEST(ControlThemeNames, FollowTheLook) {
    struct Case {
        ControlThemeKind kind;
        bool dark;
        const wchar_t* app;
        const wchar_t* ids;
    };
    // Null and empty strings are different results here: SetWindowTheme takes null as a return to
    // the default theme.
    const Case cases[] = {
        {ControlThemeKind::Explorer, false, L"Explorer", nullptr},
        {ControlThemeKind::Explorer, true, L"DarkMode_Explorer", nullptr},
        {ControlThemeKind::Field, false, nullptr, nullptr},
        {ControlThemeKind::Field, true, L"DarkMode_CFD", nullptr},
        {ControlThemeKind::ItemsView, false, L"ItemsView", nullptr},
        {ControlThemeKind::ItemsView, true, L"DarkMode_ItemsView", nullptr},
        {ControlThemeKind::Plain, false, nullptr, nullptr},
        {ControlThemeKind::Plain, true, L"", L""},
    };
    // Compares the text and not the addresses. Null equals only null, and both pointers are
    // checked before a string view is built, which must not be done from null.
    const auto same = [](const wchar_t* a, const wchar_t* b) {
        return (a == nullptr && b == nullptr) || (a && b && std::wstring_view(a) == b);
    };
    for (const Case& c : cases) {
        const ControlThemeNames names = control_theme_names(c.kind, c.dark);
        EXPECT_TRUE(same(names.app_name, c.app)) << static_cast<int>(c.kind) << c.dark;
        EXPECT_TRUE(same(names.id_list, c.ids)) << static_cast<int>(c.kind) << c.dark;
    }
}

TEST(FontFaces, MatchIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(face_matches(L"segoe ui", "Segoe UI"));
    // The whole name has to match; a longer name with the same beginning is another face.
    EXPECT_FALSE(face_matches(L"Segoe UI Semibold", "Segoe UI"));
    // The first name is UTF-16 and the second UTF-8, here for a small é. Only A to Z are folded,
    // so the capital É differs while the small one in the next check is equal.
    EXPECT_FALSE(face_matches(L"\x00C9", "\xC3\xA9"));  // É is no ASCII letter
    EXPECT_TRUE(face_matches(L"\x00E9", "\xC3\xA9"));
}

// Starts from zeros, so a failed GetObjectW shows up as height 0 and matches none of the expected
// fonts.
LOGFONTW font_of(HFONT font) {
    LOGFONTW log{};
    GetObjectW(font, sizeof(log), &log);
    return log;
}

TEST(FontFaces, AnInstalledFaceIsFoundAndAMissingOneFallsBack) {
    EXPECT_FALSE(font_installed("Quorbel No Such Face"));
    // The second name is returned as it is, although no font of that name was added here.
    EXPECT_EQ(pick_font_face("Quorbel No Such Face", "Quorbel Second"), "Quorbel Second");
    const uint32_t glyphs[] = {'A'};
    MemoryFont font("Quorbel Test Face", glyphs);
    ASSERT_TRUE(font.added());
    EXPECT_TRUE(font_installed("Quorbel Test Face"));
    // The lookup ignores case, unlike the choice of the heading face above.
    EXPECT_TRUE(font_installed("QUORBEL test face"));
    EXPECT_EQ(pick_font_face("Quorbel Test Face", "Segoe UI"), "Quorbel Test Face");
}

TEST(CreateTheme, MakesTheSixFontsAtTheDpiAndTheSevenBrushes) {
    const Theme theme = create_theme(144, true);
    EXPECT_EQ(theme.dpi, 144u);
    EXPECT_TRUE(theme.dark);
    struct Expected {
        HFONT font;
        LONG height, weight;
    };
    // At 144 dpi a point is two pixels, so 9, 13, 8 and 10 points give 18, 26, 16 and 20.
    const Expected fonts[] = {
        {theme.ui_font.get(), -18, 400},      {theme.ui_semibold_font.get(), -18, 600},
        {theme.heading_font.get(), -26, 600}, {theme.small_font.get(), -16, 400},
        {theme.mono_font.get(), -20, 400},    {theme.icon_font.get(), -20, 400}};
    for (const Expected& e : fonts) {
        const LOGFONTW log = font_of(e.font);
        EXPECT_EQ(log.lfHeight, e.height);
        // Width 0 lets GDI choose the width that suits the height.
        EXPECT_EQ(log.lfWidth, 0);
        EXPECT_EQ(log.lfWeight, e.weight);
        EXPECT_FALSE(log.lfItalic || log.lfUnderline || log.lfStrikeOut);
        EXPECT_EQ(log.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(log.lfQuality, CLEARTYPE_QUALITY);
    }
    // Neither Segoe UI face nor an icon font is installed here.
    EXPECT_EQ(theme.face, "Segoe UI");
    // GetObjectW reports the face that was asked for, not the one GDI puts in its place, so these
    // names can be checked without the fonts.
    EXPECT_EQ(narrow(font_of(theme.heading_font.get()).lfFaceName), "Segoe UI");
    EXPECT_EQ(narrow(font_of(theme.icon_font.get()).lfFaceName), "Segoe MDL2 Assets");
    EXPECT_EQ(narrow(font_of(theme.mono_font.get()).lfFaceName),
              font_installed("Cascadia Mono") ? "Cascadia Mono" : "Consolas");

    // Pairs every brush with its own palette colour, so two swapped brushes would be found.
    const std::pair<HBRUSH, COLORREF> brushes[] = {
        {theme.window_brush.get(), theme.palette.window},
        {theme.panel_brush.get(), theme.palette.panel},
        {theme.sidebar_brush.get(), theme.palette.sidebar},
        {theme.edit_brush.get(), theme.palette.edit},
        {theme.banner_brush.get(), theme.palette.banner},
        {theme.border_brush.get(), theme.palette.border},
        {theme.accent_brush.get(), theme.palette.accent}};
    for (const auto& [brush, color] : brushes) {
        LOGBRUSH log{};
        ASSERT_EQ(GetObjectW(brush, sizeof(log), &log), static_cast<int>(sizeof(log)));
        EXPECT_EQ(log.lbStyle, static_cast<UINT>(BS_SOLID));
        EXPECT_EQ(log.lbColor, color);
    }
}

// Runs in the child with the stand-in fonts (see StandInFonts in icons_test.cpp).
TEST(VariableFaceInstalled, TheHeadingTakesTheDisplayFace) {
    if (!wintest::stand_in_fonts_child()) GTEST_SKIP() << "runs in the child with the test fonts";
    const Theme theme = create_theme(96, false);
    EXPECT_EQ(theme.face, "Segoe UI Variable Text");
    EXPECT_EQ(narrow(font_of(theme.ui_font.get()).lfFaceName), "Segoe UI Variable Text");
    EXPECT_EQ(narrow(font_of(theme.heading_font.get()).lfFaceName), "Segoe UI Variable Display");
}

TEST(BuildTheme, ReplacesTheThemeAndDeletesTheOldObjects) {
    build_theme(96, false);
    // Kept as bare values without ownership. After the next build_theme they may be asked about,
    // but no longer used for drawing.
    const HFONT old_font = current_theme().ui_font.get();
    const HBRUSH old_brush = current_theme().window_brush.get();
    build_theme(192, true);
    EXPECT_EQ(theme_dpi(), 192u);
    // Dark was asked for, but high contrast overrides it, so the expected value depends on the
    // machine.
    EXPECT_EQ(theme_is_dark(), !high_contrast_on());
    EXPECT_EQ(scale_px(26), 52);
    // 0 means that the old objects are gone as soon as build_theme returns. Fonts and brushes are
    // not kept for later, unlike the icon bitmaps.
    EXPECT_EQ(GetObjectType(old_font), 0u);
    EXPECT_EQ(GetObjectType(old_brush), 0u);
    EXPECT_EQ(theme_palette().window, palette_for(theme_is_dark()).window);
    build_theme(96, false);
}

TEST(BuildTheme, AnotherThreadStartsWithTheDefaultTheme) {
    // Any dpi other than 96 would do: it shows that the new thread does not see this thread's
    // theme.
    build_theme(192, false);
    uint32_t dpi = 0;
    int32_t scaled = 0;
    bool dark = false;
    // The results are written by reference and checked after join, when the thread has ended.
    std::thread([&] {
        dpi = theme_dpi();
        scaled = scale_px(26);
        dark = theme_is_dark();
    }).join();
    EXPECT_EQ(dpi, 96u);
    EXPECT_EQ(scaled, 26);
    EXPECT_EQ(dark, system_prefers_dark());
    build_theme(96, false);
}

TEST(FillRectColor, FillsOnlyTheRectangle) {
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so pixel (x, y) is at px[y × 4 + x].
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    Bitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(bitmap);
    MemoryDc dc(CreateCompatibleDC(nullptr));
    // Declared after the device context and the bitmap, so it is undone first: a bitmap can't be
    // deleted while it is selected.
    SelectedObject selected(dc.get(), bitmap.get());
    // The right and bottom edges of a RECT are excluded, so this covers columns and rows 1 and 2
    // and leaves (3, 3) untouched.
    fill_rect_color(dc.get(), RECT{1, 1, 3, 3}, RGB(0x12, 0x34, 0x56));
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    // The mask drops the fourth byte, which carries no colour in this format. Read as a number,
    // such a pixel is 0xRRGGBB, the reverse of a COLORREF.
    EXPECT_EQ(px[1 * 4 + 1] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(px[2 * 4 + 2] & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(px[3 * 4 + 3] & 0xFFFFFF, 0u);
}

TEST(SystemPrefersDark, ReadsAppsUseLightTheme) {
    ASSERT_FALSE(high_contrast_on());
    wintest::PersonalizeValue value;
    value.set_dword(0);
    EXPECT_TRUE(system_prefers_dark());
    value.set_dword(1);
    EXPECT_FALSE(system_prefers_dark());
    // A string is not accepted in place of a number, so the text 0 counts as light although the
    // number 0 means dark.
    value.set_string(L"0");
    EXPECT_FALSE(system_prefers_dark());
    value.remove();
    // Without the value the answer is light.
    EXPECT_FALSE(system_prefers_dark());
}

TEST(SystemPrefersDark, TheDefaultThemeOfANewThreadFollowsIt) {
    wintest::PersonalizeValue value;
    for (const DWORD light : {0u, 1u}) {
        value.set_dword(light);
        bool dark = !light;
        COLORREF window = 0;
        // A new thread for each value, because a theme stays with its thread and one made earlier
        // would not show the change.
        std::thread([&] {
            dark = theme_is_dark();
            window = theme_palette().window;
        }).join();
        EXPECT_EQ(dark, light == 0);
        // The variable started at 0, which is the window colour of neither palette, so the thread
        // must have set it.
        EXPECT_EQ(window, palette_for(light == 0).window);
    }
}

TEST(ApplyControlTheme, RestylesTheControl) {
    Window host = wintest::make_host_window();
    const HWND button = create_child(L"BUTTON", "Set Up", WS_TABSTOP, 0, host.get(), 105);
    // Placed after the button is created, so that only messages from the calls below are counted.
    wintest::MessageCounter counter(button, WM_THEMECHANGED);
    for (const ControlThemeKind kind : {ControlThemeKind::Explorer, ControlThemeKind::Field,
                                        ControlThemeKind::ItemsView, ControlThemeKind::Plain})
        apply_control_theme(button, kind);
    // At least one message for each of the four kinds, including those that pass null names. More
    // are allowed, since the system may send others.
    EXPECT_GE(counter.count(), 4);
    // Nothing is asserted for the title bar; both looks only have to run through on a real window.
    apply_title_bar_theme(host.get(), true);
    apply_title_bar_theme(host.get(), false);
}

TEST(Uxtheme, ExportsAreFoundByOrdinalOrNone) {
    // An ordinal without an export gives null instead of an error.
    EXPECT_EQ(uxtheme_proc(60000), nullptr);
    // Wine numbers every export of uxtheme, so its ordinals 104 and 135 are other functions:
    // the dark-mode entry points are never looked up there.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this name and the one in Windows does not, so the two checks below run
    // under Wine only.
    if (GetProcAddress(ntdll, "wine_get_version")) {
        EXPECT_EQ(uxtheme_proc(104), nullptr);
        EXPECT_EQ(uxtheme_proc(135), nullptr);
    }
}

}  // namespace
