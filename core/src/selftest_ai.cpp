// Checks 8 to 10: the assistant engine against the scripted provider, without a network.
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "ai/mock.h"
#include "ai/model_choice.h"
#include "ai/models.h"
#include "selftest.h"
#include "settings.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

// Gives each scripted provider the same model list, so that only the responses differ between
// checks.
MockScript mock_script(std::vector<MockResponse> responses) {
    return MockScript{mock_model_list_json(), std::nullopt, std::move(responses), 0};
}

// Runs one resolution to completion on the runtime's only thread.
AiResult<ModelResolution> resolve_on(WorkerRuntime& runtime, const Provider& provider,
                                     const fs::path& folder, const Settings& settings,
                                     std::int64_t now) {
    // The result is shared between this function and the queued task. Each holds its own pointer,
    // so it stays alive until both are finished with it.
    auto result = std::make_shared<OneShot<AiResult<ModelResolution>>>();
    // Capturing by value gives the task its own copies of the provider, folder and settings, so it
    // doesn't depend on the caller's references.
    const bool queued = runtime.spawn([=](std::stop_token stop) {
        result->set(resolve_conversation_model(provider, folder, settings, now, stop));
    });
    std::optional<AiResult<ModelResolution>> resolved;
    // Waits only if the task was queued, because otherwise nothing would ever set the result.
    if (queued) resolved = result->wait(std::stop_token());
    // A task that never ran is a fault of the harness, so it throws. A resolution that ran and
    // failed comes back as an ordinary error inside the AiResult.
    if (!resolved) throw std::runtime_error("the resolution didn't run");
    return std::move(*resolved);
}

}  // namespace

// The list is built so that simple rules pick the wrong model. check_auto_model_cache expects
// openai/gpt-6.1-sol, which is neither the newest entry nor the cheapest: the astra entry has the
// highest `created`, and the ":online" entry costs nothing. Changing a price or a `created` value
// can change the expected choice and label.
nlohmann::json mock_model_list_json() {
    // Prices are strings in dollars per token, so "0.000002" is $2 per million.
    const auto model = [](std::string_view id, std::string_view name, std::uint64_t created,
                          std::string_view prompt, std::string_view completion) {
        return nlohmann::json{{"id", id},
                              {"name", name},
                              {"created", created},
                              {"pricing", {{"prompt", prompt}, {"completion", completion}}}};
    };
    nlohmann::json sonnet = model("anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", 300,
                                  "0.000003", "0.000015");
    sonnet["architecture"] = {{"input_modalities", {"text", "image", "file"}}};
    nlohmann::json sol = model("openai/gpt-6.1-sol", "GPT 6.1 Sol", 310, "0.000002", "0.000012");
    sol["architecture"] = {{"input_modalities", {"text", "image"}}};
    return nlohmann::json{
        {"data",
         {
             sonnet,
             model("anthropic/claude-sonnet-5", "Claude Sonnet 5", 200, "0.000001", "0.000001"),
             sol,
             model("openai/gpt-6.1-sol:online", "GPT 6.1 Sol online", 320, "0", "0"),
             model("anthropic/claude-opus-5.5", "Claude Opus 5.5", 330, "0.0000001", "0.0000001"),
             model("openai/gpt-6.1-astra", "GPT 6.1 Astra", 340, "0.0000001", "0.0000001"),
         }},
    };
}

// Resolves the model three times with made-up clock values and counts how often the list is
// fetched. The times are a start, 82,800 seconds later (23 hours) and 90,000 seconds later (25
// hours), which lie on either side of the 24-hour limit.
CheckOutcome check_auto_model_cache(SelfTestContext& context) {
    // A folder of its own keeps price data from elsewhere out, so the first resolution has to
    // fetch.
    const fs::path folder = context.scratch_dir / "prices";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // No responses are scripted, since resolving a model needs only the list. The tasks work on
    // copies of this provider, and the check relies on their fetches being counted here as well.
    const Provider provider = new_mock_provider(mock_script({}));
    const Settings settings = default_settings();
    auto runtime = WorkerRuntime::start("quorbel-selftest", 1);
    if (!runtime) return std::unexpected(runtime.error());

    const AiResult<ModelResolution> first =
        resolve_on(**runtime, provider, folder, settings, 1800000000);
    if (!first) return std::unexpected(first.error().message());
    const ModelStatus& status = first->status;
    if (status.id != "openai/gpt-6.1-sol")
        return std::unexpected(fmt::format("auto picked {}", status.id));
    // $4.50 is what three parts prompt at $2 and one part completion at $12 average to: (3 × 2 +
    // 12) / 4. Only the start is compared, so more text may follow.
    if (!status.label.starts_with("Auto \u00b7 openai/gpt-6.1-sol \u00b7 $4.50 / M tokens"))
        return std::unexpected(fmt::format("header label: {}", status.label));
    if (auto ok = ensure(mock_model_list_fetches(provider) == 1,
                         "the model list wasn't fetched once");
        !ok)
        return ok;

    const AiResult<ModelResolution> later =
        resolve_on(**runtime, provider, folder, settings, 1800082800);
    if (!later) return std::unexpected(later.error().message());
    // `status` refers into `first`, which has to stay unchanged until this comparison.
    if (auto ok = ensure(later->status.id == status.id, "the cached choice changed"); !ok) return ok;
    if (auto ok = ensure(mock_model_list_fetches(provider) == 1,
                         "prices were fetched again within 24 hours");
        !ok)
        return ok;

    const AiResult<ModelResolution> next_day =
        resolve_on(**runtime, provider, folder, settings, 1800090000);
    if (!next_day) return std::unexpected(next_day.error().message());
    // The count covers the whole check, so two means one fetch at the start and one now.
    if (auto ok = ensure(mock_model_list_fetches(provider) == 2,
                         "prices weren't refreshed after 24 hours");
        !ok)
        return ok;
    // Shows that the prices were kept on disk and not just in memory.
    return ensure(read_price_cache(folder / "prices.json").has_value(),
                  "prices.json wasn't written");
}
