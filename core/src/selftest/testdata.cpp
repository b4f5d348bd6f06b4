/*
 * Builds PNG, ZIP, PDF and Word files as byte strings, without touching the disk. The PNG comes
 * from stb_image_write and the ZIP from libzip, while the PDF is put together by hand with its
 * offset table. A Word file is a ZIP of three XML parts, so docx_bytes splits and escapes its
 * text, wraps it in the constant XML and hands the parts to zip_bytes. The functions share no
 * state, so they can be called in any order.
 */
#include "selftest/testdata.h"

#include <zip.h>

#include <stb_image_write.h>

#include <array>
#include <cstdint>

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from`, such as
// "&amp;" for "&", isn't replaced again. `from` must not be empty, because an empty text is found
// at every position and the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The write callback for stb_image_write, which passes back as `out` the pointer given to it.
// Appending keeps the bytes right even if they arrive in several pieces.
void append_bytes(void* out, void* data, int size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                           static_cast<std::size_t>(size));
}

std::string read_whole_source(zip_source_t* source) {
    std::string out;
    if (zip_source_open(source) != 0) return out;
    std::array<char, 8192> buffer;
    for (;;) {
        const zip_int64_t got = zip_source_read(source, buffer.data(), buffer.size());
        // Zero marks the end of the data and a negative count an error. Either ends the loop, and
        // the bytes read so far are returned.
        if (got <= 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    zip_source_close(source);
    return out;
}

// The lines of `text`: each ends at a line feed, which takes a carriage return before it along.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // A carriage return goes only together with a line feed: "a\r\nb\r" gives "a" and "b\r".
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // The last line has no line feed. A text that ends with one leaves the loop through its
        // condition instead, so "a\n" is one line and not two.
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

constexpr std::string_view kDocumentStart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    "<w:body>";
constexpr std::string_view kDocumentEnd = "</w:body></w:document>";

// The part name in the Override has to match the entry that docx_bytes stores as
// word/document.xml, apart from the leading slash. The same goes for the Target in
// kPackageRelationships.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    "</Types>";

constexpr std::string_view kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    "</Relationships>";

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out(text);
    // The ampersand has to come first. Otherwise "<" would become "&lt;" and then "&amp;lt;".
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    return out;
}

std::string png_bytes() {
    constexpr int kSide = 4;
    constexpr std::array<float, 4> kColor = {15.0f / 255.0f, 95.0f / 255.0f, 99.0f / 255.0f, 1.0f};
    std::array<std::uint8_t, kSide * kSide * 4> pixels{};
    // Adding 0.5 rounds to the nearest value. The float product for 95 may come out slightly below
    // 95, and the cast alone would then cut it to 94.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(kColor[i % 4] * 255.0f + 0.5f);
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, kSide, kSide, 4, pixels.data(), kSide * 4);
    return out;
}

std::string zip_bytes(const std::vector<ZipEntryBytes>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) return {};
    // The archive frees its source on close; keeping a reference lets the bytes be read after.
    zip_source_keep(buffer);
    // The error was finalised after its first use, so it has to be initialised again before libzip
    // may write to it.
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        // Opening failed, so the archive took over no reference. Both are still held here, the one
        // from creation and the one from zip_source_keep, and each needs its own free.
        zip_source_free(buffer);
        zip_source_free(buffer);
        return {};
    }
    bool complete = true;
    for (const auto& [name, data] : entries) {
        // The last argument 0 means that libzip neither copies nor frees the data. It reads the
        // data at zip_close, so `entries` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so after a failure it
            // still has to be freed here.
            if (source) zip_source_free(source);
            complete = false;
            break;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    std::string out;
    // A successful zip_close writes the archive into the buffer and frees the handle. After a
    // failure the handle is still open, so that case and an incomplete archive both go to
    // zip_discard.
    if (complete && zip_close(archive) == 0) {
        out = read_whole_source(buffer);
    } else {
        zip_discard(archive);
    }
    zip_source_free(buffer);
    return out;
}

std::string pdf_bytes(std::string_view text) {
    std::string escaped(text);
    // Parentheses delimit a string in PDF content, so those in the text get a backslash.
    replace_all(escaped, "(", "\\(");
    replace_all(escaped, ")", "\\)");
    // Positions are in points from the lower left corner. 72 and 720 put the text one inch from
    // the left edge and one inch below the top of the 792-point page.
    const std::string content = "BT /F1 18 Tf 72 720 Td (" + escaped + ") Tj ET";
    // The position in the array fixes the object number, index 0 being object 1. References such
    // as "3 0 R" are written by hand, so reordering the array breaks them.
    const std::array<std::string, 5> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    std::string out = "%PDF-1.4\n";
    std::array<std::size_t, objects.size()> offsets{};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is written, because the table must point at its
        // first byte. The first object starts at 9, right after the header line.
        offsets[i] = out.size();
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Six for five objects, since the table also counts the free entry 0.
    const std::string count = std::to_string(objects.size() + 1);
    out += "xref\n0 " + count + "\n0000000000 65535 f \n";
    // Each table entry must be exactly 20 bytes long, so offsets are padded to ten digits: 9
    // becomes 0000000009. The space before the line feed is part of that length.
    for (std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        out +=
            std::string(digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + count + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

std::string docx_bytes(std::string_view text) {
    std::string document(kDocumentStart);
    for (std::string_view line : text_lines(text))
        document += "<w:p><w:r><w:t>" + xml_escape(line) + "</w:t></w:r></w:p>";
    document += kDocumentEnd;
    return zip_bytes({
        {"[Content_Types].xml", std::string(kContentTypes)},
        {"_rels/.rels", std::string(kPackageRelationships)},
        {"word/document.xml", std::move(document)},
    });
}
