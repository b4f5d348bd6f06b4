/*
 * Converts the line and column figures of cmark nodes into byte offsets in the Markdown source.
 * SourceLines finds where lines start, and the cursor functions step over quote and list prefixes
 * column by column. InlineMap combines them into one segment per line of a block, or treats a
 * table cell as a single stretch with a shift. Its lookups depend on order: a reported line is
 * tied to a segment when first asked for, using the last node end and line break announced by
 * then, so nodes must be visited in document order.
 */
#include "plan/markdown_positions.h"

#include <algorithm>
#include <cctype>

namespace markdown {

namespace {

bool is_tab_or_space(char c) {
    return c == ' ' || c == '\t';
}

// Where a paragraph's continuation line starts in its text: after the white space that
// follows the prefixes, except on a lazy line, which keeps it; there a tab cut by the prefix
// is replaced by as many spaces as it has columns left, counted in `virtual_spaces`.
std::size_t continuation_start(std::string_view text, std::size_t begin, std::size_t end,
                               const std::vector<BlockContainer>& chain, int& virtual_spaces) {
    bool all = false;
    const LineCursor c = consume_prefixes(text, begin, end, chain, &all);
    virtual_spaces = 0;
    if (all) return first_nonspace(text, c, end).pos;
    if (!c.partial) return c.pos;
    // If the prefix ends at column 6, inside a tab reaching column 8, 4 - 6 % 4 leaves 2 spaces,
    // and the text goes on after the tab's byte.
    virtual_spaces = 4 - c.col % 4;
    return c.pos + 1;
}

}  // namespace

SourceLines::SourceLines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In CR LF only the LF starts a new line, so "a\r\nb" has starts 0 and 3. A final line
        // break adds an empty last line that starts at the text's end.
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            starts_.push_back(i + 1);
    }
}

std::size_t SourceLines::start(int line) const {
    if (line < 1) return 0;
    if (static_cast<std::size_t>(line) > starts_.size()) return text_.size();
    return starts_[line - 1];
}

std::size_t SourceLines::content_end(int line) const {
    // For the last line this is the text's size, so a missing final line break needs no case of
    // its own. The loop below stops at begin, which keeps an empty line from reaching back into
    // the one before.
    std::size_t end = start(line + 1);
    const std::size_t begin = start(line);
    while (end > begin && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
    return end;
}

std::size_t SourceLines::at(int line, int col) const {
    return std::min(start(line) + static_cast<std::size_t>(std::max(col, 1) - 1), text_.size());
}

std::size_t SourceLines::end_at(int line, int col) const {
    // A 1-based inclusive column equals the 0-based exclusive offset, so nothing is subtracted
    // here. Columns 3 to 5 give offsets 2 and 5 from the line's start, three bytes.
    return std::min(start(line) + static_cast<std::size_t>(std::max(col, 0)), text_.size());
}

LineCursor first_nonspace(std::string_view text, LineCursor c, std::size_t end) {
    while (c.pos < end && is_tab_or_space(text[c.pos])) {
        // A tab goes to the next multiple of 4: from column 5, (5 / 4 + 1) * 4 is 8. This also
        // holds for a cursor already inside the tab.
        c.col = text[c.pos] == '\t' ? (c.col / 4 + 1) * 4 : c.col + 1;
        ++c.pos;
    }
    c.partial = false;
    return c;
}

LineCursor advance_columns(std::string_view text, LineCursor c, int columns, std::size_t end) {
    while (columns > 0 && c.pos < end) {
        if (text[c.pos] == '\t') {
            const int to_stop = 4 - c.col % 4;
            // The tab is wider than what is left to consume, so the cursor stays on its byte.
            // Taking 2 columns of a tab at column 0 gives column 2 with partial set, and a later
            // call uses up the other 2.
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

LineCursor consume_prefixes(std::string_view text, std::size_t begin, std::size_t end,
                            const std::vector<BlockContainer>& chain, bool* all) {
    LineCursor c{begin, 0};
    // Set before the loop so that each early return reports a lazy line. The cursor returned then
    // is the one after the last container that matched.
    if (all) *all = false;
    for (const BlockContainer& container : chain) {
        const LineCursor f = first_nonspace(text, c, end);
        if (container.quote) {
            // A quote marker may be indented by at most 3 columns.
            if (f.col - c.col > 3 || f.pos >= end || text[f.pos] != '>') return c;
            c = {f.pos + 1, f.col + 1, false};
            // One column of white space after '>' belongs to the marker. When that is a tab, only
            // part of it may be consumed.
            if (c.pos < end && is_tab_or_space(text[c.pos])) c = advance_columns(text, c, 1, end);
        } else {
            if (f.col - c.col < container.width) return c;
            // Moves from c rather than from f, so that indentation beyond the item's width is left
            // for the containers inside it.
            c = advance_columns(text, c, container.width, end);
        }
    }
    if (all) *all = true;
    return c;
}

std::size_t spelled_length(std::string_view source, std::size_t pos, std::string_view text,
                           bool partial_at_entity) {
    const std::size_t start = pos;
    for (std::size_t matched = 0; matched < text.size(); ++matched, ++pos) {
        if (pos >= source.size()) return kNotSpelled;
        const char c = source[pos];
        // Any '&' in the source ends the comparison, since it may begin an entity whose decoded
        // text differs from its spelling.
        if (c == '&') return partial_at_entity ? pos - start : kNotSpelled;
        // An escape takes two source bytes for one byte of text: the source a\*b spells "a*b" with
        // length 4.
        if (c == '\\' && pos + 1 < source.size() && source[pos + 1] == text[matched] &&
            std::ispunct(static_cast<unsigned char>(text[matched])))
            ++pos;
        else if (c != text[matched])
            return kNotSpelled;
    }
    return pos - start;
}

BlockGeometry reported_geometry(cmark_node* block) {
    const int line = cmark_node_get_start_line(block);
    const int col = cmark_node_get_start_column(block);
    // The parser's line and column fill both the source fields and the reported ones.
    return {line, col, cmark_node_get_end_line(block), line, col};
}

int table_header_line(cmark_node* table) {
    cmark_node* header = cmark_node_first_child(table);
    cmark_node* body_row = header ? cmark_node_next(header) : nullptr;
    return body_row ? cmark_node_get_start_line(body_row) - 2 : cmark_node_get_end_line(table) - 1;
}

InlineMap::InlineMap(std::string_view body, const SourceLines& lines, const BlockGeometry& geometry,
                     const std::vector<BlockContainer>& chain, cmark_node* block,
                     bool pipes_unescaped)
    : body_(body),
      lines_(lines),
      first_line_(geometry.reported_line),
      start_col_(geometry.reported_col) {
    // Guarantees at least one segment even if the last line is reported before the first;
    // origins_[0] below relies on it.
    const int last_line = std::max(geometry.first_line, geometry.last_line);
    for (int line = geometry.first_line; line <= last_line; ++line) {
        const std::size_t begin = lines.start(line);
        const std::size_t end = lines.content_end(line);
        std::size_t content = lines.at(line, geometry.start_col);
        int virtual_spaces = 0;
        if (line > geometry.first_line)
            content = continuation_start(body, begin, end, chain, virtual_spaces);
        // The end is kept from falling before the start, because the lengths are unsigned
        // differences and would wrap around.
        Segment segment{content, std::max(content, end), static_cast<std::size_t>(virtual_spaces),
                        end < lines.start(line + 1)};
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
    // -1 marks a reported line not yet tied to a segment. The first one is settled now, which
    // gives origin() a known entry to fall back on.
    origins_.assign(segments_.size(), -1);
    origins_[0] = block ? reference_lines(block) : 0;
}

InlineMap::InlineMap(std::string_view body, const SourceLines& lines, SourceRange cell,
                     std::ptrdiff_t shift)
    : body_(body), lines_(lines), cell_(true), shift_(shift), cell_end_(cell.end) {
    for (std::size_t p = cell.start; p + 1 < cell.end; ++p)
        if (body[p] == '\\' && body[p + 1] == '|') escapes_.push_back(p);
}

std::size_t InlineMap::at(int line, int col) {
    if (cell_) {
        const auto reported = static_cast<std::ptrdiff_t>(lines_.at(line, col));
        std::size_t pos = static_cast<std::size_t>(std::max<std::ptrdiff_t>(reported + shift_, 0));
        // escapes_ is in ascending order and pos grows with each hit, so every backslash is
        // compared with the position already corrected for those before it. In the cell a\|b the
        // parser's offset 2 becomes 3, the "b".
        for (std::size_t escape : escapes_)
            if (escape < pos) ++pos;
        return std::min(pos, body_.size());
    }
    const int index = line - first_line_;
    if (segments_.empty()) return 0;
    if (index < 0) return segments_[0].start;
    const int last = static_cast<int>(segments_.size()) - 1;
    // A reported line past the block is treated as its last one, and a column left of the block as
    // its first.
    return locate(origin(std::min(index, last)), std::max(col - start_col_, 0), false);
}

std::size_t InlineMap::end_at(int line, int col) {
    // Maps the last byte and then steps past it. Mapping the following column instead could carry
    // the end over to the start of the next line.
    return std::min(at(line, col) + 1, body_.size());
}

std::size_t InlineMap::advance(std::size_t pos, std::size_t count) const {
    if (cell_) {
        std::size_t end = pos + count;
        // Each backslash inside the stretch takes up a source byte that count doesn't include.
        for (std::size_t escape : escapes_)
            if (escape >= pos && escape < end) ++end;
        return std::min(end, body_.size());
    }
    const int index = segment_of(pos);
    return locate(index, content_offset(segments_[index], pos) + count, true);
}

void InlineMap::node_ended(std::size_t end) {
    last_end_ = end;
    break_seen_ = false;
}

std::size_t InlineMap::line_end(std::size_t pos) const {
    if (cell_) return cell_end_;
    return segments_.empty() ? body_.size() : segments_[segment_of(pos)].end;
}

std::size_t InlineMap::limit() const {
    return cell_ || segments_.empty() ? body_.size() : segments_.back().end;
}

SourceRange InlineMap::last_line() const {
    return segments_.empty() ? SourceRange{}
                             : SourceRange{segments_.back().start, segments_.back().end};
}

// The segment that reported line `index` counts its columns from. cmark starts counting a line
// anew only at a line break it sees, so a new reported line begins on the segment after the
// one where the last node ended when a break came between them, else on that one; and each
// reported line is at least one segment further than the one before.
int InlineMap::origin(int index) {
    if (origins_[index] < 0) {
        int known = index;
        while (known > 0 && origins_[known] < 0) --known;
        const int from_last = segment_of(last_end_) + (break_seen_ ? 1 : 0);
        origins_[index] = std::min(std::max(from_last, origins_[known] + (index - known)),
                                   static_cast<int>(segments_.size()) - 1);
    }
    return origins_[index];
}

int InlineMap::segment_of(std::size_t pos) const {
    // Searching from the back finds the last line starting at or before pos, so a position in a
    // line's prefix counts toward the line above. Positions before the block give segment 0.
    for (std::size_t i = segments_.size(); i-- > 0;)
        if (segments_[i].start <= pos) return static_cast<int>(i);
    return 0;
}

// `offset` bytes of the parser's text after the start of segment `index`, carried into later
// segments; an exclusive end may stay at the end of a segment.
std::size_t InlineMap::locate(int index, std::size_t offset, bool is_end) const {
    std::size_t i = static_cast<std::size_t>(index);
    for (;;) {
        const std::size_t length = segments_[i].length();
        // A line "ab" with its break has length 3. Offset 3 moves to the start of the next
        // segment, but as an exclusive end it stays here and is cut to 2 below, just before the
        // break.
        if (i + 1 >= segments_.size() || offset < length || (is_end && offset == length)) break;
        offset -= length;
        ++i;
    }
    const Segment& segment = segments_[i];
    offset = std::min(offset, segment.text_length());
    // Offsets within the virtual spaces all map to the segment's start: with a shift of 2, offset
    // 2 is the start and offset 3 the byte after it.
    std::size_t pos = segment.start + (offset > segment.shift ? offset - segment.shift : 0);
    if (segment.escapes) {
        for (std::size_t escape : escapes_)
            if (escape >= segment.start && escape < pos) ++pos;
    }
    return std::min(pos, body_.size());
}

std::size_t InlineMap::content_offset(const Segment& segment, std::size_t pos) const {
    // The inverse of locate() within one segment: start 10, shift 2 and pos 13 give offset 5,
    // which maps back to 13. pos must not lie before the segment's start.
    std::size_t offset = pos - segment.start + segment.shift;
    if (segment.escapes) {
        for (std::size_t escape : escapes_)
            if (escape >= segment.start && escape < pos) --offset;
    }
    return offset;
}

// Link reference definitions at the start of a paragraph are taken out of its text, but its
// inline nodes are still counted from its first line. The first nodes before a line break are
// compared with the source to tell how many lines the definitions took.
int InlineMap::reference_lines(cmark_node* block) const {
    if (segments_.size() < 2 || !starts_like_definition(segments_[0])) return 0;
    struct Anchor {
        int offset;
        std::string_view expected;  // the source there spells it
        bool after_backtick;
    };
    std::vector<Anchor> anchors;
    int last_line = first_line_;
    bool broken = false;
    // Walks the tree in document order without recursion: down to a child, else on to the next
    // sibling, climbing until there is one. Reaching the block again ends the walk.
    for (cmark_node* node = cmark_node_first_child(block); node;) {
        const cmark_node_type type = cmark_node_get_type(node);
        const int line = cmark_node_get_start_line(node);
        last_line = std::max(last_line, line);
        if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) broken = true;
        // Offsets can be compared only within the first reported line, so anchors stop at the
        // first break; the walk goes on because last_line needs every node.
        if (!broken && line == first_line_ && anchors.size() < 8) {
            const int offset = cmark_node_get_start_column(node) - start_col_;
            const char* literal = cmark_node_get_literal(node);
            const std::string_view text = literal ? literal : "";
            // What is left of a run of emphasis delimiters keeps the run's column.
            if (type == CMARK_NODE_TEXT && text.find_first_not_of("*_~ ") != std::string_view::npos)
                anchors.push_back({offset, text, false});
            else if (type == CMARK_NODE_HTML_INLINE)
                anchors.push_back({offset, text.substr(0, text.find('\n')), false});
            else if (type == CMARK_NODE_CODE)
                anchors.push_back({offset, {}, true});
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
        // With 5 segments and nodes reported on 3 lines, the definitions took 2.
        return std::max(0, static_cast<int>(segments_.size()) - reported);
    }
    std::size_t best = 0;
    std::ptrdiff_t best_count = 0;
    // Tries each line as the paragraph's real start and counts the anchors that fit there. A tie
    // keeps the earliest line, and no match at all gives 0.
    for (std::size_t d = 0; d < segments_.size(); ++d) {
        const Segment& segment = segments_[d];
        const std::ptrdiff_t count =
            std::count_if(anchors.begin(), anchors.end(), [&](const Anchor& a) {
                // Anchor offsets include the virtual spaces, which have no bytes in the source.
                const long shifted = a.offset - static_cast<long>(segment.shift);
                const std::size_t pos =
                    segment.start + static_cast<std::size_t>(std::max(shifted, 0L));
                if (pos > segment.end) return false;
                if (a.after_backtick) return pos > 0 && body_[pos - 1] == '`';
                return spelled_length(body_, pos, a.expected, true) != kNotSpelled;
            });
        if (count > best_count) {
            best = d;
            best_count = count;
        }
    }
    return static_cast<int>(best);
}

// Whether a line begins as a link reference definition does: a bracketed label and ':'.
bool InlineMap::starts_like_definition(const Segment& segment) const {
    const std::string_view line = body_.substr(segment.start, segment.end - segment.start);
    if (line.empty() || line[0] != '[') return false;
    for (std::size_t i = 1; i < line.size(); ++i) {
        // Skips the escaped character, so that "\]" doesn't close the label.
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == ']') {
            return i + 1 < line.size() && line[i + 1] == ':';
        } else if (line[i] == '[') {
            // A label can't contain an unescaped '['.
            return false;
        }
    }
    // The label may go on over the next lines.
    return true;
}

}  // namespace markdown
