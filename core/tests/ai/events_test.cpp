/*
 * Checks how events become transcript entries and how they reach a channel. The first tests call
 * append_event_to_transcript on a bare list, and the next exercises the sink alone. The
 * RecordEvent tests put the two together through record_event on an open assistant, where an event
 * may change the transcript, the channel, both or neither, depending on its kind and on the
 * conversation it belongs to.
 */
#include "ai/events.h"

#include <gtest/gtest.h>

#include "ai/engine_fixture.h"

namespace {

using enginetest::EngineTest;

// "Hel" and "lo" meet with nothing between them and become one "Hello" entry. The tool line, the
// notice and the break each end the current reply, so the next piece opens a new assistant entry.
TEST(Transcript, JoinsReplyPiecesUntilABreakOrAnotherEntry) {
    std::vector<TranscriptEntry> transcript = {{"user", "hi"}};
    for (const AssistantEvent& event :
         std::vector<AssistantEvent>{ReplyText{"Hel"}, ReplyText{"lo"}, ToolActivity{"Read a.md"},
                                     ReplyText{"Next"}, Notice{"n"}, ReplyText{"after notice"}})
        append_event_to_transcript(transcript, event);
    // The break is pushed by hand, as a plain entry; it stays in the list and is not replaced by
    // the reply that follows.
    transcript.push_back({"break", ""});
    append_event_to_transcript(transcript, ReplyText{"new reply"});
    append_event_to_transcript(transcript, RunError{new_ai_error(AiErrorKind::Other, "it failed")});
    EXPECT_EQ(transcript, (std::vector<TranscriptEntry>{{"user", "hi"},
                                                        {"assistant", "Hello"},
                                                        {"tool", "Read a.md"},
                                                        {"assistant", "Next"},
                                                        {"notice", "n"},
                                                        {"assistant", "after notice"},
                                                        {"break", ""},
                                                        {"assistant", "new reply"},
                                                        {"error", "it failed"}}));
}

// These seven kinds add no entry, not even an empty one, when the transcript starts out empty.
TEST(Transcript, EventsWithoutALineLeaveItAlone) {
    std::vector<TranscriptEntry> transcript;
    for (const AssistantEvent& event :
         std::vector<AssistantEvent>{RunStarted{"chat"}, ModelResolved{}, ModelLabel{"Auto", true},
                                     QuestionsAsked{{{"Q?", {"a", "b"}}}, 1}, CostUpdate{1},
                                     ReviewReady{}, RunFinished{true}})
        append_event_to_transcript(transcript, event);
    EXPECT_TRUE(transcript.empty());
}

TEST(EventChannelSink, SendsUntilTheReceiverIsDroppedAndThenDropsQuietly) {
    auto channel = std::make_shared<EventChannel>();
    const EventSink sink = event_channel_sink(channel);
    sink(Notice{"one"});
    // Proves that the sink reaches the channel at all, without which the silent second send would
    // show nothing.
    ASSERT_TRUE(channel->try_recv());
    channel.reset();
    sink(Notice{"two"});  // nothing to receive it; must not fail
}

// TEST_F takes its suite name from the fixture class, so this empty subclass gives the tests their
// own name with EngineTest's setup.
class RecordEvent : public EngineTest {};

TEST_F(RecordEvent, UpdatesTheTranscriptEvenWhenTheUiDroppedItsChannel) {
    auto channel = std::make_shared<EventChannel>();
    // The fixture's open is not used because its callback sends to events, which lives as long as
    // the fixture; this test needs a channel it can drop.
    auto opened =
        open_assistant(repo_.path().string(), mock_provider({}), event_channel_sink(channel));
    ASSERT_TRUE(opened);
    channel.reset();
    record_event(opened->shared(), Notice{"still written"});
    // Declared after opened, so the lock is released before the state that holds the mutex is
    // destroyed.
    std::lock_guard guard(opened->shared().state_mutex);
    EXPECT_EQ(opened->shared().state.transcript,
              (std::vector<TranscriptEntry>{{"notice", "still written"}}));
}

TEST_F(RecordEvent, AnOlderConversationsRunGetsOnlyItsRunFinishedThrough) {
    open(mock_provider({}));
    AssistantShared& shared = assistant->shared();
    // After this the current conversation is number 1, and events marked 0 belong to the one
    // before it.
    new_conversation(*assistant);
    record_event(shared, Notice{"old"}, 0);
    record_event(shared, RunFinished{true}, 0);
    record_event(shared, Notice{"new"}, 1);
    // Of the two events marked 0, only RunFinished reaches the channel, and neither leaves a
    // transcript line. The exact list also shows that starting a new conversation queued no event
    // here.
    EXPECT_EQ(drain(), (std::vector<std::string>{"Finished stopped", "Notice new"}));
    EXPECT_EQ(transcript(), (std::vector<TranscriptEntry>{{"notice", "new"}}));
}

}  // namespace
