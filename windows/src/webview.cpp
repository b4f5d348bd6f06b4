/*
 * Keeps the process's one backend in a function-local static, created on first use as the one
 * without a runtime.
 */
#include "webview.h"

namespace {

class NoneBackend final : public WebViewBackend {
  public:
    std::optional<std::string> runtime_version() override { return std::nullopt; }
    bool create_environment(const std::filesystem::path&,
                            std::function<void(std::shared_ptr<WebViewEnvironment>)>) override {
        return false;
    }
};

std::unique_ptr<WebViewBackend>& backend_slot() {
    static std::unique_ptr<WebViewBackend> backend = make_none_webview_backend();
    return backend;
}

}  // namespace

std::unique_ptr<WebViewBackend> make_none_webview_backend() {
    return std::make_unique<NoneBackend>();
}

WebViewBackend& webview_backend() { return *backend_slot(); }

void set_webview_backend(std::unique_ptr<WebViewBackend> backend) {
    // Null restores the backend without a runtime, so webview_backend() can always dereference the
    // slot. References to the replaced backend end here.
    backend_slot() = backend ? std::move(backend) : make_none_webview_backend();
}
