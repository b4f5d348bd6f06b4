/*
 * Routes the web view's events to the preview or the review page, by the page kind each event
 * carries. The environment comes first and leads to the request for the preview's controller;
 * controllers and messages follow. A review controller is wrapped in a `ReviewPage` of callbacks,
 * through which the review code drives it.
 */
#include "shell/webview_events.h"

#include "assistant/review.h"
#include "shell/app.h"
#include "state/control_table.h"
#include "ui/theme.h"
#include "views/docs.h"
#include "views/preview.h"
#include "webview/webview.h"

namespace {

void install_review_page(std::shared_ptr<WebViewController> controller) {
    const auto document = review_page_document();
    if (!document) {
        close_webview_controller(*controller);
        layout_review_dialog();
        return;
    }
    set_preview_background(*controller, theme_is_dark());
    (void)controller->navigate_to_string(*document);
    set_preview_visible(*controller, true);
    ReviewPage page;
    // Each callback holds a shared pointer, so the controller lives at least as long as the page
    // that uses it.
    page.execute_script = [controller](const std::string& script) {
        execute_script(*controller, script);
    };
    page.set_bounds = [controller](RECT bounds) { set_preview_bounds(*controller, bounds); };
    page.close = [controller] { close_webview_controller(*controller); };
    set_review_page(std::move(page));
}

}  // namespace

void on_webview_environment(App& app, bool ok) {
    if (ok) {
        if (!app.preview_requested) {
            HWND panel = GetParent(app.controls.get(control::editor));
            // The flag takes the call's result: after a failed request it stays false, and a later
            // environment event can try again.
            app.preview_requested =
                create_webview_controller(WebPageKind::Preview, panel ? panel : app.main_window);
        }
        return;
    }
    update_banner(app);
    layout_document_panel(app);
}

void on_webview_controller(App& app, const WebViewControllerEvent& event) {
    if (event.page == WebPageKind::Preview) {
        install_preview(app, event.controller);
    } else if (event.controller) {
        install_review_page(event.controller);
    } else {
        fill_review_diff_text();
        layout_review_dialog();
    }
}

void on_web_message(App& app, const WebMessage& message) {
    if (message.page == WebPageKind::Preview) {
        on_preview_message(app, message.json);
    } else {
        handle_review_page_message(message.json);
    }
}
