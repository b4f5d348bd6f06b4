/*
 * Checks the instruction files of a plans folder: .quorbel.toml with the folder's kind, AGENTS.md
 * with a block of rules between two markers, and CLAUDE.md, which loads AGENTS.md.
 * write_folder_instructions writes or merges them, while refresh_instructions first looks at the
 * block's version and the recorded kind to decide whether that is needed. The tests compare whole
 * files with golden texts or with agents_block and quorbel_toml_text, so text of the user's around
 * the block has to survive byte for byte. The failure tests also check which files must not appear
 * or change.
 */
#include "plan/instructions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "plan/discovery.h"
#include "plan_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::golden;
using testutil::read_or_missing;
using testutil::TempDir;
using testutil::write_file;

namespace {

fs::file_time_type stamp(const fs::path& path) {
    return fs::last_write_time(path);
}

// Moves the file an hour into the past, so that a later write shows as a changed stamp even where
// the file clock is coarse.
void age(const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

}  // namespace

TEST(Instructions, NewFolderGetsTheThreeFilesByteForByte) {
    TempDir dir;
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Features));
    EXPECT_EQ(read_or_missing(dir / ".quorbel.toml"), golden("quorbel-features.toml"));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"), golden("agents-features.md"));
    EXPECT_EQ(read_or_missing(dir / "CLAUDE.md"), golden("claude.md"));
    // The fixed size also pins the golden file: a change made to it and to the code together would
    // pass the comparison above but fail here.
    EXPECT_EQ(read_or_missing(dir / "CLAUDE.md").size(), 100u);
    EXPECT_EQ(read_folder_kind(dir.path()), static_cast<std::uint8_t>(FolderKind::Features));
}

TEST(Instructions, KindLinesAndDescriptions) {
    // Mixed and Other share their description, so for these two the kind line is what tells the
    // results apart.
    const struct {
        FolderKind kind;
        const char* kind_line;
        const char* description_start;
    } cases[] = {
        {FolderKind::Features, "kind = \"features\"", "This folder holds **feature specs** only"},
        {FolderKind::Bugs, "kind = \"bugs\"", "This folder holds **bug reports** only"},
        {FolderKind::Tasks, "kind = \"tasks\"", "This folder holds **tasks** only"},
        {FolderKind::Mixed, "kind = \"mixed\"", "This folder can hold **feature specs**"},
        {FolderKind::Other, "kind = \"other\"", "This folder can hold **feature specs**"},
    };
    for (const auto& c : cases) {
        const std::string toml = quorbel_toml_text(c.kind);
        // The leading line break makes the kind start a line of its own, and the format line has
        // to follow it directly.
        EXPECT_NE(toml.find(std::string("\n") + c.kind_line + "\nformat = 6\n"), std::string::npos);
        const std::string block = agents_block(c.kind);
        std::vector<std::string> lines;
        // Splits the block into lines without their line breaks. The loop relies on the block
        // ending in a line break, which puts pos at block.size() after the last line.
        for (std::size_t pos = 0; pos < block.size();) {
            const auto end = block.find('\n', pos);
            lines.push_back(block.substr(pos, end - pos));
            pos = end + 1;
        }
        // ASSERT, since the checks below index the lines up to 4.
        ASSERT_GT(lines.size(), 5u);
        EXPECT_EQ(lines[0],
                  "<!-- quorbel:begin v6 \u2014 written by the Quorbel app; edits inside this "
                  "block are replaced on upgrade -->");
        EXPECT_EQ(lines[1], "# Quorbel folder: rules for agents");
        EXPECT_EQ(lines[2], "");
        EXPECT_TRUE(lines[3].starts_with(c.description_start)) << c.kind_line;
        EXPECT_EQ(lines[4], "");
        EXPECT_TRUE(block.ends_with("\n<!-- quorbel:end -->\n"));
    }
}

TEST(Instructions, RewritingTheSameKindWritesOnlyTheToml) {
    TempDir dir;
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Bugs));
    // All three files are aged, so an equal stamp afterwards means that the file wasn't written at
    // all, not just that it got the same bytes.
    for (const char* name : {".quorbel.toml", "AGENTS.md", "CLAUDE.md"}) age(dir / name);
    const auto agents = stamp(dir / "AGENTS.md");
    const auto claude = stamp(dir / "CLAUDE.md");
    const auto toml = stamp(dir / ".quorbel.toml");
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Bugs));
    EXPECT_EQ(stamp(dir / "AGENTS.md"), agents);
    EXPECT_EQ(stamp(dir / "CLAUDE.md"), claude);
    EXPECT_NE(stamp(dir / ".quorbel.toml"), toml);
}

TEST(Instructions, MergesTheBlockBetweenItsMarkers) {
    TempDir dir;
    write_file(dir / "AGENTS.md", golden("agents-merged-before.md"));
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Bugs));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"), golden("agents-merged.md"));
    // Rewrites add no empty lines, whatever kind comes next.
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Tasks));
    // Going to another kind and back has to give the first result again byte for byte.
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Bugs));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"), golden("agents-merged.md"));
}

TEST(Instructions, MergeKeepsCrlfNotesWithoutAddingLines) {
    TempDir dir;
    // The block is written with plain line feeds, while the lines around it keep their carriage
    // returns. The line end after the old end marker goes away with the old block; left behind, it
    // would add an empty line before "Below".
    write_file(dir / "AGENTS.md",
               "Team\r\n<!-- quorbel:begin v3 -->\r\nold\r\n<!-- quorbel:end -->\r\nBelow\r\n");
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Mixed));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"),
              "Team\r\n" + agents_block(FolderKind::Mixed) + "Below\r\n");
}

TEST(Instructions, PutsTheBlockOnTopOfAFileWithoutUsableMarkers) {
    TempDir dir;
    write_file(dir / "AGENTS.md", "# Our agents guide\n\nUse tabs.\n");
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Tasks));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"), golden("agents-on-top.md"));

    // Both markers are present, but the end comes before the beginning, so they enclose nothing.
    // The old text, markers included, stays whole below the new block and one empty line.
    const std::string stale = "a\n<!-- quorbel:end -->\nb\n<!-- quorbel:begin v6 -->\nc\n";
    write_file(dir / "AGENTS.md", stale);
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Tasks));
    EXPECT_EQ(read_or_missing(dir / "AGENTS.md"), agents_block(FolderKind::Tasks) + "\n" + stale);
}

TEST(Instructions, ClaudeFileKeptWhenItLoadsAgents) {
    TempDir dir;
    // A mention of @AGENTS.md in the middle of a sentence is enough for the file to be left as it
    // is. Without one, as in the second half, the standard text goes on top and the user's text
    // follows after an empty line.
    const std::string own = "Our notes; see @AGENTS.md for the rest.\n";
    write_file(dir / "CLAUDE.md", own);
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Mixed));
    EXPECT_EQ(read_or_missing(dir / "CLAUDE.md"), own);

    write_file(dir / "CLAUDE.md", "Be brief.\n");
    ASSERT_TRUE(write_folder_instructions(dir.path(), FolderKind::Mixed));
    EXPECT_EQ(read_or_missing(dir / "CLAUDE.md"), golden("claude.md") + "\nBe brief.\n");
}

TEST(Instructions, UnreadableAgentsOrClaudeFileIsLeftAloneAndReported) {
    for (const char* name : {"AGENTS.md", "CLAUDE.md"}) {
        TempDir dir;
        // The byte 0xFC never occurs in valid UTF-8, so the file can't be read as text. It must
        // come back unchanged, since merging a block into it could damage the notes.
        const std::string latin1 = "Notizen f\xfcr Agenten\n";
        write_file(dir / name, latin1);
        const auto written = write_folder_instructions(dir.path(), FolderKind::Bugs);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().kind, RepoErrorKind::Io);
        EXPECT_NE(written.error().message.find(path_to_string(dir / name)), std::string::npos)
            << written.error().message;
        EXPECT_EQ(read_or_missing(dir / name), latin1);
        // Nothing else was written either, so the folder didn't become a plans folder.
        EXPECT_FALSE(fs::exists(dir / ".quorbel.toml")) << name;
    }
    TempDir dir;
    // A folder under the file's name can't be read as a file either, and it must still be a folder
    // afterwards.
    fs::create_directories(dir / "AGENTS.md");
    const auto written = write_folder_instructions(dir.path(), FolderKind::Bugs);
    ASSERT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(dir / "AGENTS.md"));
}

TEST(Instructions, FailedWriteIsAnIoErrorForTheFile) {
    TempDir dir;
    // A folder in place of the toml makes its write fail. That AGENTS.md is missing afterwards
    // shows that the failure stops the rest of the writing.
    fs::create_directories(dir / ".quorbel.toml");
    const auto written = write_folder_instructions(dir.path(), FolderKind::Bugs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, RepoErrorKind::Io);
    EXPECT_FALSE(fs::exists(dir / "AGENTS.md"));
}

TEST(RefreshInstructions, RewritesOldOrUnversionedBlocksAndKindChanges) {
    // Version 6 or higher is kept, so a block from a newer version isn't replaced by an older one.
    // A tab before the version and a missing "-->" don't matter. A version without digits, or one
    // too large such as 99999999999, counts as none and gets rewritten. The last two rows have a
    // current block but a toml that names another kind or doesn't exist, and either is reason
    // enough to rewrite.
    const struct {
        const char* begin_line;
        const char* toml_kind;
        bool rewritten;
    } cases[] = {
        {"<!-- quorbel:begin v6 -->", "bugs", false},
        {"<!-- quorbel:begin v12 -->", "bugs", false},
        {"<!-- quorbel:begin\tv7", "bugs", false},
        {"<!-- quorbel:begin v5 -->", "bugs", true},
        {"<!-- quorbel:begin -->", "bugs", true},
        {"<!-- quorbel:begin v -->", "bugs", true},
        {"<!-- quorbel:begin v99999999999 -->", "bugs", true},
        {"<!-- quorbel:begin v6 -->", "tasks", true},
        {"<!-- quorbel:begin v6 -->", nullptr, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path folder = dir / ".plans/bugs";
        const std::string agents =
            std::string(c.begin_line) + "\nrules\n<!-- quorbel:end -->\n\nnotes\n";
        write_file(folder / "AGENTS.md", agents);
        // This already loads AGENTS.md, so CLAUDE.md needs no change in these cases.
        write_file(folder / "CLAUDE.md", "@AGENTS.md\n");
        write_file(folder / "BUG-0001-x.md", "---\nid: BUG-0001\n---\n");
        if (c.toml_kind)
            write_file(folder / ".quorbel.toml", std::string("kind = \"") + c.toml_kind + "\"\n");
        const auto record = plans_folder_at(dir.path(), ".plans/bugs");
        ASSERT_TRUE(record);
        // The record says Bugs even in the row whose toml says tasks. That difference between
        // record and toml is what the row tests.
        ASSERT_EQ(record->kind, FolderKind::Bugs) << c.begin_line;
        ASSERT_TRUE(refresh_instructions(dir.path(), *record));
        // The body "rules" differs from the real block, so a rewrite always changes the file's
        // text and can be seen without time stamps.
        const bool rewritten = read_or_missing(folder / "AGENTS.md") != agents;
        EXPECT_EQ(rewritten, c.rewritten)
            << c.begin_line << " " << (c.toml_kind ? c.toml_kind : "");
        if (c.rewritten) {
            // The new block takes the place of the old one from marker to marker, and the empty
            // line and the notes below it stay.
            EXPECT_EQ(read_or_missing(folder / "AGENTS.md"),
                      agents_block(FolderKind::Bugs) + "\nnotes\n");
            EXPECT_EQ(read_or_missing(folder / ".quorbel.toml"),
                      quorbel_toml_text(FolderKind::Bugs));
        }
    }
}

TEST(RefreshInstructions, RefusesAPathOutsideTheRepository) {
    TempDir dir;
    // The record is filled in by hand to give it a path that climbs out of the root. The error
    // kind is Invalid, not Io, which tells a bad record from a failed write.
    PlansFolder record;
    record.path = "../elsewhere";
    record.kind = FolderKind::Bugs;
    const auto refreshed = refresh_instructions(dir.path(), record);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind, RepoErrorKind::Invalid);
}
