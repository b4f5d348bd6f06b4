/*
 * Sets up a scratch repository with a scripted provider, runs the assistant on it and turns what
 * comes back into values a test can compare. The constructor fixes the environment and writes the
 * starting files; a test then calls open, and after that start or run. Events leave the assistant
 * through the callback installed by open, pass on_event and queue in the events channel, from
 * which wait_for and drain take them. The conversation's state is read separately, as copies made
 * under its mutex.
 */
#include "ai/engine_fixture.h"

#include <cstdio>

#include "base/json_io.h"

namespace enginetest {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A 1x1 PNG.
const unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0x0f, 0x00, 0x00, 0x01, 0x01, 0x00, 0x05, 0x18, 0xd8, 0x4e, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// The length is passed because the data holds zero bytes; a string built from the pointer alone
// would end before the first of them, after 8 bytes.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

// The approved-on line appears only when approved is true, so a draft carries "approved: no" and
// no approval date. The box line at the end is the text edit_draft_call replaces, so the two must
// stay the same.
std::string item(const std::string& id, const std::string& title, bool approved) {
    return "---\nid: " + id + "\ntype: feature\ntitle: " + title +
           "\nstatus: planned\npriority: medium\napproved: " + (approved ? "yes" : "no") +
           (approved ? "\napproved-on: 2026-11-01" : "") +
           "\ncreated: 2026-11-01\nupdated: 2026-11-01\n---\n# " + title +
           "\n\n- [ ] The first box\n";
}

// Four fixed decimals keep the text stable for comparison: 1 becomes "1.0000".
std::string cost_text(double total) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", total);
    return buffer;
}

}  // namespace

// The ids must match kAutoModel and kTextModel in the header. Prices are JSON strings while
// context_length is a number.
Json model_list() {
    return Json::parse(R"({"data":[
        {"id":"anthropic/claude-sonnet-5","name":"Claude Sonnet 5","created":200,
         "pricing":{"prompt":"0.000003","completion":"0.000015"},"context_length":200000,
         "architecture":{"input_modalities":["text","image","file"]}},
        {"id":"acme/text-only","name":"Text Only","created":100,
         "pricing":{"prompt":"0.000001","completion":"0.000002"},"context_length":8000,
         "architecture":{"input_modalities":["text"]}}
    ]})");
}

std::string describe(const AssistantEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // decltype(e) is a const reference, so E has to be the decayed type for these
            // comparisons to match.
            if constexpr (std::is_same_v<E, RunStarted>) return "RunStarted " + e.action;
            if constexpr (std::is_same_v<E, ModelResolved>) return "ModelResolved " + e.status.id;
            if constexpr (std::is_same_v<E, ModelLabel>)
                return "ModelLabel " + e.label + (e.is_auto ? " (auto)" : "");
            if constexpr (std::is_same_v<E, Notice>) return "Notice " + e.text;
            if constexpr (std::is_same_v<E, ReplyText>) return "Reply " + e.text;
            if constexpr (std::is_same_v<E, ToolActivity>) return "Tool " + e.line;
            if constexpr (std::is_same_v<E, QuestionsAsked>)
                return "Questions " + std::to_string(e.questions.size()) + " #" +
                       std::to_string(e.id);
            if constexpr (std::is_same_v<E, CostUpdate>) return "Cost " + cost_text(e.total);
            if constexpr (std::is_same_v<E, ReviewReady>) {
                std::string paths;
                // The comma goes in only once paths holds something, so files a.md and b.md give
                // "Review a.md,b.md" and an empty list gives "Review ".
                for (const auto& file : e.files) paths += (paths.empty() ? "" : ",") + file.path;
                return "Review " + paths;
            }
            if constexpr (std::is_same_v<E, RunError>)
                return "Error " + std::to_string(static_cast<int>(e.error.kind())) + " " +
                       e.error.message();
            if constexpr (std::is_same_v<E, RunFinished>)
                return std::string("Finished") + (e.stopped ? " stopped" : "");
        },
        event);
}

EngineTest::EngineTest()
    : config_env_("QUORBEL_CONFIG_DIR", config_.path().string()),
      today_env_("QUORBEL_TODAY", "2026-11-16"),
      seed_env_("QUORBEL_ID_SEED", "7"),
      now_env_("QUORBEL_NOW", "1800000000"),
      mock_env_("QUORBEL_AI_MOCK", std::nullopt),
      key_env_("OPENROUTER_API_KEY", std::nullopt) {
    write("spec.md", "# Shop\n\n## Purpose\n\nSell things.\n");
    write(".plans/features/AGENTS.md", "# Agents\n\nFollow the rules.\n");
    write(".plans/features/.quorbel.toml", "kind = \"features\"\nformat = 6\n");
    // Both items share one layout and differ in approval, so a test can set an approved file
    // against a draft.
    write(kApproved, item("FEAT-brave-otter-7K2M", "Brave otter", true));
    write(kDraft, item("FEAT-calm-heron-2B4C", "Calm heron", false));
    write(".plans/features/FEAT-calm-heron-2B4C-draft/images/screen.png", kPng);
}

EngineTest::~EngineTest() {
    // The callback given to open holds this and uses on_event and events, so the assistant has to
    // go before them.
    assistant.reset();
}

void EngineTest::write(const std::string& relative, const std::string& text) {
    testutil::write_file(repo_ / relative, text);
}

// A missing file and an empty one both read as "".
std::string EngineTest::read(const std::string& relative) {
    return testutil::read_file(repo_ / relative).value_or("");
}

// The script is a copy, so filling in the models leaves the caller's value alone. An empty {} is a
// JSON null, which becomes an object on that assignment. A script that does not parse records a
// failure and yields an empty MockScript, since a fatal assertion cannot be used in a function
// that returns a value.
Provider EngineTest::mock_provider(Json script) {
    if (!script.contains("models")) script["models"] = model_list();
    auto parsed = parse_mock_script(script.dump());
    EXPECT_TRUE(parsed) << parsed.error();
    return new_mock_provider(parsed ? std::move(*parsed) : MockScript{});
}

void EngineTest::open(Provider provider) {
    auto opened = open_assistant(path_to_string(repo_.path()), std::move(provider),
                                 [this](AssistantEvent event) {
                                     // The hook has to see the event before the next line moves it
                                     // into the channel. It is read without a lock, so set it
                                     // before a run starts.
                                     if (on_event) on_event(event);
                                     events->send(std::move(event));
                                 });
    ASSERT_TRUE(opened) << opened.error().message;
    assistant.emplace(std::move(*opened));
}

void EngineTest::set_model_setting(const std::string& model) {
    // Loading first keeps the other settings as they were.
    Settings settings = load_settings();
    settings.model = model;
    ASSERT_TRUE(save_settings(settings));
}

void EngineTest::start(AssistantAction action, std::optional<std::string> document) {
    // The document is set before the run starts so that the run finds it current. The assistant
    // must already be open.
    set_current_document(*assistant, std::move(document));
    start_run(*assistant, std::move(action));
}

std::vector<AssistantEvent> EngineTest::wait_for(
    const std::function<bool(const AssistantEvent&)>& until) {
    std::vector<AssistantEvent> seen;
    // One deadline covers the whole wait, so a steady flow of unwanted events does not extend it.
    // On a time-out the events seen so far are returned along with the failure.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto event = events->recv_until({}, deadline);
        if (!event) {
            ADD_FAILURE() << "no such event within 20 s";
            return seen;
        }
        // The test comes before the move, which would leave the event emptied. Later events stay
        // queued for the next wait_for or drain.
        const bool done = until(*event);
        seen.push_back(std::move(*event));
        if (done) return seen;
    }
}

std::vector<AssistantEvent> EngineTest::wait_finished() {
    return wait_for([](const AssistantEvent& e) { return std::holds_alternative<RunFinished>(e); });
}

std::vector<std::string> EngineTest::run(AssistantAction action,
                                         std::optional<std::string> document) {
    start(std::move(action), std::move(document));
    std::vector<std::string> described;
    for (const auto& event : wait_finished()) described.push_back(describe(event));
    return described;
}

// Takes what is queued at this moment without waiting, so a run still going may add more
// afterwards.
std::vector<std::string> EngineTest::drain() {
    std::vector<std::string> described;
    while (auto event = events->try_recv()) described.push_back(describe(*event));
    return described;
}

std::vector<Json> EngineTest::messages() {
    // The copy is made before the guard lets go, so the caller can inspect it while a run
    // continues. The transcript and staged readers work the same way.
    std::lock_guard guard(assistant->shared().state_mutex);
    return assistant->shared().state.messages;
}

std::vector<TranscriptEntry> EngineTest::transcript() {
    std::lock_guard guard(assistant->shared().state_mutex);
    return assistant->shared().state.transcript;
}

StagedMap EngineTest::staged() {
    std::lock_guard guard(assistant->shared().state_mutex);
    return assistant->shared().state.staged;
}

std::vector<Json> EngineTest::requests() {
    std::vector<Json> bodies;
    for (const std::string& text : mock_request_log(*assistant))
        bodies.push_back(Json::parse(text));
    return bodies;
}

// The new text repeats the old box before adding the second, so the replacement keeps the first
// one.
Json edit_draft_call() {
    return {{"name", "edit_file"},
            {"arguments",
             {{"path", EngineTest::kDraft},
              {"old", "- [ ] The first box"},
              {"new", "- [ ] The first box\n- [ ] A second box"}}}};
}

std::string content_text(const Json& message) {
    // Content that is absent or not a string, such as a list of parts, gives "" instead of the
    // exception get would throw.
    const Json* content = json_member(message, "content");
    return content && content->is_string() ? content->get<std::string>() : std::string();
}

// The first match wins. Messages of other roles are passed over even if they hold the needle.
std::string user_message_with(const std::vector<Json>& messages, const std::string& needle) {
    for (const Json& message : messages)
        if (message.value("role", "") == "user" &&
            content_text(message).find(needle) != std::string::npos)
            return content_text(message);
    return {};
}

}  // namespace enginetest
