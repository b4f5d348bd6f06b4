// The HTTPS client the model service talks through: one streaming interface, with a libcurl
// backend natively (http_posix.cpp) and a WinHTTP backend on Windows (http_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct HttpHeader {
    std::string name;
    std::string value;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    /// Sent after the client's default headers. Neither backend ever prints or logs a header.
    std::vector<HttpHeader> headers{};
    /// The request body; sent only with Post.
    std::string body{};
};

/// Receives an answer as it arrives: the final status once, then the body piece by piece.
/// Either callback returning false ends the exchange early, as a success.
struct HttpResponseSink {
    std::function<bool(std::uint16_t status)> on_status;
    std::function<bool(std::string_view piece)> on_body;
};

/// Why an exchange ended before its answer was whole.
struct HttpError {
    /// The caller's stop token ended it; `message` then says so.
    bool cancelled = false;
    /// The client's description of the failure.
    std::string message{};
};

struct HttpClientConfig {
    /// Sent with every request, before the request's own headers.
    std::vector<HttpHeader> default_headers{};
    /// Limits name lookup and connecting; nothing else has a time-out.
    std::chrono::milliseconds connect_timeout{20000};
};

enum class HttpSetupFailure { Certificates, Client };

struct HttpSetupError {
    HttpSetupFailure failure = HttpSetupFailure::Client;
    std::string message;
};

/// A pool of connections that any number of threads may use at once. Servers' certificates are
/// checked by the system's own verification; redirects are not followed.
class HttpClient {
  public:
    virtual ~HttpClient() = default;

    /// Sends `request` and streams the answer into `sink`. Succeeds when the body has ended or a
    /// sink callback asked to end; fails when the request can't be sent or the answer can't be
    /// received, and with `cancelled` as soon as `stop` is requested, in any phase.
    virtual std::expected<void, HttpError> send(const HttpRequest& request,
                                                const HttpResponseSink& sink,
                                                std::stop_token stop) = 0;
};

/// A new client with its own connection pool; fails when TLS or the client can't be set up.
std::expected<std::shared_ptr<HttpClient>, HttpSetupError> new_http_client(HttpClientConfig config);

/// Why no backend may send `request`: a header holds a line break or another control character.
std::optional<HttpError> request_fault(const HttpRequest& request);

struct HttpAnswer {
    std::uint16_t status = 0;
    std::string body;
};

/// Sends `request` and reads its whole body; fails as `HttpClient::send` does.
std::expected<HttpAnswer, HttpError> fetch_whole(HttpClient& client, const HttpRequest& request,
                                                 std::stop_token stop);
