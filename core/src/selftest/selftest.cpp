/*
 * Drives the self-test: it prepares folders, points the environment at them, opens the repository
 * and runs the table of checks one after another, printing each row as soon as it is known. One
 * SelfTestContext passes through all the checks, so a later check can build on what an earlier one
 * left in it or on disk. A failing or throwing check becomes a failed row and the rest still run.
 * The rows collected on the way decide both the summary and the returned value.
 */
#include "selftest/selftest.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/env.h"
#include "plan/ids.h"

namespace fs = std::filesystem;

namespace {

// The size is also part of the return type of self_test_checks(), so a new check changes both.
// With fewer entries than the size, the remaining ones would hold null functions.
constexpr std::array<SelfTestCheck, 10> kChecks = {{
    {"Set Up creates spec.md and .plans/{features,bugs,tasks}", check_set_up},
    {"New items land in .plans/<type> with src/ selected", check_new_items},
    {"Ids are unique and match the id format", check_ids},
    {"Approve and Revoke", check_approve_revoke},
    {"The done filter hides a done feature and a fixed bug", check_done_filter},
    {"Attachments of an item and of spec.md, and reconciling", check_attachments},
    {"Pasting image bytes creates images/pasted-*.png", check_paste_image},
    {"Mock AI run: staged diff, partial accept, approval protection", check_mock_ai_run},
    {"Auto model choice and the 24-hour price cache", check_auto_model_cache},
    {"Web toggle off removes the web plugin", check_web_toggle},
}};

// What the harness makes under the scratch root: without `--repo` the whole root, with it only
// the settings and scratch folders.
void remove_scratch(const fs::path& root, bool keep_root) {
    std::error_code ignored;
    if (keep_root) {
        fs::remove_all(root / "config", ignored);
        fs::remove_all(root / "scratch", ignored);
    } else {
        fs::remove_all(root, ignored);
    }
}

// Failures here are left to show up as failing checks.
void prepare_repository(const fs::path& repo, const fs::path& config, const fs::path& scratch,
                        bool keep_main_rs) {
    std::error_code ignored;
    for (const fs::path& folder : {repo, config, scratch, repo / ".git", repo / "src"})
        fs::create_directories(folder, ignored);
    const fs::path main_rs = repo / "src" / "main.rs";
    // A main.rs already in a repository given by the user is left alone; a scratch one is always
    // written afresh.
    if (keep_main_rs && fs::exists(main_rs, ignored)) return;
    (void)write_atomic(main_rs, "fn main() {}\n");
}

}  // namespace

CheckOutcome ensure(bool condition, std::string_view message) {
    if (condition) return {};
    return std::unexpected(std::string(message));
}

const std::array<SelfTestCheck, 10>& self_test_checks() {
    return kChecks;
}

CheckResult run_check(const SelfTestCheck& check, SelfTestContext& context, std::uint32_t number) {
    // The row starts out as failed, so an exception needs only to set the message. The text of the
    // exception isn't kept.
    CheckResult result{std::string(check.name), {}, number, false};
    try {
        const CheckOutcome outcome = check.run(context);
        result.passed = outcome.has_value();
        if (!outcome) result.message = outcome.error();
    } catch (...) {
        result.message = "panicked";
    }
    return result;
}

std::string check_result_line(const CheckResult& result) {
    std::string line = result.passed ? "PASS " : "FAIL ";
    line += std::to_string(result.number) + " " + result.name;
    if (!result.passed) line += ": " + result.message;
    return line;
}

void print_self_test_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_check_result(const CheckResult& result) {
    print_self_test_line(check_result_line(result));
}

std::string_view self_test_summary(const std::vector<CheckResult>& results) {
    for (const CheckResult& result : results)
        if (!result.passed) return "Self-test FAILED.";
    return "Self-test passed.";
}

bool run_self_test(const std::optional<std::string>& repo) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    const fs::path root = temp / ("quorbel-selftest-" + std::to_string(next_id_random()));
    const fs::path repo_root = repo ? path_from_utf8(*repo) : root / "repo";
    const fs::path config = root / "config";
    const fs::path scratch = root / "scratch";
    if (repo)
        print_self_test_line("Running the self-test in " + *repo +
                             "; what the checks make there stays there.");

    // A run that ended early with the same QUORBEL_ID_SEED left its folders behind; the checks
    // need them empty.
    remove_scratch(root, repo.has_value());
    prepare_repository(repo_root, config, scratch, repo.has_value());
    // Set before the repository is opened and the first check runs, so that whatever reads them
    // during the run finds the scratch values.
    set_env_utf8("QUORBEL_CONFIG_DIR", path_to_string(config));
    set_env_utf8("QUORBEL_KEYRING", "off");

    std::vector<CheckResult> results;
    RepoResult<Repo> opened = open_repo(repo_root);
    if (!opened) {
        // This row is needed for the result: with no rows at all, both the summary and all_of
        // would report a pass.
        results.push_back({"Open the repo", display_repo_error(opened.error()), 1, false});
        print_check_result(results.back());
    } else {
        {
            // The items start empty, and check_mock_ai_run fails with "no feature" unless an
            // earlier check has filled in that one. The inner block destroys the context, with its
            // Repo, before the scratch folders are removed.
            SelfTestContext context{repo_root, scratch, {}, {}, {}, *opened};
            for (const SelfTestCheck& check : kChecks) {
                // Counted from the rows so far: 0 rows give the first check number 1, 9 rows give
                // the last number 10.
                const auto number = static_cast<std::uint32_t>(results.size() + 1);
                results.push_back(run_check(check, context, number));
                print_check_result(results.back());
            }
        }
        remove_scratch(root, repo.has_value());
    }
    print_self_test_line(self_test_summary(results));
    return std::ranges::all_of(results, &CheckResult::passed);
}
