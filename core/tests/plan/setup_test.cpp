/*
 * Runs the set-up of a repository or one of its folders, and the creation of single plans folders,
 * on real temporary directories, then checks the files, the returned records and the errors.
 * Set-up writes spec.md first, then `.plans`, then its features, bugs and tasks folders, and skips
 * the plans folders when some already exist below the chosen folder. A folder counts as a plans
 * folder once it holds a .quorbel.toml, which also stores its kind. There is no rollback, so what
 * was written before a failure remains.
 */
#include "plan/setup.h"

#include <gtest/gtest.h>

#include "plan/instructions.h"
#include "plan/item_ops.h"
#include "plan_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::golden;
using testutil::item_text;
using testutil::read_or_missing;
using testutil::record_paths;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so don't compile in a
// function that returns a Repo.
Repo open(const fs::path& folder) {
    fs::create_directories(folder);
    auto repo = open_repo(folder);
    EXPECT_TRUE(repo);
    return *repo;
}

}  // namespace

TEST(SetUp, EmptyRepositoryGetsSpecAndPlansFolders) {
    TempDir base;
    const Repo repo = open(base / "shop");
    const fs::path& root = repo.root();
    // Without a folder argument the repository's root is set up, and the spec takes its name from
    // the root folder, "shop".
    const auto result = set_up_repo(repo, std::nullopt);
    ASSERT_TRUE(result) << result.error().message;

    EXPECT_EQ(read_or_missing(root / "spec.md"), golden("spec-shop.md"));
    // The order is part of the check: the loop below pairs each record with its expected kind by
    // index.
    EXPECT_EQ(
        record_paths(result->created_folders),
        (std::vector<std::string>{".plans", ".plans/features", ".plans/bugs", ".plans/tasks"}));
    const struct {
        const char* folder;
        FolderKind kind;
    } folders[] = {{".plans", FolderKind::Mixed},
                   {".plans/features", FolderKind::Features},
                   {".plans/bugs", FolderKind::Bugs},
                   {".plans/tasks", FolderKind::Tasks}};
    for (std::size_t i = 0; i < 4; ++i) {
        const fs::path folder = root / folders[i].folder;
        EXPECT_EQ(read_or_missing(folder / ".quorbel.toml"), quorbel_toml_text(folders[i].kind));
        // Only the start of AGENTS.md is compared, so text after the block doesn't matter here.
        EXPECT_TRUE(
            read_or_missing(folder / "AGENTS.md").starts_with(agents_block(folders[i].kind)));
        EXPECT_EQ(read_or_missing(folder / "CLAUDE.md"), golden("claude.md"));
        EXPECT_EQ(result->created_folders[i].kind, folders[i].kind);
        EXPECT_EQ(result->created_folders[i].reason, "marker");
    }
    ASSERT_TRUE(result->new_spec);
    EXPECT_EQ(result->new_spec->path, "spec.md");
    EXPECT_EQ(result->new_spec->name, "shop");
    EXPECT_TRUE(result->new_spec->has_plans);

    // A second Set Up finds both and writes nothing.
    const auto again = set_up_repo(repo, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->created_folders.empty());
    EXPECT_FALSE(again->new_spec);
}

TEST(SetUp, ComponentFolderGetsItsOwnSpecAndPlans) {
    TempDir base;
    const Repo repo = open(base / "shop");
    const fs::path& root = repo.root();
    write_file(root / "spec.md", "# Shop\n");
    // The root already has a plans folder, but that doesn't count for the component: only folders
    // below the component itself decide whether it gets its own.
    write_file(root / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    fs::create_directories(root / "backend");

    // The slashes at both ends are dropped, so this means "backend" inside the repository and not
    // a path from the root of the file system.
    const auto result = set_up_repo(repo, "/backend/");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_or_missing(root / "backend/spec.md"), golden("spec-backend.md"));
    EXPECT_EQ(record_paths(result->created_folders),
              (std::vector<std::string>{"backend/.plans", "backend/.plans/features",
                                        "backend/.plans/bugs", "backend/.plans/tasks"}));
    EXPECT_EQ(result->created_folders[1].parent, "backend/.plans");
    ASSERT_TRUE(result->new_spec);
    EXPECT_EQ(result->new_spec->path, "backend/spec.md");
    EXPECT_EQ(result->new_spec->folder, "backend");
    EXPECT_TRUE(result->new_spec->has_plans);

    // With a plans folder below it already, a component gets only its spec.
    fs::create_directories(root / "web");
    // The marker sits one level down, in a folder that isn't called `.plans`. That is enough for
    // `web` to count as having plans, so `has_plans` is true although no folder was created.
    write_file(root / "web/app/.quorbel.toml", "kind = \"bugs\"\n");
    const auto web = set_up_repo(repo, "web");
    ASSERT_TRUE(web);
    EXPECT_TRUE(web->created_folders.empty());
    ASSERT_TRUE(web->new_spec);
    EXPECT_TRUE(web->new_spec->has_plans);
    EXPECT_FALSE(fs::exists(root / "web/.plans"));
}

TEST(SetUp, RefusesMissingFoldersAndPlansFolders) {
    TempDir base;
    const Repo repo = open(base / "shop");
    write_file(repo.root() / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    // Creates "group" without a marker of its own, to show that a folder anywhere inside a plans
    // folder is refused, not just the marked one.
    write_file(repo.root() / ".plans/features/group/x.md", "x");

    const auto missing = set_up_repo(repo, "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RepoErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "The folder \u201Cnowhere\u201D doesn't exist.");

    // However the folder is written, it is compared as the scan names it.
    const struct {
        const char* given;
        const char* named;
    } inside_cases[] = {
        {".plans/features", ".plans/features"},
        {".plans/features/group", ".plans/features/group"},
        {"./.plans/features", ".plans/features"},
        {".plans\\features", ".plans/features"},
        {".plans/./features/", ".plans/features"},
        {".plans//features\\group", ".plans/features/group"},
    };
    for (const auto& [given, named] : inside_cases) {
        const auto inside = set_up_repo(repo, given);
        ASSERT_FALSE(inside) << given;
        EXPECT_EQ(inside.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(inside.error().message,
                  "\u201C" + std::string(named) +
                      "\u201D is a quorbel folder. A spec.md belongs next to it, not inside it.");
        EXPECT_FALSE(fs::exists(repo.root() / named / "spec.md"));
    }
    // A path that leaves the repository is Invalid, not NotFound, unlike the missing folder above.
    EXPECT_EQ(set_up_repo(repo, "../x").error().kind, RepoErrorKind::Invalid);
}

TEST(SetUp, NeverWritesThroughALinkedFolder) {
    // A repository can commit `.plans`, a type folder or a component as a link to elsewhere;
    // Set Up and new items once wrote their files there.
    TempDir base;
    TempDir outside;
    const Repo repo = open(base / "shop");
    // A second repository is needed because the root's own `.plans` is the link in one case, while
    // the other cases need a root without it.
    const Repo bare = open(base / "bare");
    // The target starts empty and every link leads to it, so a single check at the end shows
    // whether any call wrote through one.
    fs::create_directories(outside / "target");
    fs::create_directories(repo.root() / "comp/.plans");
    fs::create_directories(repo.root() / "inner");
    // This `.plans` is a real, marked folder, so the calls for "comp" get as far as the linked
    // features folder inside it.
    write_file(repo.root() / "comp/.plans/.quorbel.toml", "kind = \"mixed\"\n");
    testutil::Links links;
    // Making links can fail, for instance where Windows doesn't grant the right to do so. The
    // first failure skips the test, because the refusals can't be tried without them.
    if (!links.make(outside / "target", bare.root() / ".plans") ||
        !links.make(outside / "target", repo.root() / "inner/.plans") ||
        !links.make(outside / "target", repo.root() / "linked") ||
        !links.make(outside / "target", repo.root() / "comp/.plans/features"))
        GTEST_SKIP() << "links can't be made here";
    // Takes any result type, since the three functions called below don't return the same one. An
    // ASSERT in here leaves only the lambda, so the remaining cases still run. The message must
    // name the link itself, which may lie deeper than the folder asked for: asking for "inner"
    // reports "inner/.plans".
    const auto refused = [](const auto& result, const std::string& link) {
        ASSERT_FALSE(result) << link;
        EXPECT_EQ(result.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(result.error().message,
                  "\u201C" + link +
                      "\u201D is a link; Quorbel only works in the repository's own folders and "
                      "doesn't follow links out of them.");
    };

    refused(set_up_repo(bare, std::nullopt), ".plans");
    refused(set_up_repo(repo, "inner"), "inner/.plans");
    refused(set_up_repo(repo, "linked"), "linked");
    refused(create_plans_folder(repo.root(), "comp/.plans", "features", FolderKind::Features),
            "comp/.plans/features");
    // A feature for the spec in "comp" is stored in that component's features folder, so the link
    // is met there. The bug below has no spec and goes to the root's `.plans`.
    refused(create_item(repo, ItemKind::Feature, "Sneaky", "comp/spec.md"), "comp/.plans/features");
    refused(create_item(bare, ItemKind::Bug, "Sneaky", std::nullopt), ".plans");
    EXPECT_TRUE(fs::is_empty(outside / "target"));
}

TEST(SetUp, AdoptsAnExistingTypeFolderUnchanged) {
    TempDir base;
    const Repo repo = open(base / "shop");
    // The scan doesn't reach below depth 2, so a component there may already hold type folders.
    const fs::path plans = repo.root() / "a/b/c/.plans";
    write_file(plans / "bugs/.quorbel.toml", "kind = \"bugs\"\n");
    write_file(plans / "bugs/AGENTS.md", "ours\n");
    write_file(plans / "notes.txt", "kept");

    const auto result = set_up_repo(repo, "a/b/c");
    ASSERT_TRUE(result) << result.error().message;
    // The list includes `.plans` and "bugs" although both were there before, so it isn't a list of
    // new directories alone.
    EXPECT_EQ(record_paths(result->created_folders),
              (std::vector<std::string>{"a/b/c/.plans", "a/b/c/.plans/features",
                                        "a/b/c/.plans/bugs", "a/b/c/.plans/tasks"}));
    EXPECT_EQ(result->created_folders[2].kind, FolderKind::Bugs);
    // The existing marker and AGENTS.md keep their text, and the CLAUDE.md that this folder lacks
    // isn't added either. A folder with a marker is taken over exactly as it is.
    EXPECT_EQ(read_or_missing(plans / "bugs/AGENTS.md"), "ours\n");
    EXPECT_EQ(read_or_missing(plans / "bugs/.quorbel.toml"), "kind = \"bugs\"\n");
    EXPECT_FALSE(fs::exists(plans / "bugs/CLAUDE.md"));
    EXPECT_EQ(read_or_missing(plans / "notes.txt"), "kept");
    // `.plans` existed without a marker, so unlike "bugs" it does get one, next to the file that
    // was already in it.
    EXPECT_EQ(read_or_missing(plans / ".quorbel.toml"), quorbel_toml_text(FolderKind::Mixed));
}

TEST(SetUp, StepsWrittenBeforeAFailureStay) {
    TempDir base;
    const Repo repo = open(base / "shop");
    // A plain file blocks the third of the four plans folders, so the failure falls in the middle
    // of the work.
    write_file(repo.root() / "a/b/c/.plans/bugs", "a file");
    const auto result = set_up_repo(repo, "a/b/c");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RepoErrorKind::AlreadyExists);
    // The spec and the features folder were finished before the failure and stay on disk, while
    // "tasks" comes after "bugs" and was never started.
    EXPECT_TRUE(fs::exists(repo.root() / "a/b/c/spec.md"));
    EXPECT_TRUE(fs::exists(repo.root() / "a/b/c/.plans/features/AGENTS.md"));
    EXPECT_FALSE(fs::exists(repo.root() / "a/b/c/.plans/tasks"));
}

TEST(CreatePlansFolder, NamesItRefuses) {
    TempDir dir;
    // Covers both kinds of separator, the parent folder, Git's own folder and blank names. The
    // message quotes the name as it was given, so the three spaces appear in it untrimmed.
    for (const char* name : {"a/b", "a\\b", "..", ".git", "", "   "}) {
        const auto created = create_plans_folder(dir.path(), ".plans", name, FolderKind::Other);
        ASSERT_FALSE(created) << name;
        EXPECT_EQ(created.error().kind, RepoErrorKind::InvalidName) << name;
        EXPECT_EQ(created.error().message,
                  "\u201C" + std::string(name) + "\u201D can't be used as a folder name.");
    }
    // Spaces around a usable name are removed before the folder is made. The kind was left open
    // with Other, and the name "ideas" turns it into Features.
    const auto ideas = create_plans_folder(dir.path(), ".plans", "  ideas  ", FolderKind::Other);
    ASSERT_TRUE(ideas);
    EXPECT_EQ(ideas->path, ".plans/ideas");
    EXPECT_EQ(ideas->kind, FolderKind::Features);
    // No parent means the top folder. The call above had to create `.plans` to hold "ideas" but
    // didn't mark it, so it can still be made a plans folder here.
    EXPECT_TRUE(create_plans_folder(dir.path(), std::nullopt, ".plans", FolderKind::Mixed));
}

TEST(CreatePlansFolder, ChoosesTheKind) {
    TempDir dir;
    // The one bug item in this folder is what decides its kind when none is asked for.
    write_file(dir / "backlog/BUG-0001-a.md", item_text("BUG-0001", "bug"));
    const struct {
        const char* name;
        FolderKind requested;
        FolderKind kind;
    } cases[] = {
        {"backlog", FolderKind::Other, FolderKind::Bugs},
        {"new/backlog", FolderKind::Other, FolderKind::Mixed},
        {"new/roadmap", FolderKind::Other, FolderKind::Features},
        {"new/stuff", FolderKind::Other, FolderKind::Mixed},
        {"new/todo", FolderKind::Bugs, FolderKind::Bugs},
    };
    for (const auto& c : cases) {
        const std::string name(c.name);
        // The names are split at the slash because create_plans_folder refuses a name that
        // contains one: "new/backlog" becomes the parent "new" and the name "backlog".
        const auto slash = name.find('/');
        const std::optional<std::string> parent =
            slash == std::string::npos ? std::nullopt : std::optional(name.substr(0, slash));
        const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        const auto created = create_plans_folder(dir.path(), parent, leaf, c.requested);
        ASSERT_TRUE(created) << c.name << ": " << created.error().message;
        EXPECT_EQ(created->kind, c.kind) << c.name;
        // Reads the kind back from disk, so the marker file has to agree with the returned record.
        EXPECT_EQ(read_folder_kind(dir / c.name), static_cast<std::uint8_t>(c.kind)) << c.name;
    }
    // With 255 as the first argument the counts decide: two different kinds give 3, while no
    // counts, or only the fourth one, leave 255. The 2 is returned unchanged although the counts
    // are all in the first place.
    EXPECT_EQ(choose_folder_kind(255, {}), 255);
    EXPECT_EQ(choose_folder_kind(2, {5, 0, 0, 0}), 2);
    EXPECT_EQ(choose_folder_kind(255, {1, 1, 0, 0}), 3);
    EXPECT_EQ(choose_folder_kind(255, {0, 0, 0, 4}), 255);
}

TEST(CreatePlansFolder, RefusesWhatAlreadyStandsThere) {
    TempDir dir;
    write_file(dir / ".plans/bugs", "a file");
    const auto file = create_plans_folder(dir.path(), ".plans", "bugs", FolderKind::Bugs);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, RepoErrorKind::AlreadyExists);
    EXPECT_EQ(file.error().message, "A file named \u201C.plans/bugs\u201D already exists.");
    EXPECT_EQ(read_or_missing(dir / ".plans/bugs"), "a file");

    // The marker is empty, yet the folder is refused: its presence counts, not its content. The
    // refusal must not fill it in either, as the last read shows.
    write_file(dir / ".plans/tasks/.quorbel.toml", "");
    const auto marked = create_plans_folder(dir.path(), ".plans", "tasks", FolderKind::Tasks);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().kind, RepoErrorKind::AlreadyExists);
    EXPECT_EQ(marked.error().message, "\u201C.plans/tasks\u201D is already a quorbel folder.");
    EXPECT_EQ(read_or_missing(dir / ".plans/tasks/.quorbel.toml"), "");

    // The same ".." gives Invalid as a parent but InvalidName as a name, because a parent is
    // checked as a path.
    EXPECT_EQ(create_plans_folder(dir.path(), "..", "x", FolderKind::Bugs).error().kind,
              RepoErrorKind::Invalid);
}
