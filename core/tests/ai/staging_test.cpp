/*
 * Checks how a path given by the assistant becomes a staged change, using a real repository in a
 * temporary folder. resolve_tool_path turns the raw text into an absolute path inside the
 * repository, and check_editable_path also decides whether that file may be changed and returns
 * its key. stage_change then records the proposed text under such a key in a StagedMap, next to
 * the text found on disk. Most refusals are compared word for word, so a change of wording must be
 * made here as well.
 */
#include "ai/staging.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plan/item_index.h"
#include "plan/setup.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::Links;
using testutil::TempDir;
using testutil::under_wine;
using testutil::write_file;

namespace {

// A repository after Set Up (spec.md, .plans with features, bugs and tasks) with a few items.
class StagingRepo : public testing::Test {
  protected:
    // Gives each test its own repository with both shapes of an item, a folder with a README.md
    // and a single file. The two files in docs set a nested spec.md, which may be edited, against
    // plain Markdown, which may not.
    void SetUp() override {
        repo_ = *open_repo(dir_.path());
        ASSERT_TRUE(set_up_repo(*repo_, std::nullopt));
        write_file(file(".plans/features/FEAT-brave-otter-7K2M-login/README.md"), kFeature);
        write_file(file(".plans/features/FEAT-0001-single.md"), kFeature);
        write_file(file("docs/readme.md"), "# Docs\n");
        write_file(file("docs/spec.md"), "# Docs spec\n");
    }

    // Expected paths are built from the same root that is handed to the code under test, so
    // another spelling of the temporary folder can't make them differ.
    const fs::path& root() const { return repo_->root(); }
    // The result of safe_join is dereferenced unchecked, so relative must be a path it accepts.
    fs::path file(const std::string& relative) const { return *safe_join(root(), relative); }

    // Both checkboxes are open; the test of refused changes relies on that when it proposes the
    // same text with one ticked.
    static constexpr const char* kFeature =
        "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\nstatus: proposed\n"
        "implementation: none\n---\n# Login\n\n- [ ] one\n- [ ] two\n";

    // Declared before repo_, so it is destroyed after it and the folder outlives the handle.
    TempDir dir_;
    std::optional<Repo> repo_;
};

TEST_F(StagingRepo, ResolveToolPathAcceptsPathsInsideTheRepo) {
    // Spaces at the ends are trimmed, backslashes count as separators, and "." parts and doubled
    // slashes drop out: "././.plans/./features" becomes ".plans/features". The last case shows
    // that a path need not exist yet.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"", ""},
        {".", ""},
        {"  spec.md \n", "spec.md"},
        {"./spec.md", "spec.md"},
        {"././.plans/./features", ".plans/features"},
        {".plans\\features\\FEAT-0001-single.md", ".plans/features/FEAT-0001-single.md"},
        {".\\spec.md", "spec.md"},
        {"docs//readme.md", "docs/readme.md"},
        {"new/folder/later.md", "new/folder/later.md"},
    };
    for (const auto& c : cases) {
        const RepoResult<fs::path> resolved = resolve_tool_path(root(), c.path);
        ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().message;
        // An empty expectation stands for the root itself, which display_path shows as an empty
        // string.
        EXPECT_EQ(*resolved, c.expected[0] ? file(c.expected) : root()) << c.path;
        EXPECT_EQ(display_path(root(), *resolved), c.expected);
    }
}

TEST_F(StagingRepo, ResolveToolPathRefusesPathsOutsideTheRepo) {
    // A ".." is refused even where it would stay inside, as in "docs/..". Drive letters are
    // refused anywhere in the path, also without a slash after them. ".//x" is refused too,
    // although a doubled slash further in is accepted.
    for (const char* path :
         {"../x.md", "docs/../../x.md", "docs/..", "/etc/passwd", "\\etc\\x", "C:/Windows/x.md",
          "C:x.md", "\\\\server\\share\\x.md", ".//x", "a/C:/b"}) {
        const RepoResult<fs::path> resolved = resolve_tool_path(root(), path);
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error().kind, RepoErrorKind::Invalid);
        // The message quotes the path as it was given, not a tidied form of it.
        EXPECT_EQ(resolved.error().message, "\u201C" + std::string(path) +
                                                "\u201D is outside the repo. Use a path "
                                                "relative to the repo root.");
    }
}

TEST_F(StagingRepo, ResolveToolPathRefusesLinksThatLeadOutside) {
    // A sibling whose name starts with the repository's must not count as inside it.
    TempDir outside;
    // For a root named "abc" this is "abc2" beside it, which a plain comparison of leading
    // characters would take for a path inside.
    const fs::path sibling = root().parent_path() / (root().filename().string() + "2");
    fs::create_directories(sibling);
    fs::create_directories(file("docs/inner"));
    Links links;
    // Making links can need rights the test doesn't have, so the test is skipped in that case and
    // doesn't fail.
    if (!links.make(sibling, file("sibling")) || !links.make(outside.path(), file("out")) ||
        !links.make(file("docs/inner"), file("inside")))
        GTEST_SKIP() << "links can't be made here";

    // "out/new/not-yet.md" doesn't exist, so the link in the part that does exist has to be
    // followed before the rest is judged.
    for (const char* path : {"sibling", "sibling/x.md", "out/new/not-yet.md", "out"}) {
        const RepoResult<fs::path> resolved = resolve_tool_path(root(), path);
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(
            resolved.error().message,
            "\u201C" + std::string(path) + "\u201D leads outside the repo (through a symlink).");
    }
    const RepoResult<fs::path> inside = resolve_tool_path(root(), "inside/x.md");
    ASSERT_TRUE(inside) << inside.error().message;
    // A link that stays inside is allowed, but the result names its target and not the link, so
    // one file isn't known by two paths.
    EXPECT_EQ(*inside, file("docs/inner/x.md"));
    // The sibling lies beside the temporary folder and not in it, so it has to be removed
    // separately.
    fs::remove(sibling);
}

TEST_F(StagingRepo, ResolveToolPathReportsALinkThatLeadsNowhere) {
    if (under_wine()) GTEST_SKIP() << "Wine shows no link whose target is missing";
    Links links;
    if (!links.make(root() / "missing-target", file("dangling.md")))
        GTEST_SKIP() << "links can't be made here";
    const RepoResult<fs::path> resolved = resolve_tool_path(root(), "dangling.md");
    ASSERT_FALSE(resolved);
    // Io and not Invalid: the path itself is well formed, but where it leads can't be found out.
    EXPECT_EQ(resolved.error().kind, RepoErrorKind::Io);
}

TEST_F(StagingRepo, CheckEditablePath) {
    // This item exists only as a staged change, with no base because there is no file. Its path
    // must be accepted like that of an item on disk.
    StagedMap staged;
    staged[".plans/features/FEAT-new-thing-1A2B-new/README.md"] =
        StagedFile{"new", std::nullopt, ".plans/features", ItemKind::Feature};
    // key_or_refusal is the key when accepted is true and the full message when it is false. Names
    // kept by the app match in any case, as "Claude.MD" shows. An images folder makes even a
    // Markdown file an attachment. README.md is an item's document inside the item's folder, but
    // no item directly in .plans/features.
    const struct {
        const char* path;
        const char* key_or_refusal;
        bool accepted;
    } cases[] = {
        {"spec.md", "spec.md", true},
        {"docs/spec.md", "docs/spec.md", true},
        {".\\.plans\\features\\FEAT-0001-single.md", ".plans/features/FEAT-0001-single.md", true},
        {".plans/features/FEAT-brave-otter-7K2M-login/README.md",
         ".plans/features/FEAT-brave-otter-7K2M-login/README.md", true},
        {".plans/features/FEAT-brave-otter-7K2M-login/notes.md",
         ".plans/features/FEAT-brave-otter-7K2M-login/notes.md", true},
        // A spec.md inside a plans folder is an item document.
        {".plans/features/FEAT-brave-otter-7K2M-login/spec.md",
         ".plans/features/FEAT-brave-otter-7K2M-login/spec.md", true},
        {".plans/bugs/new-bug.markdown", ".plans/bugs/new-bug.markdown", true},
        {".plans/features/FEAT-new-thing-1A2B-new/README.md",
         ".plans/features/FEAT-new-thing-1A2B-new/README.md", true},
        {".plans/features/AGENTS.md",
         ".plans/features/AGENTS.md is maintained by the app and can't be edited.", false},
        {"docs/agents.md", "docs/agents.md is maintained by the app and can't be edited.", false},
        {"Claude.MD", "Claude.MD is maintained by the app and can't be edited.", false},
        {".plans/tasks/.quorbel.toml",
         ".plans/tasks/.quorbel.toml is maintained by the app and can't be edited.", false},
        {".plans/features/FEAT-brave-otter-7K2M-login/images/notes.md",
         ".plans/features/FEAT-brave-otter-7K2M-login/images/notes.md is an attachment; "
         "attachments can't be edited.",
         false},
        {"spec-assets/notes.md",
         "spec-assets/notes.md is an attachment; attachments can't be edited.", false},
        {"notes.txt",
         "notes.txt isn't a Markdown file. Only items and spec.md files can be changed.", false},
        {".plans/features/list.txt",
         ".plans/features/list.txt isn't a Markdown file. Only items and spec.md files can be "
         "changed.",
         false},
        {"docs/readme.md",
         "docs/readme.md isn't an item or a spec.md. Only items in quorbel folders and spec.md "
         "files can be changed.",
         false},
        {".plans/features/README.md", ".plans/features/README.md isn't an item.", false},
        {".plans/bugs/changelog.md", ".plans/bugs/changelog.md isn't an item.", false},
        {"../spec.md",
         "\u201C../spec.md\u201D is outside the repo. Use a path relative to the repo root.",
         false},
    };
    for (const auto& c : cases) {
        const std::expected<std::string, std::string> result =
            check_editable_path(*repo_, staged, c.path);
        if (c.accepted) {
            ASSERT_TRUE(result) << c.path << ": " << result.error();
            // The key is relative to the root with forward slashes, so different spellings of one
            // file lead to the same staged entry.
            EXPECT_EQ(*result, c.key_or_refusal);
        } else {
            ASSERT_FALSE(result) << c.path;
            EXPECT_EQ(result.error(), c.key_or_refusal);
        }
    }
}

TEST_F(StagingRepo, ReadingAndProposingToolsShareOnePathPolicy) {
    // Each refusal holds for resolving (every reading tool) and for the editable check (every
    // proposing tool): the writing side once took .git/spec.md and cut a path at its NUL.
    fs::create_directories(file(".git"));
    // The file exists, so a path cut short at its NUL would find a real spec.md and be wrongly
    // accepted.
    write_file(file("spec.md"), "# Spec\n");
    const std::string git = " is inside .git, which the assistant's tools don't read or change.";
    // path is a std::string because a C string would end at the NUL. The length 12 is 7 for
    // "spec.md", 1 for the NUL and 4 for ".txt". The bytes C2 85 are U+0085 in UTF-8, so control
    // characters beyond ASCII count too. Device names are refused with an extension as well.
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {".git/spec.md", "\u201C.git/spec.md\u201D" + git},
        {".GIT/spec.md", "\u201C.GIT/spec.md\u201D" + git},
        {"docs/.Git/x.md", "\u201Cdocs/.Git/x.md\u201D" + git},
        {".git", "\u201C.git\u201D" + git},
        {std::string("spec.md\0.txt", 12),
         "The path holds a control character (U+0000), which no path in the repo may hold."},
        {"spec\x01.md",
         "The path holds a control character (U+0001), which no path in the repo may hold."},
        {"a\tb/spec.md",
         "The path holds a control character (U+0009), which no path in the repo may hold."},
        {"docs/\xC2\x85.md",
         "The path holds a control character (U+0085), which no path in the repo may hold."},
        {"a/CON", "\u201Ca/CON\u201D uses \u201CCON\u201D, a name Windows keeps for a device"},
        {"notes/NUL.md",
         "\u201Cnotes/NUL.md\u201D uses \u201CNUL.md\u201D, a name Windows keeps for a device"},
        {"COM1.txt",
         "\u201CCOM1.txt\u201D uses \u201CCOM1.txt\u201D, a name Windows keeps for a device"},
    };
    StagedMap staged;
    for (const auto& c : cases) {
        const RepoResult<fs::path> resolved = resolve_tool_path(root(), c.path);
        ASSERT_FALSE(resolved) << c.path;
        EXPECT_EQ(resolved.error().kind, RepoErrorKind::Invalid) << c.path;
        EXPECT_EQ(resolved.error().message, c.refusal);
        // Must give the same text as resolving did, so a tool that reads and one that proposes
        // explain a refusal alike.
        const auto editable = check_editable_path(*repo_, staged, c.path);
        ASSERT_FALSE(editable) << c.path;
        EXPECT_EQ(editable.error(), c.refusal);
    }
    // The line break at the end is itself a control character, so trimming has to come before that
    // check.
    EXPECT_TRUE(check_editable_path(*repo_, staged, " spec.md\n"));
    // Only a whole path part equal to .git is refused; a name that merely starts with it is not.
    EXPECT_TRUE(resolve_tool_path(root(), ".github/x.md"));
}

// After a reading of the repository its scan decides which folders are plans folders, and a
// change on disk since is seen all the same: each step answers as a handle that never read.
TEST_F(StagingRepo, TheLatestReadingsScanGivesWayToTheDisk) {
    // Reading the index and the findings gives repo_ a scan to remember, which the steps below
    // then make out of date.
    ASSERT_TRUE(RepoIndex::read(*repo_));
    ASSERT_TRUE(repo_->findings());
    // The steps build on each other: each change stays on disk for the next one. Without a value
    // in accepted, only agreement with a fresh handle is required, not a particular answer.
    const struct {
        const char* step;
        std::function<void()> change;
        const char* path;
        std::optional<bool> accepted;
    } steps[] = {
        {"unchanged", [] {}, ".plans/features/FEAT-0001-single.md", true},
        {"a plans folder made since",
         [&] { write_file(file("lib/tasks/.quorbel.toml"), "kind = \"tasks\"\n"); },
         "lib/tasks/TASK-0001-new.md", true},
        {"a plans folder gone since", [&] { fs::remove_all(file(".plans/features")); },
         ".plans/features/FEAT-0001-single.md", std::nullopt},
    };
    const StagedMap staged;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        const auto remembered = check_editable_path(*repo_, staged, step.path);
        // Opened anew in each step, so it has no earlier scan and can answer only from the disk as
        // it is now.
        const auto fresh = check_editable_path(*open_repo(root()), staged, step.path);
        if (step.accepted) {
            EXPECT_EQ(remembered.has_value(), *step.accepted);
        }
        // Compares the whole result, so the key or the refusal text must match as well, not just
        // whether the path was accepted.
        EXPECT_EQ(remembered, fresh);
    }
}

// The base is the text the first proposal started from. Reading it again on the second call would
// take in the change made on disk in between, and that change could no longer be told from the
// base.
TEST_F(StagingRepo, StageChangeKeepsTheFirstBase) {
    StagedMap staged;
    const std::string key = ".plans/features/FEAT-0001-single.md";
    const std::string first = std::string(kFeature) + "\nMore.\n";
    const std::string second = std::string(kFeature) + "\nEven more.\n";
    ASSERT_TRUE(stage_change(staged, root(), key, first));
    write_file(file(key), "changed on disk meanwhile");
    ASSERT_TRUE(stage_change(staged, root(), key, second));
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[key].base, kFeature);
    EXPECT_EQ(staged[key].proposed, second);
    // Staging by a plain key sets no type folder, unlike the new item staged in CheckEditablePath.
    EXPECT_FALSE(staged[key].type_folder);

    // A missing file is staged with no base, which sets a new file apart from an empty one.
    // stage_change doesn't ask whether the path may be edited, so callers need check_editable_path
    // first.
    ASSERT_TRUE(stage_change(staged, root(), "docs/new.md", "new"));
    EXPECT_EQ(staged["docs/new.md"].base, std::nullopt);
}

// A file that exists but can't be read must not pass for a missing one, or it would be staged as
// new, without a base.
TEST_F(StagingRepo, StageChangeRefusesAFileThatCantBeRead) {
    const std::string key = ".plans/features/FEAT-0002-latin1.md";
    // E9 followed by a line break is not valid UTF-8. The folder with a Markdown name below covers
    // something that exists but isn't a file.
    write_file(file(key), "---\napproved: yes\ntitle: Caf\xE9\n---\n");
    fs::create_directories(file("docs/folder.md"));
    StagedMap staged;
    for (const std::string& path : {key, std::string("docs/folder.md")}) {
        const RuleCheck result = stage_change(staged, root(), path, "---\ntitle: x\n---\n");
        ASSERT_FALSE(result) << path;
        // Only the fixed start is compared; the cause follows the colon.
        EXPECT_TRUE(result.error().starts_with("\u201C" + path +
                                               "\u201D exists but can't be read as UTF-8 text, so "
                                               "it can't be changed: "))
            << result.error();
    }
    EXPECT_TRUE(staged.empty());
}

TEST_F(StagingRepo, StageChangeStagesNothingTheRulesRefuse) {
    StagedMap staged;
    const std::string key = ".plans/features/FEAT-0001-single.md";
    // The same text as kFeature except for the ticked first box, so that tick alone causes the
    // refusal.
    const std::string ticked =
        "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\n"
        "status: proposed\nimplementation: none\n---\n# Login\n\n"
        "- [x] one\n- [ ] two\n";
    const RuleCheck refused = stage_change(staged, root(), key, ticked);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Rejected: "));
    EXPECT_TRUE(staged.empty());

    ASSERT_TRUE(stage_change(staged, root(), key, std::string(kFeature) + "x\n"));
    // A refused change must leave the earlier proposal as it was, neither replaced nor dropped.
    ASSERT_FALSE(stage_change(staged, root(), key, ticked));
    EXPECT_EQ(staged[key].proposed, std::string(kFeature) + "x\n");
}

}  // namespace
