/*
 * Checks the text the assistant gives the model: the cutting of long files, the prompts behind the
 * actions, the system prompt and the fenced copy of the current document. The system prompt tests
 * write a small repository into a temporary folder, then build the prompt for one document or for
 * none and look for the parts it should hold. Which AGENTS.md and which spec.md go in depends on
 * the files found on the way up from the document. The wording is compared literally, so a change
 * to a prompt's text has to be made here too.
 */
#include "ai/prompts.h"

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "plan/repo.h"
#include "test_util.h"

namespace {

// The note comes on top of the limit, so a cut text is longer than the limit by the size of this
// note.
const std::string kNote = "\n\n[\u2026 truncated; read the file for the rest]";

TEST(TruncateForPrompt, CutsOnACharacterBoundaryAndOnlyWhenTooLong) {
    // A text of exactly the limit is left whole; one byte more brings the cut and the note.
    EXPECT_EQ(truncate_for_prompt("abc", 3), "abc");
    EXPECT_EQ(truncate_for_prompt("abcd", 3), "abc" + kNote);
    // "é" is two bytes: a limit in its middle cuts before it.
    EXPECT_EQ(truncate_for_prompt("ab\u00e9cd", 3), "ab" + kNote);
    // Here a, b and the two bytes of "é" fill the limit of 4 exactly, so the character stays and
    // only "cd" goes.
    EXPECT_EQ(truncate_for_prompt("ab\u00e9cd", 4), "ab\u00e9" + kNote);

    const std::string exact(60000, 'x');
    EXPECT_EQ(truncate_for_prompt(exact, kDocumentTextLimit), exact);
    // A cut at 60000 would fall after the first of the three bytes of the euro sign, so it moves
    // back to 59999, the end of the x's.
    const std::string long_text = std::string(59999, 'x') + "\u20ac" + "tail";  // 60006 bytes
    const std::string cut = truncate_for_prompt(long_text, kDocumentTextLimit);
    ASSERT_TRUE(cut.ends_with(kNote));
    EXPECT_EQ(cut.size() - kNote.size(), 59999u);
    EXPECT_TRUE(is_valid_utf8(cut));
}

TEST(ActionPrompts, NameTheDocument) {
    EXPECT_EQ(complete_prompt("a/README.md", false),
              "Complete with AI: make `a/README.md` ready for machine execution. First read the "
              "spec and the relevant code, then ask me clarifying questions with ask_user about "
              "anything you can't find out. Then propose the filled-in item: every section "
              "concrete, edge cases covered, and acceptance criteria as checklist boxes. Don't "
              "check any boxes and don't change approval.");
    // The flag picks the wording for a spec in place of the one for an item; the path is put in
    // the same way in both.
    EXPECT_TRUE(complete_prompt("spec.md", true)
                    .starts_with("Complete with AI: make `spec.md` complete and unambiguous. "));
    EXPECT_TRUE(
        complete_prompt("spec.md", true).ends_with("They are created only if I accept them."));
    // The user's words lead the prompt with the space around them trimmed, and the fixed
    // instructions follow after a blank line.
    EXPECT_EQ(expand_prompt("spec.md", "  Go deeper.  "),
              "Go deeper.\n\nThe file is `spec.md`. Read it, the nearest spec.md and the relevant "
              "code first. Ask your questions with ask_user. Propose changes with edit_file. Don't "
              "check any boxes and don't change approval.");
    // Words that are blank after trimming count as none, so the standard request takes their
    // place.
    EXPECT_TRUE(expand_prompt("spec.md", " \n")
                    .starts_with("Expand this spec. Ask any questions in an interactive manner to "
                                 "clarify.\n\nThe file is "));
    EXPECT_TRUE(check_progress_prompt("x.md").starts_with(
        "Check Progress for `x.md`: compare each checklist box with the code."));
}

class SystemPrompt : public testing::Test {
  protected:
    void write(const std::string& relative, const std::string& text) {
        testutil::write_file(dir / relative, text);
    }
    // Passing nullopt stands for no current document. The date is fixed, so the whole prompt can
    // be compared exactly.
    std::string prompt(std::optional<std::string_view> document) {
        return build_system_prompt(dir.path(), document, "2026-11-16");
    }
    testutil::TempDir dir;
};

TEST_F(SystemPrompt, HoldsTheRulesTheDateTheAgentsFileAndTheSpec) {
    write("spec.md", "# Shop\n");
    write(".plans/features/AGENTS.md", "features rules");
    write(".plans/features/.quorbel.toml", "kind = \"features\"\n");
    // The order is rules, date, AGENTS.md, spec, with a blank line before each part. The spec's
    // own final line feed is kept, so the prompt ends with it.
    const std::string expected = std::string(system_prompt_rules()) +
                                 "\n\nToday's date is 2026-11-16." +
                                 "\n\n# .plans/features/AGENTS.md\n\nfeatures rules" +
                                 "\n\n# spec.md (the spec)\n\n# Shop\n";
    EXPECT_EQ(prompt(std::nullopt), expected);
    EXPECT_TRUE(system_prompt_rules().starts_with("You are the assistant in Quorbel, "));
    EXPECT_TRUE(system_prompt_rules().ends_with("append to `## Implementation log`."));
    EXPECT_NE(system_prompt_rules().find("(1\u20134 questions, each with 2\u20134 short options)"),
              std::string_view::npos);
}

TEST_F(SystemPrompt, LeavesOutTheSpecWhenItIsTheDocument) {
    write("spec.md", "# Shop\n");
    EXPECT_EQ(prompt("spec.md").find("(the spec)"), std::string::npos);
    // The same files without a document do bring the spec in, which shows that naming spec.md as
    // the document is what left it out above.
    EXPECT_NE(prompt(std::nullopt).find("# spec.md (the spec)"), std::string::npos);
}

TEST_F(SystemPrompt, TheNearestFolderWithAgentsAndMarkerWinsElseThePlansFolder) {
    write(".plans/features/AGENTS.md", "plans rules");
    write(".plans/features/.quorbel.toml", "kind = \"features\"\n");
    // An AGENTS.md without a .quorbel.toml beside it is not used by the walk.
    write(".plans/features/FEAT-a/AGENTS.md", "item rules");
    write(".plans/features/FEAT-a/README.md", "# A\n");
    EXPECT_NE(prompt(".plans/features/FEAT-a/README.md")
                  .find("# .plans/features/AGENTS.md\n\nplans rules"),
              std::string::npos);
    // The marker is the only thing that changes between the two prompts: with it the item's own
    // folder qualifies, and being nearer to the document it wins over the features folder.
    write(".plans/features/FEAT-a/.quorbel.toml", "kind = \"features\"\n");
    EXPECT_NE(prompt(".plans/features/FEAT-a/README.md")
                  .find("# .plans/features/FEAT-a/AGENTS.md\n\nitem rules"),
              std::string::npos);
}

TEST_F(SystemPrompt, AComponentSpecAboveTheDocumentWinsOverTheRootSpec) {
    write("spec.md", "# Root\n");
    write("backend/spec.md", "# Backend\n");
    write("backend/.plans/features/FEAT-b/README.md", "# B\n");
    // Going up from FEAT-b, backend/spec.md is met before the root's spec.md, and only the first
    // one found goes in.
    const std::string text = prompt("backend/.plans/features/FEAT-b/README.md");
    EXPECT_NE(text.find("# backend/spec.md (the spec)\n\n# Backend\n"), std::string::npos);
    EXPECT_EQ(text.find("# Root"), std::string::npos);
}

TEST_F(SystemPrompt, CutsLongFilesToTheirLimits) {
    write(".plans/features/AGENTS.md", std::string(kAgentsTextLimit + 10, 'a'));
    write(".plans/features/.quorbel.toml", "kind = \"features\"\n");
    write("spec.md", std::string(kDocumentTextLimit + 10, 's'));
    const std::string text = prompt(std::nullopt);
    EXPECT_NE(text.find(std::string(kAgentsTextLimit, 'a') + kNote), std::string::npos);
    // Searching for one more "a" than the limit shows that the cut isn't late by even a single
    // byte.
    EXPECT_EQ(text.find(std::string(kAgentsTextLimit + 1, 'a')), std::string::npos);
    EXPECT_TRUE(text.ends_with(std::string(kDocumentTextLimit, 's') + kNote));
}

TEST(DocumentContext, FencesTheTextInFourBackticks) {
    // The text's own line feed is kept and the fence adds another, hence the empty line before the
    // closing backticks. Four backticks let the document hold ordinary three-backtick blocks
    // without ending the fence.
    EXPECT_EQ(document_context_text("item", "a.md", "# A\n"),
              "The current item is `a.md`. Its text:\n\n````markdown\n# A\n\n````\n\n");
}

}  // namespace
