// WinHTTP behind HttpClient, in asynchronous mode: WinHTTP's threads only queue what happened,
// and the caller's thread drives the request, so a stop request can end it in any phase by
// closing the request handle. The state of a request lives until WinHTTP reports the handle
// closed, which may be after `send` has returned.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "ai/http.h"
#include "utf16.h"

namespace {

constexpr DWORD kReadBufferSize = 64 * 1024;

std::string winhttp_error_text(DWORD code) {
    wchar_t* text = nullptr;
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
        result = narrow(std::wstring(view));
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

struct Event {
    DWORD status = 0;
    DWORD length = 0;
    DWORD error = 0;
};

struct Session {
    HINTERNET handle = nullptr;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// Shared between the caller's thread and WinHTTP's callbacks; the callbacks hold one reference
// until the request handle is closed.
struct Exchange {
    std::shared_ptr<Session> session;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    DWORD_PTR context = 0;
    std::string body;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);

    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<Event> events;

    ~Exchange() {
        if (connection) WinHttpCloseHandle(connection);
    }
};

void CALLBACK on_status_callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                 DWORD length) {
    auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
    if (!holder) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete holder;
        return;
    }
    Event event{.status = status, .length = length};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
        event.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    else if (status != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE &&
             status != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE &&
             status != WINHTTP_CALLBACK_STATUS_READ_COMPLETE)
        return;
    Exchange& exchange = **holder;
    {
        std::lock_guard guard(exchange.mutex);
        exchange.events.push_back(event);
    }
    exchange.changed.notify_all();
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
        exchange->body = request.method == HttpMethod::Post ? request.body : std::string();
        exchange->connection = WinHttpConnect(session_->handle, url->host.c_str(), url->port, 0);
        if (!exchange->connection) return std::unexpected(error_from_code(GetLastError()));

        const wchar_t* verb = request.method == HttpMethod::Post ? L"POST" : L"GET";
        HINTERNET handle = WinHttpOpenRequest(
            exchange->connection, verb, url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
        if (!handle) return std::unexpected(error_from_code(GetLastError()));
        exchange->request = handle;

        // From here on the callbacks own a reference, released when the handle closes.
        auto* holder = new std::shared_ptr<Exchange>(exchange);
        exchange->context = reinterpret_cast<DWORD_PTR>(holder);
        WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &exchange->context,
                         sizeof(exchange->context));
        if (WinHttpSetStatusCallback(
                handle, on_status_callback,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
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

        auto result = drive(*exchange, request, sink, stop);
        WinHttpCloseHandle(handle);
        return result;
    }

  private:
    std::expected<void, HttpError> drive(Exchange& exchange, const HttpRequest& request,
                                         const HttpResponseSink& sink, std::stop_token& stop) {
        std::wstring headers;
        for (const std::vector<HttpHeader>* list :
             {&std::as_const(config_.default_headers), &request.headers})
            for (const HttpHeader& header : *list) {
                if (header.name == "User-Agent") continue;  // given to the session
                headers += widen(header.name + ": " + header.value + "\r\n");
            }
        if (!headers.empty() &&
            !WinHttpAddRequestHeaders(exchange.request, headers.c_str(),
                                      static_cast<DWORD>(headers.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return std::unexpected(error_from_code(GetLastError()));

        const DWORD body_size = static_cast<DWORD>(exchange.body.size());
        void* body = body_size ? exchange.body.data() : WINHTTP_NO_REQUEST_DATA;
        if (!WinHttpSendRequest(exchange.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size,
                                body_size, exchange.context))
            return std::unexpected(error_from_code(GetLastError()));

        std::stop_callback wake(stop, [&exchange] { exchange.changed.notify_all(); });
        for (;;) {
            Event event;
            {
                std::unique_lock lock(exchange.mutex);
                exchange.changed.wait(lock, stop, [&] { return !exchange.events.empty(); });
                if (stop.stop_requested()) return std::unexpected(cancelled_error());
                event = exchange.events.front();
                exchange.events.pop_front();
            }
            switch (event.status) {
                case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                    if (!WinHttpReceiveResponse(exchange.request, nullptr))
                        return std::unexpected(error_from_code(GetLastError()));
                    break;
                case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
                    DWORD code = 0;
                    DWORD size = sizeof(code);
                    if (!WinHttpQueryHeaders(
                            exchange.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
                        return std::unexpected(error_from_code(GetLastError()));
                    if (!sink.on_status(static_cast<std::uint16_t>(code))) return {};
                    if (!read_next(exchange))
                        return std::unexpected(error_from_code(GetLastError()));
                    break;
                }
                case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                    if (event.length == 0) return {};
                    if (!sink.on_body(std::string_view(exchange.buffer.data(), event.length)))
                        return {};
                    if (!read_next(exchange))
                        return std::unexpected(error_from_code(GetLastError()));
                    break;
                case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                    if (event.error == ERROR_WINHTTP_OPERATION_CANCELLED && stop.stop_requested())
                        return std::unexpected(cancelled_error());
                    return std::unexpected(error_from_code(event.error));
            }
        }
    }

    static bool read_next(Exchange& exchange) {
        return WinHttpReadData(exchange.request, exchange.buffer.data(),
                               static_cast<DWORD>(exchange.buffer.size()), nullptr);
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
    if (!session->handle)
        session->handle =
            WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session->handle)
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Client,
                                              .message = winhttp_error_text(GetLastError())});

    const int connect_ms = static_cast<int>(config.connect_timeout.count());
    if (!WinHttpSetTimeouts(session->handle, connect_ms, connect_ms, 0, 0))
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Client,
                                              .message = winhttp_error_text(GetLastError())});
    DWORD forever = INFINITE;
    WinHttpSetOption(session->handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &forever,
                     sizeof(forever));
    return std::make_shared<WinHttpClient>(std::move(config), std::move(session));
}
