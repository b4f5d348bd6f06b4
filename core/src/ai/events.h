// What a run tells the user interface: the `AssistantEvent` values it sends, the transcript
// lines they leave in the conversation, and the channel that carries them to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/ai_error.h"
#include "ai/model_choice.h"
#include "ai/review.h"
#include "ai/tools.h"
#include "base/threads.h"

/// The action's name: "chat", "complete", "expand", "check-progress", "check-folder", "retry".
struct RunStarted {
    std::string action;
};
struct ModelResolved {
    ModelStatus status;
};
/// The header label of a model that no conversation has resolved yet.
struct ModelLabel {
    std::string label;
    bool is_auto = false;
};
struct Notice {
    std::string text;
};
/// One piece of the model's reply as it streams.
struct ReplyText {
    std::string text;
};
/// One line describing an executed tool call.
struct ToolActivity {
    std::string line;
};
struct QuestionsAsked {
    std::vector<Question> questions;
    std::uint64_t id = 0;
};
/// The conversation's total cost in dollars after the latest response.
struct CostUpdate {
    double total = 0;
};
struct ReviewReady {
    std::vector<ReviewFile> files;
};
struct RunError {
    AiError error;
};
/// The last event of a run; `stopped` when the stop signal was set as it ended.
struct RunFinished {
    bool stopped = false;
};

using AssistantEvent =
    std::variant<RunStarted, ModelResolved, ModelLabel, Notice, ReplyText, ToolActivity,
                 QuestionsAsked, CostUpdate, ReviewReady, RunError, RunFinished>;

/// One line of the conversation as the user saw it: role "user", "assistant", "tool",
/// "notice", "error" or "break" (which ends a reply and carries no text).
struct TranscriptEntry {
    std::string role;
    std::string text;

    bool operator==(const TranscriptEntry&) const = default;
};

/// Where an assistant sends its events; called from any thread, never with a lock held.
using EventSink = std::function<void(AssistantEvent)>;

/// The unbounded channel between an assistant and the UI thread, which takes events with
/// `try_recv` only.
using EventChannel = Channel<AssistantEvent>;

/// A sink that sends every event into `channel` without waiting; once the UI has dropped its
/// last reference to the channel, events are dropped without a word.
EventSink event_channel_sink(const std::shared_ptr<EventChannel>& channel);

/// The transcript after `event`: a notice, a reply piece (joined to a reply still open), a tool
/// line or an error's message appended; every other event leaves it as it is.
void append_event_to_transcript(std::vector<TranscriptEntry>& transcript,
                                const AssistantEvent& event);

struct AssistantShared;

/// Writes the event's transcript line under the state lock, then hands the event to the sink.
void record_event(AssistantShared& shared, AssistantEvent event);
/// `record_event` for a run of the conversation `generation`: once a new conversation has
/// replaced that one, nothing but `RunFinished` gets through and the transcript is left alone.
void record_event(AssistantShared& shared, AssistantEvent event, std::uint64_t generation);
