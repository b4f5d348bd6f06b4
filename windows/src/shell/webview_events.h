// What the UI event drain does with the web view's events: the environment, controllers that
// arrive for the preview and the review page, the pages' messages and script results.
#pragma once

#include "state/ui_events.h"

struct App;

/// The environment arrived (`ok`) or WebView2 is missing: requests the preview's controller
/// once, or shows the banner and the preview's notice.
void on_webview_environment(App& app, bool ok);
/// A controller for the preview (installed) or the review page (shown in the open dialog, or
/// closed when the dialog is gone); a failed one leaves each page's fallback.
void on_webview_controller(App& app, const WebViewControllerEvent& event);
/// A page's message, handed to that page's handler.
void on_web_message(App& app, const WebMessage& message);
