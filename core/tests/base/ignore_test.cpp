/*
 * Checks how ignore patterns are parsed and matched, and how the folder walk applies them. Tables
 * of single patterns come first, followed by walks over small hand-made trees whose visited
 * entries are compared in order. Outside Windows, git then acts as the oracle: seeded random trees
 * receive random ignore files, `git check-ignore` tells which paths are hidden, and the walk has
 * to visit exactly the others. Paths in these comparisons end in "/" when they are folders, and
 * several helpers depend on that mark.
 */
#include "base/ignore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "base/glob.h"
#include "base/walk.h"
#include "plan/repo.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Gives false for a pattern that doesn't parse as well as for one that doesn't match, so a row
// expecting false can't tell the two apart.
bool matches(std::string_view pattern, std::string_view path, bool is_dir) {
    const auto glob = parse_ignore_line(pattern);
    return glob && glob_matches(*glob, path, is_dir);
}

TEST(Glob, MatchesLikeGit) {
    const struct {
        const char* pattern;
        const char* path;
        bool is_dir;
        bool expected;
    } cases[] = {
        // a pattern without a slash matches the name at any depth
        {"foo", "foo", false, true},
        {"foo", "a/b/foo", false, true},
        {"foo", "a/foo/b", false, false},
        {"*.o", "x.o", false, true},
        {"*.o", "d/.o", false, true},
        {"*.o", "x.oo", false, false},
        {"f?o", "fxo", false, true},
        {"f?o", "fo", false, false},
        // a slash at the start or in the middle anchors it to the ignore file's folder
        {"/foo", "foo", false, true},
        {"/foo", "a/foo", false, false},
        {"a/foo", "a/foo", false, true},
        {"a/foo", "b/a/foo", false, false},
        {"a/*", "a/x", false, true},
        {"a/*", "a/x/y", false, false},
        {"*/x", "a/x", false, true},
        {"*/x", "a/b/x", false, false},
        // a trailing slash: folders only, and it doesn't anchor
        {"build/", "build", true, true},
        {"build/", "build", false, false},
        {"build/", "src/build", true, true},
        // "**"
        {"**/foo", "foo", false, true},
        {"**/foo", "a/b/foo", false, true},
        {"a/**", "a/b", false, true},
        {"a/**", "a/b/c", false, true},
        {"a/**", "a", true, false},
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "a/x/y/c", false, false},
        {"/**", "x/y", false, true},
        {"a**b", "axxb", false, true},
        {"a/x**", "a/x/y", false, false},
        {"**", "any/thing", false, true},
        // bracket classes
        {"[ab]", "a", false, true},
        {"[ab]", "c", false, false},
        {"[!ab]", "c", false, true},
        {"[^ab]", "a", false, false},
        {"[a-c]x", "bx", false, true},
        {"[]]", "]", false, true},
        {"[!]]", "a", false, true},
        {"[a-]", "-", false, true},
        {"[[:digit:]]*", "7up", false, true},
        {"[[:upper:]]*", "lower", false, false},
        {"[[:abc]", ":", false, true},
        {"a[/]b", "a/b", false, false},
        // escapes
        {"\\*", "*", false, true},
        {"\\*", "x", false, false},
        {"\\!bang", "!bang", false, true},
        {"\\#hash", "#hash", false, true},
        {"a\\/b", "a/b", false, true},
        // trailing blanks go unless escaped
        {"name  ", "name", false, true},
        {"name\\ ", "name ", false, true},
        {"name\\  ", "name ", false, true},
        // bytes, not characters
        {"?", "\xC3\xA9", false, false},
        {"??", "\xC3\xA9", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.pattern, c.path, c.is_dir), c.expected)
            << "\"" << c.pattern << "\" against \"" << c.path << "\"";
}

TEST(Glob, LinesThatNeverMatchAreLeftOut) {
    for (const char* line : {"", "   ", "# comment", "!", "/", "[abc", "[[:nope:]]", "tail\\"})
        EXPECT_FALSE(parse_ignore_line(line).has_value()) << "\"" << line << "\"";
    // The slash at the end limits the pattern to folders but doesn't count as an anchoring slash,
    // so "!keep/" still applies at any depth.
    const auto negated = parse_ignore_line("!keep/");
    ASSERT_TRUE(negated);
    EXPECT_TRUE(negated->negated);
    EXPECT_TRUE(negated->directory_only);
    EXPECT_FALSE(negated->anchored);
}

TEST(Glob, CompileExplainsBrokenPatterns) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"src/[ab", "\u201Csrc/[ab\u201D has a \u201C[\u201D without its closing \u201C]\u201D."},
        {"x\\", "\u201Cx\\\u201D ends in a lone \u201C\\\u201D."},
        {"[[:word:]]",
         "\u201C[[:word:]]\u201D names the unknown character class "
         "\u201C[:word:]\u201D."},
        {"  ", "\u201C  \u201D is an empty pattern."},
    };
    for (const auto& c : cases) {
        const auto glob = compile_glob(c.text);
        ASSERT_FALSE(glob.has_value()) << c.text;
        EXPECT_EQ(glob.error(), c.error);
    }
    // compile_glob takes "#" as an ordinary character, whereas parse_ignore_line drops such a line
    // as a comment. Without a slash the pattern also matches further down, as in "a/#notes.md".
    const auto hash = compile_glob("#notes.md");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(glob_matches(*hash, "a/#notes.md", false));
}

TEST(IgnoreRules, ReadsFilesLikeGit) {
    // The text starts with a byte order mark and mixes both kinds of line end. Three globs remain:
    // the comment and the empty line are dropped, and neither the mark nor a carriage return
    // becomes part of a pattern.
    const IgnoreRules rules = parse_ignore_rules("\xEF\xBB\xBF*.log\r\n#x\n\n!keep.log\r\nbuild/");
    ASSERT_EQ(rules.globs.size(), 3u);
    EXPECT_EQ(match_ignore_rules(rules, "a.log", false), IgnoreMatch::Ignored);
    // Both "*.log" and "!keep.log" match this path, and the later line decides.
    EXPECT_EQ(match_ignore_rules(rules, "d/keep.log", false), IgnoreMatch::Included);
    EXPECT_EQ(match_ignore_rules(rules, "build", true), IgnoreMatch::Ignored);
    // None means that no rule speaks about the path, which differs from Included, where a negated
    // rule lets it back in.
    EXPECT_EQ(match_ignore_rules(rules, "#x", false), IgnoreMatch::None);
}

// The entries a walk visits, as relative paths with "/" after folders.
std::vector<std::string> walked(const fs::path& start, std::size_t depth = 100) {
    std::vector<std::string> seen;
    walk_folder(start, depth, [&](const WalkEntry& entry) {
        seen.push_back(std::string(entry.relative) + (entry.is_dir ? "/" : ""));
        return true;
    });
    return seen;
}

using Names = std::vector<std::string>;

// Like `walked`, but with an override pattern handed to the walk. The pattern must be one that
// compile_glob accepts, and `glob` has to live until the walk is over because only its address is
// passed.
std::vector<std::string> walked_with(const fs::path& start, const char* pattern) {
    const auto glob = compile_glob(pattern);
    std::vector<std::string> seen;
    walk_folder(
        start, 100,
        [&](const WalkEntry& entry) {
            seen.push_back(std::string(entry.relative) + (entry.is_dir ? "/" : ""));
            return true;
        },
        &*glob);
    return seen;
}

TEST(Walk, VisitsNamesInByteOrderAndSkipsGit) {
    testutil::TempDir dir;
    for (const char* file :
         {"b.md", "a/z.md", "a/b.md", ".hidden", ".git/config", "Z.md", "c/.git"})
        testutil::write_file(dir / file, "x");
    // Capital "Z" comes before "a" in byte order, and a folder comes before what it holds. The
    // name ".git" is skipped both as a folder and as the plain file in "c", yet "c/" itself is
    // still listed.
    EXPECT_EQ(walked(dir.path()),
              (Names{".hidden", "Z.md", "a/", "a/b.md", "a/z.md", "b.md", "c/"}));
    // A depth of 1 lists the folders directly below the start without entering them.
    EXPECT_EQ(walked(dir.path(), 1), (Names{".hidden", "Z.md", "a/", "b.md", "c/"}));
}

TEST(Walk, AnOverridePatternDecidesBeforeTheIgnoreFiles) {
    testutil::TempDir dir;
    testutil::write_file(dir / ".gitignore", "*.log\nbuild/\n");
    for (const char* file : {"a.md", "b.log", "build/c.md", "sub/d.md", "sub/e.txt"})
        testutil::write_file(dir / file, "x");
    // b.log appears although .gitignore hides it, and a.md is gone because a plain override keeps
    // only the files it matches. "sub/" is still visited, since a match could lie inside it.
    EXPECT_EQ(walked_with(dir.path(), "*.log"), (Names{"b.log", "sub/"}));
    // A negated override removes what it matches and leaves the rest to the ignore files, so b.log
    // and "build/" stay hidden.
    EXPECT_EQ(walked_with(dir.path(), "!*.md"), (Names{".gitignore", "sub/", "sub/e.txt"}));
    EXPECT_EQ(walked_with(dir.path(), "/sub/*.md"), (Names{"sub/", "sub/d.md"}));
    // The override brings back the folder ignored by .gitignore, but c.md inside it doesn't match
    // "build/" and is left out.
    EXPECT_EQ(walked_with(dir.path(), "build/"), (Names{"build/", "sub/"}));
}

TEST(Walk, ReadsTheIgnoreFilesOfEveryLevelAndAbove) {
    testutil::TempDir dir;
    testutil::write_file(dir / "project/.gitignore", "*.log\n/top.txt\n");
    testutil::write_file(dir / "project/sub/.gitignore", "!keep.log\n");
    for (const char* file :
         {"project/a.log", "project/top.txt", "project/sub/top.txt", "project/sub/b.log",
          "project/sub/keep.log", "project/sub/deeper/c.log"})
        testutil::write_file(dir / file, "x");
    // no git repository anywhere: the .gitignore files still count
    EXPECT_EQ(walked(dir / "project/sub", 1),
              (Names{".gitignore", "deeper/", "keep.log", "top.txt"}));
    // The only file here is c.log, hidden by the "*.log" two levels up; "!keep.log" in between
    // doesn't match it. Above, "/top.txt" is tied to the project folder and so spares sub/top.txt.
    EXPECT_EQ(walked(dir / "project/sub/deeper"), Names{});
}

TEST(Walk, DotIgnoreDecidesBeforeGitignore) {
    testutil::TempDir dir;
    fs::create_directories(dir / "r/.git");
    testutil::write_file(dir / "r/.git/info/exclude", "*.tmp\nexcluded\n");
    testutil::write_file(dir / "r/.ignore", "!*.gen\n");
    testutil::write_file(dir / "r/sub/.gitignore", "*.gen\n!x.tmp\n");
    for (const char* file :
         {"r/a.gen", "r/a.tmp", "r/excluded", "r/sub/b.gen", "r/sub/x.tmp", "r/sub/y.tmp"})
        testutil::write_file(dir / file, "x");
    // The "!*.gen" in .ignore beats the "*.gen" of the deeper sub/.gitignore, so b.gen is kept. In
    // turn "!x.tmp" in that .gitignore beats "*.tmp" in info/exclude, while y.tmp has no such
    // rescue.
    EXPECT_EQ(walked(dir / "r"),
              (Names{".ignore", "a.gen", "sub/", "sub/.gitignore", "sub/b.gen", "sub/x.tmp"}));
}

TEST(Walk, GitignoreAboveTheWorkTreeIsNotRead) {
    testutil::TempDir dir;
    testutil::write_file(dir / ".gitignore", "*.md\n");
    testutil::write_file(dir / ".ignore", "*.txt\n");
    fs::create_directories(dir / "repo/.git");
    testutil::write_file(dir / "repo/a.md", "x");
    testutil::write_file(dir / "repo/a.txt", "x");
    // The .git folder ends the search for .gitignore files, so "*.md" above it has no effect. An
    // .ignore file above it still counts and hides a.txt.
    EXPECT_EQ(walked(dir / "repo"), Names{"a.md"});
}

#ifndef _WIN32
TEST(Walk, DoesNotFollowLinks) {
    testutil::TempDir dir;
    testutil::write_file(dir / "outside/secret.md", "x");
    testutil::write_file(dir / "repo/a.md", "x");
    fs::create_directory_symlink(dir / "outside", dir / "repo/link");
    std::vector<std::string> seen;
    walk_folder(dir / "repo", 100, [&](const WalkEntry& entry) {
        seen.push_back(std::string(entry.relative) + (entry.is_link ? " link" : "") +
                       (entry.is_dir ? " dir" : ""));
        return true;
    });
    // The link is reported once, as a link and not as a folder, and nothing behind it is visited.
    EXPECT_EQ(seen, (Names{"a.md", "link link"}));
}

TEST(Walk, ReadsTheExcludeFileOfAWorktree) {
    testutil::TempDir dir;
    testutil::write_file(dir / "main/.git/info/exclude", "*.secret\n");
    fs::create_directories(dir / "main/.git/worktrees/wt");
    // The path is relative to the folder that holds this file, so "../.." leads from
    // main/.git/worktrees/wt to main/.git, where info/exclude is read. The .git of the worktree is
    // a plain file that points to the first of these.
    testutil::write_file(dir / "main/.git/worktrees/wt/commondir", "../..\n");
    testutil::write_file(dir / "wt/.git",
                         "gitdir: " + (dir / "main/.git/worktrees/wt").string() + "\n");
    testutil::write_file(dir / "wt/a.secret", "x");
    testutil::write_file(dir / "wt/b.md", "x");
    EXPECT_EQ(walked(dir / "wt"), Names{"b.md"});
}

// --- git as the oracle -------------------------------------------------------------------

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so the text is closed, an escaped
    // quote is added and the text is opened again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The home folder, the system settings and the global excludes file are all replaced, as ignore
// rules from the user's own git setup would otherwise change the answers. `home` lies beside the
// repository so that it never shows up in the tree.
bool run_git(const fs::path& repo, const std::string& arguments) {
    const fs::path home = repo.parent_path() / "home";
    fs::create_directories(home);
    const std::string command =
        "cd " + shell_quote(repo.string()) + " && HOME=" + shell_quote(home.string()) +
        " XDG_CONFIG_HOME=" + shell_quote(home.string()) +
        " GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null " + arguments;
    // True says only that the command could be launched. The exit status isn't examined;
    // check-ignore exits with 1 when no path is ignored, which is a normal answer here.
    return std::system(command.c_str()) != -1;
}

bool have_git() {
    // Being static, the question is put to the shell once and the answer is kept.
    static const bool have = std::system("git --version >/dev/null 2>&1") == 0;
    return have;
}

// Names chosen to hit the pattern syntax: blanks, '#', '!', brackets, stars, dots.
const char* const kNames[] = {"a",     "b",     "ab",     "foo",    "foo.txt",
                              "bar.o", "x y",   "#h",     "!bang",  "[x]",
                              "sp ",   "build", "Keep.o", "deep",   "a.b.c",
                              ".hid",  "st*r",  "q?",     "back\\", "\xC3\xA9t\xC3\xA9"};

std::string escape_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '*' || c == '?' || c == '[' || c == '\\' || (i == 0 && (c == '!' || c == '#')) ||
            (c == ' ' && i + 1 == name.size()))
            out += '\\';
        out += c;
    }
    return out;
}

// All random choices for a tree come from this one generator, in a fixed order, so a seed reported
// by a failure gives the same tree again with the same standard library. Adding or moving a draw
// changes every tree after it.
class PatternMaker {
  public:
    explicit PatternMaker(unsigned seed) : random_(seed) {}

    // Draws from 0 to n - 1. `n` must be at least 1, because n - 1 would wrap round for 0.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    std::string name() { return kNames[pick(std::size(kNames))]; }

    std::string segment() {
        const std::string n = name();
        // The numbers 12 to 14 fall through to the default, so one segment in five is a plain
        // escaped name.
        switch (pick(15)) {
            case 0:
                return "*";
            case 1:
                return "**";
            case 2:
                // Keeps the second half of the name: "foo.txt" has 7 bytes, is cut at 3 and gives
                // "*.txt". The next case keeps the first 4 bytes and gives "foo.*".
                return "*" + escape_name(n.substr(n.size() / 2));
            case 3:
                return escape_name(n.substr(0, (n.size() + 1) / 2)) + "*";
            case 4:
                // Replaces the first byte, not the first character, so a name starting with a
                // two-byte letter keeps the second half of that letter.
                return "?" + escape_name(n.substr(1));
            case 5:
                return "[abf]*";
            case 6:
                return "[!a-f]*";
            case 7:
                return "[[:alpha:]]*";
            case 8:
                return "[a-c]?*";
            case 9:
                return "***";
            case 10:
                // A "]" right after the opening bracket is an ordinary member of the class, and so
                // are "!" and "^" when they aren't first.
                return "[]#!^x]*";
            case 11:
                return "[^[:lower:]]*";
            default:
                return escape_name(n);
        }
    }

    std::string pattern() {
        std::string line;
        if (pick(4) == 0) line += '!';
        if (pick(4) == 0) line += '/';
        // Each pick(3) / 2 is 1 only when 2 is drawn, so there are one to three segments, and
        // three come up in one case out of nine.
        const std::size_t parts = 1 + pick(3) / 2 + pick(3) / 2;
        for (std::size_t k = 0; k < parts; ++k) line += (k ? "/" : "") + segment();
        if (pick(5) == 0) line += '/';
        // Unescaped blanks at the end are to be ignored by the parser, while a blank escaped by
        // escape_name just before them has to survive.
        if (pick(8) == 0) line += "  ";
        return line;
    }

    std::mt19937& random() { return random_; }

  private:
    std::mt19937 random_;
};

// A tree of folders and files with ignore files at a few levels.
void make_tree(PatternMaker& maker, const fs::path& folder, int depth,
               std::vector<std::string>& ignore_texts) {
    const std::size_t entries = 3 + maker.pick(5);
    for (std::size_t k = 0; k < entries; ++k) {
        const fs::path path = folder / path_from_utf8(maker.name());
        // A name can be drawn twice, and the second draw is passed over, so a folder may end up
        // with fewer entries than planned.
        if (fs::exists(path)) continue;
        // The root has depth 0, so folders nest at most three levels below it and the recursion
        // ends.
        if (depth < 3 && maker.pick(3) == 0)
            make_tree(maker, path, depth + 1, ignore_texts);
        else
            testutil::write_file(path, "x");
    }
    // The root gets an ignore file in every tree, the folders below it in about one case out of
    // three.
    if (maker.pick(3) == 0 || depth == 0) {
        std::string text = maker.pick(6) == 0 ? "\xEF\xBB\xBF" : "";
        const std::string end = maker.pick(4) == 0 ? "\r\n" : "\n";
        const std::size_t lines = 1 + maker.pick(6);
        for (std::size_t k = 0; k < lines; ++k) text += maker.pattern() + end;
        testutil::write_file(folder / ".gitignore", text);
        ignore_texts.push_back(path_to_string(folder) + "/.gitignore:\n" + text);
    }
}

// Every path below `root` (folders with "/"), `.git` left out.
std::vector<std::string> all_paths(const fs::path& root) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".git") {
            // Keeps the iterator from entering .git on its next step; skipping the entry alone
            // would still list everything inside.
            it.disable_recursion_pending();
            continue;
        }
        paths.push_back(repo_relative_path(root, it->path()) + (it->is_directory() ? "/" : ""));
    }
    // Sorting puts "a/" ahead of "a/b", an order that visible_to_git needs.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The paths git doesn't ignore, an ignored folder hiding all it holds.
std::set<std::string> visible_to_git(const fs::path& repo, const std::vector<std::string>& paths) {
    // Both files lie beside the repository, since inside it they would be walked and compared as
    // well.
    const fs::path list = repo.parent_path() / "paths";
    const fs::path out = repo.parent_path() / "ignored";
    // Folders go without their "/": git would read the folder's own .gitignore for "b/".
    std::string input;
    for (const std::string& path : paths)
        input += (path.ends_with('/') ? path.substr(0, path.size() - 1) : path) + '\0';
    testutil::write_file(list, input);
    // With -z git reads and writes names ended by a zero byte. Otherwise it would quote names
    // holding a backslash or bytes beyond ASCII, and they would no longer equal the ones sent.
    run_git(repo, "check-ignore --no-index --stdin -z < " + shell_quote(list.string()) + " > " +
                      shell_quote(out.string()));
    std::set<std::string> ignored;
    std::stringstream lines(testutil::read_file(out).value_or(""));
    for (std::string line; std::getline(lines, line, '\0');) ignored.insert(line);
    std::set<std::string> visible;
    for (const std::string& path : paths) {
        const std::string bare = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        const std::size_t slash = bare.rfind('/');
        // The parent has already been decided, because `paths` is sorted. For "a/b/c" the key is
        // "a/b/", and if that is missing the path is hidden whatever git said about it.
        const bool parent_visible =
            slash == std::string::npos || visible.count(bare.substr(0, slash + 1));
        if (parent_visible && !ignored.count(bare)) visible.insert(path);
    }
    return visible;
}

// The paths only one side holds, for a readable failure.
std::string difference(const std::set<std::string>& walked, const std::set<std::string>& git) {
    std::string text;
    for (const std::string& path : walked)
        if (!git.count(path)) text += "  walked, but git ignores: " + path + "\n";
    for (const std::string& path : git)
        if (!walked.count(path)) text += "  git shows, but not walked: " + path + "\n";
    return text;
}

TEST(Walk, AgreesWithGitOnGeneratedTrees) {
    if (!have_git()) GTEST_SKIP() << "git isn't installed";
    for (unsigned seed = 1; seed <= 80; ++seed) {
        testutil::TempDir dir;
        const fs::path repo = dir / "repo";
        fs::create_directories(repo);
        // The repository must exist before anything else is written, as check-ignore needs it and
        // info/exclude lies inside its .git folder.
        ASSERT_TRUE(run_git(repo, "init -q"));
        PatternMaker maker(seed);
        std::vector<std::string> ignore_texts;
        make_tree(maker, repo, 0, ignore_texts);
        if (maker.pick(3) == 0) {
            const std::string exclude = maker.pattern() + "\n" + maker.pattern() + "\n";
            testutil::write_file(repo / ".git/info/exclude", exclude);
            ignore_texts.push_back("info/exclude:\n" + exclude);
        }
        const std::vector<std::string> paths = all_paths(repo);
        const std::set<std::string> expected = visible_to_git(repo, paths);
        const std::vector<std::string> seen = walked(repo);
        // Turning the list into a set drops the order of the visits, which is checked by the
        // hand-made trees instead.
        const std::set<std::string> seen_set(seen.begin(), seen.end());
        std::string rules;
        for (const std::string& text : ignore_texts) rules += text + "\n";
        EXPECT_TRUE(seen_set == expected) << "seed " << seed << "\n"
                                          << difference(seen_set, expected) << rules;

        // Each visible folder walked on its own, one level deep, reads the rules above it.
        for (const std::string& folder : expected) {
            if (!folder.ends_with('/')) continue;
            std::set<std::string> children;
            for (const std::string& path : expected) {
                if (!path.starts_with(folder) || path == folder) continue;
                const std::string rest = path.substr(folder.size());
                const std::size_t slash = rest.find('/');
                // Keeps only direct children. For the folder "a/", the path "a/d/" leaves "d/",
                // whose slash is the last character, and is kept, while "a/d/x" leaves "d/x" and
                // is dropped.
                if (slash == std::string::npos || slash + 1 == rest.size()) children.insert(rest);
            }
            const std::vector<std::string> listed =
                walked(repo / folder.substr(0, folder.size() - 1), 1);
            const std::set<std::string> listed_set(listed.begin(), listed.end());
            EXPECT_TRUE(listed_set == children) << "seed " << seed << " folder " << folder << "\n"
                                                << difference(listed_set, children) << rules;
        }
    }
}
#endif

}  // namespace
