// Monochrome icons drawn at run time from one glyph of a Windows icon font into 32-bit bitmaps
// with premultiplied alpha, cached per UI thread until the theme changes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/win32.h"

/// The number of icons; an icon is an index below it.
inline constexpr uint8_t kIconCount = 29;
/// Stored in a table where a row has no icon.
inline constexpr uint8_t kNoIcon = 255;

/// The colour and alpha icons are drawn with.
struct IconColor {
    COLORREF color;
    uint8_t alpha;
};

/// The icon font's code point of an icon; 0 for an index that is no icon.
uint32_t icon_glyph(uint8_t icon);
/// The colour of enabled or disabled icons: the system's button and grey text under high
/// contrast, else the palette's text with alpha 102 when disabled.
IconColor icon_color(bool disabled);

/// The cached or newly rendered bitmap, borrowed from the cache; null without an icon font or
/// when rendering failed.
HBITMAP icon_bitmap(uint8_t icon, uint32_t size, COLORREF color, uint8_t alpha);
/// `icon_bitmap` at 16 scaled pixels in the enabled colour.
HBITMAP small_icon_bitmap(uint8_t icon);
/// The icon drawn opaque on a rounded badge, cached under the badge key; null as `icon_bitmap`.
HBITMAP badge_icon_bitmap(uint8_t icon, uint32_t size, COLORREF color, COLORREF badge_color);

/// A size × size top-down 32-bit DIB section and its pixels (BGRA rows).
struct GlyphCanvas {
    Bitmap bitmap;
    std::span<uint8_t> pixels;
};
/// One glyph of `face` drawn white on black, centred, with a font `glyph_height` pixels high;
/// code point 0 leaves the canvas black. Empty when GDI fails.
GlyphCanvas draw_white_glyph(std::string_view face, uint32_t code_point, uint32_t size,
                             int glyph_height);
/// Renders one glyph of `face` into a new size × size top-down 32-bit premultiplied bitmap,
/// optionally on a rounded badge; empty when GDI fails.
Bitmap render_icon_glyph(std::string_view face, uint32_t code_point, uint32_t size, COLORREF color,
                         uint8_t alpha, bool badge, COLORREF badge_color);
/// Turns the white-on-black glyph drawing of a size × size BGRA buffer into premultiplied
/// pixels of `color` and `alpha`, composed over the badge when asked; a smaller buffer is left
/// alone.
void compose_glyph_pixels(std::span<uint8_t> bgra, uint32_t size, COLORREF color, uint8_t alpha,
                          bool badge, COLORREF badge_color);

/// The icon font face, chosen once per process; none when neither icon font is installed.
const std::optional<std::string>& detect_icon_font();
/// Writes the one line that says no icon font is installed to the debugger output.
void warn_no_icon_font();

/// Moves every cached bitmap to the retired list (buttons still show them) and empties the cache.
void retire_icon_bitmaps();
/// Deletes the retired bitmaps, once every control has its new images.
void delete_retired_icon_bitmaps();
