/*
 * Exercises the scripted provider along its whole path: script text is parsed into records, the
 * records are wrapped in a provider, and each chat call takes the next response, passes its text
 * on in pieces and logs the request body. Helpers build the provider and collect what a call
 * delivers. The position in the script and the log belong to state that copies of a provider
 * share, so the order of calls within a test matters. Environment variables name the script and
 * the log file, and are set inside blocks so that each setting ends with its block.
 */
#include "ai/mock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ai/models.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. A script
// that doesn't parse is recorded as a failure, and the test goes on with an empty script instead
// of reading a missing one.
Provider provider_of(std::string_view script_text) {
    auto script = parse_mock_script(script_text);
    EXPECT_TRUE(script) << script.error();
    return new_mock_provider(script ? std::move(*script) : MockScript{});
}

// The provider must be a mock one: `as_mock` yields nothing for the service provider, and the
// result is dereferenced without a check.
const MockProvider& mock_of(const Provider& provider) {
    return *as_mock(provider);
}

// The reply starts as an error, so a result that was never filled in can't pass for a successful
// one.
struct Played {
    std::vector<std::string> pieces;
    AiResult<StreamedResponse> reply = std::unexpected(new_ai_error(AiErrorKind::Other, "unset"));
};

// Each call uses up one response of the script. The default stop token has no source behind it, so
// such a call can't be stopped.
Played play(const Provider& provider, std::string_view body = R"({"model":"m"})",
            std::stop_token stop = {}) {
    Played played;
    played.reply = mock_chat_completion(mock_of(provider), body, stop, [&](std::string_view piece) {
        // Copies the text, because a view doesn't own it and the pieces are looked at after the
        // call has returned.
        played.pieces.emplace_back(piece);
    });
    return played;
}

TEST(MockScript, ReadsEveryRecordWithItsDefaults) {
    // Mixes given, omitted, null and unknown values. The unknown keys `extra` and `unknown` don't
    // make the script fail.
    auto script = parse_mock_script(R"({
        "models": {"data": []},
        "key": {"label": "ci", "limit_remaining": null, "usage": 2, "extra": true},
        "responses": [
            {"text": "hi", "cost": 1, "status": null,
             "tool_calls": [{"name": "read_file", "arguments": {"path": "a.md"}}, {"name": "x"}]},
            {"status": 429}
        ],
        "chunk_delay_ms": 0,
        "unknown": [1, 2]
    })");
    ASSERT_TRUE(script) << script.error();
    ASSERT_TRUE(script->models);
    EXPECT_EQ(*script->models, nlohmann::json::parse(R"({"data":[]})"));
    ASSERT_TRUE(script->key);
    EXPECT_EQ(script->key->label, "ci");
    EXPECT_FALSE(script->key->limit_remaining);
    // The script writes a whole number, 2, which is accepted where a fraction is allowed too.
    EXPECT_EQ(script->key->usage, 2.0);
    ASSERT_EQ(script->responses.size(), 2u);
    EXPECT_EQ(script->responses[0].text, "hi");
    EXPECT_EQ(script->responses[0].cost, 1.0);
    // A null status counts as no status, so this response would play its text and not fail.
    EXPECT_FALSE(script->responses[0].status);
    ASSERT_EQ(script->responses[0].tool_calls.size(), 2u);
    // The second tool call leaves out its arguments, which are then JSON null and not an empty
    // object.
    EXPECT_EQ(script->responses[0].tool_calls[1].arguments, nullptr);
    EXPECT_EQ(script->responses[1].status, 429);
    EXPECT_EQ(script->responses[1].text, "");

    auto empty = parse_mock_script(" {}\n\t");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->models);
    EXPECT_FALSE(empty->key);
    EXPECT_TRUE(empty->responses.empty());
    EXPECT_EQ(empty->chunk_delay_ms, 0u);

    // Null stands for "not given" only for some keys: `models` and `key` take it, while a null
    // `responses` is refused in the next test.
    auto nulls = parse_mock_script(R"({"models": null, "key": null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->models);
    EXPECT_FALSE(nulls->key);
}

// Each script breaks one rule. The fault is looked for as part of the message, so the wording
// around it may change, but a line and a column must be given each time.
TEST(MockScript, RefusesScriptsThatBreakARuleAndSaysWhere) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"{\"responses\": [],\n \"responses\": []}", "duplicate key \"responses\" at line 2"},
        {R"({"responses": [{"status": 70000}]})", "\"status\" must be null or a whole number"},
        {R"({"responses": [{"status": -1}]})", "\"status\""},
        {R"({"responses": [{"tool_calls": [{"arguments": {}}]}]})", "a tool call needs a \"name\""},
        {R"({"responses": [{"tool_calls": [{"name": 3}]}]})", "\"name\" must be a string"},
        {R"({"responses": [{"text": null}]})", "\"text\" must be a string"},
        {R"({"responses": [{"cost": null}]})", "\"cost\" must be a number"},
        {R"({"responses": [{"tool_calls": null}]})", "\"tool_calls\" must be an array"},
        {R"({"responses": null})", "\"responses\" must be an array"},
        {R"({"responses": [[]]})", "a response must be an object"},
        {R"({"chunk_delay_ms": -5})", "\"chunk_delay_ms\" must be"},
        {R"({"chunk_delay_ms": 1.5})", "\"chunk_delay_ms\" must be"},
        {R"({"chunk_delay_ms": null})", "\"chunk_delay_ms\" must be"},
        {R"({"key": {"label": null}})", "\"label\" must be a string"},
        {R"({"key": {"usage": null}})", "\"usage\" must be a number"},
        {R"({"key": "k"})", "\"key\" must be an object or null"},
        {R"({"key": {"usage": 1, "usage": 2}})", "duplicate key \"usage\""},
        {"[]", "the script must be a JSON object"},
        {"{} x", "line 1, column 4"},
        {"{}\n{}", "line 2"},
        {"{\"responses\": [\n", "line 2"},
    };
    for (const Case& c : cases) {
        auto script = parse_mock_script(c.text);
        // Fatal, because the lines below read the error, which a parsed script doesn't have.
        ASSERT_FALSE(script) << c.text;
        EXPECT_NE(script.error().find(c.fault), std::string::npos)
            << c.text << "\n  gave: " << script.error();
        EXPECT_NE(script.error().find("line "), std::string::npos) << script.error();
        EXPECT_NE(script.error().find("column "), std::string::npos) << script.error();
    }
    // Inside the free-form values anything goes, as long as it is JSON.
    EXPECT_TRUE(parse_mock_script(R"({"models": {"key": 1, "responses": 2, "status": "x"},
        "responses": [{"tool_calls": [{"name": "n", "arguments": {"text": null, "name": 1}}]}]})"));
}

// Joined together, the pieces give back the exact text: each space stays at the end of the piece
// it closes, and nothing is trimmed.
TEST(MockReplyPieces, CutsAfterEverySpace) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(mock_reply_pieces("one two three"), (Pieces{"one ", "two ", "three"}));
    EXPECT_EQ(mock_reply_pieces(""), Pieces{});
    // The first space ends "a ", so the second one becomes a piece of its own.
    EXPECT_EQ(mock_reply_pieces("a  b"), (Pieces{"a ", " ", "b"}));
    // The text ends right after a cut, and no empty piece follows.
    EXPECT_EQ(mock_reply_pieces("ends "), (Pieces{"ends "}));
    EXPECT_EQ(mock_reply_pieces(" "), (Pieces{" "}));
}

// Plays two responses and then two calls beyond the end, with a numbered body each time so that
// the log shows which call wrote which entry.
TEST(MockProvider, PlaysTheResponsesInOrderThenSaysThereAreNoMore) {
    const Provider provider = provider_of(
        R"({"responses": [{"text": "one two three"}, {"text": "read it ", "cost": 0.25,
             "tool_calls": [{"name": "read_file", "arguments": {"path": "spec.md"}},
                            {"name": "edit_file"}]}]})");

    Played first = play(provider, R"({"n":1})");
    ASSERT_TRUE(first.reply);
    EXPECT_EQ(first.pieces, (std::vector<std::string>{"one ", "two ", "three"}));
    EXPECT_EQ(first.reply->text, "one two three");
    // The finish reason follows from the tool calls: "stop" without any, "tool_calls" as soon as
    // there is one, as in the second response.
    EXPECT_EQ(first.reply->finish_reason, "stop");
    EXPECT_EQ(first.reply->cost, 0.0);
    EXPECT_TRUE(first.reply->tool_calls.empty());

    Played second = play(provider, R"({"n":2})");
    ASSERT_TRUE(second.reply);
    EXPECT_EQ(second.reply->text, "read it ");
    EXPECT_EQ(second.reply->finish_reason, "tool_calls");
    EXPECT_EQ(second.reply->cost, 0.25);
    ASSERT_EQ(second.reply->tool_calls.size(), 2u);
    // The id joins the call's position, counted from 0, and the tool's name, so two calls to the
    // same tool in one response still get different ids.
    EXPECT_EQ(second.reply->tool_calls[0].id, "call_0_read_file");
    EXPECT_EQ(second.reply->tool_calls[0].name, "read_file");
    // The arguments arrive as JSON text, written without spaces, and not as a parsed value.
    EXPECT_EQ(second.reply->tool_calls[0].arguments, R"({"path":"spec.md"})");
    EXPECT_EQ(second.reply->tool_calls[1].id, "call_1_edit_file");
    // Arguments left out of the script are null, which is written as the four letters "null".
    EXPECT_EQ(second.reply->tool_calls[1].arguments, "null");

    // Two extra calls show that running out is a lasting state: the notice is an ordinary
    // successful reply and comes again each time.
    for (int extra = 0; extra < 2; ++extra) {
        Played more = play(provider, R"({"n":3})");
        ASSERT_TRUE(more.reply);
        EXPECT_EQ(more.pieces,
                  std::vector<std::string>{"(The mock script has no more responses.)"});
        EXPECT_EQ(more.reply->text, "(The mock script has no more responses.)");
        EXPECT_EQ(more.reply->finish_reason, "stop");
    }
    // Calls past the end are logged as well, so four calls leave four bodies in the order they
    // were made.
    EXPECT_EQ(mock_request_log(provider),
              (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})", R"({"n":3})"}));
}

// What makes a response fail is that a status is given, not its value: even 200 ends in an error.
// The text next to the 429 is never delivered.
TEST(MockProvider, AScriptedStatusFailsAsTheServiceWould) {
    const Provider provider = provider_of(
        R"({"responses": [{"status": 429, "text": "never"}, {"status": 500}, {"status": 200}]})");
    struct Case {
        AiErrorKind kind;
        const char* message;
    };
    // The order must match the script, since each pass plays the next response.
    for (const Case& c :
         {Case{AiErrorKind::RateLimited, "OpenRouter is rate limiting requests. mock error"},
          Case{AiErrorKind::Other, "OpenRouter returned HTTP 500. mock error"},
          Case{AiErrorKind::Other, "OpenRouter returned HTTP 200. mock error"}}) {
        Played played = play(provider);
        ASSERT_FALSE(played.reply);
        EXPECT_EQ(played.reply.error().kind(), c.kind);
        EXPECT_EQ(played.reply.error().message(), c.message);
        EXPECT_TRUE(played.pieces.empty());
    }
}

TEST(MockProvider, WaitsTheDelayBeforeEveryPiece) {
    const Provider provider =
        provider_of(R"({"chunk_delay_ms": 50, "responses": [{"text": "a b c"}]})");
    const auto start = std::chrono::steady_clock::now();
    Played played = play(provider);
    // Three pieces with 50 ms before each, the first included, make at least 150 ms. There is no
    // upper limit, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(played.pieces.size(), 3u);
}

// A stop isn't an error: the reply succeeds with the text delivered so far.
TEST(MockProvider, StopEndsTheStreamButKeepsTheToolCallsAndCost) {
    const Provider provider = provider_of(
        R"({"chunk_delay_ms": 20, "responses": [{"text": "w1 w2 w3 w4 w5", "cost": 0.5,
             "tool_calls": [{"name": "search", "arguments": {"pattern": "x"}}]}]})");
    std::stop_source stop;
    std::vector<std::string> pieces;
    auto reply = mock_chat_completion(mock_of(provider), "{}", stop.get_token(),
                                      [&](std::string_view piece) {
                                          pieces.emplace_back(piece);
                                          // Requested from inside the callback for the second
                                          // piece, so the stop is already set when the wait for
                                          // "w3 " would begin. That makes the result exact: two
                                          // pieces, with no race against a timer.
                                          if (pieces.size() == 2) stop.request_stop();
                                      });
    ASSERT_TRUE(reply);
    EXPECT_EQ(pieces, (std::vector<std::string>{"w1 ", "w2 "}));
    EXPECT_EQ(reply->text, "w1 w2 ");
    EXPECT_EQ(reply->cost, 0.5);
    ASSERT_EQ(reply->tool_calls.size(), 1u);
    // The tool calls come with the reply even though the text was cut short, so the finish reason
    // is the same as for a complete one.
    EXPECT_EQ(reply->finish_reason, "tool_calls");

    // A stop during a long wait ends it at once.
    const Provider slow = provider_of(R"({"chunk_delay_ms": 60000, "responses": [{"text": "x"}]})");
    std::stop_source soon;
    // Declared after `soon`, so the thread is joined before the stop source it refers to is
    // destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        soon.request_stop();
    });
    Played played = play(slow, "{}", soon.get_token());
    // The stop came before the first piece, yet the reply is still a success, only without text.
    ASSERT_TRUE(played.reply);
    EXPECT_TRUE(played.pieces.empty());
}

TEST(MockProvider, AppendsEveryBodyToTheLogFileWhenOneIsNamed) {
    testutil::TempDir dir;
    const auto log = dir / "log/requests.jsonl";
    const Provider provider = provider_of(R"({"responses": [{"text": "ok"}]})");
    {
        // A log that can't be written doesn't fail the chat, and the missing folder isn't created.
        testutil::ScopedEnv missing_folder("QUORBEL_AI_MOCK_LOG",
                                           (dir / "missing/requests.jsonl").string());
        EXPECT_TRUE(play(provider, R"({"a":1})").reply);
        EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    }
    std::filesystem::create_directories(dir / "log");
    {
        // Both calls run under the same setting, so the second body has to be added after the
        // first and not replace it. The variable is set after the provider was made, so it is read
        // when a call is made.
        testutil::ScopedEnv named("QUORBEL_AI_MOCK_LOG", log.string());
        EXPECT_TRUE(play(provider, R"({"b":2})").reply);
        EXPECT_TRUE(play(provider, R"({"c":3})").reply);
    }
    {
        testutil::ScopedEnv empty("QUORBEL_AI_MOCK_LOG", "");
        EXPECT_TRUE(play(provider, R"({"d":4})").reply);
    }
    EXPECT_EQ(testutil::read_file(log), "{\"b\":2}\n{\"c\":3}\n");
    // The log in memory doesn't depend on the file: it holds all four bodies, while the file has
    // only the two sent while it was named.
    EXPECT_EQ(mock_request_log(provider).size(), 4u);
}

TEST(MockProvider, AnswersModelListsAndKeyTestsFromTheScript) {
    const Provider empty = provider_of("{}");
    auto refused = mock_model_list_answer(mock_of(empty));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AiErrorKind::Unreachable);
    EXPECT_EQ(refused.error().message(), "The mock script has no model list.");
    // The refused request counts as a fetch too, so the counter shows attempts and not successes.
    EXPECT_EQ(mock_model_list_fetches(empty), 1u);
    // Without a `key` in the script the report is a fixed one, with 10 left and nothing used.
    const KeyReport fallback = mock_key_report(mock_of(empty));
    EXPECT_EQ(fallback.label, "mock key");
    EXPECT_EQ(fallback.limit_remaining, 10.0);
    EXPECT_EQ(fallback.usage, 0.0);
    EXPECT_FALSE(fallback.is_free_tier);

    const Provider scripted = provider_of(
        R"({"models": {"data": [{"id": "a/b"}]}, "key": {"label": "ci", "usage": 1.5}})");
    auto answer = mock_model_list_answer(mock_of(scripted));
    ASSERT_TRUE(answer);
    EXPECT_EQ(model_list_from_json(*answer).at(0).id, "a/b");
    EXPECT_TRUE(mock_model_list_answer(mock_of(scripted)));
    EXPECT_EQ(mock_model_list_fetches(scripted), 2u);
    const KeyReport report = mock_key_report(mock_of(scripted));
    EXPECT_EQ(report.label, "ci");
    // Once the script has a `key`, a value it leaves out isn't filled from the fixed report: the
    // limit is absent, not 10.
    EXPECT_FALSE(report.limit_remaining);
    EXPECT_EQ(report.usage, 1.5);

    // The service provider has no log and no count.
    const Provider service = openrouter_provider("http://127.0.0.1:1", nullptr);
    EXPECT_TRUE(mock_request_log(service).empty());
    EXPECT_EQ(mock_model_list_fetches(service), 0u);
}

// The only response is used up through the original, so the copy finds the script at its end, and
// the log seen through the copy holds both calls.
TEST(MockProvider, CopiesShareOneState) {
    const Provider provider = provider_of(R"({"responses": [{"text": "once"}]})");
    const Provider copy = provider;
    EXPECT_EQ(play(provider).reply->text, "once");
    EXPECT_EQ(play(copy).reply->text, "(The mock script has no more responses.)");
    EXPECT_EQ(mock_request_log(copy).size(), 2u);
}

// The variable is read when the provider is created, so each block sets it first. A script that
// can't be used gives an error and no fallback to another provider.
TEST(CreateProvider, ReadsTheScriptNamedByTheEnvironment) {
    testutil::TempDir dir;
    const std::string good = (dir / "good.json").string();
    const std::string bad = (dir / "bad.json").string();
    const std::string missing = (dir / "missing.json").string();
    testutil::write_file(dir / "good.json", R"({"responses": [{"text": "from file"}]})");
    testutil::write_file(dir / "bad.json", R"({"responses": [], "responses": []})");
    {
        testutil::ScopedEnv env("QUORBEL_AI_MOCK", good);
        auto provider = create_provider();
        ASSERT_TRUE(provider) << provider.error().message();
        ASSERT_TRUE(as_mock(*provider));
        EXPECT_EQ(play(*provider).reply->text, "from file");
    }
    {
        testutil::ScopedEnv env("QUORBEL_AI_MOCK", bad);
        auto provider = create_provider();
        ASSERT_FALSE(provider);
        EXPECT_EQ(provider.error().kind(), AiErrorKind::Other);
        // The message names the file and then passes on the parser's own text, here for a key
        // written twice.
        EXPECT_TRUE(provider.error().message().starts_with("The mock script " + bad +
                                                           " isn't valid: duplicate key"))
            << provider.error().message();
    }
    {
        testutil::ScopedEnv env("QUORBEL_AI_MOCK", missing);
        auto provider = create_provider();
        ASSERT_FALSE(provider);
        EXPECT_EQ(provider.error().kind(), AiErrorKind::Other);
        EXPECT_TRUE(provider.error().message().starts_with("Couldn't read the mock script " +
                                                           missing + ": "))
            << provider.error().message();
        // The number is the system's code for a file that doesn't exist, which is 2 on POSIX
        // systems and on Windows, so the check holds on both.
        EXPECT_NE(provider.error().message().find("(os error 2)"), std::string::npos)
            << provider.error().message();
    }
    {
        testutil::ScopedEnv env("QUORBEL_AI_MOCK", "");
        auto provider = create_provider();
        ASSERT_TRUE(provider) << provider.error().message();
        EXPECT_FALSE(as_mock(*provider));
    }
}

}  // namespace
