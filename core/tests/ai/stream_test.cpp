/*
 * Checks the reading of a streamed chat reply at three levels: bytes into data payloads, payloads
 * into text, cost and tool calls, and a whole request with its retries and stops. The first two
 * levels need no service; they feed a buffer or a StreamState by hand, often through read_pieces.
 * The request tests script a loopback server through `answers`, which must be filled before the
 * request, and then look at what the sink, the pause function and the server recorded. The last
 * test plays a mock script instead of using the server.
 */
#include "ai/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/local_service.h"
#include "ai/mock.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// `pieces` holds one entry per call of the sink, so a test sees how the text was divided and not
// only what it adds up to.
struct Read {
    std::vector<std::string> pieces;
    std::optional<AiError> error;
    StreamedResponse response;
};

// Feeds the body in the given pieces, as a service would send them.
Read read_pieces(const std::vector<std::string>& body) {
    Read read;
    StreamState state;
    const ReplyTextSink sink = [&](std::string_view piece) { read.pieces.emplace_back(piece); };
    for (const std::string& piece : body) {
        auto more = read_stream_piece(state, piece, sink);
        if (!more) {
            read.error = more.error();
            break;
        }
        // A reading that succeeds with false has met the end of the stream, so the pieces after it
        // are never fed.
        if (!*more) break;
    }
    // Taken after an error as well, so a failed reading still gives back what had arrived.
    read.response = finish_stream(std::move(state));
    return read;
}

// One server-sent event with a single choice. Dumping through Json escapes the text, so a quote or
// line feed in it can't break the data line, and the empty line ends the event.
std::string content_event(std::string_view text) {
    return "data: " + Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// The first call returns nothing because its line has no end yet; the second completes it to
// {"a":1} and drops the carriage return. Comment, event and id lines give no payload, and the
// space after "data:" may be missing. Only an unfinished line stays in the buffer between calls.
TEST(SseLines, JoinsALineSplitAcrossPiecesAndKeepsOnlyDataPayloads) {
    SseLineBuffer buffer;
    EXPECT_TRUE(take_sse_payloads(buffer, "data: {\"a\"").empty());
    EXPECT_EQ(take_sse_payloads(buffer, ":1}\r\n: a comment\nevent: message\nid: 7\ndata:[DONE]\n"),
              (std::vector<std::string>{"{\"a\":1}", "[DONE]"}));
    EXPECT_TRUE(buffer.bytes.empty());
    EXPECT_TRUE(take_sse_payloads(buffer, "data: partial").empty());
    EXPECT_EQ(buffer.bytes, "data: partial");
}

TEST(SseLines, ALongLineInManyPiecesIsSearchedOnceAndEndsWhereItsLineFeedArrives) {
    SseLineBuffer buffer;
    const std::string payload(1 << 20, 'x');
    const std::string stream = "data: " + payload + "\r\ndata: next\ndata: tail";
    std::vector<std::string> payloads;
    // The stream has 1,048,605 bytes, so it goes in as 257 pieces. Every line feed is in the last
    // one, which means 256 calls only lengthen the unfinished line.
    for (std::size_t at = 0; at < stream.size(); at += 4093) {
        for (std::string& p : take_sse_payloads(buffer, std::string_view(stream).substr(at, 4093)))
            payloads.push_back(std::move(p));
        // After each call everything still held counts as searched, so the next call looks for a
        // line feed in the new bytes alone. Starting over each time would make the work grow with
        // the square of the line's length.
        EXPECT_EQ(buffer.scanned, buffer.bytes.size());
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{payload, "next"}));
    EXPECT_EQ(buffer.bytes, "data: tail");
}

// Each of the two bad bytes becomes its own U+FFFD, which is EF BF BD in UTF-8. The spaces around
// the payload go too, including the one in front of the carriage returns, while the space inside
// it stays.
TEST(SseLines, DecodesInvalidUtf8AsReplacementAndStripsEveryTrailingCarriageReturn) {
    SseLineBuffer buffer;
    EXPECT_EQ(take_sse_payloads(buffer, "data:  a\xff\xfe b \r\r\n"),
              (std::vector<std::string>{"a\xEF\xBF\xBD\xEF\xBF\xBD b"}));
}

// The event with empty text makes no call to the sink, and the payload that isn't JSON is passed
// over without an error.
TEST(SseStream, StreamsReplyTextPieceByPieceAndEndsAtDone) {
    const Read read = read_pieces({content_event("Hel"), content_event("") + content_event("lo"),
                                   "data: not json\n", "data: [DONE]\n" + content_event("after"),
                                   content_event("never")});
    EXPECT_FALSE(read.error);
    // The lines that came with "[DONE]" are still read; later pieces are not.
    EXPECT_EQ(read.pieces, (std::vector<std::string>{"Hel", "lo", "after"}));
    // The two literals join into "Helloafter".
    EXPECT_EQ(read.response.text,
              "Hello"
              "after");
    EXPECT_TRUE(read.response.tool_calls.empty());
    EXPECT_EQ(read.response.cost, 0.0);
}

// A later value replaces an earlier one only if it is usable: the cost "x" leaves 0.5 in place
// until 0.25 arrives, and a null finish reason doesn't erase "length".
TEST(SseStream, KeepsTheLastCostAndFinishReason) {
    const Read read = read_pieces({
        "data: "
        "{\"usage\":{\"cost\":0.5},\"choices\":[{\"finish_reason\":\"length\",\"delta\":{}}]}\n",
        "data: {\"usage\":{\"cost\":\"x\"}}\n",
        "data: {\"usage\":{\"cost\":0.25},\"choices\":[{\"finish_reason\":null}]}\n",
    });
    EXPECT_EQ(read.response.cost, 0.25);
    EXPECT_EQ(read.response.finish_reason, "length");
}

// Fragments with the same index are appended to each other, name and arguments alike: "read_" and
// "file" make read_file. A call that came without an id gets one made from its slot number, and
// blank or absent arguments become an empty object. The calls come out in slot order.
TEST(SseStream, AssemblesToolCallsByIndex) {
    const Read read = read_pieces({
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"read_","arguments":"{\"pa"}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"file","arguments":"th\":1}"}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":3,"id":"abc","function":{"name":"list_dir","arguments":"  "}}]}}]})"
        "\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"search"}}]}}]})"
        "\n",
    });
    ASSERT_EQ(read.response.tool_calls.size(), 3u);
    // Slot 0 never got a name and is left out; slot 2 never existed.
    EXPECT_EQ(read.response.tool_calls[0].id, "call_1");
    EXPECT_EQ(read.response.tool_calls[0].name, "read_file");
    EXPECT_EQ(read.response.tool_calls[0].arguments, "{\"path\":1}");
    EXPECT_EQ(read.response.tool_calls[1].id, "abc");
    EXPECT_EQ(read.response.tool_calls[1].arguments, "{}");
    // Without an index a call goes after the last slot.
    EXPECT_EQ(read.response.tool_calls[2].id, "call_4");
    EXPECT_EQ(read.response.tool_calls[2].name, "search");
}

// The index is 2^64 - 1, the largest unsigned 64-bit number. A list with a place for every lower
// index could never be allocated, so slots must be kept by key and not by position.
TEST(SseStream, AHugeToolCallIndexCostsNoMemory) {
    const Read read = read_pieces(
        {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":18446744073709551615,"function":{"name":"x"}}]}}]})"
         "\n"});
    ASSERT_EQ(read.response.tool_calls.size(), 1u);
    EXPECT_EQ(read.response.tool_calls[0].id, "call_18446744073709551615");
}

TEST(SseStream, AnErrorInsideTheStreamEndsIt) {
    struct Case {
        std::string error;
        AiErrorKind kind;
        std::string message;
    };
    // The code decides the kind only when it is a whole number that can be an HTTP status.
    // Otherwise the message is passed on alone, and with no message a fixed sentence takes its
    // place: 401.0 isn't an integer, so it doesn't count as a rejected key.
    const std::vector<Case> cases = {
        {R"({"code":402,"message":"pay"})", AiErrorKind::OutOfCredit,
         "Out of credit. Add credits on OpenRouter to continue."},
        {R"({"code":429,"message":"slow down"})", AiErrorKind::RateLimited,
         "OpenRouter is rate limiting requests. slow down"},
        {R"({"code":500,"message":"boom"})", AiErrorKind::Other,
         "OpenRouter returned HTTP 500. boom"},
        {R"({"code":"server_error","message":"boom"})", AiErrorKind::Other, "boom"},
        {R"({"code":0,"message":"zero"})", AiErrorKind::Other, "zero"},
        {R"({"code":-401,"message":"negative"})", AiErrorKind::Other, "negative"},
        // 65937 is 401 when cut to 16 bits; it is no HTTP status at all.
        {R"({"code":65937,"message":"big"})", AiErrorKind::Other, "big"},
        {R"({"code":401.0})", AiErrorKind::Other, "The model stopped with an error."},
        {R"("just text")", AiErrorKind::Other, "The model stopped with an error."},
    };
    for (const Case& c : cases) {
        // The text sent before the error has already reached the sink and stays there; the event
        // after the error must not add to it.
        const Read read =
            read_pieces({content_event("partial"), "data: {\"error\":" + c.error + "}\n",
                         content_event("never")});
        ASSERT_TRUE(read.error) << c.error;
        EXPECT_EQ(read.error->kind(), c.kind) << c.error;
        EXPECT_EQ(read.error->message(), c.message) << c.error;
        EXPECT_EQ(read.pieces, (std::vector<std::string>{"partial"})) << c.error;
    }
}

TEST(SseStream, ALineOrAReplyPastItsBoundEndsTheStreamWithAnError) {
    StreamState line;
    const std::string piece(1 << 20, 'x');
    AiResult<bool> more = read_stream_piece(line, "data: ", {});
    // No piece holds a line feed, so this is one line that keeps growing. The limit on `sent` ends
    // the loop even if the reader never refuses, and the check below then fails instead of the
    // test hanging.
    for (std::size_t sent = 0; more && sent <= kMaxStreamLine; sent += piece.size())
        more = read_stream_piece(line, piece, {});
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().message(),
              "The service sent a line longer than 16 MiB, so the reply was stopped.");

    StreamState reply;
    const std::string event = content_event(std::string(1 << 20, 'y'));
    std::size_t events = 0;
    // Each event is a line of its own of little more than 1 MiB, so the bound on a line isn't
    // reached and the one on the reply is. Sixteen events hold exactly 16 MiB of text and pass;
    // the seventeenth goes over.
    for (more = true; more && events <= 16; ++events) more = read_stream_piece(reply, event, {});
    ASSERT_FALSE(more);
    EXPECT_EQ(events, 17u);
    EXPECT_EQ(more.error().message(),
              "The model's reply grew longer than 16 MiB, so it was stopped.");

    // Arguments of a tool call are bounded as well, though they never reach the sink: seventeen
    // fragments of 1 MiB for slot 0 must end the stream.
    StreamState calls;
    const std::string arguments =
        "data: " +
        Json{{"choices",
              {{{"delta",
                 {{"tool_calls",
                   {{{"index", 0}, {"function", {{"arguments", std::string(1 << 20, 'z')}}}}}}}}}}}}
            .dump() +
        "\n";
    for (more = true, events = 0; more && events <= 16; ++events)
        more = read_stream_piece(calls, arguments, {});
    EXPECT_FALSE(more);
}

// The service side of the request: a loopback server whose chat answers are scripted per
// attempt, and a pause that records its waits instead of sleeping.
class StreamCompletionTest : public testing::Test {
  protected:
    struct Answer {
        int status = 200;
        std::string body;
    };

    void SetUp() override {
        service.server().Post("/chat/completions", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
            // httplib runs this handler on a thread of the server, not on the test's own.
            std::lock_guard guard(mutex);
            bodies.push_back(request.body);
            // A request beyond the script gets a 500, which isn't retried, so one request too many
            // ends in an error instead of going round again.
            const Answer answer =
                attempts < answers.size() ? answers[attempts] : Answer{500, "no more"};
            ++attempts;
            response.status = answer.status;
            response.set_content(answer.body, "text/event-stream");
        });
        service.start();
        auto client = new_http_client({});
        ASSERT_TRUE(client);
        provider = openrouter_provider(service.url(), *client);
    }

    // The pause function returns true, meaning that the wait ran its full length, so
    // stream_completion goes on to the next attempt at once.
    AiResult<StreamedResponse> request(std::stop_token stop = {}) {
        return stream_completion(
            provider, "sk-test", Json{{"model", "m"}, {"stream", true}}, stop,
            [this](std::string_view piece) { pieces.emplace_back(piece); },
            [this](std::chrono::milliseconds pause, std::stop_token) {
                pauses.push_back(pause);
                return true;
            });
    }

    testsvc::LocalService service;
    Provider provider;
    std::mutex mutex;
    std::vector<Answer> answers;
    std::vector<std::string> bodies;
    // Counts the requests received and is also the index of the next answer, so a test that
    // scripts a second run must set it back to 0.
    std::size_t attempts = 0;
    std::vector<std::string> pieces;
    std::vector<std::chrono::milliseconds> pauses;
};

// A rate limit is retried in each form it can take: status 429 with or without a body, and a 429
// reported inside a stream that began with status 200. Each pause is four times the one before.
TEST_F(StreamCompletionTest, RetriesARateLimitAfterOneFourAndSixteenSeconds) {
    answers = {{429, R"({"error":{"message":"slow"}})"},
               {200, "data: {\"error\":{\"code\":429,\"message\":\"in stream\"}}\n"},
               {429, ""},
               {200, content_event("hi") + "data: [DONE]\n"}};
    auto response = request();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->text, "hi");
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1s, 4s, 16s}));
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0], R"({"model":"m","stream":true})");
    // A retry must send the same body as the first attempt.
    EXPECT_EQ(bodies[3], bodies[0]);
}

// A second attempt would send "again" after "half an ans", and the user would see two replies run
// together. A tool call that has arrived rules out a retry too, even though nothing was shown yet.
TEST_F(StreamCompletionTest, ARateLimitAfterStreamedTextIsReturnedNotRetried) {
    const std::string limited = "data: {\"error\":{\"code\":429,\"message\":\"in stream\"}}\n";
    const std::string tool_call =
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\","
        "\"function\":{\"name\":\"list_dir\"}}]}}]}\n";
    const struct {
        std::string before;
        std::vector<std::string> shown;
    } cases[] = {{content_event("half an ans"), {"half an ans"}}, {tool_call, {}}};
    for (const auto& c : cases) {
        answers = {{200, c.before + limited}, {200, content_event("again") + "data: [DONE]\n"}};
        attempts = 0;
        pieces.clear();
        pauses.clear();
        auto response = request();
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind(), AiErrorKind::RateLimited);
        EXPECT_EQ(attempts, 1u);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(pieces, c.shown);
    }
}

// Three pauses allow four requests in all. The error returned is that of the last one, as its
// message "still" shows.
TEST_F(StreamCompletionTest, AFourthRateLimitIsReturned) {
    answers = {{429, ""}, {429, ""}, {429, ""}, {429, R"({"error":{"message":"still"}})"}};
    auto response = request();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), AiErrorKind::RateLimited);
    EXPECT_EQ(response.error().message(), "OpenRouter is rate limiting requests. still");
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_EQ(attempts, 4u);
}

// Reading stops a megabyte into an error answer; the status and message still come through.
TEST_F(StreamCompletionTest, AnErrorAnswerPastItsBoundStillGivesItsStatusAndMessage) {
    // The JSON comes first and 3 MiB of spaces follow, so cutting the body after a megabyte
    // removes only spaces and what is left still parses.
    answers = {{500, R"({"error":{"message":"huge"}})" + std::string(3 << 20, ' ')}};
    auto response = request();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), AiErrorKind::Other);
    EXPECT_EQ(response.error().message(), "OpenRouter returned HTTP 500. huge");
    EXPECT_EQ(attempts, 1u);
}

TEST_F(StreamCompletionTest, OtherErrorsAreNeverRetried) {
    answers = {{401, ""}};
    auto response = request();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), AiErrorKind::KeyRejected);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(attempts, 1u);
}

// No pause function is given here, so the real first pause of 1 s runs. The stop comes after 100
// ms, and the limit of 900 ms fails if the pause is waited out. A stop counts as success with the
// text so far, here none; "paid" would appear if a second request were sent.
TEST_F(StreamCompletionTest, AStopDuringARateLimitPauseSendsNoFurtherRequest) {
    answers = {{429, ""}, {200, content_event("paid")}};
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto response = stream_completion(provider, "sk-test", Json::object(), stop.get_token(),
                                      [](std::string_view) {});
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, which returns from the test when it fails: destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->text.empty());
    EXPECT_LT(took, 900ms);
    EXPECT_EQ(attempts, 1u);
}

TEST_F(StreamCompletionTest, NothingIsSentOnceStopWasRequested) {
    answers = {{200, content_event("paid")}};
    std::stop_source stop;
    stop.request_stop();
    auto response = request(stop.get_token());
    ASSERT_TRUE(response);
    EXPECT_EQ(attempts, 0u);
}

// A default stop_token can never be stopped, so the first pause runs in full and returns true. The
// second is cut off after about 20 ms; 10 s is a loose limit for slow machines but still less than
// the 16 s asked for.
TEST(StreamPause, EndsEarlyForAStopAndRunsFullOtherwise) {
    EXPECT_TRUE(pause_unless_stopped(5ms, {}));
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pause_unless_stopped(16s, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stopper.join();
}

// With a scripted provider the 429 goes straight back to the caller: no pause is taken and the
// answer "later" is left unread.
TEST(StreamScripted, PlaysTheScriptOnceWithoutRetrying) {
    auto script = parse_mock_script(R"({"responses":[{"status":429},{"text":"later"}]})");
    ASSERT_TRUE(script);
    const Provider provider = new_mock_provider(std::move(*script));
    std::vector<std::string> pieces;
    bool paused = false;
    auto response = stream_completion(
        provider, "mock", Json{{"b", 1}, {"a", 2}}, {},
        [&](std::string_view piece) { pieces.emplace_back(piece); },
        [&](std::chrono::milliseconds, std::stop_token) { return paused = true; });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), AiErrorKind::RateLimited);
    EXPECT_FALSE(paused);
    EXPECT_TRUE(pieces.empty());
    // The request is logged with its keys sorted, as nlohmann::json stores them, though it was
    // built with b first.
    EXPECT_EQ(mock_request_log(provider), (std::vector<std::string>{R"({"a":2,"b":1})"}));
}

}  // namespace
