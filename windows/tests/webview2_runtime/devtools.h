// A connection to Chromium's DevTools endpoint over WinHTTP's WebSocket calls. One browser-level
// socket carries every page: messages for a page name its flattened session. Replies and events
// are handed over on the connection's reader thread; senders may be on any thread.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "thread.h"

namespace standin {

using Json = nlohmann::json;

class DevTools {
  public:
    /// A command's answer: its result, or the protocol's (or the connection's) error text.
    using Reply = std::function<void(std::expected<Json, std::string>)>;
    /// An event: its method, parameters and session ("" for the browser's own).
    using EventSink =
        std::function<void(const std::string& method, const Json& params, const std::string&)>;

    /// Opens ws://127.0.0.1:`port``path`; `events` gets every event and, once, "closed" with no
    /// parameters when the socket ends. The failure's description when it can't be opened.
    static std::expected<std::unique_ptr<DevTools>, std::string> open(int port,
                                                                      const std::string& path,
                                                                      EventSink events);
    ~DevTools();
    DevTools(const DevTools&) = delete;
    DevTools& operator=(const DevTools&) = delete;

    /// Sends a command; `reply` (when given) runs on the reader thread with its answer, or with
    /// an error once the socket has ended.
    void send(const std::string& method, Json params, const std::string& session = "",
              Reply reply = {});
    /// Sends a command and waits for its answer; never call it on the reader thread.
    std::expected<Json, std::string> call(
        const std::string& method, Json params, const std::string& session = "",
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// Whether the socket is still open.
    bool open() const { return !closed_; }
    /// Ends the socket and waits for the reader thread; pending replies get an error.
    void close();

  private:
    DevTools(HINTERNET session, HINTERNET connection, HINTERNET socket, EventSink events);
    void read_loop();
    void fail_pending(const std::string& why);

    HINTERNET session_;
    HINTERNET connection_;
    HINTERNET socket_;
    EventSink events_;
    std::mutex send_mutex_;
    std::mutex pending_mutex_;
    std::map<std::int64_t, Reply> pending_;
    std::int64_t next_id_ = 1;
    std::atomic<bool> closed_ = false;
    Thread reader_;
};

}  // namespace standin
