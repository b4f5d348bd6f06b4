/*
 * Drives the Edge WebView2 runtime through COM and turns its callbacks into UiEvents. An
 * environment request completes in one handler, which wraps the result; a controller request
 * completes in another, which applies settings, registers five event handlers and posts the
 * finished page. Failure on the way undoes what was registered and posts a null controller. The
 * runtime module is shared by the pending handlers, the environment and the controllers, so it
 * outlives the interfaces they use. Each page also shares one host map between its controller,
 * which fills it, and its resource handler, which reads it.
 */
#include "webview/webview2_backend.h"

#include <shlwapi.h>

#include <array>
#include <utility>

#include "base/utf16.h"
#include "ui/com_object.h"
#include "ui/win32.h"
#include "webview/served_files.h"

namespace fs = std::filesystem;

namespace {

// A failed call is let go; its error information is taken so that it isn't left for the next
// caller to misread.
bool succeeded(HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    ComPtr<IErrorInfo> info;
    (void)GetErrorInfo(0, info.put());
    return false;
}

// Takes over a reference the caller already owns, without AddRef. A borrowed pointer, such as a
// callback argument, needs an AddRef first, or its owner's reference would be released here.
template <typename Interface, typename Object>
ComPtr<Interface> adopt(Object* object) {
    ComPtr<Interface> owned;
    *owned.put() = object;
    return owned;
}

// Another reference to `object`.
template <typename Interface>
ComPtr<Interface> share(Interface* object) {
    // Null passes through and yields an empty pointer.
    if (object) object->AddRef();
    return adopt<Interface>(object);
}

// Asks for another interface of the same object; empty when `object` is null or doesn't support
// `iid`. The IID and the Interface argument have to name the same interface, because the cast
// hides a mismatch from the compiler.
template <typename Interface, typename From>
ComPtr<Interface> query(From* object, const IID& iid) {
    ComPtr<Interface> result;
    if (object && !succeeded(object->QueryInterface(iid, reinterpret_cast<void**>(result.put()))))
        result.reset();
    return result;
}

bool key_down(int virtual_key) {
    // The high bit of the SHORT means held down, which makes the value negative. The low bit is
    // the toggle state: 0x0001 gives 1, so a key that is merely toggled doesn't count.
    return GetKeyState(virtual_key) < 0;
}

class MessageHandler final : public ComObject<ICoreWebView2WebMessageReceivedEventHandler> {
  public:
    explicit MessageHandler(WebPageKind kind)
        : ComObject(IID_ICoreWebView2WebMessageReceivedEventHandler), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs* args) override {
        if (!args) return S_OK;
        // Null from the start, so a getter that fails without writing leaves a defined pointer to
        // hand on.
        LPWSTR json = nullptr;
        const HRESULT hr = args->get_WebMessageAsJson(&json);
        // Taken before the result is checked, so the string is handed over on the failure path as
        // well.
        std::string text = take_co_task_string(json);
        if (succeeded(hr)) post_ui_event(WebMessage{kind_, std::move(text)});
        return S_OK;
    }

  private:
    WebPageKind kind_;
};

// Answers while the runtime waits: the verdict of on_navigation_starting has to reach put_Cancel
// before Invoke returns, so this one can't be deferred through the event queue.
class NavigationHandler final : public ComObject<ICoreWebView2NavigationStartingEventHandler> {
  public:
    NavigationHandler() : ComObject(IID_ICoreWebView2NavigationStartingEventHandler) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                     ICoreWebView2NavigationStartingEventArgs* args) override {
        if (!args) return S_OK;
        LPWSTR uri = nullptr;
        const HRESULT hr = args->get_Uri(&uri);
        const std::string address = take_co_task_string(uri);
        // An address that can't be read can't be allowed either.
        if (!succeeded(hr) || !on_navigation_starting(address))
            (void)succeeded(args->put_Cancel(TRUE));
        return S_OK;
    }
};

class NewWindowHandler final : public ComObject<ICoreWebView2NewWindowRequestedEventHandler> {
  public:
    NewWindowHandler() : ComObject(IID_ICoreWebView2NewWindowRequestedEventHandler) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                     ICoreWebView2NewWindowRequestedEventArgs* args) override {
        if (!args) return S_OK;
        (void)succeeded(args->put_Handled(TRUE));
        // The request is marked as handled before its address is read, so no window opens even
        // when the read fails; the address only decides whether the browser is started.
        LPWSTR uri = nullptr;
        const HRESULT hr = args->get_Uri(&uri);
        const std::string address = take_co_task_string(uri);
        if (succeeded(hr)) on_new_window_requested(address);
        return S_OK;
    }
};

// Asks on_accelerator_key whether the host takes the key, and marks it handled if so. On a failed
// read the key is left to the page.
class KeyHandler final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventHandler> {
  public:
    explicit KeyHandler(WebPageKind kind)
        : ComObject(IID_ICoreWebView2AcceleratorKeyPressedEventHandler), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*,
                                     ICoreWebView2AcceleratorKeyPressedEventArgs* args) override {
        if (!args) return S_OK;
        COREWEBVIEW2_KEY_EVENT_KIND event_kind{};
        UINT key = 0;
        // The range check comes before the narrowing cast: 0x10041 would otherwise turn into 0x41
        // and match another key.
        if (!succeeded(args->get_KeyEventKind(&event_kind)) ||
            !succeeded(args->get_VirtualKey(&key)) || key > 0xFFFF)
            return S_OK;
        // The event carries no modifier flags, so they are read from the keyboard state while the
        // event is being delivered. VK_MENU is the Alt key.
        if (on_accelerator_key(kind_, static_cast<int>(event_kind), static_cast<std::uint16_t>(key),
                               key_down(VK_CONTROL), key_down(VK_SHIFT), key_down(VK_MENU)))
            (void)succeeded(args->put_Handled(TRUE));
        return S_OK;
    }

  private:
    WebPageKind kind_;
};

// Carries the page kind and request along with the pending script, so the result can be matched to
// its asker. A failed run posts nothing, so whoever waits for a ScriptResult can't count on one.
class ScriptHandler final : public ComObject<ICoreWebView2ExecuteScriptCompletedHandler> {
  public:
    ScriptHandler(WebPageKind kind, ScriptRequest request)
        : ComObject(IID_ICoreWebView2ExecuteScriptCompletedHandler),
          kind_(kind),
          request_(request) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR json) override {
        // A null result string is posted as an empty one.
        if (SUCCEEDED(result))
            post_ui_event(ScriptResult{kind_, request_, narrow(json ? json : L"")});
        return S_OK;
    }

  private:
    WebPageKind kind_;
    ScriptRequest request_;
};

// Serves a page's virtual hosts by the rule of served_file. The runtime's own folder mapping
// would serve a folder whole, .git and files that links lead to outside it included, and raises
// no WebResourceRequested for a host it maps: the hosts are this handler's alone.
class ResourceHandler final : public ComObject<ICoreWebView2WebResourceRequestedEventHandler> {
  public:
    // The map is shared, not copied: a host the controller maps later is found here without
    // another registration. The const view keeps this side to reading.
    ResourceHandler(ComPtr<ICoreWebView2Environment> environment,
                    std::shared_ptr<const ServedHosts> hosts)
        : ComObject(IID_ICoreWebView2WebResourceRequestedEventHandler),
          environment_(std::move(environment)),
          hosts_(std::move(hosts)) {}
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs* args) override {
        if (!args) return S_OK;
        ComPtr<ICoreWebView2WebResourceRequest> request;
        std::string address;
        if (succeeded(args->get_Request(request.put())) && request) {
            LPWSTR uri = nullptr;
            const HRESULT hr = request->get_Uri(&uri);
            address = take_co_task_string(uri);
            // The empty address stands for a request whose address is unknown, so that text left
            // by a failed read is never looked up.
            if (!succeeded(hr)) address.clear();
        }
        // A request that can't be read is refused like one for a file that isn't served.
        ComPtr<IStream> content;
        std::wstring headers;
        if (const auto file = served_file_at(*hosts_, address)) {
            // FALSE means the file has to exist and is not created. Denying writers also makes the
            // open fail while another handle has the file open for writing; the page then gets a
            // 404.
            if (succeeded(SHCreateStreamOnFileEx(file->c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                                 FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                                 content.put())))
                headers = L"Content-Type: " + widen(served_content_type(*file));
            else
                content.reset();
        }
        ComPtr<ICoreWebView2WebResourceResponse> response;
        // Decided by the open stream, not by the lookup: a file that passes served_file_at but
        // can't be opened is answered as not found, with empty headers.
        const bool found = static_cast<bool>(content);
        if (succeeded(environment_->CreateWebResourceResponse(content.get(), found ? 200 : 404,
                                                              found ? L"OK" : L"Not Found",
                                                              headers.c_str(), response.put())) &&
            response)
            (void)succeeded(args->put_Response(response.get()));
        return S_OK;
    }

  private:
    ComPtr<ICoreWebView2Environment> environment_;
    std::shared_ptr<const ServedHosts> hosts_;
};

// The five registrations of a page, in the order they are made.
struct Registrations {
    // Slots: 0 messages, 1 navigation, 2 new windows, 3 keys, 4 resources. set_up_page fills them
    // and remove reads them by the same numbers, so both change together. An empty optional means
    // not registered; no token value is reserved for that.
    std::array<std::optional<EventRegistrationToken>, 5> tokens;

    // Handles a partly filled set: if setup stopped after slot 1, just the first two are removed.
    // Slot 3 was registered on the controller, so it goes back there, not to the web view.
    void remove(ICoreWebView2* webview, ICoreWebView2Controller* controller) {
        if (tokens[0]) (void)succeeded(webview->remove_WebMessageReceived(*tokens[0]));
        if (tokens[1]) (void)succeeded(webview->remove_NavigationStarting(*tokens[1]));
        if (tokens[2]) (void)succeeded(webview->remove_NewWindowRequested(*tokens[2]));
        if (tokens[3]) (void)succeeded(controller->remove_AcceleratorKeyPressed(*tokens[3]));
        if (tokens[4]) (void)succeeded(webview->remove_WebResourceRequested(*tokens[4]));
        // Cleared so that a second call removes nothing twice.
        tokens = {};
    }
};

// A live page. Its methods test the interface pointers first, because close() empties them and the
// object may be held by its shared_ptr long after that.
class WebView2Controller final : public WebViewController {
  public:
    WebView2Controller(WebPageKind kind, std::shared_ptr<RuntimeModule> module,
                       ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview,
                       Registrations registrations, std::shared_ptr<ServedHosts> hosts)
        : kind_(kind),
          module_(std::move(module)),
          controller_(std::move(controller)),
          webview_(std::move(webview)),
          registrations_(registrations),
          hosts_(std::move(hosts)) {}
    ~WebView2Controller() override { close(); }

    void set_bounds(const RECT& bounds) override {
        if (controller_) (void)succeeded(controller_->put_Bounds(bounds));
    }
    void set_visible(bool visible) override {
        if (controller_) (void)succeeded(controller_->put_IsVisible(visible ? TRUE : FALSE));
    }
    void set_background(COLORREF colour) override {
        // The background colour belongs to a later interface version. A runtime without it yields
        // an empty pointer, and the page keeps its default colour.
        auto second =
            query<ICoreWebView2Controller2>(controller_.get(), IID_ICoreWebView2Controller2);
        if (!second) return;
        // COLORREF keeps red in its lowest byte, while this struct starts with alpha, so the
        // channels are picked out one by one. RGB(0x0D, 0x11, 0x17) becomes {255, 13, 17, 23}; 255
        // is opaque.
        const COREWEBVIEW2_COLOR value{255, GetRValue(colour), GetGValue(colour),
                                       GetBValue(colour)};
        (void)succeeded(second->put_DefaultBackgroundColor(value));
    }
    bool navigate(const std::string& url) override {
        return webview_ && succeeded(webview_->Navigate(widen(url).c_str()));
    }
    bool navigate_to_string(const std::string& html) override {
        return webview_ && succeeded(webview_->NavigateToString(widen(html).c_str()));
    }
    bool execute_script(const std::string& script, std::optional<ScriptRequest> request) override {
        if (!webview_) return false;
        // Stays null without a request, which tells the runtime that nobody wants the result.
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler;
        if (request)
            handler = adopt<ICoreWebView2ExecuteScriptCompletedHandler>(
                new ScriptHandler(kind_, *request));
        return succeeded(webview_->ExecuteScript(widen(script).c_str(), handler.get()));
    }
    void map_virtual_host(std::string_view host, const fs::path& folder) override {
        if (!webview_) return;
        if (!hosts_->count(host) && !succeeded(webview_->AddWebResourceRequestedFilter(
                                        (L"https://" + widen(host) + L"/*").c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)))
            return;
        hosts_->insert_or_assign(std::string(host), folder);
    }
    void close() override {
        // An empty controller_ marks a closed page, so an explicit close() followed by the
        // destructor's does the work once.
        if (!controller_) return;
        // Handlers come off while both interfaces are still alive, ahead of Close, so they aren't
        // called for a page that is going away.
        if (webview_) registrations_.remove(webview_.get(), controller_.get());
        (void)succeeded(controller_->Close());
        // Releasing an interface runs code of the runtime's DLL, so the module is let go last.
        webview_.reset();
        controller_.reset();
        module_.reset();
    }

  private:
    WebPageKind kind_;
    // Declared before the interface pointers, so it is also destroyed after them, since members
    // are destroyed in reverse order.
    std::shared_ptr<RuntimeModule> module_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    Registrations registrations_;
    std::shared_ptr<ServedHosts> hosts_;
};

// Applies a page's settings and registers its handlers; false at the first failure.
bool set_up_page(WebPageKind kind, ICoreWebView2Controller* controller, ICoreWebView2* webview,
                 ICoreWebView2WebResourceRequestedEventHandler* resources,
                 Registrations& registrations) {
    // On failure `registrations` holds exactly what was made so far, and the caller is expected to
    // remove it and close the controller.
    ComPtr<ICoreWebView2Settings> settings;
    if (!succeeded(webview->get_Settings(settings.put())) || !settings) return false;
    // Settings take effect from the next navigation, so they are applied before the page loads
    // anything. Context menus stay on for the preview alone.
    if (!succeeded(settings->put_IsStatusBarEnabled(FALSE)) ||
        !succeeded(settings->put_AreDevToolsEnabled(FALSE)) ||
        !succeeded(settings->put_IsZoomControlEnabled(FALSE)) ||
        !succeeded(settings->put_AreDefaultScriptDialogsEnabled(FALSE)) ||
        !succeeded(settings->put_AreDefaultContextMenusEnabled(
            kind == WebPageKind::Preview ? TRUE : FALSE)))
        return false;

    EventRegistrationToken token{};
    auto messages = adopt<ICoreWebView2WebMessageReceivedEventHandler>(new MessageHandler(kind));
    if (!succeeded(webview->add_WebMessageReceived(messages.get(), &token))) return false;
    // Each token is stored right after its call succeeds. `token` is reused, so storing it later
    // would lose the earlier registration.
    registrations.tokens[0] = token;
    auto navigations = adopt<ICoreWebView2NavigationStartingEventHandler>(new NavigationHandler);
    if (!succeeded(webview->add_NavigationStarting(navigations.get(), &token))) return false;
    registrations.tokens[1] = token;
    auto windows = adopt<ICoreWebView2NewWindowRequestedEventHandler>(new NewWindowHandler);
    if (!succeeded(webview->add_NewWindowRequested(windows.get(), &token))) return false;
    registrations.tokens[2] = token;
    auto keys = adopt<ICoreWebView2AcceleratorKeyPressedEventHandler>(new KeyHandler(kind));
    if (!succeeded(controller->add_AcceleratorKeyPressed(keys.get(), &token))) return false;
    registrations.tokens[3] = token;
    // This handler comes from the caller because it needs the environment and the host map, which
    // this function doesn't see.
    if (!succeeded(webview->add_WebResourceRequested(resources, &token))) return false;
    registrations.tokens[4] = token;
    return true;
}

// Keeps the module and the environment alive while a controller is being created, even if the
// WebView2Environment that asked is released in the meantime.
class ControllerHandler final
    : public ComObject<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
  public:
    ControllerHandler(WebPageKind kind, std::shared_ptr<RuntimeModule> module,
                      ComPtr<ICoreWebView2Environment> environment)
        : ComObject(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
          kind_(kind),
          module_(std::move(module)),
          environment_(std::move(environment)) {}

    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* made) override {
        // Posted on failure too, with a null controller, so the asker gets an answer either way.
        post_ui_event(WebViewControllerEvent{kind_, install(result, made)});
        return S_OK;
    }

  private:
    std::shared_ptr<WebViewController> install(HRESULT result, ICoreWebView2Controller* made) {
        if (!succeeded(result) || !made) return nullptr;
        // `made` is borrowed for the length of the callback; the added reference is the one adopt
        // takes over.
        made->AddRef();
        auto controller = adopt<ICoreWebView2Controller>(made);
        ComPtr<ICoreWebView2> webview;
        Registrations registrations;
        // A new map for each page, so a host mapped for one page isn't served to another.
        auto hosts = std::make_shared<ServedHosts>();
        auto resources = adopt<ICoreWebView2WebResourceRequestedEventHandler>(
            new ResourceHandler(share(environment_.get()), hosts));
        if (succeeded(controller->get_CoreWebView2(webview.put())) && webview &&
            set_up_page(kind_, controller.get(), webview.get(), resources.get(), registrations)) {
            // The pointers are moved only in this branch, so the clean-up below still finds them
            // filled. The registrations are copied, and the new controller is then responsible for
            // removing them.
            return std::make_shared<WebView2Controller>(kind_, module_, std::move(controller),
                                                        std::move(webview), registrations,
                                                        std::move(hosts));
        }
        // A page that couldn't be set up is taken down again rather than left in its parent.
        if (webview) registrations.remove(webview.get(), controller.get());
        (void)succeeded(controller->Close());
        return nullptr;
    }

    WebPageKind kind_;
    std::shared_ptr<RuntimeModule> module_;
    ComPtr<ICoreWebView2Environment> environment_;
};

class WebView2Environment final : public WebViewEnvironment {
  public:
    WebView2Environment(std::shared_ptr<RuntimeModule> module,
                        ComPtr<ICoreWebView2Environment> environment)
        : module_(std::move(module)), environment_(std::move(environment)) {}

    bool create_controller(WebPageKind kind, HWND parent) override {
        // A true result means only that creation has started; the outcome comes through the
        // handler. The local pointer may go at the end of this function, as the runtime holds its
        // own reference while the call is pending.
        auto handler = adopt<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            new ControllerHandler(kind, module_, share(environment_.get())));
        return succeeded(environment_->CreateCoreWebView2Controller(parent, handler.get()));
    }

  private:
    std::shared_ptr<RuntimeModule> module_;
    ComPtr<ICoreWebView2Environment> environment_;
};

using EnvironmentDone = std::function<void(std::shared_ptr<WebViewEnvironment>)>;

// Passes the outcome on at most once: done_ is emptied by the first completion or by abandon().
class EnvironmentHandler final
    : public ComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  public:
    EnvironmentHandler(std::shared_ptr<RuntimeModule> module, EnvironmentDone done)
        : ComObject(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
          module_(std::move(module)),
          done_(std::move(done)) {}

    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* made) override {
        if (!done_) return S_OK;
        std::shared_ptr<WebViewEnvironment> environment;
        if (succeeded(result) && made) {
            // As with the controller, the borrowed pointer needs its own reference before adopt.
            made->AddRef();
            environment = std::make_shared<WebView2Environment>(
                module_, adopt<ICoreWebView2Environment>(made));
        }
        // Emptied before the call, so a completion that arrives while the callback is running
        // finds nothing to report. The environment is null when creation failed.
        std::exchange(done_, nullptr)(std::move(environment));
        return S_OK;
    }
    /// The request failed: a late completion is not reported.
    void abandon() { done_ = nullptr; }

  private:
    std::shared_ptr<RuntimeModule> module_;
    EnvironmentDone done_;
};

// Relies on runtime_ being non-null, which make_webview2_backend checks before constructing it.
class WebView2Backend final : public WebViewBackend {
  public:
    explicit WebView2Backend(std::unique_ptr<WebView2Runtime> runtime)
        : runtime_(std::move(runtime)) {}

    std::optional<std::string> runtime_version() override {
        auto version = runtime_->version();
        if (!version) return std::nullopt;
        return narrow(*version);
    }

    bool create_environment(const fs::path& user_data, EnvironmentDone done) override {
        auto module = runtime_->module();
        if (!module) return false;
        // The raw pointer is kept beside the owning one because abandon() isn't part of the COM
        // interface. It is valid as long as `owned` lives, which is to the end of this function.
        auto* handler = new EnvironmentHandler(module, std::move(done));
        auto owned = adopt<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler);
        if (succeeded(runtime_->create_environment(*module, user_data, owned.get()))) return true;
        // `done` was moved into the handler, and the runtime might still hold that handler.
        // Emptying it keeps the promise that `done` is never called after a false result.
        handler->abandon();
        return false;
    }

  private:
    std::unique_ptr<WebView2Runtime> runtime_;
};

}  // namespace

std::unique_ptr<WebViewBackend> make_webview2_backend(std::unique_ptr<WebView2Runtime> runtime) {
    // Null stands for no runtime; set_webview_backend accepts it and installs the "none" backend.
    if (!runtime) return nullptr;
    return std::make_unique<WebView2Backend>(std::move(runtime));
}

std::unique_ptr<WebViewBackend> make_system_webview2_backend() {
    return make_webview2_backend(find_webview2_runtime(program_folder(), system_runtime_facts()));
}
