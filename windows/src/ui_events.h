// The UI thread's queue of events from code that must not touch App (splitters, web view and COM
// callbacks), woken with WM_APP+1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/review.h"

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
/// The review dialog closed: the decisions of Apply, or a discard.
struct ReviewClosed {
    bool apply = false;
    std::vector<ReviewDecision> decisions;
};

/// Files (absolute paths of existing regular files) and optional PNG bytes to attach.
struct AttachPayload {
    std::vector<std::string> files;
    std::optional<std::string> png;
    bool empty() const { return files.empty() && !png; }
};
/// Dropped on the attachments page; a target kind other than 0 asks for links in the editor.
struct FilesDropped {
    AttachPayload payload;
    std::uint8_t target_kind = 0;
};
/// Pasted or dropped into the editor: attached, with links at the caret.
struct EditorAttach {
    AttachPayload payload;
};

using UiEvent = std::variant<WebViewEnvironmentEvent, SplitterMoved, SplitterReleased,
                             SplitterReset, SplitterNudged, CommandEvent, ReviewClosed,
                             FilesDropped, EditorAttach>;

/// Appends to the queue without waking anybody.
void push_ui_event(UiEvent event);
/// `push_ui_event`, then WM_APP+1 to the main window; whether the post succeeded.
bool post_ui_event(UiEvent event);
/// Removes the front event; none when the queue is empty.
std::optional<UiEvent> pop_ui_event();
/// Sets or reads-and-clears the flag of an owed layout.
void set_layout_pending();
bool take_layout_pending();
