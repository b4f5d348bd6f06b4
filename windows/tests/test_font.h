// A tiny TrueType font made at test time, so that tests can give GDI a face of any family name
// (an icon font's, say) without installing anything: every mapped character is a plain square.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// The square's edges in font units of a 1000-unit em whose cell runs from −200 to 800.
inline constexpr int kTestGlyphLeft = 100;
inline constexpr int kTestGlyphRight = 900;
inline constexpr int kTestGlyphBottom = -100;
inline constexpr int kTestGlyphTop = 700;

/// The bytes of a TrueType font of `family` that maps each of `code_points` (BMP only) to a
/// square glyph.
std::vector<uint8_t> build_test_font(std::string_view family,
                                     std::span<const uint32_t> code_points);

/// A test font added to this process only (AddFontMemResourceEx) while the object lives.
class MemoryFont {
  public:
    MemoryFont(std::string_view family, std::span<const uint32_t> code_points);
    ~MemoryFont();
    MemoryFont(const MemoryFont&) = delete;
    MemoryFont& operator=(const MemoryFont&) = delete;

    bool added() const { return handle_ != nullptr; }

  private:
    HANDLE handle_ = nullptr;
};
