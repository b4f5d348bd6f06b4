#include "state/ui_events.h"

#include <deque>

#include "state/app.h"
#include "ui/win32.h"

namespace {
thread_local std::deque<UiEvent> queue;
thread_local bool layout_pending = false;
}  // namespace

void push_ui_event(UiEvent event) {
    queue.push_back(std::move(event));
}

bool post_ui_event(UiEvent event) {
    push_ui_event(std::move(event));
    return post_message(main_window_handle(), kWakeMessage, 0, 0);
}

std::optional<UiEvent> pop_ui_event() {
    if (queue.empty()) return std::nullopt;
    UiEvent event = std::move(queue.front());
    queue.pop_front();
    return event;
}

void set_layout_pending() {
    layout_pending = true;
}
bool take_layout_pending() {
    return std::exchange(layout_pending, false);
}
