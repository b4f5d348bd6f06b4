/*
 * Builds small folder trees on disk and checks what the discovery functions make of them.
 * `scan_repo` walks a whole repo and returns records for folders and specs, while
 * `plans_folder_at` and `containing_plans_folder` answer for a single path. `new_item_target`
 * picks the place for a new item from the selected path and the item's kind. Paths in the results
 * are relative to the repo root and use forward slashes. The last tests cover the helpers for
 * names, nesting and counts, some of which need no disk.
 */
#include "plan/discovery.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::find_record;
using testutil::item_text;
using testutil::record_paths;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Parents are made too, so a single call with `a/deep/deeper/deepest` yields four nested folders.
void make_folder(const fs::path& path) {
    fs::create_directories(path);
}

}  // namespace

TEST(ScanRepo, WalksOrdinaryFoldersInOrderAndSkipsBuildOutput) {
    TempDir dir;
    // "target" is skipped and "Target" walked; they stand in different folders so that a file
    // system that ignores case keeps both.
    for (const char* folder :
         {"node_modules/x", "src/target", "build", ".git/objects", "App.dSYM", "App.Framework",
          "src/node_modules", "src/.cache", "Target", "b", "a/deep/deeper/deepest", "C"})
        make_folder(dir / folder);
    write_file(dir / "src/main.c", "int main;");
    const RepoScan scan = scan_repo(dir.path());
    // The order ignores case, which puts `b` before `C` and `src` before `Target`.
    // `a/deep/deeper/deepest` is absent because ordinary folders are recorded only down to depth
    // 2.
    EXPECT_EQ(record_paths(scan.folders), (std::vector<std::string>{"a", "a/deep", "a/deep/deeper",
                                                                    "b", "C", "src", "Target"}));
    const PlansFolder* deeper = find_record(scan, "a/deep/deeper");
    ASSERT_TRUE(deeper);
    // Depth starts at 0 for folders directly under the root, so `a` is 0, `a/deep` 1 and
    // `a/deep/deeper` 2.
    EXPECT_EQ(deeper->depth, 2u);
    EXPECT_EQ(deeper->parent, "a/deep");
    EXPECT_EQ(deeper->name, "deeper");
    EXPECT_FALSE(deeper->is_plans_folder);
    EXPECT_EQ(deeper->kind, FolderKind::Other);
    // A top-level folder has no parent; the root itself is not given as one.
    EXPECT_EQ(find_record(scan, "a")->parent, std::nullopt);
    EXPECT_EQ(scan.root, path_to_string(dir.path()));
}

TEST(ScanRepo, ReasonsAndKinds) {
    TempDir dir;
    make_folder(dir / "specs");
    make_folder(dir / "bugs");
    make_folder(dir / "todo");
    // A folder name that suggests items is not enough here: with a C file and a note without an id
    // inside, `issues` is expected to stay an ordinary folder.
    write_file(dir / "issues/main.c", "x");
    write_file(dir / "issues/notes.md", "x");
    // README.md, index.md and CHANGELOG.md are never items, whatever they carry.
    for (const char* name : {"README.md", "index.md", "CHANGELOG.md"})
        write_file(dir / "docs" / name, item_text("FEAT-0001", "feature"));
    // An item in a subfolder of its own counts for the folder above it, so `wiki` is recognised by
    // content.
    write_file(dir / "wiki/login/README.md", item_text("FEAT-0007", ""));
    // A marker that states no kind leaves the choice to the folder's name: `notes` says nothing
    // and becomes mixed, while `Bug_Reports` becomes bugs.
    write_file(dir / "notes/.quorbel.toml", "# only a comment\n");
    write_file(dir / "Bug_Reports/.quorbel.toml", "# only a comment\n");
    // The items found outweigh the stated kind. Two bugs in a folder marked as features make it a
    // bugs folder.
    write_file(dir / "said-features/.quorbel.toml", "kind = \"features\"\n");
    write_file(dir / "said-features/BUG-0001-a.md", item_text("BUG-0001", "bug"));
    write_file(dir / "said-features/BUG-0002-b.md", item_text("BUG-0002", "bug"));
    // A stated `mixed` holds even when the only item is a bug, in contrast to `said-features`.
    write_file(dir / "said-mixed/.quorbel.toml", "kind = \"mixed\"\n");
    write_file(dir / "said-mixed/BUG-0003-c.md", item_text("BUG-0003", "bug"));
    write_file(dir / "two-kinds/.quorbel.toml", "kind = \"features\"\n");
    write_file(dir / "two-kinds/FEAT-0004-d.md", item_text("FEAT-0004", "feature"));
    write_file(dir / "two-kinds/TASK-0005-e.md", item_text("TASK-0005", "task"));
    // With no items to count, the stated kind stands.
    write_file(dir / "empty-marked/.quorbel.toml", "kind = \"tasks\"\n");

    const RepoScan scan = scan_repo(dir.path());
    const struct {
        const char* path;
        const char* reason;
        FolderKind kind;
    } cases[] = {
        {"specs", "name", FolderKind::Features},
        {"bugs", "name", FolderKind::Bugs},
        {"todo", "name", FolderKind::Tasks},
        {"issues", "", FolderKind::Other},
        {"docs", "", FolderKind::Other},
        {"wiki", "content", FolderKind::Features},
        {"notes", "marker", FolderKind::Mixed},
        {"Bug_Reports", "marker", FolderKind::Bugs},
        {"said-features", "marker", FolderKind::Bugs},
        {"said-mixed", "marker", FolderKind::Mixed},
        {"two-kinds", "marker", FolderKind::Mixed},
        {"empty-marked", "marker", FolderKind::Tasks},
    };
    for (const auto& c : cases) {
        const PlansFolder* record = find_record(scan, c.path);
        ASSERT_TRUE(record) << c.path;
        EXPECT_EQ(record->reason, c.reason) << c.path;
        // An empty reason and an ordinary folder go together: a record is a plans folder exactly
        // when it has a reason.
        EXPECT_EQ(record->is_plans_folder, *c.reason != '\0') << c.path;
        EXPECT_EQ(record->kind, c.kind) << c.path;
    }
    // The counts stand for features, bugs, tasks and items of unknown kind, in that order.
    EXPECT_EQ(find_record(scan, "said-features")->census, (ItemCensus{0, 2, 0, 0}));
    EXPECT_EQ(find_record(scan, "docs")->census, ItemCensus{});
}

TEST(ScanRepo, ContentTestReadsOnlyTheFirstCandidates) {
    TempDir dir;
    // Thirty notes without an id fill the reading limit exactly, so the one real item decides the
    // result only if it is listed before at least one of them.
    for (int i = 0; i < 30; ++i)
        write_file(dir / "notes" / ("note" + std::to_string(i) + ".md"), "# no id\n");
    const fs::path last = dir / "notes/zz-item.md";
    write_file(last, item_text("TASK-0001", "task"));
    // With 31 candidates the listing order decides whether the item is among the first 30.
    std::size_t position = 0, index = 0;
    // The order of a directory listing is unspecified, so the test looks it up instead of assuming
    // that `zz-item.md` comes last. This relies on the scan seeing the same order.
    for (const auto& entry : fs::directory_iterator(dir / "notes")) {
        if (entry.path() == last) position = index;
        ++index;
    }
    // Positions count from 0: at 29 the item is the thirtieth candidate and is read, at 30 it is
    // one too late.
    EXPECT_EQ(find_record(scan_repo(dir.path()), "notes")->is_plans_folder, position < 30);
}

TEST(ScanRepo, PlansFoldersAtDepthTwoAndNestedDownToSix) {
    TempDir dir;
    // Here `.plans` sits at depth 2 and is found. The one in `a/b/c` would be at depth 3, so only
    // `a/b/c` itself is recorded.
    make_folder(dir / "a/b/.plans");
    make_folder(dir / "a/b/c/.plans");
    write_file(dir / ".plans/.quorbel.toml", "kind = \"mixed\"\n");
    write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
    write_file(dir / ".plans/features/FEAT-0001-login/README.md", item_text("FEAT-0001", ""));
    // A Markdown file inside an item's folder is not an item of its own and must not raise the
    // count below.
    write_file(dir / ".plans/features/FEAT-0001-login/images/x.md", "x");
    std::string nested = ".plans/features";
    // The number in each name equals the folder's depth, as `.plans` is 0 and `features` is 1. So
    // `l6` is the last one recorded and `l7` falls outside the limit.
    for (int level = 2; level <= 7; ++level) {
        nested += "/l" + std::to_string(level);
        write_file(dir / nested / ".quorbel.toml", "");
    }
    const RepoScan scan = scan_repo(dir.path());
    EXPECT_EQ(record_paths(scan.folders),
              (std::vector<std::string>{
                  ".plans", ".plans/features", ".plans/features/l2", ".plans/features/l2/l3",
                  ".plans/features/l2/l3/l4", ".plans/features/l2/l3/l4/l5",
                  ".plans/features/l2/l3/l4/l5/l6", "a", "a/b", "a/b/.plans", "a/b/c"}));
    const PlansFolder* features = find_record(scan, ".plans/features");
    EXPECT_EQ(features->parent, ".plans");
    EXPECT_EQ(features->depth, 1u);
    // The item folder counts once through its README and gets no folder record of its own.
    EXPECT_EQ(features->census, (ItemCensus{1, 0, 0, 0}));
    EXPECT_EQ(find_record(scan, ".plans/features/l2/l3/l4/l5/l6")->depth, 6u);
    EXPECT_EQ(find_record(scan, "a/b/.plans")->reason, "name");
}

TEST(ScanRepo, FolderLinksAreNotFollowed) {
    TempDir outside;
    // The target carries a marker, so following the link would add a plans folder to the result
    // and be noticed.
    write_file(outside / "bugs/.quorbel.toml", "kind = \"bugs\"\n");
    TempDir dir;
    make_folder(dir / "real");
    std::error_code ec;
    fs::create_directory_symlink(outside / "bugs", dir / "linked-bugs", ec);
    // Creating links can be refused, for example on Windows without the needed privilege; then
    // there is nothing to test.
    if (ec) GTEST_SKIP() << "no folder links here";
    // A second link one level down shows that the rule holds below the top level as well.
    fs::create_directory_symlink(outside.path(), dir / "real/outside", ec);
    EXPECT_EQ(record_paths(scan_repo(dir.path()).folders), (std::vector<std::string>{"real"}));
}

#ifndef _WIN32
TEST(ScanRepo, LeavesOutFoldersWhoseNamesArentUnicode) {
    TempDir dir;
    // The byte 0xFF never occurs in valid UTF-8. The marker would make this a plans folder if its
    // name could be expressed.
    write_file(dir.path() / "bad\xff" / ".quorbel.toml", "kind = \"bugs\"\n");
    make_folder(dir / "good");
    // The name can't be written as a repository-relative path: a record for it would name its
    // parent folder instead.
    EXPECT_EQ(record_paths(scan_repo(dir.path()).folders), (std::vector<std::string>{"good"}));
}
#endif

TEST(ScanRepo, FindsAndOrdersSpecs) {
    TempDir base;
    // The repo gets a subfolder with a known name because the root's spec, having no heading, is
    // named after its folder.
    const fs::path root = base / "shop";
    write_file(root / "spec.md", "No heading here\n");
    // The heading is found after the front matter, and the closing `##` is not part of the name.
    write_file(root / "Apps/spec.md", "---\ntitle: x\n---\n# Apps spec ##\n");
    // An empty first heading ends the search: the name falls back to the folder `b` and `Later` is
    // not used.
    write_file(root / "a/b/spec.md", "# \n# Later\n");
    write_file(root / "a/b/c/spec.md", "# C\n");
    // Specs are collected down to `a/b/c`; this one lies a level deeper and must be missing from
    // the result.
    write_file(root / "a/b/c/d/spec.md", "# Too deep\n");
    // Specs inside a plans folder are left out, though the folder makes `has_plans` true for the
    // root's spec.
    write_file(root / ".plans/spec.md", "# Inside\n");
    write_file(root / ".plans/features/.quorbel.toml", "");
    write_file(root / ".plans/features/spec.md", "# Inside too\n");
    write_file(root / "backend/.plans/.quorbel.toml", "");
    write_file(root / "backend/SPEC.MD", "# Backend\n");

    const auto specs = scan_repo(root).specs;
    ASSERT_EQ(specs.size(), 5u);
    // The root's spec comes first; the others are sorted by their file path without regard to
    // case. That is why `a/b/c/spec.md` precedes `a/b/spec.md`: at the first difference, `c` sorts
    // before `s`.
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        bool has_plans;
    } expected[] = {
        {"spec.md", "", "shop", true},
        {"a/b/c/spec.md", "a/b/c", "C", false},
        {"a/b/spec.md", "a/b", "b", false},
        {"Apps/spec.md", "Apps", "Apps spec", false},
        {"backend/SPEC.MD", "backend", "Backend", true},
    };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].path, expected[i].path) << i;
        EXPECT_EQ(specs[i].folder, expected[i].folder) << i;
        EXPECT_EQ(specs[i].name, expected[i].name) << i;
        EXPECT_EQ(specs[i].has_plans, expected[i].has_plans) << i;
    }
}

TEST(FindSpecFile, PrefersTheExactName) {
    TempDir dir;
    EXPECT_EQ(find_spec_file(dir.path()), std::nullopt);
    write_file(dir / "Spec.md", "a");
    write_file(dir / "spec.md", "b");
    // A folder that happens to be called `spec.md` must not be taken for a spec.
    make_folder(dir / "sub/spec.md");
    std::size_t listed = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++listed;
    }
    // `Spec.md`, `spec.md` and `sub` make three entries. Where case is ignored the two files are
    // one, leaving two entries and no choice to test; the skip also ends the test before the
    // checks below.
    if (listed < 3) GTEST_SKIP() << "names here are not case-sensitive";
    EXPECT_EQ(find_spec_file(dir.path()), dir / "spec.md");
    EXPECT_EQ(find_spec_file(dir / "sub"), std::nullopt);
    EXPECT_EQ(find_spec_file(dir / "missing"), std::nullopt);
}

TEST(PlansFolderAt, ClassifiesOrRefuses) {
    TempDir dir;
    write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
    const auto record = plans_folder_at(dir.path(), ".plans/bugs");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, ".plans/bugs");
    // Parent and depth are derived even though only this one folder was asked for, and they match
    // what a full scan would give.
    EXPECT_EQ(record->parent, ".plans");
    EXPECT_EQ(record->depth, 1u);
    EXPECT_EQ(record->kind, FolderKind::Bugs);
    EXPECT_EQ(plans_folder_at(dir.path(), ".plans")->parent, std::nullopt);

    const auto missing = plans_folder_at(dir.path(), "nope/x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RepoErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "The folder \u201Cnope/x\u201D doesn't exist.");
    write_file(dir / "file.md", "x");
    // An existing file is refused like a missing folder, whereas a path that leaves the repo is
    // invalid whether or not it exists.
    EXPECT_EQ(plans_folder_at(dir.path(), "file.md").error().kind, RepoErrorKind::NotFound);
    EXPECT_EQ(plans_folder_at(dir.path(), "../x").error().kind, RepoErrorKind::Invalid);
}

TEST(ContainingPlansFolder, StartsAtTheItemFolderAndWalksUp) {
    TempDir dir;
    write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
    write_file(dir / ".plans/bugs/BUG-brave-otter-7K2M-login-crash/README.md", "x");
    write_file(dir / ".plans/bugs/BUG-0007-crash.md", "x");
    write_file(dir / ".plans/bugs/group/sub/notes.md", "x");
    write_file(dir / "top.md", "x");
    write_file(dir / "src/lib/x.md", "x");
    // The three files cover an item folder's README, a bare item file and a note two ordinary
    // folders down. Each must lead to the nearest plans folder, `.plans/bugs`, and not to `.plans`
    // above it.
    for (const char* file : {".plans/bugs/BUG-brave-otter-7K2M-login-crash/README.md",
                             ".plans/bugs/BUG-0007-crash.md", ".plans/bugs/group/sub/notes.md"}) {
        const auto record = containing_plans_folder(dir.path(), dir / file);
        ASSERT_TRUE(record) << file;
        EXPECT_EQ(record->path, ".plans/bugs") << file;
    }
    for (const char* file : {"top.md", "src/lib/x.md"}) {
        const auto outside = containing_plans_folder(dir.path(), dir / file);
        ASSERT_FALSE(outside);
        EXPECT_EQ(outside.error().kind, RepoErrorKind::NotFound);
        // The file is passed as a full path, but the message names it relative to the repo.
        EXPECT_EQ(outside.error().message, std::string(file) + " isn't inside a quorbel folder.");
    }
}

TEST(NewItemTarget, FindsTheNearestPlansFolder) {
    TempDir plain;
    write_file(plain / ".plans/features/FEAT-brave-otter-7K2M-login-crash/README.md", "x");
    make_folder(plain / "backend/.plans/features");
    make_folder(plain / "backend/src");
    // An old-style `plans` folder counts as legacy because it holds a real item; the one in
    // `legacy_code` has only a script and doesn't.
    TempDir legacy;
    write_file(legacy / "plans/features/FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
    TempDir legacy_code;
    write_file(legacy_code / "plans/build.py", "x");
    TempDir both;
    make_folder(both / "plans/bugs");
    make_folder(both / ".plans");
    TempDir neither;

    const struct {
        // A reference, so the temporary folders declared above must outlive the table.
        const TempDir& repo;
        std::optional<std::string_view> selected;
        ItemKind kind;
        // `needs_set_up` is expected when the repo offers no usable plans folder, `target_missing`
        // when the folder for the kind doesn't exist yet. For `backend/.plans` and a bug only the
        // second is true, since `backend/.plans/bugs` is still to be made. In `both`, `.plans`
        // wins although `plans/bugs` already exists.
        NewItemTarget expected;
    } cases[] = {
        {plain,
         ".plans/features/FEAT-brave-otter-7K2M-login-crash/README.md",
         ItemKind::Feature,
         {".plans/features", ".plans", false, false, false}},
        {plain,
         "/backend/src/",
         ItemKind::Feature,
         {"backend/.plans/features", "backend/.plans", false, false, false}},
        // A selected `.plans` is never asked for a `.plans` inside it; its own folder is.
        {plain,
         "backend/.plans",
         ItemKind::Bug,
         {"backend/.plans/bugs", "backend/.plans", false, true, false}},
        {plain, std::nullopt, ItemKind::Task, {".plans/tasks", ".plans", false, true, false}},
        {legacy,
         "plans/features/x.md",
         ItemKind::Feature,
         {"plans/features", "plans", false, false, true}},
        {legacy_code, std::nullopt, ItemKind::Bug, {".plans/bugs", ".plans", true, true, false}},
        {both, std::nullopt, ItemKind::Bug, {".plans/bugs", ".plans", false, true, false}},
        {neither, "src/x.md", ItemKind::Feature, {".plans/features", ".plans", true, true, false}},
    };
    for (const auto& c : cases) {
        const auto target = new_item_target(c.repo.path(), c.selected, c.kind);
        const std::string label(c.selected.value_or("(none)"));
        EXPECT_EQ(target.type_folder, c.expected.type_folder) << label;
        EXPECT_EQ(target.plans_folder, c.expected.plans_folder) << label;
        EXPECT_EQ(target.needs_set_up, c.expected.needs_set_up) << label;
        EXPECT_EQ(target.target_missing, c.expected.target_missing) << label;
        EXPECT_EQ(target.legacy, c.expected.legacy) << label;
    }
    EXPECT_TRUE(has_legacy_plans(legacy.path()));
    // A `.plans` folder next to `plans` ends the legacy state, even though it is empty.
    EXPECT_FALSE(has_legacy_plans(both.path()));
    EXPECT_FALSE(has_legacy_plans(legacy_code.path()));
    EXPECT_FALSE(has_legacy_plans(neither.path()));
}

TEST(FolderNames, DisplayNameAndPlansBelow) {
    TempDir base;
    const fs::path root = base / "shop";
    make_folder(root / "backend");
    EXPECT_EQ(folder_display_name(root, ""), "shop");
    EXPECT_EQ(folder_display_name(root, "backend"), "backend");
    // A path that leaves the repo has no usable folder name, so the general name `Spec` is
    // returned.
    EXPECT_EQ(folder_display_name(root, "../x"), "Spec");

    std::vector<PlansFolder> folders(2);
    folders[0].path = "backend";
    folders[0].is_plans_folder = true;
    folders[1].path = "web/.plans";
    EXPECT_TRUE(has_plans_folder_under("", folders));
    // The folder itself doesn't count, only those below it: `backend` is a plans folder but has
    // none under it.
    EXPECT_FALSE(has_plans_folder_under("backend", folders));
    // `web/.plans` lies below `web` but is not flagged as a plans folder yet; the same question
    // succeeds once the flag is set.
    EXPECT_FALSE(has_plans_folder_under("web", folders));
    folders[1].is_plans_folder = true;
    EXPECT_TRUE(has_plans_folder_under("web", folders));
    // The match is by whole path parts, so `we` doesn't match `web/.plans` although the text
    // starts the same.
    EXPECT_FALSE(has_plans_folder_under("we", folders));
}

TEST(KindFromCensus, OneKindWinsSeveralMix) {
    EXPECT_EQ(kind_from_census({}, FolderKind::Tasks), FolderKind::Tasks);
    // Items of unknown kind never decide: nine of them still leave the fallback in place, and next
    // to three bugs the one below doesn't turn the result into mixed.
    EXPECT_EQ(kind_from_census({0, 0, 0, 9}, FolderKind::Bugs), FolderKind::Bugs);
    EXPECT_EQ(kind_from_census({0, 3, 0, 1}, FolderKind::Features), FolderKind::Bugs);
    EXPECT_EQ(kind_from_census({1, 0, 2, 0}, FolderKind::Features), FolderKind::Mixed);
}
