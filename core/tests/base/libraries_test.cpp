// Each third-party library, called once through the build's own include paths and link line,
// so a broken native or Windows library build shows up here first.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>
#include <libxml/xmlreader.h>
#include <re2/re2.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <utf8proc.h>
#include <yaml-cpp/yaml.h>
#include <zip.h>

#include <httplib.h>
#include <toml++/toml.h>
#include <dtl/dtl.hpp>
#include <nlohmann/json.hpp>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// yaml-cpp keeps a scalar as text until as<T>() asks for a type, so reading as std::string gives
// back the source spelling: the date is not reformatted and yes does not become true.
TEST(Libraries, YamlCppReadsAMappingAndKeepsDatesAndYesAsText) {
    YAML::Node doc = YAML::Load("title: Plan\ndue: 2026-11-16\ndone: yes\ntags: [a, b]\n");
    ASSERT_TRUE(doc.IsMap());
    EXPECT_EQ(doc["title"].as<std::string>(), "Plan");
    EXPECT_EQ(doc["due"].as<std::string>(), "2026-11-16");
    EXPECT_EQ(doc["done"].as<std::string>(), "yes");
    ASSERT_TRUE(doc["tags"].IsSequence());
    EXPECT_EQ(doc["tags"][1].as<std::string>(), "b");
}

TEST(Libraries, Re2MatchesAndCaptures) {
    int number = 0;
    // FullMatch must cover the whole input, and the captured digits are converted to an int:
    // "issue-42" leaves 42 in number.
    EXPECT_TRUE(RE2::FullMatch("issue-42", R"(issue-(\d+))", &number));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(RE2::FullMatch("issue-x", R"(issue-(\d+))"));
    // RE2 does not throw on a bad pattern; the object stays usable for asking ok(). Quiet keeps
    // the expected error out of the log.
    RE2 bad("(unclosed", RE2::Quiet);
    EXPECT_FALSE(bad.ok());
}

// Measures the source by seeking to its end, then reads it in one call. The source must not be
// open already; it is closed again but not freed, so the caller keeps its reference. A source that
// cannot be opened gives an empty string.
std::string read_whole_source(zip_source_t* source) {
    std::string bytes;
    if (zip_source_open(source) < 0) return bytes;
    zip_source_seek(source, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(zip_source_tell(source)));
    // The size query left the position at the end, so without this seek the read would return no
    // bytes.
    zip_source_seek(source, 0, SEEK_SET);
    zip_int64_t got = zip_source_read(source, bytes.data(), bytes.size());
    zip_source_close(source);
    // A failed read returns a negative count, which must not reach the size_t cast; it becomes an
    // empty string. A short read is cut to what arrived.
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

TEST(Libraries, LibzipRoundTripsADeflatedArchiveInMemory) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line that repeats\n";

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    ASSERT_NE(out, nullptr);
    // zip_close drops the writer's reference to the source. This extra reference keeps the
    // finished archive readable afterwards and is given back by zip_source_free below.
    zip_source_keep(out);
    zip_t* writer = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    ASSERT_NE(writer, nullptr);
    // The last argument 0 leaves the buffer owned by text. libzip reads it when the archive is
    // closed, so text must stay alive and unchanged until zip_close.
    zip_source_t* file = zip_source_buffer(writer, text.data(), text.size(), 0);
    zip_int64_t index = zip_file_add(writer, "notes/ä.txt", file, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(writer, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9),
              0);
    // Compression and writing happen here, not in zip_file_add, so the archive bytes can be read
    // only after this call succeeds.
    ASSERT_EQ(zip_close(writer), 0);
    std::string archive = read_whole_source(out);
    zip_source_free(out);
    ASSERT_GE(archive.size(), 4u);
    EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
    // The input is 200 lines of 20 bytes, 4000 in all. It repeats so much that the archive is
    // smaller even with its headers; stored uncompressed, it would be larger.
    EXPECT_LT(archive.size(), text.size());

    // This source also borrows its bytes, so archive has to outlive reader. Closing the reader
    // releases the source.
    zip_source_t* in = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    // ZIP_CHECKCONS adds stricter consistency checks on opening, so the archive just written must
    // pass more than a plain lookup.
    zip_t* reader = zip_open_from_source(in, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(reader, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(reader, "notes/ä.txt", 0, &stat), 0);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(stat.size, text.size());
    zip_file_t* entry = zip_fopen_index(reader, stat.index, 0);
    ASSERT_NE(entry, nullptr);
    // The buffer is sized up front because zip_fread fills existing memory; the returned count
    // shows that the whole entry came back in one read.
    std::string back(text.size(), '\0');
    EXPECT_EQ(zip_fread(entry, back.data(), back.size()), static_cast<zip_int64_t>(text.size()));
    zip_fclose(entry);
    zip_close(reader);
    EXPECT_EQ(back, text);
}

TEST(Libraries, LibxmlReaderTellsAnEmptyElementFromAnOpenClosePair) {
    const char xml[] = "<r><c/><c></c><c>x</c></r>";
    // The length leaves out the terminating NUL, which is not part of the XML document.
    xmlTextReaderPtr reader = xmlReaderForMemory(xml, sizeof xml - 1, nullptr, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    std::vector<int> empty;
    // Read returns 1 for a node, 0 at the end and -1 on a parse error, so malformed input also
    // ends the loop.
    while (xmlTextReaderRead(reader) == 1) {
        const xmlChar* name = xmlTextReaderConstLocalName(reader);
        // The closing tag of a pair is reported as a node with the same name, so the type test is
        // needed to count an element once.
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT &&
            std::strcmp(reinterpret_cast<const char*>(name), "c") == 0)
            empty.push_back(xmlTextReaderIsEmptyElement(reader));
    }
    xmlFreeTextReader(reader);
    EXPECT_EQ(empty, (std::vector<int>{1, 0, 0}));
}

// A one-page PDF with one line of text in a base-14 font, with a correct xref table.
std::string one_page_pdf(std::string_view text) {
    // The text goes into a PDF literal string unescaped, so callers must pass text without
    // backslashes or unbalanced parentheses.
    std::string content = "BT /F1 24 Tf 72 700 Td (" + std::string(text) + ") Tj ET\n";
    // Position decides the object number: entry 0 becomes object 1. References such as "2 0 R"
    // rely on this order, so moving an entry means renumbering them.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, as the xref entry must point at its
        // first byte. Object 1 follows the 9-byte header line, so its offset is 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // The table has one entry more than there are objects: number 0 is the head of the free list.
    // Five objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        // An xref entry must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplication. Offset 9 becomes "0000000009 00000 n "; with the
        // terminating NUL that takes 21 of the 24 bytes.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Output callback for TextOutputDev: stream is the std::string passed beside it, and length, not a
// terminator, says how much to append.
void append_text(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<size_t>(length));
}

TEST(Libraries, PopplerReadsTheTextOfAPage) {
    // Poppler reads its settings through this global, so it must exist before a document is
    // opened. An instance that is already there is kept.
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    std::string pdf = one_page_pdf("Hello Quorbel");
    // PDFDoc takes over the stream, but the MemStream only borrows the bytes, so pdf must be
    // declared before doc and left unchanged.
    PDFDoc doc(new MemStream(pdf.data(), 0, static_cast<Goffset>(pdf.size()), Object(objNull)));
    ASSERT_TRUE(doc.isOk()) << doc.getErrorCode();
    ASSERT_EQ(doc.getNumPages(), 1);
    std::string text;
    TextOutputDev device(append_text, &text, false, 0, false);
    ASSERT_TRUE(device.isOk());
    doc.displayPage(&device, 1, 72, 72, 0, true, false, false);
    // A search, not an equality test, because the text device adds line and page breaks around the
    // words.
    EXPECT_NE(text.find("Hello Quorbel"), std::string::npos) << text;
}

TEST(Libraries, Utf8procLowerCasesAUmlaut) {
    const char upper[] = "Ä";
    utf8proc_int32_t code = 0;
    // Length -1 means the input ends at a NUL. The return value is the number of bytes used:
    // U+00C4 takes two in UTF-8.
    ASSERT_EQ(utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(upper), -1, &code), 2);
    // Four bytes hold the longest UTF-8 sequence. utf8proc_encode_char adds no terminator, so the
    // string below is built from the returned length.
    utf8proc_uint8_t lower[4] = {};
    utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(code), lower);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lower), static_cast<size_t>(length)), "ä");
    EXPECT_EQ(utf8proc_category(0x3000), UTF8PROC_CATEGORY_ZS);
}

// Write callback for stb: context is the vector, and appending keeps the result right however many
// pieces the encoder delivers.
void append_bytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    bytes->insert(bytes->end(), static_cast<unsigned char*>(data),
                  static_cast<unsigned char*>(data) + size);
}

TEST(Libraries, StbRoundTripsAPngInMemory) {
    // Four RGBA pixels, with alpha 255, 255, 128 and 0. The last is white yet fully transparent,
    // so a round trip that multiplied colour by alpha would change it.
    const unsigned char pixels[2 * 2 * 4] = {255, 0, 0,   255, 0,   255, 0,   255,
                                             0,   0, 255, 128, 255, 255, 255, 0};
    std::vector<unsigned char> png;
    // The last argument is the row stride in bytes: 2 pixels of 4 channels make 8. Zero means
    // failure.
    ASSERT_NE(stbi_write_png_to_func(append_bytes, &png, 2, 2, 4, pixels, 2 * 4), 0);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

    int width = 0, height = 0, channels = 0;
    // The final 4 asks for RGBA output, while channels receives what the file itself holds, so its
    // check below shows that alpha was stored.
    unsigned char* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                                &height, &channels, 4);
    ASSERT_NE(back, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(std::memcmp(back, pixels, sizeof pixels), 0);
    stbi_image_free(back);
}

TEST(Libraries, CmarkGfmReportsAHeadingsSourcePositionWithTables) {
    // Registration has to come before the lookup, or "table" would not be found.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_syntax_extension* table = cmark_find_syntax_extension("table");
    ASSERT_NE(table, nullptr);
    cmark_parser_attach_syntax_extension(parser, table);
    const std::string markdown = "Intro\n\n## Plan\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* doc = cmark_parser_finish(parser);
    // The tree belongs to the caller once finish returns, so the parser can go first.
    cmark_parser_free(parser);

    std::vector<std::string> types;
    int heading_line = 0, heading_column = 0, heading_level = 0;
    cmark_iter* iter = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter);
        // Containers are visited on entry and on exit, and nested nodes are visited too. Keeping
        // entries whose parent is doc lists each top-level block once, without the cells of the
        // table.
        if (ev != CMARK_EVENT_ENTER || cmark_node_parent(node) != doc) continue;
        types.push_back(cmark_node_get_type_string(node));
        if (cmark_node_get_type(node) == CMARK_NODE_HEADING) {
            heading_line = cmark_node_get_start_line(node);
            heading_column = cmark_node_get_start_column(node);
            heading_level = cmark_node_get_heading_level(node);
        }
    }
    cmark_iter_free(iter);
    // Frees the whole tree. The checks below use copied strings and numbers, not nodes.
    cmark_node_free(doc);
    EXPECT_EQ(types, (std::vector<std::string>{"paragraph", "heading", "table"}));
    EXPECT_EQ(heading_line, 3);
    EXPECT_EQ(heading_column, 1);
    EXPECT_EQ(heading_level, 2);
}

TEST(Libraries, TomlPlusPlusParsesATable) {
    toml::table config = toml::parse("title = \"Plan\"\n[owner]\nname = \"Ann\"\nage = 41\n");
    // A missing key or a value of the wrong type gives the fallback, which differs from the
    // expected value, so the check fails instead of throwing.
    EXPECT_EQ(config["title"].value_or(std::string()), "Plan");
    EXPECT_EQ(config["owner"]["name"].value_or(std::string()), "Ann");
    EXPECT_EQ(config["owner"]["age"].value_or(0), 41);
    EXPECT_THROW(toml::parse("= broken"), toml::parse_error);
}

TEST(Libraries, NlohmannJsonParsesAndDumps) {
    nlohmann::json value = nlohmann::json::parse(R"({"a": [1, 2, 3], "b": "ü"})");
    EXPECT_EQ(value["a"][2].get<int>(), 3);
    EXPECT_EQ(value["b"].get<std::string>(), "ü");
    EXPECT_EQ(value.dump(), R"({"a":[1,2,3],"b":"ü"})");
    EXPECT_FALSE(nlohmann::json::accept("{"));
}

TEST(Libraries, FmtFormats) {
    EXPECT_EQ(fmt::format("{:>5}|{}|{:.2f}", 42, "x", 3.14159), "   42|x|3.14");
}

TEST(Libraries, DtlComputesALineEditScript) {
    using Edit = std::pair<std::string, dtl::edit_t>;
    std::vector<std::string> before = {"a", "b", "c"};
    std::vector<std::string> after = {"a", "x", "c", "d"};
    dtl::Diff<std::string, std::vector<std::string>> diff(before, after);
    // The edit script and distance are filled in by compose, so it must run before they are read.
    diff.compose();
    std::vector<Edit> script;
    for (const auto& [line, info] : diff.getSes().getSequence())
        script.emplace_back(line, info.type);
    // Replacing b by x counts as an addition and a deletion; adding d makes three.
    EXPECT_EQ(diff.getEditDistance(), 3);
    // dtl puts an addition before the deletion it replaces; hunk building must not rely on order.
    std::vector<Edit> expected = {{"a", dtl::SES_COMMON},
                                  {"x", dtl::SES_ADD},
                                  {"b", dtl::SES_DELETE},
                                  {"c", dtl::SES_COMMON},
                                  {"d", dtl::SES_ADD}};
    EXPECT_EQ(script, expected);
}

TEST(Libraries, CppHttplibServesOnLoopback) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("pong", "text/plain");
    });
    // The system picks a free port, so parallel runs do not collide. Binding before the thread
    // starts means the client already knows the port.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    httplib::Result result = client.Get("/ping");
    // Stop and join come before the ASSERT: a failed ASSERT returns at once, and destroying a
    // joinable std::thread ends the process.
    server.stop();
    serving.join();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "pong");
}

}  // namespace
