/*
 * Writes item files into a temporary repository, opens it and checks which of them share an id.
 * The groups come back ordered by id, the items within a group from oldest to newest, and an id
 * that a single file has forms no group.
 */
#include "plan/duplicates.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"
#include "test_util.h"

using testutil::item_text;
using testutil::TempDir;
using testutil::write_file;

TEST(DuplicateIds, GroupsOrderedByIdThenOldestFirst) {
    TempDir dir;
    const auto plans = dir / ".plans";
    // The later date is on the folder whose path sorts first, so ordering by path alone would give
    // these two the wrong way round.
    write_file(plans / "features/FEAT-brave-otter-7K2M-a/README.md",
               item_text("FEAT-brave-otter-7K2M", "feature", "2026-03-01"));
    write_file(plans / "features/FEAT-brave-otter-7K2M-b/README.md",
               item_text("FEAT-brave-otter-7K2M", "feature", "2026-02-01"));
    // No created date counts as older than any date; two undated items go by path.
    write_file(plans / "features/zz.md", item_text("FEAT-brave-otter-7K2M", "feature"));
    // Without front matter the id comes from the name: the folder's for this README.md, the file's
    // for the next item. Neither has a date, so BUG-0001-a.md goes first by path.
    write_file(plans / "bugs/BUG-0001-x/README.md", "no front matter\n");
    write_file(plans / "bugs/BUG-0001-a.md", "no front matter\n");
    write_file(plans / "tasks/t1.md", item_text("TASK-0002", "task", "2026-01-01"));
    write_file(plans / "tasks/t2.md", item_text("TASK-0002", "task", "2025-12-31"));
    write_file(plans / "tasks/unique.md", item_text("TASK-0003", "task"));

    const auto groups = group_items_by_id(*open_repo(dir.path()));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].id, "BUG-0001");
    EXPECT_EQ(groups[0].items, (std::vector<std::string>{".plans/bugs/BUG-0001-a.md",
                                                         ".plans/bugs/BUG-0001-x/README.md"}));
    EXPECT_EQ(groups[1].id, "FEAT-brave-otter-7K2M");
    EXPECT_EQ(groups[1].items,
              (std::vector<std::string>{".plans/features/zz.md",
                                        ".plans/features/FEAT-brave-otter-7K2M-b/README.md",
                                        ".plans/features/FEAT-brave-otter-7K2M-a/README.md"}));
    EXPECT_EQ(groups[2].id, "TASK-0002");
    EXPECT_EQ(groups[2].items,
              (std::vector<std::string>{".plans/tasks/t2.md", ".plans/tasks/t1.md"}));
}

// All three share the number 0001; the different prefixes are enough to keep the ids apart.
TEST(DuplicateIds, NoneWhenEveryIdIsUnique) {
    TempDir dir;
    write_file(dir / ".plans/features/a.md", item_text("FEAT-0001", "feature"));
    write_file(dir / ".plans/bugs/b.md", item_text("BUG-0001", "bug"));
    write_file(dir / ".plans/tasks/c.md", item_text("TASK-0001", "task"));
    EXPECT_TRUE(group_items_by_id(*open_repo(dir.path())).empty());
}
