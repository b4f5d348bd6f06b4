/*
 * Turns an attached file into what the assistant is given: text, an image, a PDF with its text, a
 * zip listing, or a note saying why there is nothing to show. The lower-cased extension picks the
 * reading, and the bytes are judged only when it is unknown. Failures while reading a file become
 * notes, so a caller always has something to pass on. The zip functions work on an archive's bytes
 * in memory, open it anew on each call and return failures as text.
 */
#include "extract/extract.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "base/fileio.h"
#include "base/files.h"
#include "base/syserror.h"
#include "base/utf16.h"
#include "extract/zip_archive.h"

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, as attachment_extension returns them. The size must match the
// list: a spare slot would be an empty string and make every name without an extension a text
// file.
constexpr std::array<std::string_view, 25> kTextExtensions = {
    "c",    "h",    "md",   "rs",   "py",    "js",    "ts",       "sh",  "txt",
    "log",  "yml",  "csv",  "xml",  "htm",   "ini",   "cfg",      "cpp", "json",
    "yaml", "toml", "html", "conf", "swift", "jsonl", "markdown",
};

// An empty result means "not an image to pass on as it is"; svg is left out because it has to be
// rendered first.
std::string_view image_media_type(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return {};
}

// n / divisor with one decimal, the last digit rounded half to even.
std::string one_decimal(std::uint64_t n, std::uint64_t divisor) {
    const std::uint64_t whole = n / divisor;
    const std::uint64_t rest = (n % divisor) * 10;
    // Whole and tenth are kept as one number so that rounding carries: 2047 / 1024 gives 19
    // tenths, rounded up to 20, "2.0".
    std::uint64_t tenths = whole * 10 + rest / divisor;
    const std::uint64_t remainder = rest % divisor;
    // On an exact half the even digit wins: 1280 / 1024 = 1.25 gives "1.2", 1792 / 1024 = 1.75
    // gives "1.8".
    if (remainder * 2 > divisor || (remainder * 2 == divisor && tenths % 2 == 1)) ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string truncation_note(std::string_view name, std::uint64_t size) {
    return "\n\n[Truncated: " + std::string(name) + " is " + format_size(size) +
           "; only the first 1 MB is shown.]";
}

AttachmentContent text_content(std::string_view name, std::string_view bytes) {
    const std::size_t shown =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kTextShownLimit));
    // The cut may fall inside a multi-byte character, so the text is made valid after cutting, not
    // before.
    std::string text = to_valid_utf8(bytes.substr(0, shown));
    // A large text file normally takes the shorter way in read_attachment_content; this applies
    // when its size couldn't be found or it grew before it was read.
    if (bytes.size() > kTextShownLimit) text += truncation_note(name, bytes.size());
    return AttachmentText{std::move(text)};
}

// Decides by content for extensions nothing else handles. A NUL is valid UTF-8, so it needs its
// own test to keep binary data out. An empty file passes as text.
AttachmentContent other_content(std::string_view name, std::string&& bytes) {
    if (bytes.size() <= kTextShownLimit && bytes.find('\0') == std::string::npos &&
        is_valid_utf8(bytes)) {
        return AttachmentText{std::move(bytes)};
    }
    return AttachmentNote{std::string(name) + " (" + format_size(bytes.size()) +
                          ") is a file type the assistant can't read."};
}

}  // namespace

// The unit is chosen before rounding, so 1048575 bytes is "1024.0 KB", not "1.0 MB".
std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 1'048'576) return one_decimal(bytes, 1024) + " KB";
    return one_decimal(bytes, 1'048'576) + " MB";
}

std::string attachment_name(const fs::path& path) {
    const fs::path last = path.filename();
    // A path ending in a separator has an empty last part; the notes still need something to call
    // the file.
    if (last.empty() || last == "." || last == "..") return "file";
    std::string text = path_to_string(last);
    // A name that isn't valid Unicode doesn't survive the round trip through text.
    if (path_from_utf8(text) != last) return "file";
    return text;
}

std::string attachment_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A dot at the start marks a hidden file, not an extension: ".bashrc" has none, while
    // "a.tar.gz" has "gz". A name ending in a dot gives an empty extension too.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool is_text_extension(std::string_view extension) {
    return std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) !=
           kTextExtensions.end();
}

AttachmentContent read_attachment_content(const fs::path& path) {
    std::error_code size_error;
    std::uint64_t size = fs::file_size(path, size_error);
    // Not fatal: a file that can't be opened is reported by the read below, with the system's
    // reason.
    if (size_error) size = 0;
    const std::string name = attachment_name(path);
    const std::string extension = attachment_extension(name);

    // Answered from the name and size alone, before any content is read.
    if (extension == "heic" || extension == "heif") {
        return AttachmentNote{name + " is a HEIC image (" + format_size(size) +
                              ") that couldn't be converted on this system."};
    }
    const bool text = is_text_extension(extension);
    // Must come before the full read, so that a huge log isn't loaded just to show its start.
    if (text && size > kTextShownLimit) {
        std::string head = read_file_head(path, kTextShownLimit).value_or(std::string());
        return AttachmentText{std::move(head) + truncation_note(name, size)};
    }

    std::string bytes;
    if (const std::error_code error =
            read_file_bytes(path, std::numeric_limits<std::size_t>::max(), bytes)) {
        return AttachmentNote{name + " couldn't be read: " + system_error_text(error)};
    }

    // The type comes from the extension alone; the bytes are passed on unexamined.
    if (const std::string_view media_type = image_media_type(extension); !media_type.empty()) {
        return AttachmentImage{std::string(media_type), std::move(bytes)};
    }
    if (extension == "svg") {
        // An SVG that can't be rendered is still readable as source, so its text is given instead,
        // up to the shown limit.
        if (std::optional<std::string> png = svg_to_png(bytes)) {
            return AttachmentImage{"image/png", std::move(*png)};
        }
        const std::size_t shown =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kTextShownLimit));
        return AttachmentText{to_valid_utf8(std::string_view(bytes).substr(0, shown))};
    }
    if (extension == "pdf") {
        // Extracted into a local first: braces evaluate left to right, so a call inside them would
        // see `bytes` already moved from.
        std::string extracted = pdf_text(bytes);
        return AttachmentPdf{std::move(bytes), std::move(extracted)};
    }
    if (extension == "zip") {
        auto entries = zip_entries(bytes);
        if (!entries)
            return AttachmentNote{name + " isn't a readable zip file: " + entries.error()};
        return AttachmentZip{std::move(*entries)};
    }
    if (extension == "doc" || extension == "xls" || extension == "ppt") {
        return AttachmentNote{name + " (" + format_size(bytes.size()) +
                              ") is a legacy binary Office file. This format is not supported; "
                              "ask the user for a .docx, .xlsx or .pptx copy."};
    }
    if (extension == "docx") return office_text(name, bytes, docx_text);
    if (extension == "xlsx") return office_text(name, bytes, xlsx_text);
    if (extension == "pptx") return office_text(name, bytes, pptx_text);
    // Reached after the special formats, with the whole file in memory.
    if (text) return text_content(name, bytes);
    return other_content(name, std::move(bytes));
}

// Runs the given reader over the file's bytes and turns its error into a note, so the three Office
// formats fail in the same way.
AttachmentContent office_text(std::string_view name, std::string_view zip,
                              std::expected<std::string, std::string> (*reader)(std::string_view)) {
    auto text = reader(zip);
    if (!text) return AttachmentNote{std::string(name) + " couldn't be read: " + text.error()};
    return AttachmentText{std::move(*text)};
}

std::expected<std::vector<ZipEntry>, std::string> zip_entries(std::string_view zip) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected(archive.error());
    return list_files(*archive);
}

// Two kinds of "no": an error when the archive can't be opened or read, and an empty optional
// inside a success when it has no entry of that name.
std::expected<std::optional<std::string>, std::string> read_zip_entry(std::string_view zip,
                                                                      std::string_view name,
                                                                      std::uint64_t cap) {
    auto archive = ZipArchive::open(zip);
    if (!archive) return std::unexpected(archive.error());
    return archive->read_named(name, cap);
}

std::expected<std::string, std::string> read_zip_entry_text(std::string_view zip,
                                                            std::string_view name) {
    auto data = read_zip_entry(zip, name, kZipEntryTextReadLimit);
    if (!data) return std::unexpected(data.error());
    if (!*data)
        return std::unexpected("\u201C" + std::string(name) + "\u201D isn't in the zip file.");
    const std::string_view bytes = **data;
    const std::string_view shown = bytes.substr(0, static_cast<std::size_t>(kTextShownLimit));
    // Only the part to be shown is tested. Unlike in other_content, invalid UTF-8 alone doesn't
    // refuse the entry; it is converted below.
    if (shown.find('\0') != std::string_view::npos) {
        return std::unexpected("\u201C" + std::string(name) + "\u201D isn't a text file.");
    }
    std::string text = to_valid_utf8(shown);
    if (bytes.size() > kTextShownLimit) text += "\n\n[Truncated at 1 MB.]";
    return text;
}
