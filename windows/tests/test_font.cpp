/*
 * Builds a TrueType font in memory and, through MemoryFont, registers it with GDI. Code points are
 * sorted and stripped of duplicates first; a code's place in that list fixes its glyph number, so
 * cmap, glyf, loca and hmtx must follow the same order. Helpers return single tables as big-endian
 * bytes, then build_test_font writes the directory, appends the padded tables and patches the
 * checksum in head last, because it covers the finished bytes.
 */
#include "test_font.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/utf16.h"

namespace {

// Splits values by shifting, so the high byte comes first whatever the host's order: i16(-200)
// appends FF 38.
class BigEndian {
  public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(t[i]));
    }
    void pad4() {
        while (bytes_.size() % 4 != 0) u8(0);
    }
    std::size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Sums big-endian 32-bit words, wrapping on overflow. Missing bytes of a partial last word count
// as zero, so padding doesn't change the sum: 01 02 03 04 05 gives 0x01020304 + 0x05000000 =
// 0x06020304.
uint32_t checksum(const std::vector<uint8_t>& data) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j)
            word = (word << 8) | (i + j < data.size() ? data[i + j] : 0);
        sum += word;
    }
    return sum;
}

// p * 2 is computed as int, so the loop also ends for n from 32768 up. 10 gives 8, and 0 gives 1.
uint16_t highest_power_of_two_at_most(uint16_t n) {
    uint16_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
}

uint16_t log2_of(uint16_t power) {
    uint16_t log = 0;
    while ((1u << (log + 1)) <= power) ++log;
    return log;
}

// build_test_font patches the checksum at byte 8, so the fields before it must keep their total of
// 8 bytes.
std::vector<uint8_t> head_table() {
    BigEndian t;
    t.u32(0x00010000);
    t.u32(0x00010000);
    t.u32(0);  // checkSumAdjustment, filled in last
    t.u32(0x5F0F3CF5);
    t.u16(0x0009);
    t.u16(1000);
    for (int i = 0; i < 4; ++i) t.u32(0);  // created, modified
    t.i16(kTestGlyphLeft);
    t.i16(kTestGlyphBottom);
    t.i16(kTestGlyphRight);
    t.i16(kTestGlyphTop);
    t.u16(0);  // macStyle
    t.u16(6);  // lowestRecPPEM
    t.i16(2);  // fontDirectionHint
    t.i16(1);  // long loca offsets
    t.i16(0);
    return t.bytes();
}

std::vector<uint8_t> hhea_table(uint16_t glyphs) {
    BigEndian t;
    t.u32(0x00010000);
    t.i16(800);
    t.i16(-200);
    t.i16(0);
    t.u16(1000);
    t.i16(kTestGlyphLeft);
    t.i16(1000 - kTestGlyphRight);
    t.i16(kTestGlyphRight);
    t.i16(1);
    t.i16(0);
    t.i16(0);
    for (int i = 0; i < 4; ++i) t.i16(0);
    t.i16(0);
    t.u16(glyphs);
    return t.bytes();
}

// The point and contour limits describe square_glyph, one contour of four points; a richer glyph
// would need them raised.
std::vector<uint8_t> maxp_table(uint16_t glyphs) {
    BigEndian t;
    t.u32(0x00010000);
    t.u16(glyphs);
    t.u16(4);  // maxPoints
    t.u16(1);  // maxContours
    t.u16(0);
    t.u16(0);
    t.u16(2);  // maxZones
    for (int i = 0; i < 8; ++i) t.u16(0);
    return t.bytes();
}

std::vector<uint8_t> os2_table(uint16_t first, uint16_t last) {
    BigEndian t;
    t.u16(4);
    t.i16(1000);
    t.u16(400);
    t.u16(5);
    t.u16(0);
    for (int v : {650, 600, 0, 75, 650, 600, 0, 350, 50, 300, 0}) t.i16(static_cast<int16_t>(v));
    for (int i = 0; i < 10; ++i) t.u8(0);  // panose
    t.u32(1);                              // Basic Latin
    t.u32(1u << 28);                       // Private Use Area
    t.u32(0);
    t.u32(0);
    t.tag("NONE");
    t.u16(0x0040);  // regular
    t.u16(first);
    t.u16(last);
    t.i16(800);
    t.i16(-200);
    t.i16(0);
    t.u16(800);
    t.u16(200);
    t.u32(1);  // Latin 1
    t.u32(0);
    t.i16(500);
    t.i16(700);
    t.u16(0);
    t.u16(32);
    t.u16(0);
    return t.bytes();
}

// Writes one format 4 segment per code, start and end equal, plus the closing 0xFFFF segment the
// format requires. codes must be ascending and unique, as readers search the end codes in order.
// Three codes make 4 segments: search range 8, selector 2, shift 0.
std::vector<uint8_t> cmap_table(const std::vector<uint32_t>& codes) {
    const uint16_t segments = static_cast<uint16_t>(codes.size() + 1);
    const uint16_t search = static_cast<uint16_t>(2 * highest_power_of_two_at_most(segments));
    BigEndian t;
    t.u16(0);
    t.u16(1);
    t.u16(3);
    t.u16(1);
    t.u32(12);
    t.u16(4);
    t.u16(static_cast<uint16_t>(16 + 8 * segments));
    t.u16(0);
    t.u16(static_cast<uint16_t>(segments * 2));
    t.u16(search);
    t.u16(log2_of(static_cast<uint16_t>(search / 2)));
    t.u16(static_cast<uint16_t>(segments * 2 - search));
    for (uint32_t code : codes) t.u16(static_cast<uint16_t>(code));
    t.u16(0xFFFF);
    t.u16(0);  // reservedPad
    for (uint32_t code : codes) t.u16(static_cast<uint16_t>(code));
    t.u16(0xFFFF);
    // Readers add the delta to the code modulo 65536. If 'A' (65) comes first it stores 1 - 65 =
    // 0xFFC0, and 65 + 0xFFC0 wraps to glyph 1. The closing segment's delta of 1 takes 0xFFFF to
    // glyph 0.
    for (std::size_t i = 0; i < codes.size(); ++i)
        t.u16(static_cast<uint16_t>(i + 1 - codes[i]));  // glyph i + 1, modulo 65536
    t.u16(1);
    for (uint16_t i = 0; i < segments; ++i) t.u16(0);
    return t.bytes();
}

// Flag 0x01 marks a point on the curve and leaves the short-vector bits clear, so each delta takes
// 16 bits. The 34 bytes are padded to 36, which keeps the next glyph aligned.
std::vector<uint8_t> square_glyph() {
    BigEndian t;
    t.i16(1);
    t.i16(kTestGlyphLeft);
    t.i16(kTestGlyphBottom);
    t.i16(kTestGlyphRight);
    t.i16(kTestGlyphTop);
    t.u16(3);
    t.u16(0);
    for (int i = 0; i < 4; ++i) t.u8(0x01);
    // Clockwise from the bottom left: up, right, down.
    for (int dx : {kTestGlyphLeft, 0, kTestGlyphRight - kTestGlyphLeft, 0})
        t.i16(static_cast<int16_t>(dx));
    for (int dy :
         {kTestGlyphBottom, kTestGlyphTop - kTestGlyphBottom, 0, kTestGlyphBottom - kTestGlyphTop})
        t.i16(static_cast<int16_t>(dy));
    t.pad4();
    return t.bytes();
}

// Records must ascend by id, which the map ensures. Strings are collected apart because a record
// holds its string's byte offset within the storage area, read before that string is appended.
// Five records put the storage at 6 + 12 * 5 = 66.
std::vector<uint8_t> name_table(std::string_view family) {
    const std::string plain(family);
    std::string postscript;
    for (char c : plain)
        if (c != ' ') postscript += c;
    const std::map<uint16_t, std::string> names = {
        {1, plain}, {2, "Regular"}, {3, plain + ";test"}, {4, plain}, {6, postscript}};
    BigEndian t;
    t.u16(0);
    t.u16(static_cast<uint16_t>(names.size()));
    t.u16(static_cast<uint16_t>(6 + 12 * names.size()));
    BigEndian strings;
    for (const auto& [id, text] : names) {
        const std::wstring wide = widen(text);
        t.u16(3);
        t.u16(1);
        t.u16(0x0409);
        t.u16(id);
        t.u16(static_cast<uint16_t>(wide.size() * 2));
        t.u16(static_cast<uint16_t>(strings.size()));
        for (wchar_t unit : wide) strings.u16(static_cast<uint16_t>(unit));
    }
    auto& out = t.bytes();
    out.insert(out.end(), strings.bytes().begin(), strings.bytes().end());
    return out;
}

std::vector<uint8_t> post_table() {
    BigEndian t;
    t.u32(0x00030000);
    t.u32(0);
    t.i16(-100);
    t.i16(50);
    for (int i = 0; i < 5; ++i) t.u32(0);
    return t.bytes();
}

}  // namespace

std::vector<uint8_t> build_test_font(std::string_view family,
                                     std::span<const uint32_t> code_points) {
    std::vector<uint32_t> codes(code_points.begin(), code_points.end());
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    const uint16_t glyphs = static_cast<uint16_t>(codes.size() + 1);

    BigEndian glyf;
    BigEndian loca;
    BigEndian hmtx;
    loca.u32(0);  // .notdef starts and ends at 0: it is empty
    loca.u32(0);
    hmtx.u16(1000);
    hmtx.i16(0);
    const std::vector<uint8_t> square = square_glyph();
    // loca gets each glyph's end, which is also the next one's start, so it has one entry more
    // than there are glyphs. Two codes give 0, 0, 36, 72.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        glyf.bytes().insert(glyf.bytes().end(), square.begin(), square.end());
        loca.u32(static_cast<uint32_t>(glyf.size()));
        hmtx.u16(1000);
        hmtx.i16(kTestGlyphLeft);
    }
    if (glyf.size() == 0) glyf.u32(0);

    // Table records must be sorted by tag.
    std::map<std::string, std::vector<uint8_t>> tables = {
        {"OS/2", os2_table(static_cast<uint16_t>(codes.empty() ? 0 : codes.front()),
                           static_cast<uint16_t>(codes.empty() ? 0 : codes.back()))},
        {"cmap", cmap_table(codes)},
        {"glyf", glyf.bytes()},
        {"head", head_table()},
        {"hhea", hhea_table(glyphs)},
        {"hmtx", hmtx.bytes()},
        {"loca", loca.bytes()},
        {"maxp", maxp_table(glyphs)},
        {"name", name_table(family)},
        {"post", post_table()},
    };

    const uint16_t count = static_cast<uint16_t>(tables.size());
    const uint16_t search = static_cast<uint16_t>(16 * highest_power_of_two_at_most(count));
    BigEndian font;
    font.u32(0x00010000);
    font.u16(count);
    font.u16(search);
    font.u16(log2_of(static_cast<uint16_t>(search / 16)));
    font.u16(static_cast<uint16_t>(count * 16 - search));
    // Data begins after the 12-byte header and 16 bytes per record, at 172 for 10 tables. Rounding
    // sizes up to 4 here has to match pad4 in the second loop, or the offsets would miss their
    // tables.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * count);
    std::size_t head_offset = 0;
    for (const auto& [tag, data] : tables) {
        font.tag(tag.c_str());
        font.u32(checksum(data));
        font.u32(offset);
        font.u32(static_cast<uint32_t>(data.size()));
        if (tag == "head") head_offset = offset;
        offset += static_cast<uint32_t>((data.size() + 3) / 4 * 4);
    }
    for (const auto& [tag, data] : tables) {
        font.bytes().insert(font.bytes().end(), data.begin(), data.end());
        font.pad4();
    }
    std::vector<uint8_t>& bytes = font.bytes();
    // Computed while the field in head is still zero, so that the patched font sums to 0xB1B0AFBA
    // modulo 2^32.
    const uint32_t adjustment = 0xB1B0AFBAu - checksum(bytes);
    for (int i = 0; i < 4; ++i)
        bytes[head_offset + 8 + i] = static_cast<uint8_t>(adjustment >> (24 - 8 * i));
    return bytes;
}

// bytes may be freed when the constructor returns, because GDI keeps its own copy.
MemoryFont::MemoryFont(std::string_view family, std::span<const uint32_t> code_points) {
    std::vector<uint8_t> bytes = build_test_font(family, code_points);
    DWORD installed = 0;
    handle_ =
        AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &installed);
    // A handle with no font behind it is released at once, so added() reports false and the
    // destructor has nothing to remove.
    if (installed == 0 && handle_) {
        RemoveFontMemResourceEx(handle_);
        handle_ = nullptr;
    }
}

MemoryFont::~MemoryFont() {
    if (handle_) RemoveFontMemResourceEx(handle_);
}
