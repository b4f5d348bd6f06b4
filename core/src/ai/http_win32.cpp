// WinHTTP behind HttpClient, in asynchronous mode. A pump thread of each request makes the
// WinHTTP calls and hands what arrives to the caller's thread, which runs the sink and watches
// the stop token; a stop closes the request and returns at once. The pump is needed because
// Wine's WinHTTP completes a read that finds data on the calling thread, and after the last byte
// of a chunk it waits there for the next chunk. The request's state lives until both the pump
// and WinHTTP are done with it, which may be after `send` has returned.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ai/http.h"
#include "base/utf16.h"

namespace {

constexpr DWORD kReadBufferSize = 64 * 1024;
// How often a waiting caller looks at its stop token. The token's own callbacks are not used:
// with this compiler's runtime, removing a callback that another thread is running can hang.
constexpr std::chrono::milliseconds kStopPoll{10};

// The result is never empty: if no message is found for 12002, say, it is "WinHTTP error 12002".
std::string winhttp_error_text(DWORD code) {
    wchar_t* text = nullptr;
    // WinHTTP's own codes have their messages in winhttp.dll, not in the system table, so both are
    // searched. FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function store a pointer in `text`, hence
    // the cast, and that buffer must be released with LocalFree. Inserts are ignored because no
    // arguments are passed for them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) {
        std::wstring_view view(text, length);
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' ||
                                 view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        result = narrow(view);
    }
    if (text) LocalFree(text);
    if (result.empty()) result = "WinHTTP error " + std::to_string(code);
    return result;
}

HttpError error_from_code(DWORD code) {
    return HttpError{.message = winhttp_error_text(code)};
}
HttpError cancelled_error() {
    return {.cancelled = true, .message = "the request was cancelled"};
}

// Shared by the client and each exchange, so the session handle stays open until the last request
// that uses it is gone, even if the client is destroyed first.
struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// What WinHTTP reported, for the pump.
struct Completion {
    DWORD status = 0;
    DWORD length = 0;
    DWORD error = 0;
};

// What the pump hands to the caller.
struct Arrival {
    // A request gives at most one Status, then its Body pieces in order, and one End or Failure
    // last, unless the caller leaves first.
    enum Kind { Status, Body, End, Failure } kind = End;
    std::uint16_t status = 0;
    std::string body{};
    DWORD error = 0;
};

// State shared by the caller, the pump and WinHTTP's callbacks. `mutex` guards the two queues and
// `abandoned`. The other fields are set in `send` before the pump starts; after that only the pump
// and its pending WinHTTP call use them.
struct Exchange {
    std::shared_ptr<Session> session;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    DWORD_PTR context = 0;
    std::wstring headers;
    std::string body;
    // WinHTTP writes here after WinHttpReadData has returned, so the buffer has to live until the
    // request handle has closed. One is enough, because the next read starts only after the last
    // one has completed and been copied out.
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);

    std::mutex mutex;
    // The pump and the caller both wait on this, for different things, so it is signalled with
    // notify_all; notify_one could wake the wrong one.
    std::condition_variable changed;
    std::deque<Completion> completions;
    std::deque<Arrival> arrivals;
    // Set by the caller when it has stopped listening; the pump then closes the request.
    bool abandoned = false;

    ~Exchange() {
        if (connection) WinHttpCloseHandle(connection);
    }

    void arrive(Arrival arrival) {
        {
            std::lock_guard guard(mutex);
            arrivals.push_back(std::move(arrival));
        }
        changed.notify_all();
    }
};

// WinHTTP's callbacks hold one reference to the exchange until the request handle closes.
void CALLBACK on_status_callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                 DWORD length) {
    // The context is the address of a heap-allocated shared_ptr made in `send`. A callback may run
    // on a WinHTTP thread or inside a WinHTTP call on the pump's thread, so it only records the
    // event and leaves the next call to the pump.
    auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
    if (!holder) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // No callback follows this one for the handle, so the reference can go. If the pump has
        // already returned, this destroys the exchange.
        delete holder;
        return;
    }
    Completion completion{.status = status, .length = length};
    // What `info` points at is valid only during the callback, so the values are copied out here.
    // The count of available data comes through `info`, while that of a finished read comes in
    // `length`.
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
        completion.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)
        completion.length = *static_cast<DWORD*>(info);
    else if (status != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE &&
             status != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE &&
             status != WINHTTP_CALLBACK_STATUS_READ_COMPLETE)
        return;
    Exchange& exchange = **holder;
    {
        std::lock_guard guard(exchange.mutex);
        exchange.completions.push_back(completion);
    }
    exchange.changed.notify_all();
}

// Reads what is there without waiting for more. Having finished a chunk, Wine's WinHTTP reads
// the next chunk's header before it completes the read, so the read that takes a chunk's last
// byte waits for the next chunk; leaving one byte for the next read lets a streamed event's line
// arrive as soon as it was sent.
bool read_available(Exchange& exchange, DWORD available) {
    // With 500 bytes available, 499 are read and the last is left for the next query to report. An
    // amount above the buffer's size is cut to it: 100000 available asks for 65536. `available`
    // isn't 0 here, as the pump takes that for the end.
    DWORD wanted = available > 1 ? available - 1 : available;
    wanted = std::min<DWORD>(wanted, static_cast<DWORD>(exchange.buffer.size()));
    return WinHttpReadData(exchange.request, exchange.buffer.data(), wanted, nullptr);
}

// Runs one request from sending to the end of its body, then closes it.
void pump(std::shared_ptr<Exchange> exchange) {
    HINTERNET request = exchange->request;
    const auto fail = [&](DWORD code) {
        exchange->arrive({.kind = Arrival::Failure, .error = code});
    };
    const auto step = [&]() -> bool {
        if (!exchange->headers.empty() &&
            !WinHttpAddRequestHeaders(request, exchange->headers.c_str(),
                                      static_cast<DWORD>(exchange->headers.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return false;
        const DWORD size = static_cast<DWORD>(exchange->body.size());
        void* body = size ? exchange->body.data() : WINHTTP_NO_REQUEST_DATA;
        return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                                  exchange->context);
    };
    // Wine ends a body cut off before its Content-Length as if it were whole.
    std::optional<std::uint64_t> expected_length;
    std::uint64_t received = 0;
    // With a Content-Length of 1000 and 600 bytes received, the caller gets a connection error
    // instead of a short body. Without a known length, as in a chunked response, the end is
    // accepted as it comes.
    const auto end = [&] {
        if (expected_length && received < *expected_length)
            fail(ERROR_WINHTTP_CONNECTION_ERROR);
        else
            exchange->arrive({.kind = Arrival::End});
    };
    bool going = step();
    if (!going) fail(GetLastError());
    // Each completion starts the next call: send, receive the response, query, read, query again,
    // until a count of zero or an error. So only one call is pending at a time.
    while (going) {
        Completion completion;
        {
            std::unique_lock lock(exchange->mutex);
            exchange->changed.wait(
                lock, [&] { return !exchange->completions.empty() || exchange->abandoned; });
            // Tested before the queue is read, so completions still waiting are dropped once the
            // caller has gone.
            if (exchange->abandoned) break;
            completion = exchange->completions.front();
            exchange->completions.pop_front();
        }
        // A call that fails at once brings no completion, so its failure has to be passed on
        // below; otherwise the pump and the caller would wait for nothing.
        bool called = true;
        switch (completion.status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                called = WinHttpReceiveResponse(request, nullptr);
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
                DWORD code = 0;
                DWORD size = sizeof(code);
                called = WinHttpQueryHeaders(
                    request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                    WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
                DWORD length = 0;
                size = sizeof(length);
                if (WinHttpQueryHeaders(
                        request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX))
                    expected_length = length;
                if (called) {
                    exchange->arrive(
                        {.kind = Arrival::Status, .status = static_cast<std::uint16_t>(code)});
                    called = WinHttpQueryDataAvailable(request, nullptr);
                }
                break;
            }
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                if (completion.length == 0) {
                    end();
                    going = false;
                } else {
                    called = read_available(*exchange, completion.length);
                }
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                if (completion.length == 0) {
                    end();
                    going = false;
                } else {
                    received += completion.length;
                    // The bytes are copied out before the next read can overwrite the buffer.
                    exchange->arrive(
                        {.kind = Arrival::Body,
                         .body = std::string(exchange->buffer.data(), completion.length)});
                    called = WinHttpQueryDataAvailable(request, nullptr);
                }
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                fail(completion.error);
                going = false;
                break;
        }
        if (!called) {
            fail(GetLastError());
            going = false;
        }
    }
    // Closing cancels a call still pending and brings the closing callback that frees the holder.
    // The pump's own reference keeps the exchange alive until this call has returned.
    WinHttpCloseHandle(request);
}

struct Url {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

std::expected<Url, HttpError> crack_url(const std::string& text) {
    const std::wstring wide = widen(text);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // Lengths of -1 ask for pointers into `wide` instead of copies. The parts aren't
    // null-terminated and die with `wide`, so each is copied out by its length.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return std::unexpected(HttpError{.message = "the address " + text + " isn't valid"});
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::unexpected(HttpError{.message = "the address " + text + " isn't HTTP"});
    Url url;
    url.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    url.port = parts.nPort;
    if (parts.lpszUrlPath) url.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string comes apart from the path and is joined back on: "/v1/models" and
    // "?limit=5" give "/v1/models?limit=5".
    if (parts.lpszExtraInfo) url.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (url.path.empty()) url.path = L"/";
    return url;
}

class WinHttpClient final : public HttpClient {
  public:
    WinHttpClient(HttpClientConfig config, std::shared_ptr<Session> session)
        : config_(std::move(config)), session_(std::move(session)) {}

    std::expected<void, HttpError> send(const HttpRequest& request, const HttpResponseSink& sink,
                                        std::stop_token stop) override {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (auto fault = request_fault(request)) return std::unexpected(std::move(*fault));
        auto url = crack_url(request.url);
        if (!url) return std::unexpected(url.error());

        auto exchange = std::make_shared<Exchange>();
        exchange->session = session_;
        // Copied, since the pump may still be running after `send` has returned and `request` is
        // gone.
        if (request.method == HttpMethod::Post) exchange->body = request.body;
        for (const std::vector<HttpHeader>* list :
             {&std::as_const(config_.default_headers), &request.headers})
            for (const HttpHeader& header : *list) {
                if (header.name == "User-Agent") continue;  // given to the session
                exchange->headers += widen(header.name + ": " + header.value + "\r\n");
            }

        exchange->connection = WinHttpConnect(session_->handle, url->host.c_str(), url->port, 0);
        if (!exchange->connection) return std::unexpected(error_from_code(GetLastError()));
        const wchar_t* verb = request.method == HttpMethod::Post ? L"POST" : L"GET";
        HINTERNET handle = WinHttpOpenRequest(
            exchange->connection, verb, url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
        if (!handle) return std::unexpected(error_from_code(GetLastError()));
        exchange->request = handle;

        // This reference belongs to the handle's callbacks. The context is set as an option as
        // well as in WinHttpSendRequest, so that a handle closed before sending still has it when
        // the closing callback comes.
        auto* holder = new std::shared_ptr<Exchange>(exchange);
        exchange->context = reinterpret_cast<DWORD_PTR>(holder);
        WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &exchange->context,
                         sizeof(exchange->context));
        // WINHTTP_CALLBACK_FLAG_HANDLES brings the closing notice; without it the holder would
        // never be freed.
        if (WinHttpSetStatusCallback(
                handle, on_status_callback,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            // The code is read first because the calls after it may overwrite it. No callback is
            // installed, so the holder has to be deleted by hand.
            const DWORD code = GetLastError();
            delete holder;
            WinHttpCloseHandle(handle);
            return std::unexpected(error_from_code(code));
        }
        // Never follow a redirect: it could carry the bearer key to another host.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
        DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
        WinHttpSetOption(handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof(http2));

        try {
            std::thread(pump, exchange).detach();
        } catch (const std::system_error& error) {
            // With the callback installed, closing the handle frees the holder; deleting it here
            // as well would free it twice.
            WinHttpCloseHandle(handle);
            return std::unexpected(HttpError{.message = error.what()});
        }
        auto result = listen(*exchange, sink, stop);
        {
            std::lock_guard guard(exchange->mutex);
            // Set under the mutex so that the pump can't test the flag, miss the change and then
            // sleep through the signal. If the pump has already finished, this has no effect.
            exchange->abandoned = true;
        }
        exchange->changed.notify_all();
        return result;
    }

  private:
    // Ends on the first of a stop, a sink that returns false, the end of the body or a failure. A
    // sink that wants no more counts as success.
    static std::expected<void, HttpError> listen(Exchange& exchange, const HttpResponseSink& sink,
                                                 const std::stop_token& stop) {
        for (;;) {
            Arrival arrival;
            {
                std::unique_lock lock(exchange.mutex);
                // A timeout or a signal meant for the pump just repeats the tests. A stop wins
                // over arrivals already queued. The lock is released before the sink runs, so the
                // pump can go on queueing meanwhile.
                while (!stop.stop_requested() && exchange.arrivals.empty())
                    exchange.changed.wait_for(lock, kStopPoll);
                if (stop.stop_requested()) return std::unexpected(cancelled_error());
                arrival = std::move(exchange.arrivals.front());
                exchange.arrivals.pop_front();
            }
            switch (arrival.kind) {
                case Arrival::Status:
                    if (!sink.on_status(arrival.status)) return {};
                    break;
                case Arrival::Body:
                    if (!sink.on_body(arrival.body)) return {};
                    break;
                case Arrival::End:
                    return {};
                case Arrival::Failure:
                    return std::unexpected(error_from_code(arrival.error));
            }
        }
    }

    HttpClientConfig config_;
    std::shared_ptr<Session> session_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, HttpSetupError> new_http_client(
    HttpClientConfig config) {
    std::wstring agent;
    for (const HttpHeader& header : config.default_headers)
        if (header.name == "User-Agent") agent = widen(header.value);

    auto session = std::make_shared<Session>();
    session->handle =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // Automatic proxy discovery isn't supported on older Windows versions, where the first open
    // fails; the default proxy setting is tried then.
    if (!session->handle)
        session->handle =
            WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session->handle)
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Client,
                                              .message = winhttp_error_text(GetLastError())});

    // The connect timeout applies to name resolution and again to connecting, so the two together
    // can take twice as long. Zero means no limit on sending and receiving, so a reply that pauses
    // isn't cut off.
    const int connect_ms = static_cast<int>(config.connect_timeout.count());
    if (!WinHttpSetTimeouts(session->handle, connect_ms, connect_ms, 0, 0))
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Client,
                                              .message = winhttp_error_text(GetLastError())});
    // Waiting for the response headers has a limit of its own, 90 seconds by default, which the
    // call above doesn't lift.
    DWORD forever = INFINITE;
    WinHttpSetOption(session->handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &forever,
                     sizeof(forever));
    return std::make_shared<WinHttpClient>(std::move(config), std::move(session));
}
