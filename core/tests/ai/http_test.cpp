/*
 * Runs the HTTP client against a local server to pin down what it sends, how it hands over an
 * answer and how it ends. A test registers its routes, starts the service and then sends, either
 * with fetch_whole for a complete answer or with send and a sink for status and pieces as they
 * arrive. Failures come back as errors whose cancelled flag separates a requested stop from a
 * transport failure. Gates order the server and client threads where a test depends on who acts
 * first.
 */
#include "ai/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/local_service.h"

namespace {

using namespace std::chrono_literals;

// Returns null after recording the failure, since a fatal assertion cannot be used in a function
// that returns a value; callers therefore check the pointer before using it.
std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds connect_timeout = 20s) {
    auto client = new_http_client({
        .default_headers = {{"User-Agent", "Quorbel/1.0.2"}, {"Accept", "*/*"}},
        .connect_timeout = connect_timeout,
    });
    if (!client) ADD_FAILURE() << client.error().message;
    return client ? *client : nullptr;
}

HttpRequest get(const std::string& url) {
    return {.method = HttpMethod::Get, .url = url};
}

// What a send delivered to its sink.
struct Received {
    // A list, so that a status reported twice would show up in a comparison.
    std::vector<std::uint16_t> statuses;
    // Kept apart so that a test can tell a streamed body from one delivered in a single piece.
    std::vector<std::string> pieces;
    std::string body() const {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        return all;
    }
};

// The sink refers to received, which must outlive the send, but holds its own copy of after_piece.
// Both callbacks return true, which lets the transfer go on.
HttpResponseSink recording(Received& received,
                           std::function<void(const std::string&)> after_piece = {}) {
    return {
        .on_status =
            [&received](std::uint16_t status) {
                received.statuses.push_back(status);
                return true;
            },
        .on_body =
            [&received, after_piece](std::string_view piece) {
                // The piece is copied and stored before after_piece runs, so a gate opened there
                // means the piece is already recorded.
                received.pieces.emplace_back(piece);
                if (after_piece) after_piece(received.pieces.back());
                return true;
            },
    };
}

class HttpClientTest : public testing::Test {
  protected:
    // A fresh service for each test. Routes are added before start is called.
    testsvc::LocalService service;
};

TEST_F(HttpClientTest, SendsTheDefaultHeadersThenTheRequestsOwnAndThePostBody) {
    httplib::Headers seen;
    std::string seen_body;
    service.server().Post("/echo",
                          [&](const httplib::Request& request, httplib::Response& response) {
                              seen = request.headers;
                              seen_body = request.body;
                              response.status = 201;
                              response.set_content("made", "text/plain");
                          });
    service.start();

    auto client = make_client();
    ASSERT_TRUE(client);
    HttpRequest request{.method = HttpMethod::Post,
                        .url = service.url() + "/echo",
                        .headers = {{"Authorization", "Bearer sk-test"},
                                    {"X-Title", "Quorbel"},
                                    {"Content-Type", "application/json"}},
                        .body = R"({"a":1})"};
    auto answer = fetch_whole(*client, request, {});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "made");
    EXPECT_EQ(seen_body, R"({"a":1})");
    // A header that did not arrive reads as "(none)", which makes a mismatch clear in the failure
    // text.
    auto header = [&](const char* name) {
        auto found = seen.find(name);
        return found == seen.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(header("User-Agent"), "Quorbel/1.0.2");
    EXPECT_EQ(header("Accept"), "*/*");
    EXPECT_EQ(header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(header("X-Title"), "Quorbel");
    EXPECT_EQ(header("Content-Type"), "application/json");
    // The headers are a multimap and find shows one match, so only the count reveals a second
    // User-Agent beside the client's own.
    EXPECT_EQ(seen.count("User-Agent"), 1u);
}

TEST_F(HttpClientTest, StreamsTheBodyPieceByPieceWhileTheServerIsStillWriting) {
    auto first_arrived = service.gate();
    service.server().Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
        // The provider runs after the handler has returned, so it captures its own copy of the
        // gate handle instead of a reference to the local.
        response.set_chunked_content_provider(
            "text/event-stream", [first_arrived](std::size_t, httplib::DataSink& sink) {
                sink.write("data: one\n", 10);
                // The second piece is written only once the client has seen the first.
                first_arrived->wait();
                sink.write("data: two\n", 10);
                sink.done();
                return true;
            });
    });
    service.start();

    auto client = make_client();
    ASSERT_TRUE(client);
    Received received;
    auto sent =
        client->send(get(service.url() + "/stream"),
                     recording(received, [&](const std::string&) { first_arrived->open(); }), {});
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(received.statuses, std::vector<std::uint16_t>{200});
    EXPECT_EQ(received.body(), "data: one\ndata: two\n");
    // At least two, not exactly two: a write may arrive split, but the two writes cannot merge, as
    // the second follows the receipt of the first.
    EXPECT_GE(received.pieces.size(), 2u);
}

// An HTTP error status still counts as a successful fetch. For /moved the expected 302 is the
// proof that the redirect was not followed, since following it would give 418.
TEST_F(HttpClientTest, PassesEveryStatusOnAndFollowsNoRedirect) {
    service.server().Get("/teapot", [](const httplib::Request&, httplib::Response& response) {
        response.status = 418;
        response.set_content("short and stout", "text/plain");
    });
    service.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/teapot");
    });
    service.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    service.start();

    auto client = make_client();
    ASSERT_TRUE(client);
    struct Case {
        const char* path;
        std::uint16_t status;
        const char* body;
    };
    for (const Case& c : {Case{"/teapot", 418, "short and stout"}, Case{"/moved", 302, ""},
                          Case{"/empty", 204, ""}, Case{"/missing", 404, ""}}) {
        auto answer = fetch_whole(*client, get(service.url() + c.path), {});
        ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
        EXPECT_EQ(answer->status, c.status) << c.path;
        // The body of the 404 is left to the server library, so only its status is compared.
        if (c.status != 404) {
            EXPECT_EQ(answer->body, c.body) << c.path;
        }
    }
}

TEST_F(HttpClientTest, EndsQuietlyWhenTheSinkAsksToStop) {
    service.server().Get("/long", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain",
                                              [](std::size_t offset, httplib::DataSink& sink) {
                                                  // Caps the body at about 1 MiB should the client
                                                  // fail to stop. At 8 bytes per write and 2 ms
                                                  // between writes that takes over four minutes, far
                                                  // longer than a client that stops after two pieces
                                                  // needs.
                                                  if (offset > 1 << 20) return false;
                                                  std::this_thread::sleep_for(2ms);
                                                  return sink.write("xxxxxxxx", 8);
                                              });
    });
    service.start();
    auto client = make_client();
    ASSERT_TRUE(client);
    int pieces = 0;
    // The first piece gives 1 < 2 and goes on; the second gives 2 < 2 and asks to stop. A final
    // count of 2 shows that the sink was not called again, and the send still reports success
    // because the sink ended it.
    HttpResponseSink sink{.on_status = [](std::uint16_t) { return true; },
                          .on_body = [&](std::string_view) { return ++pieces < 2; }};
    auto sent = client->send(get(service.url() + "/long"), sink, {});
    EXPECT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(pieces, 2);
}

// Covers a refused connection, text without a scheme and a scheme other than HTTP. No server is
// started, and each case must give a message without being marked as cancelled.
TEST_F(HttpClientTest, ReportsAnAddressNobodyListensOnAndAMalformedOne) {
    auto client = make_client();
    ASSERT_TRUE(client);
    const std::string closed_url = testsvc::closed_port_url();
    for (const std::string& url : {closed_url + "/models", std::string("not an address"),
                                   std::string("ftp://127.0.0.1/models")}) {
        auto answer = fetch_whole(*client, get(url), {});
        ASSERT_FALSE(answer) << url;
        EXPECT_FALSE(answer.error().cancelled) << url;
        EXPECT_FALSE(answer.error().message.empty()) << url;
    }
}

TEST_F(HttpClientTest, ReportsABodyCutOffBeforeItsEnd) {
    service.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        // The announced length of 100 is what lets the client notice the loss: 10 bytes arrive and
        // the connection ends. The fetch must then fail instead of returning the short body.
        response.set_content_provider(100, "text/plain",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("only ten b", 10);
                                          return false;  // drops the connection 90 bytes short
                                      });
    });
    service.start();
    auto client = make_client();
    ASSERT_TRUE(client);
    auto answer = fetch_whole(*client, get(service.url() + "/cut"), {});
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().cancelled);
}

// Stops `source` once `ready` opens; opens `release` anyway after 10 s so that a client that
// ignores the stop still ends, and the test can tell it did from `release`.
std::jthread stop_when(testsvc::Gate& ready, std::stop_source& source, testsvc::Gate& release) {
    return std::jthread([&ready, &source, &release] {
        if (ready.wait_for(10)) source.request_stop();
        if (!release.wait_for(10)) release.open();
    });
}

TEST_F(HttpClientTest, StopEndsTheWaitForTheStatus) {
    auto arrived = service.gate();
    auto release = service.gate();
    service.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        // Signals that the request has reached the server, so the stop comes while the client is
        // waiting for a status and not while it connects.
        arrived->open();
        release->wait();
        response.set_content("late", "text/plain");
    });
    service.start();
    auto client = make_client();
    ASSERT_TRUE(client);

    std::stop_source source;
    auto stopper = stop_when(*arrived, source, *release);
    Received received;
    auto sent = client->send(get(service.url() + "/slow"), recording(received), source.get_token());
    // Checked right after the send, before the helper's own time limit can open the gate. Still
    // closed means the stop ended the wait, not the server's answer.
    EXPECT_FALSE(release->is_open()) << "the client waited for the server";
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().cancelled);
    EXPECT_TRUE(received.statuses.empty());
    // Lets the handler finish and ends the helper's second wait at once, so that joining it does
    // not take the full 10 s. If an assertion returns earlier, the helper opens the gate itself.
    release->open();
}

TEST_F(HttpClientTest, StopEndsTheReadingOfABodyThatStalls) {
    auto release = service.gate();
    service.server().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "text/event-stream", [release](std::size_t offset, httplib::DataSink& sink) {
                // The first call, at offset 0, sends 12 bytes. The next comes with offset 12 and
                // blocks, which leaves the body open with nothing more to read.
                if (offset > 0) {
                    release->wait();
                    sink.done();
                    return true;
                }
                return sink.write("data: first\n", 12);
            });
    });
    service.start();
    auto client = make_client();
    ASSERT_TRUE(client);

    // Opened by the sink on the first piece, so the stop falls in the middle of the body. It is
    // declared before stopper, which refers to it.
    testsvc::Gate got_piece;
    std::stop_source source;
    auto stopper = stop_when(got_piece, source, *release);
    Received received;
    auto sent = client->send(get(service.url() + "/stall"),
                             recording(received, [&](const std::string&) { got_piece.open(); }),
                             source.get_token());
    EXPECT_FALSE(release->is_open()) << "the client waited for the server";
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().cancelled);
    // All of the piece, or all but the last byte that a backend may hold back.
    EXPECT_TRUE(received.body() == "data: first\n" || received.body() == "data: first")
        << received.body();
    release->open();
}

// The listener gives no signal that a connect is under way, so the stop comes after a fixed 300
// ms. The limit of 10 s lies well below the client's 20 s connect time-out, so passing it means
// that the stop ended the attempt.
TEST(HttpClientConnect, StopEndsAConnectThatHangs) {
    testsvc::StalledListener listener;
    auto client = make_client(20s);
    ASSERT_TRUE(client);
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto answer = fetch_whole(*client, get(listener.url() + "/models"), source.get_token());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().cancelled);
    EXPECT_LT(waited, 10s) << "the stop waited for the connect time-out";
}

TEST(HttpClientConnect, GivesUpAfterTheConnectTimeOut) {
    testsvc::StalledListener listener;
    auto client = make_client(1s);
    ASSERT_TRUE(client);
    // The empty token cannot request a stop, so the 1 s time-out has to end the attempt, and the
    // error must not be marked as cancelled.
    auto answer = fetch_whole(*client, get(listener.url() + "/models"), {});
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().cancelled);
    EXPECT_FALSE(answer.error().message.empty());
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnceOverOneClient) {
    service.server().Get("/n", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_param_value("i"), "text/plain");
    });
    service.start();
    auto client = make_client();
    ASSERT_TRUE(client);
    std::atomic<int> right{0};
    {
        // The inner scope joins the threads when the vector is destroyed, so the count is final
        // when it is read below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    // The values differ across threads, 0 to 9 for the first and 300 to 309 for
                    // the last, so an answer delivered to the wrong request fails the comparison.
                    const std::string value = std::to_string(t * 100 + i);
                    auto answer = fetch_whole(*client, get(service.url() + "/n?i=" + value), {});
                    if (answer && answer->status == 200 && answer->body == value) ++right;
                }
            });
    }
    // Four threads with ten requests each make 40; a failed, mixed-up or non-200 answer leaves the
    // count short.
    EXPECT_EQ(right.load(), 40);
}

}  // namespace
