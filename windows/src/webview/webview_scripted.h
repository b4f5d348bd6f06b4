// The scripted web view backend for tests: it records what the host asks of its pages (scripts,
// navigations, virtual hosts, bounds) and plays what pages send (messages, script results,
// navigations they start, new windows, keys) through the same hooks as a real backend.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webview/served_files.h"
#include "webview/webview.h"

/// One scripted page, as recorded.
class ScriptedWebViewController final : public WebViewController {
  public:
    ScriptedWebViewController(WebPageKind kind, HWND parent);

    void set_bounds(const RECT& bounds) override;
    void set_visible(bool visible) override;
    void set_background(COLORREF colour) override;
    bool navigate(const std::string& url) override;
    bool navigate_to_string(const std::string& html) override;
    bool execute_script(const std::string& script, std::optional<ScriptRequest> request) override;
    void map_virtual_host(std::string_view host, const std::filesystem::path& folder) override;
    void close() override;

    /// The page posts a message (a WebMessage of this page's kind).
    void post_message(const std::string& json);
    /// The page starts a navigation of its own; whether it was allowed.
    bool page_navigates(const std::string& uri);
    /// The page asks for a new window.
    void page_opens_window(const std::string& uri);
    /// The page fetches `url` from one of its virtual hosts: the file served, none when the host
    /// isn't mapped or the rule of `served_file` refuses it.
    std::optional<std::filesystem::path> page_fetches(std::string_view url);
    /// A key goes down in the page; whether the page was kept from seeing it.
    bool press_key(std::uint16_t key, bool ctrl, bool shift, bool alt);

    WebPageKind kind;
    HWND parent;
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;  // allowed ones, in order
    std::vector<std::string> refused;      // cancelled ones
    std::vector<std::string> documents;    // navigate_to_string
    ServedHosts hosts;
    std::optional<RECT> bounds;
    bool visible = true;
    std::optional<COLORREF> background;
    bool closed = false;
    /// Answers to scripts run with a result, in order; "null" once they run out.
    std::deque<std::string> script_results;
};

/// What the scripted backend offers and everything it made.
struct ScriptedWebView {
    std::optional<std::string> version = std::string("scripted");
    bool environment_fails = false;
    bool controllers_fail = false;
    std::vector<std::shared_ptr<ScriptedWebViewController>> controllers;
    /// The latest controller made for `kind`; null when there is none.
    std::shared_ptr<ScriptedWebViewController> latest(WebPageKind kind) const;
};

/// A backend over `record`; the environment and controllers arrive at once through the queue.
std::unique_ptr<WebViewBackend> make_scripted_webview_backend(
    std::shared_ptr<ScriptedWebView> record);
