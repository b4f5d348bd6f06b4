/*
 * Checks the rules that judge a folder by its name, by the kind line in its .quorbel.toml and by
 * the files it holds. Name and kind line lead to the same numbers: 0 for features, 1 for bugs, 2
 * for tasks, 3 for both or a backlog, and 255 when no known word is found.
 */
#include "plan/folders.h"

#include <gtest/gtest.h>

#include "test_util.h"

using testutil::TempDir;
using testutil::write_file;

// Case matters here: Build and build are skipped, BUILD is not. A leading dot gets .cache skipped,
// but .plans has to stay visible.
TEST(FolderRules, SkippedFolderNames) {
    const struct {
        const char* name;
        bool skipped;
    } cases[] = {
        {".git", true},
        {".cache", true},
        {"node_modules", true},
        {"Build", true},
        {"build", true},
        {"Pods", true},
        {"App.xcodeproj", true},
        {"Foo.dSYM", true},
        {"egg.egg-info", true},
        {".plans", false},
        {"pods", false},
        {"src", false},
        {"", false},
        {"BUILD", false},
        {"notes.v2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_skipped_folder(c.name), c.skipped) << c.name;
}

// Case and separators don't count, but the whole name must match, so bugs2 gives 255.
TEST(FolderRules, FolderNameWords) {
    const struct {
        const char* name;
        std::uint8_t kind;
    } cases[] = {
        {".plans", 0},       {"Plans", 0},       {"PLANS", 0},          {"Feature Requests", 0},
        {"Bug_Reports", 1},  {"bug-reports", 1}, {"CRASH  reports", 1}, {"To-Do", 2},
        {"action_items", 2}, {"work_items", 3},  {"Backlog", 3},        {"src", 255},
        {"bugs2", 255},      {"__tasks__", 2},   {"Ünplanned", 255},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_folder_name(c.name), c.kind) << c.name;
}

// An unknown value doesn't end the search: after epic, the second kind line still gives 2. The key
// is matched with its case.
TEST(FolderRules, KindLineOfQuorbelToml) {
    const struct {
        const char* toml;
        std::uint8_t kind;
    } cases[] = {
        {"kind = \"Bugs\"\n", 1},
        {"kind = 'issue'\n", 1},
        {"kind = \"\"bug\"\"\r\n", 1},
        {"Kind = \"bugs\"\n", 255},
        {"kind = \"epic\"\nkind = \"tasks\"\n", 2},
        {"", 255},
        {"# kind = bugs\n", 255},
        {"format = 6\n  kind   =   both  \n", 3},
        {"kind=features", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / ".quorbel.toml", c.toml);
        EXPECT_EQ(read_folder_kind(dir.path()), c.kind) << c.toml;
    }
    TempDir empty;
    EXPECT_EQ(read_folder_kind(empty.path()), kFolderKindFileMissing);
    // The byte 0xFF can't occur in UTF-8, and such a file gives the same answer as none.
    write_file(empty / ".quorbel.toml", "kind = \"bugs\xff\"\n");
    EXPECT_EQ(read_folder_kind(empty.path()), kFolderKindFileMissing);
}

TEST(FolderRules, NestedPlansFolder) {
    TempDir dir;
    write_file(dir / "tasks/notes.md", "x");
    EXPECT_TRUE(is_nested_plans_folder(dir / "tasks"));

    write_file(dir / "with-source/tasks/notes.md", "x");
    write_file(dir / "with-source/tasks/build.py", "x");
    EXPECT_FALSE(is_nested_plans_folder(dir / "with-source/tasks"));

    write_file(dir / "with-readme/tasks/notes.md", "x");
    write_file(dir / "with-readme/tasks/README.md", "x");
    EXPECT_FALSE(is_nested_plans_folder(dir / "with-readme/tasks"));
    // The settings file outweighs the README.md that is still there, even without a kind line.
    write_file(dir / "with-readme/tasks/.quorbel.toml", "format = 6\n");
    EXPECT_TRUE(is_nested_plans_folder(dir / "with-readme/tasks"));

    write_file(dir / "other/src/notes.md", "x");
    EXPECT_FALSE(is_nested_plans_folder(dir / "other/src"));
}

TEST(FolderRules, MarkdownFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    // The hidden file is passed over, and a folder with nothing else in it is accepted.
    write_file(dir / "empty/.hidden.py", "x");
    EXPECT_TRUE(is_markdown_folder(dir / "empty"));

    // The search reaches two folders down and ignores the extension's case: a/b/note.MD counts,
    // a/b/c/note.md is too deep.
    write_file(dir / "deep/a/b/note.MD", "x");
    EXPECT_TRUE(is_markdown_folder(dir / "deep"));
    write_file(dir / "deeper/a/b/c/note.md", "x");
    EXPECT_FALSE(is_markdown_folder(dir / "deeper"));
    write_file(dir / "skipped/node_modules/note.md", "x");
    EXPECT_FALSE(is_markdown_folder(dir / "skipped"));
    write_file(dir / "source-below/a/tool.py", "x");
    write_file(dir / "source-below/a/n.markdown", "x");
    EXPECT_TRUE(is_markdown_folder(dir / "source-below"));
    EXPECT_FALSE(is_markdown_folder(dir / "missing"));
}
