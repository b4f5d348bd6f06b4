/*
 * Tests how bitmap bytes, clipboard contents and dragged data objects become attachments, and how
 * images go back onto the clipboard. Hand-built DIB bytes are decoded and compared with RGBA
 * pixels listed top row first, either directly or after a PNG round trip. The fixture tests then
 * feed the same bytes through the real system clipboard or through an in-memory data object, and
 * expect files to win over PNG and PNG over bitmaps. Drop target and editor callback tests also
 * watch the UI event queue, which outlives a single test and so is drained before and after each
 * one. Their drag calls are order-dependent, because a later call answers from what an earlier one
 * saw.
 */
#include "views/clipboard.h"

#include <gtest/gtest.h>

#include <ole2.h>

#include <stb_image.h>

#include <cstring>
#include <filesystem>

#include "base/utf16.h"
#include "plan/repo.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "win_test_util.h"

namespace {

using testutil::TempDir;
using testutil::write_file;

// Channels are in the order the decoder outputs, not the B G R order in which a DIB stores them;
// the row helpers do the swap.
struct Rgba {
    unsigned char r, g, b, a;
};

// Writes the low byte first, as DIB fields require, whatever the byte order of the value in
// memory: 0x00FF0000 becomes 00 00 FF 00, which a 32-bit DIB reads as B=0, G=0, R=255.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A packed DIB: a header of `header_size` bytes (BITMAPINFOHEADER fields, then the V4/V5 mask
// fields when it is long enough), the masks after it when `trailing_masks`, then the pixel bytes.
struct DibSpec {
    // The defaults describe a readable 2x2, 24-bit, uncompressed, bottom-up bitmap, so `{}` pairs
    // with picture_bottom_up() and a test needs to set only the fields it is about.
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t header_size = 40;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool trailing_masks = false;
};

// Nothing is checked against `pixels`, so a test can build a header that contradicts its data.
// Fixed offsets follow from the write order: height at 8, bit count at 14, compression at 16,
// colours used at 32. Other tests index into the bytes with these numbers.
std::string dib_bytes(const DibSpec& s, const std::string& pixels) {
    std::string out;
    put32(out, s.header_size);
    put32(out, static_cast<std::uint32_t>(s.width));
    // The cast keeps the bit pattern, so a height of -2 is stored as 0xFFFFFFFE and reads back as
    // negative, which marks the rows as top-down.
    put32(out, static_cast<std::uint32_t>(s.height));
    out.push_back(1);
    out.push_back(0);
    out.push_back(static_cast<char>(s.bits & 0xFF));
    out.push_back(static_cast<char>(s.bits >> 8));
    put32(out, s.compression);
    for (int i = 0; i < 5; ++i) put32(out, 0);  // image size, resolutions, colour counts
    // The 40 bytes so far plus three masks make 52, the shortest header that holds masks of its
    // own.
    if (s.header_size >= 52)
        for (std::uint32_t mask : s.masks) put32(out, mask);
    // Cuts as well as pads. Four masks bring the length to 56, so a 52-byte header loses the alpha
    // mask here, while a 124-byte one keeps it and gets zeros for the remaining fields.
    out.resize(s.header_size, '\0');
    // Only red, green and blue follow a short header; the alpha mask is never written in this
    // position.
    if (s.trailing_masks)
        for (int i = 0; i < 3; ++i) put32(out, s.masks[i]);
    return out + pixels;
}

// Rows of 24-bit pixels (B G R), each padded to 4 bytes, in storage order.
std::string rows24(const std::vector<std::vector<Rgba>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        // Padding is counted per row: two pixels take 6 bytes and grow to 8, one pixel takes 3 and
        // grows to 4. The 2x2 picture is therefore 16 bytes, not 12.
        std::string line;
        for (const Rgba& p : row) line += {char(p.b), char(p.g), char(p.r)};
        while (line.size() % 4) line.push_back('\0');
        out += line;
    }
    return out;
}

// Four-byte pixels always end on a 4-byte boundary, so these rows need no padding. Which bits are
// which colour depends on the masks in the spec; without masks a value reads as 0xAARRGGBB.
std::string rows32(const std::vector<std::vector<std::uint32_t>>& rows) {
    std::string out;
    for (const auto& row : rows)
        for (std::uint32_t v : row) put32(out, v);
    return out;
}

std::string rgba(const std::vector<Rgba>& pixels) {
    std::string out;
    for (const Rgba& p : pixels) out += {char(p.r), char(p.g), char(p.b), char(p.a)};
    return out;
}

// All four are opaque, so they match a decoded pixel only when its alpha comes out as 255.
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// The picture used throughout: top row red, green; bottom row blue, white.
std::string picture_bottom_up() {
    // A positive height stores the lowest row first, so blue and white come before red and green.
    return rows24({{kBlue, kWhite}, {kRed, kGreen}});
}
std::string picture_top_down() {
    return rows24({{kRed, kGreen}, {kBlue, kWhite}});
}

// Asks for four channels whatever the PNG holds, so the result compares directly with rgba().
// Undecodable input gives an empty string, which fails the comparison in the caller instead of
// crashing.
std::string decode_rgba(const std::string& png, int* width, int* height) {
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), width, height, &channels, 4);
    if (!pixels) return {};
    // The pixels are copied before the decoder's buffer is freed. Widening the width first makes
    // the whole product a size_t calculation rather than an int one.
    std::string out(reinterpret_cast<const char*>(pixels), std::size_t(*width) * *height * 4);
    stbi_image_free(pixels);
    return out;
}

// A data object that offers some formats as global memory, as a drag source does.
class FakeDataObject final : public IDataObject {
  public:
    explicit FakeDataObject(std::vector<std::pair<UINT, std::string>> formats)
        : formats_(std::move(formats)) {}
    // Only the two interfaces this object really implements are handed out, and each success adds
    // a reference that the caller has to release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IDataObject) return E_NOINTERFACE;
        *out = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Reaching zero deletes nothing, because the tests keep these objects on the stack. The count
    // starts at 1 for that stack owner.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        const std::string* bytes = find(format);
        if (!bytes) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = bytes_to_global(*bytes);
        // A null release object means the receiver owns the global memory and frees it with
        // ReleaseStgMedium, so each call has to supply a block of its own.
        medium->pUnkForRelease = nullptr;
        // Counts successful GetData calls only. QueryGetData leaves it alone, which lets a test
        // tell asking about a format from fetching its bytes.
        ++reads;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        return find(format) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    int reads = 0;

  private:
    // Matches the way COM callers ask: full content, all of it (lindex -1), with global memory
    // among the accepted media. `tymed` is a set of flags, so a request that also allows other
    // media still matches. If a format is listed twice, the first entry wins.
    const std::string* find(const FORMATETC* format) const {
        if (!format || format->dwAspect != DVASPECT_CONTENT || format->lindex != -1 ||
            !(format->tymed & TYMED_HGLOBAL))
            return nullptr;
        for (const auto& [id, bytes] : formats_)
            if (id == format->cfFormat) return &bytes;
        return nullptr;
    }
    std::vector<std::pair<UINT, std::string>> formats_;
    ULONG references_ = 1;
};

}  // namespace

TEST(DibToRgba, ReadsTheSupportedLayouts) {
    struct Case {
        const char* name;
        DibSpec spec;
        std::string pixels;
        std::string expected;
    };
    const std::string picture = rgba({kRed, kGreen, kBlue, kWhite});
    // Each spec below is copied from an earlier one and then altered, so changing a base such as
    // `rgb32` or `fields` also changes the cases derived from it.
    DibSpec top_down;
    top_down.height = -2;
    DibSpec rgb32;
    rgb32.bits = 32;
    DibSpec fields = rgb32;
    fields.compression = 3;
    fields.trailing_masks = true;
    fields.masks[0] = 0x000000FF;  // red in the low byte, blue in the third
    fields.masks[1] = 0x0000FF00;
    fields.masks[2] = 0x00FF0000;
    DibSpec five_bits = fields;
    // Five bits per channel inside a 32-bit pixel. A full channel is 31 and has to become 255, not
    // 248 as a plain shift by three would give: 0x7C00 decodes to pure red.
    five_bits.masks[0] = 0x7C00;
    five_bits.masks[1] = 0x03E0;
    five_bits.masks[2] = 0x001F;
    DibSpec v5 = rgb32;
    v5.compression = 3;
    v5.header_size = 124;
    v5.masks[0] = 0x00FF0000;
    v5.masks[1] = 0x0000FF00;
    v5.masks[2] = 0x000000FF;
    v5.masks[3] = 0xFF000000;
    DibSpec v4_no_alpha = v5;
    v4_no_alpha.header_size = 52;  // the three masks only
    DibSpec one_wide;
    one_wide.width = 1;
    one_wide.height = 1;

    // `pixels` is in storage order and `expected` is top row first. In the masked-free 32-bit
    // cases alpha counts only if some pixel has a nonzero fourth byte: with all four at zero the
    // picture is opaque, but a single 0x80 makes every pixel keep its own value, so the others
    // stay at 0. With an explicit alpha mask, zero alpha is kept as well.
    const Case cases[] = {
        {"24-bit bottom-up", {}, picture_bottom_up(), picture},
        {"24-bit top-down", top_down, picture_top_down(), picture},
        {"24-bit rows padded", one_wide, rows24({{kGreen}}), rgba({kGreen})},
        {"32-bit, fourth bytes all zero: opaque", rgb32,
         rows32({{0x000000FF, 0x00FFFFFF}, {0x00FF0000, 0x0000FF00}}), picture},
        {"32-bit, some alpha kept", rgb32, rows32({{0x000000FF, 0x80FFFFFF}, {0x00FF0000, 0}}),
         rgba({{255, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0x80}})},
        {"BI_BITFIELDS masks after the header", fields,
         rows32({{0x00FF0000, 0x00FFFFFF}, {0x000000FF, 0x0000FF00}}), picture},
        {"5-bit masks scale to 255", five_bits, rows32({{0x001F, 0x7FFF}, {0x7C00, 0x03E0}}),
         picture},
        {"V5 header masks with alpha", v5,
         rows32({{0x400000FF, 0xFFFFFFFF}, {0xFFFF0000, 0x0000FF00}}),
         rgba({kRed, {0, 255, 0, 0}, {0, 0, 255, 0x40}, kWhite})},
        {"V4-sized header without alpha mask", v4_no_alpha,
         rows32({{0x000000FF, 0x00FFFFFF}, {0x00FF0000, 0x0000FF00}}), picture},
    };
    for (const Case& c : cases) {
        const auto image = dib_to_rgba(dib_bytes(c.spec, c.pixels));
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, static_cast<std::uint32_t>(c.spec.width)) << c.name;
        // The sign of the height only gives the row order, so a spec of -2 must report 2 rows.
        EXPECT_EQ(image->height, static_cast<std::uint32_t>(std::abs(c.spec.height))) << c.name;
        EXPECT_EQ(image->pixels, c.expected) << c.name;
    }
}

TEST(DibToRgba, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The specs from here to `tall` each change a single field of the readable default, so a
    // refusal can be put down to that field.
    DibSpec bits16;
    bits16.bits = 16;
    DibSpec bits8;
    bits8.bits = 8;
    DibSpec rle;
    rle.compression = 1;
    DibSpec jpeg;
    jpeg.compression = 4;
    DibSpec png;
    png.compression = 5;
    DibSpec no_width;
    no_width.width = 0;
    DibSpec negative_width;
    negative_width.width = -2;
    DibSpec no_height;
    no_height.height = 0;
    // Three rows of 8 bytes need 24 bytes and the picture supplies 16, so accepting it would mean
    // reading past the end.
    DibSpec tall;
    tall.height = 3;  // one row more than the data
    DibSpec fields;
    fields.bits = 32;
    fields.compression = 3;
    DibSpec colour_table;  // claims a huge table that isn't there
    const std::string pixels = picture_bottom_up();
    std::string with_table = dib_bytes(colour_table, pixels);
    // Offset 32 is the low byte of the colours-used field. 255 entries of 4 bytes claim 1020 bytes
    // between header and pixels, while only 16 bytes follow the header.
    with_table[32] = static_cast<char>(0xFF);
    const Case cases[] = {
        {"16 bits", dib_bytes(bits16, pixels)},
        {"8 bits", dib_bytes(bits8, pixels)},
        {"RLE", dib_bytes(rle, pixels)},
        {"JPEG", dib_bytes(jpeg, pixels)},
        {"PNG", dib_bytes(png, pixels)},
        {"width 0", dib_bytes(no_width, pixels)},
        {"negative width", dib_bytes(negative_width, pixels)},
        {"height 0", dib_bytes(no_height, pixels)},
        {"more rows than data", dib_bytes(tall, pixels)},
        {"bitfields without their masks", dib_bytes(fields, "").substr(0, 48)},
        {"colour table past the end", with_table},
        {"shorter than 20 bytes", dib_bytes({}, pixels).substr(0, 19)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(dib_to_rgba(c.bytes)) << c.name;
        // The PNG route must refuse the same input rather than encode an empty or partial picture.
        EXPECT_FALSE(dib_to_png(c.bytes)) << c.name;
    }
}

TEST(DibToPng, TopDownAndBottomUpGiveTheSameFile) {
    DibSpec top_down;
    top_down.height = -2;
    const auto a = dib_to_png(dib_bytes({}, picture_bottom_up()));
    const auto b = dib_to_png(dib_bytes(top_down, picture_top_down()));
    ASSERT_TRUE(a && b);
    // Both layouts have to be brought to the same row order before encoding, or the files would
    // differ.
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(has_png_signature(*a));
    int width = 0, height = 0;
    EXPECT_EQ(decode_rgba(*a, &width, &height), rgba({kRed, kGreen, kBlue, kWhite}));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
}

TEST(DibToPng, RgbaMadeIntoADibReadsBack) {
    // The second pixel has four different channel values, so a swapped channel or a lost alpha
    // shows up; pure colours alone would hide some mistakes.
    const RgbaImage image{2, 2, rgba({kRed, {1, 2, 3, 4}, kBlue, kWhite})};
    const std::string dib = rgba_to_dib(image);
    // A 40-byte header plus 2 x 2 pixels of 4 bytes, with no masks or colour table in between.
    ASSERT_EQ(dib.size(), 40u + 16u);
    const auto back = dib_to_rgba(dib);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, image.pixels);
    EXPECT_FALSE(encode_png_rgba(0, 1, ""));
    // A 2x2 picture needs exactly 16 bytes of RGBA; five must be refused before the encoder reads
    // them.
    EXPECT_FALSE(encode_png_rgba(2, 2, "short"));
}

// Four bytes are enough, so the line-ending bytes that complete a real PNG signature aren't looked
// at. "PNG!" is long enough but lacks the leading 0x89.
TEST(PngSignature, NeedsFourBytesAndTheMagic) {
    EXPECT_TRUE(has_png_signature("\x89PNG"));
    EXPECT_TRUE(has_png_signature("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(has_png_signature("\x89PN"));
    EXPECT_FALSE(has_png_signature("PNG!"));
    EXPECT_FALSE(has_png_signature(""));
}

class ClipboardTest : public testing::Test {
  protected:
    // OLE is set up on the test's own thread before any clipboard or drag object is used. Leftover
    // events are discarded so that a later pop returns only what this test caused.
    void SetUp() override {
        OleInitialize(nullptr);
        while (pop_ui_event()) {
        }
    }
    void TearDown() override {
        if (OpenClipboard(host.get())) {
            EmptyClipboard();
            CloseClipboard();
        }
        while (pop_ui_event()) {
        }
    }
    // Replaces the whole clipboard. EmptyClipboard makes the host window the owner, which
    // SetClipboardData relies on, and after a successful set the system owns the memory, so it
    // isn't freed here.
    void put(const std::vector<std::pair<UINT, std::string>>& formats) {
        ASSERT_TRUE(OpenClipboard(host.get()));
        EmptyClipboard();
        for (const auto& [format, bytes] : formats)
            ASSERT_TRUE(SetClipboardData(format, bytes_to_global(bytes)));
        CloseClipboard();
    }
    std::optional<std::string> read(UINT format) {
        if (!OpenClipboard(host.get())) return std::nullopt;
        std::optional<std::string> bytes;
        // The handle still belongs to the clipboard, so its bytes are copied out before closing
        // and it is never freed. A missing format and a clipboard that can't be opened both give
        // nullopt.
        if (HANDLE data = GetClipboardData(format)) bytes = global_to_bytes(data);
        CloseClipboard();
        return bytes;
    }
    std::string file(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return path_to_string(dir / name);
    }

    // Members are destroyed after TearDown has run, so the window is still valid when the
    // clipboard is emptied through it.
    Window host = wintest::make_host_window();
    TempDir dir;
};

TEST_F(ClipboardTest, PasteOrderIsFilesThenPngThenBitmaps) {
    const std::string a = file("a.txt", "a");
    const std::string b = file("b b.log", "b");
    std::filesystem::create_directories(dir / "folder");
    const std::string folder = path_to_string(dir / "folder");

    // Files win over a picture; folders and missing paths are left out.
    std::string drop = hdrop_bytes(a);
    // The list ends with an empty name, two zero bytes after the last name's own terminator. Left
    // in place it would end the list after `a`; the line after the loop puts it back once all
    // names are in.
    drop.resize(drop.size() - 2);  // a second name follows the first
    for (const std::string& more : {folder, b, path_to_string(dir / "gone.txt")}) {
        for (wchar_t c : widen(more)) drop += {char(c & 0xFF), char(c >> 8)};
        drop += std::string(2, '\0');
    }
    drop += std::string(2, '\0');
    const std::string dib = dib_bytes({}, picture_bottom_up());
    put({{CF_HDROP, drop}, {CF_DIB, dib}});
    AttachPayload payload = clipboard_payload(host.get());
    EXPECT_EQ(payload.files, (std::vector<std::string>{a, b}));
    EXPECT_FALSE(payload.png);

    // A drop list of only a folder gives way to the picture.
    put({{CF_HDROP, hdrop_bytes(folder)}, {CF_DIB, dib}});
    payload = clipboard_payload(host.get());
    EXPECT_TRUE(payload.files.empty());
    ASSERT_TRUE(payload.png);
    int width = 0, height = 0;
    EXPECT_EQ(decode_rgba(*payload.png, &width, &height), rgba({kRed, kGreen, kBlue, kWhite}));

    // "PNG" bytes are taken as they are, before any bitmap; a wrong signature is passed over.
    put({{png_clipboard_format(), "\x89PNG-bytes"}, {CF_DIB, dib}});
    // Only the signature is genuine here, so equal bytes show that nothing was decoded or
    // re-encoded on the way.
    EXPECT_EQ(clipboard_payload(host.get()).png, "\x89PNG-bytes");
    put({{png_clipboard_format(), "GIF89a"}, {CF_DIB, dib}});
    payload = clipboard_payload(host.get());
    ASSERT_TRUE(payload.png);
    // "GIF89a" would fail this check, so the PNG must have been made from the bitmap.
    EXPECT_TRUE(has_png_signature(*payload.png));

    // The explicit length keeps the embedded zero bytes; without it the string would stop after
    // the first "h".
    put({{CF_UNICODETEXT, std::string("h\0i\0\0\0", 6)}});
    EXPECT_TRUE(clipboard_payload(host.get()).empty());
}

TEST_F(ClipboardTest, CopyingAPngPutsPngAndABitmapAndOtherImagesAsAFile) {
    const std::string png = *encode_png_rgba(2, 2, rgba({kRed, kGreen, kBlue, kWhite}));
    const std::string png_path = file("shot.png", png);
    ASSERT_TRUE(copy_image_to_clipboard(host.get(), png_path));
    EXPECT_EQ(read(png_clipboard_format()), png);
    const auto dib = read(CF_DIB);
    ASSERT_TRUE(dib);
    const auto image = dib_to_rgba(*dib);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, rgba({kRed, kGreen, kBlue, kWhite}));
    // Offset 14 holds the bit count. Thirty-two bits leave room for the alpha channel.
    EXPECT_EQ(static_cast<unsigned char>((*dib)[14]), 32);
    std::int32_t height = 0;
    std::memcpy(&height, dib->data() + 8, 4);
    EXPECT_EQ(height, 2);  // positive: bottom-up
    // A file list beside the picture would win on paste, so a copied PNG must not offer one.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));

    // The rest isn't image data, so copying can't depend on decoding it.
    const std::string jpeg_path = file("photo.jpg", "\xFF\xD8\xFF\xE0 not really");
    ASSERT_TRUE(copy_image_to_clipboard(host.get(), jpeg_path));
    // The PNG from the first copy has to be gone, or a program that prefers pictures would paste
    // the old one.
    EXPECT_FALSE(IsClipboardFormatAvailable(png_clipboard_format()));
    EXPECT_EQ(clipboard_payload(host.get()).files, std::vector<std::string>{jpeg_path});

    EXPECT_FALSE(copy_image_to_clipboard(host.get(), path_to_string(dir / "missing.png")));
}

TEST_F(ClipboardTest, DataObjectsAreReadInTheirOrder) {
    const std::string a = file("a.txt", "a");
    const std::string dib = dib_bytes({}, picture_bottom_up());
    std::filesystem::create_directories(dir / "folder");
    const std::string folder_drop = hdrop_bytes(path_to_string(dir / "folder"));
    const UINT png = png_clipboard_format();
    struct Case {
        const char* name;
        std::vector<std::pair<UINT, std::string>> formats;
        // `offers` is what can be said from the formats alone, and `files` and `png` are what
        // reading them yields. They part ways for a lone folder: the file list format is present,
        // so it offers, yet the payload is empty.
        bool offers;
        std::vector<std::string> files;
        std::optional<std::string> png;
    };
    const Case cases[] = {
        {"files first", {{CF_HDROP, hdrop_bytes(a)}, {png, "\x89PNG!"}}, true, {a}, std::nullopt},
        {"a folder gives way to the PNG",
         {{CF_HDROP, folder_drop}, {png, "\x89PNG!"}},
         true,
         {},
         "\x89PNG!"},
        {"PNG before bitmaps", {{png, "\x89PNG!"}, {CF_DIB, dib}}, true, {}, "\x89PNG!"},
        {"a PNG without its signature is passed over",
         {{png, "GIF8"}, {CF_DIB, dib}},
         true,
         {},
         dib_to_png(dib)},
        {"an unreadable V5 bitmap gives way to the DIB",
         {{CF_DIBV5, "short"}, {CF_DIB, dib}},
         true,
         {},
         dib_to_png(dib)},
        {"only a folder", {{CF_HDROP, folder_drop}}, true, {}, std::nullopt},
        {"text only", {{CF_UNICODETEXT, std::string("h\0\0\0", 4)}}, false, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeDataObject data(c.formats);
        EXPECT_EQ(offers_attachable_data(&data), c.offers) << c.name;
        const AttachPayload payload = payload_from_data_object(&data);
        EXPECT_EQ(payload.files, c.files) << c.name;
        EXPECT_EQ(payload.png, c.png) << c.name;
    }
}

TEST_F(ClipboardTest, TheDropTargetQueuesOnlyDropsThatCarrySomething) {
    IDropTarget* target = new_drop_target();
    void* out = nullptr;
    EXPECT_EQ(target->QueryInterface(IID_IDropTarget, nullptr), E_POINTER);
    ASSERT_EQ(target->QueryInterface(IID_IUnknown, &out), S_OK);
    // Gives back the reference QueryInterface added; otherwise the last Release in this test
    // couldn't reach 0.
    static_cast<IUnknown*>(out)->Release();

    FakeDataObject picture({{CF_DIB, dib_bytes({}, picture_bottom_up())}});
    // On entry this holds the effects the source allows, on return the one chosen.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragEnter(&picture, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    effect = DROPEFFECT_MOVE;
    // DragOver receives no data object, so the copy answer must come from what DragEnter
    // remembered. DragLeave forgets it, and the same call then answers none.
    target->DragOver(0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    target->DragLeave();
    target->DragOver(0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    // No DragEnter comes before this drop, so the target has to judge the data object it is handed
    // now, not the state that DragLeave cleared.
    ASSERT_EQ(target->Drop(&picture, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    auto event = pop_ui_event();
    ASSERT_TRUE(event);
    const auto* dropped = std::get_if<FilesDropped>(&*event);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->target_kind, 0);
    EXPECT_TRUE(dropped->payload.png);

    // A folder offers CF_HDROP, so the cursor says copy, but the drop attaches nothing.
    std::filesystem::create_directories(dir / "folder");
    FakeDataObject folder({{CF_HDROP, hdrop_bytes(path_to_string(dir / "folder"))}});
    target->DragEnter(&folder, 0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    target->Drop(&folder, 0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_FALSE(pop_ui_event());
    FakeDataObject text({{CF_UNICODETEXT, std::string("h\0\0\0", 4)}});
    target->DragEnter(&text, 0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    // A drop without a data object must also report no effect and queue nothing.
    target->Drop(nullptr, 0, POINTL{}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_FALSE(pop_ui_event());
    // Zero shows that no call in this test left a reference behind.
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(ClipboardTest, TheEditorCallbackTakesPicturesAwayAndLetsPlainTextIn) {
    IRichEditOleCallback* callback = new_editor_ole_callback();
    // S_FALSE tells the rich edit control not to insert the embedded object.
    EXPECT_EQ(callback->QueryInsertObject(nullptr, nullptr, 0), S_FALSE);
    EXPECT_EQ(callback->GetContextMenu(0, nullptr, nullptr, nullptr), E_NOTIMPL);
    CLIPFORMAT format = 0;
    // The fourth argument is TRUE for a real paste or drop and FALSE when the control is only
    // asking. Without a data object there is nothing to take in, so it fails.
    EXPECT_EQ(callback->QueryAcceptData(nullptr, &format, 0, TRUE, nullptr), E_FAIL);

    const std::string a = file("notes.txt", "n");
    FakeDataObject files({{CF_HDROP, hdrop_bytes(a)}, {CF_UNICODETEXT, std::string("h\0\0\0", 4)}});
    // Asked during a drag: accepted, and the drop shows the copy cursor; nothing is read yet.
    EXPECT_EQ(callback->QueryAcceptData(&files, &format, 0, FALSE, nullptr), S_OK);
    EXPECT_EQ(files.reads, 0);
    DWORD effect = DROPEFFECT_MOVE;
    callback->GetDragDropEffect(FALSE, 0, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    effect = DROPEFFECT_MOVE;
    callback->GetDragDropEffect(TRUE, 0, &effect);  // the editor as the drag source
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    EXPECT_FALSE(pop_ui_event());
    // The real paste: refused to the editor, queued for attaching with links.
    EXPECT_EQ(callback->QueryAcceptData(&files, &format, 0, TRUE, nullptr), E_FAIL);
    auto event = pop_ui_event();
    ASSERT_TRUE(event);
    const auto* attach = std::get_if<EditorAttach>(&*event);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->payload.files, std::vector<std::string>{a});
    // The real paste also ends the remembered drag: the same call that gave copy before now leaves
    // the effect as it was.
    effect = DROPEFFECT_MOVE;
    callback->GetDragDropEffect(FALSE, 0, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));

    // Rich text offered beside plain text comes in as the plain text; ANSI text as itself.
    const UINT rtf = RegisterClipboardFormatW(L"Rich Text Format");
    FakeDataObject rich({{rtf, "{\\rtf1 hi}"}, {CF_UNICODETEXT, std::string("h\0\0\0", 4)}});
    // The control proposes a format and the callback may replace it. Here rich text goes in and
    // CF_UNICODETEXT comes out, so formatting never reaches the editor.
    format = static_cast<CLIPFORMAT>(rtf);
    EXPECT_EQ(callback->QueryAcceptData(&rich, &format, 0, TRUE, nullptr), S_OK);
    EXPECT_EQ(format, CF_UNICODETEXT);
    FakeDataObject ansi({{CF_TEXT, "hi"}});
    // `format` still holds CF_UNICODETEXT from the previous call, which this object doesn't offer,
    // so the callback has to switch it to CF_TEXT.
    EXPECT_EQ(callback->QueryAcceptData(&ansi, &format, 0, TRUE, nullptr), S_OK);
    EXPECT_EQ(format, CF_TEXT);
    FakeDataObject only_rtf({{rtf, "{\\rtf1 hi}"}});
    // With no plain text to fall back on, rich text is refused outright. Unlike the refused file
    // paste, it queues no event, since there is nothing to attach.
    EXPECT_EQ(callback->QueryAcceptData(&only_rtf, &format, 0, TRUE, nullptr), E_FAIL);
    EXPECT_FALSE(pop_ui_event());
    EXPECT_EQ(callback->Release(), 0u);
}
