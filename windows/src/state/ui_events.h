// The UI thread's queue of events from code that must not touch App (splitters, tab strips, drop
// targets, the review dialog, web view and COM callbacks), woken with WM_APP+1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/review.h"

inline constexpr unsigned kWakeMessage = 0x8001;               // WM_APP+1
inline constexpr unsigned kRelayoutMessage = 0x8002;           // WM_APP+2
inline constexpr unsigned kAiSettingsAppliedMessage = 0x8003;  // WM_APP+3

/// Which page a web view controller serves.
enum class WebPageKind : std::uint8_t { Preview = 0, Review = 1 };

class WebViewController;

struct WebViewEnvironmentEvent {
    bool ok;
};
/// A controller made for `page`; null when its creation failed.
struct WebViewControllerEvent {
    WebPageKind page;
    std::shared_ptr<WebViewController> controller;
};
struct WebMessage {
    WebPageKind page;
    std::string json;
};
/// What a script run for its result asks; each has one reader.
enum class ScriptRequest : std::uint8_t { DiagramCount = 0 };
/// The JSON result of a script run for `request` on a page of kind `page`.
struct ScriptResult {
    WebPageKind page;
    ScriptRequest request;
    std::string json;
};
struct CommandEvent {
    std::uint16_t id;
};
struct CloseTab {
    std::uint32_t index;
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
/// The review dialog closed: the decisions of Apply, or a discard.
struct ReviewClosed {
    bool apply = false;
    std::vector<ReviewDecision> decisions;
};

using UiEvent =
    std::variant<WebViewEnvironmentEvent, WebViewControllerEvent, WebMessage, ScriptResult,
                 CommandEvent, CloseTab, FilesDropped, EditorAttach, SplitterMoved,
                 SplitterReleased, SplitterReset, SplitterNudged, ReviewClosed>;

/// Appends to the queue without waking anybody. Called on a thread other than the main
/// window's, the event is handed over to the main window's thread (which takes it with its next
/// `pop_ui_event`) and the foreign-thread hook is told.
void push_ui_event(UiEvent event);
/// What tests put here to fail on an event pushed from another thread; null for none.
void set_foreign_thread_event_hook(void (*hook)());
/// `push_ui_event`, then WM_APP+1 to the main window; whether the post succeeded.
bool post_ui_event(UiEvent event);
/// Removes the front event; none when the queue is empty.
std::optional<UiEvent> pop_ui_event();
/// Sets or reads-and-clears the flag of an owed layout.
void set_layout_pending();
bool take_layout_pending();
