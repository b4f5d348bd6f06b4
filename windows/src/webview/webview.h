// The web view layer: an environment with a user data folder, and controllers that show a page
// in a child window. Backends: "none" reports that no runtime is installed; the scripted one
// (webview_scripted.h) records what the host asks for; the WebView2 one (webview2_backend.h) is
// what the program uses on Windows. Every callback of a backend becomes a UiEvent on the UI
// thread's queue.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/ui_events.h"

/// The virtual host that serves the preview page's files, and the one that serves the open
/// repository's files to it.
inline constexpr std::string_view preview_host = "quorbel-preview.local";
inline constexpr std::string_view repo_host = "quorbel-repo.local";

/// One page in a child window: the controller and its web view together. Calls that fail are
/// ignored; results and the page's messages arrive later as UiEvents.
class WebViewController {
  public:
    virtual ~WebViewController() = default;
    virtual void set_bounds(const RECT& bounds) = 0;
    virtual void set_visible(bool visible) = 0;
    /// The colour shown before the page paints (opaque).
    virtual void set_background(COLORREF colour) = 0;
    /// Starts loading `url` (the navigation hook below decides whether it may); false when the
    /// call failed.
    virtual bool navigate(const std::string& url) = 0;
    /// Shows `html` as a document at an "about:" address; false when the call failed.
    virtual bool navigate_to_string(const std::string& html) = 0;
    /// Runs `script` in the page; with a `request` its JSON result arrives as a ScriptResult
    /// naming this page's kind and that request.
    virtual bool execute_script(const std::string& script,
                                std::optional<ScriptRequest> request) = 0;
    /// Serves `folder` at https://`host`/, replacing an earlier mapping of the host.
    virtual void map_virtual_host(std::string_view host, const std::filesystem::path& folder) = 0;
    /// Ends the page; later calls do nothing.
    virtual void close() = 0;
};

/// A created environment; controllers (pages in a parent window) come from it.
class WebViewEnvironment {
  public:
    virtual ~WebViewEnvironment() = default;
    /// Starts creating a controller for `kind` in `parent`; its WebViewControllerEvent (null
    /// controller on failure) is posted later. False when the request itself failed.
    virtual bool create_controller(WebPageKind kind, HWND parent) = 0;
};

/// What a backend offers: the runtime's version, and environments made from it.
class WebViewBackend {
  public:
    virtual ~WebViewBackend() = default;
    /// The installed runtime's version; none when no runtime is installed.
    virtual std::optional<std::string> runtime_version() = 0;
    /// Starts creating an environment whose profile lives in `user_data`; `done` gets it, or
    /// null when it couldn't be made, later on the UI thread. False when the request itself
    /// failed (then `done` is never called).
    virtual bool create_environment(
        const std::filesystem::path& user_data,
        std::function<void(std::shared_ptr<WebViewEnvironment>)> done) = 0;
};

/// The backend with no runtime: no version, and every request fails.
std::unique_ptr<WebViewBackend> make_none_webview_backend();
/// The process's backend, "none" until another is installed.
WebViewBackend& webview_backend();
/// Replaces the process's backend (tests and later backends).
void set_webview_backend(std::unique_ptr<WebViewBackend> backend);

/// The per-user folder of the program: %LOCALAPPDATA%\Marnivex\Quorbel (the temporary folder
/// when the variable is not set).
std::filesystem::path local_app_folder();

/// This thread's web view state: 0 not started, 1 environment requested, 2 ready, 3 missing or
/// failed.
std::uint8_t current_webview_state();
/// Sets the state; tests put it back to 0 before starting another main window.
void set_webview_state(std::uint8_t state);
/// When the state is 0: asks the backend for its runtime and an environment; the outcome comes
/// to `window`'s queue as WebViewEnvironmentEvent (state 3 and {false} when there is none).
void start_webview_environment(HWND window);
/// This thread's environment; null before one arrived.
std::shared_ptr<WebViewEnvironment> webview_environment();
/// Lets go of this thread's environment, at shut-down; the state stays as it is.
void release_webview_environment();

/// Asks the stored environment for a controller of `kind` in `parent`; false without an
/// environment or when the request failed.
bool create_webview_controller(WebPageKind kind, HWND parent);
void map_virtual_host(WebViewController& controller, std::string_view host,
                      const std::filesystem::path& folder);
void set_preview_bounds(WebViewController& controller, const RECT& bounds);
void set_preview_visible(WebViewController& controller, bool visible);
/// Opaque #0D1117 when dark, white otherwise.
void set_preview_background(WebViewController& controller, bool dark);
void close_webview_controller(WebViewController& controller);
/// Runs a script without waiting for its result.
void execute_script(WebViewController& controller, const std::string& script);

// What every backend's page hooks decide; the same for both pages.
/// Whether a page may load `uri`: the preview host's pages, "data:" and "about:" addresses.
bool navigation_allowed(std::string_view uri);
/// A navigation is starting: whether it may go on; a refused http(s) address opens in the
/// default browser instead.
bool on_navigation_starting(std::string_view uri);
/// A page asked for a new window (which never opens): an http(s) address opens in the browser.
void on_new_window_requested(std::string_view uri);
/// A key went down in a page (event kind 0 key-down, 2 system-key-down): whether the page must
/// not see it. In the preview a key of the accelerator table is posted as its command.
bool on_accelerator_key(WebPageKind page, int event_kind, std::uint16_t key, bool ctrl, bool shift,
                        bool alt);
