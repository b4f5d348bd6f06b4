/*
 * Runs the tools that list folders, read files and read attachments on a scratch repository and
 * compares the text they return. The fixtures build on testutil::ToolRepo: its SetUp runs first,
 * write() then puts files under root(), and call() runs a tool by name with JSON arguments. State
 * set before a call steers its result: staged_ holds proposals not written to disk, document_
 * names the item or spec whose attachments are read, and image_input_ tells whether images can be
 * sent. The last test needs no repository and formats attachment contents directly.
 */
#include "ai/tool_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai/tool_fixture.h"
#include "extract/extract_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ListDirTool : public testutil::ToolRepo {
  protected:
    void SetUp() override {
        ToolRepo::SetUp();
        fs::remove_all(root() / ".plans");
        fs::remove(root() / "spec.md");
        // Six bytes with the line feed, which is the size the root listing shows. The rule also
        // hides docs/b.log.
        write(".gitignore", "*.log\n");
        write("docs/a.md", "12345");
        write("docs/b.log", "x");
        write("docs/.hidden", "");
        write("docs/sub/c.md", "x");
        write(".git/config", "[core]\n");
    }
};

// A missing path and one of the wrong type (7) mean the root, just as "" and "." do; neither is an
// error.
TEST_F(ListDirTool, ListsTheRootForEmptyOrDot) {
    const std::string listing = ".gitignore (6 bytes)\ndocs/";
    EXPECT_EQ(call("list_dir", {{"path", ""}}), listing);
    EXPECT_EQ(call("list_dir", {{"path", "."}}), listing);
    EXPECT_EQ(call("list_dir", json::object()), listing);
    EXPECT_EQ(call("list_dir", {{"path", 7}}), listing);
}

TEST_F(ListDirTool, LeavesOutIgnoredEntriesAndGitButListsDotFiles) {
    // b.log is on disk but matches *.log, so it is left out, while .hidden stays although its name
    // begins with a dot.
    EXPECT_EQ(call("list_dir", {{"path", "docs"}}), ".hidden (0 bytes)\na.md (5 bytes)\nsub/");
    EXPECT_EQ(call("list_dir", {{"path", "./docs/sub/"}}), "c.md (1 bytes)");
    // The folder holds one file, and that one is ignored, so the listing says "(empty)" instead of
    // returning an empty string.
    write("empty/.gitkeep.log", "");
    EXPECT_EQ(call("list_dir", {{"path", "empty"}}), "(empty)");
}

TEST_F(ListDirTool, FailsForWhatIsNoFolder) {
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"docs/a.md",
         "Error: \u201C"
         "docs/a.md\u201D isn't a folder."},
        {"missing", "Error: \u201Cmissing\u201D isn't a folder."},
        {"..", "Error: \u201C..\u201D is outside the repo. Use a path relative to the repo root."},
        {".git",
         "Error: \u201C.git\u201D is inside .git, which the assistant's tools don't read or "
         "change."},
    };
    // The error quotes the path as it was passed, and c.path in the failure output tells which row
    // broke.
    for (const auto& c : cases) EXPECT_EQ(call("list_dir", {{"path", c.path}}), c.text) << c.path;
}

TEST_F(ListDirTool, ShowsProposedNewFilesOnce) {
    staged_[".plans/features/FEAT-a-b-1234-login/README.md"] = {
        "text", std::nullopt, ".plans/features", ItemKind::Feature};
    staged_["docs/new.md"] = {"text", std::nullopt, std::nullopt, ItemKind::Unknown};
    // The proposal lies one level deeper than the folder being listed, so docs shows its first
    // step, news/, and not x.md.
    staged_["docs/news/x.md"] = {"text", std::nullopt, std::nullopt, ItemKind::Unknown};
    // The second value is the text on disk, so this is a change and not a new file. The listing
    // keeps the disk's 5 bytes, not the 7 of "changed", and adds no "(proposed)".
    staged_["docs/a.md"] = {"changed", "12345", std::nullopt, ItemKind::Unknown};
    // a proposed name that a listed name only begins with is still shown
    write("docs/new.md.bak", "x");
    // Puts .plans/features on disk. The listing of .plans then shows features/ without a mark,
    // while bugs/, known only from a proposal, gets one.
    write(".plans/features/AGENTS.md", "x");
    // Proposed names are sorted in among those on disk: new.md, new.md.bak, then news/, because
    // "." sorts before "s".
    EXPECT_EQ(call("list_dir", {{"path", "docs"}}),
              ".hidden (0 bytes)\na.md (5 bytes)\nnew.md (proposed)\nnew.md.bak (1 bytes)\n"
              "news/ (proposed)\nsub/");
    EXPECT_EQ(call("list_dir", {{"path", ".plans/features"}}),
              "AGENTS.md (1 bytes)\nFEAT-a-b-1234-login/ (proposed)");
    EXPECT_EQ(call("list_dir", {{"path", ".plans"}}), "features/");
    // a type folder that doesn't exist yet shows up in its parent
    staged_[".plans/bugs/BUG-a-b-1234-x/README.md"] = {"t", std::nullopt, ".plans/bugs",
                                                       ItemKind::Bug};
    EXPECT_EQ(call("list_dir", {{"path", ".plans"}}), "bugs/ (proposed)\nfeatures/");
}

#ifndef _WIN32
// The link is not followed: it has no trailing slash although it leads to a folder, and its size
// is the length of its target text, "sub", hence 3 bytes.
TEST_F(ListDirTool, ShowsALinkAsAnEntryWithItsOwnSize) {
    fs::create_directory_symlink("sub", root() / "docs/link");
    EXPECT_EQ(call("list_dir", {{"path", "docs"}}),
              ".hidden (0 bytes)\na.md (5 bytes)\nlink (3 bytes)\nsub/");
}
#endif

using ReadFileTool = testutil::ToolRepo;

std::string numbered(std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t k = first; k <= last; ++k) {
        std::string number = std::to_string(k);
        out += std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + "\tline " +
               std::to_string(k) + "\n";
    }
    return out;
}

TEST_F(ReadFileTool, OffsetAndLimitFallBackAndAreBounded) {
    std::string text;
    for (int k = 1; k <= 2500; ++k) text += "line " + std::to_string(k) + "\n";
    write("big.txt", text);
    const std::string note = "[Lines 1\u20132000 of 2500. Read on with offset 2001.]\n";
    const struct {
        const char* arguments;
        std::string expected;
    } cases[] = {
        {R"({"path": "big.txt"})", numbered(1, 2000) + note},
        {R"({"path": "big.txt", "offset": 0, "limit": 5000})", numbered(1, 2000) + note},
        {R"({"path": "big.txt", "offset": -3, "limit": 2})",
         numbered(1, 2) + "[Lines 1\u20132 of 2500. Read on with offset 3.]\n"},
        {R"({"path": "big.txt", "offset": 2.0, "limit": 0})",
         numbered(1, 1) + "[Lines 1\u20131 of 2500. Read on with offset 2.]\n"},
        {R"({"path": "big.txt", "offset": "7", "limit": -1})", numbered(1, 2000) + note},
        {R"({"path": "big.txt", "offset": 2001})", numbered(2001, 2500)},
        {R"({"path": "big.txt", "offset": 2499, "limit": 1e1})", numbered(2499, 2500)},
        {R"({"path": "big.txt", "offset": 2500, "limit": 1})", numbered(2500, 2500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("read_file", json::parse(c.arguments)), c.expected) << c.arguments;
}

TEST_F(ReadFileTool, NumbersLinesAndEndsEachWithALineFeed) {
    // CR LF counts as one line ending and is dropped, but the lone CR in "c\rd" neither ends a
    // line nor disappears. The last line has no ending in the file and still gets one in the
    // output.
    write("crlf.md", "a\r\nb\r\n\r\nc\rd");
    EXPECT_EQ(call("read_file", {{"path", "crlf.md"}}),
              "    1\ta\n    2\tb\n    3\t\n    4\tc\rd\n");
    // Each of the two invalid bytes becomes its own U+FFFD, three bytes in UTF-8, so the output
    // stays valid text.
    write("bad.md", "ok \xFF\xFE!\n");
    EXPECT_EQ(call("read_file", {{"path", "bad.md"}}), "    1\tok \xEF\xBF\xBD\xEF\xBF\xBD!\n");
    write("empty.md", "");
    EXPECT_EQ(call("read_file", {{"path", "empty.md"}}), "");
    // Without an offset an empty file reads as empty text; asking for a line past its end is what
    // makes it an error.
    EXPECT_EQ(call("read_file", {{"path", "empty.md"}, {"offset", 2}}),
              "Error: \u201C"
              "empty.md\u201D has only 0 lines.");
}

TEST_F(ReadFileTool, FailsWithTheTextsOfEachCase) {
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += "x\n";
    write("ten.md", ten);
    // The length is given because a string built from the bare literal would stop at the first
    // NUL, and that NUL is what this case needs.
    write("binary.png", std::string("\x89PNG\0\0", 6));
    // The NUL comes after 8000 bytes of text, and the file still reads as text, unlike binary.png
    // with its NUL at offset 4.
    write("late-nul.txt", std::string(8000, 'a') + std::string(1, '\0'));
    // The file has to exist so that the refusal comes from its path and not from a failed read.
    // The rule ignores case and a leading "./", as the .GIT row shows.
    write(".git/config", "[remote \"origin\"]\n\turl = https://token@example.invalid/r.git\n");
    const struct {
        const char* arguments;
        const char* text;
    } cases[] = {
        {R"({"path": "ten.md", "offset": 11})", "Error: \u201Cten.md\u201D has only 10 lines."},
        {R"({"path": ".plans"})", "Error: \u201C.plans\u201D is a folder; use list_dir."},
        {R"({"path": "binary.png"})",
         "Error: \u201C"
         "binary.png\u201D is a binary file."},
        {R"({"path": ".git/config"})",
         "Error: \u201C.git/config\u201D is inside .git, which the assistant's tools don't read or "
         "change."},
        {R"({"path": "./.GIT/config"})",
         "Error: \u201C./.GIT/config\u201D is inside .git, which the assistant's tools don't "
         "read or change."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("read_file", json::parse(c.arguments)), c.text) << c.arguments;
    EXPECT_TRUE(call("read_file", {{"path", "late-nul.txt"}}).starts_with("    1\taaaa"));
    // then the system's own text, which differs between systems
    const std::string missing = call("read_file", {{"path", "missing.md"}});
    EXPECT_TRUE(missing.starts_with("Error: Couldn't read \u201Cmissing.md\u201D: ")) << missing;
    // Being longer than the prefix plus one character proves that some reason follows the colon,
    // without fixing its words.
    EXPECT_GT(missing.size(), std::string("Error: Couldn't read \u201Cmissing.md\u201D: x").size());
}

TEST_F(ReadFileTool, ReadsAStagedProposalEvenBeforeItExists) {
    // The staged text is returned, and the "old" in the second value must not show up in the
    // output.
    staged_["spec.md"] = {"# New spec\nmore\n", "old", std::nullopt, ItemKind::Unknown};
    staged_[".plans/tasks/TASK-a-b-1234-x/README.md"] = {"# Task\n", std::nullopt, ".plans/tasks",
                                                         ItemKind::Task};
    EXPECT_EQ(call("read_file", {{"path", "spec.md"}}), "    1\t# New spec\n    2\tmore\n");
    // Backslashes are turned into slashes before the lookup, since the key in staged_ is written
    // with slashes.
    EXPECT_EQ(call("read_file", {{"path", ".plans\\tasks\\TASK-a-b-1234-x\\README.md"}}),
              "    1\t# Task\n");
}

// Sets up an item with attachments, an image, a file outside both folders and a .git folder inside
// attachments/, plus assets for the spec. A test switches to the spec by changing document_.
class ReadAttachmentTool : public testutil::ToolRepo {
  protected:
    void SetUp() override {
        ToolRepo::SetUp();
        write(kItem, "---\nid: FEAT-a-b-1234\n---\n# Login\n");
        write(kFolder + "attachments/notes.txt", "some notes\n");
        write(kFolder + "images/dot.png", kPng);
        write(kFolder + "other/x.txt", "x");
        write(kFolder + "attachments/.git/config", "url = secret");
        write("spec-assets/attachments/spec-notes.txt", "spec notes\n");
        document_ = kItem;
    }

    static inline const std::string kFolder = ".plans/features/FEAT-a-b-1234-login/";
    // Built from kFolder, which must stay defined above it: these strings are initialised in the
    // order they are written.
    static inline const std::string kItem = kFolder + "README.md";
    // The eight signature bytes plus the four of "rest" make the 12 bytes the image test expects.
    // The explicit 8 must match the literal's length.
    static inline const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
};

TEST_F(ReadAttachmentTool, ReadsFromTheDocumentsFolderOrItsSpecAssets) {
    EXPECT_EQ(call("read_attachment", {{"path", "attachments/notes.txt"}}), "some notes\n");
    // Outer blanks, a leading "./" and backslashes are cleaned off before the file is looked up.
    EXPECT_EQ(call("read_attachment", {{"path", " ./attachments\\notes.txt "}}), "some notes\n");
    // the same file named from the repository root
    EXPECT_EQ(call("read_attachment", {{"path", kFolder + "attachments/notes.txt"}}),
              "some notes\n");
    // For the spec the same relative form leads to spec-assets/attachments/ instead of a folder
    // beside an item.
    document_ = "spec.md";
    EXPECT_EQ(call("read_attachment", {{"path", "attachments/spec-notes.txt"}}), "spec notes\n");
}

TEST_F(ReadAttachmentTool, RefusesWhatIsNoAttachment) {
    // The first path would lead to an existing attachment and is still refused because of its ".."
    // step. other/x.txt and README.md do exist in the item's folder, so their message is about the
    // two permitted folders.
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"images/../attachments/notes.txt",
         "Error: \u201Cimages/../attachments/notes.txt\u201D isn't an attachment of the current "
         "item or spec."},
        {"attachments/missing.txt",
         "Error: \u201C"
         "attachments/missing.txt\u201D isn't an attachment of the current item or "
         "spec."},
        {"spec.md", "Error: \u201Cspec.md\u201D isn't an attachment of the current item or spec."},
        {"other/x.txt", "Error: \u201Cother/x.txt\u201D isn't in images/ or attachments/."},
        {"README.md", "Error: \u201CREADME.md\u201D isn't in images/ or attachments/."},
        {"attachments/.git/config",
         "Error: \u201C"
         "attachments/.git/config\u201D is inside .git, which the assistant's tools "
         "don't read or change."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("read_attachment", {{"path", c.path}}), c.text) << c.path;
    // With no document there is no folder to resolve against, so a path that worked before now
    // gets an error of its own.
    document_.reset();
    EXPECT_EQ(call("read_attachment", {{"path", "attachments/notes.txt"}}),
              "Error: there is no current item or spec, so there are no attachments.");
}

TEST_F(ReadAttachmentTool, GivesAnImageAsAPartOnlyToAModelThatTakesImages) {
    EXPECT_EQ(call("read_attachment", {{"path", "images/dot.png"}}),
              "dot.png is an image (12 bytes). The current model can't read images, so only its "
              "name and size are available.");
    image_input_ = true;
    const ToolOutcome outcome = call_outcome("read_attachment", {{"path", "images/dot.png"}});
    EXPECT_EQ(outcome.text, "dot.png is an image; it follows in the next message.");
    // Stops the test here if the count is wrong, because parts[0] below would otherwise index an
    // empty list.
    ASSERT_EQ(outcome.parts.size(), 1u);
    // The 12 bytes encode to 16 base64 characters without padding. The keys come in ascending
    // order because that is how json stores them.
    EXPECT_EQ(
        outcome.parts[0].dump(),
        R"({"_name":"dot.png","image_url":{"url":"data:image/png;base64,iVBORw0KGgpyZXN0"},"type":"image_url"})");
}

TEST_F(ReadAttachmentTool, ReadsAFileInsideAZip) {
    const std::string zip = fixtures::make_zip({{"logs/a.txt", "hello\n"}});
    // An empty archive would make the checks below fail for a reason that has nothing to do with
    // the tool.
    ASSERT_FALSE(zip.empty());
    write(kFolder + "attachments/logs.zip", zip);
    // The part before "!" names the zip and the part after it the file inside. The zip's path
    // alone gives the list of its files, and "!" after a file that is no zip is an error.
    EXPECT_EQ(call("read_attachment", {{"path", "attachments/logs.zip!logs/a.txt"}}), "hello\n");
    EXPECT_TRUE(call("read_attachment", {{"path", "attachments/logs.zip!nope.txt"}})
                    .starts_with("Error: "));
    EXPECT_EQ(call("read_attachment", {{"path", "attachments/logs.zip"}}),
              "logs.zip is a zip file with 1 files. Read a text file inside with "
              "read_attachment(\"<zip path>!<file inside>\"):\n- logs/a.txt (6 bytes)\n");
    EXPECT_TRUE(
        call("read_attachment", {{"path", "attachments/notes.txt!x"}}).starts_with("Error: "));
}

// The last argument decides how a PDF goes out: false gives its extracted text, or a bracketed
// note if there is none, and true sends the file itself as a part.
TEST(AttachmentToolContent, ShowsEachKindAsThePartSays) {
    const AttachmentPdf pdf{"%PDF", "Page text"};
    const AttachmentPdf empty_pdf{"%PDF", ""};
    EXPECT_EQ(attachment_tool_content("r.pdf", pdf, false, false).text, "Page text");
    EXPECT_EQ(attachment_tool_content("r.pdf", empty_pdf, true, false).text,
              "[r.pdf: PDF with no extractable text]");
    const ToolOutcome sent = attachment_tool_content("r.pdf", pdf, false, true);
    EXPECT_EQ(sent.text, "r.pdf is a PDF; it follows in the next message.");
    ASSERT_EQ(sent.parts.size(), 1u);
    EXPECT_EQ(
        sent.parts[0].dump(),
        R"({"file":{"file_data":"data:application/pdf;base64,JVBERg==","filename":"r.pdf"},"type":"file"})");
    // Sizes on both sides of the unit change: 5 stays in bytes, and 2048 / 1024 is shown as 2.0
    // KB.
    const AttachmentZip zip{{{"a.txt", 5}, {"b/c.log", 2048}}};
    EXPECT_EQ(
        attachment_tool_content("l.zip", zip, true, true).text,
        "l.zip is a zip file with 2 files. Read a text file inside with "
        "read_attachment(\"<zip path>!<file inside>\"):\n- a.txt (5 bytes)\n- b/c.log (2.0 KB)\n");
    EXPECT_EQ(attachment_tool_content("n.txt", AttachmentText{"text"}, true, true).text, "text");
    // Both flags are on, yet a note still comes back as plain text with no part.
    const ToolOutcome note =
        attachment_tool_content("x.bin", AttachmentNote{"no reader"}, true, true);
    EXPECT_EQ(note.text, "no reader");
    EXPECT_TRUE(note.parts.empty());
}

}  // namespace
