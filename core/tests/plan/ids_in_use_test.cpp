/*
 * Checks how the ids taken in a repository are gathered and kept clear of new ones. scan_item_ids
 * gives a row per item file, collect_used_ids folds the ids into an upper-cased set, and
 * new_item_id draws an id outside that set. The first three tests work from the files on disk. The
 * last two first run RepoIndex::read, after which the Repo object holds findings that answer
 * instead of the files, so it matters whether a test opens a fresh Repo or reuses one that was
 * read.
 */
#include "plan/ids_in_use.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/unicode.h"
#include "plan/item_index.h"
#include "plan_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::item_text;
using testutil::TempDir;
using testutil::write_file;

namespace {

Repo open(const TempDir& dir) {
    return *open_repo(dir.path());
}

}  // namespace

// An id from the front matter is rewritten to its standard form, so feat-brave-otter-7k2m comes
// back as FEAT-brave-otter-7K2M. A file with no id in either place, such as notes.md, gives no
// row, and neither does one outside the plans folders, such as the one in src.
TEST(IdsInUse, FrontMatterIdElseTheNameInScanOrder) {
    TempDir dir;
    const fs::path features = dir / ".plans/features";
    write_file(features / ".quorbel.toml", "kind = \"features\"\n");
    write_file(features / "FEAT-brave-otter-7K2M-login/README.md",
               item_text("feat-brave-otter-7k2m", "feature", "2026-03-01"));
    // An id in the front matter that doesn't parse falls back to the folder's name.
    write_file(features / "FEAT-0007-search/README.md",
               item_text("FEAT-zzz", "feature", "2026-01-01"));
    write_file(features / "notes.md", "# No id anywhere\n");
    write_file(dir / "plans/TASK-0003-notes.md", "Just notes.\n");
    write_file(dir / "plans/other.md", item_text("BUG-0002", "bug"));
    write_file(dir / "src/TASK-0009-not-an-item.md", "x");
    // Past the 16 KiB that are read, the front matter isn't closed: the name decides.
    write_file(dir / "plans/BUG-0004-long.md",
               "---\nid: BUG-0005\nnote: " + std::string(20000, 'x') + "\n---\n");

    const Repo repo = open(dir);
    const auto rows = scan_item_ids(repo);
    // The rows come in byte order of their paths here, so TASK-0003-notes.md precedes other.md.
    // The row for FEAT-0007 has no creation date although its file was given one: the date is
    // dropped when the name supplies the id.
    const struct {
        const char* id;
        const char* path;
        std::optional<std::string> created;
    } expected[] = {
        {"FEAT-0007", ".plans/features/FEAT-0007-search/README.md", std::nullopt},
        {"FEAT-brave-otter-7K2M", ".plans/features/FEAT-brave-otter-7K2M-login/README.md",
         "2026-03-01"},
        {"BUG-0004", "plans/BUG-0004-long.md", std::nullopt},
        {"TASK-0003", "plans/TASK-0003-notes.md", std::nullopt},
        {"BUG-0002", "plans/other.md", std::nullopt},
    };
    // ASSERT, since the loop uses the row number to index expected.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].id) << i;
        EXPECT_EQ(repo_relative_path(repo.root(), rows[i].path), expected[i].path) << i;
        EXPECT_EQ(rows[i].created, expected[i].created) << i;
    }
}

TEST(IdsInUse, UsedSetHoldsEachIdOnceUpperCased) {
    TempDir dir;
    write_file(dir / ".plans/features/FEAT-0007-a.md", "no front matter\n");
    write_file(dir / ".plans/features/copy.md", item_text("FEAT-0007", "feature"));
    write_file(dir / ".plans/features/b.md", item_text("FEAT-calm-heron-9XQ2", "feature"));
    const Repo repo = open(dir);
    // Three files give three rows, but FEAT-0007 occurs twice, once from a name and once from
    // front matter, so the set below holds two ids.
    EXPECT_EQ(scan_item_ids(repo).size(), 3u);
    const IdAllocator allocator = collect_used_ids(repo);
    EXPECT_EQ(allocator.used,
              (std::unordered_set<std::string>{"FEAT-0007", "FEAT-CALM-HERON-9XQ2"}));
}

TEST(IdsInUse, NewIdAvoidsEveryIdInUse) {
    TempDir dir;
    const Repo repo = open(dir);
    std::string first;
    {
        testutil::ScopedEnv seed("QUORBEL_ID_SEED", "42");
        first = new_item_id(repo, ItemKind::Bug);
    }
    ASSERT_TRUE(first.starts_with("BUG-"));
    // This Repo was never read through RepoIndex, so the file written here is what tells the
    // second draw that the first id is taken.
    write_file(dir / ".plans/bugs/taken.md", item_text(first, "bug"));
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "42");
    const std::string second = new_item_id(repo, ItemKind::Bug);
    EXPECT_NE(second, first);
    EXPECT_TRUE(parse_item_id(second));
}

// After a reading, the ids come from what it found (every id the files give, and more) instead
// of reading every item again, and each id drawn is noted there.
TEST(IdsInUse, AfterAReadingItsFindingsServeAndNoteTheIdsDrawn) {
    TempDir dir;
    write_file(dir / ".plans/features/FEAT-brave-otter-7K2M-login/README.md",
               item_text("feat-brave-otter-7k2m", "feature", "2026-03-01"));
    write_file(dir / ".plans/features/FEAT-0007-search/README.md",
               item_text("FEAT-zzz", "feature", "2026-01-01"));
    write_file(dir / ".plans/bugs/BUG-0004-long.md", "no front matter\n");
    write_file(dir / ".plans/bugs/other.md", item_text("BUG-0002", "bug"));
    // This Repo keeps the findings of the reading. The fresh one opened for from_disk has none and
    // scans the files, which makes the two sources comparable.
    const Repo read = open(dir);
    ASSERT_TRUE(RepoIndex::read(read));
    const IdAllocator from_disk = collect_used_ids(open(dir));
    const IdAllocator from_findings = collect_used_ids(read);
    // The four are FEAT-BRAVE-OTTER-7K2M, FEAT-0007, BUG-0004 and BUG-0002. FEAT-zzz doesn't
    // parse, so it isn't among them.
    ASSERT_EQ(from_disk.used.size(), 4u);
    for (const std::string& id : from_disk.used) EXPECT_TRUE(from_findings.used.contains(id)) << id;

    std::string first, second;
    {
        testutil::ScopedEnv seed("QUORBEL_ID_SEED", "42");
        first = new_item_id(read, ItemKind::Bug);
    }
    {
        testutil::ScopedEnv seed("QUORBEL_ID_SEED", "42");
        second = new_item_id(read, ItemKind::Bug);
    }
    // No file was written for the first id, so the note in the findings is what shows it as taken.
    EXPECT_NE(second, first);
    EXPECT_TRUE(collect_used_ids(read).used.contains(unicode_upper(first)));
}

// A reload that rereads changed item files adds the new ids they give to what the reading found,
// keeping the ids drawn since, and leaves the findings as they are when the ids are known.
TEST(IdsInUse, ARereadAddsNewIdsToTheFindingsAndKeepsTheNotedOnes) {
    TempDir dir;
    const fs::path features = dir / ".plans/features";
    write_file(features / ".quorbel.toml", "kind = \"features\"\n");
    write_file(features / "FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
    write_file(features / "FEAT-0002-b.md", item_text("FEAT-0002", "feature"));
    // An hour back, so that the rewrites below get a different modification time even where the
    // file clock is coarse.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"FEAT-0001-a.md", "FEAT-0002-b.md"})
        fs::last_write_time(features / name, past);
    const Repo repo = open(dir);
    std::optional<RepoIndex> index = RepoIndex::read(repo);
    ASSERT_TRUE(index);

    // Holding the old findings lets the check below compare pointers: the same pointer means
    // nothing new was published. It also keeps the object alive, so a replacement can't end up at
    // the same address.
    const std::shared_ptr<const RepoFindings> read = repo.findings();
    write_file(features / "FEAT-0001-a.md", item_text("FEAT-0002", "feature", "2026-01-01"));
    EXPECT_FALSE(index->refresh(repo, {".plans/features/FEAT-0001-a.md"}, false));
    EXPECT_EQ(repo.findings(), read) << "no new id: nothing to publish";

    const std::string noted = unicode_upper(new_item_id(repo, ItemKind::Task));
    // The id is written in lower case, yet the findings must hold it as FEAT-0040, and just once.
    write_file(features / "FEAT-0002-b.md", item_text("feat-0040", "feature"));
    EXPECT_FALSE(index->refresh(repo, {".plans/features/FEAT-0002-b.md"}, false));
    const IdAllocator used = collect_used_ids(repo);
    // FEAT-0001 has to stay in use although its file's front matter now says FEAT-0002. The
    // c_str() gives the list a single element type.
    for (const std::string id : {"FEAT-0001", "FEAT-0002", "FEAT-0040", noted.c_str()})
        EXPECT_TRUE(used.used.contains(id)) << id;
    EXPECT_EQ(std::count(repo.findings()->ids.begin(), repo.findings()->ids.end(), "FEAT-0040"), 1);
}
