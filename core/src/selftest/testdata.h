// Small but genuine files of the kinds users attach (PNG, ZIP, PDF, Word), built in memory from
// constants so that the self-test carries no fixture files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One file of a ZIP archive: its name, stored unchanged, and its bytes.
using ZipEntryBytes = std::pair<std::string, std::string>;

/// `text` with "&", "<" and ">" replaced by their entities, for element text only.
std::string xml_escape(std::string_view text);
/// A 4 × 4 RGBA PNG whose every pixel is (15, 95, 99, 255).
std::string png_bytes();
/// A ZIP archive of `entries` in order, each deflated; empty only when memory runs out.
std::string zip_bytes(const std::vector<ZipEntryBytes>& entries);
/// A PDF 1.4 file of one US-letter page that shows `text` once in 18-point Helvetica.
std::string pdf_bytes(std::string_view text);
/// A minimal Word document with one paragraph per line of `text`.
std::string docx_bytes(std::string_view text);
