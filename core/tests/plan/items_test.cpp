/*
 * Checks how item files are found on disk and how one file becomes an item with title, kind,
 * status and counts. The scan tests build small folder trees and compare sorted relative paths,
 * which pins both the selection and the order. The others feed text to the checklist, status and
 * item readers, and write a real file where names or attachments on disk play a part. No state is
 * shared: a test that needs the disk makes its own temporary folder.
 */
#include "plan/items.h"

#include <gtest/gtest.h>

#include "plan/repo.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Makes the paths relative to the plans folder, so expected lists don't depend on the temporary
// folder's location. The order is left as the scan returned it, because several tests check that
// order.
std::vector<std::string> relative_item_files(const fs::path& plans, std::size_t limit = 5000) {
    std::vector<std::string> out;
    for (const auto& file : list_item_files(plans, limit))
        out.push_back(repo_relative_path(plans, file));
    return out;
}

// Writes the text and passes the same text on, so the file and the argument agree. Repeated calls
// with one path overwrite the file, which lets a table of cases share a name.
Item read_item(const TempDir& dir, const fs::path& plans, FolderKind kind,
               const std::string& relative, const std::string& text) {
    const fs::path file = dir / relative;
    write_file(file, text);
    return item_from_file(dir.path(), plans, kind, file, text);
}

}  // namespace

// At the top level README, AGENTS, CLAUDE and CHANGELOG files are left out whatever their letter
// case, as are hidden files and other extensions; .MD and .markdown both count as Markdown.
TEST(ItemFiles, ScanFindsItemFilesAndFolderItems) {
    TempDir dir;
    const auto plans = dir / "plans";
    for (const char* name : {"README.md", "AGENTS.md", "claude.MD", "notes.MD", ".hidden.md",
                             "CHANGELOG.md", "picture.png", "x.markdown"})
        write_file(plans / name, "x");
    // A README makes the folder one item, so extra.md beside it isn't listed separately.
    write_file(plans / "login/README.md", "x");
    write_file(plans / "login/extra.md", "x");
    // These folder names are passed over without being entered; Assets shows that the comparison
    // ignores letter case.
    for (const char* skipped : {"node_modules/a.md", ".cache/a.md", "_archive/a.md", "images/a.md",
                                "Assets/a.md", "build/a.md"})
        write_file(plans / skipped, "x");
    write_file(plans / "group/sub/deep/README.md", "x");
    write_file(plans / "group/sub/page.md", "x");
    write_file(plans / "group/sub/deeper/level/README.md", "x");
    write_file(plans / "group/README.MD.bak", "x");
    // This file makes group an item folder, which hides the whole sub tree below it in the first
    // expected list. The .bak file doesn't have that effect.
    write_file(plans / "group/index.md", "x");
    write_file(plans / "group2/readme.md", "x");
    write_file(plans / "tasks/todo.md", "x");

    EXPECT_EQ(relative_item_files(plans),
              (std::vector<std::string>{"group/index.md", "group2/readme.md", "login/README.md",
                                        "notes.MD", "x.markdown"}));

    // Below the top level, README-like names are items again, and folders are entered.
    fs::remove(plans / "group/index.md");
    // With index.md gone, group is an ordinary folder. The scan reaches group/sub/deep/README.md,
    // three folders down, but not group/sub/deeper/level/README.md, four folders down.
    const auto files = relative_item_files(plans);
    EXPECT_EQ(files, (std::vector<std::string>{"group/sub/deep/README.md", "group/sub/page.md",
                                               "group2/readme.md", "login/README.md", "notes.MD",
                                               "x.markdown"}));
}

// The files are created out of order, yet a limit of 2 gives a.md and b.md. The entries must
// therefore be sorted before the cut, or the result would depend on the order in which the file
// system lists them.
TEST(ItemFiles, ScanStopsAtTheLimit) {
    TempDir dir;
    for (const char* name : {"c.md", "a.md", "b.md", "d.md"}) write_file(dir / "p" / name, "x");
    EXPECT_EQ(relative_item_files(dir / "p", 2), (std::vector<std::string>{"a.md", "b.md"}));
}

// The limit counts files, not entries: folders that give none don't use it up.
TEST(ItemFiles, ScanStopsAtTheLimitPastEntriesThatGiveNoFile) {
    TempDir dir;
    std::vector<std::string> expected;
    for (int n = 0; n < 40; ++n) {
        // The leading zero keeps name order equal to number order; without it item10 would sort
        // before item2.
        const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
        // An underscore sorts before a letter, so all 40 skipped folders come ahead of the first
        // item. A limit of 25 applied to entries would be used up before any file was found.
        write_file(dir / "p" / ("_archive" + number) / "a.md", "x");
        write_file(dir / "p" / ("item" + number + ".md"), "x");
        if (n < 25) expected.push_back("item" + number + ".md");
    }
    EXPECT_EQ(relative_item_files(dir / "p", 25), expected);
}

// Paths are compared one name at a time, not as whole strings. As plain text g-x.md would precede
// g/a.md, because a hyphen sorts before a slash; by names, g is a prefix of g-x.md and comes
// first. The same rule puts g/sub/README.md before g/sub-b.md.
TEST(ItemFiles, ScanOrdersByPathNameByName) {
    TempDir dir;
    for (const char* name : {"g.md", "g-x.md", "g/a.md", "g/sub/README.md", "g/sub-b.md"})
        write_file(dir / "p" / name, "x");
    // A marker makes a folder with a text file a plans folder of its own, whatever its name.
    write_file(dir / "p/g-marked/README.md", "x");
    write_file(dir / "p/g-marked/.quorbel.toml", "kind = \"bugs\"\n");
    EXPECT_EQ(
        relative_item_files(dir / "p"),
        (std::vector<std::string>{"g/a.md", "g/sub/README.md", "g/sub-b.md", "g-x.md", "g.md"}));
}

// The linked folder contains a README and the linked file is Markdown, so both would be listed if
// links were followed. That keeps a scan from leaving the plans folder.
TEST(ItemFiles, LinksAreNeitherItemsNorFolders) {
    TempDir dir;
    write_file(dir / "target/README.md", "x");
    write_file(dir / "real.md", "x");
    fs::create_directories(dir / "p");
    std::error_code ec;
    fs::create_directory_symlink(dir / "target", dir / "p/linked", ec);
    // Creating links can need a privilege or a capable file system, so the test is skipped instead
    // of failing there.
    if (ec) GTEST_SKIP() << "no symbolic links here";
    fs::create_symlink(dir / "real.md", dir / "p/link.md", ec);
    write_file(dir / "p/own.md", "x");
    EXPECT_EQ(relative_item_files(dir / "p"), (std::vector<std::string>{"own.md"}));
}

// Only the images and attachments folders are searched, to any depth shown here. Names starting
// with a dot are left out, whether file or folder, which also covers the temporary file in the
// list. The result is sorted across both folders.
TEST(ItemFiles, AttachmentFilesOnDisk) {
    TempDir dir;
    for (const char* name :
         {"images/a.png", "images/diagrams/flow.png", "images/.hidden.png", "attachments/b.txt",
          "attachments/.secret/c.txt", "attachments/.b.txt.quorbel-tmp", "other/d.txt"})
        write_file(dir / name, "x");
    EXPECT_EQ(list_attachment_files(dir.path()),
              (std::vector<std::string>{"attachments/b.txt", "images/a.png",
                                        "images/diagrams/flow.png"}));
    // Missing attachment folders are the normal case for an item and give an empty list, not an
    // error.
    TempDir empty;
    EXPECT_TRUE(list_attachment_files(empty.path()).empty());
}

// Covers bullets and numbers as list markers, nesting, near misses and fenced code. A fence is
// closed only by its own character in at least the same length: the tildes don't end the backtick
// block, the four backticks do, and the last fence stays open and hides everything to the end.
TEST(Checklist, CountsBoxesOutsideCode) {
    const std::string text =
        "- [ ] a\n"
        "* [x] b\n"
        "12. [X] c\r\n"
        "3) [ ] d\n"
        "    - [ ] nested\n"
        "- [ ]\n"
        "- [ ]   \n"
        "-  [ ] two spaces\n"
        "-[ ] e\n"
        "> - [ ] f\n"
        "- [ ]e\n"
        "```\n"
        "- [ ] in code\n"
        "~~~\n"
        "- [x] still code\n"
        "````\n"
        "- [ ] after\n"
        "~~~~\n"
        "- [ ] hidden by an unclosed fence\n";
    const auto entries = parse_checklist(text);
    ASSERT_EQ(entries.size(), 7u);
    // The text is whatever follows the closing bracket, unchanged: "- [ ]e" gives "e", while "- [
    // ] after" keeps its leading space. Index 5 also proves that exactly five of the lines above
    // it count.
    EXPECT_EQ(entries[5].text, "e");
    EXPECT_EQ(entries[6].text, " after");
    // The pair is checked first, then total. The ticked box inside the code block adds to neither.
    EXPECT_EQ(count_checkboxes(text), std::make_pair(2u, 7u));
}

// Three boxes, one ticked and one marked as dropped, leave a single one open.
TEST(Checklist, OpenBoxesLeaveDroppedOnesOut) {
    EXPECT_EQ(count_open_boxes("- [ ] a\n- [ ] Dropped: not needed\n- [x] b\n"), 1u);
}

// The lookup is exact, so callers have to lowercase a status first: Done isn't found among the
// task statuses. An index is returned even then, so found has to be tested before the index is
// trusted as a match.
TEST(ItemStatus, ListsAndRequirements) {
    EXPECT_EQ(status_position(ItemKind::Bug, "wont-fix").index, 5u);
    EXPECT_TRUE(status_position(ItemKind::Bug, "wont-fix").found);
    EXPECT_FALSE(status_position(ItemKind::Task, "Done").found);
    EXPECT_EQ(status_position(ItemKind::Task, "Done").index, 4u);
    using R = std::vector<std::pair<std::string_view, std::string_view>>;
    // These are the companion keys a status implies, each with its value. A status without any,
    // known or unknown, gives an empty list.
    EXPECT_EQ(status_requirements(ItemKind::Bug, "verified"),
              (R{{"fix", "fixed"}, {"verified", "yes"}}));
    EXPECT_EQ(status_requirements(ItemKind::Feature, "in-progress"), R{});
    EXPECT_EQ(status_requirements(ItemKind::Task, "dropped"), (R{{"done", "no"}}));
    EXPECT_EQ(status_requirements(ItemKind::Task, "unknown"), R{});
    EXPECT_EQ(default_priorities(),
              (std::vector<std::string_view>{"low", "medium", "high", "critical"}));
}

TEST(ItemStatus, FinishedTest) {
    TempDir dir;
    const auto plans = dir / "p";
    const struct {
        const char* front_matter;
        FolderKind folder;
        bool done;
    } cases[] = {
        {"type: feature\nstatus: in-progress\nimplementation: Done\n", FolderKind::Mixed, true},
        {"type: feature\nstatus: dropped\n", FolderKind::Mixed, true},
        {"type: feature\nstatus: partial\n", FolderKind::Mixed, false},
        {"type: bug\nfix: wont-fix\n", FolderKind::Mixed, true},
        {"type: bug\nstatus: Duplicate\n", FolderKind::Mixed, true},
        {"type: bug\nstatus: confirmed\n", FolderKind::Mixed, false},
        {"type: task\ndone: Yes\n", FolderKind::Mixed, true},
        {"type: task\ndone: true\nstatus: todo\n", FolderKind::Mixed, true},
        {"type: task\nstatus: in-progress\n", FolderKind::Mixed, false},
        {"status: done\n", FolderKind::Mixed, false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("---\n") + c.front_matter + "---\n";
        const Item item = read_item(dir, plans, c.folder, "p/x.md", text);
        EXPECT_EQ(item_is_done(item), c.done) << c.front_matter;
    }
}

// One front matter is read for several kinds, which shows that only the key belonging to the kind
// is consulted. The status is passed separately: the unknown kind ignores both keys here, and
// dropped finishes it.
TEST(ItemStatus, FinishedTestOnFrontMatter) {
    const FrontMatter fm = parse_front_matter("---\nimplementation: done\nfix: fixed\n---\n");
    EXPECT_TRUE(front_matter_is_done(ItemKind::Feature, fm, "proposed"));
    EXPECT_TRUE(front_matter_is_done(ItemKind::Bug, fm, "open"));
    EXPECT_FALSE(front_matter_is_done(ItemKind::Unknown, fm, "todo"));
    EXPECT_TRUE(front_matter_is_done(ItemKind::Unknown, fm, "dropped"));
}

// The title comes from the front matter if it holds usable text or a number, then from a heading,
// then from the name on disk. A list as title is passed over, a heading needs a space after the
// hash, and closing hashes are removed. For a README the folder's name serves as the last resort.
// Invalid front matter doesn't stop the heading after it from being found.
TEST(ItemFromFile, TitleFallbacks) {
    TempDir dir;
    const auto plans = dir / "p";
    const struct {
        const char* relative;
        const char* text;
        const char* title;
    } cases[] = {
        {"p/TASK-0001-cleanup.md", "# Clean up the build ##\n", "Clean up the build"},
        {"p/TASK-0001-cleanup.md", "No heading\n#Not one\n", "TASK-0001-cleanup"},
        {"p/x.md", "---\ntitle: \"  From front matter \"\n---\n# Heading\n", "From front matter"},
        {"p/x.md", "---\ntitle: 42\n---\n", "42"},
        {"p/x.md", "---\ntitle: [a]\n---\n\n# Heading\n", "Heading"},
        {"p/FEAT-0002-login/README.md", "body\n", "FEAT-0002-login"},
        {"p/x.md", "---\nbroken: [\n---\n# After invalid\n", "After invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_item(dir, plans, FolderKind::Tasks, c.relative, c.text).title, c.title)
            << c.relative << ": " << c.text;
}

// Values are normalized while reading: status and priority are trimmed and lowercased, and the id
// gets an upper-case prefix, lower-case words and an upper-case code.
TEST(ItemFromFile, ReadsFieldsAndCounts) {
    TempDir dir;
    const auto plans = dir / ".plans/features";
    write_file(plans / "FEAT-brave-otter-7K2M-login/images/a.png", "x");
    write_file(plans / "FEAT-brave-otter-7K2M-login/attachments/b.pdf", "x");
    const std::string text =
        "---\n"
        "id: feat-Brave-OTTER-7k2m\n"
        "status: In-Progress \n"
        "priority: HIGH\n"
        "created: 2026-11-16\n"
        "approved: yes\n"
        "approved-on: 2026-11-17\n"
        "---\n"
        "- [x] done\n- [ ] open\n";
    const Item item = read_item(dir, plans, FolderKind::Features,
                                ".plans/features/FEAT-brave-otter-7K2M-login/README.md", text);
    EXPECT_EQ(item.path, ".plans/features/FEAT-brave-otter-7K2M-login/README.md");
    EXPECT_EQ(item.plans_folder, ".plans/features");
    EXPECT_EQ(item.item_folder, ".plans/features/FEAT-brave-otter-7K2M-login");
    EXPECT_EQ(item.id, "FEAT-brave-otter-7K2M");
    EXPECT_EQ(item.status, "in-progress");
    EXPECT_EQ(item.priority, "high");
    EXPECT_EQ(item.created, "2026-11-16");
    EXPECT_EQ(item.approved_on, "2026-11-17");
    EXPECT_EQ(item.approved, true);
    EXPECT_EQ(item.kind, ItemKind::Feature);
    // The front matter has no attachments key, so the files on disk are counted, one from each
    // folder.
    EXPECT_EQ(item.attachment_count, 2u);
    EXPECT_EQ(item.checked, 1u);
    EXPECT_EQ(item.total, 2u);
    EXPECT_TRUE(item.has_front_matter);

    // The two files are still on disk, but an explicit empty list in the front matter takes
    // precedence and gives 0.
    const Item listed = read_item(dir, plans, FolderKind::Features,
                                  ".plans/features/FEAT-brave-otter-7K2M-login/README.md",
                                  "---\nattachments: []\n---\n");
    EXPECT_EQ(listed.attachment_count, 0u);

    // The kind follows the file name's prefix even inside a features folder. The id stays empty,
    // since a name alone doesn't supply it, and a single file has no item folder.
    const Item single = read_item(dir, plans, FolderKind::Features, ".plans/features/BUG-0003.md",
                                  "no front matter\n");
    EXPECT_FALSE(single.item_folder);
    EXPECT_FALSE(single.id);
    EXPECT_EQ(single.kind, ItemKind::Bug);
    EXPECT_FALSE(single.has_front_matter);
}

// A box in a quoted value and a list entry that looks like one are both in the front matter;
// counting starts after it, so 1 of the 3 remains.
TEST(ItemFromFile, CheckboxesInFrontMatterDontCount) {
    TempDir dir;
    const Item item = read_item(dir, dir / "p", FolderKind::Tasks, "p/t.md",
                                "---\nnote: \"- [ ] not a box\"\nlist:\n- [x] neither\n---\n"
                                "- [ ] real\n");
    EXPECT_EQ(item.total, 1u);
}

TEST(ItemFiles, TextFileKeepsTheNameOnDisk) {
    TempDir dir;
    write_file(dir / "a/readme.md", "x");
    write_file(dir / "a/index.md", "x");
    write_file(dir / "b/README.MD", "x");
    // Both candidates exist and the readme wins over index. The returned path carries the spelling
    // on disk, which matters when it is shown or compared later.
    const auto a = find_item_text_file(dir / "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->filename(), "readme.md");
    EXPECT_EQ(item_name_for_path(*a), "a");
    // The capital extension is matched on Windows, where file names ignore case, but not
    // elsewhere, so the expectation depends on the platform.
    const auto b = find_item_text_file(dir / "b");
#ifdef _WIN32
    ASSERT_TRUE(b);
    EXPECT_EQ(b->filename(), "README.MD");
#else
    EXPECT_FALSE(b);
#endif
}
