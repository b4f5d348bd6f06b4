// What stands behind one page of the stand-in runtime. The COM objects keep the published
// semantics (references, tokens, settings, mappings, handlers); an engine is what a page does
// with the host's requests. The scripted engine records them and answers scripts from a queue;
// the browser engine (browser_engine.h) shows a real Chromium page behind the same objects.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview/webview2_com.h"

namespace standin {

/// The response a WebResourceRequested handler gave a request.
struct ResourceAnswer {
    int status = 0;
    /// "Name: value" lines.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// What a page raises through the handlers the program registered; called on the UI thread.
class PageHost {
  public:
    virtual ~PageHost() = default;
    /// NavigationStarting for `uri`: whether a handler cancelled it.
    virtual bool navigation_starting(const std::string& uri) = 0;
    /// WebMessageReceived with the message's JSON.
    virtual void web_message(const std::string& json) = 0;
    /// NewWindowRequested for `uri`.
    virtual void new_window_requested(const std::string& uri) = 0;
    /// AcceleratorKeyPressed: whether a handler marked it handled.
    virtual bool accelerator_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) = 0;
    /// WebResourceRequested for `uri`, when a filter the program added matches it: the response
    /// a handler put, none when no handler answered (the request then goes on as usual).
    virtual std::optional<ResourceAnswer> resource_requested(const std::string& uri) = 0;
};

class PageEngine {
  public:
    virtual ~PageEngine() = default;
    virtual void navigate(const std::string& uri) = 0;
    virtual void navigate_to_string(const std::string& html) = 0;
    /// Runs `script`; `done` (when given) gets the result as JSON text later, or a failure.
    virtual void execute_script(const std::string& script,
                                std::function<void(HRESULT, const std::string&)> done) = 0;
    virtual void set_bounds(const RECT& bounds) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void set_background(COREWEBVIEW2_COLOR colour) = 0;
    /// Serves `folder` at https://`host`/, or stops serving the host when there is no folder.
    virtual void map_host(const std::string& host,
                          const std::optional<std::filesystem::path>& folder) = 0;
    /// Ends the page; later calls do nothing. Called again when the controller goes.
    virtual void close() = 0;
    /// What the engine recorded, added to the page's entry in the report.
    virtual void report(nlohmann::json& page) const = 0;
    /// For tests: runs `script` in the page now and waits for its value (promises awaited).
    virtual std::expected<nlohmann::json, std::string> evaluate_now(const std::string& script) = 0;
};

/// Runs `task` later on the UI thread, from the stand-in's message window; any thread may post.
void post_task(std::function<void()> task);
/// Runs the tasks posted so far; for the UI thread, while it waits for a page.
void run_posted_tasks();

/// The scripted engine: records every request and raises NavigationStarting for each Navigate;
/// scripts answer with the next of `results` ("null" once they run out).
std::unique_ptr<PageEngine> make_scripted_engine(std::shared_ptr<nlohmann::json> results,
                                                 std::weak_ptr<PageHost> host);

}  // namespace standin
