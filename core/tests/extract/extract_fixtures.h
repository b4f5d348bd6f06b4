// Builders of the files the extraction tests read: zip archives written with libzip, Office
// documents from small XML strings, hand-written PDFs, and a way to run the machine's own tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extract.h"

namespace fixtures {

struct ZipFile {
    std::string name;  ///< Stored byte for byte; a name ending in '/' is a folder.
    std::string data;
    bool utf8_flag = true;           ///< Off: the header's "name is UTF-8" bit is cleared.
    const char* password = nullptr;  ///< Set: the entry is AES-encrypted.
};

/// A zip archive of `files` in order, deflated; empty when libzip refuses (an encryption the
/// build lacks).
std::string make_zip(const std::vector<ZipFile>& files);
/// `data` in the zlib format (what a PDF's FlateDecode reads), deflated by libzip.
std::string zlib_compress(std::string_view data);

/// A .docx holding `document_xml` as word/document.xml.
std::string make_docx(const std::string& document_xml);
/// The body of a word/document.xml with one paragraph per text.
std::string docx_document(const std::vector<std::string>& paragraphs);

/// A PDF written object by object, with a correct cross-reference table.
class PdfWriter {
  public:
    /// Adds an object's body ("<< ... >>", a stream, ...); returns its number.
    int add(std::string body);
    /// Replaces the body of object `number`.
    void set(int number, std::string body);
    /// The whole file with `root` as its catalog.
    std::string finish(int root) const;

  private:
    std::vector<std::string> bodies_;
};

/// A stream object: "<< /Length n" + `dict_entries` + " >>", then the data.
std::string pdf_stream(std::string_view data, std::string_view dict_entries = {});
/// A PDF with one page per entry, each a list of lines set in Helvetica.
std::string text_pdf(const std::vector<std::vector<std::string>>& pages);
/// The content stream that sets `lines` on a page.
std::string page_content(const std::vector<std::string>& lines);

/// The text of a Text content, or a marker that fails any comparison with real text.
std::string text_of(const AttachmentContent& content);
/// The message of a Note content, or such a marker.
std::string note_of(const AttachmentContent& content);

/// Runs a shell command natively and returns what it printed; none when it couldn't run or
/// failed, and always none under Windows.
std::optional<std::string> run_tool(const std::string& command);
/// A path quoted for the shell.
std::string shell_quote(const std::string& text);

}  // namespace fixtures
