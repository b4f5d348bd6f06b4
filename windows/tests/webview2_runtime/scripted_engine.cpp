#include "page_engine.h"

#include <vector>

namespace standin {
namespace {

class ScriptedEngine final : public PageEngine {
  public:
    explicit ScriptedEngine(std::shared_ptr<nlohmann::json> results)
        : results_(std::move(results)) {}

    void navigate(const std::string& uri) override { navigations_.push_back(uri); }
    void navigate_to_string(const std::string& html) override { documents_.push_back(html); }
    void execute_script(const std::string& script,
                        std::function<void(HRESULT, const std::string&)> done) override {
        scripts_.push_back(script);
        if (!done) return;
        std::string result = "null";
        if (results_->is_array() && !results_->empty()) {
            result = results_->front().get<std::string>();
            results_->erase(results_->begin());
        }
        post_task([done = std::move(done), result] { done(S_OK, result); });
    }
    void set_bounds(const RECT&) override {}
    void set_visible(bool) override {}
    void close() override {}

    void report(nlohmann::json& page) const override {
        page["navigations"] = navigations_;
        page["documents"] = documents_;
        page["scripts"] = scripts_;
    }

  private:
    std::shared_ptr<nlohmann::json> results_;
    std::vector<std::string> navigations_;
    std::vector<std::string> documents_;
    std::vector<std::string> scripts_;
};

}  // namespace

std::unique_ptr<PageEngine> make_scripted_engine(std::shared_ptr<nlohmann::json> results) {
    return std::make_unique<ScriptedEngine>(std::move(results));
}

}  // namespace standin
