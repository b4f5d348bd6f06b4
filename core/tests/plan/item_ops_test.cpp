/*
 * Runs item creation, status changes, approvals and the refusals of a folder conversion against
 * real files in a temporary repository, then compares the returned items and the exact text left
 * on disk. A pinned date makes the written front matter predictable, and the derived fixtures lay
 * out their files in SetUp before each test. Tests of refused calls take a snapshot of the disk
 * first and compare it afterwards, so a partial write shows up even when the returned error is
 * right. The order inside such a test matters: a call that is meant to succeed has to come after
 * the snapshot comparison.
 */
#include "plan/item_ops.h"

#include <gtest/gtest.h>

#include <thread>

#include "disk_snapshot.h"
#include "plan/convert.h"
#include "plan/newitem.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::disk_snapshot;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Expected word for word, and only from the call that had to run Set Up; a later creation in the
// same repository returns no notice.
constexpr const char* kSetUpNotice =
    "This repo had no .plans folder, so Set Up created spec.md and .plans/ first.";

// Base of the fixtures here. Members are built in the order they are declared, so the date is
// pinned and the folder exists before the repository is opened on it, and they are destroyed in
// reverse.
class ItemOps : public testing::Test {
  protected:
    // Takes a path relative to the repository root, the form in which items report their own path.
    // An unreadable file gives a marker text, so a comparison fails with a readable value and no
    // empty optional is dereferenced.
    std::string text_of(const std::string& relative) const {
        return read_file(repo.root() / relative).value_or("<missing>");
    }
    // Dates written as created, updated or approved-on are compared literally below, so the tests
    // depend on this value and not on the clock.
    testutil::ScopedEnv date{"QUORBEL_TODAY", "2026-04-02"};
    TempDir dir;
    Repo repo = *open_repo(dir.path());
};

}  // namespace

// The folder starts empty, so the first call has to make spec.md and the plans folders before it
// can place the item. The title is trimmed before it is used for the slug, the front matter and
// the body.
TEST_F(ItemOps, CreateRunsSetUpFirstInABareRepository) {
    const auto created = create_item(repo, ItemKind::Feature, "  Login with passkeys ", {});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->notice, kSetUpNotice);
    const Item& item = created->item;
    ASSERT_TRUE(item.id);
    const auto parsed = parse_item_id(*item.id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, ItemKind::Feature);
    // New items get an id without a number, unlike ids such as BUG-0007 in the later fixtures. The
    // test therefore can't know the id in advance and builds its expected path and text from the
    // returned one.
    EXPECT_EQ(parsed->number, std::nullopt);
    EXPECT_EQ(item.path, ".plans/features/" + *item.id + "-login-with-passkeys/README.md");
    EXPECT_EQ(item.title, "Login with passkeys");
    EXPECT_EQ(item.kind, ItemKind::Feature);
    // Compares the whole file, so front matter and body template must follow each other with
    // nothing between them.
    EXPECT_EQ(text_of(item.path), new_item_front_matter(*item.id, ItemKind::Feature,
                                                        "Login with passkeys", "2026-04-02") +
                                      item_body_template(ItemKind::Feature, "Login with passkeys"));
    EXPECT_TRUE(fs::is_regular_file(repo.root() / "spec.md"));
    EXPECT_TRUE(fs::is_regular_file(repo.root() / ".plans/features/AGENTS.md"));

    // Set Up has already run, so no notice comes back. The hint names a folder without plans of
    // its own, and the item lands in the plans folder at the root.
    const auto second = create_item(repo, ItemKind::Bug, "Crash", std::string_view("src"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->notice, std::nullopt);
    EXPECT_TRUE(second->item.path.starts_with(".plans/bugs/BUG-"));
}

// A plans folder inside a component doesn't count as the repository's own: creating an item
// without a folder hint still runs Set Up at the root and reports it.
TEST_F(ItemOps, CreateWithAComponentPlansFolderOnly) {
    write_file(dir / "backend/.plans/.quorbel.toml", "kind = \"mixed\"\n");
    const auto created = create_item(repo, ItemKind::Task, "Upgrade", {});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->notice, kSetUpNotice);
    EXPECT_TRUE(created->item.path.starts_with(".plans/tasks/TASK-"));
    EXPECT_TRUE(fs::is_regular_file(repo.root() / ".plans/tasks/.quorbel.toml"));
    // Here the root gets the tasks folder but no features folder, unlike the bare repository
    // above, where the features folder appears along with the rest.
    EXPECT_FALSE(fs::exists(repo.root() / ".plans/features"));

    // The hint is a path below the component, and the component's plans folder is the one chosen.
    // Because that folder is of the mixed kind, the bug goes into a bugs subfolder of it.
    const auto backend = create_item(repo, ItemKind::Bug, "Slow", std::string_view("backend/src"));
    ASSERT_TRUE(backend) << backend.error().message;
    EXPECT_TRUE(backend->item.path.starts_with("backend/.plans/bugs/BUG-"));
}

// Each refusal must be decided before anything is created, including folders and marker files. The
// snapshot is compared once after all cases, so a write by one of them fails the test.
TEST_F(ItemOps, RefusedCreationWritesNothing) {
    write_file(dir / "spec.md", "# Shop\n");
    // The marker outranks the folder's name: this folder is called bugs but holds tasks, so a bug
    // can't go in.
    write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"tasks\"\n");
    write_file(dir / ".plans/bugs/TASK-0001-a.md", "---\nid: TASK-0001\ntype: task\n---\n");
    // A features folder with source code in it and no marker isn't adopted just because its name
    // fits.
    write_file(dir / ".plans/features/main.c", "int main;\n");
    const auto before = disk_snapshot(repo.root());
    const struct {
        ItemKind kind;
        const char* title;
        // The first title is only white space and is empty once trimmed. The other two titles are
        // fine, so those refusals come from the state of the target folder.
        const char* message;
    } cases[] = {
        {ItemKind::Feature, " \t ", "Give the item a title."},
        {ItemKind::Bug, "Crash", "\u201C.plans/bugs\u201D is a tasks folder; it can't hold a bug."},
        {ItemKind::Feature, "Login", "\u201C.plans/features\u201D isn't a quorbel folder."},
    };
    for (const auto& c : cases) {
        const auto result = create_item(repo, c.kind, c.title, {});
        ASSERT_FALSE(result) << c.title;
        EXPECT_EQ(result.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

// Forces a clash between folder names. The id is random, so the test works out the name that the
// next creation will pick and occupies it beforehand.
TEST_F(ItemOps, ATakenFolderNameGetsANumber) {
    // Runs Set Up while no seed is set, so the tasks folder already exists as a proper plans
    // folder when the clashing folder is added by hand.
    ASSERT_TRUE(create_item(repo, ItemKind::Task, "First", {}));
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "7");
    // A fresh thread draws the same ids again; an empty folder holds no id.
    std::string expected;
    // Repeats what creation does for its first candidate: draw an id, then join it with the
    // title's slug. The thread is joined at once, so the captured string is complete before it is
    // read.
    std::thread([&] {
        IdAllocator allocator;
        expected = item_folder_name(generate_item_id(allocator, ItemKind::Task), "Same title");
    }).join();
    fs::create_directories(dir / ".plans/tasks" / expected);
    // Starts as an error, so the check below fails unless the thread has really assigned a result.
    RepoResult<CreatedItem> created = std::unexpected(RepoError{});
    std::thread([&] { created = create_item(repo, ItemKind::Task, "Same title", {}); }).join();
    ASSERT_TRUE(created) << created.error().message;
    // The number goes on the folder's name, while the file inside is still README.md. The first
    // free number is 2, since the unnumbered name counts as the first.
    EXPECT_EQ(created->item.path, ".plans/tasks/" + expected + "-2/README.md");

    // Drawn on the test's own thread, this id differs from the one above, so an equal title alone
    // doesn't lead to an equal id.
    const auto other = create_item(repo, ItemKind::Task, "Same title", {});
    ASSERT_TRUE(other);
    EXPECT_NE(other->item.id, created->item.id);
}

// Adds a bug whose file has CRLF line ends, a title containing a hash sign and a comment line, all
// of which an edit has to preserve. The misc folder holds a note without a type, and the README
// lies outside the plans folders.
class StatusChange : public ItemOps {
  protected:
    void SetUp() override {
        write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
        write_file(dir / ".plans/bugs/BUG-0007-crash.md",
                   "---\r\nid: BUG-0007\r\ntype: bug\r\ntitle: Crash # really\r\nstatus: open\r\n"
                   "fix: none\r\n# a comment\r\nupdated: 2026-01-01\r\n---\r\n# Crash\r\n");
        write_file(dir / ".plans/misc/.quorbel.toml", "kind = \"mixed\"\n");
        write_file(dir / ".plans/misc/notes.md", "---\ntitle: Notes\n---\n");
        write_file(dir / "README.md", "# Readme\n");
    }
};

// The input is trimmed and lowercased first. For a bug, verified also demands fix: fixed and
// verified: yes, so the existing fix line is replaced and the missing verified line is inserted
// right after it. Lines that are written end in a bare newline, while untouched ones keep their
// CRLF; the expected text mixes both for that reason.
TEST_F(StatusChange, WritesTheStatusWithItsCompanionKeys) {
    const auto item = set_item_status(repo.root(), ".plans/bugs/BUG-0007-crash.md", " Verified ");
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(item->status, "verified");
    EXPECT_EQ(item->fix, "fixed");
    EXPECT_EQ(item->verified, true);
    EXPECT_EQ(text_of(".plans/bugs/BUG-0007-crash.md"),
              "---\r\nid: BUG-0007\r\ntype: bug\r\ntitle: Crash # really\r\nstatus: verified\n"
              "fix: fixed\nverified: yes\n# a comment\r\nupdated: 2026-04-02\n---\r\n# Crash\r\n");

    // With an unknown kind there is no list to check against, so free text is accepted, still in
    // lower case. No companion keys are added, and the two missing keys go at the end of the front
    // matter.
    const auto any = set_item_status(repo.root(), ".plans/misc/notes.md", "Whatever Works");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->kind, ItemKind::Unknown);
    EXPECT_EQ(text_of(".plans/misc/notes.md"),
              "---\ntitle: Notes\nstatus: whatever works\nupdated: 2026-04-02\n---\n");
}

// Covers three reasons to refuse: a word outside the bug list, a file outside the plans folders,
// and a path that climbs out of the repository. The second is NotFound, the other two are Invalid.
TEST_F(StatusChange, RefusedChangesWriteNothing) {
    const auto before = disk_snapshot(repo.root());
    const auto closed = set_item_status(repo.root(), ".plans/bugs/BUG-0007-crash.md", "closed");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(closed.error().message,
              "\u201Cclosed\u201D isn't a bug status. Use one of: open, confirmed, in-progress, "
              "fixed, verified, wont-fix, duplicate.");
    EXPECT_EQ(set_item_status(repo.root(), "README.md", "done").error().kind,
              RepoErrorKind::NotFound);
    EXPECT_EQ(set_item_status(repo.root(), "../x.md", "done").error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

// Holds one item of each relevant shape: a folder item with approved: no, a single file without
// approval keys, and a feature already approved with a date. README.md and spec.md exist but
// belong to no plans folder.
class Approval : public ItemOps {
  protected:
    void SetUp() override {
        write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
        write_file(dir / ".plans/bugs/BUG-brave-otter-7K2M-login/README.md",
                   "---\nid: BUG-brave-otter-7K2M\nstatus: open\nfix: none\nverified: no\n"
                   "approved: no\nupdated: 2026-01-01\n---\n# Login\n");
        write_file(dir / ".plans/bugs/BUG-0007-crash.md",
                   "---\nid: BUG-0007\nstatus: open\n---\n# Crash\n");
        write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        write_file(dir / ".plans/features/FEAT-0007-x.md",
                   "---\nid: FEAT-0007\napproved: yes\napproved-on: 2026-01-01\n---\n");
        write_file(dir / "README.md", "# Readme\n");
        write_file(dir / "spec.md", "# Shop\n");
    }
};

// A target may be an id in any letter case or a path, mixed in one call, and results come back in
// target order. An existing approved line is changed in place with approved-on inserted after it;
// a file without these keys gets them appended in the order approved, approved-on, updated.
TEST_F(Approval, ApprovesByIdOrPath) {
    const auto approved =
        set_approval(repo, {"bug-brave-otter-7k2m", ".plans/bugs/BUG-0007-crash.md"}, true);
    ASSERT_TRUE(approved) << approved.error().message;
    ASSERT_EQ(approved->size(), 2u);
    EXPECT_EQ((*approved)[0].id, "BUG-brave-otter-7K2M");
    EXPECT_EQ((*approved)[0].approved, true);
    EXPECT_EQ((*approved)[0].approved_on, "2026-04-02");
    EXPECT_EQ(text_of(".plans/bugs/BUG-brave-otter-7K2M-login/README.md"),
              "---\nid: BUG-brave-otter-7K2M\nstatus: open\nfix: none\nverified: no\n"
              "approved: yes\napproved-on: 2026-04-02\nupdated: 2026-04-02\n---\n# Login\n");
    EXPECT_EQ(text_of(".plans/bugs/BUG-0007-crash.md"),
              "---\nid: BUG-0007\nstatus: open\napproved: yes\napproved-on: 2026-04-02\n"
              "updated: 2026-04-02\n---\n# Crash\n");
}

// Ids are compared by kind and number, so feat-7 finds FEAT-0007 despite the missing zeros.
// Revoking removes the approved-on line, and it writes approved: no even into the bug that had no
// approval key.
TEST_F(Approval, RevokesByTheParsedId) {
    const auto revoked = set_approval(repo, {"feat-7", "BUG-0007"}, false);
    ASSERT_TRUE(revoked) << revoked.error().message;
    EXPECT_EQ((*revoked)[0].approved, false);
    EXPECT_EQ((*revoked)[0].approved_on, std::nullopt);
    EXPECT_EQ(text_of(".plans/features/FEAT-0007-x.md"),
              "---\nid: FEAT-0007\napproved: no\nupdated: 2026-04-02\n---\n");
    EXPECT_EQ(text_of(".plans/bugs/BUG-0007-crash.md"),
              "---\nid: BUG-0007\nstatus: open\napproved: no\nupdated: 2026-04-02\n---\n# Crash\n");
}

TEST_F(Approval, StopsAtTheFirstTargetThatIsNoItem) {
    const auto before = disk_snapshot(repo.root());
    for (const char* target : {"README.md", "spec.md"}) {
        const auto refused = set_approval(repo, {target}, true);
        ASSERT_FALSE(refused) << target;
        EXPECT_EQ(refused.error().kind, RepoErrorKind::NotFound);
        EXPECT_EQ(refused.error().message, std::string(target) + " isn't inside a quorbel folder.");
    }
    // A path to a file that doesn't exist is reported as an unknown id, while an existing file
    // outside the plans folders gets the message checked above.
    const auto missing_file = set_approval(repo, {".plans/bugs/none.md"}, true);
    EXPECT_EQ(missing_file.error().message, "No item has the id \u201C.plans/bugs/none.md\u201D.");
    EXPECT_EQ(set_approval(repo, {"../x.md"}, true).error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(disk_snapshot(repo.root()), before);

    // Targets are written one after another with no rollback: BUG-0007 is already approved on disk
    // when FEAT-9999 fails. A caller that gets an error can't assume that nothing changed.
    const auto second = set_approval(repo, {"BUG-0007", "FEAT-9999"}, true);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "No item has the id \u201CFEAT-9999\u201D.");
    EXPECT_NE(text_of(".plans/bugs/BUG-0007-crash.md").find("approved: yes"), std::string::npos);
}

TEST_F(ItemOps, OnlyItemFilesAreItems) {
    // A plans folder holds more than items: its instruction files, notes of other kinds, a
    // hidden file, its own README and the attachments of its item folders.
    write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    write_file(dir / ".plans/features/AGENTS.md", "# Rules\n");
    write_file(dir / ".plans/features/CLAUDE.md", "@AGENTS.md\n");
    write_file(dir / ".plans/features/README.md", "# About\n");
    write_file(dir / ".plans/features/list.txt", "a list\n");
    write_file(dir / ".plans/features/.draft.md", "# Draft\n");
    write_file(dir / ".plans/features/FEAT-0001-a/README.md", "---\nid: FEAT-0001\n---\n");
    write_file(dir / ".plans/features/FEAT-0001-a/notes.md", "# Notes\n");
    write_file(dir / ".plans/features/FEAT-0001-a/attachments/log.md", "# Log\n");
    // Lies three folders below the plans folder, which is too deep for a loose note to be an item.
    write_file(dir / ".plans/features/group/sub/deeper/x.md", "# Too deep\n");
    const auto before = disk_snapshot(repo.root());
    for (const char* path :
         {".plans/features/AGENTS.md", ".plans/features/CLAUDE.md", ".plans/features/.quorbel.toml",
          ".plans/features/README.md", ".plans/features/list.txt", ".plans/features/.draft.md",
          ".plans/features/FEAT-0001-a/notes.md", ".plans/features/FEAT-0001-a/attachments/log.md",
          ".plans/features/group/sub/deeper/x.md"}) {
        const std::string refusal = "\u201C" + std::string(path) +
                                    "\u201D isn't an item file, so it can't be changed as "
                                    "an item.";
        const auto status = set_item_status(repo.root(), path, "done");
        ASSERT_FALSE(status) << path;
        EXPECT_EQ(status.error().kind, RepoErrorKind::Invalid) << path;
        EXPECT_EQ(status.error().message, refusal);
        // A target not ending in .md is taken for an id, which no item has.
        const auto approval = set_approval(repo, {path}, true);
        ASSERT_FALSE(approval) << path;
        if (std::string_view(path).ends_with(".md")) {
            EXPECT_EQ(approval.error().message, refusal);
        }
        // Conversion applies the same test as the other two operations and gives the same text, so
        // the three can't disagree about what an item is.
        const auto converted = convert_to_item_folder(repo, path);
        ASSERT_FALSE(converted) << path;
        EXPECT_EQ(converted.error().message, refusal);
    }
    EXPECT_EQ(disk_snapshot(repo.root()), before);

    // The README of the same item folder is accepted, so notes.md was refused for its role and not
    // for its location.
    const auto item = set_item_status(repo.root(), ".plans/features/FEAT-0001-a/README.md", "done");
    EXPECT_TRUE(item) << item.error().message;
}
