/*
 * Checks highlight_markdown, which turns Markdown text into typed spans with byte and UTF-16
 * offsets, together with the item-id finder, the checkbox toggle and the list item pattern. Many
 * tests are tables: expect_cases passes each text to describe, which renders a span as its kind
 * and the bytes it covers, so a wrong offset shows up as wrong text. The lists are compared whole,
 * so a missing, extra or misordered span fails too. The other tests compare offsets and return
 * values directly, or check a property that has to hold for the spans of a longer text.
 */
#include "plan/highlight.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "base/utf16.h"

namespace {

// The table is indexed by the enumerator's number, so its twenty names have to stand in the order
// SpanKind declares them. A kind added to the enum needs its name at the same position here, or
// the later names shift and the failures print misleading kinds.
const char* kind_name(SpanKind kind) {
    static const char* const names[] = {
        "FrontMatter", "Heading1",  "Heading2", "Heading3", "Emphasis",  "Strong",     "Strike",
        "InlineCode",  "CodeBlock", "Diagram",  "Link",     "Image",     "ListMarker", "TaskOpen",
        "TaskDone",    "Quote",     "Rule",     "Html",     "ItemIdRef", "TableRow"};
    return names[static_cast<int>(kind)];
}

// Each span as "Kind:covered text", in the order returned.
std::vector<std::string> describe(std::string_view text) {
    std::vector<std::string> out;
    // A span is a half-open byte range: end is the offset just past the last covered byte, so end
    // - start is the length for substr.
    for (const HighlightSpan& span : highlight_markdown(text))
        out.push_back(std::string(kind_name(span.kind)) + ":" +
                      std::string(text.substr(span.start, span.end - span.start)));
    return out;
}

using Described = std::vector<std::string>;

// One row of a table test. An empty list states that the text must give no spans.
struct Case {
    const char* text;
    Described spans;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the text is printed because the rows
// have no names.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(describe(c.text), c.spans) << c.text;
}

}  // namespace

TEST(Highlight, EmptyTextHasNoSpans) {
    EXPECT_TRUE(highlight_markdown("").empty());
}

TEST(Highlight, FrontMatterComesFirstWithItsIds) {
    // The front matter span takes in both fences, the line break after the closing one and a
    // leading byte order mark. Either "---" or "..." closes it. An id inside starts later than the
    // block itself, so it is listed second.
    expect_cases({
        {"---\nid: FEAT-12\n---\n", {"FrontMatter:---\nid: FEAT-12\n---\n", "ItemIdRef:FEAT-12"}},
        {"\xEF\xBB\xBF---\r\nid: BUG-brave-otter-7K2Q\r\n...\r\n# T",
         {"FrontMatter:\xEF\xBB\xBF---\r\nid: BUG-brave-otter-7K2Q\r\n...\r\n",
          "ItemIdRef:BUG-brave-otter-7K2Q", "Heading1:# T"}},
        // Unclosed, it is body text.
        {"---\nid: FEAT-1\n", {"Rule:---", "ItemIdRef:FEAT-1"}},
    });
}

TEST(Highlight, HeadingLevels) {
    // Levels three to six share Heading3. An underlined heading is one span from its text through
    // the underline, without the final line break.
    expect_cases({
        {"# One", {"Heading1:# One"}},
        {"## Two", {"Heading2:## Two"}},
        {"#### Four", {"Heading3:#### Four"}},
        {"###### Six", {"Heading3:###### Six"}},
        {"Under\n===\n", {"Heading1:Under\n==="}},
        {"Under\n---\n", {"Heading2:Under\n---"}},
    });
}

TEST(Highlight, FencesNamedMermaidOrSvgAreDiagrams) {
    // The word after the fence is compared without regard to case or to blanks around it, but a
    // second word, as in "mermaid graph", makes the block plain code. An indented block's span
    // starts after the four spaces. The FEAT-12 inside the code blocks must not give an ItemIdRef.
    expect_cases({
        {"``` Mermaid \ngraph\n```\n", {"Diagram:``` Mermaid \ngraph\n```"}},
        {"~~~SVG\n<svg/>\n~~~\n", {"Diagram:~~~SVG\n<svg/>\n~~~"}},
        {"```mermaid graph\nx\n```\n", {"CodeBlock:```mermaid graph\nx\n```"}},
        {"```\nFEAT-12\n```\n", {"CodeBlock:```\nFEAT-12\n```"}},
        {"    FEAT-12\n", {"CodeBlock:FEAT-12"}},
    });
}

TEST(Highlight, ItemIdsInTextButNotInCode) {
    // An id in a heading, a link's text or a table cell gets a span of its own besides the
    // enclosing one, while inline code hides it. The table's delimiter row gives no TableRow.
    expect_cases({
        {"See `FEAT-12` and FEAT-13.", {"InlineCode:`FEAT-12`", "ItemIdRef:FEAT-13"}},
        {"## FEAT-12 title", {"Heading2:## FEAT-12 title", "ItemIdRef:FEAT-12"}},
        {"[BUG-7](x)", {"Link:[BUG-7](x)", "ItemIdRef:BUG-7"}},
        {"| a |\n|---|\n| TASK-9 |\n",
         {"TableRow:| a |", "TableRow:| TASK-9 |", "ItemIdRef:TASK-9"}},
    });
}

TEST(Highlight, ItemIdPatternWithUnicodeBoundariesAndDigits) {
    // These texts go straight to find_item_id_refs, without Markdown parsing. A number has one to
    // six digits; a word id needs two lower-case words of 2 to 12 letters and a four-character
    // code. The code may lack a digit here, as in "-ABCD", which parse_item_id refuses. A hyphen
    // or dot ends a number, so "FEAT-12-x" still gives FEAT-12. Some literals are split after a
    // hex escape because the F or B that follows would be read as another hex digit.
    const struct {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {"FEAT-1 FEAT-123456", {"FEAT-1", "FEAT-123456"}},
        {"FEAT-1234567", {}},
        {"BUG-brave-otter-7K2Q", {"BUG-brave-otter-7K2Q"}},
        {"BUG-Brave-Otter-7K2Q", {}},
        {"TASK-ab-abcdefghijkl-ABCD TASK-a-cd-ABCD TASK-abcdefghijklm-cd-ABCD",
         {"TASK-ab-abcdefghijkl-ABCD"}},
        {"BUG-ab-cd-1234X BUG-ab-cd-123", {}},
        {"(FEAT-12), FEAT-12-x FEAT-12.5", {"FEAT-12", "FEAT-12", "FEAT-12"}},
        {"xFEAT-1 FEAT-1x _FEAT-1 FEAT-1_", {}},
        // Unicode word characters are no boundary; punctuation and spaces are.
        {"\xC3\xA9"
         "FEAT-1 FEAT-1\xC3\xA9 FEAT-1\xCC\x81",
         {}},
        {"\xE2\x80\x94"
         "FEAT-1\xE2\x80\x94 \xE3\x80\x80"
         "BUG-2",
         {"FEAT-1", "BUG-2"}},
        // Unicode decimal digits.
        {"FEAT-\xD9\xA1\xD9\xA2", {"FEAT-\xD9\xA1\xD9\xA2"}},
        {"FEAT-\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        const std::string_view text = c.text;
        // The finder returns start and end offsets in bytes, end exclusive, like the spans.
        for (const auto& [start, end] : find_item_id_refs(text))
            found.emplace_back(text.substr(start, end - start));
        EXPECT_EQ(found, c.ids) << c.text;
    }
}

TEST(Highlight, ListMarkersAndTaskBoxes) {
    // The marker's span leaves out its indentation and the blank after it, and the box is a
    // separate span of three bytes. A box with no text after it gives just the marker, and a lone
    // "-" gives nothing.
    expect_cases({
        {"- [ ] open", {"ListMarker:-", "TaskOpen:[ ]"}},
        {"12. twelve", {"ListMarker:12."}},
        {"* [x] done\n1) [X] also",
         {"ListMarker:*", "TaskDone:[x]", "ListMarker:1)", "TaskDone:[X]"}},
        // The box's own mark counts, not a "[x]" further on the line.
        {"- [ ] see [x] later", {"ListMarker:-", "TaskOpen:[ ]"}},
        {"- [ ]", {"ListMarker:-"}},
        {"-", {}},
        {"  - nested\n    - deeper", {"ListMarker:-", "ListMarker:-"}},
    });
}

TEST(Highlight, BlockAndInlineKinds) {
    // An autolink's span includes its angle brackets, and inline HTML gives one span per tag
    // instead of one per element. The rule's span here takes in its line break, unlike the one in
    // the unclosed front matter case above. In the last text the backslash makes the first
    // backtick literal, so the code starts at the second.
    expect_cases({
        {"*a* **b** ~~c~~ `d` [e](f) ![g](h) <i>j</i>",
         {"Emphasis:*a*", "Strong:**b**", "Strike:~~c~~", "InlineCode:`d`", "Link:[e](f)",
          "Image:![g](h)", "Html:<i>", "Html:</i>"}},
        {"> quoted *x*\n\n---\n\n<div>\nblock\n</div>\n",
         {"Quote:> quoted *x*", "Emphasis:*x*", "Rule:---\n", "Html:<div>\nblock\n</div>"}},
        {"| a | *b* |\n|---|---|\n| c | d |\n",
         {"TableRow:| a | *b* |", "Emphasis:*b*", "TableRow:| c | d |"}},
        {"``a ` b`` and <http://x.y> and <me@x.y>",
         {"InlineCode:``a ` b``", "Link:<http://x.y>", "Link:<me@x.y>"}},
        {"\\``x` and `` ` ``", {"InlineCode:`x`", "InlineCode:`` ` ``"}},
    });
}

TEST(Highlight, SortsByStartThenLongestFirst) {
    // The second text shows the tie: its last row and the emphasis both start at byte 12, the row
    // ending at 19 and the emphasis at 15, so the row comes first. In the other two, the enclosing
    // span simply starts earlier.
    expect_cases({
        {"[**a**](u)", {"Link:[**a**](u)", "Strong:**a**"}},
        {"a | b\n--|--\n*x* | y\n", {"TableRow:a | b", "TableRow:*x* | y", "Emphasis:*x*"}},
        {"***a***", {"Emphasis:***a***", "Strong:**a**"}},
    });
}

// The parser's own figures are wrong in these places; the spans must still cover the markup.
TEST(Highlight, PositionsHoldWhereTheParserMiscounts) {
    // Many cases put a short emphasis after the awkward construct as a probe: if the position
    // mapping drifts there, this later span covers the wrong bytes and the description changes.
    // Keep such a probe when adding a case, since the construct's own span may look right while
    // what follows it is off.
    expect_cases({
        // Continuation lines indented deeper or shallower than the first.
        {"Some text\n   and *more*", {"Emphasis:*more*"}},
        {"- item\n  continued *x* `c`", {"ListMarker:-", "Emphasis:*x*", "InlineCode:`c`"}},
        // A lazy line keeps its indentation in the paragraph's text.
        {"> a\n    > b *g*", {"Quote:> a\n    > b *g*", "Emphasis:*g*"}},
        {"> - a\n>   b *c*\n> lazy *d*",
         {"Quote:> - a\n>   b *c*\n> lazy *d*", "ListMarker:-", "Emphasis:*c*", "Emphasis:*d*"}},
        // Tabs cut by a list item's indentation.
        {"1.\tx\n\ty *i*", {"ListMarker:1.", "Emphasis:*i*"}},
        {"- > text\n\t<a@b.c> *e*",
         {"ListMarker:-", "Quote:> text\n\t<a@b.c> *e*", "Link:<a@b.c>", "Emphasis:*e*"}},
        // Links and code that go over a line break.
        {"  - foo\n    baz [l\n    ink](u) &amp; \\* *e*",
         {"ListMarker:-", "Link:[l\n    ink](u)", "Emphasis:*e*"}},
        {"[l](u\n\"t\") *e*\n*f*", {"Link:[l](u\n\"t\")", "Emphasis:*e*", "Emphasis:*f*"}},
        {"x `a\n  b` *c*", {"InlineCode:`a\n  b`", "Emphasis:*c*"}},
        // A backslash line break, which the parser doesn't count as a new line.
        {"x\\\n*a* \\\n*b*\nc *d*", {"Emphasis:*a*", "Emphasis:*b*", "Emphasis:*d*"}},
        // Strong emphasis cut from a longer run of delimiters.
        {"***a** b* and *a **b***",
         {"Emphasis:***a** b*", "Strong:**a**", "Emphasis:*a **b***", "Strong:**b**"}},
        // Strikethrough and inline HTML over a line break.
        {"a ~~d\n e~~ <span\n  class=\"q\">z</span>",
         {"Strike:~~d\n e~~", "Html:<span\n  class=\"q\">", "Html:</span>"}},
        // Link reference definitions taken out of a paragraph's start.
        {"[x]: /url\n[x] text *j*", {"Link:[x]", "Emphasis:*j*"}},
        {"[r]: /u\n`j` *k*", {"InlineCode:`j`", "Emphasis:*k*"}},
        {"[y]: /u\n  \"title\"\n*k* [y]", {"Emphasis:*k*", "Link:[y]"}},
        // Escaped pipes in a table cell.
        {"| a | b |\n|---|---|\n| x \\| *y* | [l](u) |",
         {"TableRow:| a | b |", "TableRow:| x \\| *y* | [l](u) |", "Emphasis:*y*", "Link:[l](u)"}},
        // A table whose header was the last line of a paragraph.
        {"Some *text*:\nmore *x*\n| a | *b* |\n|---|---|\n| 1 | `2` |\n",
         {"Emphasis:*text*", "Emphasis:*x*", "TableRow:| a | *b* |", "Emphasis:*b*",
          "TableRow:| 1 | `2` |", "InlineCode:`2`"}},
        {"- Some *t*:\n  | a | *b* |\n  |---|---|\n",
         {"ListMarker:-", "Emphasis:*t*", "TableRow:| a | *b* |", "Emphasis:*b*"}},
        // A table row on a lazy line of a block quote.
        {"> | x |\n> |---|\n>~i~ *j*",
         {"Quote:> | x |\n> |---|\n>~i~ *j*", "TableRow:| x |", "TableRow:~i~ *j*", "Strike:~i~",
          "Emphasis:*j*"}},
        // Windows line ends.
        {"a *b*\r\n  c *d*\r\n\r\n> q `c\r\n> d` *e*\r\n",
         {"Emphasis:*b*", "Emphasis:*d*", "Quote:> q `c\r\n> d` *e*", "InlineCode:`c\r\n> d`",
          "Emphasis:*e*"}},
    });
}

TEST(Highlight, Utf16OffsetsCountUnitsBeforeEachBoundary) {
    // A character up to U+FFFF takes one UTF-16 unit and a higher one takes two. The last prefix
    // thus has 4 + 3 + 2 = 9 bytes but 2 + 1 + 1 = 4 units. The "*a*" after it is ASCII and adds 3
    // to both counts, so its span runs from 9 to 12 in bytes and from 4 to 7 in units.
    const struct {
        const char* prefix;
        std::uint32_t bytes;
        std::uint32_t units;
    } cases[] = {
        {"\xC3\xA9", 2, 1},          // U+00E9
        {"\xE2\x82\xAC", 3, 1},      // U+20AC
        {"\xF0\x9F\x98\x80", 4, 2},  // U+1F600
        {"\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9", 9, 4},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.prefix) + "*a*";
        const auto spans = highlight_markdown(text);
        // ASSERT, since the next check reads spans[0], which doesn't exist in an empty list.
        ASSERT_EQ(spans.size(), 1u) << c.prefix;
        EXPECT_EQ(spans[0],
                  (HighlightSpan{c.bytes, c.bytes + 3, c.units, c.units + 3, SpanKind::Emphasis}))
            << c.prefix;
    }
    // Every boundary agrees with the converter on a text with a bit of everything.
    const std::string text =
        "---\nid: FEAT-1\n---\n# \xC3\xA9 \xF0\x9F\x98\x80 *\xE2\x82\xAC*\n\n- [ ] "
        "\xF0\x9F\x98\x80 `x` BUG-2\n";
    // Converting the text before a boundary and taking its length gives the unit offset
    // independently of the highlighter's own figure.
    for (const HighlightSpan& span : highlight_markdown(text)) {
        EXPECT_EQ(span.start16, utf8_to_utf16(text.substr(0, span.start)).size());
        EXPECT_EQ(span.end16, utf8_to_utf16(text.substr(0, span.end)).size());
    }
}

TEST(ToggleCheckbox, FlipsTheOneBoxAtTheLineStart) {
    // The result is the whole line with just the first box changed: a blank becomes a lower-case
    // x, and x or X becomes a blank. Blanks are required between marker and box but not after the
    // box, so "+\t[ ]x" is toggled. Unicode spaces and decimal digits count as well. A box with
    // nothing after it toggles, although the highlighter gives no TaskOpen for "- [ ]".
    const struct {
        const char* line;
        std::optional<std::string> toggled;
    } cases[] = {
        {"- [ ] a", "- [x] a"},
        {"  * [x] b [ ] c", "  * [ ] b [ ] c"},
        {"1) [X] c", "1) [ ] c"},
        {"12. [ ]", "12. [x]"},
        {"+\t[ ]x", "+\t[x]x"},
        {"\xC2\xA0- [ ] nbsp indent", "\xC2\xA0- [x] nbsp indent"},
        {"-\xE3\x80\x80[ ] ideographic space", "-\xE3\x80\x80[x] ideographic space"},
        {"\xD9\xA1. [x] \xC3\xA9", "\xD9\xA1. [ ] \xC3\xA9"},
        {"- [y] a", std::nullopt},
        {"-[ ] a", std::nullopt},
        {"- x [ ] a", std::nullopt},
        {"[ ] a", std::nullopt},
        {"a. [ ] a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(toggle_checkbox(c.line), c.toggled) << c.line;
}

TEST(ListItemPattern, SplitsIndentMarkerSpacingBoxAndRest) {
    // The box group includes the blank after the box and is empty when there is none, so the five
    // groups joined give the line back. Nothing but blanks may precede the marker, and at least
    // one must follow it: "x - y" and "-x" fail, while "* " matches with an empty rest.
    const struct {
        const char* line;
        bool matches;
        std::vector<std::string> groups;
    } cases[] = {
        {"  - [ ] task", true, {"  ", "-", " ", "[ ] ", "task"}},
        {"3) rest", true, {"", "3)", " ", "", "rest"}},
        {"\xC2\xA0\xD9\xA1\xD9\xA2.\xE2\x80\x83x",
         true,
         {"\xC2\xA0", "\xD9\xA1\xD9\xA2.", "\xE2\x80\x83", "", "x"}},
        {"* ", true, {"", "*", " ", "", ""}},
        {"x - y", false, {}},
        {"-x", false, {}},
    };
    for (const auto& c : cases) {
        // Fresh strings for each line, so no group can carry over from the line before.
        std::string g[5];
        const bool matched =
            re2::RE2::FullMatch(c.line, list_item_pattern(), &g[0], &g[1], &g[2], &g[3], &g[4]);
        EXPECT_EQ(matched, c.matches) << c.line;
        // The groups say nothing when the match fails, so such a line is checked by the flag
        // alone.
        if (matched) {
            EXPECT_EQ(std::vector<std::string>(g, g + 5), c.groups) << c.line;
        }
    }
}

TEST(Highlight, ANulByteMovesNoPosition) {
    // The parser reads a NUL as a three-byte U+FFFD; the spans after it once started inside
    // characters and covered the wrong text.
    static constexpr char kText[] = "\0\0 *em* **bold** `c`\n\xC3\xA4\0# no\n";
    // The length is passed because the text starts with a NUL: built from the pointer alone, the
    // string would be empty. The - 1 drops the terminator that sizeof counts.
    const std::string text(kText, sizeof kText - 1);
    EXPECT_EQ(describe(text), (Described{"Emphasis:*em*", "Strong:**bold**", "InlineCode:`c`"}));
    // The three spans cover plain ASCII, so their lengths in bytes and in UTF-16 units have to
    // agree. They would differ if an end had slipped into the two-byte character on the next line.
    for (const HighlightSpan& span : highlight_markdown(text))
        EXPECT_EQ(span.end16 - span.start16, span.end - span.start);
}

TEST(Highlight, AnEmphasisTheMapCantPlaceGivesNoSpan) {
    // An emphasis over two lines of a setext heading whose last line holds a symbol: its span
    // once covered one underscore of the next paragraph, both its ends the same delimiter.
    const std::string text = "[\n](ng)__x\nO\xEF\xBF\xBD_\n-\nO\xEF\xBF\xBD_";
    for (const HighlightSpan& span : highlight_markdown(text)) {
        if (span.kind != SpanKind::Emphasis && span.kind != SpanKind::Strong) continue;
        // The shortest possible emphasis has one delimiter byte at each end, the shortest strong
        // two at each end, hence 2 and 4. The loop also passes when the text gives no such span.
        EXPECT_GE(span.end - span.start, span.kind == SpanKind::Emphasis ? 2u : 4u)
            << text.substr(span.start, span.end - span.start);
    }
}
