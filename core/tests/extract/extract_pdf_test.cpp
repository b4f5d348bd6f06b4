// PDF attachments: page text in order, broken files, and the bound on decoded streams.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/unicode.h"
#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "plan/repo.h"
#include "test_util.h"

namespace {

using fixtures::page_content;
using fixtures::pdf_stream;
using fixtures::PdfWriter;
using fixtures::text_pdf;
using testutil::TempDir;
using testutil::write_file;

// What `pdftotext` makes of the file, trimmed; none where the tool isn't there.
std::optional<std::string> pdftotext(const std::filesystem::path& file) {
    // The trailing `-` sends the text to standard output, where run_tool collects it. `-nopgbrk`
    // leaves out the form feed that pdftotext otherwise writes after a page, which the extracted
    // text doesn't contain and which would make the comparisons fail.
    const auto output = fixtures::run_tool("pdftotext -nopgbrk -enc UTF-8 " +
                                           fixtures::shell_quote(path_to_string(file)) + " -");
    if (!output) return std::nullopt;
    // The tool's output ends in line breaks that the extracted text doesn't have, so outer
    // whitespace is dropped before the two are compared.
    return std::string(trim_unicode_space(*output));
}

// A wrong kind of content is recorded with EXPECT, because ASSERT can't be used in a function that
// returns a value. The caller then gets an empty AttachmentPdf and goes on to fail its own
// comparisons, with no null pointer followed.
AttachmentPdf read_pdf(const std::filesystem::path& file) {
    const AttachmentContent content = read_attachment_content(file);
    const auto* pdf = std::get_if<AttachmentPdf>(&content);
    EXPECT_NE(pdf, nullptr);
    return pdf ? *pdf : AttachmentPdf{};
}

// One page whose content is `content`, with `extra_objects` added before the page and
// `resources` as the page's resource dictionary entries.
struct PagePdf {
    PdfWriter writer;
    // These are object numbers in `writer`. They stay 0 until start_page_pdf fills them in, and 0
    // is never a usable object in a PDF.
    int catalog = 0;
    int pages = 0;
    int font = 0;
};

// The catalog and the page tree are added with empty bodies to claim their numbers, since they
// must name objects that don't exist yet. The result isn't a usable document until finish_page_pdf
// has filled both in. Streams and other objects are added between the two calls.
PagePdf start_page_pdf() {
    PagePdf pdf;
    pdf.catalog = pdf.writer.add("");
    pdf.pages = pdf.writer.add("");
    pdf.font = pdf.writer.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf;
}

// Adds the page last, then writes the two bodies that start_page_pdf left empty. `contents` is
// pasted in as it stands, so it can be one reference or an array of them in brackets. `resources`
// lands beside the /Font entry, so it must be whole key and value pairs, such as an /XObject
// dictionary.
std::string finish_page_pdf(PagePdf& pdf, const std::string& contents,
                            const std::string& resources = {}) {
    const int page = pdf.writer.add("<< /Type /Page /Parent " + std::to_string(pdf.pages) +
                                    " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                                    std::to_string(pdf.font) + " 0 R >> " + resources +
                                    " >> /Contents " + contents + " >>");
    pdf.writer.set(pdf.catalog,
                   "<< /Type /Catalog /Pages " + std::to_string(pdf.pages) + " 0 R >>");
    pdf.writer.set(pdf.pages,
                   "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    return pdf.writer.finish(pdf.catalog);
}

// Writes an indirect reference with generation 0: 7 becomes "7 0 R".
std::string ref(int number) {
    return std::to_string(number) + " 0 R";
}

}  // namespace

TEST(Pdf, OnePageGivesItsTextAndKeepsTheBytes) {
    TempDir dir;
    const std::string bytes = text_pdf({{"Hello PDF world", "Second line"}});
    write_file(dir / "letter.pdf", bytes);
    const AttachmentPdf pdf = read_pdf(dir / "letter.pdf");
    EXPECT_EQ(pdf.bytes, bytes);
    EXPECT_EQ(pdf.text, "Hello PDF world\nSecond line");
    // The literal above holds on every machine; where pdftotext is installed, it confirms that the
    // literal is also what an independent reader gives.
    if (const auto expected = pdftotext(dir / "letter.pdf")) {
        EXPECT_EQ(pdf.text, *expected);
    }
}

TEST(Pdf, PagesAreJoinedInOrderWithNothingBetween) {
    TempDir dir;
    write_file(dir / "pages.pdf", text_pdf({{"First page"}, {"Second page", "more"}, {"Third"}}));
    const AttachmentPdf pdf = read_pdf(dir / "pages.pdf");
    // Each page ends its last block with a blank line, as pdftotext writes it.
    EXPECT_EQ(pdf.text, "First page\n\nSecond page\nmore\n\nThird");
    // Neither side has a blank line after "Third": the helper trims the tool's output, and the
    // extracted text is expected without one.
    if (const auto expected = pdftotext(dir / "pages.pdf")) {
        EXPECT_EQ(pdf.text, *expected);
    }
}

TEST(Pdf, BrokenCrossReferenceTableIsRebuilt) {
    TempDir dir;
    const std::string good = text_pdf({{"Still readable"}});
    // The first match is the table's own keyword. The later "startxref" also ends in these
    // letters, but it stands after the table.
    const std::size_t xref = good.find("xref\n");
    ASSERT_NE(xref, std::string::npos);
    std::string wrong_offsets = good;
    // Cross-reference entries are 20 bytes long, so each step lands at the same place in the next
    // entry. Ten bytes are replaced by ten, which keeps the file's length and leaves the trailer
    // and startxref where they were.
    for (std::size_t i = good.find("0000000", xref + 30); i < good.find("trailer"); i += 20) {
        wrong_offsets.replace(i, 10, "0000000003");
    }
    // Each case breaks a different link in the chain: the offsets in the table, the table itself,
    // and the pointer to it, which is sent far past the end of the file. The page objects are
    // intact in all three, so the text can still be found by scanning for them. The handwritten
    // trailer names object 1 as the root and so depends on text_pdf giving the catalog that
    // number.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"offsets.pdf", wrong_offsets},
        {"no-xref.pdf", good.substr(0, xref) + "trailer\n<< /Root 1 0 R >>\n%%EOF\n"},
        {"bad-start.pdf", good.substr(0, good.rfind("startxref")) + "startxref\n999999\n%%EOF\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const AttachmentPdf pdf = read_pdf(dir / c.name);
        // Rebuilding affects just the reading; the attachment still carries the damaged bytes as
        // they are on disk.
        EXPECT_EQ(pdf.bytes, c.bytes);
        EXPECT_EQ(pdf.text, "Still readable") << c.name;
        if (const auto expected = pdftotext(dir / c.name)) {
            EXPECT_EQ(pdf.text, *expected) << c.name;
        }
    }
}

TEST(Pdf, UnreadableDocumentsGiveEmptyTextAndKeepTheBytes) {
    TempDir dir;
    const std::string good = text_pdf({{"Some text"}});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage.pdf", "this is not a PDF"},
        {"empty.pdf", ""},
        {"header-only.pdf", "%PDF-1.7\n"},
        {"half.pdf", good.substr(0, 60)},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        // Even a file that isn't a PDF at all must come back as AttachmentPdf, because read_pdf
        // fails on a note. The sign of failure is the empty text.
        const AttachmentPdf pdf = read_pdf(dir / c.name);
        EXPECT_EQ(pdf.bytes, c.bytes) << c.name;
        EXPECT_EQ(pdf.text, "") << c.name;
    }
}

TEST(Pdf, APageThatCantBeReadEmptiesTheWholeText) {
    // The page tree promises two pages but holds one.
    std::string bytes = text_pdf({{"Only page"}});
    const std::size_t count = bytes.find("/Count 1");
    ASSERT_NE(count, std::string::npos);
    // Old and new text are both 8 bytes long, so the offsets in the cross-reference table stay
    // right and the count is the one thing wrong.
    bytes.replace(count, 8, "/Count 2");
    // The unchanged document is read first, to show that the empty result below comes from the
    // count.
    EXPECT_EQ(pdf_text(text_pdf({{"Only page"}})), "Only page");
    EXPECT_EQ(pdf_text(bytes), "");
}

TEST(Pdf, StreamsAreBoundedByTheirDecodedSize) {
    PagePdf pdf = start_page_pdf();
    const std::string content = page_content({"Bounded"});
    const int stream = pdf.writer.add(pdf_stream(content));
    const std::string bytes = finish_page_pdf(pdf, ref(stream));
    // The limit is inclusive: a stream of exactly that many bytes is read. One byte less gives no
    // text at all, not a shortened page.
    EXPECT_EQ(pdf_text(bytes, content.size()), "Bounded");
    EXPECT_EQ(pdf_text(bytes, content.size() - 1), "");

    // The bound is on the decoded bytes, whatever the stored size.
    PagePdf flate = start_page_pdf();
    // Spaces between operators mean nothing in page content, so the padding adds 5000 decoded
    // bytes and leaves the text as it was.
    const std::string padded = content + std::string(5000, ' ');
    const std::string packed = fixtures::zlib_compress(padded);
    // With the stored size known to be under 1000, the refusal at a limit of 1000 below can't be
    // due to the stored bytes.
    ASSERT_LT(packed.size(), 1000u);
    const int packed_stream = flate.writer.add(pdf_stream(packed, " /Filter /FlateDecode"));
    const std::string flate_bytes = finish_page_pdf(flate, ref(packed_stream));
    EXPECT_EQ(pdf_text(flate_bytes, padded.size()), "Bounded");
    EXPECT_EQ(pdf_text(flate_bytes, 1000), "");
}

TEST(Pdf, AStreamDecodingPastTheLimitRefusesTheDocument) {
    // The text operators come first and fit well within the limit, yet the padding carries the
    // stream past it by their length. No limit is passed below, so this exercises the default one.
    const std::string content = page_content({"Bomb"}) + std::string(kPdfStreamLimit, ' ');
    const std::string packed = fixtures::zlib_compress(content);
    PagePdf pdf = start_page_pdf();
    const int stream = pdf.writer.add(pdf_stream(packed, " /Filter /FlateDecode"));
    EXPECT_EQ(pdf_text(finish_page_pdf(pdf, ref(stream))), "");
}

TEST(Pdf, LargeImagesDoNotCountUnlessUsedAsSomethingElse) {
    const std::string content = page_content({"Picture page"});
    // 50 by 100 pixels at one grey byte each make 5000 bytes, matching the dictionary below and
    // five times the limit used here.
    const std::string pixels(5000, '\x7F');
    const std::string image_dict =
        " /Type /XObject /Subtype /Image /Width 50 /Height 100 "
        "/ColorSpace /DeviceGray /BitsPerComponent 8";
    const std::uint64_t limit = 1000;
    {
        PagePdf pdf = start_page_pdf();
        const int image = pdf.writer.add(pdf_stream(pixels, image_dict));
        // The `cm` operator stretches the image's unit square to 50 by 100 points at (72, 72), and
        // q and Q keep that change from reaching anything else. The image is really drawn, not
        // just listed in the resources.
        const int stream = pdf.writer.add(pdf_stream(content + " q 50 0 0 100 72 72 cm /Im1 Do Q"));
        const std::string bytes =
            finish_page_pdf(pdf, ref(stream), "/XObject << /Im1 " + ref(image) + " >>");
        EXPECT_EQ(pdf_text(bytes, limit), "Picture page");
        EXPECT_EQ(pdf_text(bytes), "Picture page");
    }
    {
        // The same stream also named as page content is decoded as content, so it counts.
        PagePdf pdf = start_page_pdf();
        const int image = pdf.writer.add(pdf_stream(pixels, image_dict));
        const int stream = pdf.writer.add(pdf_stream(content));
        // An array in /Contents is read as one run of content, so the reader has to decode the
        // image's 5000 bytes as well.
        const std::string bytes = finish_page_pdf(pdf, "[" + ref(stream) + " " + ref(image) + "]",
                                                  "/XObject << /Im1 " + ref(image) + " >>");
        EXPECT_EQ(pdf_text(bytes, limit), "");
    }
    {
        // A font program is read whole by the reader, so it counts too.
        PagePdf pdf = start_page_pdf();
        const int program = pdf.writer.add(pdf_stream(pixels, " /Length1 5000"));
        const int descriptor = pdf.writer.add(
            "<< /Type /FontDescriptor /FontName /Fake /Flags 32 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
            ref(program) + " >>");
        // Replaces the Helvetica body under the same object number, so the page's /F1 entry leads
        // to the embedded font without further changes.
        pdf.writer.set(pdf.font,
                       "<< /Type /Font /Subtype /TrueType /BaseFont /Fake "
                       "/FontDescriptor " +
                           ref(descriptor) + " >>");
        const int stream = pdf.writer.add(pdf_stream(content));
        EXPECT_EQ(pdf_text(finish_page_pdf(pdf, ref(stream)), limit), "");
    }
}
