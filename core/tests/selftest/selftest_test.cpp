/*
 * Runs the built-in self-test and its single checks, and compares what they report. Whole runs go
 * through run_printing, which captures standard output; the result is held against lines built
 * from the program's own table of checks. Single checks are called directly on a context whose
 * item slots start empty and are filled by the test. A run changes environment variables of the
 * process, so whole runs happen inside a HarnessEnv that restores them. The name of the scratch
 * folder depends on a seeded draw per thread, which is why one test uses threads of its own.
 */
#include "selftest/selftest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "plan/ids.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::ScopedEnv;
using testutil::TempDir;

namespace {

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The harness changes these for the rest of the process; a test puts them back.
struct HarnessEnv {
    ScopedEnv config{"QUORBEL_CONFIG_DIR", std::nullopt};
    ScopedEnv keyring{"QUORBEL_KEYRING", std::nullopt};
    // A fixed seed makes the first draw of a fresh thread repeatable, which the test of an earlier
    // run's leftovers needs to find the folder name in advance.
    ScopedEnv seed{"QUORBEL_ID_SEED", "77"};
};

// Runs the whole self-test and returns what it printed.
std::string run_printing(const std::optional<std::string>& repo, bool& passed) {
    // Lives until the output has been fetched, so the variables are put back after the run has
    // ended. It may sit inside another HarnessEnv; the inner one then restores the outer one's
    // values.
    HarnessEnv env;
    testing::internal::CaptureStdout();
    passed = run_self_test(repo);
    return testing::internal::GetCapturedStdout();
}

// Until the assistant engine is part of the build, checks 8 and 10 fail saying so.
#if __has_include("ai/assistant.h")
constexpr bool kAssistantBuilt = true;
#else
// Decides the expected outcome of whole runs: with the engine missing, a correct run prints two
// failed rows and returns false.
constexpr bool kAssistantBuilt = false;
#endif

// The lines of a whole run in a fresh repository, the summary last.
std::vector<std::string> expected_run_lines() {
    std::vector<std::string> lines;
    std::uint32_t number = 0;
    // Names come from the table itself, so a renamed or added check needs no change here. The
    // numbers 8 and 10 are positions in that table, though, and must follow when checks are moved
    // or inserted before them.
    for (const SelfTestCheck& check : self_test_checks()) {
        const std::string row = std::to_string(++number) + " " + std::string(check.name);
        if (!kAssistantBuilt && (number == 8 || number == 10))
            lines.push_back("FAIL " + row + ": the assistant engine isn't in this build yet");
        else
            lines.push_back("PASS " + row);
    }
    lines.push_back(kAssistantBuilt ? "Self-test passed." : "Self-test FAILED.");
    return lines;
}

Item item_with_id(std::string id) {
    Item item;
    item.id = std::move(id);
    return item;
}

// The context starts with its feature, bug and task slots empty. The repository is declared ahead
// of the context because the context is built from it, and the scratch folder is created once all
// members exist.
class SelfTestChecks : public testing::Test {
  protected:
    SelfTestChecks() { fs::create_directories(context.scratch_dir); }

    TempDir dir;
    Repo repo = *open_repo(dir.path());
    SelfTestContext context{dir.path(), dir / "scratch", {}, {}, {}, repo};
};

}  // namespace

// The row puts the number before the name, while the result holds name, message, number and passed
// in that order. A failure without a message still ends in a colon and a space.
TEST(CheckResultLine, PassEndsWithTheNameAndFailAddsTheMessage) {
    EXPECT_EQ(check_result_line({"Approve and Revoke", "", 4, true}), "PASS 4 Approve and Revoke");
    EXPECT_EQ(
        check_result_line({"Ids are unique and match the id format", "duplicate ids", 3, false}),
        "FAIL 3 Ids are unique and match the id format: duplicate ids");
    EXPECT_EQ(check_result_line({"Open the repo", "", 12, false}), "FAIL 12 Open the repo: ");
}

TEST(RunCheck, TurnsOutcomesAndEscapingExceptionsIntoRows) {
    TempDir dir;
    SelfTestContext context{dir.path(), dir.path(), {}, {}, {}, *open_repo(dir.path())};
    const SelfTestCheck passing{"passes", [](SelfTestContext&) -> CheckOutcome { return {}; }};
    const SelfTestCheck failing{"fails", [](SelfTestContext&) { return ensure(false, "why"); }};
    // The feature slot is empty, so value() throws std::bad_optional_access and ensure is not
    // reached. This covers exceptions derived from std::exception.
    const SelfTestCheck throwing{"throws", [](SelfTestContext& c) -> CheckOutcome {
                                     return ensure(c.feature.value().id.has_value(), "unused");
                                 }};
    // An int has no common base with the standard exceptions, so a handler for std::exception
    // alone would let it through. Both kinds must end as the same "panicked" row.
    const SelfTestCheck throwing_other{"throws",
                                       [](SelfTestContext&) -> CheckOutcome { throw 42; }};
    const CheckResult passed = run_check(passing, context, 1);
    EXPECT_TRUE(passed.passed);
    EXPECT_EQ(passed.message, "");
    EXPECT_EQ(passed.name, "passes");
    const CheckResult failed = run_check(failing, context, 2);
    EXPECT_FALSE(failed.passed);
    EXPECT_EQ(failed.message, "why");
    EXPECT_EQ(failed.number, 2u);
    for (const SelfTestCheck* check : {&throwing, &throwing_other}) {
        const CheckResult panicked = run_check(*check, context, 3);
        EXPECT_FALSE(panicked.passed);
        EXPECT_EQ(panicked.message, "panicked");
    }
}

// A check that depends on an item made earlier must report the empty slot as an ordinary failure.
// If it read the slot unchecked, the row would say "panicked" and hide which item was missing.
TEST_F(SelfTestChecks, WithoutItemsEachLaterCheckNamesTheMissingSlot) {
    const std::pair<CheckFunction, std::string> cases[] = {
        {check_ids, "an item has no id"},  {check_approve_revoke, "no feature"},
        {check_done_filter, "no feature"}, {check_attachments, "no task"},
        {check_paste_image, "no task"},
    };
    for (const auto& [check, message] : cases) {
        const CheckOutcome outcome = check(context);
        ASSERT_FALSE(outcome.has_value()) << message;
        EXPECT_EQ(outcome.error(), message);
    }
}

TEST_F(SelfTestChecks, IdsMustMatchTheFormatHaveADigitAndBeUnique) {
    const std::string good = "FEAT-brisk-otter-7QX2";
    // The first three rows break the format with a capital in a word, small letters in the code
    // and a one-letter word. ABCD fits the format and fails on the separate digit rule. The last
    // row uses two ids that are valid by themselves, so just their equality can fail.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"FEAT-Brisk-otter-7QX2", "BUG-calm-heron-K9P1",
         "FEAT-Brisk-otter-7QX2 doesn't match the id format"},
        {"FEAT-brisk-otter-7qx2", "BUG-calm-heron-K9P1",
         "FEAT-brisk-otter-7qx2 doesn't match the id format"},
        {"FEAT-b-otter-7QX2", "BUG-calm-heron-K9P1",
         "FEAT-b-otter-7QX2 doesn't match the id format"},
        {"FEAT-brisk-otter-ABCD", "BUG-calm-heron-K9P1",
         "FEAT-brisk-otter-ABCD: the code has no digit"},
        {good, good, "duplicate ids"},
    };
    for (const auto& [first, second, message] : cases) {
        context.feature = item_with_id(first);
        context.bug = item_with_id(second);
        // The task id is valid and differs from the others, so the expected message can come from
        // the feature and bug ids alone.
        context.task = item_with_id("TASK-quiet-maple-00Z9");
        const CheckOutcome outcome = check_ids(context);
        ASSERT_FALSE(outcome.has_value()) << message;
        EXPECT_EQ(outcome.error(), message);
    }
    // The feature still holds the good id of the last row. Replacing its duplicate in the bug slot
    // leaves three distinct valid ids, and the same check passes.
    context.bug = item_with_id("BUG-calm-heron-K9P1");
    EXPECT_TRUE(check_ids(context).has_value());
}

TEST_F(SelfTestChecks, SetUpNamesTheFirstMissingHeadingOfAnExistingSpec) {
    // The file has four headings and lacks Users, so the message must name that one. The check
    // reads the spec.md it finds in the repository.
    testutil::write_file(dir / "spec.md",
                         "# Shop\n\n## Purpose\n\n## Requirements\n\n## Architecture\n\n"
                         "## Milestones\n");
    const CheckOutcome outcome = check_set_up(context);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "spec.md has no ## Users heading");
}

TEST(SelfTest, RunsEveryCheckInAScratchRepositoryAndRemovesIt) {
    const fs::path temp = fs::temp_directory_path();
    const auto leftovers = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temp))
            if (entry.path().filename().string().starts_with("quorbel-selftest-"))
                found.push_back(entry.path());
        return found;
    };
    // Compared with the state before the run and not with an empty list, so folders that were
    // there already don't fail the test.
    const std::vector<fs::path> before = leftovers();
    bool passed = false;
    const std::string output = run_printing(std::nullopt, passed);
    EXPECT_EQ(lines_of(output), expected_run_lines());
    EXPECT_EQ(passed, kAssistantBuilt);
    EXPECT_EQ(leftovers(), before);
}

TEST(SelfTest, ClearsWhatAnEarlierRunWithTheSameSeedLeftBehind) {
    // Sets the seed for the draw made here; run_printing sets the same one again for the run, so
    // both threads draw the same number.
    HarnessEnv env;
    // The scratch root is named by the thread's first draw, so both draws run on fresh threads.
    std::uint64_t first_draw = 0;
    std::thread([&] { first_draw = next_id_random(); }).join();
    const fs::path root =
        fs::temp_directory_path() / ("quorbel-selftest-" + std::to_string(first_draw));
    // These files sit where the run will put its own repository and settings. The spec.md has none
    // of the headings the set-up check asks for, so a run that kept it would not print the
    // expected rows.
    testutil::write_file(root / "repo" / "spec.md", "# Left over\n");
    testutil::write_file(root / "config" / "config.toml", "web_access = false\n");
    bool passed = false;
    std::string output;
    // On this test's own thread earlier draws could have moved the sequence on, and the run would
    // then pick another folder and miss the planted files.
    std::thread([&] { output = run_printing(std::nullopt, passed); }).join();
    EXPECT_EQ(lines_of(output), expected_run_lines());
    EXPECT_FALSE(fs::exists(root));
}

TEST(SelfTest, WithARepoKeepsWhatTheChecksMade) {
    TempDir dir;
    // The folder doesn't exist yet; the run has to create it.
    const fs::path repo = dir / "project";
    bool passed = false;
    const std::string output = run_printing(path_to_string(repo), passed);
    std::vector<std::string> lines = lines_of(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Running the self-test in " + path_to_string(repo) +
                                 "; what the checks make there stays there.");
    // The notice about the given folder comes before the rows. With it removed, the rest must
    // equal a run in a scratch repository.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expected_run_lines());
    EXPECT_EQ(passed, kAssistantBuilt);
    EXPECT_EQ(testutil::read_file(repo / "src" / "main.rs"), "fn main() {}\n");
    EXPECT_TRUE(fs::is_regular_file(repo / "spec.md"));
    EXPECT_TRUE(fs::is_regular_file(repo / "spec-assets" / "images" / "screen.png"));
    EXPECT_TRUE(fs::is_directory(repo / ".plans" / "features"));
}

TEST(SelfTest, ARepoThatIsNoFolderGivesOneFailedRow) {
    TempDir dir;
    const fs::path file = dir / "plain.txt";
    testutil::write_file(file, "not a folder\n");
    // Starts as true, so the false expected below has to come from the run.
    bool passed = true;
    const std::string output = run_printing(path_to_string(file), passed);
    const std::string shown = path_to_string(file);
    // No row follows the failed opening: the other checks have no repository to work in. The
    // summary is still printed, and the plain file keeps its content.
    EXPECT_EQ(lines_of(output),
              (std::vector<std::string>{
                  "Running the self-test in " + shown + "; what the checks make there stays there.",
                  "FAIL 1 Open the repo: " + shown + " isn't a folder.", "Self-test FAILED."}));
    EXPECT_FALSE(passed);
    EXPECT_EQ(testutil::read_file(file), "not a folder\n");
}
