// The UI thread's queue of events from code that must not touch App (splitters, web view and COM
// callbacks), woken with WM_APP+1.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

inline constexpr unsigned kWakeMessage = 0x8001;   // WM_APP+1
inline constexpr unsigned kRelayoutMessage = 0x8002;  // WM_APP+2

struct WebViewEnvironmentEvent {
    bool ok;
};
struct SplitterMoved {
    std::int32_t id;
    std::int32_t position;
};
struct SplitterReleased {
    std::int32_t id;
};
struct SplitterReset {
    std::int32_t id;
};
struct SplitterNudged {
    std::int32_t id;
    std::int32_t step;
};
struct CommandEvent {
    std::uint16_t id;
};
struct CloseTabEvent {
    std::int32_t index;
};

using UiEvent = std::variant<WebViewEnvironmentEvent, SplitterMoved, SplitterReleased,
                             SplitterReset, SplitterNudged, CommandEvent, CloseTabEvent>;

/// Appends to the queue without waking anybody.
void push_ui_event(UiEvent event);
/// `push_ui_event`, then WM_APP+1 to the main window; whether the post succeeded.
bool post_ui_event(UiEvent event);
/// Removes the front event; none when the queue is empty.
std::optional<UiEvent> pop_ui_event();
/// Sets or reads-and-clears the flag of an owed layout.
void set_layout_pending();
bool take_layout_pending();
