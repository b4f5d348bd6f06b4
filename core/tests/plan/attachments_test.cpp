/*
 * Checks how attachment lists are read from and written to text, and which folder belongs to which
 * document. The list tests work on strings and a bare temporary directory: entries are parsed
 * leniently against a folder, and rendered lines go into front matter or the spec's own YAML file.
 * The tests at the end open a repository, because telling a spec from an item document depends on
 * where the plans folder lies. `exists` comes from the disk and is never part of the written text,
 * so the files a test creates decide its value.
 */
#include "plan/attachments.h"

#include <gtest/gtest.h>

#include "plan/attachment_home.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Reduces a list to its paths in order, for checks that care only about which entries were
// accepted.
std::vector<std::string> files_of(const std::vector<AttachmentEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.file);
    return out;
}

// The list text must bring its own indentation and end with a line break, or the closing --- would
// join its last line.
std::string item_with_list(const std::string& list) {
    return "---\nid: FEAT-0001\nattachments:\n" + list + "---\n# Item\n";
}

}  // namespace

// Case is ignored, and .tar.gz counts as an archive like .gz alone. Only the last path component
// is searched, so a.b/noext has no extension. A leading dot starts a name rather than an
// extension, and a trailing dot adds none.
TEST(AttachmentKind, ByExtension) {
    const struct {
        const char* name;
        AttachmentKind kind;
    } cases[] = {
        {"logs.TAR.GZ", AttachmentKind::Archive}, {"backup.tar.xz", AttachmentKind::Archive},
        {"data.gz", AttachmentKind::Archive},     {"README", AttachmentKind::Other},
        {".gitignore", AttachmentKind::Other},    {"notes.jsonl", AttachmentKind::Log},
        {"flow.SVG", AttachmentKind::Image},      {"docs/Report.PDF", AttachmentKind::Pdf},
        {"a.b/noext", AttachmentKind::Other},     {"sheet.numbers", AttachmentKind::Excel},
        {"deck.key", AttachmentKind::Powerpoint}, {"letter.pages", AttachmentKind::Word},
        {"page.HTML", AttachmentKind::Text},      {"x.markdown", AttachmentKind::Markdown},
        {"trailing.", AttachmentKind::Other},     {"a.stacktrace", AttachmentKind::Log},
    };
    for (const auto& c : cases) EXPECT_EQ(attachment_kind_of(c.name), c.kind) << c.name;
    // These are the words that stand after `kind:` in a written list.
    EXPECT_EQ(attachment_kind_word(AttachmentKind::Powerpoint), "powerpoint");
    EXPECT_EQ(attachment_kind_word(AttachmentKind::Other), "other");
}

TEST(AttachmentList, ReadsEntriesAndSkipsWhatIsNoEntry) {
    TempDir dir;
    write_file(dir / "images/a.png", "12345");
    // Gives the entry whose file name is the number 12 something to find on disk.
    write_file(dir / "12", "x");
    // The first five entries name a file and are kept, whatever is wrong with their other fields.
    // The last four are dropped: `true` and `null` are no file names, one has no `file` at all,
    // and one isn't a mapping.
    const std::string text = item_with_list(
        "  - file: images/a.png\n    kind: \" Image \"\n    size: 5\n    added: 2026-03-01\n"
        "    description: Login screen\n"
        "  - file: 12\n    kind: movie\n    size: -5\n"
        "  - file: docs/Report.PDF\n    size: 1.5\n"
        "  - file: q.txt\n    size: \"7\"\n    kind: 3\n"
        "  - !custom\n    file: tagged.txt\n    size: !!int 9\n"
        "  - file: true\n"
        "  - file: null\n"
        "  - kind: image\n"
        "  - just text\n");
    const auto entries = parse_attachment_list(dir.path(), text);
    ASSERT_EQ(files_of(entries), (std::vector<std::string>{"images/a.png", "12", "docs/Report.PDF",
                                                           "q.txt", "tagged.txt"}));
    // The kind was written as " Image ", so spaces and case don't matter there.
    EXPECT_EQ(entries[0], (AttachmentEntry{"images/a.png", AttachmentKind::Image, 5, "2026-03-01",
                                           "Login screen", true}));
    // An unknown word gives Other, and a negative size gives 0. The unquoted 12 is read as the
    // text "12".
    EXPECT_EQ(entries[1].kind, AttachmentKind::Other);
    EXPECT_EQ(entries[1].size, 0u);
    EXPECT_TRUE(entries[1].exists);
    // With no kind given, it comes from the extension. The fractional size 1.5 becomes 0.
    EXPECT_EQ(entries[2].kind, AttachmentKind::Pdf);
    EXPECT_EQ(entries[2].size, 0u);
    EXPECT_FALSE(entries[2].exists);
    // A quoted "7" is text and not a number, so it gives 0. The kind 3 gives Other, although .txt
    // alone would give Text: a kind that is present but unknown isn't replaced by the one from the
    // extension.
    EXPECT_EQ(entries[3].size, 0u);
    EXPECT_EQ(entries[3].kind, AttachmentKind::Other);
    // A custom tag on the entry and an explicit integer tag on the size don't get in the way.
    EXPECT_EQ(entries[4].size, 9u);
    EXPECT_EQ(entries[4].added, "");
}

TEST(AttachmentList, EmptyListsAndLeavingTheFolder) {
    TempDir dir;
    write_file(dir / "outside.png", "x");
    // An empty list, no key, YAML that doesn't parse, no front matter, and a mapping where a
    // sequence belongs all read as no attachments.
    for (const char* text :
         {"---\nattachments: []\n---\n", "---\nid: FEAT-0001\n---\n", "---\nattachments: [\n---\n",
          "# No front matter\n", "---\nattachments:\n  file: a.png\n---\n"})
        EXPECT_TRUE(parse_attachment_list(dir.path(), text).empty()) << text;
    // outside.png is there where the path points, but the path leaves the item's folder. The entry
    // stays in the list and is reported as missing.
    const auto entries =
        parse_attachment_list(dir / "item", item_with_list("  - file: ../outside.png\n"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].exists);
}

TEST(AttachmentList, SpecFileForms) {
    TempDir dir;
    const fs::path spec = dir / "spec.md";
    EXPECT_TRUE(read_spec_attachments(spec).empty());
    // The list may be the whole document or stand under an `attachments` key. Other shapes and
    // broken YAML give an empty list instead of an error.
    const struct {
        const char* yaml;
        std::size_t count;
    } cases[] = {
        {"- file: images/a.png\n- file: attachments/b.pdf\n", 2},
        {"# c\nattachments:\n  - file: images/a.png\n", 1},
        {"attachments:\n  file: images/a.png\n", 0},
        {"attachments: [\n", 0},
        {"just a text\n", 0},
    };
    for (const auto& c : cases) {
        write_file(dir / "spec-assets/attachments.yaml", c.yaml);
        EXPECT_EQ(read_spec_attachments(spec).size(), c.count) << c.yaml;
    }
    EXPECT_EQ(spec_assets_dir(dir / "a/spec.md"), dir / "a/spec-assets");
    // A bare file name has no parent, so the folder is given relative to the current directory.
    // Path comparison goes by components, which makes the leading ./ part of the expected value.
    EXPECT_EQ(spec_assets_dir("spec.md"), fs::path("./spec-assets"));
}

TEST(AttachmentList, EntryLinesQuoteEveryText) {
    // Texts that YAML would misread must come out quoted: one with ": " in it, the empty text, and
    // `yes`, which some parsers take for a boolean. The ordinary date and paths stay plain.
    const std::vector<AttachmentEntry> entries = {
        {"images/a.png", AttachmentKind::Image, 5, "2026-03-01", "", true},
        {"attachments/x: y.txt", AttachmentKind::Text, 0, "", "Notes: first #1", false},
        {"attachments/r.pdf", AttachmentKind::Pdf, 7, "a: b", "yes", true},
    };
    EXPECT_EQ(
        attachment_entry_lines(entries),
        (std::vector<std::string>{
            "  - file: images/a.png", "    kind: image", "    size: 5", "    added: 2026-03-01",
            "    description: \"\"", "  - file: \"attachments/x: y.txt\"", "    kind: text",
            "    size: 0", "    added: \"\"", "    description: \"Notes: first #1\"",
            "  - file: attachments/r.pdf", "    kind: pdf", "    size: 7", "    added: \"a: b\"",
            "    description: \"yes\""}));

    // What is written reads back as the same list, the hand-edited `added` included.
    TempDir dir;
    const std::string text =
        set_attachment_list("---\nid: FEAT-0001\n---\n", attachment_entry_lines(entries));
    auto read = parse_attachment_list(dir.path(), text);
    // `exists` isn't stored, and none of these files are in the temporary directory. It is cleared
    // on both sides so that only the written fields are compared.
    for (auto& entry : read) entry.exists = false;
    auto expected = entries;
    for (auto& entry : expected) entry.exists = false;
    EXPECT_EQ(read, expected);
}

TEST(AttachmentList, SetListKeepsOtherLines) {
    const std::vector<std::string> lines = attachment_entry_lines(
        {{"images/a.png", AttachmentKind::Image, 5, "2026-03-01", "", true}});
    // All lines of the old entry go, its nested `kind` included, while the quotes around the title
    // survive because that line isn't written anew.
    EXPECT_EQ(set_attachment_list("---\nid: X\nattachments:\n  - file: old.png\n    kind: image\n"
                                  "title: \"T\"\n---\nbody\n",
                                  lines),
              "---\nid: X\nattachments:\n  - file: images/a.png\n    kind: image\n    size: 5\n"
              "    added: 2026-03-01\n    description: \"\"\ntitle: \"T\"\n---\nbody\n");
    EXPECT_EQ(set_attachment_list("---\nid: X\nattachments:\n  - file: a\n---\n", {}),
              "---\nid: X\nattachments: []\n---\n");
    // Text without front matter gets a block in front, set off by a blank line.
    EXPECT_EQ(set_attachment_list("# Plain\n", {}), "---\nattachments: []\n---\n\n# Plain\n");
}

TEST(AttachmentList, WritesTheSpecFile) {
    TempDir dir;
    const fs::path spec = dir / "spec.md";
    // Called directly, this creates the folder and the file even for an empty list.
    ASSERT_TRUE(write_spec_attachments(spec, {}));
    const std::string comment =
        "# Attachments of the spec.md next to this folder. Kept in step with images/ and "
        "attachments/ by Quorbel.\n";
    EXPECT_EQ(testutil::read_file(dir / "spec-assets/attachments.yaml"),
              comment + "attachments: []\n");
    ASSERT_TRUE(write_spec_attachments(
        spec, {{"images/a b.png", AttachmentKind::Image, 3, "2026-03-01", "Shot", true}}));
    EXPECT_EQ(testutil::read_file(dir / "spec-assets/attachments.yaml"),
              comment +
                  "attachments:\n  - file: images/a b.png\n    kind: image\n    size: 3\n"
                  "    added: 2026-03-01\n    description: Shot\n");
}

// A repository with two specs in differing case, one of them in a subfolder, and names that look
// like specs but aren't: specs.md, and a spec.md inside an item's folder.
class AttachmentHomeTest : public testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        write_file(dir / ".plans/features/FEAT-0001-login/README.md", "---\nid: FEAT-0001\n---\n");
        write_file(dir / ".plans/features/FEAT-0001-login/spec.md", "# not a spec\n");
        write_file(dir / ".plans/features/FEAT-0002-old.md", "---\nid: FEAT-0002\n---\n");
        write_file(dir / "SPEC.md", "# Shop\n");
        write_file(dir / "backend/Spec.MD", "# Backend\n");
        write_file(dir / "backend/specs.md", "x");
        write_file(dir / "README.md", "# Readme\n");
        // Opened again now that the plans folder exists, since the initializer below ran on an
        // empty directory.
        repo = *open_repo(dir.path());
    }
    TempDir dir;
    Repo repo = *open_repo(dir.path());
};

// The name must be spec.md in full, in any case. A file below the plans folder belongs to its item
// even under that name, and a path out of the repository is never a spec.
TEST_F(AttachmentHomeTest, TellsSpecsFromItemDocuments) {
    EXPECT_TRUE(is_spec_file(repo.root(), repo.root() / "SPEC.md"));
    EXPECT_TRUE(is_spec_path(repo.root(), "backend/Spec.MD"));
    EXPECT_FALSE(is_spec_path(repo.root(), "backend/specs.md"));
    EXPECT_FALSE(is_spec_path(repo.root(), ".plans/features/FEAT-0001-login/spec.md"));
    EXPECT_FALSE(is_spec_path(repo.root(), "../spec.md"));
}

TEST_F(AttachmentHomeTest, HomesAndPaths) {
    const auto spec_home = attachment_home(repo, "SPEC.md");
    ASSERT_TRUE(spec_home);
    // The folder name is fixed in lower case, whatever the case of the spec's own name.
    EXPECT_EQ(spec_home->folder, repo.root() / "spec-assets");
    EXPECT_TRUE(spec_home->is_spec);

    const auto item_home = attachment_home(repo, ".plans/features/FEAT-0001-login/README.md");
    ASSERT_TRUE(item_home);
    EXPECT_EQ(item_home->folder, repo.root() / ".plans/features/FEAT-0001-login");
    EXPECT_FALSE(item_home->is_spec);

    // Has no folder of its own, so the error tells the user to convert the item first.
    const auto single = attachment_home(repo, ".plans/features/FEAT-0002-old.md");
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(single.error().message,
              "This item is a single Markdown file. Convert it to an item folder before adding "
              "attachments.");
    const auto outside = attachment_home(repo, "README.md");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "README.md isn't inside a quorbel folder.");
    EXPECT_EQ(attachment_home(repo, "../x/README.md").error().kind, RepoErrorKind::Invalid);

    // Nothing exists at this path. It is only put together from the spec's folder and the entry,
    // so a caller can't take success to mean that the file is there.
    EXPECT_EQ(path_from_utf8(*attachment_path(repo, "backend/Spec.MD", "images/a b.png")),
              repo.root() / "backend/spec-assets/images/a b.png");
    EXPECT_FALSE(attachment_path(repo, "SPEC.md", "../spec.md"));
    // The flag says whether the document is a spec, whose links need the spec-assets/ prefix.
    EXPECT_EQ(attachment_link_path(true, "images/a b.png"), "spec-assets/images/a b.png");
    EXPECT_EQ(attachment_link_path(false, "images/a b.png"), "images/a b.png");
}

// Neither listed file exists, yet both entries come back, because reading returns what is stored
// and doesn't bring it in step with the folders. A document that can't be read is an Io error and
// not an empty list.
TEST_F(AttachmentHomeTest, ReadsTheStoredListOfEither) {
    write_file(dir / "spec-assets/attachments.yaml", "- file: images/a.png\n");
    write_file(dir / ".plans/features/FEAT-0001-login/README.md",
               item_with_list("  - file: attachments/b.pdf\n"));
    EXPECT_EQ(files_of(*read_attachments(repo, "SPEC.md")),
              (std::vector<std::string>{"images/a.png"}));
    EXPECT_EQ(files_of(*read_attachments(repo, ".plans/features/FEAT-0001-login/README.md")),
              (std::vector<std::string>{"attachments/b.pdf"}));
    EXPECT_EQ(read_attachments(repo, ".plans/features/missing/README.md").error().kind,
              RepoErrorKind::Io);
}
