// Checks 8 to 10: the assistant engine against the scripted provider, without a network.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ai/assistant.h"
#include "ai/mock.h"
#include "ai/model_choice.h"
#include "ai/models.h"
#include "base/threads.h"
#include "plan/settings.h"
#include "selftest/selftest.h"

namespace fs = std::filesystem;

namespace {

// Every mock provider here offers the same model list; only the scripted answers differ. The check
// of the model choice passes none, as it never starts a run.
MockScript mock_script(std::vector<MockResponse> responses) {
    return MockScript{mock_model_list_json(), std::nullopt, std::move(responses), 0};
}

// Runs one resolution to completion on the runtime's only thread.
AiResult<ModelResolution> resolve_on(WorkerRuntime& runtime, const Provider& provider,
                                     const fs::path& folder, const Settings& settings,
                                     std::int64_t now) {
    // Shared between this function and the task. The lambda captures by value, so the task works
    // on its own copies of the provider, folder and settings, not on the caller's references.
    auto result = std::make_shared<OneShot<AiResult<ModelResolution>>>();
    const bool queued = runtime.spawn([=](std::stop_token stop) {
        result->set(resolve_conversation_model(provider, folder, settings, now, stop));
    });
    std::optional<AiResult<ModelResolution>> resolved;
    // A task that wasn't queued would never set the result, so waiting for it would not end. The
    // exception below is turned into a failed row by run_check.
    if (queued) resolved = result->wait(std::stop_token());
    if (!resolved) throw std::runtime_error("the resolution didn't run");
    return std::move(*resolved);
}

}  // namespace

nlohmann::json mock_model_list_json() {
    // Prices are in dollars per token, as strings: "0.000002" is $2 per million tokens.
    const auto model = [](std::string_view id, std::string_view name, std::uint64_t created,
                          std::string_view prompt, std::string_view completion) {
        return nlohmann::json{{"id", id},
                              {"name", name},
                              {"created", created},
                              {"pricing", {{"prompt", prompt}, {"completion", completion}}}};
    };
    nlohmann::json sonnet =
        model("anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", 300, "0.000003", "0.000015");
    sonnet["architecture"] = {{"input_modalities", {"text", "image", "file"}}};
    // Weighing three prompt tokens to one completion token gives (3 × $2 + $12) / 4 = $4.50, the
    // figure that check_auto_model_cache expects in the label. The same sum for Claude Sonnet 5.5
    // gives (3 × $3 + $15) / 4 = $6.00.
    nlohmann::json sol = model("openai/gpt-6.1-sol", "GPT 6.1 Sol", 310, "0.000002", "0.000012");
    sol["architecture"] = {{"input_modalities", {"text", "image"}}};
    // The other entries are there to tempt a wrong choice. Claude Sonnet 5 is cheaper but older
    // than its successor, the :online variant is free and newer than the expected model, and Opus
    // and Astra are both newer and far cheaper. Choosing by price alone or by date alone would
    // therefore miss the expected model.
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

// Resolves the model three times against one provider and one cache folder, and tells from the
// provider's fetch count whether the cache was used. The time is an argument, so a day passes
// without any waiting.
CheckOutcome check_auto_model_cache(SelfTestContext& context) {
    const fs::path folder = context.scratch_dir / "prices";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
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
    // Only the start of the label is compared, so whatever follows the price may vary.
    if (!status.label.starts_with("Auto \u00b7 openai/gpt-6.1-sol \u00b7 $4.50 / M tokens"))
        return std::unexpected(fmt::format("header label: {}", status.label));
    if (auto ok =
            ensure(mock_model_list_fetches(provider) == 1, "the model list wasn't fetched once");
        !ok)
        return ok;

    // 82800 s after the first call, which is 23 hours: the count must still be 1.
    const AiResult<ModelResolution> later =
        resolve_on(**runtime, provider, folder, settings, 1800082800);
    if (!later) return std::unexpected(later.error().message());
    if (auto ok = ensure(later->status.id == status.id, "the cached choice changed"); !ok)
        return ok;
    if (auto ok = ensure(mock_model_list_fetches(provider) == 1,
                         "prices were fetched again within 24 hours");
        !ok)
        return ok;

    // 90000 s after the first call, which is 25 hours, so a second fetch is due. It is only 2
    // hours after the previous call, so this also shows that using the cache doesn't renew its
    // age.
    const AiResult<ModelResolution> next_day =
        resolve_on(**runtime, provider, folder, settings, 1800090000);
    if (!next_day) return std::unexpected(next_day.error().message());
    if (auto ok = ensure(mock_model_list_fetches(provider) == 2,
                         "prices weren't refreshed after 24 hours");
        !ok)
        return ok;
    return ensure(read_price_cache(folder / "prices.json").has_value(),
                  "prices.json wasn't written");
}

namespace {

// This and the next constant must match the text of a new feature item exactly, since
// check_mock_ai_run finds the places for its edits by them.
constexpr std::string_view kSummaryComment =
    "<!-- One or two sentences: what this feature does and who it is for. -->";
constexpr std::string_view kLogComment =
    "<!-- Agents append one dated entry per work session, newest last. -->";

// The search goes on behind the inserted text, so a replacement may contain what it replaces. The
// log edit relies on this, as its new text begins with kLogComment itself. `from` must not be
// empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Members are destroyed in reverse order, so the assistant goes before this reference to the
// channel its events are sent to.
struct MockAssistant {
    std::shared_ptr<EventChannel> events;
    Assistant assistant;
};

RepoResult<MockAssistant> open_mock_assistant(const SelfTestContext& context,
                                              const Provider& provider) {
    auto events = std::make_shared<EventChannel>();
    RepoResult<Assistant> assistant =
        open_assistant(path_to_string(context.repo_root), provider, event_channel_sink(events));
    if (!assistant) return std::unexpected(std::move(assistant.error()));
    return MockAssistant{std::move(events), std::move(*assistant)};
}

std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

// The events of one run, up to and including its RunFinished, polled every 5 ms for 20 s.
std::expected<std::vector<AssistantEvent>, std::string> wait_for_mock_run(EventChannel& events) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<AssistantEvent> received;
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Checked on every pass, so a run that keeps sending events is cut off too. The cast drops
        // fractions: 19.9 s counts as 19.
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= 20)
            return fail("the mock run didn't finish within 20 s");
        std::optional<AssistantEvent> event = events.try_recv();
        if (!event) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const bool finished = std::holds_alternative<RunFinished>(*event);
        received.push_back(std::move(*event));
        // Anything after RunFinished stays in the channel, which lets check_web_toggle call this
        // once for each of its two runs.
        if (finished) return received;
    }
}

}  // namespace

// Lets the scripted model read the feature item, propose a new text and try to approve it, then
// accepts only part of the proposal. The file is compared before and after the review, to show
// that a run only stages its changes and that applying writes the accepted hunk alone.
CheckOutcome check_mock_ai_run(SelfTestContext& context) {
    if (!context.feature) return fail("no feature");
    const Item feature = *context.feature;
    const RepoResult<std::string> start_text = read_repo_file(context.repo, feature.path);
    if (!start_text) return fail(display_repo_error(start_text.error()));
    const std::string edited = replace_all(
        replace_all(*start_text, kSummaryComment, "Self-test summary written by the mock AI."),
        kLogComment, std::string(kLogComment) + "\n\nSelf-test log line.");
    // Catches only the case that neither comment was found. If one is missing, the text still
    // differs, and the count of two hunks further down fails instead.
    if (edited == *start_text)
        return fail("the template changed; the self-test can't build its edit");

    // The first answer makes three tool calls, whose results go back to the model in a second
    // request; the second answer makes none, which ends the run. The last call tries to turn
    // "approved: no" into "approved: yes" and is expected to be refused.
    const Provider provider = new_mock_provider(mock_script({
        MockResponse{
            "Let me look at the item. ",
            {
                {"read_file", {{"path", feature.path}}},
                {"write_file", {{"path", feature.path}, {"content", edited}}},
                {"edit_file",
                 {{"path", feature.path}, {"old", "approved: no"}, {"new", "approved: yes"}}},
            },
            0.001,
            std::nullopt},
        MockResponse{"I proposed a summary and a log line.", {}, 0.0005, std::nullopt},
    }));
    RepoResult<MockAssistant> opened = open_mock_assistant(context, provider);
    if (!opened) return fail(display_repo_error(opened.error()));
    const Assistant& assistant = opened->assistant;

    set_web_access(assistant, true);
    set_current_document(assistant, feature.path);
    start_run(assistant, AssistantAction{ActionKind::Chat, "Please improve this item."});
    const auto events = wait_for_mock_run(*opened->events);
    if (!events) return fail(events.error());
    // wait_for_mock_run succeeds as soon as the run has finished, whether or not it went well, so
    // errors have to be looked for among the events.
    for (const AssistantEvent& event : *events)
        if (const auto* error = std::get_if<RunError>(&event))
            return fail(fmt::format("the run failed: {}", error->error.message()));

    const std::optional<std::vector<ReviewFile>> review = pending_review(assistant);
    if (!review) return fail("no review after the run");
    if (review->size() != 1)
        return fail(fmt::format("{} files in the review, expected 1", review->size()));
    const ReviewFile& file = review->front();
    if (file.path != feature.path) return fail(fmt::format("the review is for {}", file.path));
    if (file.hunks.size() != 2) return fail(fmt::format("{} hunks, expected 2", file.hunks.size()));
    // The marker is tested as well as the text, so that only an added line counts. The summary has
    // to be in the first hunk, because the decision below accepts hunks by position.
    const bool adds_summary = std::ranges::any_of(file.hunks[0].lines, [](const ReviewLine& line) {
        return line.marker == '+' && line.text.find("Self-test summary") != std::string::npos;
    });
    if (!adds_summary) return fail("hunk 1 doesn't add the summary");

    const std::vector<std::string> requests = mock_request_log(provider);
    if (requests.size() != 2) return fail(fmt::format("{} requests, expected 2", requests.size()));
    // The second request carries the results of the tool calls, so the refusal of the approval
    // shows up there.
    if (requests[1].find("Rejected") == std::string::npos ||
        requests[1].find("approved") == std::string::npos)
        return fail("the approval change wasn't rejected");

    const RepoResult<std::string> before_apply = read_repo_file(context.repo, feature.path);
    if (!before_apply) return fail(display_repo_error(before_apply.error()));
    // The write_file call has already been made at this point, so an unchanged file shows that the
    // edit is only staged.
    if (*before_apply != *start_text) return fail("the file changed before the review");

    // Accepts hunk 0, the summary, and leaves out hunk 1, the log line, which counts as rejecting
    // it.
    const ReviewDecision decision{feature.path, {0}};
    const ReviewOutcome outcome = apply_review(assistant, std::span(&decision, 1));
    if (outcome.failed) return fail(display_repo_error(outcome.failed->error));
    if (outcome.written != std::vector<std::string>{feature.path})
        return fail("the file wasn't written");

    const RepoResult<std::string> applied = read_repo_file(context.repo, feature.path);
    if (!applied) return fail(display_repo_error(applied.error()));
    if (applied->find("Self-test summary") == std::string::npos)
        return fail("the accepted hunk isn't in the file");
    if (applied->find("Self-test log line") != std::string::npos)
        return fail("the rejected hunk was written");
    if (applied->find("approved: no") == std::string::npos) return fail("approved changed");

    // The match is on the exact text, so the request must be written without spaces and with web
    // as its only plugin.
    return ensure(requests[0].find(R"("plugins":[{"id":"web"}])") != std::string::npos,
                  "web access on, but the request has no web plugin");
}

// Both runs use the same assistant, so the check shows that a change of the setting reaches the
// next request without reopening it.
CheckOutcome check_web_toggle(SelfTestContext& context) {
    const Provider provider = new_mock_provider(mock_script({
        MockResponse{"ok", {}, 0, std::nullopt},
        MockResponse{"ok", {}, 0, std::nullopt},
    }));
    RepoResult<MockAssistant> opened = open_mock_assistant(context, provider);
    if (!opened) return fail(display_repo_error(opened.error()));
    const Assistant& assistant = opened->assistant;

    set_web_access(assistant, true);
    start_run(assistant, AssistantAction{ActionKind::Chat, "hello"});
    if (const auto events = wait_for_mock_run(*opened->events); !events)
        return fail(events.error());

    set_web_access(assistant, false);
    // Read back through load_settings instead of the assistant, to show that the change was saved
    // and not just held in memory.
    if (auto ok = ensure(!load_settings().web_access, "the web setting wasn't saved"); !ok)
        return ok;

    start_run(assistant, AssistantAction{ActionKind::Chat, "hello again"});
    if (const auto events = wait_for_mock_run(*opened->events); !events)
        return fail(events.error());

    const std::vector<std::string> requests = mock_request_log(provider);
    // Neither scripted answer calls a tool, so each run makes one request: index 0 is the run with
    // web access, index 1 the one without.
    if (requests.size() != 2) return fail(fmt::format("{} requests", requests.size()));
    if (requests[0].find(R"("id":"web")") == std::string::npos)
        return fail("the first request (web on) has no web plugin");
    // Looks for the key itself, so even an empty plugin list would fail.
    if (requests[1].find(R"("plugins")") != std::string::npos)
        return fail("the request with web off still has plugins");
    // The setting is saved and would outlast this assistant, so it is switched back on at the end.
    set_web_access(assistant, true);
    return {};
}
