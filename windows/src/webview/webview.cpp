/*
 * Holds the process-wide backend and one environment per thread, and moves a thread's state from 0
 * through 1 to 2 or 3 as an environment is asked for and arrives. A controller can be requested
 * only once the state's environment is stored, so start_webview_environment comes first. The page
 * hooks at the end turn navigation, new-window and key callbacks into a yes or no, a browser
 * launch or a posted command.
 */
#include "webview/webview.h"

#include "base/env.h"
#include "plan/repo.h"
#include "state/commands.h"
#include "ui/win32.h"

namespace {

class NoneBackend final : public WebViewBackend {
  public:
    std::optional<std::string> runtime_version() override { return std::nullopt; }
    bool create_environment(const std::filesystem::path&,
                            std::function<void(std::shared_ptr<WebViewEnvironment>)>) override {
        return false;
    }
};

// Built on first use and never left null, so webview_backend can dereference it without a check.
std::unique_ptr<WebViewBackend>& backend_slot() {
    static std::unique_ptr<WebViewBackend> backend = make_none_webview_backend();
    return backend;
}

// Both values belong to one thread: code on another thread sees 0 and null, whatever the UI thread
// has reached.
thread_local std::uint8_t state_value = 0;
thread_local std::shared_ptr<WebViewEnvironment> environment;

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps its count, so a text shorter than the prefix compares unequal instead of
    // throwing.
    return text.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view uri) {
    return starts_with(uri, "http://") || starts_with(uri, "https://");
}

}  // namespace

std::unique_ptr<WebViewBackend> make_none_webview_backend() {
    return std::make_unique<NoneBackend>();
}

WebViewBackend& webview_backend() {
    return *backend_slot();
}

void set_webview_backend(std::unique_ptr<WebViewBackend> backend) {
    // Assigning destroys the old backend, so a reference kept from webview_backend() dangles
    // afterwards.
    backend_slot() = backend ? std::move(backend) : make_none_webview_backend();
}

std::filesystem::path local_app_folder() {
    std::filesystem::path base;
    if (auto value = env_utf8("LOCALAPPDATA"); value && !value->empty()) {
        base = path_from_utf8(*value);
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
    }
    return base / "Marnivex" / "Quorbel";
}

std::uint8_t current_webview_state() {
    return state_value;
}

void set_webview_state(std::uint8_t state) {
    state_value = state;
    if (state == 0) release_webview_environment();
}

void start_webview_environment(HWND window) {
    // State 3 also stops here: a failed start is not retried until the state is set back to 0.
    if (state_value != 0) return;
    const auto version = webview_backend().runtime_version();
    bool requested = false;
    if (version && !version->empty()) {
        // Set before the request, so that a completion that runs inside the call isn't overwritten
        // by 1.
        state_value = 1;
        requested = webview_backend().create_environment(
            local_app_folder() / "WebView2", [](std::shared_ptr<WebViewEnvironment> made) {
                environment = made;
                state_value = made ? 2 : 3;
                post_ui_event(WebViewEnvironmentEvent{made != nullptr});
            });
    }
    // Reached without a runtime and after a refused request; in both cases the callback will not
    // report, so the event is queued here.
    if (!requested) {
        state_value = 3;
        push_ui_event(WebViewEnvironmentEvent{false});
        post_message(window, kWakeMessage, 0, 0);
    }
}

std::shared_ptr<WebViewEnvironment> webview_environment() {
    return environment;
}

void release_webview_environment() {
    environment.reset();
}

bool create_webview_controller(WebPageKind kind, HWND parent) {
    return environment && environment->create_controller(kind, parent);
}

void map_virtual_host(WebViewController& controller, std::string_view host,
                      const std::filesystem::path& folder) {
    controller.map_virtual_host(host, folder);
}

void set_preview_bounds(WebViewController& controller, const RECT& bounds) {
    controller.set_bounds(bounds);
}

void set_preview_visible(WebViewController& controller, bool visible) {
    controller.set_visible(visible);
}

void set_preview_background(WebViewController& controller, bool dark) {
    controller.set_background(dark ? RGB(0x0D, 0x11, 0x17) : RGB(0xFF, 0xFF, 0xFF));
}

void close_webview_controller(WebViewController& controller) {
    controller.close();
}

void execute_script(WebViewController& controller, const std::string& script) {
    (void)controller.execute_script(script, std::nullopt);
}

bool navigation_allowed(std::string_view uri) {
    const std::string page = "https://" + std::string(preview_host) + "/";
    return starts_with(uri, page) || starts_with(uri, "data:") || starts_with(uri, "about:");
}

bool on_navigation_starting(std::string_view uri) {
    if (navigation_allowed(uri)) return true;
    if (is_web_address(uri)) shell_open(uri);
    return false;
}

void on_new_window_requested(std::string_view uri) {
    if (is_web_address(uri)) shell_open(uri);
}

bool on_accelerator_key(WebPageKind page, int event_kind, std::uint16_t key, bool ctrl, bool shift,
                        bool alt) {
    // Key-up kinds 1 and 3 are dropped, so one press posts one command.
    if (event_kind != 0 && event_kind != 2) return false;
    if (page != WebPageKind::Preview) return false;
    const auto command = accelerator_command(key, ctrl, shift, alt);
    if (!command) return false;
    post_ui_event(CommandEvent{*command});
    return true;
}
