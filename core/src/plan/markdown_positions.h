// Source offsets for the lines and columns that cmark-gfm reports. Its block positions hold,
// but for inline markup its figures go wrong in several places: continuation lines are counted
// from the paragraph's first column, a backslash line break or a line break inside a link's
// destination doesn't advance the line, link reference definitions taken out of a paragraph
// leave its lines counted from the definitions, and a table that takes a paragraph's last line
// counts its header from the paragraph's start. An InlineMap rebuilds the offsets of one
// block from the source: each line is mapped to where its text really starts, and reported
// line numbers are re-anchored on the source as the block's nodes are visited in order.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace markdown {

struct SourceRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

/// Line starts of a text as cmark counts lines: LF, CR LF and a lone CR end a line.
class SourceLines {
  public:
    explicit SourceLines(std::string_view text);
    /// Start of a 1-based line; the text's end past the last line.
    std::size_t start(int line) const;
    /// End of a line's content, before its line break.
    std::size_t content_end(int line) const;
    /// The byte at a reported 1-based line and column, within the text.
    std::size_t at(int line, int col) const;
    /// The exclusive end for a reported end line and inclusive column, within the text.
    std::size_t end_at(int line, int col) const;

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

/// A position on a line with its column (tab stops every 4 columns).
struct LineCursor {
    std::size_t pos;
    int col;
    bool partial = false;  ///< `col` lies inside the tab at `pos`
};

/// The cursor moved over spaces and tabs, not past `end`.
LineCursor first_nonspace(std::string_view text, LineCursor cursor, std::size_t end);
/// The cursor moved by `columns` columns, stopping inside a tab when it must.
LineCursor advance_columns(std::string_view text, LineCursor cursor, int columns, std::size_t end);

/// A block quote or list item around a block; an item needs `width` columns of indentation on
/// the lines that continue it.
struct BlockContainer {
    bool quote;
    int width;
};

/// Where the prefixes of the containers end on the line [begin, end), as cmark matches them;
/// `all` tells whether every container continues on the line (else it is a lazy line).
LineCursor consume_prefixes(std::string_view text, std::size_t begin, std::size_t end,
                            const std::vector<BlockContainer>& chain, bool* all = nullptr);

constexpr std::size_t kNotSpelled = std::string_view::npos;

/// How many bytes of `source` from `pos` spell `text` with backslash escapes read, or
/// kNotSpelled. An entity's decoded form can't be told from the source: with
/// `partial_at_entity` the comparison ends there and what was compared counts, else the text
/// counts as not spelled.
std::size_t spelled_length(std::string_view source, std::size_t pos, std::string_view text,
                           bool partial_at_entity);

/// Where a block's lines lie and how the parser numbers them.
struct BlockGeometry {
    int first_line;
    int start_col;
    int last_line;
    int reported_line;
    int reported_col;
    bool before_table = false;  ///< a paragraph whose last line became a table's header
};

/// A block's geometry as the parser reports it.
BlockGeometry reported_geometry(cmark_node* block);
/// The line of a table's header row, also when the table took a paragraph's last line (the
/// rows below the header are reported where they are).
int table_header_line(cmark_node* table);

/// Maps the reported positions of one block's inline nodes to offsets in the source. Ask for
/// positions in the order of the nodes and report each node's end and each line break.
class InlineMap {
  public:
    /// A block of lines, from `geometry.first_line` at `start_col` to `last_line`, numbered by
    /// the parser from `reported_line` and `reported_col`. With `block`, link reference
    /// definitions taken out of its start are allowed for; `pipes_unescaped` when the parser
    /// took the backslash out of escaped pipes (a paragraph that a table took a line from).
    InlineMap(std::string_view body, const SourceLines& lines, const BlockGeometry& geometry,
              const std::vector<BlockContainer>& chain, cmark_node* block,
              bool pipes_unescaped = false);
    /// A table cell, one line where every escaped pipe was taken out of the text. `shift` is
    /// how far the row's line starts from the table's column, which the parser counts from.
    InlineMap(std::string_view body, const SourceLines& lines, SourceRange cell,
              std::ptrdiff_t shift);

    /// The byte that a reported line and column stand for.
    std::size_t at(int line, int col);
    /// The exclusive end for a reported end line and inclusive column.
    std::size_t end_at(int line, int col);
    /// The offset `count` bytes of the parser's text after `pos`, across line prefixes.
    std::size_t advance(std::size_t pos, std::size_t count) const;

    /// Tells where the last node so far ended.
    void node_ended(std::size_t end);
    /// Tells that a line break came after it.
    void line_break() { break_seen_ = true; }

    /// The end of the line that holds `pos`.
    std::size_t line_end(std::size_t pos) const;
    /// The end of the block.
    std::size_t limit() const;
    /// The source of the block's last line.
    SourceRange last_line() const;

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

    int origin(int index);
    int segment_of(std::size_t pos) const;
    std::size_t locate(int index, std::size_t offset, bool is_end) const;
    std::size_t content_offset(const Segment& segment, std::size_t pos) const;
    int reference_lines(cmark_node* block) const;
    bool starts_like_definition(const Segment& segment) const;

    std::string_view body_;
    const SourceLines& lines_;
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

}  // namespace markdown
