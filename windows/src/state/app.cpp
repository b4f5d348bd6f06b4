/*
 * Holds the UI thread's `App` in a thread-local slot and lends it out through `AppBorrow`, one
 * borrow at a time. While it is lent, `install_app` and `take_app` leave the slot alone. The main
 * window's handle is atomic instead, because other threads read it.
 */
#include "state/app.h"

#include <atomic>

#include "ui/win32.h"

namespace {

std::atomic<HWND> main_window{nullptr};
thread_local std::unique_ptr<App> app_slot;
thread_local bool app_borrowed = false;

}  // namespace

HWND main_window_handle() {
    return main_window.load();
}

void set_main_window_handle(HWND window) {
    main_window = window;
}

void install_app(std::unique_ptr<App> app) {
    if (!app_borrowed) app_slot = std::move(app);
}

std::unique_ptr<App> take_app() {
    if (app_borrowed) return nullptr;
    return std::move(app_slot);
}

App::~App() {
    if (accelerators) DestroyAcceleratorTable(accelerators);
}

const ItemRows* shown_item_rows(HWND list) {
    if (!app_slot || !list || app_slot->controls.get(control::item_list) != list) return nullptr;
    return &app_slot->item_rows;
}

AppBorrow::AppBorrow() {
    if (app_slot && !app_borrowed) {
        app_borrowed = true;
        app_ = app_slot.get();
    }
}

AppBorrow::~AppBorrow() {
    // Only the borrow that got the App clears the flag; a nested, empty one must not end the outer
    // borrow.
    if (app_) app_borrowed = false;
}

void set_status_message(HWND main_window, HWND status, std::string_view text) {
    set_window_text(status, text);
    SetTimer(main_window, kStatusReadyTimer, 6000, nullptr);
}

void end_status_message(HWND main_window, HWND status) {
    KillTimer(main_window, kStatusReadyTimer);
    set_window_text(status, "Ready");
}
