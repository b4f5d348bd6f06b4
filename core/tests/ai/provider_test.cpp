// The OpenRouter provider against a model service on 127.0.0.1, reached through
// QUORBEL_OPENROUTER_URL as the program would reach the real one.
#include "ai/provider.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/local_service.h"
#include "ai/mock.h"
#include "ai/model_choice.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

// What the service sends back for one address: the HTTP status and the body as it stands.
struct Answer {
    int status = 200;
    std::string body;
};

// A model service whose answers each test sets, and which keeps what it was sent.
class ServiceProviderTest : public testing::Test {
  protected:
    testsvc::LocalService service;
    // This and the next line clear the variables for a scripted provider and for a key, so the
    // machine's own settings can't change which provider is made or what it sends.
    testutil::ScopedEnv no_mock{"QUORBEL_AI_MOCK", std::nullopt};
    testutil::ScopedEnv no_env_key{"OPENROUTER_API_KEY", std::nullopt};
    // Optional, so a test can replace the address or take it away with reset.
    std::optional<testutil::ScopedEnv> url_env;

    // Guards requests, which the service's threads append to while the test's thread reads. The
    // answers below have no lock, so a test sets them before it sends the request they are for.
    std::mutex mutex;
    Answer models{200, R"({"data": []})"};
    Answer key{200, R"({"data": {}})"};
    Answer chat{200, ""};
    std::vector<std::string> chat_pieces;  // streamed one by one when not empty
    std::vector<httplib::Request> requests;
    // Holds back the end of a streamed answer and the whole of /slow-models until a test opens it.
    // It is made from service, so it has to be declared after it.
    std::shared_ptr<testsvc::Gate> release = service.gate();
    std::atomic<std::size_t> delivered{0};
    // One gate for each entry of chat_pieces, at the same index.
    std::vector<std::shared_ptr<testsvc::Gate>> piece_seen;

    void SetUp() override {
        const auto record = [this](const httplib::Request& request) {
            std::lock_guard guard(mutex);
            requests.push_back(request);
        };
        const auto reply = [](const Answer& answer, httplib::Response& response) {
            response.status = answer.status;
            response.set_content(answer.body, "application/json");
        };
        // The handlers run long after SetUp has returned, so they take record and reply by copy; a
        // reference to these locals would dangle.
        service.server().Get(
            "/models", [=, this](const httplib::Request& request, httplib::Response& response) {
                // Recording comes before replying, so once the client has its answer the request
                // is already in seen().
                record(request);
                reply(models, response);
            });
        service.server().Get(
            "/key", [=, this](const httplib::Request& request, httplib::Response& response) {
                record(request);
                reply(key, response);
            });
        // Gives no answer until release opens, and isn't recorded in requests.
        service.server().Get("/slow-models", [this](const httplib::Request&, httplib::Response&) {
            release->wait();
        });
        service.server().Post("/chat/completions", [=, this](const httplib::Request& request,
                                                             httplib::Response& response) {
            record(request);
            // With no pieces set, chat goes out as one ordinary answer with any status, which is
            // how the failure cases are served.
            if (chat_pieces.empty()) return reply(chat, response);
            response.set_chunked_content_provider(
                "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
                    for (std::size_t i = 0; i < chat_pieces.size(); ++i) {
                        // Each piece is written only after the client has seen the one before,
                        // so the client meets every cut as it was made.
                        if (i > 0 && !piece_seen[i - 1]->wait_for(10)) return false;
                        sink.write(chat_pieces[i].data(), chat_pieces[i].size());
                    }
                    // After the last piece the answer stays open until the test allows its end, so
                    // a client can be stopped in the middle of a live stream.
                    release->wait();
                    sink.done();
                    return true;
                });
        });
        service.start();
        // The two extra slashes make the tests that keep this address go through its trimming as
        // well.
        use_url(service.url() + "//");
    }

    void use_url(const std::string& url) { url_env.emplace("QUORBEL_OPENROUTER_URL", url); }

    // Sets the pieces and a new gate for each. Call it before post, as both the service and the
    // receiving callback index piece_seen by piece number.
    void stream(std::vector<std::string> pieces) {
        chat_pieces = std::move(pieces);
        piece_seen.clear();
        for (std::size_t i = 0; i < chat_pieces.size(); ++i) piece_seen.push_back(service.gate());
    }

    // Made anew on each call, so it takes the address set at that moment. The check is an EXPECT
    // because a fatal ASSERT can't be used in a function that returns a value.
    Provider provider() {
        auto made = create_provider();
        EXPECT_TRUE(made) << made.error().message();
        return std::move(*made);
    }

    // Returns a copy made under the lock, so the caller can look through it while the service goes
    // on recording.
    std::vector<httplib::Request> seen() {
        std::lock_guard guard(mutex);
        return requests;
    }

    // Posts a chat request and gathers what the stream passed on.
    AiResult<void> post(const std::string& api_key, std::vector<std::string>& pieces,
                        std::stop_token stop = {}, std::function<void()> after_piece = {}) {
        const Provider made = provider();
        // This reference points into made, which therefore has to live until the request is over.
        // std::get throws if another kind of provider was made.
        const auto& service_provider = std::get<OpenRouterProvider>(made.service);
        std::string all;
        return post_chat_completion(service_provider, api_key, R"({"model":"m","stream":true})",
                                    stop, [&](std::string_view piece) {
                                        pieces.emplace_back(piece);
                                        all.append(piece);
                                        // cut is the running length up to the end of piece i. For
                                        // pieces of 2 and 9 bytes the ends are 2 and 11, so their
                                        // gates open once 1 and 10 bytes have arrived.
                                        std::size_t cut = 0;
                                        for (std::size_t i = 0; i < chat_pieces.size(); ++i) {
                                            cut += chat_pieces[i].size();
                                            // A backend may hold a piece's last byte back
                                            // until more arrives (see http_win32.cpp).
                                            if (all.size() + 1 >= cut) piece_seen[i]->open();
                                        }
                                        // Runs only after the gates are opened, so a test that
                                        // acts here finds the service already free to go on.
                                        if (after_piece) after_piece();
                                        return true;
                                    });
    }
};

// Where the received pieces are divided is up to the HTTP backend, so tests compare the joined
// text.
std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
}

TEST_F(ServiceProviderTest, TheBaseAddressLosesEveryTrailingSlash) {
    const Provider made = provider();
    EXPECT_EQ(std::get<OpenRouterProvider>(made.service).base_url, service.url());
    ASSERT_TRUE(request_model_list(made, {}));
    ASSERT_EQ(seen().size(), 1u);
    // The path has a single slash, so the slashes were removed before the request's own path was
    // added.
    EXPECT_EQ(seen()[0].path, "/models");

    // An empty variable and one that isn't set both lead to the default address. Only the provider
    // is made here; no request goes to it.
    use_url("");
    EXPECT_EQ(std::get<OpenRouterProvider>(provider().service).base_url, kDefaultBaseUrl);
    url_env.reset();
    EXPECT_EQ(std::get<OpenRouterProvider>(provider().service).base_url, kDefaultBaseUrl);
}

TEST_F(ServiceProviderTest, FetchesTheModelListWithoutAKey) {
    models.body = R"({"data": [{"id": "a/b", "pricing": {"prompt": "0.000003"}}]})";
    auto answer = request_model_list(provider(), {});
    ASSERT_TRUE(answer) << answer.error().message();
    // The service gives the price as text, and parsing turns "0.000003" into the number 3e-6.
    EXPECT_EQ(model_list_from_json(*answer).at(0).prompt_price, 3e-6);
    const auto request = seen().at(0);
    EXPECT_FALSE(request.has_header("Authorization"));
    EXPECT_EQ(request.get_header_value("User-Agent"), "Quorbel/1.0.2");
    EXPECT_EQ(request.get_header_value("Accept"), "*/*");
}

TEST_F(ServiceProviderTest, TurnsEveryFailedModelListIntoItsError) {
    struct Case {
        Answer answer;
        AiErrorKind kind;
        std::string message;  // the whole message, or its start when it ends with "…"
    };
    // Two cases look like successes: 203 is refused because only 200 will do, and a 200 whose body
    // isn't JSON fails when it is parsed. An empty body leaves the space at the end of the HTTP
    // 500 message.
    const Case cases[] = {
        {{500, ""}, AiErrorKind::Other, "OpenRouter returned HTTP 500. "},
        {{401, "{}"},
         AiErrorKind::KeyRejected,
         "Key rejected. Check the OpenRouter API key in Settings."},
        {{429, R"({"error":{"message":"slow down"}})"},
         AiErrorKind::RateLimited,
         "OpenRouter is rate limiting requests. slow down"},
        {{203, R"({"data": []})"},
         AiErrorKind::Other,
         R"(OpenRouter returned HTTP 203. {"data": []})"},
        {{200, "<html>"}, AiErrorKind::Other, "The model list isn't valid JSON: …"},
    };
    // One provider serves the whole table, since only the service's answer changes between cases.
    const Provider made = provider();
    for (const Case& c : cases) {
        models = c.answer;
        auto answer = request_model_list(made, {});
        ASSERT_FALSE(answer) << c.answer.status;
        EXPECT_EQ(answer.error().kind(), c.kind) << c.answer.status;
        // What follows the colon is the JSON parser's own wording, so only the part before the "…"
        // is compared. The mark is three bytes long, hence its size is measured rather than taken
        // as one.
        if (c.message.ends_with("…"))
            EXPECT_TRUE(answer.error().message().starts_with(
                c.message.substr(0, c.message.size() - std::string("…").size())))
                << answer.error().message();
        else
            EXPECT_EQ(answer.error().message(), c.message);
    }

    use_url(testsvc::closed_port_url());
    auto unreachable = request_model_list(provider(), {});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), AiErrorKind::Unreachable);
    // The rest of the message comes from the network layer and can differ by platform.
    EXPECT_TRUE(unreachable.error().message().starts_with("Couldn't reach OpenRouter: "))
        << unreachable.error().message();
}

TEST_F(ServiceProviderTest, AStopEndsAModelListThatStalls) {
    // The provider adds /models to the address, and the open query takes it in: the request is for
    // /slow-models with x=/models.
    use_url(service.url() + "/slow-models?x=");
    std::stop_source stop;
    // The pause gives the request time to reach the stalled handler, so the stop normally meets a
    // call that is already waiting. The thread is declared after stop and so is joined before stop
    // is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto answer = request_model_list(provider(), stop.get_token());
    // The gate is still closed, so it was the stop and not an answer that ended the call.
    EXPECT_FALSE(release->is_open());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AiErrorKind::Unreachable);
}

TEST_F(ServiceProviderTest, ResolvesAutoOverTheServiceAndThenFromTheCache) {
    testutil::TempDir folder;
    models.body = R"({"data": [
        {"id": "anthropic/claude-sonnet-5", "created": 2,
         "pricing": {"prompt": "0.000003", "completion": "0.000015"}},
        {"id": "openai/gpt-6-sol", "created": 1,
         "pricing": {"prompt": "0.000002", "completion": "0.000012"}}]})";
    const Provider made = provider();
    auto first = resolve_conversation_model(made, folder.path(), default_settings(), 1000);
    ASSERT_TRUE(first) << first.error().message();
    // The expected model is second in the list and has the lower created value, so a choice by
    // position or by date alone would fail here.
    EXPECT_EQ(first->info.id, "openai/gpt-6-sol");
    auto second = resolve_conversation_model(made, folder.path(), default_settings(), 2000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->info.id, "openai/gpt-6-sol");
    // Two calls but one request: the second was resolved without asking the service again.
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / "models.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "prices.json"));
}

TEST_F(ServiceProviderTest, TestsTheTypedKeyTrimmed) {
    key.body = R"({"data": {"label": "ci", "limit_remaining": null, "usage": 2,
                   "is_free_tier": false}})";
    auto report = test_api_key("  sk-typed \n");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->label, "ci");
    // A null limit leaves the optional empty, which is different from a limit of 0.
    EXPECT_FALSE(report->limit_remaining);
    EXPECT_EQ(report->usage, 2.0);
    EXPECT_FALSE(report->is_free_tier);
    EXPECT_EQ(seen().at(0).get_header_value("Authorization"), "Bearer sk-typed");

    // This answer has no label or usage, and the report is still made.
    key.body = R"({"data": {"limit_remaining": 12, "is_free_tier": true}})";
    report = test_api_key("sk");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->limit_remaining, 12.0);
    EXPECT_TRUE(report->is_free_tier);
}

TEST_F(ServiceProviderTest, ReadsAnyOkKeyAnswerAndRefusesEveryOtherStatus) {
    // With status 200 the key counts as accepted whatever the body holds; fields that can't be
    // read keep their defaults of empty text, no limit, 0 and false.
    for (const char* body : {R"({"other": 1})", "not json", ""}) {
        key = {200, body};
        auto report = test_api_key("sk");
        ASSERT_TRUE(report) << body;
        EXPECT_EQ(report->label, "");
        EXPECT_FALSE(report->limit_remaining);
        EXPECT_EQ(report->usage, 0.0);
        EXPECT_FALSE(report->is_free_tier);
    }
    // 204 also belongs to the success statuses, but it is refused like any status other than 200.
    key = {204, ""};
    auto no_content = test_api_key("sk");
    ASSERT_FALSE(no_content);
    EXPECT_EQ(no_content.error().kind(), AiErrorKind::Other);
    EXPECT_EQ(no_content.error().message(), "OpenRouter returned HTTP 204. ");
    key = {401, ""};
    EXPECT_EQ(test_api_key("sk").error().kind(), AiErrorKind::KeyRejected);
}

TEST_F(ServiceProviderTest, TestsTheStoredKeyOrNeedsOne) {
    // A typed key that is blank after trimming is treated as no key, and the call ends before a
    // request is sent.
    auto none = test_api_key("   ");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), AiErrorKind::NoKey);
    EXPECT_TRUE(none.error().message().starts_with("The assistant needs an OpenRouter API key."));
    EXPECT_FALSE(test_api_key(std::nullopt));
    EXPECT_TRUE(seen().empty());

    // With nullopt the key comes from the environment. This object is destroyed before the
    // fixture's no_env_key, so the two settings of the same variable are undone in reverse order.
    testutil::ScopedEnv env_key("OPENROUTER_API_KEY", "sk-from-env");
    ASSERT_TRUE(test_api_key(std::nullopt));
    EXPECT_EQ(seen().at(0).get_header_value("Authorization"), "Bearer sk-from-env");
}

TEST_F(ServiceProviderTest, TheScriptedProviderAnswersTheKeyTestItself) {
    testutil::TempDir dir;
    testutil::write_file(dir / "script.json", "{}");
    testutil::ScopedEnv mock("QUORBEL_AI_MOCK", (dir / "script.json").string());
    // Even a blank key gets a report here, because the scripted provider answers without needing a
    // key or the service.
    auto report = test_api_key("  ");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->label, "mock key");
    EXPECT_EQ(report->limit_remaining, 10.0);
    EXPECT_TRUE(seen().empty());
}

TEST_F(ServiceProviderTest, StreamsAChatAnswerAsItArrivesWithTheChatHeaders) {
    // Cuts inside "data:", between the two bytes of "é" and between an event's two line feeds.
    stream({"da", "ta: {\"a\":", "1}\n", "\ndata: caf\xC3", "\xA9\n\n", "data: [DONE]\n\n"});
    // Opened in advance, so the service ends the stream straight after the last piece; left
    // closed, it would keep post waiting.
    release->open();
    std::vector<std::string> pieces;
    auto posted = post("sk-chat", pieces);
    ASSERT_TRUE(posted) << posted.error().message();
    // The bytes come through unchanged and in order, although "é" was split between two pieces:
    // joining them restores it.
    EXPECT_EQ(joined(pieces), "data: {\"a\":1}\n\ndata: caf\xC3\xA9\n\ndata: [DONE]\n\n");
    // Six pieces were sent, each only after the one before had been seen. A backend may divide
    // them further, so this is a lower bound.
    EXPECT_GE(pieces.size(), 6u);

    const auto request = seen().at(0);
    EXPECT_EQ(request.body, R"({"model":"m","stream":true})");
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer sk-chat");
    EXPECT_EQ(request.get_header_value("X-Title"), "Quorbel");
    EXPECT_TRUE(request.get_header_value("HTTP-Referer").starts_with("https://"));
    EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(request.get_header_value("User-Agent"), "Quorbel/1.0.2");
    EXPECT_EQ(request.get_header_value("Accept"), "*/*");
}

TEST_F(ServiceProviderTest, AFailedChatStatusReadsTheWholeBodyIntoItsError) {
    struct Case {
        Answer answer;
        AiErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {{429, R"({"error":{"message":"slow down"}})"},
         AiErrorKind::RateLimited,
         "OpenRouter is rate limiting requests. slow down"},
        {{402, "{}"},
         AiErrorKind::OutOfCredit,
         "Out of credit. Add credits on OpenRouter to continue."},
        {{500, "broken"}, AiErrorKind::Other, "OpenRouter returned HTTP 500. broken"},
    };
    for (const Case& c : cases) {
        // chat_pieces is empty in this test, so the service sends this answer whole and with its
        // status.
        chat = c.answer;
        std::vector<std::string> pieces;
        auto posted = post("sk", pieces);
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().kind(), c.kind);
        EXPECT_EQ(posted.error().message(), c.message);
        // The body of a failed answer goes into the error and isn't passed on as a piece of the
        // stream.
        EXPECT_TRUE(pieces.empty());
    }
}

TEST_F(ServiceProviderTest, AStopEndsAChatStreamAsASuccess) {
    stream({"data: {\"first\":true}\n\n"});
    std::stop_source stop;
    std::vector<std::string> pieces;
    std::jthread stopper;
    // request_stop runs stop callbacks on the thread that calls it, so a second thread keeps them
    // out of the stream's own callback. If more pieces arrive, assigning to stopper joins the
    // earlier thread first.
    auto posted = post("sk", pieces, stop.get_token(),
                       [&] { stopper = std::jthread([&] { stop.request_stop(); }); });
    EXPECT_TRUE(posted) << posted.error().message();
    // The service was still holding the answer open, so the stream ended through the stop, and
    // that counts as a success.
    EXPECT_FALSE(release->is_open());
    EXPECT_TRUE(std::string("data: {\"first\":true}\n\n").starts_with(joined(pieces)));
    // The event ends in two line feeds and the backend may hold the last byte back, so the text
    // compared here is one byte shorter than the one sent.
    EXPECT_GE(joined(pieces).size(), std::string("data: {\"first\":true}\n").size());
}

TEST_F(ServiceProviderTest, AChatThatCantBeSentIsUnreachable) {
    std::vector<std::string> pieces;
    // The line break in this key would start a header of its own. The request is refused before
    // anything is sent, and the error doesn't repeat the key's text.
    auto injected = post("sk\r\nX-Injected: 1", pieces);
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind(), AiErrorKind::Unreachable);
    EXPECT_EQ(injected.error().message().find("X-Injected"), std::string::npos);
    EXPECT_TRUE(seen().empty());

    use_url(testsvc::closed_port_url());
    auto closed = post("sk", pieces);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), AiErrorKind::Unreachable);
    // Neither failed call passed on a piece, so the vector they share is still empty.
    EXPECT_TRUE(pieces.empty());
}

}  // namespace
