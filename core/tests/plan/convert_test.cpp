/*
 * Runs `convert_to_item_folder` on real files in a temporary repo and compares what is on disk
 * afterwards. A successful conversion turns a single Markdown file into a folder with a README.md,
 * fills in front matter and adjusts relative links. The fixture supplies the plans folders and a
 * set date, so whole files can be compared as text. Refusals and repeated calls are checked with
 * disk snapshots taken before and after.
 */
#include "plan/convert.h"

#include <gtest/gtest.h>

#include "disk_snapshot.h"
#include "plan/frontmatter.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::disk_snapshot;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Each test gets its own repo with a mixed `.plans` and one subfolder for each kind. The repo is
// opened while the members are built, so the folders from `SetUp` appear only after that.
class Convert : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* kind : {"features", "bugs", "tasks"})
            write_file(dir / ".plans" / kind / ".quorbel.toml",
                       std::string("kind = \"") + kind + "\"\n");
        // With a mixed parent, a file placed directly in `.plans` gets no kind from its folder;
        // the refusal test depends on this.
        write_file(dir / ".plans/.quorbel.toml", "kind = \"mixed\"\n");
    }
    // The converted item's front matter value of `key`, as text.
    std::string value(const Item& item, const std::string& key) const {
        const auto text = read_file(repo.root() / item.path);
        return front_matter_string(parse_front_matter(text.value_or("")), key).value_or("<none>");
    }
    // Sets the day that the tests expect in `created` and `updated`; without it the exact text
    // comparison would change from day to day.
    testutil::ScopedEnv date{"QUORBEL_TODAY", "2026-04-02"};
    // Must stay above `repo`: members are built in order of declaration, and `repo` is opened from
    // this path.
    TempDir dir;
    Repo repo = *open_repo(dir.path());
};

}  // namespace

TEST_F(Convert, ABareFileBecomesAnItemFolder) {
    write_file(dir / ".plans/bugs/login-crash.md",
               "# Login crashes\n\n![](images/a.png) [n](notes.md \"T\") [s](../spec.md) "
               "[h](#x) [w](https://x.org/a)\n");
    const auto item = convert_to_item_folder(repo, ".plans/bugs/login-crash.md");
    ASSERT_TRUE(item) << item.error().message;
    ASSERT_TRUE(item->id);
    const auto parsed = parse_item_id(*item->id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, ItemKind::Bug);
    // A newly made id carries no number, unlike ids such as BUG-0001.
    EXPECT_EQ(parsed->number, std::nullopt);
    // The folder name is the id plus the title in slug form. The title comes from the heading,
    // hence `login-crashes` although the file was `login-crash.md`.
    EXPECT_EQ(item->path, ".plans/bugs/" + *item->id + "-login-crashes/README.md");
    EXPECT_EQ(item->item_folder, ".plans/bugs/" + *item->id + "-login-crashes");
    // The README lies one folder deeper than the old file, so relative links gain one `../`:
    // `images/a.png` becomes `../images/a.png` and `../spec.md` becomes `../../spec.md`. The
    // anchor, the web address and the link title stay as they were.
    EXPECT_EQ(*read_file(repo.root() / item->path),
              "---\nid: " + *item->id +
                  "\ntype: bug\ntitle: Login crashes\nstatus: open\nfix: none\nverified: no\n"
                  "approved: no\ncreated: 2026-04-02\nupdated: 2026-04-02\n---\n\n"
                  "# Login crashes\n\n![](../images/a.png) [n](../notes.md \"T\") "
                  "[s](../../spec.md) [h](#x) [w](https://x.org/a)\n");
    EXPECT_FALSE(fs::exists(repo.root() / ".plans/bugs/login-crash.md"));
    const fs::path folder = repo.root() / *item->item_folder;
    // The conversion doesn't create empty `images` or `attachments` folders in advance.
    EXPECT_FALSE(fs::exists(folder / "images"));
    EXPECT_FALSE(fs::exists(folder / "attachments"));

    // Done already: the second call finds the item folder and writes nothing.
    const auto before = disk_snapshot(repo.root());
    const auto again = convert_to_item_folder(repo, item->path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, item->path);
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

TEST_F(Convert, FillsOnlyWhatIsMissing) {
    // Values already present are kept, even odd ones such as `verified: maybe`, and the missing
    // ones follow from them: `status: Done` yields `done: yes` and `approved: yes`. A title that
    // is a list can't serve as text, so `epic.md` takes its title from the file name. In `done.md`
    // the explicit `approved: no` keeps the status at `proposed` although the implementation is
    // done.
    const struct {
        const char* file;
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {".plans/tasks/tidy.md",
         "---\ntype: task\nstatus: Done\n---\n# Tidy\n",
         {{"status", "Done"}, {"done", "yes"}, {"approved", "yes"}, {"title", "Tidy"}}},
        {".plans/features/wrong-id.md",
         "---\nid: BUG-0001\ntype: feature\ntitle: Wrong\ncreated: 2025-01-01\n---\n",
         {{"type", "feature"},
          {"implementation", "none"},
          {"approved", "no"},
          {"status", "proposed"},
          {"created", "2025-01-01"},
          {"updated", "2026-04-02"}}},
        {".plans/features/epic.md",
         "---\ntype: epic\ntitle: [not, text]\n---\n",
         {{"type", "epic"}, {"title", "epic"}, {"status", "proposed"}}},
        {".plans/bugs/dup.md",
         "---\ntype: bug\nstatus: duplicate\nverified: maybe\n---\n",
         {{"fix", "wont-fix"}, {"verified", "maybe"}, {"approved", "yes"}, {"title", "dup"}}},
        {".plans/features/done.md",
         "---\ntype: feature\nimplementation: done\napproved: no\n---\n",
         {{"status", "proposed"}, {"implementation", "done"}, {"approved", "no"}}},
    };
    for (const auto& c : cases) {
        write_file(dir / c.file, c.text);
        const auto item = convert_to_item_folder(repo, c.file);
        ASSERT_TRUE(item) << c.file << ": " << item.error().message;
        for (const auto& [key, expected] : c.expected)
            EXPECT_EQ(value(*item, key), expected) << c.file << " " << key;
        EXPECT_FALSE(fs::exists(repo.root() / c.file));
    }
    // This file was never written, so there is nothing to convert.
    const auto fresh = convert_to_item_folder(repo, ".plans/features/FEAT-0005-x.md");
    EXPECT_FALSE(fresh);
    for (const auto& entry : fs::directory_iterator(repo.root() / ".plans/features")) {
        const std::string name = entry.path().filename().string();
        // The id BUG-0001 contradicts `type: feature`, so the item must get a new id. The folder
        // name starts with that id, which makes the prefix enough to check.
        if (name.find("wrong") != std::string::npos) {
            EXPECT_TRUE(name.starts_with("FEAT-")) << name;
        }
    }
}

TEST_F(Convert, ATakenFolderNameGetsANumberAndLinksInTheFrontMatterStay) {
    // Occupies the exact name that id BUG-0001 and title X would produce, which forces the `-2`
    // ending.
    write_file(dir / ".plans/bugs/BUG-0001-x/keep.txt", "keep");
    write_file(dir / ".plans/bugs/x.md",
               "---\nid: BUG-0001\ntitle: X\nsee: \"[a](images/a.png)\"\n---\n[a](images/a.png)\n");
    const auto item = convert_to_item_folder(repo, ".plans/bugs/x.md");
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(item->path, ".plans/bugs/BUG-0001-x-2/README.md");
    EXPECT_EQ(item->id, "BUG-0001");
    const std::string text = *read_file(repo.root() / item->path);
    // Only the body's link is moved; the same link text inside the front matter is a plain value
    // and must survive unchanged.
    EXPECT_NE(text.find("see: \"[a](images/a.png)\"\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("---\n[a](../images/a.png)\n"));
    EXPECT_EQ(read_file(repo.root() / ".plans/bugs/BUG-0001-x/keep.txt"), "keep");
    // One entry means the taken folder still holds just `keep.txt`, so no README was put into it.
    EXPECT_EQ(std::distance(fs::directory_iterator(repo.root() / ".plans/bugs/BUG-0001-x"),
                            fs::directory_iterator()),
              1);
}

TEST_F(Convert, RefusedConversionsWriteNothing) {
    write_file(dir / "notes.md", "# Notes\n");
    // The unclosed `[` spoils the front matter, so its `type: bug` can't be used and the request
    // for a type is expected.
    write_file(dir / ".plans/broken.md", "---\ntype: bug\nid: [\n---\n# Broken\n");
    write_file(dir / ".plans/unclear.md", "Nothing to go by.\n");
    const auto before = disk_snapshot(repo.root());
    const struct {
        const char* path;
        RepoErrorKind kind;
        const char* message;
    } cases[] = {
        {"notes.md", RepoErrorKind::NotFound, "notes.md isn't inside a quorbel folder."},
        {".plans/broken.md", RepoErrorKind::Invalid,
         "Set the item's type (feature or bug) before converting it."},
        {".plans/unclear.md", RepoErrorKind::Invalid,
         "Set the item's type (feature or bug) before converting it."},
        {"../x.md", RepoErrorKind::Invalid, "\u201C../x.md\u201D isn't a path inside the repo"},
    };
    for (const auto& c : cases) {
        const auto result = convert_to_item_folder(repo, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, c.kind) << c.path;
        EXPECT_EQ(result.error().message, c.message) << c.path;
    }
    // The path lies in a plans folder but the file doesn't exist, which is reported as a read
    // failure, in contrast to `notes.md`, which exists outside such a folder.
    EXPECT_EQ(convert_to_item_folder(repo, ".plans/missing.md").error().kind, RepoErrorKind::Io);
    // The snapshot was taken after the input files were written, so one comparison covers the five
    // refusals above.
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}
