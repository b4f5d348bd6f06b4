/*
 * Builds zip, .docx, zlib and PDF bytes in memory, and turns reader results and shell commands
 * into plain strings a test can compare. The zip builder is the base: the .docx builder wraps it,
 * and the zlib builder takes the deflated bytes back out of a one-entry archive. PDF objects are
 * collected first and get their byte offsets only when the file is put together, so objects can
 * refer to each other by number before their bodies are final.
 */
#include "extract/extract_fixtures.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fixtures {

namespace {

// Reads the source from start to end in chunks. A source that can't be opened gives an empty
// string, and a read error ends the loop like the end of the data does.
std::string read_source(zip_source_t* source) {
    std::string out;
    if (zip_source_open(source) != 0) return out;
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_source_read(source, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    zip_source_close(source);
    return out;
}

// Adler-32 as the zlib format ends with: `a` is 1 plus the sum of the bytes, `b` the sum of all
// the running values of `a`. For "a" (97) both are 98, which gives 0x00620062; empty data gives 1.
std::uint32_t adler32(std::string_view data) {
    std::uint64_t a = 1, b = 0;
    // Reducing once per block instead of once per byte keeps this quick on hundreds of MiB.
    for (std::size_t start = 0; start < data.size(); start += 5552) {
        const std::size_t end = std::min(data.size(), start + 5552);
        for (std::size_t i = start; i < end; ++i) {
            a += static_cast<unsigned char>(data[i]);
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return static_cast<std::uint32_t>((b << 16) | a);
}

// Little-endian number of `size` bytes, at most 4, at offset `at`. It starts with the last byte,
// the most significant: 34 12 gives 0x12, then 0x1234. The caller must keep the range inside
// `bytes`.
std::uint32_t read_le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Clears the "name is UTF-8" bit of entry `index` in its central and local headers; libzip
// always sets it for a name that is valid UTF-8.
void clear_utf8_flag(std::string& zip, std::size_t index) {
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    // The end record holds the offset of the central directory at byte 16.
    std::size_t at = read_le(zip, end + 16, 4);
    for (std::size_t i = 0; i < index; ++i) {
        // A central header is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at 28, 30 and 32. All three must be added to land on the next header.
        at += 46 + read_le(zip, at + 28, 2) + read_le(zip, at + 30, 2) + read_le(zip, at + 32, 2);
    }
    const std::size_t local = read_le(zip, at + 42, 4);
    // The flag is bit 11 of a 16-bit field, so it is 0x08 in the field's high byte: byte 9 of the
    // central header, byte 7 of the local one.
    zip[at + 9] = static_cast<char>(zip[at + 9] & ~0x08);
    zip[local + 7] = static_cast<char>(zip[local + 7] & ~0x08);
}

}  // namespace

std::string make_zip(const std::vector<ZipFile>& files) {
    // libzip writes nothing for an archive without entries; the format's empty archive is its
    // end-of-central-directory record alone.
    if (files.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the source and drops it on closing. This extra one
    // keeps the written bytes readable afterwards, and every way out below must free it.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open_from_source failed");
    bool refused = false;
    for (const ZipFile& file : files) {
        const zip_flags_t encoding = ZIP_FL_ENC_GUESS;
        if (file.name.ends_with('/')) {
            // The slash is cut off here because zip_dir_add puts one at the end itself.
            zip_dir_add(archive, file.name.substr(0, file.name.size() - 1).c_str(), encoding);
            continue;
        }
        // The 0 leaves the buffer with the caller: libzip reads `file.data` only while closing, so
        // `files` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, file.data.data(), file.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, encoding);
        if (index < 0) {
            // Only a successful zip_file_add takes over the source, so it is freed by hand here.
            zip_source_free(source);
            zip_discard(archive);
            zip_source_free(target);
            throw std::runtime_error("zip_file_add failed");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        if (file.password && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                     ZIP_EM_AES_128, file.password) != 0) {
            // Closing would still write this entry, but without encryption, so the whole result is
            // dropped below instead of handing a test a plain archive.
            refused = true;
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(target);
        return {};
    }
    std::string bytes = refused ? std::string() : read_source(target);
    zip_source_free(target);
    // Patched only in the finished bytes, as libzip sets the bit while writing. Folders are
    // entries too, so `i` counts the same way in `files` and in the central directory.
    for (std::size_t i = 0; i < files.size() && !bytes.empty(); ++i) {
        if (!files[i].utf8_flag) clear_utf8_flag(bytes, i);
    }
    return bytes;
}

std::string zlib_compress(std::string_view data) {
    const std::string zip = make_zip({{"data", std::string(data)}});
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, nullptr);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (!archive) throw std::runtime_error("can't reopen the zip");
    zip_stat_t stat;
    zip_stat_index(archive, 0, 0, &stat);
    // The bytes taken out below are a deflate stream only if libzip really deflated the entry.
    if (stat.comp_method != ZIP_CM_DEFLATE) throw std::runtime_error("libzip stored the data");
    // ZIP_FL_COMPRESSED hands out the entry as stored, without inflating it.
    zip_file_t* file = zip_fopen_index(archive, 0, ZIP_FL_COMPRESSED);
    std::string raw;
    char buffer[65536];
    for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;) {
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    zip_discard(archive);
    const std::uint32_t check = adler32(data);
    // Two header bytes, the raw deflate data, then the checksum of the uncompressed data with its
    // highest byte first.
    std::string out = "\x78\x9C" + raw;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((check >> shift) & 0xFF);
    return out;
}

std::string make_docx(const std::string& document_xml) {
    return make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml}});
}

// The texts go into the XML as they are, so a caller must escape `&` and `<` itself.
std::string docx_document(const std::vector<std::string>& paragraphs) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>";
    for (const std::string& text : paragraphs)
        xml += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

int PdfWriter::add(std::string body) {
    bodies_.push_back(std::move(body));
    // The size after the push is the object's number, so numbers start at 1 as `finish` writes
    // them.
    return static_cast<int>(bodies_.size());
}

void PdfWriter::set(int number, std::string body) {
    bodies_[number - 1] = std::move(body);
}

std::string PdfWriter::finish(int root) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        // The offset is taken before the object is written, so it points at the first digit of "N
        // 0 obj".
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 is the head of the free list that the format demands, hence one entry more than
    // there are bodies.
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, including the blank before the line feed, since
        // readers find entries by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " +
           std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string pdf_stream(std::string_view data, std::string_view dict_entries) {
    // /Length counts the data alone, not the line feed before "endstream".
    return "<< /Length " + std::to_string(data.size()) + std::string(dict_entries) +
           " >>\nstream\n" + std::string(data) + "\nendstream";
}

std::string page_content(const std::vector<std::string>& lines) {
    std::string content = "BT /F1 18 Tf 72 720 Td 22 TL\n";
    // T* moves down by the 22 set with TL, so the third line stands at 720 - 44 = 676. Lines
    // aren't escaped: parentheses and backslashes keep their PDF meaning.
    for (const std::string& line : lines) content += "(" + line + ") Tj T*\n";
    return content + "ET";
}

std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
    PdfWriter pdf;
    // Catalog and page tree get their numbers, 1 and 2, before their bodies: each page names the
    // tree as its parent, while the tree needs the numbers of all pages. The first page is object
    // 5, after its content 4.
    const int catalog = pdf.add("");
    const int tree = pdf.add("");
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (const auto& lines : pages) {
        const int content = pdf.add(pdf_stream(page_content(lines)));
        const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                                 std::to_string(font) + " 0 R >> >> /Contents " +
                                 std::to_string(content) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    pdf.set(tree,
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    return pdf.finish(catalog);
}

std::string text_of(const AttachmentContent& content) {
    const auto* text = std::get_if<AttachmentText>(&content);
    return text ? text->text : "<not Text>";
}

std::string note_of(const AttachmentContent& content) {
    const auto* note = std::get_if<AttachmentNote>(&content);
    return note ? note->message : "<not a Note>";
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<std::string> run_tool(const std::string& command) {
#ifdef _WIN32
    (void)command;
    return std::nullopt;
#else
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    // Output already read is thrown away when the command ends with a status other than 0.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
#endif
}

}  // namespace fixtures
