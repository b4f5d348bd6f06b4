// The web view layer: an environment with a user data folder, and controllers that show a page
// in a child window. Backends: "none" reports that no runtime is installed; others plug in
// behind the same interface.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class WebViewEnvironment;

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

/// A created environment; controllers (pages in a parent window) come from it.
class WebViewEnvironment {
  public:
    virtual ~WebViewEnvironment() = default;
};

/// The backend with no runtime: no version, and every request fails.
std::unique_ptr<WebViewBackend> make_none_webview_backend();
/// The process's backend, "none" until another is installed.
WebViewBackend& webview_backend();
/// Replaces the process's backend (tests and later backends).
void set_webview_backend(std::unique_ptr<WebViewBackend> backend);
