/*
 * Checks the tools through which a model proposes changes: write_file, edit_file and new_item put
 * text into the staged map and leave the files on disk alone, while ask_user hands questions back.
 * A ProposeTool test calls a tool by name through the fixture, then compares the answer's exact
 * text and the entries in `staged_`. That map lives through a whole test, so a later call works on
 * what an earlier one proposed, and loops either clear it first or expect it to stay empty. The
 * AskUser tests call run_ask_user directly and need no repository.
 */
#include "ai/tool_propose.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <variant>

#include "ai/tool_fixture.h"
#include "plan/frontmatter.h"
#include "plan/newitem.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The edit tests depend on this text: "Say hello." occurs twice, "# Login" once, and the checkbox
// line comes last.
constexpr const char* kFeature =
    "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\nstatus: proposed\n"
    "implementation: none\n---\n# Login\n\nSay hello. Say hello.\n- [ ] one\n";

class ProposeTool : public testutil::ToolRepo {
  protected:
    void SetUp() override {
        // Has to come first, because write() and file() use the repository it opens.
        ToolRepo::SetUp();
        write(kItem, kFeature);
        // The spec.md that Set Up made, kept to compare with the staged base and with the disk
        // after a proposal.
        spec_ = testutil::read_file(file("spec.md")).value_or("");
    }

    static inline const std::string kItem = ".plans/features/FEAT-brave-otter-7K2M-login/README.md";
    std::string spec_;
};

// A staged file carries both the proposed text and, as its base, the text on disk when it was
// proposed. A path that is neither on disk nor staged is refused and leaves no entry behind.
TEST_F(ProposeTool, WriteFileStagesExistingAndProposedFilesOnly) {
    EXPECT_EQ(call("write_file", {{"path", "spec.md"}, {"content", "# New spec\n"}}),
              "Proposed new content for spec.md. It will be shown to the user for review when you "
              "finish.");
    ASSERT_TRUE(staged_.contains("spec.md"));
    EXPECT_EQ(staged_["spec.md"].proposed, "# New spec\n");
    EXPECT_EQ(staged_["spec.md"].base, spec_);
    EXPECT_EQ(testutil::read_file(file("spec.md")), spec_);

    EXPECT_EQ(
        call("write_file", {{"path", ".plans/features/FEAT-x-y-1234-new.md"}, {"content", "x"}}),
        "Error: \u201C.plans/features/FEAT-x-y-1234-new.md\u201D doesn't exist. Use new_item "
        "to propose a new item.");
    EXPECT_FALSE(staged_.contains(".plans/features/FEAT-x-y-1234-new.md"));

    // a call without content proposes an empty file
    EXPECT_TRUE(call("write_file", {{"path", kItem}}).starts_with("Proposed new content for "));
    EXPECT_EQ(staged_[kItem].proposed, "");
}

TEST_F(ProposeTool, HostilePathsStageNothing) {
    write(".git/spec.md", "# Not a spec\n");
    // The length 12 is given because the literal would otherwise end at its zero byte, leaving
    // plain spec.md. ".Git" names the same folder as ".git" where file names ignore case, and NUL
    // is a reserved device name on Windows.
    for (const std::string& path : {std::string(".git/spec.md"), std::string(".Git/spec.md"),
                                    std::string("spec.md\0.txt", 12), std::string("docs/NUL.md")}) {
        for (const char* tool : {"write_file", "edit_file"}) {
            // One set of arguments serves both tools. "Not" occurs exactly once in the file
            // written above, so edit_file has no reason but the path to refuse it.
            const std::string result =
                call(tool, {{"path", path}, {"content", "x"}, {"old", "Not"}, {"new", "A"}});
            EXPECT_TRUE(result.starts_with("Error: ")) << tool << " " << path << ": " << result;
        }
    }
    EXPECT_TRUE(staged_.empty());
    EXPECT_EQ(testutil::read_file(file(".git/spec.md")), "# Not a spec\n");
}

// The new item exists only in the staged map, and write_file must accept it from there.
TEST_F(ProposeTool, WriteFileRewritesWhatNewItemJustProposed) {
    const std::string result = call("new_item", {{"type", "task"}, {"title", "Tidy up"}});
    const std::size_t at = result.find(" at ");
    // Cuts the path out of the answer "... at <path>. It will ...": it begins 4 characters after
    // `at`, past " at ", and ends before the full stop.
    const std::string key = result.substr(at + 4, result.find(". It will") - at - 4);
    ASSERT_TRUE(staged_.contains(key)) << result;
    EXPECT_TRUE(call("write_file", {{"path", key}, {"content", staged_[key].proposed + "More.\n"}})
                    .starts_with("Proposed new content for " + key));
    EXPECT_TRUE(staged_[key].proposed.ends_with("More.\n"));
    // Rewriting the text must keep the folder that new_item recorded for the item.
    EXPECT_EQ(staged_[key].type_folder, ".plans/tasks");
}

TEST_F(ProposeTool, WriteFileKeepsTheRulesOfApproval) {
    // Replacing zero characters inserts the line in front of `status`, the first place that word
    // occurs, so `approved` lands inside the front matter.
    const std::string approved =
        std::string(kFeature).replace(std::string(kFeature).find("status"), 0, "approved: yes\n");
    EXPECT_EQ(call("write_file", {{"path", kItem}, {"content", approved}}),
              "Error: Rejected: the change alters `approved`. Only people approve items; leave "
              "`approved` and `approved-on` exactly as they are.");
    EXPECT_TRUE(staged_.empty());
}

TEST_F(ProposeTool, EditFileReplacesTheOneOccurrence) {
    // The hash makes this match unique; "Login" alone is also in the title.
    EXPECT_EQ(call("edit_file", {{"path", kItem}, {"old", "# Login"}, {"new", "# Sign in"}}),
              "Proposed the edit to " + kItem +
                  ". It will be shown to the user for review when you finish.");
    // the next edit works on the proposal, and the base stays the disk's text
    EXPECT_TRUE(call("edit_file", {{"path", kItem}, {"old", "# Sign in"}, {"new", "# Log on"}})
                    .starts_with("Proposed the edit"));
    EXPECT_NE(staged_[kItem].proposed.find("# Log on\n"), std::string::npos);
    EXPECT_EQ(staged_[kItem].base, kFeature);
    // a missing `new` deletes `old`
    call("edit_file", {{"path", kItem}, {"old", "- [ ] one\n"}});
    EXPECT_TRUE(staged_[kItem].proposed.ends_with("Say hello. Say hello.\n"));
}

// In "aaa" the text "aa" fits at 0 and at 1, but counted without overlap it occurs once, so the
// edit is allowed. It replaces the first two letters and leaves "ba".
TEST_F(ProposeTool, EditFileCountsOccurrencesWithoutOverlap) {
    write(".plans/features/FEAT-a-a-1234-aaa.md", "aaa\n");
    EXPECT_TRUE(
        call("edit_file",
             {{"path", ".plans/features/FEAT-a-a-1234-aaa.md"}, {"old", "aa"}, {"new", "b"}})
            .starts_with("Proposed the edit"));
    EXPECT_EQ(staged_[".plans/features/FEAT-a-a-1234-aaa.md"].proposed, "ba\n");
}

TEST_F(ProposeTool, EditFileFailsWithTheTextsOfEachCase) {
    // E9 followed by a line feed isn't valid UTF-8. Such a file is answered like a missing one, so
    // no edit can be proposed on text that can't be read exactly.
    write(".plans/features/FEAT-b-a-1234-bad.md", "caf\xE9\n");
    const struct {
        json arguments;
        std::string text;
    } cases[] = {
        {{{"path", kItem}, {"old", "Say hello."}, {"new", "x"}},
         "Error: `old` appears 2 times in " + kItem +
             ". Include more surrounding text so it appears once."},
        {{{"path", kItem}, {"old", "say hello"}, {"new", "x"}},
         "Error: `old` wasn't found in " + kItem +
             ". Read the file again and copy the text exactly."},
        {{{"path", kItem}, {"new", "x"}}, "Error: `old` is empty. Give the exact text to replace."},
        {{{"path", ".plans/features/FEAT-n-o-1234-none.md"}, {"old", "a"}},
         "Error: \u201C.plans/features/FEAT-n-o-1234-none.md\u201D doesn't exist."},
        {{{"path", ".plans/features/FEAT-b-a-1234-bad.md"}, {"old", "caf"}},
         "Error: \u201C.plans/features/FEAT-b-a-1234-bad.md\u201D doesn't exist."},
        {{{"path", "notes.txt"}, {"old", "a"}},
         "Error: notes.txt isn't a Markdown file. Only items and spec.md files can be changed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("edit_file", c.arguments), c.text) << c.arguments.dump();
        // Never cleared between the cases, so an entry left by one failed call would show here.
        EXPECT_TRUE(staged_.empty()) << c.arguments.dump();
    }
}

// Letter case and outer spaces of the type don't matter, and "enhancement" means a feature. The
// title is trimmed before it goes into the front matter and, as dark-mode, into the folder name.
TEST_F(ProposeTool, NewItemReadsTheTypeWordsTheItemReaderKnows) {
    testutil::ScopedEnv today("QUORBEL_TODAY", "2026-03-04");
    for (const char* type : {"Feature", "feature ", "enhancement"}) {
        staged_.clear();
        const std::string result = call("new_item", {{"type", type}, {"title", "  Dark mode "}});
        std::string id;
        // The id isn't known beforehand, so it is taken from the answer and then used to build the
        // whole text expected.
        ASSERT_TRUE(
            RE2::PartialMatch(result, "^Proposed new item (FEAT-[a-z]+-[a-z]+-[0-9A-Z]{4}) ", &id))
            << result;
        EXPECT_EQ(result,
                  "Proposed new item " + id + " at .plans/features/" + id +
                      "-dark-mode/README.md. It will be created only if the user accepts it "
                      "in the review. You can refine it with edit_file on that path.");
        ASSERT_EQ(staged_.size(), 1u);
        const StagedFile& item = staged_.begin()->second;
        // Without a base the entry stands for a file that isn't on disk yet.
        EXPECT_FALSE(item.base);
        EXPECT_EQ(item.type_folder, ".plans/features");
        EXPECT_EQ(item.kind, ItemKind::Feature);
        const FrontMatter front_matter = parse_front_matter(item.proposed);
        EXPECT_EQ(front_matter_string(front_matter, "title"), "Dark mode");
        EXPECT_EQ(front_matter_string(front_matter, "created"), "2026-03-04");
    }
    EXPECT_EQ(call("new_item", {{"type", "epic"}, {"title", "x"}}),
              "Error: \u201C"
              "epic\u201D isn't an item type. Use feature, bug or task.");
    // A missing type is treated as an empty one, hence the empty quotation marks.
    EXPECT_EQ(call("new_item", {{"title", "x"}}),
              "Error: \u201C\u201D isn't an item type. Use feature, bug or task.");
    EXPECT_EQ(call("new_item", {{"type", "bug"}, {"title", " \t"}}),
              "Error: Give the new item a title.");
}

// The given body is trimmed and ends in one line feed. If it starts with a heading it stays as it
// is, otherwise the title is put above it as one. A blank body counts as none, and both get the
// template.
TEST_F(ProposeTool, NewItemBodyKeepsItsHeadingOrGetsOne) {
    const std::string template_body = item_body_template(ItemKind::Bug, "Crash on start");
    const struct {
        json body;
        std::string body_text;
    } cases[] = {
        {"  # Own heading\nText\n\n", "# Own heading\nText\n"},
        {"Just text", "# Crash on start\n\nJust text\n"},
        {"   ", template_body},
        {nullptr, template_body},
    };
    for (const auto& c : cases) {
        staged_.clear();
        json arguments = {{"type", "bug"}, {"title", "Crash on start"}};
        // A null case stands for a call without the argument, not for one that passes null.
        if (!c.body.is_null()) arguments["body"] = c.body;
        call("new_item", arguments);
        ASSERT_EQ(staged_.size(), 1u);
        EXPECT_EQ(front_matter_body(staged_.begin()->second.proposed), "\n" + c.body_text)
            << c.body.dump();
    }
}

// Both calls run with the same seed value and the same title, and must still get different paths
// and different ids.
TEST_F(ProposeTool, NewItemIdsRepeatNeitherTheDiskNorEarlierProposals) {
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "7");
    call("new_item", {{"type", "feature"}, {"title", "Same"}});
    call("new_item", {{"type", "feature"}, {"title", "Same"}});
    ASSERT_EQ(staged_.size(), 2u);
    const std::string first = staged_.begin()->first;
    const std::string second = std::next(staged_.begin())->first;
    EXPECT_NE(first, second);
    EXPECT_NE(front_matter_string(parse_front_matter(staged_[first].proposed), "id"),
              front_matter_string(parse_front_matter(staged_[second].proposed), "id"));
    // This id is already on disk, in the item written by SetUp.
    for (const auto& [key, file] : staged_)
        EXPECT_NE(front_matter_string(parse_front_matter(file.proposed), "id"),
                  "FEAT-brave-otter-7K2M");
}

// With app/spec.md as the current document, the bug belongs in the bugs folder beside it and not
// in the one at the repository's root. The fixture passes `document_` along with every call.
TEST_F(ProposeTool, NewItemGoesWhereTheCurrentDocumentSelects) {
    write("app/spec.md", "# App\n");
    fs::create_directories(root() / "app/.plans/bugs");
    write("app/.plans/bugs/.quorbel.toml", "kind = \"bugs\"\n");
    document_ = "app/spec.md";
    EXPECT_NE(
        call("new_item", {{"type", "bug"}, {"title", "Here"}}).find(" at app/.plans/bugs/BUG-"),
        std::string::npos);
}

// In the first question " A " is trimmed, the empty option and the number are dropped, and E is
// one too many, which leaves A to D. The fifth question has too few options, but it lies past the
// limit of four and so doesn't fail the call.
TEST(AskUser, TakesFourQuestionsOfFourUsableOptions) {
    const json arguments = json::parse(R"({"questions": [
        {"question": " Which? ", "options": [" A ", "", 3, "B", "C", "D", "E"]},
        {"question": "Two", "options": ["x", "y"]},
        {"question": "Three", "options": ["x", "y"]},
        {"question": "Four", "options": ["x", "y"]},
        {"question": "Five", "options": ["x"]}]})");
    const ToolCallResult result = run_ask_user(arguments);
    const auto* questions = std::get_if<std::vector<Question>>(&result);
    ASSERT_TRUE(questions);
    ASSERT_EQ(questions->size(), 4u);
    EXPECT_EQ((*questions)[0], (Question{"Which?", {"A", "B", "C", "D"}}));
    EXPECT_EQ((*questions)[3], (Question{"Four", {"x", "y"}}));
}

// The good first question doesn't save the call. A blank option isn't counted, so "a" and " " make
// one option where two are needed. A list that is empty and a value that is no list get different
// texts.
TEST(AskUser, OneBadQuestionFailsTheWholeCall) {
    const struct {
        const char* arguments;
        const char* text;
    } cases[] = {
        {R"({"questions": [{"question": "Fine", "options": ["a", "b"]},
                           {"question": "One option", "options": ["a", " "]}]})",
         "Error: each question needs text and 2\u20134 options."},
        {R"({"questions": [{"question": " ", "options": ["a", "b"]}]})",
         "Error: each question needs text and 2\u20134 options."},
        {R"({"questions": [{"question": "No list", "options": "a, b"}]})",
         "Error: each question needs text and 2\u20134 options."},
        {R"({"questions": ["Is this a question?"]})",
         "Error: each question needs text and 2\u20134 options."},
        {R"({"questions": []})", "Error: ask at least one question."},
        {R"({"questions": {"question": "x"}})", "Error: `questions` must be a list."},
        {R"({})", "Error: `questions` must be a list."},
        {R"(null)", "Error: `questions` must be a list."},
    };
    for (const auto& c : cases) {
        const ToolCallResult result = run_ask_user(json::parse(c.arguments));
        // Errors come back as a ToolOutcome, the other alternative to the list of questions, so
        // the type alone tells whether there is anything to ask.
        const auto* outcome = std::get_if<ToolOutcome>(&result);
        ASSERT_TRUE(outcome) << c.arguments;
        EXPECT_EQ(outcome->text, c.text) << c.arguments;
    }
}

}  // namespace
