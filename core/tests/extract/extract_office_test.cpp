// Office documents: the XML text walk, the .docx, .xlsx and .pptx readers, their limits, and
// hostile or broken XML.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "extract/extract.h"
#include "extract/extract_fixtures.h"
#include "plan/repo.h"
#include "test_util.h"

namespace {

using fixtures::make_docx;
using fixtures::make_zip;
using fixtures::note_of;
using fixtures::text_of;
using testutil::TempDir;
using testutil::write_file;

using Texts = std::vector<std::string>;

// `head`, then blanks, then `before_cut` so that it ends exactly at byte `limit`, then
// `after_cut`.
std::string cut_at(std::uint64_t limit, const std::string& head, const std::string& before_cut,
                   const std::string& after_cut) {
    // `head` and `before_cut` together must not be longer than `limit`, or the unsigned
    // subtraction wraps round. Callers choose `head` to end between elements, so the blanks add no
    // text of their own.
    std::string xml = head;
    xml.append(limit - head.size() - before_cut.size(), ' ');
    xml += before_cut;
    xml += after_cut;
    return xml;
}

// Leaves the document and body elements open; `word` closes them, while the limit test closes them
// itself beyond the cut.
const char* const kWordHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

std::string word(const std::string& body) {
    return kWordHead + body + "</w:body></w:document>";
}

// An empty `shared` or `workbook` leaves that part out of the archive altogether, which is how the
// tests for missing parts are made. Sheets are stored in the order given, not sorted.
std::string xlsx(const std::string& shared, const std::string& workbook,
                 const std::vector<std::pair<std::string, std::string>>& sheets) {
    std::vector<fixtures::ZipFile> files = {{"[Content_Types].xml", "<Types/>"}};
    if (!workbook.empty()) files.push_back({"xl/workbook.xml", workbook});
    if (!shared.empty()) files.push_back({"xl/sharedStrings.xml", shared});
    for (const auto& [name, xml] : sheets) files.push_back({name, xml});
    return make_zip(files);
}

std::string worksheet(const std::string& rows) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" +
           rows + "</sheetData></worksheet>";
}

// One text box with a single run per paragraph. No paragraphs gives a valid slide without text.
std::string slide(const std::vector<std::string>& paragraphs) {
    std::string xml =
        "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:cSld><p:spTree><p:sp><p:txBody>";
    for (const std::string& text : paragraphs)
        xml += "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
    return xml + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

}  // namespace

TEST(XmlElementTexts, GathersTextOfTElementsPerEntry) {
    // The cases fix these rules: elements are matched by local name, whatever the prefix and even
    // if it isn't declared; only text inside `t` counts, CDATA included; a tab or break adds its
    // character once, whether written as an empty element or as a pair. Text in a `t` outside any
    // `p` becomes an entry of its own. `<p/>` gives no entry, but `<p></p>` gives an empty one.
    const struct {
        const char* xml;
        Texts expected;
    } cases[] = {
        {"<r><w:p><w:t>a</w:t><w:t>b</w:t></w:p><w:p><w:t>c</w:t></w:p></r>", {"ab", "c"}},
        {"<p><t>a</t><tab/><t>b</t><br/><t>c</t><tab></tab><br></br></p>", {"a\tb\nc\t"}},
        {"<p><t>&lt;&gt;&amp;&apos;&quot;&#65;&#x263A;</t></p>", {"<>&'\"A\u263A"}},
        {"<p>out<t>in<![CDATA[cd]]><!--c-->side</t>tail</p>", {"inside"}},
        {"<p><t xml:space=\"preserve\"> a </t></p>", {" a "}},
        {"<r><p><t>one</t></p><t>two</t></r>", {"one", "two"}},
        {"<r><p/><p><t>x</t></p><p></p></r>", {"x", ""}},
        {"<r><a:p xmlns:a=\"urn:a\"><a:t>x</a:t></a:p><q:p "
         "xmlns:q=\"urn:q\"><q:t>y</q:t></q:p></r>",
         {"x", "y"}},
        {"<r><x:p><x:t>undeclared prefix</x:t></x:p></r>", {"undeclared prefix"}},
        {"", {}},
        {"not xml at all", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_element_texts(c.xml, "p"), c.expected) << c.xml;
}

TEST(XmlElementTexts, StopsAtTheFirstErrorWithWhatItGathered) {
    // The entry being read when the error comes is kept as far as it got: "bro" before the wrong
    // end tag, "bad " before the invalid byte. `&nbsp;` is an error because XML itself knows only
    // five named entities, and a second root element is one because a document has a single root.
    const struct {
        const char* xml;
        Texts expected;
    } cases[] = {
        {"<r><p><t>good</t></p><p><t>bro</x></p><p><t>never</t></p></r>", {"good", "bro"}},
        {"<r><p><t>a&nbsp;b</t></p><p><t>never</t></p></r>", {"a"}},
        {"<r><p><t>fine</t></p><p><t>bad \xFF byte</t></p></r>", {"fine", "bad "}},
        {"<r><p><t>cut</t></p><p><t>in the mid", {"cut", "in the mid"}},
        {"<r><p><t>first</t></p></r><r><p><t>second root</t></p></r>", {"first"}},
        {"<r><p><t>whole</t></p><p><t>x</t><br/", {"whole", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_element_texts(c.xml, "p"), c.expected) << c.xml;
}

TEST(XmlElementTexts, DeclaredEntitiesAppendNothingAndNothingIsFetched) {
    TempDir dir;
    write_file(dir / "secret.txt", "SECRET");
    const std::string url = "file:///" + path_to_string(dir / "secret.txt");
    // One entity has its text in the document and the other names a file that really exists, so a
    // reader that expands either would show "Company" or "SECRET" between the letters.
    const std::string external = "<!DOCTYPE d [<!ENTITY co \"Company\"><!ENTITY leak SYSTEM \"" +
                                 url + "\">]><d><p><t>x&co;y&leak;z</t></p></d>";
    EXPECT_EQ(xml_element_texts(external, "p"), Texts{"xyz"});

    // Here the document type itself points to the file; the text must come out as if it didn't.
    const std::string dtd = "<!DOCTYPE d SYSTEM \"" + url + "\"><d><p><t>x</t></p></d>";
    EXPECT_EQ(xml_element_texts(dtd, "p"), Texts{"x"});
}

TEST(XmlElementTexts, EntityBombsDoNotExpand) {
    // Ten levels of ten references each: a billion "lol"s if they expanded.
    std::string laughs = "<!DOCTYPE d [<!ENTITY l0 \"lol\">";
    // Each level multiplies by ten, so `l9` stands for 10^9 copies of three letters, about 3 GB.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // The paragraph with the bomb stays as an empty entry and reading goes on after it. The same
    // reference in an attribute value must be harmless too.
    laughs +=
        "]><d><p><t>before</t></p><p><t>&l9;</t></p><p><t>after</t></p>"
        "<sheet name=\"&l9;\"/></d>";
    EXPECT_EQ(xml_element_texts(laughs, "p"), (Texts{"before", "", "after"}));

    // One large entity referenced many times.
    std::string quadratic =
        "<!DOCTYPE d [<!ENTITY big \"" + std::string(100000, 'x') + "\">]><d><p><t>";
    // 20,000 references to 100,000 characters would make 2 billion, without any nesting that a
    // depth limit could catch.
    for (int i = 0; i < 20000; ++i) quadratic += "&big;";
    quadratic += "</t></p><p><t>after</t></p></d>";
    EXPECT_EQ(xml_element_texts(quadratic, "p"), (Texts{"", "after"}));
}

TEST(PartNumber, ReadsTheDigitsBeforeTheLastXml) {
    // 4294967295 is the largest 32-bit value; one more doesn't wrap round but gives 0, the same as
    // a name without digits. The last ".xml" counts even if more follows it, as in "a7.xml.bak",
    // and upper case doesn't match.
    const struct {
        const char* name;
        std::uint32_t number;
    } cases[] = {
        {"ppt/slides/slide12.xml", 12},
        {"xl/worksheets/sheet007.xml", 7},
        {"ppt/slides/slide.xml", 0},
        {"slide4294967295.xml", 4294967295u},
        {"slide4294967296.xml", 0},
        {"a7.xml.b3.xml", 3},
        {"a7.xml.bak", 7},
        {"slide3.XML", 0},
        {"no-suffix", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(part_number(c.name), c.number) << c.name;
}

TEST(Docx, ParagraphsAreJoinedAndTrimmed) {
    TempDir dir;
    // Only the ends of the whole text are trimmed. The empty paragraph in the middle stays as a
    // blank line.
    write_file(dir / "report.docx",
               make_docx(fixtures::docx_document({"  Title", "Body", "", "End  "})));
    EXPECT_EQ(text_of(read_attachment_content(dir / "report.docx")), "Title\nBody\n\nEnd");

    // Runs of one paragraph are joined without a separator, so the blank in "break " has to
    // survive. A paragraph in a table cell comes out as a line like any other.
    write_file(dir / "runs.docx",
               make_docx(word("<w:p><w:r><w:t>Tab</w:t><w:tab/><w:t>and</w:t><w:br/>"
                              "<w:t xml:space=\"preserve\">break </w:t></w:r><w:r><w:t>runs"
                              "</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t>"
                              "</w:r></w:p></w:tc></w:tr></w:tbl>")));
    EXPECT_EQ(text_of(read_attachment_content(dir / "runs.docx")), "Tab\tand\nbreak runs\ncell");
}

TEST(Docx, FailuresNameTheFile) {
    TempDir dir;
    // A sound archive without the main part, so the complete message can be compared.
    write_file(dir / "report.docx", make_zip({{"word/other.xml", "<x/>"}}));
    EXPECT_EQ(note_of(read_attachment_content(dir / "report.docx")),
              "report.docx couldn't be read: word/document.xml is missing");

    // Not a zip at all. The reason after the prefix isn't pinned down here, only that there is
    // one.
    write_file(dir / "fake.docx", "just text");
    const std::string note = note_of(read_attachment_content(dir / "fake.docx"));
    EXPECT_TRUE(note.starts_with("fake.docx couldn't be read: ")) << note;
    EXPECT_GT(note.size(), std::string("fake.docx couldn't be read: ").size());
}

TEST(Docx, MalformedOrHostileXmlYieldsTheTextBeforeTheFault) {
    TempDir dir;
    // `</w:r>` closes an open `w:t`, which stops the parser: "Also" was already gathered, "Lost"
    // comes after the fault.
    write_file(dir / "broken.docx",
               make_docx(word("<w:p><w:r><w:t>Kept</w:t></w:r></w:p><w:p><w:r><w:t>Also</w:r>"
                              "</w:p><w:p><w:r><w:t>Lost</w:t></w:r></w:p>")));
    EXPECT_EQ(text_of(read_attachment_content(dir / "broken.docx")), "Kept\nAlso");

    std::string bomb = "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\">";
    // `a` is ten characters and each of the ten letters from `b` to `k` multiplies by ten, so
    // `&k;` would be 10^11 characters.
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int k = 0; k < 10; ++k) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]>";
    write_file(dir / "bomb.docx",
               make_docx(bomb + "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>Safe &k;"
                                "</w:t></w:r></w:p></w:body></w:document>"));
    // "Safe " loses its last blank to the trimming, as the entity adds nothing after it.
    EXPECT_EQ(text_of(read_attachment_content(dir / "bomb.docx")), "Safe");
}

TEST(Docx, DocumentIsCutAtItsLimit) {
    TempDir dir;
    const std::string xml =
        cut_at(kDocxDocumentLimit, kWordHead + std::string("<w:p><w:r><w:t>kept</w:t></w:r></w:p>"),
               "<w:p><w:r><w:t>cutoff",
               "-beyond</w:t></w:r></w:p><w:p><w:r>"
               "<w:t>after</w:t></w:r></w:p></w:body></w:document>");
    write_file(dir / "long.docx", make_docx(xml));
    EXPECT_EQ(text_of(read_attachment_content(dir / "long.docx")), "kept\ncutoff");
}

TEST(Xlsx, RowsOfEachSheetUnderTheirNames) {
    TempDir dir;
    // Index 0 is "Name", 1 is "Rich text", joined from two runs, and 2 is "Total".
    const std::string shared =
        "<sst xmlns=\"urn:s\"><si><t>Name</t></si><si><r><t>Rich </t></r><r><t>text</t></r></si>"
        "<si><t>Total</t></si></sst>";
    const std::string workbook =
        "<workbook xmlns=\"urn:s\" xmlns:r=\"urn:r\"><sheets><sheet name=\"People &amp; Co\" "
        "sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Sums\" sheetId=\"2\"></sheet></sheets>"
        "</workbook>";
    // Cells of type `s` hold an index into the shared strings. " +1 " is accepted as 1, while 7,
    // -1, "x" and an empty value find nothing and leave the cell empty. Such a cell still takes
    // its column, so row 5 has three tabs between "1" and "Total".
    const std::string first = worksheet(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v> +1 </v></c></row>"
        "<row r=\"2\"><c t=\"s\"><v>7</v></c><c t=\"s\"><v></v></c></row>"  // all empty: left out
        "<row r=\"3\"><c><v>1</v></c><c/><c><v>3</v></c></row>"             // <c/> adds nothing
        "<row r=\"4\"><c><v>1</v></c><c></c><c><v>3</v></c></row>"          // <c></c> adds ""
        "<row r=\"5\"><c t=\"inlineStr\"><is><t>inline</t></is></c><c t=\"b\"><v>1</v></c>"
        "<c t=\"s\"><v>-1</v></c><c t=\"s\"><v>x</v></c><c t=\"s\"><v>2</v></c></row>");
    // The formula is ignored; only the stored value is shown.
    const std::string second = worksheet("<row><c t=\"str\"><f>SUM(A1)</f><v>42</v></c></row>");
    // An index too large for an integer must give an empty cell, not wrap round to a valid index.
    const std::string third = worksheet(
        "<row><c t=\"s\"><v>99999999999999999999</v></c>"
        "<c><v>last</v></c></row>");
    // Sheets are stored out of order on purpose: they are sorted by part number, so 10 comes after
    // 2, not before it as text would sort. Names go by position; the third sheet has none and is
    // called "Sheet 3", not "Sheet 10". The .rels part must not count as a sheet.
    write_file(dir / "book.xlsx", xlsx(shared, workbook,
                                       {{"xl/worksheets/sheet10.xml", third},
                                        {"xl/worksheets/sheet1.xml", first},
                                        {"xl/worksheets/sheet2.xml", second},
                                        {"xl/worksheets/_rels/sheet1.xml.rels", "<r/>"}}));
    EXPECT_EQ(text_of(read_attachment_content(dir / "book.xlsx")),
              "## People & Co\n"
              "Name\tRich text\n"
              "1\t3\n"
              "1\t\t3\n"
              "inline\t1\t\t\tTotal\n"
              "\n"
              "## Sums\n"
              "42\n"
              "\n"
              "## Sheet 3\n"
              "\tlast");
}

TEST(Xlsx, MissingPartsGiveEmptyTablesAndNumberedTitles) {
    TempDir dir;
    write_file(dir / "bare.xlsx",
               xlsx("", "",
                    {{"xl/worksheets/sheet1.xml",
                      worksheet("<row><c t=\"s\"><v>0</v></c><c><v>5</v></c></row>")}}));
    // Without shared strings the first cell is empty but keeps its column. The tab at the start of
    // the row shows that rows aren't trimmed.
    EXPECT_EQ(text_of(read_attachment_content(dir / "bare.xlsx")), "## Sheet 1\n\t5");

    write_file(dir / "none.xlsx", xlsx("<sst><si><t>unused</t></si></sst>", "", {}));
    // A workbook without worksheets is an empty text, not a note about a failure.
    EXPECT_EQ(text_of(read_attachment_content(dir / "none.xlsx")), "");
}

TEST(Xlsx, BrokenWorksheetKeepsTheRowsBeforeTheFault) {
    TempDir dir;
    // Unlike a Word paragraph, a row counts only once it is complete, so "bad" is lost with its
    // row. The fault ends this sheet alone; the next one is still read.
    write_file(dir / "broken.xlsx",
               xlsx("", "",
                    {{"xl/worksheets/sheet1.xml",
                      "<worksheet><sheetData><row><c><v>ok</v></c></row><row><c><v>bad"
                      "</c></row></sheetData></worksheet>"},
                     {"xl/worksheets/sheet2.xml", worksheet("<row><c><v>next</v></c></row>")}}));
    EXPECT_EQ(text_of(read_attachment_content(dir / "broken.xlsx")),
              "## Sheet 1\nok\n\n## Sheet 2\nnext");
}

TEST(Xlsx, PartsAreCutAtTheirLimits) {
    TempDir dir;
    // The shared strings end in the middle of their second string.
    const std::string shared = cut_at(kXlsxPartLimit, "<sst><si><t>first</t></si>", "<si><t>cutoff",
                                      "-beyond</t></si><si><t>third</t></si></sst>");
    // The workbook's second name ends right at its limit; the third lies beyond.
    const std::string workbook =
        cut_at(kXlsxWorkbookLimit, "<workbook><sheets><sheet name=\"One\"/>",
               "<sheet name=\"Two\"/>", "<sheet name=\"Three\"/></sheets></workbook>");
    // The sheet's second row ends right at its limit; the third lies beyond.
    const std::string sheet =
        cut_at(kXlsxPartLimit, "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row>",
               "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c></row>",
               "<row><c><v>beyond</v></c></row></sheetData></worksheet>");
    write_file(dir / "huge.xlsx",
               xlsx(shared, workbook,
                    {{"xl/worksheets/sheet1.xml", sheet},
                     {"xl/worksheets/sheet2.xml", worksheet("<row><c><v>a</v></c></row>")},
                     {"xl/worksheets/sheet3.xml", worksheet("<row><c><v>b</v></c></row>")}}));
    // The limits meet in one result: index 1 gives the half string "cutoff", index 2 lies beyond
    // the cut and leaves an empty cell after the tab, and the third sheet falls back to its number
    // because its name was cut off.
    EXPECT_EQ(text_of(read_attachment_content(dir / "huge.xlsx")),
              "## One\nfirst\ncutoff\t\n\n## Two\na\n\n## Sheet 3\nb");
}

TEST(Pptx, SlidesInPartNumberOrderWithHeadings) {
    TempDir dir;
    // Headings count positions, so slide10 becomes "Slide 3". Paragraphs that are empty or blank
    // are dropped, but " Title " keeps its own blanks, and a slide without text still gets its
    // heading. Layouts and .rels parts aren't slides.
    write_file(dir / "deck.pptx",
               make_zip({{"[Content_Types].xml", "<Types/>"},
                         {"ppt/slides/slide10.xml", slide({"Tenth"})},
                         {"ppt/slides/slide2.xml", slide({})},
                         {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
                         {"ppt/slides/slide1.xml", slide({" Title ", "   ", "", "Point\tone"})},
                         {"ppt/slideLayouts/slideLayout1.xml", slide({"layout"})}}));
    EXPECT_EQ(text_of(read_attachment_content(dir / "deck.pptx")),
              "## Slide 1\n Title \nPoint\tone\n\n"
              "## Slide 2\n\n\n"
              "## Slide 3\nTenth");

    // An archive without slides gives empty text, not a note.
    write_file(dir / "empty.pptx", make_zip({{"ppt/presentation.xml", "<p/>"}}));
    EXPECT_EQ(text_of(read_attachment_content(dir / "empty.pptx")), "");
}

TEST(Pptx, SlideIsCutAtItsLimit) {
    TempDir dir;
    const std::string xml =
        cut_at(kPptxSlideLimit,
               "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><a:p><a:r><a:t>kept</a:t></a:r></a:p>",
               "<a:p><a:r><a:t>cutoff",
               "-beyond</a:t></a:r></a:p><a:p><a:r><a:t>after</a:t></a:r></a:p></p:sld>");
    // The limit holds for each slide by itself: the cut in the first leaves the second whole.
    write_file(dir / "long.pptx", make_zip({{"ppt/slides/slide1.xml", xml},
                                            {"ppt/slides/slide2.xml", slide({"next"})}}));
    EXPECT_EQ(text_of(read_attachment_content(dir / "long.pptx")),
              "## Slide 1\nkept\ncutoff\n\n## Slide 2\nnext");
}

TEST(Pptx, ReaderFailureNamesTheFile) {
    TempDir dir;
    const std::string zip = make_zip({{"ppt/slides/slide1.xml", slide({"x"})}});
    // The end record is 22 bytes here, so taking off 30 removes it and the last 8 bytes of the
    // central directory, and the archive can't be opened.
    write_file(dir / "cut.pptx", zip.substr(0, zip.size() - 30));
    const std::string note = note_of(read_attachment_content(dir / "cut.pptx"));
    EXPECT_TRUE(note.starts_with("cut.pptx couldn't be read: ")) << note;
}
