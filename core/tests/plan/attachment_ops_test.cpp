/*
 * Runs the attachment operations on real files in a temporary repository, then compares both the
 * returned value and what is left on disk. The operations take the repo and a document path
 * relative to its root. An item keeps its list in the front matter of its README.md, while a spec
 * keeps it in spec-assets/attachments.yaml, so many properties are checked once for each kind.
 * Tests of refused calls take a snapshot of the tree first and expect the same tree afterwards.
 * Today's date is pinned in the fixture, which lets `added` be compared as literal text.
 */
#include "plan/attachment_ops.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/fileio.h"
#include "disk_snapshot.h"
#include "plan/attachment_home.h"
#include "plan/items.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::disk_snapshot;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

// An item with a folder of its own, in which images/ and attachments/ can live.
constexpr const char* kItem = ".plans/features/FEAT-0001-login/README.md";
// An item that is one Markdown file directly in the plans folder. It owns no folder, so attaching,
// pasting and renaming are refused for it with Invalid.
constexpr const char* kLegacy = ".plans/features/FEAT-0002-old.md";

// Keeps the list order, so a comparison checks which entries are there and in what order but says
// nothing about kind, size or date.
std::vector<std::string> files_of(const std::vector<AttachmentEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.file);
    return out;
}

// Gives one entry in exactly the form the writer produces: five keys in this order, two spaces
// before the dash. The values go in as they are, without quoting, so an entry with an empty
// description needs the two quote characters passed in, as "\"\"".
std::string entry_text(const std::string& file, const std::string& kind, int size,
                       const std::string& added, const std::string& description) {
    return "  - file: " + file + "\n    kind: " + kind + "\n    size: " + std::to_string(size) +
           "\n    added: " + added + "\n    description: " + description + "\n";
}

// A repository with one folder item, one single-file item and a spec.md at the root. The files to
// be attached live in a second temporary directory, so creating them never shows up in a snapshot
// of the repository.
class AttachmentOps : public testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        write_file(dir / kItem,
                   "---\nid: FEAT-0001\ntitle: Login\nattachments: []\n---\n# Login\n");
        write_file(dir / kLegacy, "---\nid: FEAT-0002\ntitle: Old\n---\n# Old\n");
        write_file(dir / "spec.md", "# Shop\n");
        // The member initializer opened the directory while it was still empty. Opening it again
        // here gives the tests a Repo made with the plans folder and its documents in place.
        repo = *open_repo(dir.path());
    }
    // Starts at repo.root(), the root the operations work from, so the result can be compared with
    // the absolute paths they return.
    fs::path item_folder() const { return repo.root() / ".plans/features/FEAT-0001-login"; }
    std::string item_text() const { return *read_file(repo.root() / kItem); }
    // Calling this twice with one name overwrites the source, which is how a test attaches two
    // different files that are both called report.pdf.
    fs::path source(const std::string& name, const std::string& bytes) {
        write_file(outside / name, bytes);
        return outside / name;
    }

    // Entries that are added or renamed during a test get this date, while entries written by hand
    // use dates in January. The two can therefore be told apart in the results.
    testutil::ScopedEnv date{"QUORBEL_TODAY", "2026-04-02"};
    TempDir dir;
    TempDir outside;
    // Members are initialized in the order they are declared, so `dir` has to stay above this
    // line.
    Repo repo = *open_repo(dir.path());
};

}  // namespace

// Covers each thing sync does to a list at once. gone.png has no file and is dropped. kept.png is
// listed twice and stays once, with the date and description of the first entry. new.pdf has a
// file but no entry and is appended with today's date.
TEST_F(AttachmentOps, SyncDropsMissingEntriesAndAppendsNewFiles) {
    // Seven bytes, while the entries below claim 1, so the size has to be refreshed from disk.
    write_file(item_folder() / "images/kept.png", "1234567");
    write_file(item_folder() / "attachments/new.pdf", "pdf");
    // Files whose name starts with a dot must not become entries.
    write_file(item_folder() / "images/.hidden.png", "x");
    write_file(repo.root() / kItem,
               "---\nid: FEAT-0001\nattachments:\n" +
                   entry_text("images/gone.png", "image", 3, "2026-01-01", "Gone") +
                   entry_text("images/kept.png", "image", 1, "2026-01-02", "Kept") +
                   entry_text("images/kept.png", "image", 1, "2026-01-03", "Twice") +
                   "title: Login\n---\n# Login\n");

    const auto list = sync_attachments(repo, kItem);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, (std::vector<AttachmentEntry>{
                         {"images/kept.png", AttachmentKind::Image, 7, "2026-01-02", "Kept", true},
                         {"attachments/new.pdf", AttachmentKind::Pdf, 3, "2026-04-02", "", true}}));
    // The `title` line that followed the old list still follows the new one, so only the lines of
    // the list were replaced.
    EXPECT_EQ(item_text(), "---\nid: FEAT-0001\nattachments:\n" +
                               entry_text("images/kept.png", "image", 7, "2026-01-02", "Kept") +
                               entry_text("attachments/new.pdf", "pdf", 3, "2026-04-02", "\"\"") +
                               "title: Login\n---\n# Login\n");

    // The same list by hand, in another form: nothing to write, so the form stays.
    const std::string by_hand =
        "---\nid: FEAT-0001\nattachments: [{file: images/kept.png, kind: image, size: 7},\n"
        "  {file: attachments/new.pdf, size: 3}]\n---\n# Login\n";
    // The sizes 7 and 3 agree with the disk. The absent `added` and `description` keys, and the
    // absent `kind` of the PDF, must not count as a difference, or the hand-written form would be
    // replaced on each sync.
    write_file(repo.root() / kItem, by_hand);
    const auto again = sync_attachments(repo, kItem);
    ASSERT_TRUE(again);
    EXPECT_EQ(files_of(*again),
              (std::vector<std::string>{"images/kept.png", "attachments/new.pdf"}));
    EXPECT_EQ(item_text(), by_hand);
}

// Each row gives the README text, whether a file is present, and the text expected after the sync.
// A missing key or a missing front matter block is created only when there is a file to list. A
// list whose last file is gone becomes `[]` and keeps its key.
TEST_F(AttachmentOps, SyncLeavesTextsWithoutChangesAlone) {
    const struct {
        const char* text;
        // Whether images/a.png exists with one byte when sync runs, hence `size: 1` in the third
        // row.
        bool with_file;
        const char* expected;
    } cases[] = {
        {"---\nid: FEAT-0001\n---\n# No key\n", false, "---\nid: FEAT-0001\n---\n# No key\n"},
        {"# No block\n", false, "# No block\n"},
        {"# No block\n", true,
         "---\nattachments:\n  - file: images/a.png\n    kind: image\n    size: 1\n"
         "    added: 2026-04-02\n    description: \"\"\n---\n\n# No block\n"},
        {"---\nid: FEAT-0001\nattachments:\n  - file: images/a.png\n---\n", false,
         "---\nid: FEAT-0001\nattachments: []\n---\n"},
        // A block that doesn't parse hides its list: writing would lose it.
        {"---\nid: FEAT-0001\nid: twice\nattachments:\n  - file: images/a.png\n"
         "    description: Keep me\n---\n",
         true,
         "---\nid: FEAT-0001\nid: twice\nattachments:\n  - file: images/a.png\n"
         "    description: Keep me\n---\n"},
    };
    for (const auto& c : cases) {
        // Rows share one item folder. Without this, the image of the third row would still be
        // there for the fourth, whose entry is expected to vanish because its file is missing.
        fs::remove_all(item_folder() / "images");
        if (c.with_file) write_file(item_folder() / "images/a.png", "x");
        write_file(repo.root() / kItem, c.text);
        // Sync succeeds for the block that doesn't parse too, so the result alone wouldn't show
        // whether the text was kept. The comparison below does.
        ASSERT_TRUE(sync_attachments(repo, kItem)) << c.text;
        EXPECT_EQ(item_text(), c.expected) << c.text;
    }
}

TEST_F(AttachmentOps, SyncOfASpecWritesItsListFileOnlyWhenNeeded) {
    ASSERT_TRUE(sync_attachments(repo, "spec.md"));
    // With no files and no stored list there is nothing to record, so not even the folder may
    // appear.
    EXPECT_FALSE(fs::exists(repo.root() / "spec-assets"));
    write_file(repo.root() / "spec-assets/images/a.png", "ab");
    const auto list = sync_attachments(repo, "spec.md");
    ASSERT_TRUE(list);
    EXPECT_EQ(files_of(*list), (std::vector<std::string>{"images/a.png"}));
    // The list goes to a file of its own with a comment line on top. The spec.md itself must stay
    // byte for byte the same, which the last check confirms.
    EXPECT_EQ(*read_file(repo.root() / "spec-assets/attachments.yaml"),
              "# Attachments of the spec.md next to this folder. Kept in step with images/ and "
              "attachments/ by Quorbel.\nattachments:\n" +
                  entry_text("images/a.png", "image", 2, "2026-04-02", "\"\""));
    EXPECT_EQ(*read_file(repo.root() / "spec.md"), "# Shop\n");
}

TEST_F(AttachmentOps, SyncTakesNoFilesForDocumentsWithoutAnAttachmentFolder) {
    // A single-file item's folder is the plans folder, whose images/ belong to no one item.
    write_file(repo.root() / ".plans/features/images/shared.png", "x");
    write_file(repo.root() / ".plans/features/attachments/shared.pdf", "x");
    write_file(repo.root() / "images/root.png", "x");
    write_file(repo.root() / "README.md", "# Readme\n");
    write_file(repo.root() / kLegacy,
               "---\nid: FEAT-0002\nattachments:\n  - file: images/shared.png\n---\n# Old\n");
    // Taken after all the writes, so it also holds the legacy item's entry with no kind or size.
    // An equal snapshot at the end shows that neither sync completed that entry or added
    // shared.pdf.
    const auto before = disk_snapshot(repo.root());
    const auto legacy = sync_attachments(repo, kLegacy);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(files_of(*legacy), (std::vector<std::string>{"images/shared.png"}));
    // A document outside the plans folder that is no spec gives an empty list rather than an
    // error, although images/root.png lies right beside it.
    const auto readme = sync_attachments(repo, "README.md");
    ASSERT_TRUE(readme);
    EXPECT_TRUE(readme->empty());
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

// A path that climbs out of the repository is Invalid. A well-formed path to an item that isn't
// there gets as far as reading the document and gives Io.
TEST_F(AttachmentOps, SyncErrors) {
    EXPECT_EQ(sync_attachments(repo, "../x.md").error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(sync_attachments(repo, ".plans/features/none/README.md").error().kind,
              RepoErrorKind::Io);
}

TEST_F(AttachmentOps, AttachCopiesIntoImagesOrAttachments) {
    // The upper-case extension still makes this an image and sends it to images/. The stored name
    // keeps its case and its space.
    const auto shot = attach_file(repo, kItem, source("My Shot.PNG", "png!"));
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->entry, (AttachmentEntry{"images/My Shot.PNG", AttachmentKind::Image, 4,
                                            "2026-04-02", "", true}));
    EXPECT_EQ(shot->link_path, "images/My Shot.PNG");
    // The link path keeps the space, but the Markdown has it as %20, since a bare space would end
    // the link target. Images get an empty alt text, while other files are linked under their file
    // name.
    EXPECT_EQ(shot->markdown, "![](images/My%20Shot.PNG)");
    EXPECT_EQ(path_from_utf8(shot->absolute_path), item_folder() / "images" / "My Shot.PNG");
    EXPECT_EQ(read_file(item_folder() / "images/My Shot.PNG"), "png!");

    const auto report = attach_file(repo, kItem, source("report.pdf", "one"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->markdown, "[report.pdf](attachments/report.pdf)");
    // The name is taken, so a number goes in before the extension: report.pdf becomes
    // report-2.pdf. The checks below read both files to prove that the first copy wasn't
    // overwritten.
    const auto second = attach_file(repo, kItem, source("report.pdf", "two"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->entry.file, "attachments/report-2.pdf");
    EXPECT_EQ(second->markdown, "[report-2.pdf](attachments/report-2.pdf)");
    EXPECT_EQ(read_file(item_folder() / "attachments/report.pdf"), "one");
    EXPECT_EQ(read_file(item_folder() / "attachments/report-2.pdf"), "two");

    // Reads the list back from the document, which shows that each attach stored its entry as well
    // as returning it.
    EXPECT_EQ(files_of(*read_attachments(repo, kItem)),
              (std::vector<std::string>{"images/My Shot.PNG", "attachments/report.pdf",
                                        "attachments/report-2.pdf"}));

    // The leading space of the source name is dropped in the copy.
    const auto padded = attach_file(repo, kItem, source(" notes.txt", "x"));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->entry.file, "attachments/notes.txt");
}

// `entry.file` is relative to the folder that holds the attachments, and `link_path` is relative
// to the document. For a spec they differ by the spec-assets/ prefix, while for a folder item they
// are the same.
TEST_F(AttachmentOps, AttachToASpecGoesToSpecAssets) {
    const auto result = attach_file(repo, "spec.md", source("a b.png", "x"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->entry.file, "images/a b.png");
    EXPECT_EQ(result->link_path, "spec-assets/images/a b.png");
    EXPECT_EQ(result->markdown, "![](spec-assets/images/a%20b.png)");
    EXPECT_TRUE(fs::is_regular_file(repo.root() / "spec-assets/images/a b.png"));
    EXPECT_EQ(files_of(read_spec_attachments(repo.root() / "spec.md")),
              (std::vector<std::string>{"images/a b.png"}));
    // Attaching returns the Markdown for the caller to place and doesn't insert it into the
    // document.
    EXPECT_EQ(*read_file(repo.root() / "spec.md"), "# Shop\n");
}

TEST_F(AttachmentOps, RefusedAttachingWritesNothing) {
    write_file(repo.root() / "README.md", "# Readme\n");
    fs::create_directories(outside / "folder");
    // Comes after README.md is written, so that only what the refused calls do could change the
    // tree.
    const auto before = disk_snapshot(repo.root());
    // The first three rows have a good source and a document that can't take it. The last two have
    // a good document and a source that is a folder or is missing. NotFound is used both for a
    // document outside the plans folder and for a source that isn't a regular file.
    const struct {
        const char* document;
        fs::path source;
        RepoErrorKind kind;
    } cases[] = {
        {kLegacy, source("a.png", "x"), RepoErrorKind::Invalid},
        {"README.md", source("a.png", "x"), RepoErrorKind::NotFound},
        {"../x/README.md", source("a.png", "x"), RepoErrorKind::Invalid},
        {kItem, outside / "folder", RepoErrorKind::NotFound},
        {kItem, outside / "missing.png", RepoErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        const auto result = attach_file(repo, c.document, c.source);
        ASSERT_FALSE(result) << c.document;
        EXPECT_EQ(result.error().kind, c.kind) << c.document;
    }
    EXPECT_EQ(attach_file(repo, kItem, outside / "missing.png").error().message,
              path_to_string(outside / "missing.png") + " isn't a file");
    EXPECT_EQ(paste_image(repo, kLegacy, "png").error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

// A plain copy can carry over the source's permissions. The copy in the repository must be
// writable by its owner all the same, so that it can be removed later.
TEST_F(AttachmentOps, ACopyOfAReadOnlyFileCanBeRemoved) {
    const fs::path locked = source("locked.txt", "data");
    // Takes away only the write bits. The file stays readable, as the copy needs.
    fs::permissions(locked,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto copied = attach_file(repo, kItem, locked);
    ASSERT_TRUE(copied) << copied.error().message;
    const fs::path target = item_folder() / "attachments/locked.txt";
    EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
    ASSERT_TRUE(remove_attachment(repo, kItem, "attachments/locked.txt"));
    EXPECT_FALSE(fs::exists(target));
    // Gives the owner's write bit back before the temporary directory is torn down, because some
    // platforms refuse to delete read-only files.
    fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
}

// The result converts to true on failure, like an error code, so EXPECT_TRUE marks the copies that
// must fail.
TEST(CopyFileNew, NeverReplacesAFile) {
    TempDir dir;
    write_file(dir / "a", "new");
    write_file(dir / "b", "old");
    EXPECT_TRUE(copy_file_new(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "b"), "old");
    // A copy that fails for want of a source must not leave an empty target behind.
    EXPECT_TRUE(copy_file_new(dir / "missing", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_FALSE(copy_file_new(dir / "a", dir / "c"));
    EXPECT_EQ(read_file(dir / "c"), "new");
}

TEST_F(AttachmentOps, PastedImagesAreNamedByTimeAndNumbered) {
    // images/pasted-YYYYMMDD-HHMMSS.png
    const auto pasted_name = [](const std::string& file) {
        // A 9 stands for any digit, and every other character must match exactly. The time of the
        // paste isn't pinned, so only the shape of the name can be checked.
        const std::string pattern = "images/pasted-99999999-999999.png";
        // Equal lengths keep the index into `pattern` in range below.
        if (file.size() != pattern.size()) return false;
        // The cast matters because isdigit is undefined for a negative char, which a byte above
        // 127 can be.
        for (std::size_t i = 0; i < file.size(); ++i)
            if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(file[i]))
                                  : file[i] != pattern[i])
                return false;
        return true;
    };
    // Three pastes within one second number the later ones; retry when a second boundary falls
    // between them.
    for (int attempt = 0;; ++attempt) {
        // A retry has to start with no files, or leftovers from the previous attempt could take
        // the names and shift the numbers.
        fs::remove_all(item_folder() / "images");
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i) {
            // The index at the end makes the contents differ, so the third file can be recognized
            // by its bytes. The hex escape stops before P, which isn't a hex digit.
            const auto pasted = paste_image(repo, kItem, "\x89PNG" + std::to_string(i));
            ASSERT_TRUE(pasted) << pasted.error().message;
            files.push_back(pasted->entry.file);
        }
        ASSERT_TRUE(pasted_name(files[0])) << files[0];
        // Cuts off the four characters of ".png", so images/pasted-20260402-101500.png leads to
        // the expected names images/pasted-20260402-101500-2.png and -3.png.
        const std::string stem = files[0].substr(0, files[0].size() - 4);
        // Retries at most five times. On the sixth attempt the condition no longer continues, so
        // wrong names reach the checks below and fail the test instead of looping forever.
        if ((files[1] != stem + "-2.png" || files[2] != stem + "-3.png") && attempt < 5) continue;
        EXPECT_EQ(files[1], stem + "-2.png");
        EXPECT_EQ(files[2], stem + "-3.png");
        EXPECT_EQ(read_file(item_folder() / files[2]), "\x89PNG2");
        break;
    }
    const auto list = read_attachments(repo, kItem);
    ASSERT_TRUE(list);
    // Three even after a retry, so entries for the deleted files of earlier attempts must have
    // left the list.
    EXPECT_EQ(list->size(), 3u);
    // Looks at the directory itself, because sync ignores dot files and a temporary file left by a
    // paste would not show up in the list.
    for (const auto& entry : fs::directory_iterator(item_folder() / "images"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // The time in the name isn't known here, so only the start is compared. A generated name has
    // no character that needs escaping, which is why the Markdown holds the link path unchanged.
    const auto spec = paste_image(repo, "spec.md", "png");
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->link_path.starts_with("spec-assets/images/pasted-"));
    EXPECT_EQ(spec->markdown, "![](" + spec->link_path + ")");
}

TEST_F(AttachmentOps, RemoveDeletesOnlyUnderTheAttachmentFolders) {
    write_file(item_folder() / "notes.txt", "n");
    write_file(item_folder() / "images/x.png", "x");
    write_file(item_folder() / "images/y.png", "y");
    write_file(repo.root() / kItem,
               "---\nid: FEAT-0001\nattachments:\n  - file: notes.txt\n  - file: images/x.png\n"
               "  - file: images/y.png\n---\n");

    const auto before = disk_snapshot(repo.root());
    // notes.txt is listed and exists, but lies beside the two folders. The others are a folder
    // itself, with and without a slash, a folder name in the wrong case, and a path that leaves
    // the item. Being in the list is not enough to allow deletion.
    for (const char* file : {"notes.txt", "images", "images/", "Images/x.png", "../x.png"}) {
        const auto refused = remove_attachment(repo, kItem, file);
        ASSERT_FALSE(refused) << file;
        EXPECT_EQ(refused.error().kind, RepoErrorKind::Invalid) << file;
    }
    EXPECT_EQ(remove_attachment(repo, kItem, "notes.txt").error().message,
              "\u201Cnotes.txt\u201D isn't in images/ or attachments/");
    EXPECT_EQ(disk_snapshot(repo.root()), before);

    // The returned list is the updated one. The entry for notes.txt stays, even though it can't be
    // removed through this call.
    const auto list = remove_attachment(repo, kItem, "images/x.png");
    ASSERT_TRUE(list);
    EXPECT_EQ(files_of(*list), (std::vector<std::string>{"notes.txt", "images/y.png"}));
    EXPECT_FALSE(fs::exists(item_folder() / "images/x.png"));

    // When the file has already been deleted by other means, removing it still succeeds and clears
    // the entry.
    fs::remove(item_folder() / "images/y.png");
    const auto gone = remove_attachment(repo, kItem, "images/y.png");
    ASSERT_TRUE(gone);
    EXPECT_EQ(files_of(*gone), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(AttachmentOps, RenameRewritesLinksAndKeepsTheDescription) {
    write_file(item_folder() / "images/a.png", "a");
    write_file(item_folder() / "images/my shot.png", "s");
    write_file(item_folder() / "attachments/r.pdf", "r");
    // The body links a.png as an image and as a link with a title. It also has images/a.png.old,
    // which begins with the same text and must not be taken for the same file.
    write_file(repo.root() / kItem,
               "---\nid: FEAT-0001\nattachments:\n" +
                   entry_text("images/a.png", "image", 1, "2026-01-01", "First") +
                   entry_text("images/my shot.png", "image", 1, "2026-01-01", "Shot") +
                   entry_text("attachments/r.pdf", "pdf", 1, "2026-01-01", "\"\"") +
                   "---\n![](images/a.png) [a](images/a.png \"A\") ![](images/a.png.old)\n"
                   "![](images/my%20shot.png) [r](attachments/r.pdf)\n");

    // Spaces around the new name are trimmed, so this becomes b.png.
    const auto renamed = rename_attachment(repo, kItem, "images/a.png", "  b.png ");
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(*renamed, "images/b.png");
    EXPECT_FALSE(fs::exists(item_folder() / "images/a.png"));
    EXPECT_EQ(read_file(item_folder() / "images/b.png"), "a");

    // The body writes this file as my%20shot.png, so the rename has to find the escaped form as
    // well as the one in the list.
    const auto shot = rename_attachment(repo, kItem, "images/my shot.png", "new shot.png");
    ASSERT_TRUE(shot);
    // The current name counts as taken, even by the file being renamed, so r.pdf to r.pdf gives
    // r-2.pdf.
    const auto pdf = rename_attachment(repo, kItem, "attachments/r.pdf", "r.pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(*pdf, "attachments/r-2.pdf");

    // Renaming sets `added` to today, while description, kind, size and position in the list are
    // kept.
    EXPECT_EQ(item_text(),
              "---\nid: FEAT-0001\nattachments:\n" +
                  entry_text("images/b.png", "image", 1, "2026-04-02", "First") +
                  entry_text("images/new shot.png", "image", 1, "2026-04-02", "Shot") +
                  entry_text("attachments/r-2.pdf", "pdf", 1, "2026-04-02", "\"\"") +
                  "---\n![](images/b.png) [a](images/b.png \"A\") ![](images/a.png.old)\n"
                  "![](images/new%20shot.png) [r](attachments/r-2.pdf)\n");
}

// The file argument is relative to spec-assets, but the link in spec.md starts with that folder,
// so the rename has to add the prefix when it looks for links. There is no list file beforehand,
// and the rename leaves one that holds the new name.
TEST_F(AttachmentOps, RenameOfASpecAttachment) {
    write_file(repo.root() / "spec-assets/attachments/plan.pdf", "p");
    write_file(repo.root() / "spec.md", "# Shop\n[plan](spec-assets/attachments/plan.pdf)\n");
    const auto renamed = rename_attachment(repo, "spec.md", "attachments/plan.pdf", "road map.pdf");
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(*renamed, "attachments/road map.pdf");
    EXPECT_EQ(*read_file(repo.root() / "spec.md"),
              "# Shop\n[plan](spec-assets/attachments/road map.pdf)\n");
    EXPECT_EQ(files_of(read_spec_attachments(repo.root() / "spec.md")),
              (std::vector<std::string>{"attachments/road map.pdf"}));
}

TEST_F(AttachmentOps, RefusedRenamingChangesNothing) {
    write_file(item_folder() / "notes.txt", "n");
    // README.md and notes.txt are both listed and present, so only the rule about the two folders
    // can refuse them. Renaming README.md would take away the item's own document.
    write_file(repo.root() / kItem,
               "---\nid: FEAT-0001\nattachments:\n  - file: README.md\n  - file: notes.txt\n"
               "  - file: images/gone.png\n---\n# Login\n");
    const auto before = disk_snapshot(repo.root());
    const struct {
        const char* file;
        RepoErrorKind kind;
        const char* message;
    } cases[] = {
        {"README.md", RepoErrorKind::Invalid,
         "\u201CREADME.md\u201D isn't in images/ or attachments/"},
        {"notes.txt", RepoErrorKind::Invalid,
         "\u201Cnotes.txt\u201D isn't in images/ or attachments/"},
        {"images/gone.png", RepoErrorKind::NotFound, "\u201Cimages/gone.png\u201D doesn't exist."},
        {"images/../README.md", RepoErrorKind::Invalid,
         "\u201Cimages/../README.md\u201D isn't a path inside the repo"},
    };
    // The new name is fine in each row, so a refusal can only come from the old path. The last row
    // starts with images/ but leads back to README.md, and is refused as a path before any folder
    // check.
    for (const auto& c : cases) {
        const auto result = rename_attachment(repo, kItem, c.file, "other.md");
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(result.error().kind, c.kind) << c.file;
        EXPECT_EQ(result.error().message, c.message) << c.file;
    }
    EXPECT_EQ(rename_attachment(repo, kLegacy, "images/a.png", "b.png").error().kind,
              RepoErrorKind::Invalid);
    EXPECT_EQ(disk_snapshot(repo.root()), before);
}

TEST_F(AttachmentOps, Descriptions) {
    write_file(item_folder() / "images/a.png", "a");
    ASSERT_TRUE(sync_attachments(repo, kItem));
    // The space and line break at the ends are trimmed. The ": " and " #" inside would end or
    // split a plain YAML value, so reading the text back unchanged shows that it was quoted.
    ASSERT_TRUE(set_attachment_description(repo, kItem, "images/a.png", "  Login: error #2 \n"));
    EXPECT_EQ((*read_attachments(repo, kItem))[0].description, "Login: error #2");
    // An empty description keeps its key with an empty quoted value.
    ASSERT_TRUE(set_attachment_description(repo, kItem, "images/a.png", ""));
    EXPECT_NE(item_text().find("    description: \"\"\n"), std::string::npos);

    const auto before = disk_snapshot(repo.root());
    const auto item_error = set_attachment_description(repo, kItem, "images/b.png", "x");
    ASSERT_FALSE(item_error);
    EXPECT_EQ(item_error.error().kind, RepoErrorKind::NotFound);
    EXPECT_EQ(item_error.error().message,
              "\u201Cimages/b.png\u201D isn't an attachment of this item");
    // The wording follows the kind of document. The spec has no list file yet, and the snapshot
    // below shows that the failed call didn't create one.
    EXPECT_EQ(set_attachment_description(repo, "spec.md", "images/b.png", "x").error().message,
              "\u201Cimages/b.png\u201D isn't an attachment of this spec");
    EXPECT_EQ(disk_snapshot(repo.root()), before);

    write_file(repo.root() / "spec-assets/images/s.png", "s");
    ASSERT_TRUE(sync_attachments(repo, "spec.md"));
    ASSERT_TRUE(set_attachment_description(repo, "spec.md", "images/s.png", "Spec shot"));
    EXPECT_EQ(read_spec_attachments(repo.root() / "spec.md")[0].description, "Spec shot");
}

// notes.txt is in neither attachment folder and has no entry. The link therefore gets an entry
// made from the file itself, with the kind from its extension, the size from disk and today's
// date, and the stored list stays empty.
TEST_F(AttachmentOps, LinkForAFileOutsideTheListIsBuiltOnTheSpot) {
    write_file(item_folder() / "notes.txt", "1234");
    const auto link = insert_attachment_link(repo, kItem, "notes.txt");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->entry,
              (AttachmentEntry{"notes.txt", AttachmentKind::Text, 4, "2026-04-02", "", true}));
    EXPECT_EQ(link->markdown, "[notes.txt](notes.txt)");
    EXPECT_TRUE(read_attachments(repo, kItem)->empty());
}

TEST_F(AttachmentOps, ALinkedAttachmentFolderListsNothingAndRefusesEveryOperation) {
    // Through a linked folder the outside files became entries, removing one deleted it there,
    // and attaching copied into the link's target.
    write_file(outside / "elsewhere/secret.txt", "secret");
    write_file(outside / "elsewhere/shot.png", "png");
    write_file(repo.root() / kItem,
               "---\nid: FEAT-0001\nattachments:\n  - file: images/secret.txt\n"
               "    description: kept\n---\n");
    write_file(repo.root() / "spec-assets/attachments.yaml",
               "- file: attachments/secret.txt\n  description: kept\n");
    // Made before the outside snapshot is taken, since this file lands in that same directory.
    const fs::path file = source("new.txt", "new");
    testutil::Links links;
    // One link replaces images/ and the other attachments/, so both folder names are covered, once
    // for an item and once for a spec. Where the system won't create links, the test is skipped.
    if (!links.make(outside / "elsewhere", item_folder() / "images") ||
        !links.make(outside / "elsewhere", repo.root() / "spec-assets/attachments"))
        GTEST_SKIP() << "links can't be made here";
    EXPECT_TRUE(list_attachment_files(item_folder()).empty());
    EXPECT_TRUE(list_attachment_files(repo.root() / "spec-assets").empty());

    const auto before = disk_snapshot(repo.root());
    // The link target needs its own snapshot, because damage done through the link would appear
    // there and not in the repository.
    const auto outside_before = disk_snapshot(outside.path());
    const struct {
        const char* document;
        std::string link;
    } documents[] = {{kItem, ".plans/features/FEAT-0001-login/images"},
                     {"spec.md", "spec-assets/attachments"}};
    for (const auto& [document, link] : documents) {
        const std::string message = "\u201C" + link +
                                    "\u201D is a link; Quorbel only works in the repository's own "
                                    "folders and doesn't follow links out of them.";
        // Takes any result type, since the operations return different ones. ASSERT_FALSE leaves
        // only this lambda, so one operation that wrongly succeeds doesn't keep the later ones
        // from being checked.
        const auto refused = [&](const auto& result, const char* operation) {
            ASSERT_FALSE(result) << operation << " " << document;
            EXPECT_EQ(result.error().kind, RepoErrorKind::Invalid) << operation;
            EXPECT_EQ(result.error().message, message) << operation;
        };
        // Takes the last part of the link's path: spec-assets/attachments gives
        // attachments/secret.txt, a file that really exists behind the link.
        const std::string inside = link.substr(link.rfind('/') + 1) + "/secret.txt";
        refused(sync_attachments(repo, document), "sync");
        refused(insert_attachment_link(repo, document, inside), "link");
        refused(attach_file(repo, document, file), "attach");
        refused(paste_image(repo, document, "png"), "paste");
        refused(remove_attachment(repo, document, inside), "remove");
        refused(rename_attachment(repo, document, inside, "renamed.txt"), "rename");
        refused(attachment_path(repo, document, inside), "path");
        // Reading the stored list is still allowed, as it only needs the document's text. The
        // entry stays, but it counts as missing although the link leads to a file of that name.
        const auto stored = read_attachments(repo, document);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 1u) << document;
        EXPECT_FALSE(stored->front().exists) << document;
    }
    EXPECT_EQ(disk_snapshot(repo.root()), before);
    EXPECT_EQ(disk_snapshot(outside.path()), outside_before);
}
