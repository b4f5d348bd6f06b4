// What stands behind one page of the stand-in runtime. The COM objects keep the published
// semantics (references, tokens, settings, mappings, handlers); an engine is what a page does
// with the host's requests. The scripted engine records them and answers scripts from a queue;
// another engine can drive a real browser page behind the same objects.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace standin {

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
    virtual void close() = 0;
    /// What the engine recorded, added to the page's entry in the report.
    virtual void report(nlohmann::json& page) const = 0;
};

/// Runs `task` later on this thread, from the stand-in's message window.
void post_task(std::function<void()> task);

/// The scripted engine: records every request; scripts answer with the next of `results`
/// ("null" once they run out).
std::unique_ptr<PageEngine> make_scripted_engine(std::shared_ptr<nlohmann::json> results);

}  // namespace standin
