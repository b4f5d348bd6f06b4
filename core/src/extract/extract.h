// Attachment extraction: turns one attachment file into something a language model can take
// (text, an image, a PDF with its text, a zip listing) or a note saying why there is none.
// Every operation is a pure function of the file or bytes it is given; none throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr std::uint64_t kTextShownLimit = 1'048'576;
inline constexpr std::uint64_t kZipEntryTextReadLimit = kTextShownLimit + 1;
inline constexpr std::uint64_t kDocxDocumentLimit = 67'108'864;
inline constexpr std::uint64_t kXlsxPartLimit = 67'108'864;
inline constexpr std::uint64_t kXlsxWorkbookLimit = 4'194'304;
inline constexpr std::uint64_t kPptxSlideLimit = 16'777'216;
inline constexpr std::uint64_t kPdfStreamLimit = 268'435'456;
inline constexpr double kSvgMaxSide = 2048.0;
inline constexpr double kSvgMaxEnlargement = 2.0;

/// One file of a zip archive: its name as UTF-8 and its uncompressed size.
struct ZipEntry {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const ZipEntry&) const = default;
};

struct AttachmentText {
    std::string text;
};
struct AttachmentImage {
    std::string media_type;
    std::string bytes;
};
struct AttachmentPdf {
    std::string bytes;
    std::string text;  ///< May be empty.
};
struct AttachmentZip {
    std::vector<ZipEntry> entries;
};
struct AttachmentNote {
    std::string message;
};
/// What reading one attachment gave, in the order Text, Image, Pdf, Zip, Note.
using AttachmentContent =
    std::variant<AttachmentText, AttachmentImage, AttachmentPdf, AttachmentZip, AttachmentNote>;

/// The attachment read as text, image, PDF, zip listing or a note; never fails.
AttachmentContent read_attachment_content(const std::filesystem::path& path);
/// The text of one entry of a zip file, cut at 1 MiB with a note; the error is a message for
/// the model (reader failure, missing entry, binary entry).
std::expected<std::string, std::string> read_zip_entry_text(std::string_view zip,
                                                            std::string_view name);
/// "N bytes", "N.N KB" or "N.N MB", the decimal rounded half to even.
std::string format_size(std::uint64_t bytes);

/// The name shown in messages: the last path component as UTF-8, or "file".
std::string attachment_name(const std::filesystem::path& path);
/// The lower-cased part of `name` after its last dot; empty when there is none or the only dot
/// starts the name.
std::string attachment_extension(std::string_view name);
/// Whether a lower-cased extension is one of the 25 read as plain text.
bool is_text_extension(std::string_view extension);

// The readers behind `read_attachment_content`, shared by the Office formats.

/// The files of a zip archive in archive order, folders left out; the error is the reader's text.
std::expected<std::vector<ZipEntry>, std::string> zip_entries(std::string_view zip);
/// At most `cap` bytes of the first entry named `name` (UTF-8 or code page 437); none when there
/// is no such entry; the error is the reader's text.
std::expected<std::optional<std::string>, std::string> read_zip_entry(std::string_view zip,
                                                                      std::string_view name,
                                                                      std::uint64_t cap);
/// The text inside "t" elements, one entry per end of `element` (local names compared); stops
/// with what it has at the end of the document or at its first error.
std::vector<std::string> xml_element_texts(std::string_view xml, std::string_view element);
/// The number right before the last ".xml" of an entry name ("slide12.xml" gives 12); 0 when
/// there is none or it doesn't fit in 32 bits.
std::uint32_t part_number(std::string_view entry_name);
/// The paragraphs of a .docx; fails with the reader's text or "word/document.xml is missing".
std::expected<std::string, std::string> docx_text(std::string_view zip);
/// The rows of each worksheet of a .xlsx under a "## " heading; fails with the reader's text.
std::expected<std::string, std::string> xlsx_text(std::string_view zip);
/// The paragraphs of each slide of a .pptx under "## Slide N"; fails with the reader's text.
std::expected<std::string, std::string> pptx_text(std::string_view zip);
/// Runs an Office reader: its text as Text, its failure as a Note naming the file.
AttachmentContent office_text(std::string_view name, std::string_view zip,
                              std::expected<std::string, std::string> (*reader)(std::string_view));
/// The trimmed text of every page in order; empty when the document can't be loaded, a page
/// can't be read, or a stream would decode to more than `max_stream_bytes`.
std::string pdf_text(std::string_view pdf, std::uint64_t max_stream_bytes = kPdfStreamLimit);
/// The SVG drawn as PNG with its longer side at most 2048 pixels (enlarged at most twice); none
/// when it can't be parsed or drawn, or the build has no rasteriser.
std::optional<std::string> svg_to_png(std::string_view svg);
