/*
 * Checks the search tool on a small repository: which files it visits, how it applies a regex to
 * lines, and where it stops. Tests write files or stage proposals first, then call search(), which
 * returns the result as one string of "path:line: text" rows. line_by_line is a second, simple
 * implementation of the matching rules, and random texts are run through both to see that they
 * agree. The remaining tests cover the limits on file size, line length and hits, and patterns
 * that could make a search slow.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <random>
#include <string>

#include "ai/tool_fixture.h"
#include "ai/tool_read.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class SearchTool : public testutil::ToolRepo {
  protected:
    void SetUp() override {
        ToolRepo::SetUp();
        // Leaves the files written below as the ones to be searched, so whole results can be
        // compared.
        fs::remove_all(root() / ".plans");
        write("spec.md", "# Spec\nThe login page.\n");
        write("docs/guide.md", "Login here\nthen log out\n");
        write("docs/deep/er/notes.md", "nothing\nlogin again\n");
        write("docs/notes.txt", "login in text\n");
        write(".gitignore", "build/\n");
        // This file and .git/config both contain "login", so a walk that entered either folder
        // would show up as an extra row.
        write("build/out.md", "login built\n");
        write(".git/config", "login = token\n");
    }

    std::string search(json arguments) { return call("search", arguments); }
};

TEST_F(SearchTool, ListsMatchingLinesInWalkOrder) {
    // The blank at the end is part of the pattern, so "log" and "login" count only with a blank
    // after them. Rows come in path order, docs/deep before docs/guide.md and spec.md last.
    EXPECT_EQ(search({{"pattern", "[Ll]og(in)? "}}),
              "docs/deep/er/notes.md:2: login again\ndocs/guide.md:1: Login here\n"
              "docs/guide.md:2: then log out\ndocs/notes.txt:1: login in text\n"
              "spec.md:2: The login page.");
    EXPECT_EQ(search({{"pattern", "login"}, {"path", "docs/deep"}}),
              "docs/deep/er/notes.md:2: login again");
    // Matching is case-sensitive, and guide.md has "Login" with a capital.
    EXPECT_EQ(search({{"pattern", "login"}, {"path", "docs/guide.md"}}), "No matches.");
    // The path may name a single file, and the rows show it in normal form, without "./" or
    // backslashes.
    EXPECT_EQ(search({{"pattern", "Login"}, {"path", "./docs\\guide.md"}}),
              "docs/guide.md:1: Login here");
    EXPECT_EQ(search({{"pattern", "zebra"}}), "No matches.");
    // A path that doesn't exist is no error here, unlike one that leads out of the repository.
    EXPECT_EQ(search({{"pattern", "x"}, {"path", "missing"}}), "No matches.");
}

TEST_F(SearchTool, FiltersFileNamesByTheGlob) {
    // The glob is matched relative to path: "/notes.*" under docs finds docs/notes.txt but not
    // docs/deep/er/notes.md, while "*.md" without a slash matches at any depth. It filters a file
    // named by path as well, and an empty glob filters nothing.
    const struct {
        const char* glob;
        const char* path;
        const char* expected;
    } cases[] = {
        {"*.md", "", "docs/deep/er/notes.md:2: login again\nspec.md:2: The login page."},
        {"*.txt", "docs", "docs/notes.txt:1: login in text"},
        {"deep/**/*.md", "docs", "docs/deep/er/notes.md:2: login again"},
        {"/notes.*", "docs", "docs/notes.txt:1: login in text"},
        {"!*.md", "", "docs/notes.txt:1: login in text"},
        {"*.md", "docs/notes.txt", "No matches."},
        {"", "docs/notes.txt", "docs/notes.txt:1: login in text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search({{"pattern", "login"}, {"glob", c.glob}, {"path", c.path}}), c.expected)
            << c.glob << " in " << c.path;
}

TEST_F(SearchTool, AGlobThatNamesAnIgnoredFileOverridesTheIgnoreFiles) {
    write(".gitignore", "build/\n*.secret.md\n");
    // *.secret.md hides this file from a plain search. The glob *.md matches its name and so
    // brings it back.
    write("docs/keys.secret.md", "login: hunter2\n");
    EXPECT_EQ(search({{"pattern", "hunter2"}}), "No matches.");
    EXPECT_EQ(search({{"pattern", "hunter2"}, {"glob", "*.md"}}),
              "docs/keys.secret.md:1: login: hunter2");
    // an ignored folder stays closed unless the glob names the folder itself
    EXPECT_EQ(search({{"pattern", "built"}, {"glob", "*.md"}}), "No matches.");
}

TEST_F(SearchTool, ReportsBadPatternsAndPaths) {
    // The text after "Invalid regex: " is RE2's own message.
    EXPECT_EQ(search({{"pattern", "(unclosed"}}), "Error: Invalid regex: missing ): (unclosed");
    EXPECT_EQ(search({{"pattern", "x"}, {"glob", "[ab"}}),
              "Error: Invalid glob: \u201C[ab\u201D has a \u201C[\u201D without its closing "
              "\u201C]\u201D.");
    EXPECT_EQ(search({{"pattern", "x"}, {"path", "../elsewhere"}}),
              "Error: \u201C../elsewhere\u201D is outside the repo. Use a path relative to the "
              "repo root.");
    EXPECT_EQ(search({{"pattern", "token"}, {"path", ".git"}}),
              "Error: \u201C.git\u201D is inside .git, which the assistant's tools don't read or "
              "change.");
}

TEST_F(SearchTool, TestsEachLineOnItsOwn) {
    // Five lines: two of text ended by CR LF, an empty one, one with a CR in its middle, and a
    // last one without an ending.
    write("lines/a.md", "alpha\r\nbeta\r\n\r\nab\rcd\nlast");
    // A search over the whole text at once could get these wrong. "a\sb" must not reach from the
    // end of "alpha" into "beta", "\A" and "\z" hold at the ends of each line, and the empty
    // pattern hits five lines, not a sixth after the end.
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"a$", "lines/a.md:1: alpha\nlines/a.md:2: beta"},
        {"^b", "lines/a.md:2: beta"},
        {"^$", "lines/a.md:3: "},
        {"a\\sb", "No matches."},
        {"a[^x]*b", "lines/a.md:4: ab\rcd"},
        {"\\Ab", "lines/a.md:2: beta"},
        {"(?-m)^l", "lines/a.md:5: last"},
        {"t\\z", "lines/a.md:5: last"},
        {"",
         "lines/a.md:1: alpha\nlines/a.md:2: beta\nlines/a.md:3: \nlines/a.md:4: ab\rcd\n"
         "lines/a.md:5: last"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search({{"pattern", c.pattern}, {"path", "lines"}}), c.expected) << c.pattern;
}

// The tool's own definition: each line, CR LF ended or not, tested alone.
std::string line_by_line(const std::string& shown, const std::string& text, const RE2& re) {
    std::string out;
    std::size_t hits = 0;
    std::size_t number = 0;
    // A text that ends in a line feed leaves start equal to its size, so no empty line is tested
    // after it.
    for (std::size_t start = 0; start < text.size() && hits < 200;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        // Drops the CR only where a line feed follows: "ab\r\n" is tested as "ab", but a text that
        // ends in "ab\r" keeps its CR.
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        ++number;
        if (RE2::PartialMatch(line, re)) {
            out += (out.empty() ? "" : "\n") + shown + ":" + std::to_string(number) + ": " +
                   std::string(line);
            // The note is added on reaching the 200th hit, even if no later line would match.
            if (++hits == 200)
                out += "\n[Stopped at 200 matches. Narrow the search with path or glob.]";
        }
        start = end + 1;
    }
    return out.empty() ? "No matches." : out;
}

TEST_F(SearchTool, AgreesWithTestingEachLineAlone) {
    // Many of these can match a line break or depend on where a line ends, which is where a
    // whole-text search could differ from testing single lines.
    const char* const patterns[] = {"a$",     "^b",       "a\\sb", "^$", "b.?a", "(?s)a.b",
                                    "[^a]b$", "\\bab\\b", "\\Ba ", " $", "a\\r", "^\\s*$"};
    // The fixed seed gives the same texts on each run, so a failing round can be repeated. Taking
    // the remainder also avoids the standard distributions, whose results differ between
    // libraries.
    std::mt19937 random(5);
    // The line feed is listed twice, so about one character in three ends a line, which gives many
    // short and empty lines.
    const char pieces[] = {'a', 'b', ' ', '\n', '\n', '\r'};
    for (int round = 0; round < 30; ++round) {
        // now and then longer than one piece of the whole-text search
        const std::size_t size = round % 5 == 0 ? 40000 : 200;
        std::string text;
        for (std::size_t k = 0; k < size; ++k) text += pieces[random() % std::size(pieces)];
        write("fuzz/t.md", text);
        for (const char* pattern : patterns) {
            const RE2 re(pattern);
            ASSERT_TRUE(re.ok()) << pattern;
            EXPECT_EQ(search({{"pattern", pattern}, {"path", "fuzz"}}),
                      line_by_line("fuzz/t.md", text, re))
                << pattern << " round " << round;
        }
    }
}

TEST_F(SearchTool, SkipsLargeAndBinaryFilesAndCutsLongLines) {
    write("limits/big.md", std::string(3'000'000, 'a') + "\nneedle\n");
    // The match comes before the NUL, and the file is still skipped as a whole. In late-nul.md the
    // NUL follows 8000 bytes of text, so that file is searched.
    write("limits/zero.md", "needle\n" + std::string(1, '\0'));
    write("limits/late-nul.md", std::string(8000, 'x') + std::string(1, '\0') + "\nneedle\n");
    std::string long_line = "needle ";
    for (int k = 0; k < 400; ++k) long_line += "\xC3\xA9";
    write("limits/long.md", long_line + "\n");
    std::string cut = "needle ";
    // The cut is at 300 characters, not bytes: 7 for "needle " plus 293 two-byte letters. Cutting
    // by bytes could split a letter.
    for (int k = 0; k < 293; ++k) cut += "\xC3\xA9";
    EXPECT_EQ(search({{"pattern", "needle"}, {"path", "limits"}}),
              "limits/late-nul.md:2: needle\nlimits/long.md:1: " + cut);
}

TEST_F(SearchTool, StopsAtTheTwoHundredthHit) {
    // With exactly 200 matching lines nothing is left out, yet the note appears just as it does
    // with 250.
    for (int lines : {200, 250}) {
        std::string text;
        for (int k = 1; k <= lines; ++k) text += "hit " + std::to_string(k) + "\n";
        write("many/hits.md", text);
        const std::string result = search({{"pattern", "hit"}, {"path", "many"}});
        EXPECT_TRUE(result.starts_with("many/hits.md:1: hit 1\nmany/hits.md:2: hit 2\n"));
        EXPECT_TRUE(
            result.ends_with("many/hits.md:200: hit 200\n[Stopped at 200 matches. Narrow the "
                             "search with path or glob.]"))
            << lines;
    }
}

TEST_F(SearchTool, SearchesStagedProposalsInPlaceOfTheDisk) {
    staged_["docs/guide.md"] = {"first\nLogin changed\n", "Login here\nthen log out\n",
                                std::nullopt, ItemKind::Unknown};
    // This file has no copy on disk, so it is found through staged_ alone, whether by a walk, by
    // its own path or, in the last check, left out by a glob.
    staged_["docs/zz-new/README.md"] = {"Login proposed\n", std::nullopt, ".plans/features",
                                        ItemKind::Feature};
    EXPECT_EQ(search({{"pattern", "Login"}}),
              "docs/guide.md:2: Login changed\ndocs/zz-new/README.md:1: Login proposed");
    EXPECT_EQ(search({{"pattern", "Login"}, {"path", "docs/zz-new/README.md"}}),
              "docs/zz-new/README.md:1: Login proposed");
    EXPECT_EQ(search({{"pattern", "Login"}, {"glob", "*.txt"}}), "No matches.");
}

TEST_F(SearchTool, RunsInLinearTimeWhateverThePattern) {
    write("slow/a.md", std::string(5000, 'a') + "\n");
    // Nested repeats like these take exponential time in a backtracking engine when the match
    // fails.
    EXPECT_EQ(search({{"pattern", "(a*)*$b"}, {"path", "slow"}}), "No matches.");
    EXPECT_EQ(search({{"pattern", "(a|aa)+c"}, {"path", "slow"}}), "No matches.");
    // a match that runs over many lines must not be looked for again from every line
    std::string lines;
    for (int k = 0; k < 60000; ++k) lines += "abc\n";
    write("slow/b.md", lines);
    // There is no "q" in the file, so a try from any "a" runs to the end. Repeated from each of
    // the 60000 lines, that would pass over about 1.8 billion lines.
    EXPECT_EQ(search({{"pattern", "a[^z]*q"}, {"path", "slow/b.md"}}), "No matches.");
    // Over the whole text this match would swallow many lines at once, but each line still has to
    // be reported by itself.
    EXPECT_TRUE(search({{"pattern", "b[^z]*$"}, {"path", "slow/b.md"}})
                    .starts_with("slow/b.md:1: abc\nslow/b.md:2: abc\n"));
}

}  // namespace
