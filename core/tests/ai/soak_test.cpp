// Many assistant runs against a service on 127.0.0.1 that answers at random: text, tool calls,
// questions, rate limits before and inside the stream, dropped connections and slow pieces;
// the test stops runs at random points, starts a new chat while one runs, and answers or
// abandons questions. Every run ends within its bound, and the conversation left behind is
// one the service would take again. QUORBEL_SOAK_RUNS sets the number of runs (40 by
// default; tools/test --soak runs 500). Leaks are LeakSanitizer's to find in the native build.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "ai/assistant.h"
#include "ai/engine_fixture.h"
#include "ai/local_service.h"
#include "base/env.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string event_line(const Json& event) {
    return "data: " + event.dump() + "\n\n";
}
std::string content(const std::string& text) {
    return event_line({{"choices", {{{"delta", {{"content", text}}}}}}});
}
std::string tool_call(const std::string& id, const std::string& name, const Json& arguments) {
    return event_line(
        {{"choices",
          {{{"delta",
             {{"tool_calls",
               {{{"index", 0},
                 {"id", id},
                 {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}}}}}}});
}
const std::string kDone = "data: [DONE]\n\n";

std::size_t soak_runs() {
    const auto text = env_utf8("QUORBEL_SOAK_RUNS");
    if (!text || text->empty()) return 40;
    return static_cast<std::size_t>(std::stoul(*text));
}

// Whether every assistant message that calls tools is answered by a tool message for each of
// its calls before the conversation goes on: a conversation the service would take again.
::testing::AssertionResult answers_every_call(const std::vector<Json>& messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Json& message = messages[i];
        if (message.value("role", "") != "assistant" || !message.contains("tool_calls")) continue;
        std::set<std::string> open;
        for (const Json& call : message["tool_calls"]) open.insert(call.value("id", ""));
        std::size_t next = i + 1;
        for (; next < messages.size() && messages[next].value("role", "") == "tool"; ++next)
            open.erase(messages[next].value("tool_call_id", ""));
        if (!open.empty())
            return ::testing::AssertionFailure()
                   << "message " << i << " leaves the call " << *open.begin() << " unanswered";
    }
    return ::testing::AssertionSuccess();
}

class Soak : public enginetest::EngineTest {
  protected:
    void SetUp() override {
        service.server().Get("/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(enginetest::model_list().dump(), "application/json");
        });
        service.server().Post("/chat/completions",
                              [this](const httplib::Request&, httplib::Response& response) {
                                  int scenario;
                                  std::uint32_t salt;
                                  {
                                      std::lock_guard guard(mutex);
                                      scenario = static_cast<int>(random() % 8);
                                      salt = static_cast<std::uint32_t>(random());
                                      ++served[scenario];
                                  }
                                  answer(scenario, salt, response);
                              });
        service.start();
        url_env.emplace("QUORBEL_OPENROUTER_URL", service.url());
        key_env.emplace("OPENROUTER_API_KEY", "sk-soak");
        auto provider = create_provider();
        ASSERT_TRUE(provider) << provider.error().message();
        open(std::move(*provider));
        assistant->shared().retry_pause = [](std::chrono::milliseconds, std::stop_token) {
            return true;
        };
    }

    void answer(int scenario, std::uint32_t salt, httplib::Response& response) {
        const std::string id = "call_" + std::to_string(salt);
        std::vector<std::string> pieces;
        bool drop = false;
        bool slow = false;
        switch (scenario) {
            case 0:
                pieces = {content("Here "), content("is an answer."), kDone};
                break;
            case 1:
                pieces = {content("Looking."), tool_call(id, "list_dir", {{"path", ""}}), kDone};
                break;
            case 2:
                pieces = {
                    tool_call(id, "ask_user",
                              {{"questions", {{{"question", "Which?"}, {"options", {"a", "b"}}}}}}),
                    kDone};
                break;
            case 3:
                response.status = 429;
                response.set_content(R"({"error":{"message":"slow down"}})", "application/json");
                return;
            case 4:
                pieces = {content("Half"),
                          event_line({{"error", {{"code", 429}, {"message", "in stream"}}}})};
                break;
            case 5:
                pieces = {content("Cut ")};
                drop = true;
                break;
            case 6:
                pieces = {content("S"), content("l"), content("o"), content("w"), kDone};
                slow = true;
                break;
            default:
                pieces = {tool_call(id, "edit_file",
                                    {{"path", kDraft}, {"old", "# Draft"}, {"new", "# Draft 2"}}),
                          kDone};
                break;
        }
        response.set_chunked_content_provider(
            "text/event-stream", [pieces, drop, slow](std::size_t, httplib::DataSink& sink) {
                for (const std::string& piece : pieces) {
                    if (!sink.write(piece.data(), piece.size())) return false;
                    if (slow) std::this_thread::sleep_for(5ms);
                }
                if (drop) return false;  // the connection closes without an end
                sink.done();
                return true;
            });
    }

    // Waits for the run's RunFinished, answering questions unless told to abandon them.
    void finish_run(bool abandon_questions) {
        wait_for([&](const AssistantEvent& event) {
            if (const auto* asked = std::get_if<QuestionsAsked>(&event)) {
                if (abandon_questions)
                    stop_run(*assistant);
                else
                    answer_questions(*assistant, asked->id, Answers(asked->questions.size(), "a"));
            }
            return std::holds_alternative<RunFinished>(event);
        });
    }

    testsvc::LocalService service;
    std::optional<testutil::ScopedEnv> url_env;
    std::optional<testutil::ScopedEnv> key_env;
    std::mutex mutex;
    std::mt19937 random{20261227};
    std::array<int, 8> served{};
};

}  // namespace

TEST_F(Soak, RunsStopsAndNewChatsEndBoundedAndLeaveAConversationToGoOn) {
    std::mt19937 choose(7);
    const std::size_t runs = soak_runs();
    for (std::size_t run = 0; run < runs; ++run) {
        const int how = static_cast<int>(choose() % 4);
        const auto wait = std::chrono::milliseconds(choose() % 40);
        const auto started = std::chrono::steady_clock::now();
        start({ActionKind::Chat, "Go on, " + std::to_string(run) + "."}, std::string(kDraft));
        switch (how) {
            case 0:
                finish_run(false);
                break;
            case 1:
                std::this_thread::sleep_for(wait);
                stop_run(*assistant);
                finish_run(false);
                break;
            case 2:
                std::this_thread::sleep_for(wait);
                new_conversation(*assistant);
                finish_run(false);
                break;
            default:
                finish_run(true);
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now() - started, 20s) << "run " << run;
        if (HasFailure()) return;

        // The run is over once its last event is out; the state says so within a moment.
        bool idle = false;
        for (int tries = 0; tries < 200 && !idle; ++tries) {
            {
                std::lock_guard guard(assistant->shared().state_mutex);
                idle = !assistant->shared().state.run_active;
            }
            if (!idle) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(idle) << "run " << run;
        std::lock_guard guard(assistant->shared().state_mutex);
        const AssistantState& state = assistant->shared().state;
        EXPECT_TRUE(state.pending_questions.empty()) << "run " << run;
        EXPECT_TRUE(answers_every_call(state.messages)) << "run " << run;
        for (const TranscriptEntry& entry : state.transcript)
            EXPECT_FALSE(entry.role.empty()) << "run " << run;
    }

    // Every kind of answer was met, so the runs above tried each of them.
    std::lock_guard guard(mutex);
    for (std::size_t scenario = 0; scenario < served.size(); ++scenario)
        EXPECT_GT(served[scenario], 0) << "answer " << scenario;
}
