// The self-test: ten end-to-end checks of the plan repository and the assistant engine, run in
// order on a scratch repository, each reported as one PASS or FAIL line on standard output.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/items.h"
#include "plan/repo.h"

/// What every check receives, mutably, in turn.
struct SelfTestContext {
    std::filesystem::path repo_root;
    std::filesystem::path scratch_dir;
    std::optional<Item> feature;
    std::optional<Item> bug;
    std::optional<Item> task;
    Repo repo;
};

/// A check's outcome: success, or the failure message.
using CheckOutcome = std::expected<void, std::string>;
using CheckFunction = CheckOutcome (*)(SelfTestContext&);

struct SelfTestCheck {
    std::string_view name;
    CheckFunction run;
};

/// One printed row.
struct CheckResult {
    std::string name;
    std::string message;
    std::uint32_t number = 0;
    bool passed = false;
};

/// Success when `condition` holds, else a failure carrying `message`.
CheckOutcome ensure(bool condition, std::string_view message);

CheckOutcome check_set_up(SelfTestContext& context);
CheckOutcome check_new_items(SelfTestContext& context);
CheckOutcome check_ids(SelfTestContext& context);
CheckOutcome check_approve_revoke(SelfTestContext& context);
CheckOutcome check_done_filter(SelfTestContext& context);
CheckOutcome check_attachments(SelfTestContext& context);
CheckOutcome check_paste_image(SelfTestContext& context);
CheckOutcome check_mock_ai_run(SelfTestContext& context);
CheckOutcome check_auto_model_cache(SelfTestContext& context);
CheckOutcome check_web_toggle(SelfTestContext& context);

/// The body of a model-list answer of six models, from which Auto must pick GPT 6.1 Sol.
nlohmann::json mock_model_list_json();

/// The ten checks with their names, in the order they must run.
const std::array<SelfTestCheck, 10>& self_test_checks();

/// Runs one check; an exception escaping from it gives the failed row "panicked".
CheckResult run_check(const SelfTestCheck& check, SelfTestContext& context, std::uint32_t number);
/// "PASS n name", or "FAIL n name: message", without a line break.
std::string check_result_line(const CheckResult& result);
/// Writes the result's line and a line feed to standard output and flushes it.
void print_check_result(const CheckResult& result);
/// Writes `line` and a line feed to standard output and flushes it; a failed flush is ignored.
void print_self_test_line(std::string_view line);

/// The summary line: "Self-test passed." or "Self-test FAILED.".
std::string_view self_test_summary(const std::vector<CheckResult>& results);

/// The whole self-test: a scratch repository (or `repo`, whose contents are kept) under a fresh
/// settings folder, every check printed as it ends, the scratch folders removed and the summary
/// printed. Sets QUORBEL_CONFIG_DIR and QUORBEL_KEYRING for the rest of the process. Returns
/// whether every row passed.
bool run_self_test(const std::optional<std::string>& repo);
