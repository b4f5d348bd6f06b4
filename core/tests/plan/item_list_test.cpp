/*
 * Checks on small repositories written by hand in which order items are listed, which ones the
 * open and done filters let through, and how a single item is opened or refused. Results are cut
 * down to plain lists of ids, titles or paths, so an expectation reads as the list a user would
 * see. The fixture writes its repository anew for each test, so files added by one test don't
 * reach another.
 */
#include "plan/item_list.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

namespace {

// The lines must end with a newline, or the closing dashes would join the last of them.
std::string front(const std::string& lines) {
    return "---\n" + lines + "---\n";
}

std::vector<std::string> titles_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    // Shows the title where an item has no id, so an expected list also tells which ids were
    // accepted.
    for (const auto& item : items) out.push_back(item.id.value_or(item.title));
    return out;
}

std::vector<std::string> paths_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.path);
    return out;
}

}  // namespace

TEST(ItemOrder, ValidIdsFirstThenTitles) {
    TempDir dir;
    const auto features = dir / ".plans/features";
    write_file(features / ".quorbel.toml", "kind = \"features\"\n");
    // The file names run against the expected order, so the order of the directory alone can't
    // pass.
    write_file(features / "a.md", front("id: FEAT-0012\ntitle: Twelve\n"));
    write_file(features / "b.md", front("id: FEAT-0003\ntitle: Three\n"));
    write_file(features / "c.md", front("id: FEAT-brave-otter-7K2M\ncreated: 2026-03-01\n"));
    write_file(features / "d/README.md", front("id: FEAT-calm-heron-9XQ2\n"));
    // This id isn't accepted, so the item shows up as Zebra among those ordered by title. It comes
    // after apple because case is ignored; by bytes a capital Z would come first.
    write_file(features / "e.md", front("id: NOT-AN-ID\ntitle: Zebra\n"));
    write_file(features / "f.md", front("title: apple\n"));
    // Expected before the item created on 2026-03-01, and the one without a date after both; the
    // numbered ids come ahead of all three.
    write_file(features / "g.md", front("id: FEAT-able-crow-4ABC\ncreated: 2025-12-31\n"));
    const Repo repo = *open_repo(dir.path());
    const auto items = list_folder_items(repo, ".plans/features");
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(titles_of(*items),
              (std::vector<std::string>{"FEAT-0003", "FEAT-0012", "FEAT-able-crow-4ABC",
                                        "FEAT-brave-otter-7K2M", "FEAT-calm-heron-9XQ2", "apple",
                                        "Zebra"}));
}

TEST(ItemOrder, MixedFolderSortsByKindWhateverTheDates) {
    TempDir dir;
    const auto mixed = dir / ".plans";
    write_file(mixed / ".quorbel.toml", "kind = \"mixed\"\n");
    // The dates run against the kinds: the feature from 2027 must come first and this task from
    // 2020 after the bugs, with the item without an id last. Of the two bugs the numbered one
    // leads.
    write_file(mixed / "1.md", front("id: TASK-tidy-frog-1AAA\ncreated: 2020-01-01\n"));
    write_file(mixed / "2.md", front("id: BUG-0002\n"));
    write_file(mixed / "3.md", front("title: no id\n"));
    write_file(mixed / "4.md", front("id: FEAT-wise-owl-2BBB\ncreated: 2027-01-01\n"));
    write_file(mixed / "5.md", front("id: BUG-bold-fox-3CCC\ncreated: 2021-01-01\n"));
    const Repo repo = *open_repo(dir.path());
    EXPECT_EQ(titles_of(*list_folder_items(repo, ".plans")),
              (std::vector<std::string>{"FEAT-wise-owl-2BBB", "BUG-0002", "BUG-bold-fox-3CCC",
                                        "TASK-tidy-frog-1AAA", "no id"}));

    // Titles that differ in case alone are equivalent, so neither may come before the other; a
    // stable sort then leaves them as they were.
    Item a, b;
    a.title = "b";
    b.title = "B";
    EXPECT_FALSE(compare_items(a, b));
    EXPECT_FALSE(compare_items(b, a));
}

class ItemLists : public testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        write_file(dir / ".plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
        write_file(dir / ".plans/tasks/.quorbel.toml", "kind = \"tasks\"\n");
        write_file(dir / ".plans/features/FEAT-0001-a/README.md",
                   front("id: FEAT-0001\ntype: feature\nimplementation: done\n"));
        write_file(dir / ".plans/features/FEAT-0002-b/README.md",
                   front("id: FEAT-0002\ntype: feature\nstatus: planned\n"));
        write_file(dir / ".plans/bugs/BUG-0001-c.md",
                   front("id: BUG-0001\ntype: bug\nstatus: confirmed\nfix: fixed\n"));
        write_file(dir / ".plans/bugs/BUG-0002-d.md", front("id: BUG-0002\ntype: bug\n"));
        write_file(dir / ".plans/tasks/TASK-0001-e.md",
                   front("id: TASK-0001\ntype: task\nstatus: done\n"));
        write_file(dir / ".plans/tasks/TASK-0002-f.md", front("id: TASK-0002\ntype: task\n"));
        // These bytes aren't valid UTF-8. The file is expected in none of the lists, and opening
        // it by name must fail.
        write_file(dir / ".plans/tasks/bad.md", "\xff\xfe not text");
        write_file(dir / "backend/.plans/.quorbel.toml", "kind = \"mixed\"\n");
        write_file(dir / "backend/.plans/sub/.quorbel.toml", "kind = \"mixed\"\n");
        write_file(dir / "backend/.plans/sub/FEAT-0009-nested.md",
                   front("id: FEAT-0009\ntype: feature\n"));
        // Opens the repository again now that its files exist; the member's initializer ran on the
        // empty directory.
        repo = *open_repo(dir.path());
    }
    // Must stay ahead of `repo`, whose initializer uses it, as members are initialized in the
    // order they are declared.
    TempDir dir;
    Repo repo = *open_repo(dir.path());
};

TEST_F(ItemLists, FiltersOverTheWholeRepository) {
    EXPECT_EQ(paths_of(list_all_items(repo, ItemFilter::All)),
              (std::vector<std::string>{
                  ".plans/bugs/BUG-0001-c.md", ".plans/bugs/BUG-0002-d.md",
                  ".plans/features/FEAT-0001-a/README.md", ".plans/features/FEAT-0002-b/README.md",
                  ".plans/tasks/TASK-0001-e.md", ".plans/tasks/TASK-0002-f.md",
                  "backend/.plans/sub/FEAT-0009-nested.md"}));
    // Items without a status, such as BUG-0002, count as open. The four here and the three done
    // ones make up the seven listed above.
    EXPECT_EQ(titles_of(list_all_items(repo, ItemFilter::Open)),
              (std::vector<std::string>{"BUG-0002", "FEAT-0002", "TASK-0002", "FEAT-0009"}));
    // Each kind is done through another field: the bug by `fix: fixed` although its status is
    // confirmed, the feature by `implementation: done`, the task by `status: done`.
    EXPECT_EQ(titles_of(list_all_items(repo, ItemFilter::Done)),
              (std::vector<std::string>{"BUG-0001", "FEAT-0001", "TASK-0001"}));
    const auto nested = list_all_items(repo, ItemFilter::All).back();
    EXPECT_EQ(nested.plans_folder, "backend/.plans/sub");
}

TEST_F(ItemLists, OneFolderWithAFilter) {
    const auto open = list_items_filtered(repo, ".plans/bugs", ItemFilter::Open);
    ASSERT_TRUE(open);
    EXPECT_EQ(titles_of(*open), (std::vector<std::string>{"BUG-0002"}));
    // The outer folder exists but its one item belongs to the inner one, so the result is an empty
    // list and not an error, unlike the unknown folder below.
    EXPECT_TRUE(list_items_filtered(repo, "backend/.plans", ItemFilter::All)->empty());
    const auto missing = list_items_filtered(repo, "nowhere", ItemFilter::All);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RepoErrorKind::NotFound);
    // A path that leads out of the repository is Invalid, which is kept apart from NotFound.
    EXPECT_EQ(list_folder_items(repo, "../x").error().kind, RepoErrorKind::Invalid);

    // An item with nothing set isn't known to be done, so it counts as open.
    Item unknown;
    EXPECT_TRUE(item_matches_filter(ItemFilter::Open, unknown));
    EXPECT_FALSE(item_matches_filter(ItemFilter::Done, unknown));
}

TEST_F(ItemLists, LoadingOneItem) {
    const auto item = open_item(repo, ".plans/bugs/BUG-0001-c.md");
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(item->id, "BUG-0001");
    EXPECT_EQ(item->plans_folder, ".plans/bugs");
    EXPECT_EQ(item->kind, ItemKind::Bug);
    // Takes a full path, where `open_item` takes one relative to the repository; the item's folder
    // comes back relative either way.
    const auto folder_item =
        load_item(repo.root(), repo.root() / ".plans/features/FEAT-0002-b/README.md");
    ASSERT_TRUE(folder_item);
    EXPECT_EQ(folder_item->item_folder, ".plans/features/FEAT-0002-b");

    // The file exists and can be read, so the refusal comes from its lying in no plans folder.
    write_file(dir / "notes.md", "# Notes\n");
    const auto outside = open_item(repo, "notes.md");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "notes.md isn't inside a quorbel folder.");
    // Text that can't be decoded is an Io error, while an absolute path is refused as Invalid.
    EXPECT_EQ(open_item(repo, ".plans/tasks/bad.md").error().kind, RepoErrorKind::Io);
    EXPECT_EQ(open_item(repo, "/etc/passwd").error().kind, RepoErrorKind::Invalid);
}
