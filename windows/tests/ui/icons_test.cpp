/*
 * Checks the way from an icon index to a code point, from a drawn glyph to premultiplied pixels,
 * and on to bitmaps that are cached and shown on buttons. The pixel tests compose hand-made grey
 * buffers, the render tests draw with a font made in memory, and the cache tests need an icon font
 * found by the whole process. Those last ones skip themselves in a normal run and are started by
 * StandInFonts in a child process. The theme is shared between tests, so those that change it put
 * back 96 dpi and the light look.
 */
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "test_font.h"
#include "ui/theme.h"
#include "win_test_util.h"

namespace {

// Compared as a whole string, final newline included, so a change of wording in the program has to
// be made here too.
constexpr char kNoIconFontLine[] =
    "Quorbel: no icon font (Segoe Fluent Icons or Segoe MDL2 Assets); showing text only.\n";

TEST(IconGlyph, MapsTheTwentyNineIconsAndNothingElse) {
    const uint32_t expected[29] = {0xE710, 0xE8FB, 0xE930, 0xE943, 0xE89F, 0xE890, 0xE71C, 0xE8BD,
                                   0xE723, 0xE724, 0xE71A, 0xE838, 0xE74E, 0xE713, 0xE7A7, 0xE7A6,
                                   0xE8C6, 0xE8C8, 0xE77F, 0xE721, 0xE72C, 0xE734, 0xE897, 0xEB9F,
                                   0xF012, 0xE8A5, 0xEA90, 0xE7C3, 0xF000};
    // The loop runs to kIconCount but indexes an array of 29, so the count and the table have to
    // grow together.
    for (uint8_t i = 0; i < kIconCount; ++i) EXPECT_EQ(icon_glyph(i), expected[i]) << int(i);
    EXPECT_EQ(icon_glyph(29), 0u);
    EXPECT_EQ(icon_glyph(kNoIcon), 0u);
}

struct Pixel {
    // Same byte order as a 32-bit BI_RGB bitmap in memory: blue first, the fourth byte last.
    uint8_t b, g, r, a;
};

// Rows are packed without padding: in a 2-pixel-wide buffer, pixel (1, 1) starts at byte (1 × 2 +
// 1) × 4 = 12.
Pixel pixel_at(const std::vector<uint8_t>& bgra, uint32_t size, uint32_t x, uint32_t y) {
    const uint8_t* p = bgra.data() + (y * size + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Gives a uniform grey square with every alpha byte 0, so an alpha found after composing can't
// have been there before.
std::vector<uint8_t> drawing(uint32_t size, uint8_t level) {
    std::vector<uint8_t> bgra(size * size * 4, 0);
    for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i] = bgra[i + 1] = bgra[i + 2] = level;
    return bgra;
}

TEST(GlyphPixels, ArePremultipliedByCoverageAndAlpha) {
    const COLORREF color = RGB(0x10, 0x80, 0xFF);
    struct Case {
        uint8_t drawn, alpha;
        Pixel expected;
    };
    // Worked for drawn 255 and alpha 102: the pixel's alpha is 102, blue 255 × 102 ÷ 255 = 102,
    // green 128 × 102 ÷ 255 = 51 and red 16 × 102 ÷ 255 = 6, all rounded down.
    const Case cases[] = {
        {255, 255, {0xFF, 0x80, 0x10, 255}},
        {255, 102, {0xFF * 102 / 255, 0x80 * 102 / 255, 0x10 * 102 / 255, 102}},
        {128, 255, {0xFF * 128 / 255, 0x80 * 128 / 255, 0x10 * 128 / 255, 128}},
        {128, 102, {0xFF * 51 / 255, 0x80 * 51 / 255, 0x10 * 51 / 255, 51}},  // 128 × 102 ÷ 255
        {0, 255, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bgra = drawing(2, c.drawn);
        compose_glyph_pixels(bgra, 2, color, c.alpha, false, 0);
        // The last of the four pixels, so composing has to reach the end of the buffer.
        const Pixel p = pixel_at(bgra, 2, 1, 1);
        EXPECT_EQ(p.b, c.expected.b) << int(c.drawn) << "/" << int(c.alpha);
        EXPECT_EQ(p.g, c.expected.g) << int(c.drawn) << "/" << int(c.alpha);
        EXPECT_EQ(p.r, c.expected.r) << int(c.drawn) << "/" << int(c.alpha);
        EXPECT_EQ(p.a, c.expected.a) << int(c.drawn) << "/" << int(c.alpha);
    }
}

TEST(GlyphPixels, CoverageIsTheBrightestChannel) {
    std::vector<uint8_t> bgra = {10, 200, 30, 0};
    compose_glyph_pixels(bgra, 1, RGB(255, 255, 255), 255, false, 0);
    // Of 10, 200 and 30 the green 200 wins. With white at full alpha it becomes the alpha and the
    // blue too, replacing the 10 that was drawn.
    EXPECT_EQ(bgra[3], 200);
    EXPECT_EQ(bgra[0], 200);
}

TEST(GlyphPixels, BadgeIsARoundedSquareAtMost140Opaque) {
    const COLORREF badge = RGB(0x1C, 0x8C, 0x8C);
    // Level 0 means no glyph coverage, so what is left in the result is the badge alone.
    std::vector<uint8_t> bgra = drawing(16, 0);
    compose_glyph_pixels(bgra, 16, RGB(255, 255, 255), 255, true, badge);
    // Radius 4: the corner pixel lies outside the rounding, the edges and centre inside.
    EXPECT_EQ(pixel_at(bgra, 16, 0, 0).a, 0);
    EXPECT_EQ(pixel_at(bgra, 16, 15, 15).a, 0);
    EXPECT_EQ(pixel_at(bgra, 16, 8, 8).a, 140);
    // Row 4 is the first one below the corner's 4-pixel square, so even the outermost column has
    // full coverage.
    EXPECT_EQ(pixel_at(bgra, 16, 0, 4).a, 140);
    // Distance 3.54 from the corner centre: coverage 0.96, so 245 × 140 ÷ 255.
    EXPECT_EQ(pixel_at(bgra, 16, 0, 3).a, 245 * 140 / 255);
    const Pixel centre = pixel_at(bgra, 16, 8, 8);
    // The badge colour is premultiplied as well: 28 × 140 ÷ 255 = 15 for red, 140 × 140 ÷ 255 = 76
    // for green and blue.
    EXPECT_EQ(centre.r, 0x1C * 140 / 255);
    EXPECT_EQ(centre.g, 0x8C * 140 / 255);
    EXPECT_EQ(centre.b, 0x8C * 140 / 255);
}

TEST(GlyphPixels, GlyphCoversTheBadge) {
    // Full glyph coverage everywhere: the badge would show through only if it were blended over
    // the glyph or the glyph were not opaque.
    std::vector<uint8_t> bgra = drawing(16, 255);
    compose_glyph_pixels(bgra, 16, RGB(0xE8, 0xE8, 0xE8), 255, true, RGB(0x4C, 0xC2, 0xC2));
    const Pixel centre = pixel_at(bgra, 16, 8, 8);
    EXPECT_EQ(centre.a, 255);
    EXPECT_EQ(centre.r, 0xE8);
    EXPECT_EQ(centre.g, 0xE8);
    // Half coverage over the badge: alpha u + (255 − u) × 140 ÷ 255.
    std::vector<uint8_t> half = drawing(16, 128);
    // A black glyph on a white badge adds no colour of its own, so the red that remains comes from
    // the badge.
    compose_glyph_pixels(half, 16, RGB(0, 0, 0), 255, true, RGB(255, 255, 255));
    const Pixel p = pixel_at(half, 16, 8, 8);
    // 127 × 140 ÷ 255 = 69, so alpha is 128 + 69 = 197. The badge's red is first premultiplied to
    // 140, then weakened by the glyph to 140 × 127 ÷ 255 = 69.
    EXPECT_EQ(p.a, 128 + 127 * 140 / 255);
    EXPECT_EQ(p.r, 255 * 140 / 255 * 127 / 255);
}

// A view, not a copy: bmBits points into the bitmap's own memory. It must not outlive the bitmap,
// and it sees what GDI draws there later.
struct DibPixels {
    DIBSECTION section{};
    bool ok = false;
    // Steps by the bitmap's own row length and counts rows from the start of memory, so y = 0 is
    // the top row only for a top-down bitmap.
    Pixel at(int x, int y) const {
        const auto* row =
            static_cast<const uint8_t*>(section.dsBm.bmBits) + y * section.dsBm.bmWidthBytes;
        return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }
};

// GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section. For another bitmap
// or a null handle it returns a smaller size or 0, so ok is false and bmBits stays null.
DibPixels read_dib(HBITMAP bitmap) {
    DibPixels pixels;
    pixels.ok = GetObjectW(bitmap, sizeof(pixels.section), &pixels.section) ==
                static_cast<int>(sizeof(pixels.section));
    return pixels;
}

class RenderIconGlyph : public testing::Test {
  protected:
    // The code point of icon 0 in the table above.
    static constexpr uint32_t kGlyph = 0xE710;
    static constexpr uint32_t kGlyphs[] = {kGlyph};
    // As a fixture member the font is made afresh for each test and destroyed after it. Tests that
    // look at the drawn glyph first assert added(), since another face would give other pixels.
    MemoryFont font{"Quorbel Test Glyphs", kGlyphs};
};

TEST_F(RenderIconGlyph, DrawsTheGlyphCentredIntoATopDownPremultipliedDib) {
    ASSERT_TRUE(font.added());
    // Three different channel values, so that a swap of red and blue is noticed.
    const COLORREF color = RGB(200, 100, 50);
    Bitmap bitmap = render_icon_glyph("Quorbel Test Glyphs", kGlyph, 32, color, 255, false, 0);
    ASSERT_TRUE(bitmap);
    const DibPixels dib = read_dib(bitmap.get());
    ASSERT_TRUE(dib.ok);
    EXPECT_EQ(dib.section.dsBm.bmWidth, 32);
    EXPECT_EQ(dib.section.dsBm.bmHeight, 32);
    EXPECT_EQ(dib.section.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(dib.section.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));

    // Full coverage at alpha 255 leaves the colour unchanged by premultiplying.
    const Pixel centre = dib.at(16, 16);
    EXPECT_EQ(centre.a, 255);
    EXPECT_EQ(centre.r, 200);
    EXPECT_EQ(centre.g, 100);
    EXPECT_EQ(centre.b, 50);
    EXPECT_EQ(dib.at(0, 0).a, 0);
    EXPECT_EQ(dib.at(31, 31).a, 0);
    // The square glyph is centred: its edges lie as far from both sides.
    int left = -1, right = -1;
    // Scans the middle row and counts a pixel as part of the glyph from about half coverage on, so
    // soft edges don't shift the result.
    for (int x = 0; x < 32; ++x) {
        if (dib.at(x, 16).a > 127) {
            if (left < 0) left = x;
            right = x;
        }
    }
    // For example, a glyph from column 4 to 27 gives 4 and 31 - 27 = 4. One pixel of slack allows
    // for an uneven margin. If no pixel is found, both stay -1 and the check compares -1 with 32,
    // which fails.
    EXPECT_NEAR(left, 31 - right, 1);
    EXPECT_GT(left, 0);
    // In premultiplied pixels no colour channel may exceed the alpha, or blending could overflow.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Pixel p = dib.at(x, y);
            EXPECT_LE(p.r, p.a);
            EXPECT_LE(p.g, p.a);
            EXPECT_LE(p.b, p.a);
        }
    }
    // Top-down: the first row in memory is the top row GDI draws.
    {
        MemoryDc dc(CreateCompatibleDC(nullptr));
        SelectedObject selected(dc.get(), bitmap.get());
        SetPixelV(dc.get(), 0, 0, RGB(1, 2, 3));
        // GDI may batch drawing calls, so the queue has to be flushed before the bits are read
        // directly.
        GdiFlush();
    }
    // In a bottom-up bitmap the pixel would have landed in the last row and this one would still
    // be empty.
    EXPECT_EQ(dib.at(0, 0).r, 1);
    EXPECT_EQ(dib.at(0, 0).b, 3);
}

TEST_F(RenderIconGlyph, DisabledAlphaScalesTheCoverage) {
    ASSERT_TRUE(font.added());
    Bitmap bitmap =
        render_icon_glyph("Quorbel Test Glyphs", kGlyph, 20, RGB(255, 255, 255), 102, false, 0);
    ASSERT_TRUE(bitmap);
    // The middle of the square glyph has full coverage, so its alpha is 255 × 102 ÷ 255 = 102.
    EXPECT_EQ(read_dib(bitmap.get()).at(10, 10).a, 102);
}

TEST_F(RenderIconGlyph, BadgeShowsAroundASmallerGlyph) {
    ASSERT_TRUE(font.added());
    Bitmap bitmap = render_icon_glyph("Quorbel Test Glyphs", kGlyph, 32, RGB(255, 255, 255), 255,
                                      true, RGB(0, 0, 255));
    ASSERT_TRUE(bitmap);
    const DibPixels dib = read_dib(bitmap.get());
    EXPECT_EQ(dib.at(0, 0).a, 0);
    EXPECT_EQ(dib.at(16, 1).a, 140);  // badge, outside the 24-pixel glyph
    EXPECT_EQ(dib.at(16, 1).b, 140);
    // The glyph is white and would bring red with it, so 0 shows that the blue badge alone is
    // here.
    EXPECT_EQ(dib.at(16, 1).r, 0);
    EXPECT_EQ(dib.at(16, 16).a, 255);  // glyph
    EXPECT_EQ(dib.at(16, 16).b, 255);
}

TEST_F(RenderIconGlyph, SizeZeroGivesOnePixel) {
    // Needs no check of the font, because only the width of the result is looked at.
    Bitmap bitmap = render_icon_glyph("Quorbel Test Glyphs", kGlyph, 0, 0, 255, false, 0);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(read_dib(bitmap.get()).section.dsBm.bmWidth, 1);
}

TEST(IconColor, IsThePaletteTextWithTheDisabledAlpha) {
    // High contrast would force the light look, and the dark theme asked for next would not be
    // built.
    ASSERT_FALSE(high_contrast_on());
    build_theme(96, true);
    const IconColor enabled = icon_color(false);
    const IconColor disabled = icon_color(true);
    EXPECT_EQ(enabled.color, theme_palette().text);
    EXPECT_EQ(enabled.alpha, 255);
    EXPECT_EQ(disabled.color, theme_palette().text);
    EXPECT_EQ(disabled.alpha, 102);
    build_theme(96, false);
}

// The icon fonts are not installed here; this is how the program runs without them.
TEST(NoIconFont, EveryIconIsNoneAndTheDebuggerLineIsWrittenOnce) {
    // In the child, or where a real icon font is installed, the bitmaps would not be null.
    if (wintest::stand_in_fonts_child() || font_installed("Segoe Fluent Icons") ||
        font_installed("Segoe MDL2 Assets"))
        GTEST_SKIP() << "an icon font is installed";
    EXPECT_FALSE(detect_icon_font().has_value());
    for (uint8_t icon = 0; icon < kIconCount; ++icon) {
        EXPECT_EQ(icon_bitmap(icon, 20, RGB(0, 0, 0), 255), nullptr);
        EXPECT_EQ(small_icon_bitmap(icon), nullptr);
        EXPECT_EQ(badge_icon_bitmap(icon, 16, RGB(0, 0, 0), RGB(0, 0, 255)), nullptr);
    }
    const std::vector<std::string> lines = wintest::debug_output_lines();
    // The loop alone made 29 × 3 = 87 requests, so a line written for each failure would be
    // counted many times.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoIconFontLine), 1);
}

// The font choices are made once per process, and Wine keeps the face it found for a name, so
// the runs with a stand-in "Segoe MDL2 Assets" (plain squares at the icon code points) and a
// stand-in "Segoe UI Variable Text" are a child run of this program that adds them at its start.
TEST(StandInFonts, TestsWithTheFontsPassInAFreshProcess) {
    // Keeps a child from starting a child of its own.
    if (wintest::stand_in_fonts_child()) GTEST_SKIP() << "already the child";
    // The filter goes by suite name, and the second suite lives in theme_test.cpp. A renamed suite
    // has to be renamed here as well, or it drops out of the child run.
    const wintest::ChildRun run =
        wintest::run_with_stand_in_fonts("IconFontInstalled.*:VariableFaceInstalled.*");
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
    // Skipped tests leave the exit code at 0, so a child that did not recognise itself as one
    // would otherwise look like a success.
    EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

class IconFontInstalled : public testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once, and the body of the test is then not run.
        if (!wintest::stand_in_fonts_child())
            GTEST_SKIP() << "runs in the child with the test font";
        build_theme(96, false);
    }
};

TEST_F(IconFontInstalled, ChoosesMdl2AssetsWithoutTheDebuggerLine) {
    ASSERT_TRUE(detect_icon_font().has_value());
    EXPECT_EQ(*detect_icon_font(), "Segoe MDL2 Assets");
    const std::vector<std::string> lines = wintest::debug_output_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoIconFontLine), 0);
}

TEST_F(IconFontInstalled, CachesOneBitmapPerSizeColourIconAndAlpha) {
    const COLORREF text = theme_palette().text;
    // These handles belong to the cache. They are held as plain HBITMAPs here and must not be
    // deleted by the test.
    const HBITMAP enabled = icon_bitmap(12, 20, text, 255);
    ASSERT_NE(enabled, nullptr);
    // The same handle again means that nothing new was rendered.
    EXPECT_EQ(icon_bitmap(12, 20, text, 255), enabled);
    const HBITMAP disabled = icon_bitmap(12, 20, text, 102);
    ASSERT_NE(disabled, nullptr);
    EXPECT_NE(disabled, enabled);
    EXPECT_NE(icon_bitmap(12, 24, text, 255), enabled);
    EXPECT_NE(icon_bitmap(13, 20, text, 255), enabled);
    // Size, text colour and icon equal those of the plain bitmap, so the badge itself has to be
    // part of the key.
    const HBITMAP badged = badge_icon_bitmap(12, 20, text, theme_palette().accent);
    ASSERT_NE(badged, nullptr);
    EXPECT_NE(badged, enabled);
    EXPECT_EQ(badge_icon_bitmap(12, 20, text, theme_palette().accent), badged);
    // An index past the last icon gives null even with the font present.
    EXPECT_EQ(icon_bitmap(kIconCount, 20, text, 255), nullptr);

    const DibPixels dib = read_dib(enabled);
    EXPECT_EQ(dib.section.dsBm.bmWidth, 20);
    EXPECT_EQ(dib.at(10, 10).a, 255);
    EXPECT_EQ(read_dib(disabled).at(10, 10).a, 102);
}

TEST_F(IconFontInstalled, SmallIconsAreSixteenScaledPixels) {
    const HBITMAP small = small_icon_bitmap(7);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(read_dib(small).section.dsBm.bmWidth, 16);
    // The size follows the theme's dpi: 16 × 144 ÷ 96 = 24.
    build_theme(144, false);
    const HBITMAP larger = small_icon_bitmap(7);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(read_dib(larger).section.dsBm.bmWidth, 24);
    build_theme(96, false);
}

// Deleting takes two steps: build_theme takes the bitmaps out of the cache but leaves them alive,
// and delete_retired_icon_bitmaps destroys them later, once nothing shows them.
TEST_F(IconFontInstalled, ThemeChangeRetiresBitmapsUntilTheyAreDeleted) {
    const COLORREF text = theme_palette().text;
    const HBITMAP before = icon_bitmap(3, 20, text, 255);
    ASSERT_NE(before, nullptr);
    build_theme(144, false);
    EXPECT_NE(GetObjectType(before), 0u) << "a retired bitmap stays alive for the buttons";
    const HBITMAP after = icon_bitmap(3, 20, text, 255);
    ASSERT_NE(after, nullptr);
    // The old bitmap still exists, so its handle can't have been reused, and a different handle
    // proves a new bitmap.
    EXPECT_NE(after, before);
    delete_retired_icon_bitmaps();
    // GetObjectType returns 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(GetObjectType(before), 0u);
    EXPECT_NE(GetObjectType(after), 0u);
    // With nothing newly retired, a second call must leave the bitmap in use alone.
    delete_retired_icon_bitmaps();
    EXPECT_NE(GetObjectType(after), 0u);
    build_theme(96, false);
    delete_retired_icon_bitmaps();
}

TEST_F(IconFontInstalled, ButtonsShowTheIconAndKeepItAfterTheCacheLetsGo) {
    Window host = wintest::make_host_window();
    const HWND button = create_child(L"BUTTON", "Send", WS_TABSTOP, 0, host.get(), 170);
    set_button_image(button, small_icon_bitmap(9));
    // Rebuilding at the same dpi and look is enough to retire the bitmap that the button was
    // given.
    build_theme(96, false);
    delete_retired_icon_bitmaps();
    BUTTON_IMAGELIST info{};
    SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&info));
    ASSERT_NE(info.himl, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(info.himl), 1);
}

}  // namespace
