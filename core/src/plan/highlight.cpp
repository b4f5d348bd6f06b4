// The spans come from one cmark-gfm parse: block positions as the parser reports them, inline
// positions rebuilt from the source (markdown_positions.h), container spans derived from their
// children. A span whose delimiters still don't match the source is left out rather than
// coloured in the wrong place.
#include "plan/highlight.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/frontmatter.h"
#include "plan/markdown_positions.h"

namespace {

// ---- Unicode classes and the patterns ----

// Unicode White_Space, which `\s` stands for.
constexpr std::string_view kSpaceClass =
    "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

// RE2's own `\s` and `\d` are ASCII only.
std::string with_unicode_classes(std::string_view pattern) {
    // Escapes are copied as a pair, so in `\\s` the second backslash is used up and the `s` after
    // it stays a plain letter. The replacement for `\s` is itself a bracket class, so a pattern
    // passed here must not use `\s` inside brackets; `\p{Nd}` would work in either place.
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += kSpaceClass;
            ++i;
        } else if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += "\\p{Nd}";
            ++i;
        } else {
            out += pattern[i];
            if (pattern[i] == '\\' && i + 1 < pattern.size()) out += pattern[++i];
        }
    }
    return out;
}

// Group 1 is all that stands before the box, group 2 the single mark inside it. The pattern is
// built on the first call and shared by later ones.
const re2::RE2& checkbox_line_pattern() {
    static const re2::RE2 pattern(with_unicode_classes(R"(^(\s*(?:[-*+]|\d+[.)])\s+)\[([ xX])\])"));
    return pattern;
}

// The caller must make sure that `pos` is inside `text`. ASCII takes a shortcut past the decoder,
// as most Markdown is read this way one character at a time.
Utf8Char char_at(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return {byte, 1, true};
    return decode_utf8(text, pos);
}

// Unicode `\w`: letters, marks, decimal digits, connector punctuation, the join controls and
// the symbols that are Other_Alphabetic.
bool is_word_code(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '_';
    // The join controls have a format category, which the switch below would turn down; the
    // circled and squared letters after them are symbols by category and need the same exception.
    if (c == 0x200C || c == 0x200D) return true;
    if ((c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) ||
        (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189))
        return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_PC:
            return true;
        default:
            return false;
    }
}

bool is_digit_code(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

bool word_at(std::string_view text, std::size_t pos) {
    return pos < text.size() && is_word_code(char_at(text, pos).code);
}

// Steps back over at most three continuation bytes to the start of the character that ends at
// `pos`. The decoded length must land exactly on `pos`; stray or cut-off bytes therefore don't
// count as a word character.
bool word_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return false;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const Utf8Char c = char_at(text, start);
    return start + c.length == pos && is_word_code(c.code);
}

// Counts the whole run rather than stopping at a maximum, so the caller can tell a word of 13
// letters from one of 12.
std::size_t ascii_lower_run(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
    return end - pos;
}

// The length of the part after "FEAT-" at `pos` when it completes an id that ends at a word
// boundary: one to six digits, or two words of 2 to 12 lower-case letters and a code of four
// capitals or digits, joined by hyphens. 0 when there is none.
std::size_t id_tail_length(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    int digits = 0;
    // The loop may take a seventh digit, which is enough to know that the number is too long.
    // Digits are Unicode ones, so `end` moves by the character's byte length while `digits` counts
    // characters.
    while (end < text.size() && digits <= 6) {
        const Utf8Char c = char_at(text, end);
        if (!is_digit_code(c.code)) break;
        end += c.length;
        ++digits;
    }
    // Once a digit has been seen the word form isn't tried. "123" gives 3; "1234567" and "12a"
    // give 0, since an id isn't cut short to make it fit.
    if (digits > 0) return digits <= 6 && !word_at(text, end) ? end - pos : 0;

    // The word form, for example "calm-otter-7Q2K": 4 letters and a hyphen, 5 letters and a
    // hyphen, then 4 code characters make 15 bytes.
    end = pos;
    for (int word = 0; word < 2; ++word) {
        const std::size_t letters = ascii_lower_run(text, end);
        if (letters < 2 || letters > 12) return 0;
        end += letters;
        if (end >= text.size() || text[end] != '-') return 0;
        ++end;
    }
    for (int i = 0; i < 4; ++i, ++end) {
        if (end >= text.size()) return 0;
        const char c = text[end];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
    }
    // A longer code such as "7Q2K9" is refused here, because a fifth word character follows the
    // four that were read.
    return word_at(text, end) ? 0 : end - pos;
}

// Calls `add` with half-open byte offsets into `text`, in ascending order and without overlaps. In
// "see FEAT-12." the prefix starts at 4 and the tail is 2 bytes long, so it reports 4 and 11. Word
// boundaries are judged within `text` alone: the start and end of the view count as boundaries.
template <typename Add>
void scan_item_id_refs(std::string_view text, Add add) {
    // The shortest id, such as "BUG-1", has five bytes, so a candidate with fewer bytes left ends
    // the scan.
    for (std::size_t i = text.find_first_of("FBT");
         i != std::string_view::npos && i + 5 <= text.size(); i = text.find_first_of("FBT", i)) {
        std::size_t prefix = 0;
        if (text.compare(i, 5, "FEAT-") == 0 || text.compare(i, 5, "TASK-") == 0)
            prefix = 5;
        else if (text.compare(i, 4, "BUG-") == 0)
            prefix = 4;
        if (prefix && !word_before(text, i)) {
            if (const std::size_t tail = id_tail_length(text, i + prefix)) {
                add(i, i + prefix + tail);
                // The search resumes at the end of the id, so its own letters aren't looked at
                // again as possible prefixes.
                i += prefix + tail;
                continue;
            }
        }
        ++i;
    }
}

// ---- the parser ----

struct ExtensionTypes {
    // A type that stays at CMARK_NODE_NONE matches no node of a parsed tree, so an extension that
    // isn't there just gives no spans of its kind.
    cmark_node_type table = CMARK_NODE_NONE;
    cmark_node_type table_row = CMARK_NODE_NONE;
    cmark_node_type table_cell = CMARK_NODE_NONE;
    cmark_node_type strikethrough = CMARK_NODE_NONE;
};

struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
// Freeing a node frees its children too, so one NodePtr on the document owns the whole tree;
// pointers to inner nodes are borrowed and end with it.
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserFree>;
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// Returns a tree that outlives the parser, which is freed on return. Extensions must be attached
// before the text is fed, as they take part in block parsing.
NodePtr parse_gfm(std::string_view text) {
    static std::once_flag registered;
    // Registration changes state global to the process, so it must happen once even when several
    // threads highlight at the same time.
    std::call_once(registered, cmark_gfm_core_extensions_ensure_registered);
    ParserPtr parser(cmark_parser_new(CMARK_OPT_SOURCEPOS));
    for (const char* name : {"table", "strikethrough", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return NodePtr(cmark_parser_finish(parser.get()));
}

// The extensions' node types are assigned when they register; they are learnt from a sample.
const ExtensionTypes& extension_types() {
    static const ExtensionTypes types = [] {
        ExtensionTypes found;
        // The sample holds one of each node wanted: a header row, a body row, cells and a
        // strikethrough. Going through parse_gfm also makes sure that the extensions are
        // registered before their types are read.
        NodePtr doc = parse_gfm("| a |\n|---|\n| b |\n\n~~s~~\n");
        cmark_iter* iter = cmark_iter_new(doc.get());
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            // Containers are visited on the way in and on the way out; one look at each is enough.
            if (ev != CMARK_EVENT_ENTER) continue;
            cmark_node* node = cmark_iter_get_node(iter);
            const std::string_view name = cmark_node_get_type_string(node);
            if (name == "table")
                found.table = cmark_node_get_type(node);
            else if (name == "table_row" || name == "table_header")
                found.table_row = cmark_node_get_type(node);
            else if (name == "table_cell")
                found.table_cell = cmark_node_get_type(node);
            else if (name == "strikethrough")
                found.strikethrough = cmark_node_get_type(node);
        }
        cmark_iter_free(iter);
        return found;
    }();
    return types;
}

// ---- the walk ----

using markdown::BlockContainer;
using markdown::BlockGeometry;
using markdown::InlineMap;
using markdown::kNotSpelled;
using markdown::LineCursor;
using markdown::SourceLines;
using markdown::SourceRange;

// A span in the making, in byte offsets into the whole text. Spans with `keep` false stay in the
// list until the walk is over, because open frames refer to their spans by index and an erase
// would shift them.
struct RawSpan {
    std::size_t start;
    std::size_t end;
    SpanKind kind;
    bool keep;
};

// True when the `count` bytes from `start` are all among `chars`. A range that runs past the end
// gives false, which lets callers test guessed delimiter positions without a bounds check of their
// own.
bool all_of(std::string_view text, std::size_t start, std::size_t count, std::string_view chars) {
    if (start + count > text.size()) return false;
    for (std::size_t i = start; i < start + count; ++i)
        if (chars.find(text[i]) == std::string_view::npos) return false;
    return true;
}

// Turns one parsed tree into spans. Blocks get theirs on entry from the reported positions; text,
// code and inline HTML are placed through `map_`, which exists while a heading, paragraph or table
// cell is open. Emphasis, links and the like wait in `frames_` and are worked out on exit, when
// their children's extents are known. `chain_` holds the enclosing quotes and items, whose
// prefixes must be skipped on each source line.
class SpanCollector {
  public:
    // Keeps a view of `body` and a reference to `spans`, so both must outlive the collector.
    // `base` is where the body starts in the whole text; positions inside the class count from the
    // body and `base` is added when a span is stored.
    SpanCollector(std::string_view body, std::size_t base, std::vector<RawSpan>& spans)
        : body_(body), base_(base), lines_(body), spans_(spans), types_(extension_types()) {}

    // cmark sends an exit event for containers only, not for leaves such as text or code blocks.
    // State that is undone in exit() must therefore belong to a container.
    void run(cmark_node* doc) {
        cmark_iter* iter = cmark_iter_new(doc);
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (ev == CMARK_EVENT_ENTER)
                enter(node);
            else
                exit(node);
        }
        cmark_iter_free(iter);
    }

  private:
    // An open inline container: its span, waiting for its children's extents.
    struct Frame {
        cmark_node* node;
        // An index and not a pointer, since children add spans while the frame is open and the
        // vector may move.
        std::size_t span;
        std::size_t start;  // from the report, where it is right
        bool has_first = false;
        // Set when a line break came before the first child, so the opening bracket is on an
        // earlier line than that child.
        bool break_first = false;
        SourceRange first;
        SourceRange last;
    };

    SourceRange block_range(cmark_node* node) const {
        return {lines_.at(cmark_node_get_start_line(node), cmark_node_get_start_column(node)),
                lines_.end_at(cmark_node_get_end_line(node), cmark_node_get_end_column(node))};
    }

    // Moves a range from body to whole-text offsets. An empty or reversed range is stored with
    // zero length and is never kept.
    std::size_t add(SourceRange range, SpanKind kind, bool keep = true) {
        spans_.push_back({base_ + range.start, base_ + std::max(range.start, range.end), kind,
                          keep && range.start < range.end});
        return spans_.size() - 1;
    }

    void enter(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                add(block_range(node), SpanKind::BlockQuote);
                // Pushed on entry and popped in exit(), so the chain lists exactly the containers
                // around the block being entered. A push without its pop would make later lines
                // skip prefixes they don't have.
                chain_.push_back({true, 0});
                return;
            case CMARK_NODE_ITEM:
                enter_item(node);
                return;
            case CMARK_NODE_HEADING: {
                const int level = cmark_node_get_heading_level(node);
                // Levels 3 to 6 share one kind.
                add(block_range(node), level == 1   ? SpanKind::Heading1
                                       : level == 2 ? SpanKind::Heading2
                                                    : SpanKind::Heading3);
                map_.emplace(body_, lines_, markdown::reported_geometry(node), chain_, node);
                return;
            }
            case CMARK_NODE_PARAGRAPH: {
                const BlockGeometry geometry = paragraph_geometry(node);
                // A paragraph that lost its last line to a table is parsed again without taking
                // out link reference definitions.
                map_.emplace(body_, lines_, geometry, chain_,
                             geometry.before_table ? nullptr : node, geometry.before_table);
                return;
            }
            case CMARK_NODE_CODE_BLOCK:
                add(block_range(node),
                    is_diagram_fence(node) ? SpanKind::DiagramBlock : SpanKind::CodeBlock);
                return;
            case CMARK_NODE_HTML_BLOCK:
                add(block_range(node), SpanKind::Html);
                return;
            case CMARK_NODE_THEMATIC_BREAK:
                add(block_range(node), SpanKind::Rule);
                return;
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                if (map_) leaf(node, type);
                return;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                if (map_) {
                    // A break has no extent of its own and isn't passed to finished(), but the map
                    // must still hear of it to move on to the next source line.
                    map_->line_break();
                    if (!frames_.empty() && !frames_.back().has_first)
                        frames_.back().break_first = true;
                }
                return;
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG:
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                // The start is given as 0 because these kinds are placed from their children or,
                // for an empty link, from the map when the frame closes. Strikethrough below is
                // measured from its reported start instead.
                if (map_) open_frame(node, 0);
                return;
            default:
                break;
        }
        if (type == types_.table) {
            enter_table(node);
        } else if (type == types_.table_row) {
            enter_row(node);
        } else if (type == types_.table_cell) {
            if (in_taken_header_) {
                // Each cell of such a header works on a fresh copy, so what one cell does to its
                // map doesn't carry over to the next and `header_map_` stays as enter_table()
                // built it.
                map_.emplace(*header_map_);
            } else {
                SourceRange cell = block_range(node);
                // Cells are reported relative to the same wrong start as their row, so the row's
                // correction applies to both ends.
                cell.start = shifted(cell.start, row_shift_);
                cell.end = shifted(cell.end, row_shift_);
                map_.emplace(body_, lines_, cell, row_shift_);
            }
        } else if (type == types_.strikethrough && map_) {
            open_frame(
                node, map_->at(cmark_node_get_start_line(node), cmark_node_get_start_column(node)));
        }
    }

    void exit(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
            case CMARK_NODE_ITEM:
                chain_.pop_back();
                return;
            case CMARK_NODE_HEADING:
            case CMARK_NODE_PARAGRAPH:
                // Without the reset, inline nodes of the next block could be placed with this
                // block's lines. Frames belong to the block as well and can't outlast it.
                map_.reset();
                frames_.clear();
                return;
            default:
                break;
        }
        if (type == types_.table_cell) {
            map_.reset();
            frames_.clear();
        } else if (type == types_.table_row) {
            // Both values hold for one row. A row on the table's first line doesn't set the shift,
            // so it relies on finding 0 here.
            in_taken_header_ = false;
            // The comparison matters because containers without a frame also arrive here; only the
            // node that opened the innermost frame may close it.
            row_shift_ = 0;
        } else if (!frames_.empty() && frames_.back().node == node) {
            close_frame();
        }
    }

    // The sum is done in signed numbers and clamped to the body, so a shift of -5 at position 2
    // gives 0 and not a huge unsigned offset.
    std::size_t shifted(std::size_t pos, std::ptrdiff_t shift) const {
        const auto moved = static_cast<std::ptrdiff_t>(pos) + shift;
        return static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(moved, 0, static_cast<std::ptrdiff_t>(body_.size())));
    }

    // A paragraph whose last line a table took is reported from line 0; its lines are those
    // before the table's header.
    BlockGeometry paragraph_geometry(cmark_node* node) const {
        cmark_node* next = cmark_node_next(node);
        if (cmark_node_get_start_line(node) != 0 || !next ||
            cmark_node_get_type(next) != types_.table)
            return markdown::reported_geometry(node);
        return {cmark_node_get_start_line(next),
                cmark_node_get_start_column(next),
                markdown::table_header_line(next) - 1,
                0,
                0,
                true};
    }

    // When text lines come before the header, the table is reported from the first of them. The
    // header's cells then need a map over the whole run of lines, from the reported start down to
    // the header. The else branch matters as well: a map left from an earlier table would be taken
    // for this one's.
    void enter_table(cmark_node* node) {
        table_line_ = cmark_node_get_start_line(node);
        table_col_ = cmark_node_get_start_column(node);
        const int header_line = markdown::table_header_line(node);
        if (header_line > table_line_)
            header_map_.emplace(
                body_, lines_,
                BlockGeometry{table_line_, table_col_, header_line, table_line_, table_col_},
                chain_, nullptr);
        else
            header_map_.reset();
    }

    void enter_row(cmark_node* node) {
        const int line = cmark_node_get_start_line(node);
        // A row with no previous sibling is the header. Its cells use `header_map_`, so no shift
        // is computed.
        if (header_map_ && !cmark_node_previous(node)) {
            in_taken_header_ = true;
            add(header_map_->last_line(), SpanKind::TableRow);
            return;
        }
        if (line <= table_line_) {
            add(block_range(node), SpanKind::TableRow);
            return;
        }
        // A row below the first starts after its line's container prefixes, which may be
        // shorter than the first line's on a lazy line.
        const std::size_t end = lines_.content_end(line);
        const std::size_t start =
            markdown::first_nonspace(
                body_, markdown::consume_prefixes(body_, lines_.start(line), end, chain_), end)
                .pos;
        // The distance from the reported start to the real one, which the row's cells reuse. If
        // the row is reported at 12 but its text starts at 10, the shift is -2 and a cell reported
        // at 14 is placed at 12.
        row_shift_ =
            static_cast<std::ptrdiff_t>(start) -
            static_cast<std::ptrdiff_t>(lines_.at(line, cmark_node_get_start_column(node)));
        add({start, end}, SpanKind::TableRow);
    }

    // Indented code has no fence and is never a diagram. The whole trimmed info string is
    // compared, ignoring ASCII case: "Mermaid" matches, "mermaid wide" doesn't.
    static bool is_diagram_fence(cmark_node* node) {
        int length = 0, offset = 0;
        char fence = 0;
        if (!cmark_node_get_fenced(node, &length, &offset, &fence)) return false;
        const char* info = cmark_node_get_fence_info(node);
        std::string word(trim_unicode_space(info ? info : ""));
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return word == "mermaid" || word == "svg";
    }

    void enter_item(cmark_node* node) {
        const int line = cmark_node_get_start_line(node);
        const std::size_t line_begin = lines_.start(line);
        const std::size_t line_end = lines_.content_end(line);
        const SourceRange range = block_range(node);

        // The marker runs up to the first white space, which covers "-" as well as "12." without
        // parsing either. An item with no space in its range gets no marker span and no box.
        std::size_t marker_end = range.start;
        bool space_found = false;
        while (marker_end < range.end) {
            const Utf8Char c = char_at(body_, marker_end);
            if (is_unicode_space(c.code)) {
                space_found = true;
                break;
            }
            marker_end += c.length;
        }
        if (space_found && marker_end > range.start)
            add({range.start, marker_end}, SpanKind::ListMarker);

        // The box's mark is read from the text: the parser's own flag looks for "[x]" anywhere
        // on the line.
        if (std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0 && space_found) {
            const std::size_t box = markdown::first_nonspace(body_, {marker_end, 0}, line_end).pos;
            // The length test comes first so that the three bytes are read within the line. In "-
            // [ ] a" the marker ends at 1, the box starts at 2 and the span is 2 to 5.
            if (box + 3 <= line_end && body_[box] == '[' && body_[box + 2] == ']') {
                const char mark = body_[box + 1];
                if (mark == ' ')
                    add({box, box + 3}, SpanKind::TaskOpen);
                else if (mark == 'x' || mark == 'X')
                    add({box, box + 3}, SpanKind::TaskDone);
            }
        }
        // The width must be computed before the push, since item_width() reads `chain_` as the
        // prefixes of the item's parents.
        chain_.push_back({false, item_width(line_begin, line_end, range.start)});
    }

    // The columns of indentation that continue an item whose marker is at `marker`, counted
    // from where its parent's prefix ends, as cmark measures them.
    int item_width(std::size_t line_begin, std::size_t line_end, std::size_t marker) const {
        const LineCursor parent = markdown::consume_prefixes(body_, line_begin, line_end, chain_);
        LineCursor at = parent;
        while (at.pos < marker && at.pos < line_end) {
            // A tab goes to the next multiple of four: from column 1 to 4, from column 4 to 8.
            at.col = body_[at.pos] == '\t' ? (at.col / 4 + 1) * 4 : at.col + 1;
            ++at.pos;
        }
        std::size_t width = 0;
        while (marker + width < line_end && body_[marker + width] >= '0' &&
               body_[marker + width] <= '9')
            ++width;
        // One more for the bullet itself or for the "." or ")" after the digits, so "-" has width
        // 1 and "10." width 3.
        ++width;
        const LineCursor after{marker + width, at.col + static_cast<int>(width)};
        const LineCursor text = markdown::first_nonspace(body_, after, line_end);
        const int spaces = text.col - after.col;
        // One to four columns of space after the marker count in full. With five or more, one
        // belongs to the item and the rest is indented code; an item with nothing after its marker
        // also counts one. At top level "  - a" gives 2 + 1 + 1 = 4, and "10. a" gives 3 + 1 = 4.
        const int padding = spaces >= 5 || spaces < 1 || text.pos >= line_end
                                ? static_cast<int>(width) + 1
                                : static_cast<int>(width) + spaces;
        return at.col - parent.col + padding;
    }

    // Places a leaf in the source and reports its range even when it gives no span, because the
    // map and the enclosing frame depend on where it ended.
    void leaf(cmark_node* node, cmark_node_type type) {
        const int line = cmark_node_get_start_line(node);
        const int col = cmark_node_get_start_column(node);
        const std::string_view literal = cmark_node_get_literal(node);
        SourceRange range;
        range.start = map_->at(line, col);
        if (type == CMARK_NODE_TEXT) {
            // The common case: the text stands in the source exactly as in the tree, so its length
            // there can be trusted over the reported end.
            if (const std::size_t spelled =
                    markdown::spelled_length(body_, range.start, literal, false);
                spelled != kNotSpelled) {
                range.end = range.start + spelled;
            } else {
                // Escapes and entities make the source longer than the text; the parser's end
                // is wrong at times, but a text never goes past its line.
                range.end = std::max(
                    map_->end_at(cmark_node_get_end_line(node), cmark_node_get_end_column(node)),
                    range.start + literal.size());
                // Cut to the line first and then held at or above the start, so the length taken
                // below can't wrap around.
                range.end = std::max(range.start, std::min(range.end, map_->line_end(range.start)));
            }
            // Ids are looked for in the source and not in the literal, as offsets into an
            // unescaped literal would not fit the source. Code and inline HTML take the other
            // branches and give no id spans.
            const std::string_view source = body_.substr(range.start, range.end - range.start);
            scan_item_id_refs(source, [&](std::size_t s, std::size_t e) {
                add({range.start + s, range.start + e}, SpanKind::ItemIdRef);
            });
        } else if (type == CMARK_NODE_CODE) {
            // For code, the mapped position is where the content starts, after the opening
            // backticks. The span is kept only when backticks were found on both sides of it.
            const std::size_t content = range.start;
            range = code_span(content);
            add(range, SpanKind::InlineCode, range.start < content && range.end > content);
        } else {
            // The literal is the tag as written, so its length leads to the end; the map does the
            // step because a tag may go over several lines. The angle brackets at both ends
            // confirm the place.
            range.end = map_->advance(range.start, literal.size());
            add(range, SpanKind::Html,
                all_of(body_, range.start, 1, "<") && range.end > range.start &&
                    body_[range.end - 1] == '>');
        }
        finished(range);
    }

    // A code span from the start of its content: the backticks before it and the first run of
    // as many after it; an empty range when there is no such run.
    SourceRange code_span(std::size_t content) const {
        std::size_t start = content;
        while (start > 0 && body_[start - 1] == '`') --start;
        // An escaped backtick just before the run is text.
        if (start < content && start > 0 && body_[start - 1] == '\\') ++start;
        const std::size_t ticks = content - start;
        const std::size_t limit = map_->limit();
        for (std::size_t p = content; p < limit;) {
            const std::size_t run = body_.find('`', p);
            if (run == std::string_view::npos || run >= limit) break;
            std::size_t run_end = run;
            while (run_end < limit && body_[run_end] == '`') ++run_end;
            if (run_end - run == ticks) return {start, run_end};
            // A run of another length is skipped as a whole, since part of a longer run can't
            // close the span.
            p = run_end;
        }
        return {start, start};
    }

    // The one place where an inline node's extent is passed on: to the map, which follows how far
    // the source has been used, and to the innermost frame, whose first and last child it may be.
    // It must be called in document order.
    void finished(SourceRange range) {
        map_->node_ended(range.end);
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        if (!frame.has_first) {
            frame.first = range;
            frame.has_first = true;
        }
        frame.last = range;
    }

    void open_frame(cmark_node* node, std::size_t reported_start) {
        const cmark_node_type type = cmark_node_get_type(node);
        const SpanKind kind = type == CMARK_NODE_EMPH     ? SpanKind::Emphasis
                              : type == CMARK_NODE_STRONG ? SpanKind::Strong
                              : type == CMARK_NODE_LINK   ? SpanKind::Link
                              : type == CMARK_NODE_IMAGE  ? SpanKind::Image
                                                          : SpanKind::Strikethrough;
        // The slot is taken on entry so that a container comes before its children in the list;
        // the later stable sort keeps that order when two spans have equal bounds. It starts as
        // not kept, so a frame that is never closed shows nothing.
        spans_.push_back({0, 0, kind, false});
        frames_.push_back({node, spans_.size() - 1, reported_start});
    }

    void close_frame() {
        // Copied and popped before anything else, so that finished() at the end reports this
        // container as a child of its parent and not of itself.
        const Frame frame = frames_.back();
        frames_.pop_back();
        // The reference holds because nothing adds to `spans_` until the function ends.
        RawSpan& span = spans_[frame.span];
        // Until worked out, the span is where its children are.
        SourceRange range = frame.has_first ? SourceRange{frame.first.start, frame.last.end}
                                            : SourceRange{frame.start, frame.start};
        bool ok = false;
        const auto& s = body_;
        switch (span.kind) {
            case SpanKind::Emphasis:
            case SpanKind::Strong: {
                const std::size_t n = span.kind == SpanKind::Emphasis ? 1 : 2;
                // Children placed out of order (the map lost its place) give no span: its two
                // ends could otherwise be one and the same delimiter.
                if (!frame.has_first || frame.first.start < n || frame.last.end < frame.first.start)
                    break;
                // In "**bold**" the child is 2 to 6, so the range becomes 0 to 8. Both ends must
                // be made of the same character, so a star on one side and an underscore on the
                // other are refused.
                range = {frame.first.start - n, frame.last.end + n};
                ok = (all_of(s, range.start, n, "*") && all_of(s, range.end - n, n, "*")) ||
                     (all_of(s, range.start, n, "_") && all_of(s, range.end - n, n, "_"));
                break;
            }
            case SpanKind::Strikethrough: {
                // One or two tildes are accepted, counted at the reported start; the closing run
                // must have as many. "~~s~~" has its child at 2 to 3 and ends at 5. The length
                // test of 2 * n keeps the opening tildes from serving as the closing ones too.
                std::size_t n = 0;
                while (n < 2 && all_of(s, frame.start + n, 1, "~")) ++n;
                range = {frame.start, frame.has_first ? frame.last.end + n : frame.start};
                ok = n > 0 && range.end >= range.start + 2 * n && all_of(s, range.end - n, n, "~");
                break;
            }
            case SpanKind::Link:
            case SpanKind::Image: {
                const bool image = span.kind == SpanKind::Image;
                // The destination or label after the text isn't a child, so the end has to come
                // from the report.
                const std::size_t end = map_->end_at(cmark_node_get_end_line(frame.node),
                                                     cmark_node_get_end_column(frame.node));
                // An autolink in angle brackets has no square brackets; its text sits directly
                // between "<" and ">", one byte beyond the child on each side.
                if (!image && frame.has_first && frame.first.start > 0 &&
                    s[frame.first.start - 1] == '<') {
                    range = {frame.first.start - 1, frame.last.end + 1};
                    ok = all_of(s, range.end - 1, 1, ">");
                    break;
                }
                std::size_t start;
                if (frame.has_first && !frame.break_first) {
                    // Steps back over "[" or "![" from the first child. The min keeps the
                    // subtraction from going below 0, and the check on `ok` then settles whether
                    // the brackets are really there.
                    start =
                        frame.first.start - std::min<std::size_t>(frame.first.start, image ? 2 : 1);
                } else if (frame.has_first) {
                    start = frame.first.start;
                    // The first child is on a later line than the bracket, so the white space and
                    // line ends between them are crossed before stepping over it.
                    while (start > 0 &&
                           std::string_view(" \t\r\n").find(s[start - 1]) != std::string_view::npos)
                        --start;
                    start -= std::min<std::size_t>(start, image ? 2 : 1);
                } else {
                    // An empty link such as "[](b)" has no child to measure from, so the start has
                    // to come from the report through the map.
                    start = map_->at(cmark_node_get_end_line(frame.node),
                                     cmark_node_get_start_column(frame.node));
                }
                range = {start, end};
                // An inline link ends in ")" and a reference link in "]". For "[a](b)" the child
                // is 1 to 2, the range is 0 to 6 and the last byte is ")".
                ok = (image ? all_of(s, start, 1, "!") && all_of(s, start + 1, 1, "[")
                            : all_of(s, start, 1, "[")) &&
                     end > start && all_of(s, end - 1, 1, ")]");
                break;
            }
            default:
                break;
        }
        span.start = base_ + range.start;
        span.end = base_ + std::max(range.start, range.end);
        span.keep = ok && range.start < range.end && range.end <= body_.size();
        // Done even when the span is dropped, with the best range known, so that an outer
        // container can still find its own delimiters.
        finished(range);
    }

    std::string_view body_;
    std::size_t base_;
    SourceLines lines_;
    std::vector<RawSpan>& spans_;
    const ExtensionTypes& types_;
    std::vector<BlockContainer> chain_;
    std::optional<InlineMap> map_;
    std::vector<Frame> frames_;
    int table_line_ = 0;
    int table_col_ = 1;
    std::optional<InlineMap> header_map_;  // when the table's header was a paragraph's last line
    bool in_taken_header_ = false;
    std::ptrdiff_t row_shift_ = 0;
};

// UTF-16 offsets of every span boundary, from one walk over the distinct boundaries in order.
void fill_utf16(std::string_view text, const std::vector<RawSpan>& raw,
                std::vector<HighlightSpan>& out) {
    std::vector<std::size_t> bounds;
    bounds.reserve(raw.size() * 2);
    for (const RawSpan& span : raw) {
        bounds.push_back(span.start);
        bounds.push_back(span.end);
    }
    // Sorted and without duplicates, the boundaries can be served by a single forward pass,
    // however many spans nest or overlap.
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<std::uint32_t> units(bounds.size());
    // Checked once for the whole text, since it decides how the characters are counted.
    const bool valid = is_valid_utf8(text);
    std::size_t pos = 0;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const std::size_t target = std::min(bounds[i], text.size());
        if (valid) {
            // In valid UTF-8 a character starts at every byte that is no continuation byte, and
            // the four-byte ones take two units.
            for (; pos < target; ++pos) {
                const auto byte = static_cast<unsigned char>(text[pos]);
                // The first term counts the start of a character, the second adds the low
                // surrogate. A two-byte letter gives 1 + 0 + 0 = 1 and a four-byte emoji 2.
                count += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
            }
        } else {
            while (pos < target) {
                // Broken input is stepped through as the decoder reads it. `pos` may go past the
                // boundary in the middle of a character; the next boundary carries on from there
                // and the count never goes back.
                const Utf8Char c = decode_utf8(text, pos);
                pos += c.length;
                count += c.code >= 0x10000 ? 2 : 1;
            }
        }
        units[i] = count;
    }
    out.reserve(raw.size());
    for (const RawSpan& span : raw) {
        const auto unit = [&](std::size_t offset) {
            // The offset is sure to be found, as both ends of every span were put into `bounds`;
            // its index there is also its index in `units`.
            return units[std::lower_bound(bounds.begin(), bounds.end(), offset) - bounds.begin()];
        };
        out.push_back({static_cast<std::uint32_t>(span.start), static_cast<std::uint32_t>(span.end),
                       unit(span.start), unit(span.end), span.kind});
    }
}

}  // namespace

// Front matter is split off first and given a span of its own, the rest is parsed and walked, and
// ids in the front matter are added by a direct scan. The spans are then filtered, sorted and
// given their UTF-16 offsets.
std::vector<HighlightSpan> highlight_markdown(std::string_view text) {
    std::vector<RawSpan> spans;
    std::size_t body_start = 0;
    if (const auto front = locate_front_matter(text); front && front->body_start > 0) {
        body_start = front->body_start;
        spans.push_back({0, body_start, SpanKind::FrontMatter, true});
    }

    // The parser reads a NUL as U+FFFD, three bytes where the text has one, which would move
    // every later position; a byte of no meaning to Markdown in its place keeps them.
    std::string without_nul;
    std::string_view body = text.substr(body_start);
    if (body.find('\0') != std::string_view::npos) {
        without_nul.assign(body);
        // The copy has the same length, so its offsets also fit the original. `without_nul` is
        // declared outside the block because `body` goes on pointing into it through the parse and
        // the walk.
        std::replace(without_nul.begin(), without_nul.end(), '\0', '\x01');
        body = without_nul;
    }
    const NodePtr doc = parse_gfm(body);
    SpanCollector(body, body_start, spans).run(doc.get());

    // The Markdown parser doesn't see this part, so its ids are scanned here. Without front matter
    // the range is empty and nothing is added.
    scan_item_id_refs(text.substr(0, body_start), [&](std::size_t s, std::size_t e) {
        spans.push_back({s, e, SpanKind::ItemIdRef, true});
    });

    // Possible only now that the walk is over and no frame holds an index into the list.
    std::erase_if(spans, [](const RawSpan& span) { return !span.keep; });
    // Outer spans come before the ones they contain: 0 to 8 sorts ahead of 0 to 3. Spans with
    // equal bounds keep the order in which they were entered.
    std::stable_sort(spans.begin(), spans.end(), [](const RawSpan& a, const RawSpan& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<HighlightSpan> result;
    fill_utf16(text, spans, result);
    return result;
}

// Flips the box of a list line and keeps all other bytes; none when the line doesn't start with a
// list marker and a box.
std::optional<std::string> toggle_checkbox(std::string_view line) {
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece lead, mark;
    if (!re2::RE2::PartialMatch(input, checkbox_line_pattern(), &lead, &mark)) return std::nullopt;
    // The captures point into `line`, so their addresses give offsets. The mark is one byte and
    // "]" another: in "- [ ] a" the mark is at 3 and the rest starts at 5, which gives "- [x] a".
    const std::size_t after_box = static_cast<std::size_t>(mark.data() - line.data()) + 2;
    std::string result(lead.data(), lead.size());
    // Both "x" and "X" are cleared, and a box that is set always gets the small letter.
    result += mark == " " ? "[x]" : "[ ]";
    result += line.substr(after_box);
    return result;
}

// Five groups: indentation, marker, the space after it, an optional box with its trailing space,
// and the rest. In "- [ ]" with nothing behind it the box group stays unset and the box falls into
// the rest. The rest can't contain a line feed, so callers should match one line at a time.
const re2::RE2& list_item_pattern() {
    static const re2::RE2 pattern(
        with_unicode_classes(R"(^(\s*)([-*+]|\d+[.)])(\s+)(\[[ xX]\]\s+)?(.*)$)"));
    return pattern;
}

// Pairs of start and end byte offsets, end exclusive, in text order. Unlike the highlighter's
// walk, this scan knows no Markdown and also finds ids inside code.
std::vector<std::pair<std::size_t, std::size_t>> find_item_id_refs(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    scan_item_id_refs(text, [&](std::size_t s, std::size_t e) { found.emplace_back(s, e); });
    return found;
}
