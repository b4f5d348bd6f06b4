/*
 * An in-memory web view backend that shows no page: it records what the program asks for and plays
 * the page's side on demand. Backend, environment and the holder of the record share one
 * ScriptedWebView, whose flags are read at each call, so changing them affects later calls.
 * Controllers are added to that record as they are made, and their outcomes travel back as UI
 * events or through their callbacks. Once closed, a controller ignores or refuses further calls
 * but keeps what it recorded.
 */
#include "webview/webview_scripted.h"

#include "webview/served_files.h"

namespace {

class ScriptedEnvironment final : public WebViewEnvironment {
  public:
    explicit ScriptedEnvironment(std::shared_ptr<ScriptedWebView> record)
        : record_(std::move(record)) {}

    bool create_controller(WebPageKind kind, HWND parent) override {
        std::shared_ptr<ScriptedWebViewController> made;
        if (!record_->controllers_fail) {
            made = std::make_shared<ScriptedWebViewController>(kind, parent);
            record_->controllers.push_back(made);
        }
        // Failure is reported by the same event with a null controller; the return value only
        // tells whether the event was posted.
        return post_ui_event(WebViewControllerEvent{kind, made});
    }

  private:
    std::shared_ptr<ScriptedWebView> record_;
};

class ScriptedBackend final : public WebViewBackend {
  public:
    explicit ScriptedBackend(std::shared_ptr<ScriptedWebView> record)
        : record_(std::move(record)) {}

    std::optional<std::string> runtime_version() override { return record_->version; }

    bool create_environment(
        const std::filesystem::path&,
        std::function<void(std::shared_ptr<WebViewEnvironment>)> done) override {
        if (record_->environment_fails) {
            done(nullptr);
        } else {
            // `done` runs before this function returns, so the caller must be ready for its
            // callback during the call.
            done(std::make_shared<ScriptedEnvironment>(record_));
        }
        return true;
    }

  private:
    std::shared_ptr<ScriptedWebView> record_;
};

}  // namespace

ScriptedWebViewController::ScriptedWebViewController(WebPageKind kind_, HWND parent_)
    : kind(kind_), parent(parent_) {}

void ScriptedWebViewController::set_bounds(const RECT& r) {
    if (!closed) bounds = r;
}

void ScriptedWebViewController::set_visible(bool v) {
    if (!closed) visible = v;
}

void ScriptedWebViewController::set_background(COLORREF colour) {
    if (!closed) background = colour;
}

// Returns true even when the navigation is refused, since the request itself was accepted; the
// refusal shows in `refused`.
bool ScriptedWebViewController::navigate(const std::string& url) {
    if (closed) return false;
    (void)page_navigates(url);
    return true;
}

// Records the document without asking the navigation callback.
bool ScriptedWebViewController::navigate_to_string(const std::string& html) {
    if (closed) return false;
    documents.push_back(html);
    return true;
}

bool ScriptedWebViewController::execute_script(const std::string& script,
                                               std::optional<ScriptRequest> request) {
    if (closed) return false;
    scripts.push_back(script);
    // Only a script with a request takes a prepared result. With "1" and "2" queued, three
    // requests get "1", "2" and then "null", in the order they were made.
    if (request) {
        std::string result = "null";
        if (!script_results.empty()) {
            result = std::move(script_results.front());
            script_results.pop_front();
        }
        post_ui_event(ScriptResult{kind, *request, std::move(result)});
    }
    return true;
}

void ScriptedWebViewController::map_virtual_host(std::string_view host,
                                                 const std::filesystem::path& folder) {
    if (closed) return;
    // Erasing first lets a repeated host take the new folder, because emplacing onto an existing
    // key would keep the old one.
    hosts.erase(std::string(host));
    hosts.emplace(std::string(host), folder);
}

void ScriptedWebViewController::close() {
    closed = true;
}

// Acts as the page sending a message to the program, posted as an event rather than handled within
// the call.
void ScriptedWebViewController::post_message(const std::string& json) {
    if (!closed) post_ui_event(WebMessage{kind, json});
}

// The callback decides first, then the address goes into exactly one of the two lists. Program and
// page navigations both pass through here.
bool ScriptedWebViewController::page_navigates(const std::string& uri) {
    if (closed) return false;
    const bool allowed = on_navigation_starting(uri);
    (allowed ? navigations : refused).push_back(uri);
    return allowed;
}

void ScriptedWebViewController::page_opens_window(const std::string& uri) {
    if (!closed) on_new_window_requested(uri);
}

// Resolves the address against the hosts mapped so far, so a mapping must come before the fetch
// that relies on it.
std::optional<std::filesystem::path> ScriptedWebViewController::page_fetches(std::string_view url) {
    if (closed) return std::nullopt;
    return served_file_at(hosts, url);
}

bool ScriptedWebViewController::press_key(std::uint16_t key, bool ctrl, bool shift, bool alt) {
    return !closed && on_accelerator_key(kind, 0, key, ctrl, shift, alt);
}

// Searches from the newest back and doesn't skip closed controllers; null when none of that kind
// was made.
std::shared_ptr<ScriptedWebViewController> ScriptedWebView::latest(WebPageKind kind) const {
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it)
        if ((*it)->kind == kind) return *it;
    return nullptr;
}

std::unique_ptr<WebViewBackend> make_scripted_webview_backend(
    std::shared_ptr<ScriptedWebView> record) {
    return std::make_unique<ScriptedBackend>(std::move(record));
}
