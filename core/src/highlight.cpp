// cmark-gfm reports lines and columns, and for inline markup its figures go wrong in several
// places: continuation lines are counted from the paragraph's first column, a backslash line
// break or a line break inside a link's destination doesn't advance the line, a link's start
// takes its end's line, autolinks, strong emphasis cut from a longer run and strikethrough
// across lines get wrong columns, and escaped pipes in a table cell shift what follows them.
// So block positions are taken as reported, and inline positions are rebuilt from the source:
// each paragraph's lines are mapped to where their content really starts, the reported line
// numbers are re-anchored on the source as the walk goes, and container spans are derived
// from their children. A span whose delimiters still don't match the source is left out.
#include "highlight.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "frontmatter.h"
#include "unicode.h"
#include "utf16.h"

namespace {

// ---- Unicode classes and the patterns ----

// Unicode White_Space, which `\s` stands for.
const std::string kSpaceClass =
    "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

const re2::RE2& checkbox_line_pattern() {
    static const re2::RE2 pattern("^(" + kSpaceClass + "*(?:[-*+]|\\p{Nd}+[.)])" + kSpaceClass +
                                  "+)\\[([ xX])\\]");
    return pattern;
}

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

bool word_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return false;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const Utf8Char c = char_at(text, start);
    return start + c.length == pos && is_word_code(c.code);
}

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
    while (end < text.size() && digits <= 6) {
        const Utf8Char c = char_at(text, end);
        if (!is_digit_code(c.code)) break;
        end += c.length;
        ++digits;
    }
    if (digits > 0) return digits <= 6 && !word_at(text, end) ? end - pos : 0;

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
    return word_at(text, end) ? 0 : end - pos;
}

template <typename Add>
void scan_item_id_refs(std::string_view text, Add add) {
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
                i += prefix + tail;
                continue;
            }
        }
        ++i;
    }
}

// ---- the parser ----

struct ExtensionTypes {
    cmark_node_type table = CMARK_NODE_NONE;
    cmark_node_type table_row = CMARK_NODE_NONE;
    cmark_node_type table_cell = CMARK_NODE_NONE;
    cmark_node_type strikethrough = CMARK_NODE_NONE;
};

struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserFree>;
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

NodePtr parse_gfm(std::string_view text) {
    static std::once_flag registered;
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
        NodePtr doc = parse_gfm("| a |\n|---|\n| b |\n\n~~s~~\n");
        cmark_iter* iter = cmark_iter_new(doc.get());
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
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

// ---- source positions ----

struct RawSpan {
    std::size_t start;
    std::size_t end;
    SpanKind kind;
    bool keep;
};

struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
};

bool is_tab_or_space(char c) {
    return c == ' ' || c == '\t';
}

struct Cursor {
    std::size_t pos;
    int col;               // with tab stops every 4 columns
    bool partial = false;  // `col` lies inside the tab at `pos`
};

// Line starts of the text as cmark counts lines: LF, CR LF and a lone CR end a line.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                starts_.push_back(i + 1);
        }
    }
    /// Start of a 1-based line; the text's end past the last line.
    std::size_t start(int line) const {
        if (line < 1) return 0;
        if (static_cast<std::size_t>(line) > starts_.size()) return text_.size();
        return starts_[line - 1];
    }
    /// End of a line's content, before its line break.
    std::size_t content_end(int line) const {
        std::size_t end = start(line + 1);
        const std::size_t begin = start(line);
        while (end > begin && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
        return end;
    }
    /// The byte at a reported 1-based line and column.
    std::size_t at(int line, int col) const {
        return std::min(start(line) + static_cast<std::size_t>(std::max(col, 1) - 1), text_.size());
    }
    /// The exclusive end for a reported end line and (inclusive) column.
    std::size_t end_at(int line, int col) const {
        return std::min(start(line) + static_cast<std::size_t>(std::max(col, 0)), text_.size());
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

Cursor first_nonspace(std::string_view s, Cursor c, std::size_t end) {
    while (c.pos < end && is_tab_or_space(s[c.pos])) {
        c.col = s[c.pos] == '\t' ? (c.col / 4 + 1) * 4 : c.col + 1;
        ++c.pos;
    }
    c.partial = false;
    return c;
}

Cursor advance_columns(std::string_view s, Cursor c, int columns, std::size_t end) {
    while (columns > 0 && c.pos < end) {
        if (s[c.pos] == '\t') {
            const int to_stop = 4 - c.col % 4;
            if (to_stop > columns) {
                c.col += columns;
                c.partial = true;
                return c;
            }
            c.col += to_stop;
            columns -= to_stop;
        } else {
            ++c.col;
            --columns;
        }
        ++c.pos;
        c.partial = false;
    }
    return c;
}

// A block quote or list item around a paragraph; an item needs `width` columns of indentation
// on the lines that continue it.
struct Container {
    bool quote;
    int width;
};

// Where the prefixes of a line's containers end, as cmark matches them; `all` tells whether
// every container continues on the line (else it is a lazy continuation line).
Cursor consume_prefixes(std::string_view s, std::size_t begin, std::size_t end,
                        const std::vector<Container>& chain, bool* all = nullptr) {
    Cursor c{begin, 0};
    if (all) *all = false;
    for (const Container& container : chain) {
        const Cursor f = first_nonspace(s, c, end);
        if (container.quote) {
            if (f.col - c.col > 3 || f.pos >= end || s[f.pos] != '>') return c;
            c = {f.pos + 1, f.col + 1, false};
            if (c.pos < end && is_tab_or_space(s[c.pos])) c = advance_columns(s, c, 1, end);
        } else {
            if (f.col - c.col < container.width) return c;
            c = advance_columns(s, c, container.width, end);
        }
    }
    if (all) *all = true;
    return c;
}

// Where a paragraph's continuation line starts in its text: after the white space that
// follows the prefixes, except on a lazy line, which keeps it; there a tab cut by the prefix
// is replaced by as many spaces as it has columns left, counted in `virtual_spaces`.
std::size_t continuation_start(std::string_view s, std::size_t begin, std::size_t end,
                               const std::vector<Container>& chain, int& virtual_spaces) {
    bool all = false;
    const Cursor c = consume_prefixes(s, begin, end, chain, &all);
    virtual_spaces = 0;
    if (all) return first_nonspace(s, c, end).pos;
    if (!c.partial) return c.pos;
    virtual_spaces = 4 - c.col % 4;
    return c.pos + 1;
}

constexpr std::size_t kNotSpelled = std::string_view::npos;

// How many source bytes from `pos` spell `text` when backslash escapes are read: kNotSpelled
// when they don't. An entity's decoded form can't be told from the source: with
// `partial_at_entity` the comparison ends there and what was compared counts, else the text
// counts as not spelled.
std::size_t spelled_length(std::string_view source, std::size_t pos, std::string_view text,
                           bool partial_at_entity) {
    const std::size_t start = pos;
    for (std::size_t matched = 0; matched < text.size(); ++matched, ++pos) {
        if (pos >= source.size()) return kNotSpelled;
        const char c = source[pos];
        if (c == '&') return partial_at_entity ? pos - start : kNotSpelled;
        if (c == '\\' && pos + 1 < source.size() && source[pos + 1] == text[matched] &&
            std::ispunct(static_cast<unsigned char>(text[matched])))
            ++pos;
        else if (c != text[matched])
            return kNotSpelled;
    }
    return pos - start;
}

// Where a block's lines lie and how the parser numbers them.
struct Geometry {
    int first_line;
    int start_col;
    int last_line;
    int reported_line;
    int reported_col;
    bool before_table = false;  // a paragraph whose last line became a table's header
};

Geometry reported_geometry(cmark_node* block) {
    const int line = cmark_node_get_start_line(block);
    const int col = cmark_node_get_start_column(block);
    return {line, col, cmark_node_get_end_line(block), line, col};
}

// The line of a table's header row. When the table took the last line of a paragraph, the
// parser reports the paragraph's start as the table's and counts the header's columns from
// there, but the rows after the header are reported where they are.
int table_header_line(cmark_node* table) {
    cmark_node* header = cmark_node_first_child(table);
    cmark_node* body_row = header ? cmark_node_next(header) : nullptr;
    return body_row ? cmark_node_get_start_line(body_row) - 2 : cmark_node_get_end_line(table) - 1;
}

// Maps the reported positions of one block's inline nodes to source offsets.
class InlineMap {
  public:
    // A paragraph or heading: its lines' content segments.
    // A block of lines: its source lines from `geometry.first_line`, starting at `start_col`
    // on the first, numbered by the parser from `reported_line` and `reported_col`. With
    // `block`, link reference definitions taken out of its start are looked for. A paragraph
    // that a table took a line from has its escaped pipes unescaped, `pipes_unescaped`.
    InlineMap(std::string_view body, const Lines& lines, const Geometry& geometry,
              const std::vector<Container>& chain, cmark_node* block, bool pipes_unescaped = false)
        : body_(body),
          lines_(lines),
          first_line_(geometry.reported_line),
          start_col_(geometry.reported_col) {
        for (int line = geometry.first_line;
             line <= std::max(geometry.first_line, geometry.last_line); ++line) {
            const std::size_t begin = lines.start(line);
            const std::size_t end = lines.content_end(line);
            std::size_t content = lines.at(line, geometry.start_col);
            int virtual_spaces = 0;
            if (line > geometry.first_line)
                content = continuation_start(body, begin, end, chain, virtual_spaces);
            Segment segment{content, std::max(content, end),
                            static_cast<std::size_t>(virtual_spaces), end < lines.start(line + 1)};
            if (pipes_unescaped) {
                for (std::size_t p = segment.start; p + 1 < segment.end; ++p) {
                    if (body[p] == '\\' && body[p + 1] == '|') {
                        escapes_.push_back(p);
                        ++segment.escapes;
                    }
                }
            }
            segments_.push_back(segment);
        }
        origins_.assign(segments_.size(), -1);
        origins_[0] = block ? reference_lines(block) : 0;
    }

    // A table cell: one line, where every escaped pipe was taken out of the text. The parser
    // counts a row's columns from where the table starts; `shift` is how far the row's line
    // really starts from there.
    InlineMap(std::string_view body, const Lines& lines, Range cell, std::ptrdiff_t shift)
        : body_(body), lines_(lines), cell_(true), shift_(shift), cell_end_(cell.end) {
        for (std::size_t p = cell.start; p + 1 < cell.end; ++p)
            if (body[p] == '\\' && body[p + 1] == '|') escapes_.push_back(p);
    }

    /// The line of source that holds the block's last line.
    Range last_line() const {
        return segments_.empty() ? Range{} : Range{segments_.back().start, segments_.back().end};
    }

    /// The byte that a reported line and column stand for.
    std::size_t at(int line, int col) {
        if (cell_) {
            const auto reported = static_cast<std::ptrdiff_t>(lines_.at(line, col));
            std::size_t pos =
                static_cast<std::size_t>(std::max<std::ptrdiff_t>(reported + shift_, 0));
            for (std::size_t escape : escapes_)
                if (escape < pos) ++pos;
            return std::min(pos, body_.size());
        }
        int index = line - first_line_;
        if (index < 0 || segments_.empty()) return segments_.empty() ? 0 : segments_[0].start;
        index = std::min<int>(index, static_cast<int>(segments_.size()) - 1);
        return locate(origin(index), std::max(col - start_col_, 0), false);
    }
    /// The exclusive end for a reported end line and inclusive column.
    std::size_t end_at(int line, int col) { return std::min(at(line, col) + 1, body_.size()); }

    /// The offset `count` content bytes after `pos`, across line prefixes.
    std::size_t advance(std::size_t pos, std::size_t count) const {
        if (cell_) {
            std::size_t end = pos + count;
            for (std::size_t escape : escapes_)
                if (escape >= pos && escape < end) ++end;
            return std::min(end, body_.size());
        }
        const int index = segment_of(pos);
        const Segment& segment = segments_[index];
        return locate(index, content_offset(segment, pos) + count, true);
    }

    /// Where the last inline node so far ended, and whether a line break followed it.
    void node_ended(std::size_t end) {
        last_end_ = end;
        break_seen_ = false;
    }
    void line_break() { break_seen_ = true; }
    /// The end of the line of the block that holds `pos`.
    std::size_t line_end(std::size_t pos) const {
        if (cell_) return cell_end_;
        return segments_.empty() ? body_.size() : segments_[segment_of(pos)].end;
    }
    std::size_t limit() const {
        return cell_ || segments_.empty() ? body_.size() : segments_.back().end;
    }

  private:
    // One line of the block's text. The parser's text holds any line break as one byte.
    struct Segment {
        std::size_t start;
        std::size_t end;        // before the line break
        std::size_t shift = 0;  // spaces of the text that stand for no byte before `start`
        bool line_break = false;
        std::size_t escapes = 0;  // backslashes taken out of the text

        std::size_t text_length() const { return end - start + shift - escapes; }
        std::size_t length() const { return text_length() + (line_break ? 1 : 0); }
    };

    // The segment that reported line `index` counts its columns from. cmark starts counting
    // a line anew only at a line break it sees, so a new reported line begins on the segment
    // after the one where the last node ended when a break came between them, else on that one.
    int origin(int index) {
        if (origins_[index] < 0) {
            int known = index;
            while (known > 0 && origins_[known] < 0) --known;
            const int from_last = segment_of(last_end_) + (break_seen_ ? 1 : 0);
            origins_[index] = std::min(std::max(from_last, origins_[known] + (index - known)),
                                       static_cast<int>(segments_.size()) - 1);
        }
        return origins_[index];
    }

    int segment_of(std::size_t pos) const {
        for (std::size_t i = segments_.size(); i-- > 0;)
            if (segments_[i].start <= pos) return static_cast<int>(i);
        return 0;
    }

    // `offset` bytes of content after the start of segment `index`, carried into later
    // segments; an exclusive end may stay at the end of a segment.
    std::size_t locate(int index, std::size_t offset, bool is_end) const {
        std::size_t i = static_cast<std::size_t>(index);
        for (;;) {
            const std::size_t length = segments_[i].length();
            if (i + 1 >= segments_.size() || offset < length || (is_end && offset == length)) break;
            offset -= length;
            ++i;
        }
        const Segment& segment = segments_[i];
        offset = std::min(offset, segment.text_length());
        std::size_t pos = segment.start + (offset > segment.shift ? offset - segment.shift : 0);
        if (segment.escapes) {
            for (std::size_t escape : escapes_)
                if (escape >= segment.start && escape < pos) ++pos;
        }
        return std::min(pos, body_.size());
    }

    std::size_t content_offset(const Segment& segment, std::size_t pos) const {
        std::size_t offset = pos - segment.start + segment.shift;
        if (segment.escapes) {
            for (std::size_t escape : escapes_)
                if (escape >= segment.start && escape < pos) --offset;
        }
        return offset;
    }

    // Link reference definitions at the start of a paragraph are taken out of its text, but its
    // inline nodes are still counted from its first line. The first nodes before a line break
    // are compared with the source to tell how many lines the definitions took.
    int reference_lines(cmark_node* block) const {
        if (segments_.size() < 2 || !starts_like_definition(segments_[0])) return 0;
        struct Anchor {
            int offset;
            std::string_view expected;  // the source there begins with it
            bool after_backtick;
        };
        std::vector<Anchor> anchors;
        int last_line = first_line_;
        bool broken = false;
        for (cmark_node* node = cmark_node_first_child(block); node;) {
            const cmark_node_type type = cmark_node_get_type(node);
            const int line = cmark_node_get_start_line(node);
            last_line = std::max(last_line, line);
            if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) broken = true;
            if (!broken && line == first_line_ && anchors.size() < 8) {
                const int offset = cmark_node_get_start_column(node) - start_col_;
                const char* literal = cmark_node_get_literal(node);
                std::string_view text = literal ? literal : "";
                // What is left of a run of emphasis delimiters keeps the run's column.
                if (type == CMARK_NODE_TEXT &&
                    text.find_first_not_of("*_~ ") != std::string_view::npos) {
                    anchors.push_back({offset, text, false});
                } else if (type == CMARK_NODE_HTML_INLINE) {
                    anchors.push_back({offset, text.substr(0, text.find('\n')), false});
                } else if (type == CMARK_NODE_CODE) {
                    anchors.push_back({offset, {}, true});
                }
            }
            if (cmark_node* child = cmark_node_first_child(node)) {
                node = child;
                continue;
            }
            while (node != block && !cmark_node_next(node)) node = cmark_node_parent(node);
            node = node == block ? nullptr : cmark_node_next(node);
        }
        if (anchors.empty()) {
            // Nothing to compare: the paragraph's last line tells, as long as the parser counted
            // every line break after the definitions.
            const int reported = last_line - first_line_ + 1;
            return std::max(0, static_cast<int>(segments_.size()) - reported);
        }
        std::size_t best = 0;
        std::ptrdiff_t best_count = 0;
        for (std::size_t d = 0; d < segments_.size(); ++d) {
            const Segment& segment = segments_[d];
            const std::ptrdiff_t count =
                std::count_if(anchors.begin(), anchors.end(), [&](const Anchor& a) {
                    const long shifted = a.offset - static_cast<long>(segment.shift);
                    const std::size_t pos =
                        segment.start + static_cast<std::size_t>(std::max(shifted, 0L));
                    if (pos > segment.end) return false;
                    if (a.after_backtick) return pos > 0 && body_[pos - 1] == '`';
                    return source_spells(pos, a.expected);
                });
            if (count > best_count) {
                best = d;
                best_count = count;
            }
        }
        return static_cast<int>(best);
    }

    bool source_spells(std::size_t pos, std::string_view text) const {
        return spelled_length(body_, pos, text, true) != kNotSpelled;
    }

    // Whether a line begins as a link reference definition does: a bracketed label and ':'.
    bool starts_like_definition(const Segment& segment) const {
        const std::string_view line = body_.substr(segment.start, segment.end - segment.start);
        if (line.empty() || line[0] != '[') return false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == ']') {
                return i + 1 < line.size() && line[i + 1] == ':';
            } else if (line[i] == '[') {
                return false;
            }
        }
        // The label may go on over the next lines.
        return true;
    }

    std::string_view body_;
    const Lines& lines_;
    bool cell_ = false;
    std::ptrdiff_t shift_ = 0;
    std::size_t cell_end_ = 0;
    int first_line_ = 1;
    int start_col_ = 1;
    std::vector<Segment> segments_;
    std::vector<int> origins_;
    std::vector<std::size_t> escapes_;
    std::size_t last_end_ = 0;
    bool break_seen_ = false;
};

bool all_of(std::string_view text, std::size_t start, std::size_t count, std::string_view chars) {
    if (start + count > text.size()) return false;
    for (std::size_t i = start; i < start + count; ++i)
        if (chars.find(text[i]) == std::string_view::npos) return false;
    return true;
}

// ---- the walk ----

class SpanCollector {
  public:
    SpanCollector(std::string_view body, std::size_t base, std::vector<RawSpan>& spans)
        : body_(body), base_(base), lines_(body), spans_(spans), types_(extension_types()) {}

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
        std::size_t span;
        std::size_t start;  // from the report, where it is right
        bool has_first = false;
        bool break_first = false;
        Range first;
        Range last;
    };

    Range block_range(cmark_node* node) const {
        return {lines_.at(cmark_node_get_start_line(node), cmark_node_get_start_column(node)),
                lines_.end_at(cmark_node_get_end_line(node), cmark_node_get_end_column(node))};
    }

    std::size_t add(Range range, SpanKind kind, bool keep = true) {
        spans_.push_back({base_ + range.start, base_ + std::max(range.start, range.end), kind,
                          keep && range.start < range.end});
        return spans_.size() - 1;
    }

    void enter(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                add(block_range(node), SpanKind::BlockQuote);
                chain_.push_back({true, 0});
                return;
            case CMARK_NODE_ITEM:
                enter_item(node);
                return;
            case CMARK_NODE_HEADING: {
                const int level = cmark_node_get_heading_level(node);
                add(block_range(node), level == 1   ? SpanKind::Heading1
                                       : level == 2 ? SpanKind::Heading2
                                                    : SpanKind::Heading3);
                map_.emplace(body_, lines_, reported_geometry(node), chain_, node);
                return;
            }
            case CMARK_NODE_PARAGRAPH: {
                const Geometry geometry = paragraph_geometry(node);
                // A paragraph that lost its last line to a table is parsed again without taking
                // out link reference definitions.
                map_.emplace(body_, lines_, geometry, chain_,
                             geometry.before_table ? nullptr : node, geometry.before_table);
            }
                return;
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
                    map_->line_break();
                    if (!frames_.empty() && !frames_.back().has_first)
                        frames_.back().break_first = true;
                }
                return;
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG:
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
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
                map_.emplace(*header_map_);
            } else {
                Range cell = block_range(node);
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
            in_taken_header_ = false;
            row_shift_ = 0;
        } else if (!frames_.empty() && frames_.back().node == node) {
            close_frame();
        }
    }

    std::size_t shifted(std::size_t pos, std::ptrdiff_t shift) const {
        const auto moved = static_cast<std::ptrdiff_t>(pos) + shift;
        return static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(moved, 0, static_cast<std::ptrdiff_t>(body_.size())));
    }

    // A paragraph whose last line a table took is reported from line 0; its lines are those
    // before the table's header.
    Geometry paragraph_geometry(cmark_node* node) const {
        cmark_node* next = cmark_node_next(node);
        if (cmark_node_get_start_line(node) != 0 || !next ||
            cmark_node_get_type(next) != types_.table)
            return reported_geometry(node);
        return {cmark_node_get_start_line(next),
                cmark_node_get_start_column(next),
                table_header_line(next) - 1,
                0,
                0,
                true};
    }

    void enter_table(cmark_node* node) {
        table_line_ = cmark_node_get_start_line(node);
        table_col_ = cmark_node_get_start_column(node);
        const int header_line = table_header_line(node);
        if (header_line > table_line_)
            header_map_.emplace(
                body_, lines_,
                Geometry{table_line_, table_col_, header_line, table_line_, table_col_}, chain_,
                nullptr);
        else
            header_map_.reset();
    }

    void enter_row(cmark_node* node) {
        const int line = cmark_node_get_start_line(node);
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
            first_nonspace(body_, consume_prefixes(body_, lines_.start(line), end, chain_), end)
                .pos;
        row_shift_ =
            static_cast<std::ptrdiff_t>(start) -
            static_cast<std::ptrdiff_t>(lines_.at(line, cmark_node_get_start_column(node)));
        add({start, end}, SpanKind::TableRow);
    }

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
        const Range range = block_range(node);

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
            const std::size_t box = first_nonspace(body_, {marker_end, 0}, line_end).pos;
            if (box + 3 <= line_end && body_[box] == '[' && body_[box + 2] == ']') {
                const char mark = body_[box + 1];
                if (mark == ' ')
                    add({box, box + 3}, SpanKind::TaskOpen);
                else if (mark == 'x' || mark == 'X')
                    add({box, box + 3}, SpanKind::TaskDone);
            }
        }
        chain_.push_back({false, item_width(line_begin, line_end, range.start)});
    }

    // The columns of indentation that continue an item whose marker is at `marker`, counted
    // from where its parent's prefix ends, as cmark measures them.
    int item_width(std::size_t line_begin, std::size_t line_end, std::size_t marker) const {
        const Cursor parent = consume_prefixes(body_, line_begin, line_end, chain_);
        Cursor at = parent;
        while (at.pos < marker && at.pos < line_end) {
            at.col = body_[at.pos] == '\t' ? (at.col / 4 + 1) * 4 : at.col + 1;
            ++at.pos;
        }
        std::size_t width = 0;
        while (marker + width < line_end && body_[marker + width] >= '0' &&
               body_[marker + width] <= '9')
            ++width;
        ++width;
        const Cursor after{marker + width, at.col + static_cast<int>(width)};
        const Cursor text = first_nonspace(body_, after, line_end);
        const int spaces = text.col - after.col;
        const int padding = spaces >= 5 || spaces < 1 || text.pos >= line_end
                                ? static_cast<int>(width) + 1
                                : static_cast<int>(width) + spaces;
        return at.col - parent.col + padding;
    }

    void leaf(cmark_node* node, cmark_node_type type) {
        const int line = cmark_node_get_start_line(node);
        const int col = cmark_node_get_start_column(node);
        const std::string_view literal = cmark_node_get_literal(node);
        Range range;
        range.start = map_->at(line, col);
        if (type == CMARK_NODE_TEXT) {
            if (const std::size_t spelled = spelled_length(body_, range.start, literal, false);
                spelled != kNotSpelled) {
                range.end = range.start + spelled;
            } else {
                // Escapes and entities make the source longer than the text; the parser's end
                // is wrong at times, but a text never goes past its line.
                range.end = std::max(
                    map_->end_at(cmark_node_get_end_line(node), cmark_node_get_end_column(node)),
                    range.start + literal.size());
                range.end = std::max(range.start, std::min(range.end, map_->line_end(range.start)));
            }
            const std::string_view source = body_.substr(range.start, range.end - range.start);
            scan_item_id_refs(source, [&](std::size_t s, std::size_t e) {
                add({range.start + s, range.start + e}, SpanKind::ItemIdRef);
            });
        } else if (type == CMARK_NODE_CODE) {
            range = code_span(range.start);
            add(range, SpanKind::InlineCode,
                all_of(body_, range.start, 1, "`") && range.end > range.start &&
                    body_[range.end - 1] == '`');
        } else {
            range.end = map_->advance(range.start, literal.size());
            add(range, SpanKind::Html,
                all_of(body_, range.start, 1, "<") && range.end > range.start &&
                    body_[range.end - 1] == '>');
        }
        finished(range);
    }

    // A code span from the start of its content: the backticks before it and the first run of
    // as many after it.
    Range code_span(std::size_t content) const {
        std::size_t start = content;
        while (start > 0 && body_[start - 1] == '`') --start;
        const std::size_t ticks = content - start;
        const std::size_t limit = map_->limit();
        for (std::size_t p = content; p < limit;) {
            const std::size_t run = body_.find('`', p);
            if (run == std::string_view::npos || run >= limit) break;
            std::size_t run_end = run;
            while (run_end < limit && body_[run_end] == '`') ++run_end;
            if (run_end - run == ticks) return {start, run_end};
            p = run_end;
        }
        return {start, content};
    }

    void finished(Range range) {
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
        spans_.push_back({0, 0, kind, false});
        frames_.push_back({node, spans_.size() - 1, reported_start});
    }

    void close_frame() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        RawSpan& span = spans_[frame.span];
        Range range;
        bool ok = false;
        const auto& s = body_;
        switch (span.kind) {
            case SpanKind::Emphasis:
            case SpanKind::Strong: {
                const std::size_t n = span.kind == SpanKind::Emphasis ? 1 : 2;
                if (!frame.has_first || frame.first.start < n) break;
                range = {frame.first.start - n, frame.last.end + n};
                ok = (all_of(s, range.start, n, "*") && all_of(s, range.end - n, n, "*")) ||
                     (all_of(s, range.start, n, "_") && all_of(s, range.end - n, n, "_"));
                break;
            }
            case SpanKind::Strikethrough: {
                std::size_t n = 0;
                while (n < 2 && all_of(s, frame.start + n, 1, "~")) ++n;
                range = {frame.start, frame.has_first ? frame.last.end + n : frame.start};
                ok = n > 0 && all_of(s, range.end - n, n, "~");
                break;
            }
            case SpanKind::Link:
            case SpanKind::Image: {
                const bool image = span.kind == SpanKind::Image;
                const std::size_t end = map_->end_at(cmark_node_get_end_line(frame.node),
                                                     cmark_node_get_end_column(frame.node));
                if (!image && frame.has_first && frame.first.start > 0 &&
                    s[frame.first.start - 1] == '<') {
                    range = {frame.first.start - 1, frame.last.end + 1};
                    ok = all_of(s, range.end - 1, 1, ">");
                    break;
                }
                std::size_t start;
                if (frame.has_first && !frame.break_first) {
                    start =
                        frame.first.start - std::min<std::size_t>(frame.first.start, image ? 2 : 1);
                } else if (frame.has_first) {
                    start = frame.first.start;
                    while (start > 0 &&
                           std::string_view(" \t\r\n").find(s[start - 1]) != std::string_view::npos)
                        --start;
                    start -= std::min<std::size_t>(start, image ? 2 : 1);
                } else {
                    start = map_->at(cmark_node_get_end_line(frame.node),
                                     cmark_node_get_start_column(frame.node));
                }
                range = {start, end};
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
        finished(range);
    }

    std::string_view body_;
    std::size_t base_;
    Lines lines_;
    std::vector<RawSpan>& spans_;
    const ExtensionTypes& types_;
    std::vector<Container> chain_;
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
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<std::uint32_t> units(bounds.size());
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
                count += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
            }
        } else {
            while (pos < target) {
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
            return units[std::lower_bound(bounds.begin(), bounds.end(), offset) - bounds.begin()];
        };
        out.push_back({static_cast<std::uint32_t>(span.start), static_cast<std::uint32_t>(span.end),
                       unit(span.start), unit(span.end), span.kind});
    }
}

}  // namespace

std::vector<HighlightSpan> highlight_markdown(std::string_view text) {
    std::vector<RawSpan> spans;
    std::size_t body_start = 0;
    if (const auto front = locate_front_matter(text); front && front->body_start > 0) {
        body_start = front->body_start;
        spans.push_back({0, body_start, SpanKind::FrontMatter, true});
    }

    const std::string_view body = text.substr(body_start);
    const NodePtr doc = parse_gfm(body);
    SpanCollector(body, body_start, spans).run(doc.get());

    scan_item_id_refs(text.substr(0, body_start), [&](std::size_t s, std::size_t e) {
        spans.push_back({s, e, SpanKind::ItemIdRef, true});
    });

    std::erase_if(spans, [](const RawSpan& span) { return !span.keep; });
    std::stable_sort(spans.begin(), spans.end(), [](const RawSpan& a, const RawSpan& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<HighlightSpan> result;
    fill_utf16(text, spans, result);
    return result;
}

std::optional<std::string> toggle_checkbox(std::string_view line) {
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece lead, mark;
    if (!re2::RE2::PartialMatch(input, checkbox_line_pattern(), &lead, &mark)) return std::nullopt;
    const std::size_t after_box = static_cast<std::size_t>(mark.data() - line.data()) + 2;
    std::string result(lead.data(), lead.size());
    result += mark == " " ? "[x]" : "[ ]";
    result += line.substr(after_box);
    return result;
}

const re2::RE2& list_item_pattern() {
    static const re2::RE2 pattern("^(" + kSpaceClass + "*)([-*+]|\\p{Nd}+[.)])(" + kSpaceClass +
                                  "+)(\\[[ xX]\\]" + kSpaceClass + "+)?(.*)$");
    return pattern;
}

std::vector<std::pair<std::size_t, std::size_t>> find_item_id_refs(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    scan_item_id_refs(text, [&](std::size_t s, std::size_t e) { found.emplace_back(s, e); });
    return found;
}
