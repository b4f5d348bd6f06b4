// The web view backend over the Edge WebView2 runtime: environments and controllers through the
// runtime's COM interface, every callback turned into a UiEvent by the layer's hooks.
#pragma once

#include <memory>

#include "webview/webview.h"
#include "webview/webview2_loader.h"

/// A backend over `runtime`.
std::unique_ptr<WebViewBackend> make_webview2_backend(std::unique_ptr<WebView2Runtime> runtime);
/// The backend over the runtime this program finds beside it or on the system; null when there
/// is none.
std::unique_ptr<WebViewBackend> make_system_webview2_backend();
