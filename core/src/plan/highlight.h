// The Markdown spans that the editor colours, the task-box toggle of one checklist line and the
// list-item pattern of the editor's list continuation. Pure functions of their input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

enum class SpanKind : std::uint8_t {
    FrontMatter = 0,
    Heading1 = 1,
    Heading2 = 2,
    Heading3 = 3,  ///< levels 3 to 6
    Emphasis = 4,
    Strong = 5,
    Strikethrough = 6,
    InlineCode = 7,
    CodeBlock = 8,
    DiagramBlock = 9,  ///< a fence whose info string is "mermaid" or "svg"
    Link = 10,
    Image = 11,
    ListMarker = 12,
    TaskOpen = 13,
    TaskDone = 14,
    BlockQuote = 15,
    Rule = 16,
    Html = 17,
    ItemIdRef = 18,
    TableRow = 19,
};

/// One span of a text: byte offsets into the UTF-8 text and the same positions in UTF-16 units.
struct HighlightSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  ///< exclusive
    std::uint32_t start16 = 0;
    std::uint32_t end16 = 0;
    SpanKind kind = SpanKind::FrontMatter;

    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

/// The spans of a Markdown text (front matter, CommonMark with tables, strikethrough and task
/// lists, item-id references), sorted by start and, for equal starts, longest first; spans may
/// nest and overlap. Never fails; an empty text has none.
std::vector<HighlightSpan> highlight_markdown(std::string_view text);

/// The line with the task box at its start flipped ("[ ]" to "[x]", "[x]" or "[X]" to "[ ]"),
/// everything else kept; none when the line (without its line break) has no such box.
std::optional<std::string> toggle_checkbox(std::string_view line);

/// The list item of one line: groups indentation, marker, spacing after it, an optional task
/// box with its spacing, and the rest of the line. White space and digits are Unicode's.
const re2::RE2& list_item_pattern();

/// Every item-id reference in `text` ("FEAT-12", "BUG-brave-otter-7K2Q"), as byte ranges in
/// order; word boundaries and digits are Unicode's.
std::vector<std::pair<std::size_t, std::size_t>> find_item_id_refs(std::string_view text);
