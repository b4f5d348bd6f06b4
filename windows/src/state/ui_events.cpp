/*
 * Queues UI events for the main window's thread. That thread uses its own queue without locking;
 * other threads leave events in a shared vector under a mutex, and the next pop on the window's
 * thread collects them.
 */
#include "state/ui_events.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "state/app.h"
#include "ui/win32.h"

namespace {
thread_local std::deque<UiEvent> queue;
// Belongs to one thread: a request set on another thread isn't seen here.
thread_local bool layout_pending = false;

// Events pushed on other threads wait here for the main window's thread.
std::mutex handed_over_mutex;
std::vector<UiEvent> handed_over;
std::atomic<void (*)()> foreign_thread_hook{nullptr};

bool on_foreign_thread() {
    // A window that is gone answers 0, and its events stay where they are.
    const DWORD owner = GetWindowThreadProcessId(main_window_handle(), nullptr);
    return owner != 0 && owner != GetCurrentThreadId();
}

}  // namespace

void push_ui_event(UiEvent event) {
    if (on_foreign_thread()) {
        // Runs before the lock is taken, so the hook can't deadlock on this mutex.
        if (auto hook = foreign_thread_hook.load()) hook();
        std::lock_guard guard(handed_over_mutex);
        handed_over.push_back(std::move(event));
        return;
    }
    queue.push_back(std::move(event));
}

void set_foreign_thread_event_hook(void (*hook)()) {
    foreign_thread_hook = hook;
}

bool post_ui_event(UiEvent event) {
    push_ui_event(std::move(event));
    // The result covers the wake message alone; the event is already queued, so calling again
    // would queue a second one.
    return post_message(main_window_handle(), kWakeMessage, 0, 0);
}

std::optional<UiEvent> pop_ui_event() {
    // Collected events go behind those already queued, whichever was pushed first.
    if (!on_foreign_thread()) {
        std::lock_guard guard(handed_over_mutex);
        for (UiEvent& event : handed_over) queue.push_back(std::move(event));
        handed_over.clear();
    }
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
