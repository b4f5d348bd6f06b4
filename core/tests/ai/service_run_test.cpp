// Runs against a model service on 127.0.0.1, reached through QUORBEL_OPENROUTER_URL as the
// program reaches the real one: every action end to end, every kind of failure, and a stop at
// each stage of a request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/assistant.h"
#include "ai/engine_fixture.h"
#include "ai/local_service.h"
#include "ai/models.h"
#include "ai/prompts.h"

namespace {

using namespace std::chrono_literals;
using enginetest::content_text;
using enginetest::EngineTest;
using enginetest::kAutoModel;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// The blank line after the data ends a server-sent event; without it the reader would join this
// event with the next.
std::string event_line(const Json& event) {
    return "data: " + event.dump() + "\n\n";
}
// nlohmann reads a brace list of name-value pairs as an object and other lists as arrays, so the
// extra braces make choices an array with one object in it.
std::string content(const std::string& text) {
    return event_line({{"choices", {{{"delta", {{"content", text}}}}}}});
}
// Sends the whole call in one event. The arguments are passed as text and not as Json, which lets
// a test send text that doesn't parse, such as a lone brace.
std::string tool_call(int index, const std::string& id, const std::string& name,
                      const std::string& arguments) {
    return event_line({{"choices",
                        {{{"delta",
                           {{"tool_calls",
                             {{{"index", index},
                               {"id", id},
                               {"function", {{"name", name}, {"arguments", arguments}}}}}}}}}}}});
}
std::string usage(double cost) {
    return event_line({{"usage", {{"cost", cost}}}});
}
// An error that arrives inside a stream whose status was already 200. Taking Json lets a test send
// an object with or without a code, or a bare string.
std::string stream_error(const Json& error) {
    return event_line({{"error", error}});
}
const std::string kDone = "data: [DONE]\n\n";

// One scripted answer to a chat request. With status 200 the pieces are streamed and body is
// ignored; with another status body is sent and the pieces are ignored.
struct ChatAnswer {
    int status = 200;
    std::vector<std::string> pieces{};
    std::string body{};
    // Holds the handler after the request is recorded but before a status goes out, so the client
    // is left waiting for the head of the response.
    bool hold_before_status = false;
    // Takes effect only with status 200: the pieces go out, then the stream stays open without an
    // end.
    bool hold_after_pieces = false;
};

class ServiceRunTest : public EngineTest {
  protected:
    // Sets the routes, starts the service and points the environment at it, but makes no
    // assistant. Each test calls open_service itself, after it has scripted answers, cached a
    // model list or chosen another address.
    void SetUp() override {
        service.server().Get(
            "/models", [this](const httplib::Request&, httplib::Response& response) {
                if (hold_models) {
                    // Opening held tells the test that the request has arrived; only then does the
                    // handler block on release.
                    held->open();
                    release->wait();
                }
                response.set_content(enginetest::model_list().dump(), "application/json");
            });
        service.server().Post("/chat/completions", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
            ChatAnswer answer;
            {
                // Handlers run on the service's threads while the test reads the same fields. The
                // guard ends before the holds below, so a test can still call chat_count while a
                // handler is blocked.
                std::lock_guard guard(mutex);
                chats.push_back(request);
                // A request beyond the script gets a harmless reply, and next still moves on. An
                // unwanted extra request therefore shows up as a count and not as a hang.
                answer = next < answers.size()
                             ? answers[next]
                             : ChatAnswer{.pieces = {content("(no more answers)"), kDone}};
                ++next;
            }
            if (answer.hold_before_status) {
                held->open();
                release->wait();
            }
            response.status = answer.status;
            if (answer.status != 200) return response.set_content(answer.body, "application/json");
            // The provider runs after this handler has returned, so it captures its own copy of
            // answer; a reference to the local would dangle.
            response.set_chunked_content_provider(
                "text/event-stream", [this, answer](std::size_t, httplib::DataSink& sink) {
                    for (const std::string& piece : answer.pieces)
                        sink.write(piece.data(), piece.size());
                    if (answer.hold_after_pieces) {
                        held->open();
                        release->wait();
                    }
                    sink.done();
                    return true;
                });
        });
        service.start();
        use_service(service.url());
    }

    // May be called again to change the address: emplace destroys the earlier ScopedEnv before it
    // makes the new one.
    void use_service(const std::string& url) {
        url_env.emplace("QUORBEL_OPENROUTER_URL", url);
        api_key_env.emplace("OPENROUTER_API_KEY", "sk-service");
    }

    // Call this after the environment and any cached model list are in place, since the provider
    // is created here. A failed ASSERT leaves only this helper, not the test that called it.
    void open_service() {
        auto provider = create_provider();
        ASSERT_TRUE(provider) << provider.error().message();
        open(std::move(*provider));
        // Lets retries follow at once, so four rate-limited answers take no real waiting.
        // Returning true means the pause ran its course and the request may be sent again.
        assistant->shared().retry_pause = [](std::chrono::milliseconds, std::stop_token) {
            return true;
        };
    }

    // A fresh models.json, so that a named model resolves without asking the service.
    void cache_model_list() {
        ASSERT_TRUE(write_model_list_file(config_ / "models.json",
                                          model_list_from_json(enginetest::model_list()),
                                          now_unix_seconds()));
        set_model_setting(kAutoModel);
    }

    // Parses copies taken under the lock. The caller must not hold mutex, which isn't recursive.
    std::vector<Json> chat_bodies() {
        std::lock_guard guard(mutex);
        std::vector<Json> bodies;
        for (const auto& request : chats) bodies.push_back(Json::parse(request.body));
        return bodies;
    }
    std::size_t chat_count() {
        std::lock_guard guard(mutex);
        return chats.size();
    }
    // Searches from the end, because the last message sent need not be the user's. Returns an
    // empty string if no request came or no user message was sent.
    std::string last_user_prompt() {
        const auto bodies = chat_bodies();
        if (bodies.empty()) return {};
        const Json& sent = bodies.back()["messages"];
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if ((*it)["role"] == "user") return content_text(*it);
        return {};
    }

    // Waits until a handler reached its hold, then stops the run and gathers its end.
    Strings stop_when_held() {
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
        // The run is stopped even if the gate never opened.
        EXPECT_TRUE(held->wait_for(20));
        stop_run(*assistant);
        Strings events;
        for (const auto& event : wait_finished()) events.push_back(enginetest::describe(event));
        return events;
    }

    // Must stay above held and release: members are initialised in the order they are declared,
    // and both gates come from the service.
    testsvc::LocalService service;
    std::optional<testutil::ScopedEnv> url_env;
    std::optional<testutil::ScopedEnv> api_key_env;
    std::shared_ptr<testsvc::Gate> held = service.gate();
    // No test opens this gate itself, so the run has to end by its own stop and not because the
    // answer went on.
    std::shared_ptr<testsvc::Gate> release = service.gate();
    // Atomic because the test thread sets it and a handler thread reads it without taking mutex.
    std::atomic<bool> hold_models{false};
    std::mutex mutex;
    std::vector<ChatAnswer> answers;
    // Index of the next scripted answer. It also counts the requests since it was last set to 0,
    // including those beyond the script.
    std::size_t next = 0;
    std::vector<httplib::Request> chats;
};

// Two requests make one run: the first answer asks for a tool, and the second is given with the
// tool's result in hand.
TEST_F(ServiceRunTest, AChatStreamsItsReplyRunsItsToolsAndAsksAgain) {
    answers = {
        {.pieces = {content("Let me "), content("look."),
                    tool_call(0, "c1", "read_file", R"({"path":"spec.md"})"), usage(0.001), kDone}},
        {.pieces = {content("It sells things."), usage(0.002), kDone}}};
    open_service();
    // Cost comes before Tool because the stream is read to its end before the call is run. The
    // cost is a running total: 0.001 and then 0.001 + 0.002 = 0.0030.
    EXPECT_EQ(run({ActionKind::Chat, "What is this?"}),
              (Strings{"RunStarted chat", std::string("ModelResolved ") + kAutoModel,
                       "Reply Let me ", "Reply look.", "Cost 0.0010", "Tool Read spec.md",
                       "Reply It sells things.", "Cost 0.0030", "Finished"}));
    {
        // This block must close before chat_bodies below, which locks the same mutex and would
        // otherwise deadlock.
        std::lock_guard guard(mutex);
        ASSERT_EQ(chats.size(), 2u);
        EXPECT_EQ(chats[0].get_header_value("Authorization"), "Bearer sk-service");
        EXPECT_EQ(chats[0].get_header_value("X-Title"), "Quorbel");
        EXPECT_EQ(chats[0].get_header_value("Content-Type"), "application/json");
        // Compact JSON with the keys in ascending order.
        EXPECT_EQ(chats[0].body, Json::parse(chats[0].body).dump());
    }
    const auto bodies = chat_bodies();
    // In a request the user's first message is at index 1. The second request adds the assistant's
    // call at 2 and the tool's result at 3, tied together by the id c1.
    EXPECT_EQ(bodies[0]["messages"][1],
              Json::parse(R"({"role":"user","content":"What is this?"})"));
    EXPECT_EQ(bodies[0]["plugins"], Json::parse(R"([{"id":"web"}])"));
    EXPECT_EQ(bodies[1]["messages"][2]["tool_calls"][0]["id"], "c1");
    EXPECT_EQ(bodies[1]["messages"][3]["tool_call_id"], "c1");
    EXPECT_EQ(transcript().back(), (TranscriptEntry{"break", ""}));
}

// All cases run in one conversation against one growing script, so the order of the answers pushed
// must match the order of the requests.
TEST_F(ServiceRunTest, EveryActionRunsAgainstTheService) {
    // document is the document open during the run. The folder check has none and names its folder
    // in the action, yet must end in the same prompt as the check of kApproved.
    struct Case {
        AssistantAction action;
        std::optional<std::string> document;
        std::string prompt_end;
    };
    const std::vector<Case> cases = {
        {{ActionKind::Chat, "hello"}, "spec.md", "hello"},
        {{ActionKind::Complete, ""}, kApproved, complete_prompt(kApproved, false)},
        {{ActionKind::Expand, ""},
         "spec.md",
         expand_prompt("spec.md", std::string(kDefaultExpandInstruction))},
        {{ActionKind::CheckProgress, ""}, kApproved, check_progress_prompt(kApproved)},
        {{ActionKind::CheckFolder, ".plans/features"},
         std::nullopt,
         check_progress_prompt(kApproved)},
    };
    open_service();
    for (const Case& c : cases) {
        // next is not reset here: each run takes one answer, so the one pushed now is the one
        // served. The five cases use 0 to 4, the 503 is 5 and the retry gets 6.
        answers.push_back({.pieces = {content("ok"), kDone}});
        const std::size_t before = chat_count();
        const Strings events = run(c.action, c.document);
        EXPECT_EQ(events.front(), "RunStarted " + std::string(action_name(c.action.kind)));
        EXPECT_EQ(events.back(), "Finished");
        EXPECT_EQ(chat_count(), before + 1) << events.front();
        // Only the end is compared, which leaves room for other text ahead of the prompt.
        EXPECT_TRUE(last_user_prompt().ends_with(c.prompt_end)) << events.front();
    }
    // Index 1 is the error because the model was resolved in an earlier run and isn't announced
    // again. If a 503 were retried, the fallback reply would stand there instead.
    answers.push_back({.status = 503, .body = "busy"});
    EXPECT_EQ(run({ActionKind::Chat, "once more"})[1],
              "Error 6 OpenRouter returned HTTP 503. busy");
    answers.push_back({.pieces = {content("back"), kDone}});
    // No answer in this test carries a usage event, yet a Cost event is still expected, at 0.0000.
    EXPECT_EQ(run({ActionKind::Retry, ""}),
              (Strings{"RunStarted retry", "Reply back", "Cost 0.0000", "Finished"}));
    const auto bodies = chat_bodies();
    // The failed request left nothing behind in the conversation, so Retry sends exactly the same
    // messages.
    EXPECT_EQ(bodies[bodies.size() - 1]["messages"], bodies[bodies.size() - 2]["messages"]);
}

// Broken arguments don't end the run. The model gets the error as the tool's result and is asked
// again, which takes the second answer.
TEST_F(ServiceRunTest, ArgumentsThatAreNoJsonAreAnsweredWithAnError) {
    answers = {{.pieces = {tool_call(0, "c1", "read_file", "{"), kDone}},
               {.pieces = {content("sorry"), kDone}}};
    open_service();
    const Strings events = run({ActionKind::Chat, "hi"});
    // The event has nothing after the tool's name, since no path could be read from the arguments.
    EXPECT_NE(std::find(events.begin(), events.end(), "Tool Read "), events.end());
    // messages() starts with the user's message, so the call is at 1 and its result at 2.
    EXPECT_EQ(content_text(messages()[2]), "Error: the arguments aren't valid JSON.");
}

TEST_F(ServiceRunTest, EveryKindOfFailureEndsTheRunWithItsError) {
    // Expected only where the service's message speaks of the context length or of too many
    // tokens; the other messages are passed on without it.
    const std::string hint =
        " This conversation is longer than the model's context window; start a New Chat if "
        "requests keep failing.";
    struct Case {
        std::vector<ChatAnswer> answers;
        std::string error;
    };
    // Served four times in its case: the first request and three retries. The other cases script
    // one answer each, so a retry there would be noticed.
    const ChatAnswer slow{.status = 429, .body = R"({"error":{"message":"slow"}})"};
    // Covers errors by HTTP status and errors inside a stream. Code 402 in a stream reads the same
    // as status 402, while 70000, which is no HTTP status, falls back to the general error with
    // the service's message. A bare string gives a fixed text.
    const std::vector<Case> cases = {
        {{{.status = 401, .body = "no"}},
         "Error 0 Key rejected. Check the OpenRouter API key in Settings."},
        {{{.status = 402}}, "Error 1 Out of credit. Add credits on OpenRouter to continue."},
        {{slow, slow, slow, slow}, "Error 2 OpenRouter is rate limiting requests. slow"},
        {{{.status = 500, .body = R"({"error":{"message":"boom"}})"}},
         "Error 6 OpenRouter returned HTTP 500. boom"},
        {{{.status = 400, .body = R"({"error":{"message":"maximum context length is 8000"}})"}},
         "Error 6 OpenRouter returned HTTP 400. maximum context length is 8000" + hint},
        {{{.pieces = {content("half"), stream_error({{"code", 402}, {"message", "pay"}})}}},
         "Error 1 Out of credit. Add credits on OpenRouter to continue."},
        {{{.pieces = {stream_error({{"code", 70000}, {"message", "odd"}})}}}, "Error 6 odd"},
        {{{.pieces = {stream_error({{"message", "Too many tokens"}})}}},
         "Error 6 Too many tokens" + hint},
        {{{.pieces = {stream_error("gone")}}}, "Error 6 The model stopped with an error."},
    };
    open_service();
    for (const Case& c : cases) {
        {
            // The lock lasts only for the swap, because run below needs the handler to take it.
            // Without setting next to 0, the new answers would be skipped.
            std::lock_guard guard(mutex);
            answers = c.answers;
            next = 0;
        }
        const Strings events = run({ActionKind::Chat, "hi"});
        ASSERT_GE(events.size(), 3u);
        // Counted from the end, because what comes before the error varies: the first run also
        // announces the model, and one case streams text before it fails.
        EXPECT_EQ(events[events.size() - 2], c.error);
        EXPECT_EQ(events.back(), "Finished");
        std::lock_guard guard(mutex);
        // Equal only if each scripted answer was asked for and no request came after them.
        EXPECT_EQ(next, c.answers.size()) << c.error;
    }
}

TEST_F(ServiceRunTest, AServiceThatCantBeReachedIsUnreachable) {
    // With the list cached, the model resolves without the service, so the failure falls on the
    // chat request and not on the model list.
    cache_model_list();
    use_service(testsvc::closed_port_url());
    open_service();
    const Strings events = run({ActionKind::Chat, "hi"});
    // RunStarted, ModelResolved, the error and Finished; the error is at index 2.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[2].starts_with("Error 3 Couldn't reach OpenRouter: ")) << events[2];
}

// Stop must stop in every phase of a request, and no paid request follows a stop.

TEST_F(ServiceRunTest, AStopWhileTheModelIsResolvedEndsTheRunBeforeAnyRequest) {
    // No list is cached in this test, so the run has to ask for /models and is caught there.
    hold_models = true;
    open_service();
    start({ActionKind::Chat, "hi"});
    EXPECT_EQ(stop_when_held(), (Strings{"RunStarted chat", "Finished stopped"}));
    EXPECT_EQ(chat_count(), 0u);
    // The model must stay unset after the stop, or a later run would start from a choice that was
    // never completed. The state is shared with the assistant, hence its lock.
    std::lock_guard guard(assistant->shared().state_mutex);
    EXPECT_FALSE(assistant->shared().state.conversation_model);
}

TEST_F(ServiceRunTest, AStopWhileConnectingEndsTheRun) {
    cache_model_list();
    testsvc::StalledListener stalled;
    use_service(stalled.url());
    open_service();
    start({ActionKind::Chat, "hi"});
    wait_for([](const AssistantEvent& e) { return std::holds_alternative<ModelResolved>(e); });
    // No event marks the start of connecting, so this gives the run time to get from the resolved
    // model into the connect.
    std::this_thread::sleep_for(300ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    stop_run(*assistant);
    const auto rest = wait_finished();
    // Well before the 20-second connect time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
    EXPECT_EQ(enginetest::describe(rest.back()), "Finished stopped");
    // wait_for has already taken the events up to ModelResolved, so only Finished may be left: a
    // stop is not reported as an error.
    EXPECT_EQ(rest.size(), 1u);
}

TEST_F(ServiceRunTest, AStopWhileWaitingForTheStatusKeepsNothingAndRetryAsksAgain) {
    answers = {{.pieces = {content("never"), kDone}, .hold_before_status = true},
               {.pieces = {content("answered"), kDone}}};
    open_service();
    start({ActionKind::Chat, "hi"});
    const Strings events = stop_when_held();
    EXPECT_EQ(events.back(), "Finished stopped");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("Error"); }),
              0);
    // Only the user's message is left. The request still counts as one, because the handler
    // records it before it holds.
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(chat_count(), 1u);
    // Retry takes the second scripted answer, although the first request's handler was left at its
    // hold.
    EXPECT_EQ(run({ActionKind::Retry, ""}).back(), "Finished");
    EXPECT_EQ(chat_count(), 2u);
}

TEST_F(ServiceRunTest, AStopWhileReadingKeepsTheReplySoFar) {
    answers = {{.pieces = {content("partial ")}, .hold_after_pieces = true}};
    open_service();
    start({ActionKind::Chat, "hi"});
    // Waiting for the text first makes sure there is a partial reply to keep when the stop comes.
    wait_for([](const AssistantEvent& e) { return std::holds_alternative<ReplyText>(e); });
    stop_run(*assistant);
    const auto rest = wait_finished();
    EXPECT_EQ(enginetest::describe(rest.back()), "Finished stopped");
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 2u);
    // The cut-off text is kept as an ordinary assistant message, so the next request carries it
    // on.
    EXPECT_EQ(sent[1], Json::parse(R"({"role":"assistant","content":"partial "})"));
    EXPECT_EQ(chat_count(), 1u);
}

TEST_F(ServiceRunTest, AStopDuringARateLimitPauseSendsNoFurtherRequest) {
    answers = {{.status = 429, .body = "wait"},
               {.pieces = {content("paid"), kDone}},
               {.pieces = {content("next run"), kDone}}};
    open_service();
    auto paused = service.gate();
    // Replaces the instant pause from open_service with the real one, and first signals that the
    // pause was reached. The gate is captured by value, so the callback shares its ownership.
    assistant->shared().retry_pause = [paused](std::chrono::milliseconds pause,
                                               std::stop_token stop) {
        paused->open();
        return pause_unless_stopped(pause, stop);
    };
    start({ActionKind::Chat, "hi"});
    // Stopping any earlier could catch the first request instead of the pause.
    ASSERT_TRUE(paused->wait_for(20));
    stop_run(*assistant);
    Strings events;
    for (const auto& event : wait_finished()) events.push_back(enginetest::describe(event));
    EXPECT_EQ(events, (Strings{"RunStarted chat", std::string("ModelResolved ") + kAutoModel,
                               "Finished stopped"}));
    EXPECT_EQ(chat_count(), 1u);
    // The next run sends exactly one request of its own.
    EXPECT_EQ(run({ActionKind::Chat, "again"}).back(), "Finished");
    // The stopped run took answer 0 only, so this run is served answer 1 and the total is 2.
    EXPECT_EQ(chat_count(), 2u);
}

TEST_F(ServiceRunTest, DroppingTheAssistantEndsAStalledStreamAndSendsNothingMore) {
    answers = {{.pieces = {content("partial ")}, .hold_after_pieces = true}};
    open_service();
    start({ActionKind::Chat, "hi"});
    wait_for([](const AssistantEvent& e) { return std::holds_alternative<ReplyText>(e); });
    // The handler still holds the stream open, so destroying the assistant has to break off the
    // request itself; otherwise this line would block.
    assistant.reset();
    // No event may be left over or arrive once the assistant is gone.
    EXPECT_TRUE(drain().empty());
}

}  // namespace
