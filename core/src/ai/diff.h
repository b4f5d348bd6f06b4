// The one line diff of reviews: lines that keep their terminators, a shortest edit script by
// Myers' algorithm, changed runs compacted, grouped into unified hunks. Building a review and
// applying it both use it, so a hunk index names the same hunk in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class DiffOpKind : std::uint8_t { Equal, Delete, Insert, Replace };

/// One run of the edit script: base lines [base_start, base_end) and proposed lines
/// [proposed_start, proposed_end). Equal runs cover as many lines on both sides.
struct DiffOp {
    DiffOpKind kind = DiffOpKind::Equal;
    std::size_t base_start = 0;
    std::size_t base_end = 0;
    std::size_t proposed_start = 0;
    std::size_t proposed_end = 0;
};

/// One unified hunk: the operations [first_op, end_op) and the lines it covers on both sides,
/// the equal runs at its ends cut to the context.
struct DiffHunk {
    std::size_t first_op = 0;
    std::size_t end_op = 0;
    std::size_t base_start = 0;
    std::size_t base_end = 0;
    std::size_t proposed_start = 0;
    std::size_t proposed_end = 0;
};

/// The diff of two texts; the line views point into the texts it was made from.
struct LineDiff {
    std::vector<std::string_view> base;
    std::vector<std::string_view> proposed;
    std::vector<DiffOp> ops;
    std::vector<DiffHunk> hunks;
};

/// Lines of context around each change of a hunk.
constexpr std::size_t kHunkContext = 3;

/// `text` cut after each LF, CR LF and lone CR; every line keeps its terminator, the last may
/// have none. An empty text has no lines.
std::vector<std::string_view> split_diff_lines(std::string_view text);
/// A shortest edit script from `base` to `proposed` (lines compared byte for byte), its changed
/// runs slid to join neighbouring changes, as alternating equal and change runs.
std::vector<DiffOp> diff_line_ops(std::span<const std::string_view> base,
                                  std::span<const std::string_view> proposed);
/// The operations grouped the unified way: `context` equal lines around each change, and an
/// equal run longer than twice the context between two changes splits them into two hunks.
std::vector<DiffHunk> group_hunks(std::span<const DiffOp> ops, std::size_t context);
/// Splits, diffs and groups two texts with `kHunkContext`.
LineDiff diff_texts(std::string_view base, std::string_view proposed);
/// The index of the hunk that holds the change operation `op`; `hunks.size()` when none does.
std::size_t hunk_of_op(std::span<const DiffHunk> hunks, std::size_t op);
/// The base text with the changes of the accepted hunks (indices into `diff.hunks`; others are
/// ignored) applied and every other line kept byte for byte.
std::string apply_hunks(const LineDiff& diff, std::span<const std::uint32_t> accepted);
