/*
 * Checks what a newly created item consists of: its front matter, its body template and its folder
 * name. The generated text is compared with golden files and also fed back through the item reader
 * and the kind classifier, so the writer and the readers can't drift apart unnoticed. A change to
 * a template therefore has to keep the golden files, the expected companion values and the
 * classification in step.
 */
#include "plan/newitem.h"

#include <gtest/gtest.h>

#include "plan/classify.h"
#include "plan/items.h"
#include "test_util.h"

// The titles hold a colon and the bare word yes, which both mean something else in YAML when left
// unquoted.
TEST(NewItem, TextMatchesTheGoldenFiles) {
    const struct {
        const char* golden;
        const char* id;
        ItemKind kind;
        const char* title;
    } cases[] = {
        {"new-feature.md", "FEAT-brave-otter-7K2M", ItemKind::Feature, "Login page: crash"},
        {"new-bug.md", "BUG-calm-fox-AB12", ItemKind::Bug, "Crash"},
        {"new-task.md", "TASK-lucky-owl-R4TQ", ItemKind::Task, "yes"},
    };
    for (const auto& c : cases) {
        const auto golden = testutil::read_file(
            testutil::source_file(std::string("core/tests/golden/") + c.golden));
        // Stops before the golden text is dereferenced when the file couldn't be read.
        ASSERT_TRUE(golden) << c.golden;
        EXPECT_EQ(new_item_front_matter(c.id, c.kind, c.title, "2026-11-16") +
                      item_body_template(c.kind, c.title),
                  *golden)
            << c.golden;
    }
}

TEST(NewItem, UnknownKindGetsTheTaskBody) {
    EXPECT_EQ(item_body_template(ItemKind::Unknown, "T"), item_body_template(ItemKind::Task, "T"));
}

// The path has to fit the item's layout: README.md inside a folder that starts with the id.
TEST(NewItem, NewBugReadsBackWithItsCompanionValues) {
    testutil::TempDir repo;
    const auto plans = repo / ".plans/bugs";
    const auto file = plans / "BUG-calm-fox-AB12-crash/README.md";
    const std::string text =
        new_item_front_matter("BUG-calm-fox-AB12", ItemKind::Bug, "Crash", "2026-11-16") +
        item_body_template(ItemKind::Bug, "Crash");
    testutil::write_file(file, text);
    const Item item = item_from_file(repo.path(), plans, FolderKind::Bugs, file, text);
    EXPECT_EQ(item.kind, ItemKind::Bug);
    EXPECT_EQ(item.status, "open");
    EXPECT_EQ(item.fix, "none");
    EXPECT_EQ(item.verified, false);
    EXPECT_EQ(item.approved, false);
    EXPECT_EQ(item.priority, "medium");
    EXPECT_EQ(item.created, "2026-11-16");
    EXPECT_EQ(item.updated, item.created);
    EXPECT_EQ(item.attachment_count, 0u);
    EXPECT_EQ(item.checked, 0u);
    // The bug template brings four boxes, none of them ticked.
    EXPECT_EQ(item.total, 4u);
    EXPECT_EQ(item.item_folder, ".plans/bugs/BUG-calm-fox-AB12-crash");
    EXPECT_EQ(item.title, "Crash");
}

TEST(NewItem, NewFeatureAndTaskStartWithoutBoxesAndScoreForTheirKind) {
    for (ItemKind kind : {ItemKind::Feature, ItemKind::Task, ItemKind::Bug}) {
        const std::string body = item_body_template(kind, "Untitled");
        if (kind != ItemKind::Bug) {
            EXPECT_EQ(count_checkboxes(body).second, 0u);
        }
        // Only the body is passed, with a neutral file name and a mixed folder, so the kind has to
        // come from the template text itself.
        EXPECT_EQ(classify_item_kind(parse_front_matter(body), "x.md", body, FolderKind::Mixed),
                  kind);
    }
}

// Ü, é, ñ and Ø fold to a plain letter, while ß, Æ and ÿ act as separators: Straße gives stra-e. A
// title with nothing usable falls back to item. An unbroken run is cut after 48 letters; the last
// row keeps 47 letters, a dash and one letter, 49 characters in all.
TEST(NewItem, FolderNames) {
    const struct {
        const char* title;
        std::string slug;
    } cases[] = {
        {"Login page: crash on Ümlaut names!", "login-page-crash-on-umlaut-names"},
        {"?!…", "item"},
        {"", "item"},
        {"Café Niño Øre", "cafe-nino-ore"},
        {"Straße", "stra-e"},
        {"ÆSIR ÿes", "sir-es"},
        {"  --Trim--  ", "trim"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu vwxyz",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu-v"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item_folder_name("FEAT-brave-otter-7K2M", c.title),
                  "FEAT-brave-otter-7K2M-" + c.slug)
            << c.title;
}
