/*
 * Plays a page without a browser: calls are recorded for the report, and scripts are answered from
 * a prepared list of results. Navigations and script completions are posted as tasks, so their
 * callbacks run after the call has returned. The list is shared with whoever made the engine, and
 * each completion takes the next entry from it.
 */
#include "page_engine.h"

#include <vector>

namespace standin {
namespace {

class ScriptedEngine final : public PageEngine {
  public:
    ScriptedEngine(std::shared_ptr<nlohmann::json> results, std::weak_ptr<PageHost> host)
        : results_(std::move(results)), host_(std::move(host)) {}

    void navigate(const std::string& uri) override {
        navigations_.push_back(uri);
        // The task holds the closed flag and a weak host rather than this engine, which may be
        // gone by the time it runs.
        post_task([host = host_, closed = closed_, uri] {
            auto page = host.lock();
            if (page && !*closed) page->navigation_starting(uri);
        });
    }
    void navigate_to_string(const std::string& html) override { documents_.push_back(html); }
    void execute_script(const std::string& script,
                        std::function<void(HRESULT, const std::string&)> done) override {
        scripts_.push_back(script);
        if (!done) return;
        std::string result = "null";
        // With results ["1","2"], three calls answer "1", "2" and then "null". A call without a
        // callback takes none.
        if (results_->is_array() && !results_->empty()) {
            result = results_->front().get<std::string>();
            results_->erase(results_->begin());
        }
        // Runs even after close(), so the callback can still release what it holds.
        post_task([done = std::move(done), result] { done(S_OK, result); });
    }
    void set_bounds(const RECT&) override {}
    void set_visible(bool) override {}
    void set_background(COREWEBVIEW2_COLOR) override {}
    void map_host(const std::string&, const std::optional<std::filesystem::path>&) override {}
    void close() override { *closed_ = true; }

    void report(nlohmann::json& page) const override {
        page["engine"] = "scripted";
        page["navigations"] = navigations_;
        page["documents"] = documents_;
        page["scripts"] = scripts_;
    }
    std::expected<nlohmann::json, std::string> evaluate_now(const std::string&) override {
        return std::unexpected("a scripted page runs no scripts");
    }

  private:
    std::shared_ptr<nlohmann::json> results_;
    std::weak_ptr<PageHost> host_;
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
    std::vector<std::string> navigations_;
    std::vector<std::string> documents_;
    std::vector<std::string> scripts_;
};

}  // namespace

std::unique_ptr<PageEngine> make_scripted_engine(std::shared_ptr<nlohmann::json> results,
                                                 std::weak_ptr<PageHost> host) {
    return std::make_unique<ScriptedEngine>(std::move(results), std::move(host));
}

}  // namespace standin
