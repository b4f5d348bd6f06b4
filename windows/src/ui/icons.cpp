/*
 * Renders glyphs of an icon font into bitmaps with premultiplied alpha and caches them per thread.
 * A request becomes an `IconKey`; on a miss, `render_icon_glyph` has the glyph drawn white on
 * black and then turns its brightness into colour and alpha. The cache owns the bitmaps, so
 * callers must not delete the handles they get. `retire_icon_bitmaps` empties the lookup but keeps
 * old handles valid until `delete_retired_icon_bitmaps` runs. Without an icon font the bitmap
 * functions return null.
 */
#include "ui/icons.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/utf16.h"
#include "ui/theme.h"

namespace {

// Indexed by icon number, so reordering entries changes which glyph each number draws. Too short a
// list would end in zeros, which draw as blanks.
constexpr uint32_t kIconGlyphs[kIconCount] = {
    0xE710, 0xE8FB, 0xE930, 0xE943, 0xE89F, 0xE890, 0xE71C, 0xE8BD, 0xE723, 0xE724,
    0xE71A, 0xE838, 0xE74E, 0xE713, 0xE7A7, 0xE7A6, 0xE8C6, 0xE8C8, 0xE77F, 0xE721,
    0xE72C, 0xE734, 0xE897, 0xEB9F, 0xF012, 0xE8A5, 0xEA90, 0xE7C3, 0xF000,
};

constexpr uint8_t kBadgeKey = 1;
// Out of 255, so a badge covers its background by about 55%.
constexpr int kBadgeOpacity = 140;

struct IconKey {
    uint32_t size;
    COLORREF color;
    uint8_t icon;
    uint8_t fourth;  // the alpha of a plain icon, kBadgeKey for one on a badge
    bool operator==(const IconKey&) const = default;
};

// Size and colour overlap in the packed value. Keys that collide cost only time, because equality
// compares the fields themselves.
struct IconKeyHash {
    std::size_t operator()(const IconKey& key) const {
        const uint64_t packed = (static_cast<uint64_t>(key.size) << 32) ^
                                (static_cast<uint64_t>(key.color) << 16) ^
                                (static_cast<uint64_t>(key.icon) << 8) ^ key.fourth;
        return std::hash<uint64_t>{}(packed);
    }
};

struct IconCache {
    std::unordered_map<IconKey, Bitmap, IconKeyHash> bitmaps;
    // Bitmaps no longer found by lookup, whose handles may still be in use by windows.
    std::vector<Bitmap> retired;
};

// Each thread has its own cache, so retiring and deleting affect only the calling thread's
// bitmaps.
IconCache& icon_cache() {
    thread_local IconCache cache;
    return cache;
}

uint8_t clamp_channel(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

HBITMAP cached_icon(const IconKey& key, bool badge, COLORREF badge_color, uint8_t alpha) {
    const std::optional<std::string>& face = detect_icon_font();
    if (!face) return nullptr;
    IconCache& cache = icon_cache();
    if (auto found = cache.bitmaps.find(key); found != cache.bitmaps.end())
        return found->second.get();
    Bitmap bitmap = render_icon_glyph(*face, icon_glyph(key.icon), key.size, key.color, alpha,
                                      badge, badge_color);
    // A failure is not cached, so the next request tries again.
    if (!bitmap) return nullptr;
    // Read before the move below, which hands the bitmap to the cache.
    const HBITMAP handle = bitmap.get();
    cache.bitmaps.emplace(key, std::move(bitmap));
    return handle;
}

}  // namespace

uint32_t icon_glyph(uint8_t icon) {
    return icon < kIconCount ? kIconGlyphs[icon] : 0;
}

// Under high contrast the system colour alone marks a disabled icon, at full opacity; otherwise
// the text colour is drawn at 102 of 255, or 40%.
IconColor icon_color(bool disabled) {
    if (high_contrast_on()) return {GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT), 255};
    return {theme_palette().text, static_cast<uint8_t>(disabled ? 102 : 255)};
}

HBITMAP icon_bitmap(uint8_t icon, uint32_t size, COLORREF color, uint8_t alpha) {
    if (icon >= kIconCount) return nullptr;
    return cached_icon(IconKey{size, color, icon, alpha}, false, 0, alpha);
}

HBITMAP small_icon_bitmap(uint8_t icon) {
    const IconColor color = icon_color(false);
    return icon_bitmap(icon, static_cast<uint32_t>(scale_px(16)), color.color, color.alpha);
}

HBITMAP badge_icon_bitmap(uint8_t icon, uint32_t size, COLORREF color, COLORREF badge_color) {
    if (icon >= kIconCount) return nullptr;
    return cached_icon(IconKey{size, color, icon, kBadgeKey}, true, badge_color, 255);
}

// Rewrites white-on-black pixels in place as premultiplied colour. With alpha 102, a fully covered
// pixel gets coverage 102, and a colour channel of 200 becomes 200 * 102 / 255 = 80. A buffer too
// small for the size is left untouched.
void compose_glyph_pixels(std::span<uint8_t> bgra, uint32_t size, COLORREF color, uint8_t alpha,
                          bool badge, COLORREF badge_color) {
    if (bgra.size() < static_cast<std::size_t>(size) * size * 4) return;
    const int s = static_cast<int>(size);
    const float radius = std::max(static_cast<float>(s) / 4.0f, 1.0f);
    // Blue comes first, matching the byte order of the pixels.
    const int glyph_rgb[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    const int badge_rgb[3] = {GetBValue(badge_color), GetGValue(badge_color),
                              GetRValue(badge_color)};
    for (int y = 0; y < s; ++y) {
        for (int x = 0; x < s; ++x) {
            uint8_t* px = bgra.data() + (static_cast<std::size_t>(y) * size + x) * 4;
            const int coverage = std::max({px[0], px[1], px[2]}) * alpha / 255;
            int channels[3];
            for (int i = 0; i < 3; ++i) channels[i] = glyph_rgb[i] * coverage / 255;
            int out_alpha = coverage;
            if (badge) {
                // Measures how far a pixel centre lies outside the inner square left after
                // insetting by the radius, which rounds only the corners. At size 16 the radius is
                // 4: the corner pixel is about 4.95 away and gets shape 0, while one in the middle
                // of an edge is 3.5 away and gets 1.
                const auto offset = [&](int v) {
                    const float centre = static_cast<float>(v) + 0.5f;
                    return centre - std::clamp(centre, radius, static_cast<float>(s) - radius);
                };
                const float dx = offset(x);
                const float dy = offset(y);
                const float shape =
                    std::clamp(radius + 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
                const int d = static_cast<int>(std::floor(shape * 255.0f)) * kBadgeOpacity / 255;
                // Lays the glyph over the badge, which shows only through what the glyph leaves
                // uncovered. Coverage 128 over a badge of 140 gives 128 + 127 * 140 / 255 = 197.
                out_alpha = coverage + (255 - coverage) * d / 255;
                for (int i = 0; i < 3; ++i)
                    channels[i] += badge_rgb[i] * d / 255 * (255 - coverage) / 255;
            }
            px[0] = clamp_channel(channels[0]);
            px[1] = clamp_channel(channels[1]);
            px[2] = clamp_channel(channels[2]);
            px[3] = clamp_channel(out_alpha);
        }
    }
}

// The returned span points into the bitmap's own memory, so it is valid only as long as the
// bitmap.
GlyphCanvas draw_white_glyph(std::string_view face, uint32_t code_point, uint32_t size,
                             int glyph_height) {
    const uint32_t s = std::max<uint32_t>(size, 1);
    void* bits = nullptr;
    Bitmap bitmap = make_dib_section(static_cast<int>(s), static_cast<int>(s), &bits);
    if (!bitmap || !bits) return {};
    const std::span<uint8_t> pixels(static_cast<uint8_t*>(bits),
                                    static_cast<std::size_t>(s) * s * 4);
    std::fill(pixels.begin(), pixels.end(), uint8_t{0});
    // No glyph: the cleared pixels are returned as a fully transparent picture.
    if (code_point == 0) return {std::move(bitmap), pixels};

    MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return {};
    const std::wstring wide_face = widen(face);
    // A negative height asks for the character height rather than the cell height. Greyscale
    // antialiasing keeps the three channels equal, so they can serve as coverage.
    Font font(CreateFontW(-std::max(glyph_height, 1), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, wide_face.c_str()));
    if (!font) return {};
    {
        SelectedObject selected_bitmap(dc.get(), bitmap.get());
        SelectedObject selected_font(dc.get(), font.get());
        RECT rect{0, 0, static_cast<LONG>(s), static_cast<LONG>(s)};
        FillRect(dc.get(), &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        std::string glyph;
        append_utf8(glyph, static_cast<char32_t>(code_point));
        std::wstring text = widen(glyph);
        SetTextColor(dc.get(), RGB(255, 255, 255));
        SetBkMode(dc.get(), TRANSPARENT);
        DrawTextW(dc.get(), text.data(), static_cast<int>(text.size()), &rect,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // GDI may batch its drawing; the flush makes the pixels complete before they are read
        // directly.
        GdiFlush();
    }
    return {std::move(bitmap), pixels};
}

Bitmap render_icon_glyph(std::string_view face, uint32_t code_point, uint32_t size, COLORREF color,
                         uint8_t alpha, bool badge, COLORREF badge_color) {
    const uint32_t s = std::max<uint32_t>(size, 1);
    // A glyph on a badge is drawn at three quarters of the size, 12 for 16, to leave a rim around
    // it.
    const int height = badge ? std::max(static_cast<int>(3 * s / 4), 1) : static_cast<int>(s);
    GlyphCanvas canvas = draw_white_glyph(face, code_point, s, height);
    if (!canvas.bitmap) return {};
    compose_glyph_pixels(canvas.pixels, s, color, alpha, badge, badge_color);
    // A member is not moved implicitly on return, hence the explicit move.
    return std::move(canvas.bitmap);
}

const std::optional<std::string>& detect_icon_font() {
    // Runs once per process and keeps a failure too, so the warning appears at most once and a
    // font installed later is not noticed. The first candidate found wins.
    static const std::optional<std::string> face = []() -> std::optional<std::string> {
        for (const char* candidate : {"Segoe Fluent Icons", "Segoe MDL2 Assets"}) {
            if (font_installed(candidate)) return std::string(candidate);
        }
        warn_no_icon_font();
        return std::nullopt;
    }();
    return face;
}

void warn_no_icon_font() {
    OutputDebugStringW(
        L"Quorbel: no icon font (Segoe Fluent Icons or Segoe MDL2 Assets); showing text only.\n");
}

// For use when colours or scale change: hand out new bitmaps first, then delete the retired ones
// once no window uses them.
void retire_icon_bitmaps() {
    IconCache& cache = icon_cache();
    for (auto& [key, bitmap] : cache.bitmaps) cache.retired.push_back(std::move(bitmap));
    cache.bitmaps.clear();
}

void delete_retired_icon_bitmaps() {
    icon_cache().retired.clear();
}
