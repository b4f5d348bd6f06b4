// read_attachment_content's branches that need no archive or PDF: names, sizes, text, images,
// SVG, the HEIC and legacy-Office notes, and files of other types.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <string>
#include <variant>

#include "base/syserror.h"
#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "test_util.h"

namespace {

using fixtures::note_of;
using fixtures::text_of;
using testutil::TempDir;
using testutil::write_file;

// Callback for stb's writers, with the target string passed as `out`. The JPEG writer delivers its
// output in several pieces, so each call must append and not assign.
void append_bytes(void* out, void* data, int size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
}

// Two pixels, one red and one green, both opaque. The last argument is the row length in bytes: 2
// pixels of 4 channels make 8.
std::string tiny_png() {
    const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    std::string png;
    stbi_write_png_to_func(append_bytes, &png, 2, 1, 4, pixels, 8);
    return png;
}

// Two RGB pixels at quality 90. JPEG has no alpha channel, hence three bytes a pixel, and this
// writer takes rows as packed, with no row length.
std::string tiny_jpeg() {
    const unsigned char pixels[] = {10, 20, 30, 40, 50, 60};
    std::string jpeg;
    stbi_write_jpg_to_func(append_bytes, &jpeg, 2, 1, 3, pixels, 90);
    return jpeg;
}

// A 1x1 GIF89a and a 1x1 lossless WebP, byte for byte.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
    "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);
// The length is given because the data holds zero bytes; built from the pointer alone, the string
// would end at the first of them. It must be changed along with the literal.
const std::string kWebp(
    "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10"
    "\x11\x11\x88\x88\xfe\x07\x00",
    34);

#ifdef QUORBEL_HAVE_RSVG
// Compiled just for builds with the rasteriser, as the SVG size checks below are its one use.
struct PngSize {
    int width = 0;
    int height = 0;
};

// Reads the dimensions from the header without decoding the pixels. Data that stb doesn't
// recognise gives 0 by 0, which matches no expected size, so the caller's comparison fails.
PngSize png_size(const std::string& png) {
    PngSize size;
    int channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                               static_cast<int>(png.size()), &size.width, &size.height,
                               &channels)) {
        return {};
    }
    return size;
}
#endif

}  // namespace

// The unit is picked from the byte count before rounding, which is why 1,048,575 bytes shows as
// "1024.0 KB" and not "1.0 MB". MB is the largest unit, so the biggest 64-bit value, about 2^64 /
// 2^20 = 2^44, is still written in it. Below 1024 the count is exact, and 1 gets the plural too.
TEST(FormatSize, RoundsToOneDecimalHalfToEven) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
        {1536, "1.5 KB"},
        {1331, "1.3 KB"},  // 1.2998
        {1792, "1.8 KB"},  // 1.75: the tie goes up to the even digit
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"},
        {1'310'720, "1.2 MB"},  // 1.25 MB
        {1'310'721, "1.3 MB"},  // just past the tie
        {5'000'000'000ULL, "4768.4 MB"},
        {UINT64_MAX, "17592186044416.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(AttachmentName, IsTheLastComponentOrFile) {
    EXPECT_EQ(attachment_name("/repo/item/attachments/report.pdf"), "report.pdf");
    // The u8 literal makes the path from UTF-8 whatever the platform's narrow encoding is; the
    // expected name is UTF-8 as well.
    EXPECT_EQ(attachment_name(std::filesystem::path(u8"images/\u00E9t\u00E9.png")),
              "\u00E9t\u00E9.png");
    // A path that ends in a separator has an empty last component, so it falls back to "file" just
    // as the empty path does.
    EXPECT_EQ(attachment_name("/repo/item/attachments/"), "file");
    EXPECT_EQ(attachment_name(""), "file");
#ifndef _WIN32
    // The byte 0xFF can't occur in UTF-8, so the name can't be passed on as text. The check is
    // left out on Windows, where paths are held as wide characters and not as raw bytes.
    EXPECT_EQ(attachment_name("/repo/attachments/bad\xFF.txt"), "file");
#endif
}

// The last dot decides, so "archive.tar.GZ" gives "gz". A dot in first place marks a hidden file
// and doesn't count: ".bashrc" has no extension, while ".hidden.md" has "md" from its second dot.
// Nothing after the dot gives an empty extension.
TEST(AttachmentExtension, IsLowerCasedAndNeedsADotAfterTheStart) {
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"notes.TXT", "txt"}, {"archive.tar.GZ", "gz"}, {".bashrc", ""},        {"README", ""},
        {"trailing.", ""},    {".hidden.md", "md"},     {"photo.HeIc", "heic"},
    };
    for (const auto& c : cases) EXPECT_EQ(attachment_extension(c.name), c.extension) << c.name;
}

TEST(TextExtensions, AreTheTwentyFiveListed) {
    for (const char* extension :
         {"c",    "h",    "md",   "rs",   "py",    "js",    "ts",      "sh",  "txt",
          "log",  "yml",  "csv",  "xml",  "htm",   "ini",   "cfg",     "cpp", "json",
          "yaml", "toml", "html", "conf", "swift", "jsonl", "markdown"}) {
        EXPECT_TRUE(is_text_extension(extension)) << extension;
    }
    // Matching is exact. "TXT" is refused, so callers must pass a lower-cased extension, which is
    // what attachment_extension returns; "yml " fails on its trailing space. "svg" and "pdf" are
    // left out because read_attachment_content has its own handling for them.
    for (const char* extension : {"", "TXT", "svg", "pdf", "bin", "hpp", "yml ", "tsx"}) {
        EXPECT_FALSE(is_text_extension(extension)) << extension;
    }
}

TEST(ReadAttachment, HeicGivesANoteWithoutReadingTheFile) {
    TempDir dir;
    // The content is filler and no HEIC data, so the note can come just from the name, whose
    // extension is matched in any case. 2048 bytes give the "2.0 KB".
    write_file(dir / "photo.HEIC", std::string(2048, 'x'));
    EXPECT_EQ(note_of(read_attachment_content(dir / "photo.HEIC")),
              "photo.HEIC is a HEIC image (2.0 KB) that couldn't be converted on this system.");
    // A folder can't be read, so the note shows that nothing was.
    std::filesystem::create_directories(dir / "scan.heif");
    EXPECT_EQ(note_of(read_attachment_content(dir / "scan.heif")),
              "scan.heif is a HEIC image (0 bytes) that couldn't be converted on this system.");
}

TEST(ReadAttachment, TextFileOfOneMebibyteComesBackWhole) {
    TempDir dir;
    // Exactly at the limit nothing is cut and no note is added; one byte more takes the other
    // path, tested next.
    const std::string body(kTextShownLimit, 'a');
    write_file(dir / "exact.txt", body);
    EXPECT_EQ(text_of(read_attachment_content(dir / "exact.txt")), body);
}

TEST(ReadAttachment, LongerTextFileIsCutBackToAWholeCharacterWithANote) {
    TempDir dir;
    // The two bytes of "é" straddle the limit, so the cut falls before it.
    write_file(dir / "big.txt", std::string(kTextShownLimit - 1, 'a') + "\xC3\xA9");
    // The file is one byte over the limit. Cutting at the limit would keep the first byte of the
    // "é" alone, so the shown text ends one byte earlier, at kTextShownLimit - 1. The size in the
    // note is that of the whole file.
    EXPECT_EQ(text_of(read_attachment_content(dir / "big.txt")),
              std::string(kTextShownLimit - 1, 'a') +
                  "\n\n[Truncated: big.txt is 1.0 MB; only the first 1 MB is shown.]");

    // With single-byte characters the cut falls exactly on the limit. The five extra bytes vanish
    // in the rounding to "3.0 MB".
    write_file(dir / "huge.log", std::string(3 * kTextShownLimit + 5, 'z'));
    EXPECT_EQ(text_of(read_attachment_content(dir / "huge.log")),
              std::string(kTextShownLimit, 'z') +
                  "\n\n[Truncated: huge.log is 3.0 MB; only the first 1 MB is shown.]");
}

TEST(ReadAttachment, TextFileHasInvalidSequencesReplaced) {
    TempDir dir;
    // 0xE9 is followed by a space and the final 0xC3 by nothing, so each is an incomplete sequence
    // and becomes one U+FFFD. The valid four-byte character between them must come through
    // untouched.
    write_file(dir / "Notes.MD", "caf\xE9 \xF0\x9F\x98\x80 ok\xC3");
    EXPECT_EQ(text_of(read_attachment_content(dir / "Notes.MD")), "caf\uFFFD \U0001F600 ok\uFFFD");
}

TEST(ReadAttachment, UnreadableFileGivesANoteWithTheSystemsText) {
    TempDir dir;
    const std::string missing = note_of(read_attachment_content(dir / "gone.png"));
    // Code 2 is "no such file" both as an errno value and as a Win32 error.
    EXPECT_EQ(missing, "gone.png couldn't be read: " +
                           system_error_text(std::error_code(2, std::system_category())));
    std::filesystem::create_directories(dir / "folder.txt");
    const std::string folder = note_of(read_attachment_content(dir / "folder.txt"));
    // Systems word the error for opening or reading a folder differently, so the start of the note
    // is compared and the rest just has to be there.
    EXPECT_TRUE(folder.starts_with("folder.txt couldn't be read: ")) << folder;
    EXPECT_GT(folder.size(), std::string("folder.txt couldn't be read: ").size());
}

TEST(ReadAttachment, ImagesComeBackWithTheirMediaType) {
    TempDir dir;
    // Real image data is paired with names in mixed case. "jpg" and "jpeg" must lead to the same
    // media type.
    const struct {
        const char* name;
        std::string bytes;
        const char* media_type;
    } cases[] = {
        {"shot.png", tiny_png(), "image/png"},     {"photo.JPG", tiny_jpeg(), "image/jpeg"},
        {"photo.jpeg", tiny_jpeg(), "image/jpeg"}, {"anim.gif", kGif, "image/gif"},
        {"pic.WebP", kWebp, "image/webp"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const AttachmentContent content = read_attachment_content(dir / c.name);
        const auto* image = std::get_if<AttachmentImage>(&content);
        // Must be ASSERT, since the lines below follow the pointer.
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->media_type, c.media_type) << c.name;
        // The bytes are handed on as they are in the file, with no decoding and re-encoding on the
        // way.
        EXPECT_EQ(image->bytes, c.bytes) << c.name;
    }
}

TEST(ReadAttachment, LegacyOfficeFilesGiveANote) {
    TempDir dir;
    for (const char* name : {"old.doc", "old.XLS", "old.ppt"}) {
        // As the filler isn't an Office document, the extension alone must bring about the note.
        // 3000 / 1024 is 2.93, shown as "2.9 KB".
        write_file(dir / name, std::string(3000, '\xD0'));
        EXPECT_EQ(note_of(read_attachment_content(dir / name)),
                  std::string(name) +
                      " (2.9 KB) is a legacy binary Office file. This format is not supported; "
                      "ask the user for a .docx, .xlsx or .pptx copy.");
    }
}

TEST(ReadAttachment, OtherFilesAreTextOnlyWhenCleanUtf8WithinTheLimit) {
    TempDir dir;
    // Begins with the bracket that closes the size, so the message is put together as name, " (",
    // size and this.
    const std::string unreadable = ") is a file type the assistant can't read.";
    // Extensions that aren't known as text are held to a stricter rule than .txt and the like.
    // Invalid UTF-8 isn't repaired and long content isn't cut: "latin1.dat" and "large.bin", one
    // byte over the limit, both give a note. A zero byte rules a file out as well, even though it
    // is valid UTF-8.
    const struct {
        const char* name;
        std::string bytes;
        std::string expected_text;  // empty: a note is expected
        const char* size;
    } cases[] = {
        {"data.bin", "plain \xC3\xA9 text", "plain \xC3\xA9 text", ""},
        {"README", "no extension here\n", "no extension here\n", ""},
        {".env", "KEY=value\n", "KEY=value\n", ""},
        {"zero.bin", std::string("a\0b", 3), "", "3 bytes"},
        {"latin1.dat", "caf\xE9", "", "4 bytes"},
        {"large.bin", std::string(kTextShownLimit + 1, 'q'), "", "1.0 MB"},
        {"empty.bin", "", "", ""},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const AttachmentContent content = read_attachment_content(dir / c.name);
        // The text alone can't tell the two outcomes apart, because "empty.bin" is read
        // successfully as empty text. A note is expected just where a size is given too; `*c.size`
        // is false for "".
        if (c.expected_text.empty() && *c.size) {
            EXPECT_EQ(note_of(content), std::string(c.name) + " (" + c.size + unreadable);
        } else {
            EXPECT_EQ(text_of(content), c.expected_text) << c.name;
        }
    }
}

TEST(ReadAttachment, SvgBecomesAPngScaledToTheLimits) {
#ifdef QUORBEL_HAVE_RSVG
    TempDir dir;
    // Drawings are doubled unless that takes the longer side past 2048, in which case they are
    // fitted to it. So 100x50 becomes 200x100, and 4096x1024 is halved to 2048x512. With just a
    // viewBox its size is used, and 20x1024 lands exactly on the bound at 40x2048. Fractions round
    // up: 10.2 doubled is 20.4, giving 21.
    const struct {
        const char* name;
        std::string svg;
        int width;
        int height;
    } cases[] = {
        {"small.svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">)"
         R"(<rect width="100" height="50" fill="#ff0000"/></svg>)",
         200, 100},
        {"wide.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4096" height="1024"/>)",
         2048, 512},
        {"box.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 1024"/>)", 40, 2048},
        {"odd.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="3"/>)", 21, 6},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.svg);
        const AttachmentContent content = read_attachment_content(dir / c.name);
        const auto* image = std::get_if<AttachmentImage>(&content);
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->media_type, "image/png");
        const PngSize size = png_size(image->bytes);
        EXPECT_EQ(size.width, c.width) << c.name;
        EXPECT_EQ(size.height, c.height) << c.name;
    }

    // The red rectangle comes out as straight, opaque red.
    const auto content = read_attachment_content(dir / "small.svg");
    // A reference into `content`, which therefore has to outlive it.
    const std::string& png = std::get<AttachmentImage>(content).bytes;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds, so the alpha check below has a byte to
    // look at.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                            static_cast<int>(png.size()), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    // The top left pixel lies inside the rectangle. Swapped red and blue channels would show here
    // as 0, 0, 255.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 0);
    EXPECT_EQ(pixels[3], 255);
    stbi_image_free(pixels);
#else
    GTEST_SKIP()
        << "this build has no SVG rasteriser; SvgFallsBackToItsSourceWithoutARasteriser covers it";
#endif
}

TEST(ReadAttachment, SvgThatCantBeDrawnFallsBackToItsSource) {
    TempDir dir;
    // The markup stops inside a tag and ends in a byte that isn't UTF-8, so it can't be parsed.
    // The test holds with or without a rasteriser, since both ways lead to the source, with the
    // bad byte replaced.
    const std::string broken =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
        "height=\"10\"><rect caf\xE9";
    write_file(dir / "broken.svg", broken);
    EXPECT_EQ(
        text_of(read_attachment_content(dir / "broken.svg")),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect caf\uFFFD");

    // The source is cut at 1 MiB, without a note.
    write_file(dir / "long.svg", "<svg " + std::string(2 * kTextShownLimit, 'x'));
    // "<svg " takes 5 bytes of the limit, which leaves kTextShownLimit - 5 for the x's.
    EXPECT_EQ(text_of(read_attachment_content(dir / "long.svg")),
              "<svg " + std::string(kTextShownLimit - 5, 'x'));
}

#ifndef QUORBEL_HAVE_RSVG
TEST(ReadAttachment, SvgFallsBackToItsSourceWithoutARasteriser) {
    TempDir dir;
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><text>Hi</text></svg>)";
    write_file(dir / "drawing.svg", svg);
    EXPECT_EQ(text_of(read_attachment_content(dir / "drawing.svg")), svg);
    // Asks the converter directly, to show that the source above came back because there was no
    // PNG and not because the drawing was refused.
    EXPECT_FALSE(svg_to_png(svg).has_value());
}
#endif
