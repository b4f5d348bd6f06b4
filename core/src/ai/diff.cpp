#include "ai/diff.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace {

using Index = std::ptrdiff_t;

// Line ids: equal lines get equal numbers, so the algorithm compares integers.
struct Numbered {
    std::vector<std::uint32_t> base;
    std::vector<std::uint32_t> proposed;
};

Numbered number_lines(std::span<const std::string_view> base,
                      std::span<const std::string_view> proposed) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(base.size() + proposed.size());
    Numbered result;
    const auto number = [&](std::span<const std::string_view> lines,
                            std::vector<std::uint32_t>& out) {
        out.reserve(lines.size());
        for (const std::string_view line : lines)
            out.push_back(
                ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    };
    number(base, result.base);
    number(proposed, result.proposed);
    return result;
}

// Myers' linear-space algorithm: find the middle snake of the D-path, split there, recurse on
// both halves. `changed_a` and `changed_b` receive the deleted and inserted lines.
class Myers {
  public:
    Myers(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
          std::vector<char>& changed_a, std::vector<char>& changed_b)
        : a_(a), b_(b), changed_a_(changed_a), changed_b_(changed_b) {}

    void compare(Index a0, Index a1, Index b0, Index b1) {
        while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
        while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
        if (a0 == a1) {
            std::fill(changed_b_.begin() + b0, changed_b_.begin() + b1, 1);
            return;
        }
        if (b0 == b1) {
            std::fill(changed_a_.begin() + a0, changed_a_.begin() + a1, 1);
            return;
        }
        Index x = 0, y = 0;
        // A split at a corner would not make the problem smaller; it can't happen here, since
        // both sides start and end with a difference, but the recursion must end regardless.
        if (!split(a0, a1, b0, b1, x, y) || (x == a0 && y == b0) || (x == a1 && y == b1)) {
            std::fill(changed_a_.begin() + a0, changed_a_.begin() + a1, 1);
            std::fill(changed_b_.begin() + b0, changed_b_.begin() + b1, 1);
            return;
        }
        compare(a0, x, b0, y);
        compare(x, a1, y, b1);
    }

  private:
    // Where a d-path on diagonal k (slot i) starts its snake: one line down from diagonal k + 1
    // or one across from k - 1, whichever reached further.
    static Index path_start(const std::vector<Index>& v, std::size_t i, Index k, Index d) {
        return (k == -d || (k != d && v[i - 1] < v[i + 1])) ? v[i + 1] : v[i - 1] + 1;
    }

    // A point (x, y) on a shortest path through the box, found where the forward and the
    // backward search overlap. The box starts and ends with a difference on both sides.
    bool split(Index a0, Index a1, Index b0, Index b1, Index& split_x, Index& split_y) {
        const Index n = a1 - a0;
        const Index m = b1 - b0;
        const Index max_d = (n + m + 1) / 2;
        const Index offset = max_d + 1;
        const std::size_t size = static_cast<std::size_t>(2 * max_d + 3);
        // Forward: furthest x on diagonal k = x - y. Backward: furthest distance walked back
        // from (n, m) on diagonal k = (n - x) - (m - y).
        forward_.assign(size, -1);
        backward_.assign(size, -1);
        forward_[offset + 1] = 0;
        backward_[offset + 1] = 0;
        const Index delta = n - m;
        const bool odd = (delta & 1) != 0;
        // Diagonals whose paths left the box are dropped from later rounds.
        Index f_low = 0, f_high = 0, b_low = 0, b_high = 0;
        for (Index d = 0; d <= max_d; ++d) {
            for (Index k = -d + f_low; k <= d - f_high; k += 2) {
                const auto i = static_cast<std::size_t>(offset + k);
                Index x = path_start(forward_, i, k, d);
                Index y = x - k;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
                forward_[i] = x;
                if (x > n) {
                    f_high += 2;
                } else if (y > m) {
                    f_low += 2;
                } else if (odd) {
                    const Index j = offset + delta - k;
                    if (j >= 0 && j < static_cast<Index>(size) && backward_[j] != -1 &&
                        x >= n - backward_[j]) {
                        split_x = a0 + x;
                        split_y = b0 + y;
                        return true;
                    }
                }
            }
            for (Index k = -d + b_low; k <= d - b_high; k += 2) {
                const auto i = static_cast<std::size_t>(offset + k);
                Index x = path_start(backward_, i, k, d);
                Index y = x - k;
                while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) ++x, ++y;
                backward_[i] = x;
                if (x > n) {
                    b_high += 2;
                } else if (y > m) {
                    b_low += 2;
                } else if (!odd) {
                    const Index j = offset + delta - k;
                    if (j >= 0 && j < static_cast<Index>(size) && forward_[j] != -1) {
                        const Index fx = forward_[j];
                        const Index fy = fx - (j - offset);
                        if (fx >= n - x) {
                            split_x = a0 + fx;
                            split_y = b0 + fy;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    std::span<const std::uint32_t> a_;
    std::span<const std::uint32_t> b_;
    std::vector<char>& changed_a_;
    std::vector<char>& changed_b_;
    std::vector<Index> forward_;
    std::vector<Index> backward_;
};

// Runs Myers on the lines that occur on both sides only: a line found on one side alone is
// changed in every edit script, and leaving it out keeps the script shortest while it spares
// the search the long paths of unrelated texts.
void shortest_edit_script(const Numbered& lines, std::vector<char>& changed_a,
                          std::vector<char>& changed_b) {
    std::vector<std::uint32_t> count_a, count_b;
    std::uint32_t top = 0;
    for (std::uint32_t id : lines.base) top = std::max(top, id + 1);
    for (std::uint32_t id : lines.proposed) top = std::max(top, id + 1);
    count_a.assign(top, 0);
    count_b.assign(top, 0);
    for (std::uint32_t id : lines.base) ++count_a[id];
    for (std::uint32_t id : lines.proposed) ++count_b[id];

    std::vector<std::uint32_t> kept_a, kept_b;
    std::vector<std::size_t> where_a, where_b;
    for (std::size_t i = 0; i < lines.base.size(); ++i) {
        if (count_b[lines.base[i]] == 0) {
            changed_a[i] = 1;
        } else {
            kept_a.push_back(lines.base[i]);
            where_a.push_back(i);
        }
    }
    for (std::size_t j = 0; j < lines.proposed.size(); ++j) {
        if (count_a[lines.proposed[j]] == 0) {
            changed_b[j] = 1;
        } else {
            kept_b.push_back(lines.proposed[j]);
            where_b.push_back(j);
        }
    }
    std::vector<char> kept_changed_a(kept_a.size(), 0), kept_changed_b(kept_b.size(), 0);
    Myers(kept_a, kept_b, kept_changed_a, kept_changed_b)
        .compare(0, static_cast<Index>(kept_a.size()), 0, static_cast<Index>(kept_b.size()));
    for (std::size_t i = 0; i < kept_a.size(); ++i)
        if (kept_changed_a[i]) changed_a[where_a[i]] = 1;
    for (std::size_t j = 0; j < kept_b.size(); ++j)
        if (kept_changed_b[j]) changed_b[where_b[j]] = 1;
}

// One side of the edit script for compaction: the line ids and the changed flags, with an
// unchanged sentinel before the first and after the last line.
class Side {
  public:
    Side(std::span<const std::uint32_t> ids, const std::vector<char>& changed)
        : ids_(ids), flags_(changed.size() + 2, 0) {
        std::copy(changed.begin(), changed.end(), flags_.begin() + 1);
    }

    Index size() const { return static_cast<Index>(ids_.size()); }
    bool changed(Index line) const { return flags_[static_cast<std::size_t>(line + 1)] != 0; }
    void set(Index line, bool value) { flags_[static_cast<std::size_t>(line + 1)] = value; }
    bool same(Index x, Index y) const { return ids_[x] == ids_[y]; }
    std::vector<char> flags() const { return {flags_.begin() + 1, flags_.end() - 1}; }

  private:
    std::span<const std::uint32_t> ids_;
    std::vector<char> flags_;
};

// A run [start, end) of changed lines of one side, possibly empty. Unchanged lines pair up
// one to one across the sides, so the k-th group of one side faces the k-th of the other.
struct Group {
    Index start = 0;
    Index end = 0;
};

Group first_group(const Side& side) {
    Group g;
    while (side.changed(g.end)) ++g.end;
    return g;
}

bool next_group(const Side& side, Group& g) {
    if (g.end == side.size()) return false;
    g.start = g.end + 1;
    g.end = g.start;
    while (side.changed(g.end)) ++g.end;
    return true;
}

bool previous_group(const Side& side, Group& g) {
    if (g.start == 0) return false;
    g.end = g.start - 1;
    g.start = g.end;
    while (side.changed(g.start - 1)) --g.start;
    return true;
}

// Moves a non-empty group one line down when its first line equals the line after it, taking
// in the group that it then touches.
bool slide_down(Side& side, Group& g) {
    if (g.end >= side.size() || !side.same(g.start, g.end)) return false;
    side.set(g.start++, false);
    side.set(g.end++, true);
    while (side.changed(g.end)) ++g.end;
    return true;
}

bool slide_up(Side& side, Group& g) {
    if (g.start == 0 || !side.same(g.start - 1, g.end - 1)) return false;
    side.set(--g.start, true);
    side.set(--g.end, false);
    while (side.changed(g.start - 1)) --g.start;
    return true;
}

// Slides each changed run of `side` as far as it goes, merging the runs it meets, and then
// back up to the last place where it faces a change of the other side (which makes one
// replace run of the two); a run that faces none stays at its lowest place.
void compact(Side& side, Side& other) {
    Group g = first_group(side);
    Group go = first_group(other);
    while (true) {
        if (g.end != g.start) {
            Index size = 0;
            Index earliest_end = 0;
            Index end_facing_change = -1;
            do {
                size = g.end - g.start;
                end_facing_change = -1;
                while (slide_up(side, g)) previous_group(other, go);
                earliest_end = g.end;
                if (go.end > go.start) end_facing_change = g.end;
                while (slide_down(side, g)) {
                    next_group(other, go);
                    if (go.end > go.start) end_facing_change = g.end;
                }
            } while (size != g.end - g.start);
            if (g.end != earliest_end && end_facing_change != -1) {
                while (go.end == go.start) {
                    slide_up(side, g);
                    previous_group(other, go);
                }
            }
        }
        if (!next_group(side, g)) break;
        next_group(other, go);
    }
}

}  // namespace

std::vector<std::string_view> split_diff_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<DiffOp> diff_line_ops(std::span<const std::string_view> base,
                                  std::span<const std::string_view> proposed) {
    const Numbered lines = number_lines(base, proposed);
    std::vector<char> changed_a(base.size(), 0), changed_b(proposed.size(), 0);
    shortest_edit_script(lines, changed_a, changed_b);
    Side a(lines.base, changed_a);
    Side b(lines.proposed, changed_b);
    compact(a, b);
    compact(b, a);
    changed_a = a.flags();
    changed_b = b.flags();

    std::vector<DiffOp> ops;
    std::size_t i = 0, j = 0;
    while (i < base.size() || j < proposed.size()) {
        DiffOp op{DiffOpKind::Equal, i, i, j, j};
        if (i < base.size() && j < proposed.size() && !changed_a[i] && !changed_b[j]) {
            while (i < base.size() && j < proposed.size() && !changed_a[i] && !changed_b[j])
                ++i, ++j;
        } else {
            while (i < base.size() && changed_a[i]) ++i;
            while (j < proposed.size() && changed_b[j]) ++j;
            // Unchanged lines pair up, so a side can't run out while the other has some left.
            if (i == op.base_start && j == op.proposed_start) break;
            op.kind = i == op.base_start       ? DiffOpKind::Insert
                      : j == op.proposed_start ? DiffOpKind::Delete
                                               : DiffOpKind::Replace;
        }
        op.base_end = i;
        op.proposed_end = j;
        ops.push_back(op);
    }
    return ops;
}

std::vector<DiffHunk> group_hunks(std::span<const DiffOp> ops, std::size_t context) {
    std::vector<DiffHunk> hunks;
    const auto length = [&](std::size_t k) { return ops[k].base_end - ops[k].base_start; };
    std::size_t k = 0;
    while (k < ops.size()) {
        if (ops[k].kind == DiffOpKind::Equal) {
            ++k;
            continue;
        }
        const std::size_t first_change = k;
        std::size_t last_change = k;
        for (std::size_t next = k + 1; next < ops.size(); ++next) {
            if (ops[next].kind != DiffOpKind::Equal) {
                last_change = next;
            } else if (length(next) > 2 * context || next + 1 == ops.size()) {
                break;
            }
        }
        DiffHunk hunk;
        hunk.first_op = first_change;
        hunk.end_op = last_change + 1;
        hunk.base_start = ops[first_change].base_start;
        hunk.proposed_start = ops[first_change].proposed_start;
        hunk.base_end = ops[last_change].base_end;
        hunk.proposed_end = ops[last_change].proposed_end;
        if (first_change > 0) {
            const std::size_t lead = std::min(context, length(first_change - 1));
            hunk.first_op = first_change - 1;
            hunk.base_start -= lead;
            hunk.proposed_start -= lead;
        }
        if (last_change + 1 < ops.size()) {
            const std::size_t trail = std::min(context, length(last_change + 1));
            hunk.end_op = last_change + 2;
            hunk.base_end += trail;
            hunk.proposed_end += trail;
        }
        hunks.push_back(hunk);
        k = last_change + 1;
    }
    return hunks;
}

LineDiff diff_texts(std::string_view base, std::string_view proposed) {
    LineDiff diff;
    diff.base = split_diff_lines(base);
    diff.proposed = split_diff_lines(proposed);
    diff.ops = diff_line_ops(diff.base, diff.proposed);
    diff.hunks = group_hunks(diff.ops, kHunkContext);
    return diff;
}

std::size_t hunk_of_op(std::span<const DiffHunk> hunks, std::size_t op) {
    const auto after = std::upper_bound(
        hunks.begin(), hunks.end(), op,
        [](std::size_t value, const DiffHunk& hunk) { return value < hunk.first_op; });
    if (after == hunks.begin()) return hunks.size();
    const auto hunk = std::prev(after);
    return op < hunk->end_op ? static_cast<std::size_t>(hunk - hunks.begin()) : hunks.size();
}

std::string apply_hunks(const LineDiff& diff, std::span<const std::uint32_t> accepted) {
    std::vector<char> take(diff.hunks.size(), 0);
    for (const std::uint32_t index : accepted)
        if (index < take.size()) take[index] = 1;
    std::string merged;
    const auto append = [&](std::span<const std::string_view> lines, std::size_t start,
                            std::size_t end) {
        for (std::size_t i = start; i < end; ++i) merged += lines[i];
    };
    for (std::size_t k = 0; k < diff.ops.size(); ++k) {
        const DiffOp& op = diff.ops[k];
        const std::size_t hunk =
            op.kind == DiffOpKind::Equal ? diff.hunks.size() : hunk_of_op(diff.hunks, k);
        if (hunk < take.size() && take[hunk])
            append(diff.proposed, op.proposed_start, op.proposed_end);
        else
            append(diff.base, op.base_start, op.base_end);
    }
    return merged;
}
