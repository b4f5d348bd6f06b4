// The Markdown highlighter with its position rebuilder on any text: every span lies inside the
// text, its UTF-16 positions name the same places as its byte offsets, and a span that has
// delimiters starts and ends with them.
#include <string>

#include "base/utf16.h"
#include "fuzz_util.h"
#include "plan/highlight.h"

namespace {

// substr cuts the length to what is there, so a text shorter than head compares unequal instead of
// reading past its end.
bool starts(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// The size is tested before front and back, which must not be called on an empty span. The minimum
// also keeps one character from serving as both ends: a lone * would pass as emphasis, and *** as
// strong text, since its first and last two characters overlap.
void check_delimiters(std::string_view span, SpanKind kind) {
    switch (kind) {
        case SpanKind::InlineCode:
            FUZZ_CHECK(span.size() >= 2 && span.front() == '`' && span.back() == '`');
            break;
        case SpanKind::Strong:
            FUZZ_CHECK(span.size() >= 4 && (starts(span, "**") || starts(span, "__")) &&
                       span.substr(span.size() - 2) == span.substr(0, 2));
            break;
        case SpanKind::Emphasis:
            FUZZ_CHECK(span.size() >= 2 && (span.front() == '*' || span.front() == '_') &&
                       span.back() == span.front());
            break;
        case SpanKind::Strikethrough:
            FUZZ_CHECK(span.size() >= 2 && span.front() == '~' && span.back() == '~');
            break;
        // Just the opening is checked for an image; its end is left open.
        case SpanKind::Image:
            FUZZ_CHECK(starts(span, "!["));
            break;
        case SpanKind::TaskOpen:
            FUZZ_CHECK(span == "[ ]");
            break;
        case SpanKind::TaskDone:
            FUZZ_CHECK(span == "[x]" || span == "[X]");
            break;
        default:
            break;
    }
}

}  // namespace

// The raw bytes go in first, with the result ignored, to show that broken UTF-8 is survived.
// Positions are compared on the repaired text, where each character has a definite UTF-16 length.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view raw = fuzzutil::text_of(data, size);
    (void)highlight_markdown(raw);
    const std::string text = to_valid_utf8(raw);
    const std::vector<HighlightSpan> spans = highlight_markdown(text);
    // Maps a byte offset to its UTF-16 position, with one more entry for the end of the text.
    // Bytes inside a character get the position of its start: a two-byte character followed by a
    // four-byte one gives 0, 0, 1, 1, 1, 1, 3.
    std::vector<std::size_t> units(text.size() + 1, 0);
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        for (std::size_t i = 1; i <= c.length; ++i) units[pos + i] = units[pos];
        units[pos + c.length] = units[pos] + (c.code >= 0x10000 ? 2 : 1);
        pos += c.length;
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const HighlightSpan& span = spans[i];
        // Must come before the lookups below, which use both offsets as indexes into units.
        FUZZ_CHECK(span.start <= span.end && span.end <= text.size());
        if (span.start16 != units[span.start] || span.end16 != units[span.end])
            std::fprintf(stderr, "span %u-%u (kind %d) at %u-%u in UTF-16, not %zu-%zu\n",
                         span.start, span.end, static_cast<int>(span.kind), span.start16,
                         span.end16, units[span.start], units[span.end]);
        FUZZ_CHECK(span.start16 == units[span.start] && span.end16 == units[span.end]);
        // Spans are ordered by start; equal starts and overlaps are allowed.
        if (i > 0) FUZZ_CHECK(spans[i - 1].start <= span.start);
        const std::string_view covered =
            std::string_view(text).substr(span.start, span.end - span.start);
        check_delimiters(covered, span.kind);
    }
    return 0;
}
