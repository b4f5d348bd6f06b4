// The tools that only read: list_dir, read_file, search and read_attachment. They show staged
// proposals as if they were on disk and never change the staged map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/tools.h"
#include "extract/extract.h"

/// read_file's most lines per call, and the largest file it reads.
constexpr std::size_t kReadFileLines = 2000;
constexpr std::uint64_t kReadFileLimit = 32ull << 20;
/// search's largest file, its first bytes tested for NUL, its most hits and hit length.
constexpr std::uint64_t kSearchFileLimit = 2ull << 20;
constexpr std::size_t kBinaryProbe = 8000;
constexpr std::size_t kSearchHits = 200;
constexpr std::size_t kHitChars = 300;
/// The largest zip attachment read_attachment opens to read a file inside.
constexpr std::uint64_t kZipAttachmentLimit = 256ull << 20;

/// The entries of one folder, proposed new files among them; "(empty)" for none.
ToolResult run_list_dir(const ToolContext& context, const nlohmann::json& arguments);
/// Numbered lines of a file or of its staged proposal, with a note when more follow.
ToolResult run_read_file(const ToolContext& context, const nlohmann::json& arguments);
/// The lines that match a regular expression (RE2), in walk order, at most 200; "No matches.".
ToolResult run_search(const ToolContext& context, const nlohmann::json& arguments);
/// An attachment of the current document as text and content parts; failures carry "Error: ".
ToolOutcome run_read_attachment(const ToolContext& context, const nlohmann::json& arguments);

/// The outcome for a read attachment: an image or PDF as a content part when the model takes
/// it, else what text there is.
ToolOutcome attachment_tool_content(std::string_view name, const AttachmentContent& content,
                                    bool image_input, bool file_input);
