/*
 * Runs a real Chromium behind the PageEngine interface by driving it over its DevTools connection.
 * start_browser and create_browser_page do their blocking work on the browser's worker thread and
 * hand the result to the UI thread with post_task. From then on BrowserPage turns the program's
 * calls into DevTools commands, while events come in on the reader thread, find their PageCore by
 * session and go on to the PageHost on the UI thread. Screencast frames travel the same way into a
 * surface shared with the page's window, whose mouse and key input goes back to Chromium. The
 * browser must be released on the UI thread, after which its destructor shuts everything down in a
 * fixed order.
 */
#include "browser_engine.h"

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "base/base64.h"
#include "base/fileio.h"
#include "base/files.h"
#include "base/utf16.h"
#include "devtools.h"
#include "page_window.h"
#include "thread.h"
#include "virtual_host.h"
#include "webview/served_files.h"

namespace fs = std::filesystem;

namespace standin {
namespace {

// Raised by the constructor and lowered as the last act of the destructor, so a browser that is
// still shutting down counts as running.
std::atomic<int> browser_count = 0;

// The script below spells this name out again in its post function, and bindingCalled events are
// filtered by it. All three places have to change together, or messages from the page are dropped
// without an error.
constexpr char kBinding[] = "__quorbelWebViewPost";

// window.chrome.webview in every top-level document, before the page's own scripts run.
constexpr char kWebViewScript[] = R"js((() => {
  if (window !== window.top || (window.chrome && window.chrome.webview)) return;
  const post = (text) => window.__quorbelWebViewPost(text);
  const listeners = new Set();
  const webview = Object.freeze({
    postMessage(message) { post(JSON.stringify(message) ?? 'null'); },
    addEventListener(type, listener) {
      if (type === 'message' && typeof listener === 'function') listeners.add(listener);
    },
    removeEventListener(type, listener) { if (type === 'message') listeners.delete(listener); },
  });
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true, writable: true });
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
})();)js";

bool is_web(std::string_view uri) {
    const auto starts = [&](std::string_view prefix) {
        return uri.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), uri.begin(), [](char a, char b) {
                   // tolower is undefined for negative values, which a plain char holds for bytes
                   // above 0x7F, hence the detour through unsigned char.
                   return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
               });
    };
    return starts("http://") || starts("https://");
}

std::optional<std::string> read_bytes(const fs::path& path) {
    std::string bytes;
    // read_file_bytes answers with something true when it fails, so the test reads the other way
    // round from what one might expect. The size limit is set to the largest value, which leaves
    // files of any length readable.
    if (read_file_bytes(path, std::numeric_limits<std::size_t>::max(), bytes)) return std::nullopt;
    return bytes;
}

// ExecuteScript's result: the value as JSON; "null" for undefined, values JSON can't hold and
// scripts that threw, as the runtime answers.
std::string script_result_json(const Json& answer) {
    // A script that threw still has a result object, the exception itself, so this has to be
    // tested before the value is looked at.
    if (answer.contains("exceptionDetails")) return "null";
    const Json result = answer.value("result", Json::object());
    if (!result.contains("value")) return "null";
    // Compact output with non-ASCII text left as UTF-8. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default would throw. The script 1+1 comes back as
    // {"type":"number","value":2} and gives "2".
    return result["value"].dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Prefers the exception's description, which for an Error object holds the message and the stack.
// A thrown plain value may have none, and then the general text is used.
std::string exception_text(const Json& details) {
    if (details.contains("exception") && details["exception"].contains("description"))
        return details["exception"]["description"].get<std::string>();
    return details.value("text", "the script threw");
}

// Turns a base64 image into 32-bit pixels. Every failure returns a frame without pixels, which is
// what the caller tests for.
PageFrame decode_frame(const std::string& base64) {
    PageFrame frame;
    const auto bytes = base64_decode(base64);
    if (!bytes) return frame;
    int width = 0, height = 0, channels = 0;
    unsigned char* rgba =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                              static_cast<int>(bytes->size()), &width, &height, &channels, 4);
    if (!rgba) return frame;
    frame.width = width;
    frame.height = height;
    // Widened before the multiplication, so the product is computed as size_t and not as int.
    frame.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const unsigned char* p = rgba + i * 4;
        // Packs a pixel as 0x00RRGGBB and drops alpha: red 255, green 128 and blue 0 become
        // 0xFF8000. The decoder was asked for four channels, so the step of four bytes holds
        // whatever the image itself contained.
        frame.pixels[i] =
            static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    }
    stbi_image_free(rgba);
    return frame;
}

// Builds the DevTools modifier mask: Alt 1, Ctrl 2, Windows key 4, Shift 8. Ctrl+Shift gives 10.
// GetKeyState sets its top bit for a key that is down, which makes the value negative.
int key_modifiers() {
    return (GetKeyState(VK_MENU) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
           (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0 ? 4 : 0) |
           (GetKeyState(VK_SHIFT) < 0 ? 8 : 0);
}

}  // namespace

class PageCore;

// Owns the Chromium process, the connection and the two threads that serve it. Pages are held
// weakly; in turn each open BrowserPage holds the browser strongly, so the browser ends with its
// last page unless someone else keeps it.
class Browser {
  public:
    Browser() { ++browser_count; }
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// Starts Chromium and connects; on the worker thread.
    std::optional<ChromiumFailure> start(const fs::path& user_data);
    /// A new page in `parent`, set up and routed; null on failure. On the worker thread.
    std::shared_ptr<PageCore> make_page(HWND parent, std::weak_ptr<PageHost> host);
    void remove_page(const std::string& session);

    DevTools& devtools() { return *devtools_; }
    WindowThread& windows() { return windows_; }
    TaskQueue& worker() { return worker_; }

  private:
    void on_event(const std::string& method, const Json& params, const std::string& session);

    std::unique_ptr<ChromiumProcess> process_;
    std::unique_ptr<DevTools> devtools_;
    // Guards the two containers below. The worker adds to them, the UI thread removes and the
    // reader looks things up.
    std::mutex pages_mutex_;
    std::map<std::string, std::weak_ptr<PageCore>> pages_;
    // Targets made by make_page. A new target whose opener is in this set is a window that one of
    // our pages opened.
    std::set<std::string> targets_;
    WindowThread windows_;
    TaskQueue worker_;
};

// One page's state, shared by the UI thread (the engine's calls), the DevTools reader (events)
// and the window thread (input). The browser outlives every use of `browser`: the UI thread
// uses it only while the page is open, the reader and window threads end before it goes.
class PageCore : public std::enable_shared_from_this<PageCore> {
  public:
    PageCore(Browser* browser, std::weak_ptr<PageHost> host)
        : browser(browser), host(std::move(host)) {}

    Browser* browser;
    std::weak_ptr<PageHost> host;
    // These ids and the window are set before the page is entered in the browser's map and stay
    // unchanged afterwards, so the reader can use them without a lock. `target` also serves as the
    // id of the top-level frame in the event checks.
    std::string context;
    std::string target;
    std::string session;
    HWND window = nullptr;
    std::shared_ptr<PageSurface> surface = std::make_shared<PageSurface>();

    // The UI thread's.
    bool closed = false;
    // Set when the host handled a key press, so that the characters Windows derives from that
    // press don't reach the page. The next key press decides anew.
    bool swallow_chars = false;
    wchar_t high_surrogate = 0;
    // A record of what the program asked for, kept for report(). Requests made after closing are
    // recorded as well, although they are not carried out.
    std::vector<std::string> navigations;
    std::vector<std::string> documents;
    std::vector<std::string> scripts;

    // The reader's.
    std::set<std::int64_t> main_contexts;
    std::atomic<int> frames_received = 0;

    // Anyone's, behind the mutex.
    std::mutex mutex;
    // Keyed by lower-case host name; map_host does the lowering.
    HostMappings hosts;
    std::vector<std::string> served;
    std::vector<std::string> refused;

    void send(const std::string& method, Json params, DevTools::Reply reply = {}) {
        browser->devtools().send(method, std::move(params), session, std::move(reply));
    }

    /// Runs `action` with the host on the UI thread, unless the page closed meanwhile.
    void with_host(std::function<void(PageCore&, PageHost&)> action) {
        post_task([self = shared_from_this(), action = std::move(action)] {
            if (self->closed) return;
            if (auto page = self->host.lock()) action(*self, *page);
        });
    }

    // Called on the DevTools reader, so it must not wait for the UI thread. Whatever needs the
    // host is posted through with_host, and only the reader's own state and the surface are
    // touched directly.
    void on_event(const std::string& method, const Json& params);
    /// Answers a paused request from the UI thread: the program's resource handler first, then
    /// the mapped folders, else the network.
    void answer_request(const std::string& request, const std::string& url);
    void answer_request(PageHost& host, const std::string& request, const std::string& url);
    void on_key(UINT message, WPARAM wparam, LPARAM lparam);
    void restart_screencast(int width, int height);
};

// The close command needs the connection, so it goes out first. The connection is closed next,
// which ends the events that look up pages and repaint windows, and the threads stop after that. A
// start that failed early leaves no connection, hence the two checks. Because worker_.stop() waits
// for the worker, this must not run on it.
Browser::~Browser() {
    if (devtools_) devtools_->send("Browser.close", Json::object());
    process_.reset();
    if (devtools_) devtools_->close();
    windows_.stop();
    worker_.stop();
    --browser_count;
}

// Returns no value on success and the stage and reason otherwise. A browser whose start failed is
// only good for destroying.
std::optional<ChromiumFailure> Browser::start(const fs::path& user_data) {
    auto process = start_chromium(user_data / "EBWebView");
    if (!process) return process.error();
    auto endpoint = (*process)->wait_for_devtools(std::chrono::seconds(30));
    if (!endpoint) return endpoint.error();
    // The callback may run as soon as the connection is open, before devtools_ is set below. That
    // works because on_event uses devtools_ only for targets opened by a known page, and none
    // exists until make_page.
    auto devtools =
        DevTools::open(endpoint->first, endpoint->second,
                       [this](const std::string& method, const Json& params,
                              const std::string& session) { on_event(method, params, session); });
    process_ = std::move(*process);
    if (!devtools) return ChromiumFailure{ChromiumFailure::Stage::Connect, devtools.error()};
    devtools_ = std::move(*devtools);
    // Makes Chromium report new targets, which on_event relies on to close the windows that pages
    // open. Without it they would stay open unnoticed.
    if (auto discover = devtools_->call("Target.setDiscoverTargets", {{"discover", true}});
        !discover)
        return ChromiumFailure{ChromiumFailure::Stage::Connect, discover.error()};
    return std::nullopt;
}

// Builds a page in stages: a browser context of its own, a blank target in it, a session on that
// target, the window, and finally the setup commands. Each call waits for its answer, because the
// next one needs an id from it.
std::shared_ptr<PageCore> Browser::make_page(HWND parent, std::weak_ptr<PageHost> host) {
    auto core = std::make_shared<PageCore>(this, std::move(host));
    // Takes back whatever was reached, judged by which ids are filled in. Routing is removed
    // first, so events caused by the closing are ignored. A session that was not entered in the
    // map yet is simply not found there.
    const auto undo = [&] {
        if (!core->session.empty()) remove_page(core->session);
        if (!core->target.empty())
            devtools_->send("Target.closeTarget", {{"targetId", core->target}});
        if (!core->context.empty())
            devtools_->send("Target.disposeBrowserContext", {{"browserContextId", core->context}});
        windows_.destroy(core->window);
        return nullptr;
    };
    auto context = devtools_->call("Target.createBrowserContext", {{"disposeOnDetach", true}});
    if (!context) return undo();
    core->context = context->value("browserContextId", "");
    auto target = devtools_->call("Target.createTarget",
                                  {{"url", "about:blank"}, {"browserContextId", core->context}});
    if (!target) return undo();
    core->target = target->value("targetId", "");
    auto attached =
        devtools_->call("Target.attachToTarget", {{"targetId", core->target}, {"flatten", true}});
    if (!attached) return undo();
    core->session = attached->value("sessionId", "");

    core->window = windows_.create(parent, core->surface);
    if (!core->window) return undo();
    const UINT dpi = GetDpiForWindow(parent);
    // Windows counts 96 dots per inch as 100 percent, so 144 gives 1.5. A failed query answers 0
    // and falls back to 1.
    core->surface->scale = dpi ? dpi / 96.0 : 1.0;
    DevTools* devtools = devtools_.get();
    core->surface->mouse = [devtools, session = core->session](Json params) {
        devtools->send("Input.dispatchMouseEvent", std::move(params), session);
    };
    // The page owns the surface, and the surface owns this handler. A strong pointer here would
    // close a circle and keep the page alive for good. Keys go through the UI thread because the
    // host may claim them; mouse events above are sent straight on.
    core->surface->key = [weak = std::weak_ptr<PageCore>(core)](UINT message, WPARAM wparam,
                                                                LPARAM lparam) {
        post_task([weak, message, wparam, lparam] {
            if (auto page = weak.lock()) page->on_key(message, wparam, lparam);
        });
    };
    {
        // Entered before the setup below, since Runtime.enable immediately reports the contexts
        // that exist. Events of an unknown session are dropped, and the page would then miss them.
        std::lock_guard lock(pages_mutex_);
        pages_[core->session] = core;
        targets_.insert(core->target);
    }
    // The order counts. The binding and the script have to be in place before the final
    // navigation, or that document would have no window.chrome.webview. The Fetch pattern pauses
    // every request until it is answered, so each one must end in a continue, fulfil or fail
    // command.
    const std::pair<const char*, Json> setup[] = {
        {"Page.enable", Json::object()},
        {"Runtime.enable", Json::object()},
        {"Runtime.addBinding", {{"name", kBinding}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", kWebViewScript}}},
        {"Fetch.enable", {{"patterns", {{{"urlPattern", "*"}, {"requestStage", "Request"}}}}}},
        {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
        // A document of its own, made after the script above is in place.
        {"Page.navigate", {{"url", "about:blank"}}},
    };
    for (const auto& [method, params] : setup)
        if (!devtools_->call(method, params, core->session)) return undo();
    return core;
}

// From here on events for the session are ignored. The target can be looked up only while someone
// still holds the page, so callers keep their pointer to it across this call.
void Browser::remove_page(const std::string& session) {
    std::lock_guard lock(pages_mutex_);
    if (auto found = pages_.find(session); found != pages_.end()) {
        if (auto page = found->second.lock()) targets_.erase(page->target);
        pages_.erase(found);
    }
}

void Browser::on_event(const std::string& method, const Json& params, const std::string& session) {
    if (!session.empty()) {
        // Holding the page strongly lets the lock go before the event is handled. Decoding a frame
        // takes time, and other threads would have to wait for the map meanwhile.
        std::shared_ptr<PageCore> page;
        {
            std::lock_guard lock(pages_mutex_);
            if (auto found = pages_.find(session); found != pages_.end())
                page = found->second.lock();
        }
        if (page) page->on_event(method, params);
        return;
    }
    if (method == "Target.targetCreated") {
        // A window the page opened (window.open, target="_blank") is closed at once.
        const Json info = params.value("targetInfo", Json::object());
        bool ours = false;
        {
            std::lock_guard lock(pages_mutex_);
            // Targets created by make_page have no opener and are left alone.
            ours = targets_.count(info.value("openerId", "")) != 0;
        }
        if (ours) devtools_->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
    }
}

void PageCore::on_event(const std::string& method, const Json& params) {
    if (method == "Page.screencastFrame") {
        // Chromium holds back further frames until earlier ones are acknowledged, so this goes out
        // before the decoding and also for a frame that can't be decoded. The sessionId here is
        // the screencast's frame number, not the DevTools session.
        send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
        PageFrame frame = decode_frame(params.value("data", ""));
        if (frame.pixels.empty()) return;
        {
            std::lock_guard lock(surface->mutex);
            surface->frame = std::move(frame);
        }
        ++frames_received;
        repaint_page_window(window);
    } else if (method == "Fetch.requestPaused") {
        const std::string request = params.value("requestId", "");
        const std::string url = params.value("request", Json::object()).value("url", "");
        // Only the top-level document counts as a navigation. A frame's document is also of type
        // Document but carries another frame id, and is answered like any other resource.
        const bool navigation =
            params.value("resourceType", "") == "Document" && params.value("frameId", "") == target;
        if (!navigation) {
            answer_request(request, url);
            return;
        }
        // True from navigation_starting means cancel. Otherwise the request is answered within the
        // same task, so nothing can come between the host's consent and the answer.
        with_host([request, url](PageCore& page, PageHost& host) {
            if (host.navigation_starting(url))
                page.send("Fetch.failRequest",
                          {{"requestId", request}, {"errorReason", "Aborted"}});
            else
                page.answer_request(host, request, url);
        });
    } else if (method == "Page.frameRequestedNavigation") {
        // Navigations that load nothing from the network; the others pass Fetch above.
        const std::string url = params.value("url", "");
        // Web addresses are left out because the host would be asked about them twice, here and
        // when Fetch pauses the request. Other dispositions are left out because they don't
        // replace this page.
        if (params.value("frameId", "") != target || is_web(url) ||
            params.value("disposition", "") != "currentTab")
            return;
        with_host([url](PageCore& page, PageHost& host) {
            if (host.navigation_starting(url)) page.send("Page.stopLoading", Json::object());
        });
    } else if (method == "Page.windowOpen") {
        const std::string url = params.value("url", "");
        // Only tells the host the address. The new window itself is closed by Browser::on_event
        // when its target appears.
        with_host([url](PageCore&, PageHost& host) { host.new_window_requested(url); });
    } else if (method == "Runtime.executionContextCreated") {
        const Json context = params.value("context", Json::object());
        const Json aux = context.value("auxData", Json::object());
        // isDefault marks the page's own script world, as opposed to the isolated worlds that
        // tools create in the same frame.
        if (aux.value("frameId", "") == target && aux.value("isDefault", false))
            main_contexts.insert(context.value("id", std::int64_t{0}));
    } else if (method == "Runtime.executionContextDestroyed") {
        main_contexts.erase(params.value("executionContextId", std::int64_t{0}));
    } else if (method == "Runtime.executionContextsCleared") {
        main_contexts.clear();
    } else if (method == "Runtime.bindingCalled") {
        // Only the top-level document talks to the host, as with the runtime's own channel.
        if (params.value("name", "") != kBinding ||
            !main_contexts.count(params.value("executionContextId", std::int64_t{0})))
            return;
        const std::string json = params.value("payload", "");
        // The payload is already JSON text, since the injected script stringifies it:
        // postMessage("a") arrives with its quotes.
        with_host([json](PageCore&, PageHost& host) { host.web_message(json); });
    } else if (method == "Page.javascriptDialogOpening") {
        // The program turns the default dialogs off; nothing may wait for an answer.
        send("Page.handleJavaScriptDialog",
             {{"accept", params.value("type", "") == "beforeunload"}});
    }
}

void PageCore::answer_request(const std::string& request, const std::string& url) {
    with_host([request, url](PageCore& page, PageHost& host) {
        page.answer_request(host, request, url);
    });
}

// Runs on the UI thread and settles the request in one of four ways: the host's own response, the
// network, a 404 for a refused path, or the contents of a mapped file.
void PageCore::answer_request(PageHost& host, const std::string& request, const std::string& url) {
    if (auto handled = host.resource_requested(url)) {
        Json headers = Json::array();
        for (const auto& [name, value] : handled->headers)
            headers.push_back({{"name", name}, {"value", value}});
        send("Fetch.fulfillRequest", {{"requestId", request},
                                      {"responseCode", handled->status},
                                      {"responseHeaders", headers},
                                      {"body", base64_encode(handled->body)}});
        return;
    }
    HostAnswer answer;
    {
        // The lock covers only the lookup. The file is read later without it, so a slow disk
        // doesn't hold up others who need the lists.
        std::lock_guard lock(mutex);
        answer = resolve_virtual_host(hosts, url);
    }
    if (std::holds_alternative<NotMapped>(answer)) {
        send("Fetch.continueRequest", {{"requestId", request}});
        return;
    }
    if (std::holds_alternative<HostRefused>(answer)) {
        {
            std::lock_guard lock(mutex);
            refused.push_back(url);
        }
        send("Fetch.fulfillRequest", {{"requestId", request}, {"responseCode", 404}, {"body", ""}});
        return;
    }
    const fs::path& path = std::get<HostFile>(answer).path;
    const auto bytes = read_bytes(path);
    {
        std::lock_guard lock(mutex);
        (bytes ? served : refused).push_back(url);
    }
    Json headers = Json::array();
    headers.push_back({{"name", "Content-Type"},
                       {"value", bytes ? served_content_type(path) : "text/plain; charset=utf-8"}});
    headers.push_back({{"name", "Access-Control-Allow-Origin"}, {"value", "*"}});
    send("Fetch.fulfillRequest", {{"requestId", request},
                                  {"responseCode", bytes ? 200 : 404},
                                  {"responseHeaders", headers},
                                  {"body", base64_encode(bytes.value_or(""))}});
}

void PageCore::on_key(UINT message, WPARAM wparam, LPARAM lparam) {
    if (closed) return;
    auto page = host.lock();
    if (!page) return;
    const UINT key = static_cast<UINT>(wparam);
    const bool system = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_KEYUP ||
        message == WM_SYSKEYUP) {
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const auto kind = down ? (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                         : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN)
                               : (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP
                                         : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP);
        // The host may close the page from inside this call, which is why `closed` is tested again
        // below. The local strong pointer keeps the host alive until the call returns.
        const bool handled = page->accelerator_key(kind, key);
        if (down) swallow_chars = handled;
        if (handled || closed) return;
        const int modifiers = key_modifiers();
        const auto [dom_key, code] = dom_key_of(key, (modifiers & 8) != 0);
        // A raw key down carries no text. The characters follow as a separate event from WM_CHAR,
        // so typing "a" sends both, and sending text here as well would enter it twice. Bit 30 of
        // lparam says that the key was already down, which marks a repeat.
        send("Input.dispatchKeyEvent", {{"type", down ? "rawKeyDown" : "keyUp"},
                                        {"modifiers", modifiers},
                                        {"windowsVirtualKeyCode", key},
                                        {"nativeVirtualKeyCode", key},
                                        {"key", dom_key},
                                        {"code", code},
                                        {"autoRepeat", down && (lparam & (1 << 30)) != 0},
                                        {"isSystemKey", system}});
        return;
    }
    if (message != WM_CHAR || swallow_chars) return;
    const auto unit = static_cast<wchar_t>(wparam);
    // Characters beyond U+FFFF arrive as two messages. For U+1F600 the first is 0xD83D, which is
    // stored, and the second is 0xDE00; only together do they convert to UTF-8.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate = unit;
        return;
    }
    std::wstring text;
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate) text += high_surrogate;
    // Cleared for every other character too, so a first half that was left alone can't attach
    // itself to a later message.
    high_surrogate = 0;
    text += unit;
    // Control characters such as Backspace (0x08) already took effect as key events. Enter is let
    // through because a line break is entered as text.
    if (unit < 0x20 && unit != L'\r') return;
    const std::string utf8 = narrow(text);
    send("Input.dispatchKeyEvent", {{"type", "char"},
                                    {"modifiers", key_modifiers()},
                                    {"text", utf8},
                                    {"unmodifiedText", utf8},
                                    {"key", utf8}});
}

// Sizes come in device pixels, while the page is laid out in CSS pixels: 1200 by 900 at a scale of
// 1.5 becomes 800 by 600. The frames keep the device size. Stopping comes first, so an empty
// window gets no frames at all.
void PageCore::restart_screencast(int width, int height) {
    send("Page.stopScreencast", Json::object());
    if (width <= 0 || height <= 0) return;
    const double scale = surface->scale;
    send("Emulation.setDeviceMetricsOverride",
         {{"width", static_cast<int>(std::lround(width / scale))},
          {"height", static_cast<int>(std::lround(height / scale))},
          {"deviceScaleFactor", scale},
          {"mobile", false}});
    send("Page.startScreencast",
         {{"format", "png"}, {"maxWidth", width}, {"maxHeight", height}, {"everyNthFrame", 1}});
}

namespace {

// Used on the UI thread. It shares ownership of the browser until close() and of the core until
// its own end, so report() still works on a closed page.
class BrowserPage final : public PageEngine {
  public:
    BrowserPage(std::shared_ptr<Browser> browser, std::shared_ptr<PageCore> core)
        : browser_(std::move(browser)), core_(std::move(core)) {}
    ~BrowserPage() override { close(); }

    void navigate(const std::string& uri) override {
        core_->navigations.push_back(uri);
        if (core_->closed) return;
        // For a web address the host is asked when Fetch pauses the request. Asking here as well
        // would raise the event twice.
        if (is_web(uri)) {
            core_->send("Page.navigate", {{"url", uri}});
            return;
        }
        // Other addresses may not pass Fetch, so the host is asked here. Posting keeps
        // navigation_starting from being called back inside the caller's own navigate().
        post_task([core = core_, uri] {
            if (core->closed) return;
            auto host = core->host.lock();
            if (host && !host->navigation_starting(uri))
                core->send("Page.navigate", {{"url", uri}});
        });
    }
    void navigate_to_string(const std::string& html) override {
        core_->documents.push_back(html);
        if (core_->closed) return;
        post_task([core = core_, html] {
            if (core->closed) return;
            auto host = core->host.lock();
            if (!host || host->navigation_starting("about:blank")) return;
            // The blank page comes first because a fresh document runs the injected script. The
            // HTML is put in only once that navigation has succeeded, and a failed one leaves it
            // out.
            core->send("Page.navigate", {{"url", "about:blank"}},
                       [core, html](std::expected<Json, std::string> navigated) {
                           if (navigated)
                               core->send("Page.setDocumentContent",
                                          {{"frameId", core->target}, {"html", html}});
                       });
        });
    }
    void execute_script(const std::string& script,
                        std::function<void(HRESULT, const std::string&)> done) override {
        core_->scripts.push_back(script);
        Json params{{"expression", script}, {"returnByValue", true}};
        if (!done) {
            if (!core_->closed) core_->send("Runtime.evaluate", std::move(params));
            return;
        }
        if (core_->closed) {
            // Even the refusal is posted, so `done` is not called before execute_script has
            // returned.
            post_task([done] { done(E_ABORT, ""); });
            return;
        }
        core_->send("Runtime.evaluate", std::move(params),
                    [done](std::expected<Json, std::string> answer) {
                        // A script that threw still counts as S_OK, with "null" as its result.
                        // E_FAIL means that the command itself got no usable answer.
                        const HRESULT result = answer ? S_OK : E_FAIL;
                        std::string json = answer ? script_result_json(*answer) : "";
                        post_task([done, result, json] { done(result, json); });
                    });
    }
    void set_bounds(const RECT& bounds) override {
        if (core_->closed) return;
        // Inverted rectangles count as empty. The literal is a long because RECT uses LONG and
        // std::max needs equal types.
        const int width = std::max(0L, bounds.right - bounds.left);
        const int height = std::max(0L, bounds.bottom - bounds.top);
        SetWindowPos(core_->window, nullptr, bounds.left, bounds.top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // A move without a change of size keeps the running screencast.
        if (width == size_.cx && height == size_.cy) return;
        size_ = {width, height};
        core_->restart_screencast(width, height);
    }
    void set_visible(bool visible) override {
        if (!core_->closed) ShowWindow(core_->window, visible ? SW_SHOWNA : SW_HIDE);
    }
    void set_background(COREWEBVIEW2_COLOR colour) override {
        if (core_->closed) return;
        // The window fills with this colour by itself, and a Windows RGB value has no alpha.
        // Chromium gets the alpha as a fraction, so 255 becomes 1.0.
        core_->surface->background = RGB(colour.R, colour.G, colour.B);
        core_->send(
            "Emulation.setDefaultBackgroundColorOverride",
            {{"color",
              {{"r", colour.R}, {"g", colour.G}, {"b", colour.B}, {"a", colour.A / 255.0}}}});
        repaint_page_window(core_->window);
    }
    void map_host(const std::string& host, const std::optional<fs::path>& folder) override {
        // Host names don't depend on case, so "App.Test" and "app.test" have to be one entry. A
        // missing folder removes the mapping.
        std::string name = host;
        std::ranges::transform(name, name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::lock_guard lock(core_->mutex);
        if (folder)
            core_->hosts[name] = *folder;
        else
            core_->hosts.erase(name);
    }
    void close() override {
        if (core_->closed) return;
        // Set before anything else, so tasks already in the queue do nothing when their turn
        // comes. Later calls return at once, which lets the destructor call this again.
        core_->closed = true;
        browser_->remove_page(core_->session);
        core_->send("Target.closeTarget", {{"targetId", core_->target}});
        core_->send("Target.disposeBrowserContext", {{"browserContextId", core_->context}});
        browser_->windows().destroy(core_->window);
        // Comes last, since it may release the last reference and run the browser's whole shutdown
        // here. The core's plain browser pointer must not be used after this.
        browser_.reset();
    }

    void report(Json& page) const override {
        page["engine"] = "browser";
        page["navigations"] = core_->navigations;
        page["documents"] = core_->documents;
        page["scripts"] = core_->scripts;
        page["window"] = reinterpret_cast<std::uintptr_t>(core_->window);
        page["frames_received"] = core_->frames_received.load();
        page["frames_painted"] = core_->surface->frames_painted.load();
        {
            // Released before the core's mutex is taken, so the two are not held together and no
            // locking order between them is needed.
            std::lock_guard frame(core_->surface->mutex);
            page["frame_size"] = {core_->surface->frame.width, core_->surface->frame.height};
        }
        std::lock_guard lock(core_->mutex);
        page["served"] = core_->served;
        page["refused"] = core_->refused;
    }
    // Blocks its caller until the script has finished, promises included, and runs posted tasks
    // meanwhile. Other UI work can therefore happen inside this call.
    std::expected<Json, std::string> evaluate_now(const std::string& script) override {
        if (core_->closed) return std::unexpected("the page is closed");
        // The page may wait for the UI thread meanwhile (its resources are answered there).
        struct Wait {
            std::mutex mutex;
            std::condition_variable done;
            bool answered = false;
            Json result;
            std::string error;
        };
        // Shared with the reply, because an answer that comes after the timeout still writes to
        // it.
        auto wait = std::make_shared<Wait>();
        browser_->devtools().send(
            "Runtime.evaluate",
            {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}},
            core_->session, [wait](std::expected<Json, std::string> answer) {
                std::lock_guard lock(wait->mutex);
                if (answer)
                    wait->result = std::move(*answer);
                else
                    wait->error = answer.error();
                wait->answered = true;
                wait->done.notify_all();
            });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::unique_lock lock(wait->mutex);
        while (!wait->answered) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::unexpected("no answer in 15 seconds");
            // The reply needs this mutex to deliver its answer, and the tasks may take a while, so
            // they run without it. The short wait below then gives the loop its pace.
            lock.unlock();
            run_posted_tasks();
            lock.lock();
            wait->done.wait_for(lock, std::chrono::milliseconds(5), [&] { return wait->answered; });
        }
        if (!wait->error.empty()) return std::unexpected(wait->error);
        const Json& answer = wait->result;
        if (answer.contains("exceptionDetails"))
            return std::unexpected(exception_text(answer["exceptionDetails"]));
        // A script that yields undefined has no value and returns a JSON null, not an error.
        return answer.value("result", Json::object()).value("value", Json());
    }

  private:
    std::shared_ptr<Browser> browser_;
    std::shared_ptr<PageCore> core_;
    SIZE size_{0, 0};
};

}  // namespace

int running_browsers() {
    return browser_count;
}

void start_browser(
    const fs::path& user_data,
    std::function<void(std::shared_ptr<Browser>, std::optional<ChromiumFailure>)> done) {
    auto browser = std::make_shared<Browser>();
    // Taken before the pointer moves into the task. The task now holds the browser and keeps it
    // alive while it starts.
    Browser& raw = *browser;
    // The browser is let go of on the UI thread only: its end waits for its own threads.
    raw.worker().push([browser = std::move(browser), user_data, done = std::move(done)]() mutable {
        auto failure = browser->start(user_data);
        post_task([browser = std::move(browser), failure, done = std::move(done)]() mutable {
            // A failed browser is shut down before `done` hears of it, so running_browsers() no
            // longer counts it then. `done` receives a null pointer along with the reason.
            if (failure) browser.reset();
            done(std::move(browser), failure);
        });
    });
}

// The caller must pass a browser that has started. The page is built on the worker because every
// step waits for Chromium, and the browser pointer then moves to the UI task so that it is let go
// of there.
void create_browser_page(std::shared_ptr<Browser> browser, HWND parent,
                         std::weak_ptr<PageHost> host,
                         std::function<void(std::unique_ptr<PageEngine>)> done) {
    Browser& raw = *browser;
    raw.worker().push([browser = std::move(browser), parent, host = std::move(host),
                       done = std::move(done)]() mutable {
        auto core = browser->make_page(parent, host);
        post_task([browser = std::move(browser), core = std::move(core),
                   done = std::move(done)]() mutable {
            if (!core) {
                // The null engine is the only sign of failure; no reason comes with it. What had
                // been built is already taken back by then.
                done(nullptr);
                return;
            }
            done(std::make_unique<BrowserPage>(std::move(browser), std::move(core)));
        });
    });
}

}  // namespace standin
