/*
 * Builds small PDF, PNG, ZIP and DOCX files in memory and checks them in two ways. Exact offsets,
 * sizes and marker bytes pin the layout, and reading the files back shows that they hold what was
 * put in. The reading is done by the program's own extraction code, by stb_image and, where
 * tool_output gives a result, by pdftotext and unzip. Sizes written as plain numbers belong to the
 * exact sample texts, so changing a text means working them out again.
 */
#include "selftest/testdata.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>

#include "base/unicode.h"
#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "plan/repo.h"
#include "test_util.h"

namespace {

// What a machine tool makes of a file; none under Windows, where the tools aren't run. Natively
// the tool must run and succeed, so that a file it refuses fails the test.
std::optional<std::string> tool_output(const std::string& command_before_path,
                                       const std::filesystem::path& file,
                                       const std::string& after = "") {
    // The path is quoted for the shell, but the text after it is added as it stands and must bring
    // its own leading space. For the PDF, the " -" behind the path makes pdftotext write to
    // standard output.
    const std::string command =
        command_before_path + " " + fixtures::shell_quote(path_to_string(file)) + after;
    std::optional<std::string> output = fixtures::run_tool(command);
#ifndef _WIN32
    // Records a failure without ending the test. The caller gets no value and skips its
    // comparison.
    EXPECT_TRUE(output.has_value()) << command;
#endif
    return output;
}

// The text &amp; becomes &amp;amp;, so input that looks escaped is escaped again, while the
// ampersands the function adds itself are left alone. Quotes stay as they are, which suits text
// between tags but not attribute values.
TEST(XmlEscape, ReplacesEachMarkupCharacterOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {"&amp;", "&amp;amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        {"\"quoted\" 'single'", "\"quoted\" 'single'"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

TEST(PdfBytes, HasTheLayoutOfTheSelfTestPdf) {
    const std::string pdf = pdf_bytes("Self-test PDF");
    EXPECT_EQ(pdf.size(), 615u);
    EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n1 0 obj\n"));
    // The offsets must agree with the xref table checked below, since PDF readers jump to objects
    // by it. The header line takes 9 bytes, so object 1 starts at 9; the table itself starts at
    // 432, the number given after startxref.
    for (const auto& [object, offset] : {std::pair{"1 0 obj", 9},
                                         {"2 0 obj", 58},
                                         {"3 0 obj", 115},
                                         {"4 0 obj", 241},
                                         {"5 0 obj", 335},
                                         {"xref", 432}})
        EXPECT_EQ(pdf.find(object), static_cast<std::size_t>(offset)) << object;
    // The length 44 counts the bytes from BT to ET without the newline behind them: 23 up to the
    // bracket, 15 for the bracketed text and 6 for the rest. A longer text changes it and moves
    // what follows.
    EXPECT_NE(pdf.find("4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 18 Tf 72 720 Td (Self-test PDF) "
                       "Tj ET\nendstream\nendobj\n"),
              std::string::npos);
    // Each entry takes exactly 20 bytes, as PDF requires; the space before the newline is part of
    // that.
    EXPECT_NE(pdf.find("xref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n"
                       "0000000058 00000 n \n0000000115 00000 n \n0000000241 00000 n \n"
                       "0000000335 00000 n \n"),
              std::string::npos);
    EXPECT_TRUE(pdf.ends_with("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n432\n%%EOF\n"));
}

TEST(PdfBytes, EscapesParenthesesButNotBackslashes) {
    const std::string pdf = pdf_bytes("a (b) \\c");
    // Parentheses delimit a PDF string, so those in the text get a backslash. The backslash before
    // c goes through single, as this expectation pins.
    EXPECT_NE(pdf.find("Td (a \\(b\\) \\c) Tj ET"), std::string::npos);
}

TEST(PdfBytes, ReadsBackAsItsText) {
    testutil::TempDir dir;
    const auto file = dir / "report.pdf";
    testutil::write_file(file, pdf_bytes("Self-test PDF"));
    const AttachmentContent content = read_attachment_content(file);
    ASSERT_TRUE(std::holds_alternative<AttachmentPdf>(content));
    // Trimmed because extraction adds white space around the text; pdftotext, for one, ends a page
    // with a form feed.
    EXPECT_EQ(trim_unicode_space(std::get<AttachmentPdf>(content).text), "Self-test PDF");
    if (const auto text = tool_output("pdftotext -enc UTF-8", file, " -")) {
        EXPECT_EQ(trim_unicode_space(*text), "Self-test PDF");
    }
}

TEST(PngBytes, DecodesToSixteenPixelsOfOneColour) {
    const std::string png = png_bytes();
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // With more than 33 bytes, the reads at 24 and 25 below stay in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The IHDR data starts at 16 with 4 bytes each for width and height, which puts the bit depth
    // at 24 and the colour type at 25.
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    // The chunk type is followed by its checksum, which is the same in all PNG files because IEND
    // has no data.
    EXPECT_TRUE(png.ends_with(std::string("IEND\xae\x42\x60\x82", 8)));
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels per pixel whatever the file has; channels still
    // reports the file's own count, so the check for 4 below shows that the alpha is really
    // stored.
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(channels, 4);
    for (int i = 0; i < 16; ++i) {
        // Pixels lie row after row without padding, 4 bytes each, so pixel 5 starts at byte 20.
        const unsigned char* p = pixels + 4 * i;
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{15, 95, 99, 255}))
            << "pixel " << i;
    }
    // stb_image allocates the pixels and leaves freeing them to the caller.
    stbi_image_free(pixels);
}

TEST(ZipBytes, HoldsItsEntriesDeflatedAndInOrder) {
    const std::string zip = zip_bytes({{"a.txt", "hello"}, {"dir/b.txt", std::string(2000, 'b')}});
    ASSERT_TRUE(zip.starts_with("PK\x03\x04"));
    // In a ZIP local header the compression method starts at byte 8, and method 8 is deflate.
    EXPECT_EQ(zip[8], 8) << "the first entry is deflated";
    const auto entries = zip_entries(zip);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    // The sizes are those of the unpacked content: the 2000 equal letters count in full although
    // they pack into far less.
    EXPECT_EQ(*entries, (std::vector<ZipEntry>{{"a.txt", 5}, {"dir/b.txt", 2000}}));
    const auto hello = read_zip_entry(zip, "a.txt", 100);
    // There are two layers to check: the outer one holds an error if reading failed, the inner one
    // is empty if there is no content to give.
    ASSERT_TRUE(hello.has_value() && hello->has_value());
    EXPECT_EQ(**hello, "hello");

    testutil::TempDir dir;
    const auto file = dir / "logs.zip";
    testutil::write_file(file, zip_bytes({{"a.txt", "hello"}}));
    if (const auto listing = tool_output("unzip -Z1", file)) {
        EXPECT_EQ(*listing, "a.txt\n");
    }
    if (const auto text = tool_output("unzip -p", file, " a.txt")) {
        EXPECT_EQ(*text, "hello");
    }
    // The -t option unpacks every entry and compares checksums, which a listing doesn't do.
    if (const auto test = tool_output("unzip -tq", file)) {
        EXPECT_NE(test->find("No errors"), std::string::npos);
    }
}

// A ZIP without entries still has its end record, so it must read as a valid archive and not as an
// error.
TEST(ZipBytes, OfNoEntriesIsAnEmptyArchive) {
    const auto entries = zip_entries(zip_bytes({}));
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_TRUE(entries->empty());
}

TEST(DocxBytes, IsAPackageOfThreePartsThatReadsBackAsItsText) {
    const std::string docx = docx_bytes("Self-test document");
    const auto entries = zip_entries(docx);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    // The first two parts don't depend on the text, so their sizes are fixed. The third grows with
    // the text and is compared in full below.
    EXPECT_EQ((*entries)[0], (ZipEntry{"[Content_Types].xml", 412}));
    EXPECT_EQ((*entries)[1], (ZipEntry{"_rels/.rels", 280}));
    EXPECT_EQ((*entries)[2].name, "word/document.xml");
    const auto document = read_zip_entry(docx, "word/document.xml", 10000);
    ASSERT_TRUE(document.has_value() && document->has_value());
    EXPECT_EQ(**document,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
              "<w:p><w:r><w:t>Self-test document</w:t></w:r></w:p></w:body></w:document>");
    const auto text = docx_text(docx);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(trim_unicode_space(*text), "Self-test document");

    testutil::TempDir dir;
    const auto file = dir / "notes.docx";
    testutil::write_file(file, docx);
    if (const auto listing = tool_output("unzip -Z1", file)) {
        EXPECT_EQ(*listing, "[Content_Types].xml\n_rels/.rels\nword/document.xml\n");
    }
}

TEST(DocxBytes, MakesOneParagraphPerLine) {
    // Empty text gives no paragraph at all. In the last case the \r\n counts as one line end, the
    // blank line gives an empty paragraph, the final newline adds none, and the ampersand is
    // escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"one", "<w:p><w:r><w:t>one</w:t></w:r></w:p>"},
        {"a\nb", "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
        {"a\r\n\nb & c\n",
         "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t></w:t></w:r></w:p>"
         "<w:p><w:r><w:t>b &amp; c</w:t></w:r></w:p>"},
    };
    for (const auto& [text, paragraphs] : cases) {
        const auto document = read_zip_entry(docx_bytes(text), "word/document.xml", 10000);
        ASSERT_TRUE(document.has_value() && document->has_value());
        const std::string& xml = **document;
        // The XML declaration and the opening tags take 146 bytes and the closing tags 22, so the
        // paragraphs must fill exactly the space between. For "one" they take 36 bytes, which
        // makes 204 in all.
        EXPECT_EQ(xml.size(), 146 + paragraphs.size() + 22) << text;
        EXPECT_EQ(xml.substr(146, paragraphs.size()), paragraphs) << text;
        EXPECT_TRUE(xml.ends_with("</w:body></w:document>"));
    }
}

}  // namespace
