/*
 * Passes each event of a run to the conversation's transcript and then to the sink. Both
 * `record_event` forms lead to `record`, which checks the generation, appends the line under the
 * state lock and calls the sink after releasing it. The sink made here feeds a channel it doesn't
 * keep alive.
 */
#include "ai/events.h"

#include "ai/assistant.h"

namespace {

// Without a `generation` the event belongs to no particular conversation and isn't checked for
// staleness.
void record(AssistantShared& shared, AssistantEvent event,
            std::optional<std::uint64_t> generation) {
    // Holding the sink lock from the transcript line to the hand-over keeps both in one order.
    std::lock_guard sink_guard(shared.sink_mutex);
    {
        std::lock_guard guard(shared.state_mutex);
        if (generation && *generation != shared.state.generation) {
            // A stale run's end still reaches the sink, but skips the transcript, which now
            // belongs to another conversation.
            if (!std::holds_alternative<RunFinished>(event)) return;
        } else {
            append_event_to_transcript(shared.state.transcript, event);
        }
    }
    if (shared.sink_open && shared.event_sink) shared.event_sink(std::move(event));
}

}  // namespace

EventSink event_channel_sink(const std::shared_ptr<EventChannel>& channel) {
    return [weak = std::weak_ptr<EventChannel>(channel)](AssistantEvent event) {
        if (auto open = weak.lock()) open->send(std::move(event));
    };
}

void append_event_to_transcript(std::vector<TranscriptEntry>& transcript,
                                const AssistantEvent& event) {
    if (const auto* notice = std::get_if<Notice>(&event)) {
        transcript.push_back({"notice", notice->text});
    } else if (const auto* reply = std::get_if<ReplyText>(&event)) {
        // Pieces "Hel" and "lo" in a row become one entry "Hello"; an entry of another role
        // between them starts a new one.
        if (!transcript.empty() && transcript.back().role == "assistant") {
            transcript.back().text += reply->text;
        } else {
            transcript.push_back({"assistant", reply->text});
        }
    } else if (const auto* activity = std::get_if<ToolActivity>(&event)) {
        transcript.push_back({"tool", activity->line});
    } else if (const auto* failure = std::get_if<RunError>(&event)) {
        transcript.push_back({"error", failure->error.message()});
    }
}

void record_event(AssistantShared& shared, AssistantEvent event) {
    record(shared, std::move(event), std::nullopt);
}

void record_event(AssistantShared& shared, AssistantEvent event, std::uint64_t generation) {
    record(shared, std::move(event), generation);
}
