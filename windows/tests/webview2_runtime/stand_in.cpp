// A stand-in for the WebView2 runtime, for tests under Wine: the runtime DLL's entry point and
// WebView2Loader.dll's two exports, over objects that implement the program's declared
// interfaces with the published semantics. Its pages are scripted, or, with
// QUORBEL_STAND_IN_ENGINE=browser when an environment is made, real Chromium pages (see
// browser_engine.h). The test side drives it through quorbel_stand_in(), which takes a JSON
// command and answers JSON (see windows/tests/webview/stand_in_runtime.h).
#include <windows.h>

#include <oleauto.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/env.h"
#include "base/fileio.h"
#include "base/files.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "browser_engine.h"
#include "page_engine.h"
#include "page_window.h"
#include "ui/com_object.h"
#include "virtual_host.h"
#include "webview/webview2_com.h"

using nlohmann::json;

namespace standin {
namespace {

constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// The WM_APP range is left to applications, so no system message collides with it.
// run_posted_tasks() picks out exactly this message.
constexpr UINT kTaskMessage = WM_APP + 7;

// Set by DllMain on attach. The task window's class is registered and unregistered under this same
// instance.
HINSTANCE dll_instance = nullptr;

// One live event subscription. The handler carries a reference taken by hold(), so whoever drops
// an entry from the list must pass its handler to let_go().
struct Registration {
    std::string event;
    std::int64_t token;
    IUnknown* handler;
};

// A page as the program sees it; the engine raises the page's events through it.
struct PageState final : PageHost {
    // True means the navigation is cancelled, which is also the answer for a closed page.
    bool navigation_starting(const std::string& uri) override;
    void web_message(const std::string& json) override;
    void new_window_requested(const std::string& uri) override;
    bool accelerator_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) override;
    std::optional<ResourceAnswer> resource_requested(const std::string& uri) override;

    HWND parent = nullptr;
    // Set by Controller::Close and not reset. It is checked before the engine is driven or a
    // handler added, and those calls then answer kInvalidState.
    bool closed = false;
    BOOL visible = TRUE;
    RECT bounds{};
    std::optional<COREWEBVIEW2_COLOR> background;
    // Settings looks these up by name with operator[], so a name spelt differently there would
    // quietly add a FALSE entry instead of finding the default.
    std::map<std::string, BOOL> settings{{"AreDefaultScriptDialogsEnabled", TRUE},
                                         {"IsStatusBarEnabled", TRUE},
                                         {"AreDevToolsEnabled", TRUE},
                                         {"AreDefaultContextMenusEnabled", TRUE},
                                         {"IsZoomControlEnabled", TRUE}};
    // The live subscriptions. The two lists after it are logs of event names: removing a handler
    // shortens this one but leaves its name in `registered` and adds it to `removed`.
    std::vector<Registration> registrations;
    std::vector<std::string> registered;
    std::vector<std::string> removed;
    // Host name to its folder and access kind. Requests are resolved against this copy, apart from
    // whatever the engine does with map_host().
    json hosts = json::object();
    std::vector<std::string> host_clears;
    // Each NavigationStarting that is raised adds its address either here or to `cancelled`,
    // depending on what the handlers decided.
    std::vector<std::string> loaded;
    std::vector<std::string> cancelled;
    std::vector<std::string> resource_filters;
    json intercepted = json::array();
    // Must be set before complete_controller() runs: the controller, the web view and
    // page_report() use it without a null check.
    std::unique_ptr<PageEngine> engine;
    // Borrowed pointers, set by the constructors and cleared by the destructors of the objects
    // they name. Owning references here would form a cycle, as those objects hold the page.
    ICoreWebView2* webview = nullptr;
    ICoreWebView2Controller* controller = nullptr;
};

// What the whole DLL shares: the test's configuration, the counts that show whether everything
// came back, and the record of requests and pages. Only the task count is atomic, because tasks
// are also posted from the browser's threads.
struct State {
    // Names of the steps that are to fail, compared exactly. Interface names may stand here too,
    // and the matching QueryInterface then refuses that interface.
    std::set<std::string> failing;
    std::string version = "120.0.2210.91";
    // Shared with every scripted engine, so all scripted pages draw from one queue and a later
    // configure reaches pages that already exist.
    std::shared_ptr<json> script_results = std::make_shared<json>(json::array());
    int live = 0;
    int handlers_held = 0;
    std::atomic<int> pending_tasks = 0;
    int version_queries = 0;
    int unknown_token_removals = 0;
    // One counter serves all pages, so a token is not repeated between them, and zero, the value
    // of an untouched token, is not handed out.
    std::int64_t next_token = 1;
    json environment_requests = json::array();
    json controller_requests = json::array();
    // In the order the controllers were completed, which is the index a command's "page" refers
    // to. Entries stay after their controller is gone, so a report still covers closed pages.
    std::vector<std::shared_ptr<PageState>> pages;
    HWND task_window = nullptr;
    json browser_failure = nullptr;
    // The responses alive now, which lets put_Response refuse a pointer that did not come from
    // here.
    std::set<ICoreWebView2WebResourceResponse*> responses;
};

// Built on first use, so nothing depends on the order in which static objects are initialised.
State& state() {
    static State value;
    return value;
}

// A call asked to fail does, leaving error information behind as a real runtime would.
bool fails(const std::string& step) {
    // Asking does not use the entry up: a step goes on failing until another configure replaces
    // the set.
    if (!state().failing.count(step)) return false;
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        const std::wstring text = widen("stand-in failure at " + step);
        create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            // SetErrorInfo keeps its own reference, so both local ones are released. The error
            // information belongs to the calling thread, and that is where the
            // "error_info_pending" command has to look for it.
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return true;
}

// The caller owns the copy and frees it with CoTaskMemFree. The extra element is for the
// terminator: "abc" takes four wchar_t, 8 bytes on Windows. The result is null when the allocation
// fails.
LPWSTR co_task_copy(const std::string& text) {
    const std::wstring wide = widen(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy) wcscpy(copy, wide.c_str());
    return copy;
}

// Takes a counted reference on a program's handler. Each one needs exactly one let_go(), or
// handlers_held stays above zero and DllCanUnloadNow keeps refusing.
void hold(IUnknown* handler) {
    handler->AddRef();
    ++state().handlers_held;
}

// The count goes down first because Release may destroy the handler and run the program's code,
// which should already find the count settled.
void let_go(IUnknown* handler) {
    --state().handlers_held;
    handler->Release();
}

// The getters and setters of the event arguments.
HRESULT give_string(const char* step, const std::string& value, LPWSTR* out) {
    // The null check comes before the failure step, and the output is cleared between them, so a
    // caller that frees the string after a failure frees null and not a stray pointer.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (fails(step)) return E_FAIL;
    *out = co_task_copy(value);
    return S_OK;
}

HRESULT give_flag(BOOL value, BOOL* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// A failed step leaves the flag as it was. If "put_Cancel" is set to fail, for example, the
// navigation is not cancelled and ends up among the loaded ones.
HRESULT take_flag(const char* step, BOOL value, BOOL& into) {
    if (fails(step)) return E_FAIL;
    into = value;
    return S_OK;
}

LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTaskMessage) {
        // Takes back the function that post_task() put on the heap, so it is freed however the
        // call ends.
        std::unique_ptr<std::function<void()>> task(
            reinterpret_cast<std::function<void()>*>(lparam));
        // Lowered before the task runs: the count covers waiting tasks, not the running one, and
        // whatever the task posts itself is counted anew.
        --state().pending_tasks;
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

constexpr wchar_t kTaskClass[] = L"QuorbelStandInTasks";

// Makes the window on first use. It belongs to the thread that first asks, and only that thread's
// message loop delivers the tasks, which is why create_environment() calls this before any browser
// thread can post.
HWND task_window() {
    if (!state().task_window) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = task_window_proc;
        wc.hInstance = dll_instance;
        wc.lpszClassName = kTaskClass;
        RegisterClassW(&wc);
        // HWND_MESSAGE makes a message-only window: it is not shown, is not enumerated and
        // receives no broadcasts.
        state().task_window = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, dll_instance, nullptr);
    }
    return state().task_window;
}

// The objects handed out count themselves, so that a test can see that all came back.
template <typename Interface, std::size_t IidCount = 1>
class Counted : public ComObject<Interface, IidCount> {
  public:
    using ComObject<Interface, IidCount>::ComObject;

  protected:
    // Every derived constructor must call this once. The destructor lowers the count regardless,
    // so a class that left it out would drive `live` below zero.
    void count() { ++state().live; }
    ~Counted() override { --state().live; }
};

// Carries the message as JSON text exactly as it was given, without parsing it.
class MessageArgs final : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    explicit MessageArgs(std::string json_text)
        : Counted(IID_ICoreWebView2WebMessageReceivedEventArgs), json_(std::move(json_text)) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        return give_string("get_WebMessageAsJson", json_, out);
    }

  private:
    std::string json_;
};

// Starts out not cancelled. raise_navigation() reads the flag back after the last handler has run,
// so with several handlers the last put_Cancel decides.
class NavigationArgs final : public Counted<ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit NavigationArgs(std::string uri)
        : Counted(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        return give_string("NavigationStarting.get_Uri", uri_, out);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return give_flag(cancel_, out); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        return take_flag("put_Cancel", value, cancel_);
    }

  private:
    std::string uri_;
    BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowArgs(std::string uri)
        : Counted(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        return give_string("NewWindowRequested.get_Uri", uri_, out);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        return take_flag("NewWindowRequested.put_Handled", value, handled_);
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give_flag(handled_, out); }

  private:
    std::string uri_;
    BOOL handled_ = FALSE;
};

// Carries one key event. The modifiers are not part of it; fire() puts those into the thread's
// keyboard state instead.
class KeyArgs final : public Counted<ICoreWebView2AcceleratorKeyPressedEventArgs> {
  public:
    KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key)
        : Counted(IID_ICoreWebView2AcceleratorKeyPressedEventArgs), kind_(kind), key_(key) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
        if (!out) return E_POINTER;
        if (fails("get_KeyEventKind")) return E_FAIL;
        *out = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
        if (!out) return E_POINTER;
        if (fails("get_VirtualKey")) return E_FAIL;
        *out = key_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give_flag(handled_, out); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        return take_flag("AcceleratorKeyPressed.put_Handled", value, handled_);
    }

  private:
    COREWEBVIEW2_KEY_EVENT_KIND kind_;
    UINT key_;
    BOOL handled_ = FALSE;
};

class ResourceRequest final : public Counted<ICoreWebView2WebResourceRequest> {
  public:
    explicit ResourceRequest(std::string uri)
        : Counted(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        return give_string("WebResourceRequested.get_Uri", uri_, out);
    }

  private:
    std::string uri_;
};

// A response made by the environment; the runtime takes only its own.
class ResourceResponse final : public Counted<ICoreWebView2WebResourceResponse> {
  public:
    ResourceResponse(IStream* content, int status, std::string headers)
        : Counted(IID_ICoreWebView2WebResourceResponse),
          content_(content),
          status_(status),
          headers_(std::move(headers)) {
        count();
        // A response may be made without a stream, and then its body is empty. Otherwise the
        // stream is kept alive until the response goes.
        if (content_) content_->AddRef();
        state().responses.insert(this);
    }
    ~ResourceResponse() override {
        // Taken out before the memory goes, so that a stale pointer is no longer accepted by
        // put_Response.
        state().responses.erase(this);
        if (content_) content_->Release();
    }

    /// The response as the page gets it: the stream read from its start.
    ResourceAnswer answer() const {
        ResourceAnswer out{status_, {}, {}};
        std::string_view lines = headers_;
        while (!lines.empty()) {
            // Without a line end, find() gives npos and the rest is the line. "A: 1\r\nB: 2" first
            // gives end 4 and drops 6 characters; then "B: 2" gives end 4 again, and the limit on
            // the next line drops just those 4.
            const std::size_t end = std::min(lines.find("\r\n"), lines.size());
            const std::string_view line = lines.substr(0, end);
            lines.remove_prefix(std::min(end + 2, lines.size()));
            const std::size_t colon = line.find(':');
            // Blank lines and lines without a colon are left out.
            if (colon == std::string_view::npos) continue;
            // Only the first colon divides, so "X: a:b" gives the name "X" and the value "a:b"
            // once leading spaces are removed.
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        if (!content_) return out;
        // The program may have left the position at the end after writing, and answer() may be
        // called again, so each reading begins at the start.
        content_->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        char chunk[16384];
        ULONG got = 0;
        // Ends on an error or on a read of no bytes. A memory stream of 40000 bytes comes as
        // 16384, 16384 and 7232, then 0. An error part way leaves the body with what was read so
        // far.
        while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0)
            out.body.append(chunk, got);
        return out;
    }

  private:
    IStream* content_;
    int status_;
    std::string headers_;
};

// Holds one reference on the response put last. A handler may replace it or take it back with
// null.
class ResourceArgs final : public Counted<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    explicit ResourceArgs(std::string uri)
        : Counted(IID_ICoreWebView2WebResourceRequestedEventArgs), uri_(std::move(uri)) {
        count();
    }
    ~ResourceArgs() override {
        if (response_) response_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A failing step leaves the output null, as it was cleared before.
        if (fails("get_Request")) return E_FAIL;
        *out = new ResourceRequest(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // answer() casts the stored pointer to ResourceResponse, so only objects in this set may
        // get that far. Null is let through and means no response.
        if (response && !state().responses.count(response)) return E_INVALIDARG;
        if (fails("put_Response")) return E_FAIL;
        // The new reference is taken before the old one is dropped. Putting the same response
        // twice could otherwise destroy it in between.
        if (response) response->AddRef();
        if (response_) response_->Release();
        response_ = response;
        return S_OK;
    }
    std::optional<ResourceAnswer> answer() const {
        if (!response_) return std::nullopt;
        // The cast rests on the check in put_Response: every pointer stored there came from the
        // set of ResourceResponse objects.
        return static_cast<const ResourceResponse*>(response_)->answer();
    }

  private:
    std::string uri_;
    ICoreWebView2WebResourceResponse* response_ = nullptr;
};

// Whether `text` matches `pattern`, where '*' stands for any run of characters, as the
// runtime's resource filters do.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // `p` and `t` walk the pattern and the text. `star` remembers the last '*' seen and `resume`
    // the place in the text where its run currently ends, so a mismatch can go back there.
    // Characters are compared exactly, case included.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing, and the walk goes on with the pattern after it.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one character more and the rest is tried again. For "a*bc" on
            // "abbc", 'c' fails against the second 'b'; `resume` goes from 1 to 2, and "bc" then
            // matches to the end. Earlier stars need no second try, since the last one can take up
            // any extra text.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the text used up, only stars may remain, each standing for nothing: "a*" matches "a",
    // while "ab" does not. An empty pattern matches only an empty text.
    return p == pattern.size();
}

// The common part of the add_ methods. All checks come before any change, so a refused call leaves
// the token untouched and no reference behind.
HRESULT add_registration(PageState& page, const char* event, IUnknown* handler,
                         EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    if (page.closed) return kInvalidState;
    if (fails(std::string("add_") + event)) return E_FAIL;
    token->value = state().next_token++;
    // Balanced by remove_registration(), or by Close for whatever is still registered then.
    hold(handler);
    page.registrations.push_back({event, token->value, handler});
    page.registered.push_back(event);
    return S_OK;
}

HRESULT remove_registration(PageState& page, const char* event, EventRegistrationToken token) {
    for (auto it = page.registrations.begin(); it != page.registrations.end(); ++it) {
        // The event must match as well as the token, so a token passed to the wrong remove_ method
        // removes nothing.
        if (it->event == event && it->token == token.value) {
            IUnknown* handler = it->handler;
            // The entry leaves the list before its handler is released, because the release may
            // run program code that comes back to this list and would upset the iterator.
            page.registrations.erase(it);
            page.removed.push_back(event);
            let_go(handler);
            return S_OK;
        }
    }
    // Still reported as success to the program, but counted so that a test can notice. Removing a
    // handler after Close also lands here, since Close has emptied the list.
    ++state().unknown_token_removals;
    return S_OK;
}

// The handlers registered for `event`, each held while it runs.
std::vector<IUnknown*> handlers_of(const PageState& page, const std::string& event) {
    // A copy of the list lets a handler add or remove registrations, or close the page, while the
    // event runs. These references are short-lived and do not enter handlers_held.
    std::vector<IUnknown*> result;
    for (const auto& r : page.registrations) {
        if (r.event == event) {
            r.handler->AddRef();
            result.push_back(r.handler);
        }
    }
    return result;
}

// Runs an event's handlers in the order they were registered.
template <typename Handler, typename Sender, typename Args>
void invoke_each(const PageState& page, const std::string& event, Sender* sender, Args* args) {
    // The set is fixed when the event starts: a handler that an earlier one removes still runs
    // this time, and one added meanwhile waits for the next event.
    for (IUnknown* handler : handlers_of(page, event)) {
        // Correct only while `Handler` is the type that the add_ method for this event name
        // accepts. The handler's result is not looked at.
        static_cast<Handler*>(handler)->Invoke(sender, args);
        handler->Release();
    }
}

// Runs NavigationStarting through the page's handlers; whether one cancelled the navigation.
bool raise_navigation(PageState& page, const std::string& uri) {
    // The raise functions share this shape: make the arguments, run the handlers, read the
    // outcome, then release. The outcome has to be read before Release, which may destroy the
    // arguments.
    auto* args = new NavigationArgs(uri);
    invoke_each<ICoreWebView2NavigationStartingEventHandler>(page, "NavigationStarting",
                                                             page.webview, args);
    BOOL cancel = FALSE;
    args->get_Cancel(&cancel);
    args->Release();
    (cancel ? page.cancelled : page.loaded).push_back(uri);
    return cancel;
}

void raise_message(PageState& page, const std::string& json_text) {
    auto* args = new MessageArgs(json_text);
    invoke_each<ICoreWebView2WebMessageReceivedEventHandler>(page, "WebMessageReceived",
                                                             page.webview, args);
    args->Release();
}

// Runs NewWindowRequested; whether a handler marked it handled.
bool raise_new_window(PageState& page, const std::string& uri) {
    auto* args = new NewWindowArgs(uri);
    invoke_each<ICoreWebView2NewWindowRequestedEventHandler>(page, "NewWindowRequested",
                                                             page.webview, args);
    BOOL handled = FALSE;
    args->get_Handled(&handled);
    args->Release();
    return handled != FALSE;
}

// Runs AcceleratorKeyPressed; whether a handler marked it handled.
bool raise_key(PageState& page, COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) {
    // The sender is the controller here, not the web view as in the other events, because the
    // controller is where this event is registered.
    auto* args = new KeyArgs(kind, key);
    invoke_each<ICoreWebView2AcceleratorKeyPressedEventHandler>(page, "AcceleratorKeyPressed",
                                                                page.controller, args);
    BOOL handled = FALSE;
    args->get_Handled(&handled);
    args->Release();
    return handled != FALSE;
}

// Runs WebResourceRequested when a filter covers `uri`: the response a handler put, if any.
std::optional<ResourceAnswer> raise_resource(PageState& page, const std::string& uri) {
    // Without a matching filter the handlers are not called and nothing is added to `intercepted`,
    // even if some are registered.
    if (!std::ranges::any_of(page.resource_filters, [&](const std::string& filter) {
            return wildcard_match(filter, uri);
        }))
        return std::nullopt;
    auto* args = new ResourceArgs(uri);
    invoke_each<ICoreWebView2WebResourceRequestedEventHandler>(page, "WebResourceRequested",
                                                               page.webview, args);
    // The answer is a full copy of status, headers and body, so it outlasts the arguments and the
    // response they hold.
    auto answer = args->answer();
    args->Release();
    // Logged even when no handler put a response; the status is then null.
    page.intercepted.push_back({{"uri", uri}, {"status", answer ? json(answer->status) : json()}});
    return answer;
}

bool PageState::navigation_starting(const std::string& uri) {
    // A closed page short-circuits to "cancelled" without raising the event, so neither navigation
    // list grows.
    return closed || raise_navigation(*this, uri);
}

void PageState::web_message(const std::string& json_text) {
    if (!closed) raise_message(*this, json_text);
}

void PageState::new_window_requested(const std::string& uri) {
    if (!closed) raise_new_window(*this, uri);
}

bool PageState::accelerator_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) {
    // The controller is needed as the event's sender, and the pointer is null once the controller
    // has been destroyed. A key then counts as not handled.
    return !closed && controller && raise_key(*this, kind, key);
}

std::optional<ResourceAnswer> PageState::resource_requested(const std::string& uri) {
    if (closed) return std::nullopt;
    // As with the runtime, a host mapped to a folder is served from it, unseen by the handlers.
    HostMappings mappings;
    // Only whether the host is mapped matters here, so the folders are left empty. request() fills
    // them in when it serves the file.
    for (const auto& [host, mapping] : hosts.items()) mappings[host] = "";
    // Any answer but NotMapped means the mapped folder is responsible, even for a file it does not
    // have.
    if (!std::holds_alternative<NotMapped>(resolve_virtual_host(mappings, uri)))
        return std::nullopt;
    return raise_resource(*this, uri);
}

// A view on the page's settings map; the values live in the page, so they can still be reported
// after this object is gone.
class Settings final : public Counted<ICoreWebView2Settings> {
  public:
    explicit Settings(std::shared_ptr<PageState> page)
        : Counted(IID_ICoreWebView2Settings), page_(std::move(page)) {
        count();
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* out) override {
        return get("AreDefaultScriptDialogsEnabled", out);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
        return put("AreDefaultScriptDialogsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* out) override {
        return get("IsStatusBarEnabled", out);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
        return put("IsStatusBarEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* out) override {
        return get("AreDevToolsEnabled", out);
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        return put("AreDevToolsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* out) override {
        return get("AreDefaultContextMenusEnabled", out);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return put("AreDefaultContextMenusEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* out) override {
        return get("IsZoomControlEnabled", out);
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
        return put("IsZoomControlEnabled", value);
    }

  private:
    HRESULT get(const char* name, BOOL* out) {
        if (!out) return E_POINTER;
        *out = page_->settings[name];
        return S_OK;
    }
    HRESULT put(const char* name, BOOL value) {
        // The step is named after the method, for example "put_IsZoomControlEnabled". The getters
        // have no such step.
        if (fails(std::string("put_") + name)) return E_FAIL;
        // Any nonzero value is stored as TRUE.
        page_->settings[name] = value ? TRUE : FALSE;
        return S_OK;
    }

    std::shared_ptr<PageState> page_;
};

// The program's view of a page. It checks arguments, the closed page and the failing steps in that
// order, then passes the work to the page's engine. It owns one Settings object, which every
// get_Settings call hands out again.
class WebView final : public Counted<ICoreWebView2_3, 3> {
  public:
    explicit WebView(std::shared_ptr<PageState> page)
        : Counted({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3}),
          page_(std::move(page)),
          settings_(new Settings(page_)) {
        count();
        page_->webview = this;
    }
    ~WebView() override {
        page_->webview = nullptr;
        settings_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Lets a test play a runtime without this interface; the older ones are still answered.
        // The set is read directly and not through fails(), so no error information is left
        // behind.
        if (IsEqualIID(iid, IID_ICoreWebView2_3) && state().failing.count("ICoreWebView2_3")) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return Counted::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (page_->closed) return kInvalidState;
        if (fails("get_Settings")) return E_FAIL;
        // The caller gets a reference of its own, besides the one released in the destructor.
        settings_->AddRef();
        *out = settings_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!uri) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("Navigate")) return E_FAIL;
        page_->engine->navigate(narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (!html) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("NavigateToString")) return E_FAIL;
        page_->engine->navigate_to_string(narrow(html));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return add_registration(*page_, "NavigationStarting", handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return remove_registration(*page_, "NavigationStarting", token);
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (!script) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("ExecuteScript")) return E_FAIL;
        std::function<void(HRESULT, const std::string&)> done;
        // The program may pass no handler. `done` then stays empty, and a scripted engine records
        // the script without using up a result.
        if (handler) {
            // Held until the completion has run and let go there, so the engine has to call `done`
            // exactly once.
            hold(handler);
            done = [handler](HRESULT result, const std::string& value) {
                // Fails the completion after ExecuteScript itself has succeeded, whereas the step
                // "ExecuteScript" fails the call. The handler gets a null text with a failed
                // result.
                if (fails("script_completion")) result = E_FAIL;
                const std::wstring text = widen(value);
                handler->Invoke(result, SUCCEEDED(result) ? text.c_str() : nullptr);
                let_go(handler);
            };
        }
        page_->engine->execute_script(narrow(script), std::move(done));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return add_registration(*page_, "WebMessageReceived", handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return remove_registration(*page_, "WebMessageReceived", token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return add_registration(*page_, "NewWindowRequested", handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return remove_registration(*page_, "NewWindowRequested", token);
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return add_registration(*page_, "WebResourceRequested", handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return remove_registration(*page_, "WebResourceRequested", token);
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (!uri) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("AddWebResourceRequestedFilter")) return E_FAIL;
        // Every kind of resource is filtered alike here.
        (void)context;
        // Filters add up, and one given twice is listed twice. A request needs to match only one
        // of them.
        page_->resource_filters.push_back(narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
        LPCWSTR host, LPCWSTR folder, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) override {
        if (!host || !folder) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("SetVirtualHostNameToFolderMapping")) return E_FAIL;
        // Mapping a host again replaces its entry. The page's record and the engine must both be
        // told, since request() reads the one and a browser page relies on the other.
        page_->hosts[narrow(host)] = {{"folder", narrow(folder)}, {"access", access}};
        page_->engine->map_host(narrow(host), std::filesystem::path(folder));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) override {
        if (!host) return E_INVALIDARG;
        if (page_->closed) return kInvalidState;
        if (fails("ClearVirtualHostNameToFolderMapping")) return E_FAIL;
        // Erasing a host that is not mapped does nothing, but the call is still logged and passed
        // on.
        page_->hosts.erase(narrow(host));
        page_->host_clears.push_back(narrow(host));
        page_->engine->map_host(narrow(host), std::nullopt);
        return S_OK;
    }

  private:
    std::shared_ptr<PageState> page_;
    Settings* settings_;
};

// Owns the page's web view and drives size, visibility and colour. The getters for these answer
// from the page's record, also after Close; the setters refuse a closed page.
class Controller final : public Counted<ICoreWebView2Controller2, 2> {
  public:
    explicit Controller(std::shared_ptr<PageState> page)
        : Counted({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}),
          page_(std::move(page)),
          webview_(new WebView(page_)) {
        count();
        page_->controller = this;
    }
    ~Controller() override {
        page_->controller = nullptr;
        // Covers a program that drops its controller without calling Close. After a Close this is
        // a second call, so engines must accept being closed twice.
        page_->engine->close();
        // The program may still hold references to the web view, which then outlives this
        // controller and keeps the page through its own pointer.
        webview_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Refuses only the newer interface when asked to, as WebView does with its own.
        if (IsEqualIID(iid, IID_ICoreWebView2Controller2) &&
            state().failing.count("ICoreWebView2Controller2")) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return Counted::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
        if (!out) return E_POINTER;
        *out = page_->visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (page_->closed) return kInvalidState;
        if (fails("put_IsVisible")) return E_FAIL;
        page_->visible = visible ? TRUE : FALSE;
        page_->engine->set_visible(visible);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
        if (!out) return E_POINTER;
        *out = page_->bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (page_->closed) return kInvalidState;
        if (fails("put_Bounds")) return E_FAIL;
        page_->bounds = bounds;
        page_->engine->set_bounds(bounds);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                              EventRegistrationToken* token) override {
        return add_registration(*page_, "AcceleratorKeyPressed", handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return remove_registration(*page_, "AcceleratorKeyPressed", token);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing again is a success and does nothing.
        if (page_->closed) return S_OK;
        // Set first, so that anything called from here on, such as code run when a handler is
        // released, already finds the page closed.
        page_->closed = true;
        page_->engine->close();
        // Closing ends every registration still held.
        auto left = std::move(page_->registrations);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        page_->registrations.clear();
        // Goes through the local list, so a handler's destructor cannot disturb the loop by
        // touching the page. These handlers are not added to `removed`, which shows only what the
        // program removed itself.
        for (const auto& r : left) let_go(r.handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (page_->closed) return kInvalidState;
        if (fails("get_CoreWebView2")) return E_FAIL;
        webview_->AddRef();
        *out = webview_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
        // Opaque white until a colour has been put; the report shows null in that case.
        if (!out) return E_POINTER;
        *out = page_->background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        if (page_->closed) return kInvalidState;
        if (fails("put_DefaultBackgroundColor")) return E_FAIL;
        page_->background = colour;
        page_->engine->set_background(colour);
        return S_OK;
    }

  private:
    std::shared_ptr<PageState> page_;
    WebView* webview_;
};

// Hands a made page to the program's handler: the page joins the report, its controller goes to
// the handler.
void complete_controller(std::shared_ptr<PageState> page,
                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    // Joined before the handler runs, so commands sent from inside the handler already find the
    // page.
    state().pages.push_back(page);
    auto* controller = new Controller(page);
    handler->Invoke(S_OK, controller);
    // Drops the reference from `new`. A handler that wants to keep the controller must have taken
    // its own; otherwise the controller is destroyed here and the engine closed.
    controller->Release();
}

class Environment final : public Counted<ICoreWebView2Environment> {
  public:
    /// A scripted environment without a browser, a browser one with it.
    explicit Environment(std::shared_ptr<Browser> browser)
        : Counted(IID_ICoreWebView2Environment), browser_(std::move(browser)) {
        count();
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler) return E_POINTER;
        if (fails("CreateCoreWebView2Controller")) return E_FAIL;
        // Window handles are recorded as integers so that JSON can carry them and a test can
        // compare them.
        state().controller_requests.push_back(reinterpret_cast<std::uintptr_t>(parent));
        // Each path below ends in one let_go(), whether the completion succeeds or fails.
        hold(handler);
        auto page = std::make_shared<PageState>();
        page->parent = parent;
        if (browser_) {
            create_browser_page(browser_, parent, page,
                                [page, handler](std::unique_ptr<PageEngine> engine) {
                                    // The engine is null when no browser page could be made; the
                                    // program sees the same failure as for the step
                                    // "controller_completion".
                                    if (engine && !fails("controller_completion")) {
                                        page->engine = std::move(engine);
                                        complete_controller(page, handler);
                                    } else {
                                        handler->Invoke(E_FAIL, nullptr);
                                    }
                                    let_go(handler);
                                });
            return S_OK;
        }
        // Posted instead of called, so the handler runs only after CreateCoreWebView2Controller
        // has returned.
        post_task([page, handler] {
            if (fails("controller_completion")) {
                handler->Invoke(E_FAIL, nullptr);
            } else {
                // The page owns its engine, and the engine keeps only a weak pointer back; a
                // shared one would keep both alive for good.
                page->engine = make_scripted_engine(state().script_results, page);
                complete_controller(page, handler);
            }
            let_go(handler);
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        // The reason phrase is ignored, and missing headers count as none.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (fails("CreateWebResourceResponse")) return E_FAIL;
        *out = new ResourceResponse(content, status, headers ? narrow(headers) : "");
        return S_OK;
    }

  private:
    std::shared_ptr<Browser> browser_;
};

// Finishes a creation that was begun with hold(handler) and gives that hold back on both paths. An
// empty browser pointer makes a scripted environment.
void complete_environment(std::shared_ptr<Browser> browser,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (fails("environment_completion")) {
        handler->Invoke(E_FAIL, nullptr);
    } else {
        auto* environment = new Environment(std::move(browser));
        handler->Invoke(S_OK, environment);
        // As with controllers, the environment lives on only if the handler took a reference.
        environment->Release();
    }
    let_go(handler);
}

// QUORBEL_STAND_IN_ENGINE=browser makes every page a real Chromium page.
bool browser_engine_wanted() {
    // Read at each creation, so a test can change the engine between environments in one process.
    return env_utf8("QUORBEL_STAND_IN_ENGINE").value_or("") == "browser";
}

// Behind both entry points; `entry` records which one was used. A success here only means that the
// handler will be called later.
HRESULT create_environment(const char* entry, bool check_running_instance, int runtime_kind,
                           PCWSTR user_data,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    // Recorded before the failure step, so attempts that are made to fail also appear in the
    // report.
    state().environment_requests.push_back({{"entry", entry},
                                            {"check_running_instance", check_running_instance},
                                            {"runtime_kind", runtime_kind},
                                            {"user_data", user_data ? narrow(user_data) : ""}});
    if (fails("environment")) return E_FAIL;
    // Tasks are posted to this thread from the browser's threads too: its window must be there.
    task_window();
    hold(handler);
    if (!browser_engine_wanted()) {
        post_task([handler] { complete_environment(nullptr, handler); });
        return S_OK;
    }
    std::error_code ec;
    // A missing or empty folder falls back to one under the temporary directory. The error code
    // keeps a failing lookup from throwing out through the COM call.
    const std::filesystem::path folder =
        user_data && *user_data ? std::filesystem::path(user_data)
                                : std::filesystem::temp_directory_path(ec) / "QuorbelStandIn";
    start_browser(folder, [handler](std::shared_ptr<Browser> browser,
                                    std::optional<ChromiumFailure> failure) {
        if (failure) {
            // Kept for the report, as the handler receives only an HRESULT. A later success does
            // not clear it.
            state().browser_failure = {
                {"stage", failure->stage == ChromiumFailure::Stage::Launch ? "launch" : "connect"},
                {"message", failure->message}};
            handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
            let_go(handler);
            return;
        }
        complete_environment(std::move(browser), handler);
    });
    return S_OK;
}

// Puts a page's record into JSON. "held" is the number of live registrations, which should be read
// next to the logs "registered" and "removed".
json page_report(const PageState& page) {
    json entry{
        {"parent", reinterpret_cast<std::uintptr_t>(page.parent)},
        {"closed", page.closed},
        {"visible", page.visible != FALSE},
        {"bounds", {page.bounds.left, page.bounds.top, page.bounds.right, page.bounds.bottom}},
        {"registered", page.registered},
        {"removed", page.removed},
        {"held", page.registrations.size()},
        {"hosts", page.hosts},
        {"host_clears", page.host_clears},
        {"loaded", page.loaded},
        {"cancelled", page.cancelled},
        {"resource_filters", page.resource_filters},
        {"intercepted", page.intercepted}};
    entry["background"] = nullptr;
    // Null in the report tells "never set" apart from a colour that happens to equal the default.
    if (page.background) {
        const auto& c = *page.background;
        entry["background"] = {c.A, c.R, c.G, c.B};
    }
    json settings = json::object();
    for (const auto& [name, value] : page.settings) settings[name] = value != FALSE;
    entry["settings"] = settings;
    // The engine adds its own keys to the same object, so its names must not clash with the ones
    // above.
    page.engine->report(entry);
    return entry;
}

json report() {
    const State& s = state();
    json pages = json::array();
    for (const auto& page : s.pages) pages.push_back(page_report(*page));
    return {{"live", s.live},
            {"handlers_held", s.handlers_held},
            {"pending_tasks", s.pending_tasks.load()},
            {"version_queries", s.version_queries},
            {"unknown_token_removals", s.unknown_token_removals},
            {"environment_requests", s.environment_requests},
            {"browsers", running_browsers()},
            {"browser_failure", s.browser_failure},
            {"controller_requests", s.controller_requests},
            {"pages", pages}};
}

// Sets the thread's keyboard state of one modifier for the duration of an event.
void set_modifier(BYTE* keys, int key, int left, bool down) {
    // The high bit marks a key as down in the keyboard state table. The general key and its left
    // variant are set together, so code asking for either gets the same answer.
    const BYTE value = down ? 0x80 : 0;
    keys[key] = value;
    keys[left] = value;
}

// Raises an event on a page directly, without its engine. After Close no handlers are left, so
// "invoked" is then 0.
json fire(const json& command) {
    const std::size_t index = command.value("page", 0u);
    if (index >= state().pages.size()) return {{"error", "no such page"}};
    PageState& page = *state().pages[index];
    const std::string event = command.value("event", "");
    std::size_t registered = 0;
    // Counted before the event is raised, because the handlers may change the registrations. Each
    // match adds 1.
    for (const auto& r : page.registrations) registered += r.event == event;
    json answer{{"invoked", registered}};
    if (event == "WebMessageReceived") {
        raise_message(page, command.value("json", ""));
    } else if (event == "NavigationStarting") {
        answer["cancel"] = raise_navigation(page, command.value("uri", ""));
    } else if (event == "NewWindowRequested") {
        answer["handled"] = raise_new_window(page, command.value("uri", ""));
    } else if (event == "AcceleratorKeyPressed") {
        // The event carries no modifiers, so they are set in the calling thread's keyboard state,
        // where GetKeyState finds them. All three are written, so a key that is really held down
        // does not leak into the test.
        BYTE saved[256]{};
        GetKeyboardState(saved);
        BYTE keys[256];
        std::copy(std::begin(saved), std::end(saved), std::begin(keys));
        set_modifier(keys, VK_CONTROL, VK_LCONTROL, command.value("ctrl", false));
        set_modifier(keys, VK_SHIFT, VK_LSHIFT, command.value("shift", false));
        set_modifier(keys, VK_MENU, VK_LMENU, command.value("alt", false));
        SetKeyboardState(keys);
        answer["handled"] =
            raise_key(page, static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(command.value("kind", 0)),
                      command.value("key", 0u));
        // Put back afterwards so that later input on this thread does not see the made-up
        // modifiers.
        SetKeyboardState(saved);
    } else {
        return {{"error", "no such event"}};
    }
    return answer;
}

// A page's request for `uri`, as the runtime answers it: the program's resource handler first,
// then the page's mapped folders, else the network.
json request(const json& command) {
    const std::size_t index = command.value("page", 0u);
    if (index >= state().pages.size()) return {{"error", "no such page"}};
    PageState& page = *state().pages[index];
    const std::string uri = command.value("uri", "");
    // Defaults for an answer without a body or a Content-Type header.
    json answer{{"body", ""}, {"content_type", nullptr}};
    if (auto handled = page.resource_requested(uri)) {
        answer["by"] = "handler";
        answer["status"] = handled->status;
        // Bodies may be any bytes, while JSON text has to be UTF-8, hence base64.
        answer["body"] = base64_encode(handled->body);
        for (const auto& [name, value] : handled->headers)
            if (equals_ascii_nocase(name, "Content-Type")) answer["content_type"] = value;
        return answer;
    }
    HostMappings mappings;
    for (const auto& [host, mapping] : page.hosts.items())
        mappings[host] = std::filesystem::path(widen(mapping["folder"].get<std::string>()));
    const HostAnswer served = resolve_virtual_host(mappings, uri);
    // Answers with "by" alone, as nothing was fetched.
    if (std::holds_alternative<NotMapped>(served)) return {{"by", "network"}};
    answer["by"] = "folder";
    std::string bytes;
    // A file that was found and read gives 200. Every other answer of a mapped host, including a
    // file that cannot be read, becomes 404 and does not go on to the network.
    if (const auto* file = std::get_if<HostFile>(&served);
        file && !read_file_bytes(file->path, std::numeric_limits<std::size_t>::max(), bytes)) {
        answer["status"] = 200;
        answer["body"] = base64_encode(bytes);
    } else {
        answer["status"] = 404;
    }
    return answer;
}

// Carries out one command. Missing fields take defaults, and fields of the wrong type throw, which
// quorbel_stand_in() turns into an error answer.
json run(const json& command) {
    const std::string op = command.value("op", "");
    State& s = state();
    if (op == "configure") {
        // The new set replaces the old one, so an empty list ends all failures. Fields that are
        // not given keep their values.
        if (command.contains("fail")) s.failing = command["fail"].get<std::set<std::string>>();
        if (command.contains("version")) s.version = command["version"].get<std::string>();
        // Assigned through the pointer, not by replacing it, so the engines already sharing the
        // array see the new results.
        if (command.contains("script_results")) *s.script_results = command["script_results"];
        return json::object();
    }
    if (op == "report") return report();
    if (op == "fire") return fire(command);
    if (op == "evaluate") {
        const std::size_t index = command.value("page", 0u);
        if (index >= s.pages.size() || !s.pages[index]->engine) return {{"error", "no such page"}};
        auto value = s.pages[index]->engine->evaluate_now(command.value("script", ""));
        if (!value) return {{"error", value.error()}};
        return {{"value", *value}};
    }
    if (op == "request") return request(command);
    if (op == "error_info_pending") {
        IErrorInfo* info = nullptr;
        // GetErrorInfo also takes the information away from the thread, so asking a second time
        // answers false unless another failure came between.
        const bool pending = GetErrorInfo(0, &info) == S_OK && info;
        if (info) info->Release();
        return {{"pending", pending}};
    }
    return {{"error", "no such op"}};
}

}  // namespace

// Runs the waiting tasks, including those they post, until none is left. It must be called on the
// task window's thread, as PeekMessage sees only that thread's messages. Other messages stay in
// the queue.
void run_posted_tasks() {
    MSG message;
    while (PeekMessageW(&message, task_window(), kTaskMessage, kTaskMessage, PM_REMOVE))
        DispatchMessageW(&message);
}

void post_task(std::function<void()> task) {
    // Counted before posting: from a browser thread, the window's thread could otherwise run the
    // task and lower the count first.
    ++state().pending_tasks;
    auto* heap = new std::function<void()>(std::move(task));
    // Once posted, the function belongs to task_window_proc(). If posting fails it is still owned
    // here, so the count and the memory are both undone.
    if (!PostMessageW(task_window(), kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) {
        --state().pending_tasks;
        delete heap;
    }
}

}  // namespace standin

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) standin::dll_instance = instance;
    return TRUE;
}

HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return standin::create_environment("runtime", check_running_instance, runtime_kind, user_data,
                                       handler);
}

HRESULT STDMETHODCALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (!version) return E_POINTER;
    *version = nullptr;
    // Counted before the failure step, so a query that is made to fail is counted too.
    ++standin::state().version_queries;
    if (standin::fails("version")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = standin::co_task_copy(standin::state().version);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // This entry point has no such arguments, so fixed values fill their places in the recorded
    // request.
    return standin::create_environment("loader", false, 0, user_data, handler);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    auto& s = standin::state();
    // Unloading must wait for live objects, held handlers, waiting tasks and running browsers,
    // since each could still call into this DLL's code.
    if (s.live != 0 || s.handlers_held != 0 || s.pending_tasks != 0 ||
        standin::running_browsers() != 0)
        return S_FALSE;
    standin::unregister_page_window_class();
    if (s.task_window) {
        // The pointer is cleared as well, so that task_window() makes a new window if the DLL is
        // used again.
        DestroyWindow(std::exchange(s.task_window, nullptr));
        // The window has to go first, as a class with a window left cannot be unregistered. A
        // class left behind would point at a window procedure in unloaded code.
        UnregisterClassW(standin::kTaskClass, standin::dll_instance);
    }
    return S_OK;
}

/// Runs one test command (JSON text) and answers JSON text, allocated with CoTaskMemAlloc.
char* quorbel_stand_in(const char* command) {
    nlohmann::json answer;
    try {
        // A null command is parsed as empty text, which is not valid JSON, and so gives an error
        // answer like any other malformed command. Catching here keeps such exceptions from
        // crossing the C interface.
        answer = standin::run(nlohmann::json::parse(command ? command : ""));
    } catch (const std::exception& e) {
        answer = {{"error", e.what()}};
    }
    const std::string text = answer.dump();
    // The extra byte is for the terminator, which memcpy copies along. The result is null when the
    // allocation fails.
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // extern "C"
