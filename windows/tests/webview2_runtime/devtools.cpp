/*
 * Turns a WebSocket into numbered commands with matching answers, plus a stream of events. open()
 * upgrades an HTTP request to a socket, and the constructor starts a thread that runs read_loop()
 * until the socket ends. send() files a reply in pending_ under a fresh id, and read_loop() takes
 * it out when a message with that id arrives. call() waits on top of send(), so on the reader
 * thread it would wait for a message that only that thread can read. Neither pending_mutex_ nor
 * send_mutex_ is held while a reply runs.
 */
#include "devtools.h"

#include <optional>
#include <vector>

#include "base/utf16.h"

namespace standin {
namespace {

std::string winhttp_failure(const char* step) {
    return std::string(step) + " failed (WinHTTP error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::expected<std::unique_ptr<DevTools>, std::string> DevTools::open(int port,
                                                                     const std::string& path,
                                                                     EventSink events) {
    HINTERNET session = WinHttpOpen(L"Quorbel stand-in runtime", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return std::unexpected(winhttp_failure("WinHttpOpen"));
    HINTERNET connection =
        WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
    HINTERNET request =
        connection ? WinHttpOpenRequest(connection, L"GET", widen(path).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                   : nullptr;
    HINTERNET socket = nullptr;
    std::string failure;
    if (!request) {
        failure = winhttp_failure("opening the DevTools request");
    } else if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
               !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                   WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
               !WinHttpReceiveResponse(request, nullptr)) {
        failure = winhttp_failure("the DevTools handshake");
    } else if (!(socket = WinHttpWebSocketCompleteUpgrade(request, 0))) {
        failure = winhttp_failure("the WebSocket upgrade");
    }
    // The upgraded socket has its own handle, so the request is closed on success as well; after a
    // failure the error text is already stored.
    if (request) WinHttpCloseHandle(request);
    if (!socket) {
        if (connection) WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
        return std::unexpected(failure);
    }
    return std::unique_ptr<DevTools>(new DevTools(session, connection, socket, std::move(events)));
}

DevTools::DevTools(HINTERNET session, HINTERNET connection, HINTERNET socket, EventSink events)
    : session_(session), connection_(connection), socket_(socket), events_(std::move(events)) {
    // Started last, once the members the loop uses are set. Events can reach the sink before
    // open() has returned.
    reader_ = Thread([this] { read_loop(); });
}

DevTools::~DevTools() {
    // Joins the reader first, so no receive is using the socket handle when it is closed.
    close();
    WinHttpCloseHandle(socket_);
    WinHttpCloseHandle(connection_);
    WinHttpCloseHandle(session_);
}

void DevTools::send(const std::string& method, Json params, const std::string& session,
                    Reply reply) {
    Json message{{"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::int64_t id = 0;
    {
        std::lock_guard lock(pending_mutex_);
        id = next_id_++;
        // Filed before the message goes out, since the answer can arrive on the reader thread
        // before the send call returns. Without a reply nothing is filed, and read_loop() drops
        // the answer.
        if (reply) pending_[id] = std::move(reply);
    }
    message["id"] = id;
    // Invalid UTF-8 in a parameter becomes the replacement character here; the default handler
    // would throw.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    DWORD error = ERROR_INVALID_HANDLE;
    if (!closed_) {
        std::lock_guard lock(send_mutex_);
        error =
            WinHttpWebSocketSend(socket_, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                 const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    }
    if (error == ERROR_SUCCESS) return;
    Reply failed;
    {
        std::lock_guard lock(pending_mutex_);
        // The reader may have taken the reply already through fail_pending(). Whoever removes the
        // entry runs it, so it runs once; here that is on the sender's own thread, after the lock
        // is released.
        if (auto it = pending_.find(id); it != pending_.end()) {
            failed = std::move(it->second);
            pending_.erase(it);
        }
    }
    if (failed) failed(std::unexpected("the DevTools connection is closed"));
}

std::expected<Json, std::string> DevTools::call(const std::string& method, Json params,
                                                const std::string& session,
                                                std::chrono::milliseconds timeout) {
    // Shared with the reply, because call() can time out and return first: a late answer then
    // still has a mutex and an open event to use.
    struct Answer {
        std::mutex mutex;
        std::optional<std::expected<Json, std::string>> value;
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Answer() { CloseHandle(ready); }
    };
    auto answer = std::make_shared<Answer>();
    send(method, std::move(params), session, [answer](std::expected<Json, std::string> result) {
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(result);
        SetEvent(answer->ready);
    });
    // A thread with windows keeps answering what other threads send it while it waits.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Checked before the unsigned subtraction below, which would wrap past the deadline. With
        // a 20000 ms timeout and a sent message after 5000 ms, the next wait is 15000 ms.
        if (now >= end) return std::unexpected(method + " got no answer in time");
        const DWORD woke = MsgWaitForMultipleObjects(1, &answer->ready, FALSE,
                                                     static_cast<DWORD>(end - now), QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) break;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    std::lock_guard lock(answer->mutex);
    return std::move(*answer->value);
}

void DevTools::close() {
    if (!closed_.exchange(true)) {
        std::lock_guard lock(send_mutex_);
        // Chromium answers the close frame and ends the socket, which ends the reader.
        WinHttpWebSocketShutdown(socket_, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
    }
    reader_.join();
}

void DevTools::fail_pending(const std::string& why) {
    // Swapped out so the replies run without the lock: one that calls send() takes the same mutex.
    std::map<std::int64_t, Reply> left;
    {
        std::lock_guard lock(pending_mutex_);
        left.swap(pending_);
    }
    for (auto& [id, reply] : left) reply(std::unexpected(why));
}

void DevTools::read_loop() {
    std::vector<char> buffer(1 << 16);
    std::string message;
    for (;;) {
        DWORD got = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
        const DWORD error = WinHttpWebSocketReceive(socket_, buffer.data(),
                                                    static_cast<DWORD>(buffer.size()), &got, &type);
        if (error != ERROR_SUCCESS || type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) break;
        // A message longer than the 65536-byte buffer comes in pieces: 150000 bytes need at least
        // three receives. It is parsed only when the last piece is in.
        message.append(buffer.data(), got);
        if (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE ||
            type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE)
            continue;
        // With exceptions off, malformed text gives a discarded value, which is no object and is
        // skipped.
        Json parsed = Json::parse(message, nullptr, false);
        message.clear();
        if (!parsed.is_object()) continue;
        if (parsed.contains("id")) {
            Reply reply;
            {
                std::lock_guard lock(pending_mutex_);
                if (auto it = pending_.find(parsed["id"].get<std::int64_t>());
                    it != pending_.end()) {
                    reply = std::move(it->second);
                    pending_.erase(it);
                }
            }
            if (!reply) continue;
            if (parsed.contains("error"))
                reply(std::unexpected(parsed["error"].value("message", "DevTools error")));
            else
                reply(parsed.value("result", Json::object()));
        } else if (parsed.contains("method")) {
            events_(parsed["method"].get<std::string>(), parsed.value("params", Json::object()),
                    parsed.value("sessionId", ""));
        }
    }
    // Set before the replies are failed: a send() that files its reply after the swap then finds
    // closed_ true and fails it itself, so none is left waiting.
    closed_ = true;
    fail_pending("the DevTools connection closed");
    events_("closed", Json::object(), "");
}

}  // namespace standin
