/*
 * Drives an assistant against a scripted model and checks what it emits, stores and sends. The
 * reply, call and ask helpers build the script given to mock_provider; the fixture then starts
 * runs and collects their events, messages and request bodies. A run that asks questions pauses
 * until it is answered, stopped or dropped, which gives the tests a steady point at which to act
 * on a busy assistant. The state is shared with the run, so tests that look at it directly hold
 * state_mutex.
 */
#include "ai/assistant.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ai/engine_fixture.h"
#include "ai/http.h"
#include "ai/local_service.h"

namespace {

using enginetest::EngineTest;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

Json reply(const std::string& text, Json calls = Json::array(), double cost = 0) {
    // An argument written as {} arrives as JSON null, as in reply("done", {}, 0.5), so it is
    // turned back into an array to keep the type of tool_calls the same in every reply.
    if (calls.is_null()) calls = Json::array();
    return {{"text", text}, {"tool_calls", std::move(calls)}, {"cost", cost}};
}

Json call(const std::string& name, Json arguments) {
    return {{"name", name}, {"arguments", std::move(arguments)}};
}

// Builds one ask_user call whose questions are named "Q1?", "Q2?" and so on, so a test can tell
// which answer was paired with which question.
Json ask(std::size_t questions) {
    Json list = Json::array();
    for (std::size_t i = 0; i < questions; ++i)
        list.push_back({{"question", "Q" + std::to_string(i + 1) + "?"}, {"options", {"a", "b"}}});
    return call("ask_user", {{"questions", list}});
}

// Predicate for wait_for. The tests read the questions from the last event it returns, so the
// matching event must be the end of that list.
bool is_questions(const AssistantEvent& event) {
    return std::holds_alternative<QuestionsAsked>(event);
}

TEST(NormalizeModelSetting, AutoForBlankOrAnyCaseElseTrimmed) {
    EXPECT_EQ(normalize_model_setting(""), "auto");
    EXPECT_EQ(normalize_model_setting("  AUTO "), "auto");
    EXPECT_EQ(normalize_model_setting("  openai/gpt-6.1-sol "), "openai/gpt-6.1-sol");
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class AssistantTest : public EngineTest {};

TEST_F(AssistantTest, OpeningAFolderThatIsNoneFailsWithTheRepositoryError) {
    auto opened = open_assistant(path_to_string(repo_ / "missing"), mock_provider({}), {});
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.ends_with(" isn't a folder.")) << opened.error().message;
}

TEST_F(AssistantTest, StartsEmptyWithTheSettingsItReads) {
    Settings settings = load_settings();
    settings.model = " AUTO ";
    settings.web_access = false;
    // Saved before open(), because the assistant must start from the stored settings. The padded "
    // AUTO " also shows that a stored model is normalized on the way in, not just one set later.
    ASSERT_TRUE(save_settings(settings));
    open(mock_provider({}));
    EXPECT_FALSE(web_access_enabled(*assistant));
    // The guard lasts to the end of the test, so a call that takes state_mutex itself has to come
    // before it.
    std::lock_guard guard(assistant->shared().state_mutex);
    const AssistantState& state = assistant->shared().state;
    EXPECT_EQ(state.model_setting, "auto");
    EXPECT_FALSE(state.conversation_model);
    EXPECT_TRUE(state.messages.empty());
    EXPECT_FALSE(state.run_active);
    // The root is kept in canonical form, so the expected path is resolved too; where the
    // temporary folder lies behind a symbolic link, the two spellings would differ.
    EXPECT_EQ(assistant->shared().root, path_to_string(std::filesystem::canonical(repo_.path())));
}

TEST_F(AssistantTest, SetCurrentDocumentTreatsAnEmptyPathAsNone) {
    open(mock_provider({}));
    set_current_document(*assistant, "spec.md");
    // A real document was set first, so this shows that the empty path clears it, not merely that
    // nothing was ever set.
    set_current_document(*assistant, "");
    std::lock_guard guard(assistant->shared().state_mutex);
    EXPECT_FALSE(assistant->shared().state.current_document);
}

TEST_F(AssistantTest, SetWebAccessSavesTheSettingAndShapesTheRequest) {
    open(mock_provider({{"responses", {reply("one"), reply("two")}}}));
    set_web_access(*assistant, false);
    EXPECT_FALSE(load_settings().web_access);
    run({ActionKind::Chat, "hi"});
    set_web_access(*assistant, true);
    EXPECT_TRUE(load_settings().web_access);
    run({ActionKind::Chat, "again"});
    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 2u);
    // With web access off the key is absent altogether, not present with an empty list.
    EXPECT_FALSE(bodies[0].contains("plugins"));
    EXPECT_EQ(bodies[1]["plugins"], Json::parse(R"([{"id":"web"}])"));
}

TEST_F(AssistantTest, TheServiceProviderKeepsNoRequestLog) {
    auto client = new_http_client({});
    ASSERT_TRUE(client);
    open(openrouter_provider(testsvc::closed_port_url(), *client));
    EXPECT_TRUE(mock_request_log(*assistant).empty());
}

TEST_F(AssistantTest, ARunWhileBusyGetsOneNoticeAndNothingElse) {
    open(mock_provider({{"responses", {reply("", {ask(1)}), reply("done")}}}));
    start({ActionKind::Chat, "hi"});
    // Once the questions are out, the run is certain to be waiting, so the second start below
    // meets a busy assistant without depending on timing.
    const auto first = wait_for(is_questions);
    start_run(*assistant, {ActionKind::Chat, "again"});
    EXPECT_EQ(drain(), (Strings{"Notice The assistant is still working. Stop it first, or wait for "
                                "it to finish."}));
    answer_questions(*assistant, std::get<QuestionsAsked>(first.back()).id, {"a"});
    const auto rest = wait_finished();
    EXPECT_EQ(enginetest::describe(rest.back()), "Finished");
    // One request before the answer and one after it; a third would mean that the refused run had
    // started after all.
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AssistantTest, QuestionSetsAreNumberedFromOneAndAnsweredOnce) {
    open(mock_provider({{"responses", {reply("", {ask(3)}), reply("", {ask(1)}), reply("ok")}}}));
    start({ActionKind::Chat, "hi"});
    auto seen = wait_for(is_questions);
    // This refers into seen, so it may be used only until seen is assigned again below.
    const auto& asked = std::get<QuestionsAsked>(seen.back());
    EXPECT_EQ(asked.id, 1u);
    ASSERT_EQ(asked.questions.size(), 3u);
    // Two answers for three questions: the missing third is sent to the model as an empty string,
    // and the transcript leaves Q3 out.
    answer_questions(*assistant, 1, {"x", "y"});
    answer_questions(*assistant, 1, {"late"});  // nothing waits under 1 any more
    seen = wait_for(is_questions);
    EXPECT_EQ(std::get<QuestionsAsked>(seen.back()).id, 2u);
    // No set has the number 7, so this must change nothing; set 2 still waits and takes "z" from
    // the next line.
    answer_questions(*assistant, 7, {"stale"});
    answer_questions(*assistant, 2, {"z"});
    wait_finished();

    const auto sent = messages();
    // user, assistant(ask), tool, assistant(ask), tool, assistant
    ASSERT_EQ(sent.size(), 6u);
    // Both sides are parsed before they are compared, so key order and spacing don't matter.
    EXPECT_EQ(Json::parse(enginetest::content_text(sent[2])),
              Json::parse(R"([{"answer":"x","question":"Q1?"},{"answer":"y","question":"Q2?"},
                              {"answer":"","question":"Q3?"}])"));
    EXPECT_EQ(Json::parse(enginetest::content_text(sent[4])),
              Json::parse(R"([{"answer":"z","question":"Q1?"}])"));
    const auto lines = transcript();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        TranscriptEntry{"user", "Q1? \u2192 x\nQ2? \u2192 y"}),
              lines.end());
}

TEST_F(AssistantTest, AStopDuringQuestionsEndsTheRunAndTheNextRunWorks) {
    open(mock_provider({{"responses",
                         {reply("", {ask(1), call("read_file", {{"path", "spec.md"}})}),
                          reply("never"), reply("fresh")}}}));
    start({ActionKind::Chat, "hi"});
    wait_for(is_questions);
    stop_run(*assistant);
    Strings events;
    for (const auto& event : wait_finished()) events.push_back(enginetest::describe(event));
    EXPECT_EQ(events.back(), "Finished stopped");
    const auto sent = messages();
    // User, assistant, then a result for each of the two calls: the question that was waiting and
    // the read_file that never began. Each gets its own text, so the history the next run builds
    // on has no call without a result.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(enginetest::content_text(sent[2]), "The user stopped the run without answering.");
    EXPECT_EQ(enginetest::content_text(sent[3]), "Stopped by the user.");
    EXPECT_EQ(requests().size(), 1u);

    EXPECT_EQ(run({ActionKind::Chat, "next"}).back(), "Finished");
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AssistantTest, DroppingTheAssistantCancelsAWaitingRunWhichThenSendsNothing) {
    open(mock_provider({{"responses", {reply("", {ask(1)})}}}));
    start({ActionKind::Chat, "hi"});
    wait_for(is_questions);
    assistant.reset();
    // wait_for already took the events up to the question, so an empty drain means that not even a
    // Finished arrives after the assistant is gone.
    EXPECT_TRUE(drain().empty());
}

TEST_F(AssistantTest, NewChatKeepsOnlyTheCurrentDocument) {
    open(mock_provider(
        {{"responses",
          {reply("", {enginetest::edit_draft_call()}), reply("done", {}, 0.5), reply("again")}}}));
    run({ActionKind::Chat, "hi"}, kDraft);
    // Makes sure there is a staged change for New Chat to clear; the cost of 0.5 in the script
    // does the same for total_cost.
    ASSERT_FALSE(staged().empty());
    new_conversation(*assistant);
    {
        // The inner block releases the mutex before the next run starts, since that run has to
        // change the same state.
        std::lock_guard guard(assistant->shared().state_mutex);
        const AssistantState& state = assistant->shared().state;
        EXPECT_EQ(state.current_document, kDraft);
        EXPECT_TRUE(state.messages.empty());
        EXPECT_TRUE(state.transcript.empty());
        EXPECT_TRUE(state.staged.empty());
        EXPECT_FALSE(state.conversation_model);
        EXPECT_FALSE(state.system_prompt);
        EXPECT_FALSE(state.last_context_path);
        EXPECT_EQ(state.total_cost, 0);
        EXPECT_EQ(state.model_setting, "auto");
        EXPECT_FALSE(state.run_active);
    }
    // The new conversation resolves its model and sends the document again.
    const auto events = run({ActionKind::Chat, "next"}, kDraft);
    EXPECT_EQ(events[1], std::string("ModelResolved ") + enginetest::kAutoModel);
    EXPECT_NE(enginetest::user_message_with(messages(), "Its text:"), "");
}

// New Chat while the old run is still streaming: the old run must write nothing into the new
// conversation, and the assistant stays busy until that run has ended.
TEST_F(AssistantTest, NewChatDuringARunDropsWhatTheOldRunStillWrites) {
    // The delay spreads the reply over time, so that pieces are still to come when the callback
    // starts the new chat at the first one.
    open(mock_provider(
        {{"chunk_delay_ms", 20}, {"responses", {reply("one two three four five six", {}, 0.25)}}}));
    bool replaced = false;
    bool busy_after_new_chat = false;
    on_event = [&](const AssistantEvent& event) {
        // Acts on the first piece of text only; replacing the conversation again would move
        // generation past the 1 expected below.
        if (replaced || !std::holds_alternative<ReplyText>(event)) return;
        replaced = true;
        new_conversation(*assistant);
        // Locked only after new_conversation has returned, because that call changes the guarded
        // state itself.
        std::lock_guard guard(assistant->shared().state_mutex);
        busy_after_new_chat = assistant->shared().state.run_active;
    };
    start({ActionKind::Chat, "hi"}, kDraft);
    const auto events = wait_finished();
    EXPECT_TRUE(busy_after_new_chat);
    EXPECT_EQ(enginetest::describe(events.back()), "Finished stopped");
    // Nothing after the New Chat but RunFinished: no more reply pieces, no cost.
    Strings described;
    for (const auto& event : events) described.push_back(enginetest::describe(event));
    // The one piece is the one that triggered the New Chat.
    EXPECT_EQ(std::count_if(described.begin(), described.end(),
                            [](const std::string& e) { return e.starts_with("Reply"); }),
              1);
    EXPECT_EQ(std::count_if(described.begin(), described.end(),
                            [](const std::string& e) { return e.starts_with("Cost"); }),
              0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(transcript().empty());
    std::lock_guard guard(assistant->shared().state_mutex);
    EXPECT_EQ(assistant->shared().state.total_cost, 0);
    EXPECT_FALSE(assistant->shared().state.run_active);
    EXPECT_EQ(assistant->shared().state.generation, 1u);
}

// A tool call runs off the state lock: while one is held, the calls the UI thread makes return,
// and what the tool stages is kept, unless a New Chat replaced its conversation meanwhile.
TEST_F(AssistantTest, TheUisCallsReturnWhileAToolCallIsHeld) {
    for (const bool new_chat : {false, true}) {
        SCOPED_TRACE(new_chat ? "New Chat while held" : "held");
        open(mock_provider({{"responses",
                             {reply("", {enginetest::edit_draft_call()}), reply("done"),
                              reply("", {enginetest::edit_draft_call()}), reply("done")}}}));
        run({ActionKind::Chat, "first"}, kDraft);
        ASSERT_EQ(staged().size(), 1u);
        testsvc::Gate entered;
        testsvc::Gate release;
        // Set after the first run, so only the second run's tool call is held. The first gate
        // reports that the call has begun, the second keeps it there, and both waits are bounded
        // so that a failure can't block for good.
        set_tool_call_hook([&](std::string_view) {
            entered.open();
            release.wait_for(20);
        });
        start({ActionKind::Chat, "second"}, kDraft);
        ASSERT_TRUE(entered.wait_for(20));
        // Each call runs on a thread of its own, so that one that waits fails here instead of
        // hanging the tests.
        const auto returns = [](auto call) {
            // The temporary future's destructor still waits for its task after a timeout, so a
            // blocked call can end only because the hook's own wait is bounded.
            return std::async(std::launch::async, call).wait_for(std::chrono::seconds(5)) ==
                   std::future_status::ready;
        };
        EXPECT_TRUE(returns([&] { set_current_document(*assistant, kApproved); }));
        EXPECT_TRUE(returns([&] { EXPECT_TRUE(pending_review(*assistant)); }));
        EXPECT_TRUE(returns([&] { discard_review(*assistant); }));
        if (new_chat) {
            EXPECT_TRUE(returns([&] { new_conversation(*assistant); }));
        }
        release.open();
        wait_finished();
        // The hook refers to this round's gates, so it is removed before they go out of scope, and
        // only once the run has finished and no call can still be inside it.
        set_tool_call_hook(nullptr);
        // The held call staged against the text it read; the discarded first change stays gone.
        EXPECT_EQ(staged().size(), new_chat ? 0u : 1u);
        assistant.reset();
    }
}

}  // namespace
