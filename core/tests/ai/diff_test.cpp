/*
 * Tests the line diff in three layers: splitting a text into lines, the script of equal and
 * changed runs, and the hunks grouped from that script. Results are held against hand-made cases,
 * against a separate table that gives the shortest script length and, outside Windows, against the
 * hunks git prints. The rebuild helper is the check most script tests share: it walks the
 * operations and returns the proposed text, so a gap or overlap shows. Line ranges are 0-based and
 * exclude their end. The random tests use fixed seeds, so a failure repeats.
 */
#include "ai/diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

// Copies the views into strings, because a vector of views has no comparison with the vectors of
// strings the tests expect.
std::vector<std::string> as_strings(const std::vector<std::string_view>& lines) {
    return {lines.begin(), lines.end()};
}

// No two lines are alike, so a changed line can be matched in just one way and the expected hunks
// can be worked out by hand.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Replaces whole lines (numbered from 1) of a text of LF-ended lines.
std::string with_lines_changed(std::string text, std::vector<int> numbers) {
    std::vector<std::string> lines;
    for (std::string_view line : split_diff_lines(text)) lines.emplace_back(line);
    // One line replaces one line, so later numbers keep their meaning and both texts have the same
    // length. Numbers must lie between 1 and the line count.
    for (int n : numbers) lines[n - 1] = "changed " + std::to_string(n) + "\n";
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

// Counts deleted plus inserted lines, so replacing one line by one costs 2. That is the measure
// shortest_edit_length uses, which makes the two comparable.
std::size_t edit_length(const std::vector<DiffOp>& ops) {
    std::size_t total = 0;
    for (const DiffOp& op : ops)
        if (op.kind != DiffOpKind::Equal)
            total += (op.base_end - op.base_start) + (op.proposed_end - op.proposed_start);
    return total;
}

// The shortest edit length by the textbook table of longest common subsequences.
std::size_t shortest_edit_length(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b) {
    // The extra row and column stand for an empty rest of either text and stay 0, so the last
    // lines need no special case.
    std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Runs from the end because each cell needs the ones after it. Testing before the decrement
    // lets an unsigned index reach 0 and skips the loop for an empty side.
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            lcs[i][j] =
                a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    // A line outside the common subsequence is deleted or inserted. For "a\nb\n" against "a\nc\n"
    // one line is common, so the length is 2 + 2 - 2 = 2.
    return a.size() + b.size() - 2 * lcs[0][0];
}

// Checks that the operations tile both sides in order, that equal runs are equal, and that no
// two runs of the same kind touch; returns the proposed text rebuilt from them.
std::string rebuild(const LineDiff& diff) {
    std::string out;
    // The ends of the previous operation on each side. The next one must start exactly there,
    // which rules out gaps and overlaps.
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k < diff.ops.size(); ++k) {
        const DiffOp& op = diff.ops[k];
        EXPECT_EQ(op.base_start, i);
        EXPECT_EQ(op.proposed_start, j);
        if (k > 0) {
            // Equal and changed runs must alternate, so a deletion directly beside an insertion
            // has to appear as one Replace.
            EXPECT_NE(op.kind == DiffOpKind::Equal, diff.ops[k - 1].kind == DiffOpKind::Equal);
        }
        if (op.kind == DiffOpKind::Equal) {
            EXPECT_EQ(op.base_end - op.base_start, op.proposed_end - op.proposed_start);
            for (std::size_t n = 0; n < op.base_end - op.base_start; ++n)
                EXPECT_EQ(diff.base[op.base_start + n], diff.proposed[op.proposed_start + n]);
        }
        // For an Equal run both sides are true. For the others, an empty proposed range must mean
        // Delete and a filled one Insert or Replace. With the next check, which allows an empty
        // base range for Insert alone, a Replace has lines on both sides.
        EXPECT_EQ(op.kind == DiffOpKind::Delete || op.kind == DiffOpKind::Equal,
                  op.proposed_start == op.proposed_end || op.kind == DiffOpKind::Equal);
        EXPECT_EQ(op.kind == DiffOpKind::Insert, op.base_start == op.base_end);
        for (std::size_t n = op.proposed_start; n < op.proposed_end; ++n) out += diff.proposed[n];
        i = op.base_end;
        j = op.proposed_end;
    }
    // Without these two checks a script that stops early would pass as long as the missing tail
    // was equal or deleted.
    EXPECT_EQ(i, diff.base.size());
    EXPECT_EQ(j, diff.proposed.size());
    return out;
}

TEST(DiffLines, SplitKeepsEveryTerminator) {
    // CR followed by LF is one terminator, while any other CR ends a line alone: "a\r\r\nb" gives
    // "a\r", "\r\n" and "b". A terminator at the very end starts no further empty line, and an
    // empty text has no lines at all.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb", {"a\n", "b"}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"a\rb\rc", {"a\r", "b\r", "c"}},
        {"a\r\r\nb", {"a\r", "\r\n", "b"}},
        {"\n\n", {"\n", "\n"}},
        {"x\r", {"x\r"}},
        {"mixed\nends\r\nhere\r", {"mixed\n", "ends\r\n", "here\r"}},
    };
    for (const auto& c : cases) EXPECT_EQ(as_strings(split_diff_lines(c.text)), c.lines) << c.text;
}

TEST(DiffLines, TerminatorsTakePartInTheComparison) {
    const LineDiff diff = diff_texts("a\nb\nc\n", "a\nb\r\nc\n");
    ASSERT_EQ(diff.ops.size(), 3u);
    EXPECT_EQ(diff.ops[1].kind, DiffOpKind::Replace);
    EXPECT_EQ(diff.ops[1].base_start, 1u);
    EXPECT_EQ(diff.ops[1].base_end, 2u);

    // Only the final line feed differs, yet "b" and "b\n" are different lines, so the last line is
    // replaced and not treated as equal.
    const LineDiff last = diff_texts("a\nb", "a\nb\n");
    ASSERT_EQ(last.ops.size(), 2u);
    EXPECT_EQ(last.ops[1].kind, DiffOpKind::Replace);
}

TEST(DiffLines, KindsOfRuns) {
    const struct {
        std::string base, proposed;
        std::vector<DiffOpKind> kinds;
    } cases[] = {
        {"", "", {}},
        {"a\n", "a\n", {DiffOpKind::Equal}},
        {"", "a\nb\n", {DiffOpKind::Insert}},
        {"a\nb\n", "", {DiffOpKind::Delete}},
        {"x\nA\ny\n", "x\nB\ny\n", {DiffOpKind::Equal, DiffOpKind::Replace, DiffOpKind::Equal}},
        {"x\ny\n", "x\nA\ny\n", {DiffOpKind::Equal, DiffOpKind::Insert, DiffOpKind::Equal}},
        {"x\nA\nB\ny\n", "x\ny\n", {DiffOpKind::Equal, DiffOpKind::Delete, DiffOpKind::Equal}},
        {"A\nx\n", "B\nC\nx\n", {DiffOpKind::Replace, DiffOpKind::Equal}},
    };
    for (const auto& c : cases) {
        const LineDiff diff = diff_texts(c.base, c.proposed);
        std::vector<DiffOpKind> kinds;
        for (const DiffOp& op : diff.ops) kinds.push_back(op.kind);
        EXPECT_EQ(kinds, c.kinds) << c.base << "|" << c.proposed;
        EXPECT_EQ(rebuild(diff), c.proposed);
    }
}

TEST(DiffLines, ScriptIsShortestOnRandomTexts) {
    std::mt19937 random(7);
    const std::string_view alphabet[] = {"a\n", "b\n", "c\n", "a\r\n", "b"};
    for (int round = 0; round < 3000; ++round) {
        const auto make = [&] {
            std::string text;
            // Between 0 and 29 lines, so empty texts take part as well.
            const int count = static_cast<int>(random() % 30);
            for (int i = 0; i < count; ++i) {
                // "b" without a terminator may only end the text.
                const std::size_t pick = random() % (i + 1 == count ? 5 : 4);
                text += alphabet[pick];
            }
            return text;
        };
        const std::string base = make(), proposed = make();
        const LineDiff diff = diff_texts(base, proposed);
        // Only lengths are compared, because several scripts can be equally short and the diff may
        // choose any of them.
        ASSERT_EQ(edit_length(diff.ops), shortest_edit_length(diff.base, diff.proposed))
            << base << "|" << proposed;
        ASSERT_EQ(rebuild(diff), proposed);
    }
}

TEST(DiffLines, UnrelatedTextsReplaceEverything) {
    // With no line in common the script is as long as it can get for this size, 3000 deletions and
    // 3000 insertions, and they must still come out as a single Replace.
    std::string base, proposed;
    for (int i = 0; i < 3000; ++i) {
        base += "old " + std::to_string(i) + "\n";
        proposed += "new " + std::to_string(i) + "\n";
    }
    const LineDiff diff = diff_texts(base, proposed);
    ASSERT_EQ(diff.ops.size(), 1u);
    EXPECT_EQ(diff.ops[0].kind, DiffOpKind::Replace);
    EXPECT_EQ(diff.hunks.size(), 1u);
}

TEST(DiffLines, CompactionJoinsARunToTheChangeBesideIt) {
    // Deleting one of two equal lines next to a replaced line: the deletion slides to join it.
    const LineDiff diff = diff_texts("a\nx\nx\nb\nz\n", "a\nx\nc\nz\n");
    std::vector<DiffOpKind> kinds;
    for (const DiffOp& op : diff.ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds,
              (std::vector<DiffOpKind>{DiffOpKind::Equal, DiffOpKind::Replace, DiffOpKind::Equal}));
    EXPECT_EQ(rebuild(diff), "a\nx\nc\nz\n");

    // An inserted block that repeats its neighbours ends up as one run, as low as it goes.
    const LineDiff repeated = diff_texts("a\nb\nc\n", "a\nb\na\nb\nc\n");
    ASSERT_EQ(repeated.ops.size(), 3u);
    EXPECT_EQ(repeated.ops[1].kind, DiffOpKind::Insert);
    EXPECT_EQ(repeated.ops[1].proposed_start, 2u);
    EXPECT_EQ(repeated.ops[1].proposed_end, 4u);
}

// Holds starts and counts, not ends, which is the form of git's hunk headers, so both sources
// compare directly.
struct HunkRange {
    std::size_t base_start, base_count, proposed_start, proposed_count;
    bool operator==(const HunkRange&) const = default;
};

std::vector<HunkRange> ranges_of(const LineDiff& diff) {
    std::vector<HunkRange> ranges;
    for (const DiffHunk& h : diff.hunks)
        ranges.push_back({h.base_start, h.base_end - h.base_start, h.proposed_start,
                          h.proposed_end - h.proposed_start});
    return ranges;
}

TEST(DiffHunks, GroupingWithThreeLinesOfContext) {
    const std::string forty = numbered_lines(40);
    const struct {
        std::vector<int> changed;
        std::vector<HunkRange> hunks;
    } cases[] = {
        {{10, 30}, {{6, 7, 6, 7}, {26, 7, 26, 7}}},
        {{10, 15}, {{6, 12, 6, 12}}},
        // Six equal lines between two changes keep one hunk; seven split it.
        {{10, 17}, {{6, 14, 6, 14}}},
        {{10, 18}, {{6, 7, 6, 7}, {14, 7, 14, 7}}},
        {{1}, {{0, 4, 0, 4}}},
        {{40}, {{36, 4, 36, 4}}},
        {{2, 39}, {{0, 5, 0, 5}, {35, 5, 35, 5}}},
    };
    for (const auto& c : cases) {
        const LineDiff diff = diff_texts(forty, with_lines_changed(forty, c.changed));
        EXPECT_EQ(ranges_of(diff), c.hunks) << c.changed.front();
        // Looks up each changed operation and expects the hunk that lists it. Equal ones are
        // skipped, since a long equal run between two hunks lends context to both and belongs to
        // neither alone.
        for (std::size_t h = 0; h < diff.hunks.size(); ++h)
            for (std::size_t op = diff.hunks[h].first_op; op < diff.hunks[h].end_op; ++op)
                if (diff.ops[op].kind != DiffOpKind::Equal) {
                    EXPECT_EQ(hunk_of_op(diff.hunks, op), h);
                }
    }
    const LineDiff none = diff_texts(forty, forty);
    EXPECT_TRUE(none.hunks.empty());
    // Without hunks the answer is 0, which equals the size of the list, so it must not be used as
    // an index unchecked.
    EXPECT_EQ(hunk_of_op(none.hunks, 0), 0u);
}

TEST(DiffHunks, NewTextIsOneHunk) {
    const LineDiff diff = diff_texts("", "a\nb\nc\n");
    EXPECT_EQ(ranges_of(diff), (std::vector<HunkRange>{{0, 0, 0, 3}}));
    EXPECT_TRUE(diff_texts("", "").hunks.empty());
}

// --- against git diff ---
#ifndef _WIN32

// Markdown-like lines with the repeats real files have: blank lines, rules, boxes, fences.
std::string generated_line(std::mt19937& random, int serial) {
    // Half the lines on average are sentences that the serial number makes unique; the rest come
    // from four fixed lines, so equal lines turn up in many places and the diff has real choices
    // to make.
    switch (random() % 10) {
        case 0:
        case 1:
            return "\n";
        case 2:
            return "- [ ] open task\n";
        case 3:
            return "```\n";
        case 4:
            return "---\n";
        default:
            return "Sentence " + std::to_string(serial) + " about item " +
                   std::to_string(random() % 50) + ".\n";
    }
}

std::pair<std::string, std::string> generated_pair(std::mt19937& random, int lines, int edits) {
    std::vector<std::string> base;
    // The count goes on through the edits, so a sentence put in later never equals one from the
    // base.
    int serial = 0;
    for (int i = 0; i < lines; ++i) base.push_back(generated_line(random, serial++));
    std::vector<std::string> proposed = base;
    // Deletions can use up the text, and the modulo below needs at least one line, so the edits
    // stop when none is left.
    for (int e = 0; e < edits && !proposed.empty(); ++e) {
        const std::size_t at = random() % proposed.size();
        const std::size_t run = 1 + random() % 3;
        switch (random() % 3) {
            case 0:
                for (std::size_t k = 0; k < run && at + k < proposed.size(); ++k)
                    proposed[at + k] = generated_line(random, serial++);
                break;
            case 1:
                proposed.erase(proposed.begin() + static_cast<std::ptrdiff_t>(at),
                               proposed.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(at + run, proposed.size())));
                break;
            default:
                // The position is worked out afresh each time because an insertion invalidates
                // iterators. Later lines land in front of earlier ones.
                for (std::size_t k = 0; k < run; ++k)
                    proposed.insert(proposed.begin() + static_cast<std::ptrdiff_t>(at),
                                    generated_line(random, serial++));
        }
    }
    std::string a, b;
    for (const std::string& line : base) a += line;
    for (const std::string& line : proposed) b += line;
    if (random() % 4 == 0 && !b.empty()) b.pop_back();  // no final line feed
    return {a, b};
}

// The hunk ranges of `git diff --no-index` (0-based starts), or none when git can't run.
std::optional<std::vector<HunkRange>> git_hunks(const std::filesystem::path& a,
                                                const std::filesystem::path& b) {
    // The options bring git close to the diff under test: three lines of context, the shortest
    // script, and no shifting of changes by indentation. Colour is off because escape codes would
    // hide the hunk headers from the search below.
    const std::string command =
        "git -c core.quotepath=off diff --no-index --no-color -U3 "
        "--minimal --no-indent-heuristic \"" +
        a.string() + "\" \"" + b.string() + "\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = pclose(pipe);
    // git exits with 0 for equal files and 1 for different ones; a higher status is a failure, not
    // a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    std::vector<HunkRange> ranges;
    // "@@ -s[,c] +s[,c] @@"; git names the line before an empty range, which is 0-based already.
    const auto side = [](const char*& p) {
        char* end = nullptr;
        const std::size_t start = std::strtoul(p, &end, 10);
        std::size_t count = 1;
        if (*end == ',') count = std::strtoul(end + 1, &end, 10);
        p = end;
        return std::pair<std::size_t, std::size_t>{count == 0 ? start : start - 1, count};
    };
    std::size_t pos = 0;
    // The line feed ties the match to the start of a line. Text from the files can't be mistaken
    // for a header, because git puts a space, plus or minus in front of it.
    while ((pos = output.find("\n@@ -", pos)) != std::string::npos) {
        // Five characters, the line feed and "@@ -", lie before the first number.
        const char* p = output.c_str() + pos + 5;
        const auto [bs, bc] = side(p);
        p += 2;  // " +"
        const auto [ps, pc] = side(p);
        ranges.push_back({bs, bc, ps, pc});
        // Moves past the line feed just matched, or the same header would be found forever.
        ++pos;
    }
    return ranges;
}
#endif

TEST(DiffHunks, AgreeWithGitDiff) {
#ifdef _WIN32
    GTEST_SKIP() << "git is not reachable from a Windows program here";
#else
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is missing";
    testutil::TempDir dir;
    std::mt19937 random(20260101);
    int same_ranges = 0;
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        // Texts of 40 to 439 lines with 1 to 12 edits each.
        const auto [base, proposed] = generated_pair(random, 40 + static_cast<int>(random() % 400),
                                                     1 + static_cast<int>(random() % 12));
        const auto a = dir / (std::string("a") + std::to_string(round));
        const auto b = dir / (std::string("b") + std::to_string(round));
        testutil::write_file(a, base);
        testutil::write_file(b, proposed);
        const std::optional<std::vector<HunkRange>> expected = git_hunks(a, b);
        // git was found at the start, so a missing result is an error here and no reason to skip.
        ASSERT_TRUE(expected) << "git diff failed";
        const LineDiff diff = diff_texts(base, proposed);
        const std::vector<HunkRange> ours = ranges_of(diff);
        // The number of hunks must agree in every round; only their positions may differ, and
        // those rounds are counted.
        ASSERT_EQ(ours.size(), expected->size()) << "round " << round;
        if (ours == *expected) ++same_ranges;
        EXPECT_EQ(rebuild(diff), proposed);
    }
    // Where several shortest scripts exist the two may place a change differently; the
    // generated texts are realistic enough that this should stay rare.
    EXPECT_GE(same_ranges, rounds * 9 / 10);
#endif
}

}  // namespace
