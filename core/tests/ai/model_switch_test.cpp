/*
 * Checks what happens to an open conversation when the model setting changes. Each test opens an
 * assistant on a scripted provider, usually runs a message, stores a new setting and then runs the
 * switch task on the test's own thread. The events it reports are compared as text, in order, and
 * some tests also look at the shared state, which is read under its mutex. The outcome depends on
 * the moment: before the first message only the label changes, in an idle conversation the switch
 * is immediate, and during a run it is put off to the end.
 */
#include "ai/model_switch.h"

#include <gtest/gtest.h>

#include "ai/engine_fixture.h"

namespace {

using enginetest::EngineTest;
using enginetest::kAutoModel;
using enginetest::kTextModel;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Builds one scripted response. A null `calls` becomes an empty array, so `tool_calls` is an array
// in either case.
Json reply(const std::string& text, Json calls = Json::array()) {
    if (calls.is_null()) calls = Json::array();
    return {{"text", text}, {"tool_calls", std::move(calls)}};
}

class ModelSwitchTest : public EngineTest {
  protected:
    // What the task reports when run to its end on this thread.
    Strings switch_now() {
        model_switch_task(assistant->shared_ptr(), {});
        return drain();
    }
    // Returns a copy of the id taken under the lock, as a run may change the state on another
    // thread. The result is empty while no model has been resolved.
    std::string conversation_model() {
        std::lock_guard guard(assistant->shared().state_mutex);
        const auto& model = assistant->shared().state.conversation_model;
        return model ? model->info.id : "";
    }
};

TEST_F(ModelSwitchTest, ClosingSettingsWithoutAChangeOnlyTakesTheWebSetting) {
    open(mock_provider({}));
    Settings settings = load_settings();
    // Only a setting other than the model changes, so the task must report nothing and still apply
    // the new value to the open assistant.
    settings.web_access = false;
    ASSERT_TRUE(save_settings(settings));
    EXPECT_TRUE(switch_now().empty());
    EXPECT_FALSE(web_access_enabled(*assistant));
}

TEST_F(ModelSwitchTest, BeforeTheFirstMessageOnlyTheLabelChanges) {
    open(mock_provider({}));
    set_model_setting("  acme/text-only ");
    EXPECT_EQ(switch_now(), (Strings{"ModelLabel acme/text-only"}));
    set_model_setting("AUTO");
    EXPECT_EQ(switch_now(), (Strings{"ModelLabel Auto \u00B7 chosen when you send (auto)"}));
    // Neither change asked the service for its list: without a message there is no model to
    // resolve yet.
    EXPECT_EQ(mock_model_list_fetches(assistant->shared().provider), 0u);
}

TEST_F(ModelSwitchTest, AnIdleConversationSwitchesAtOnceAndKeepsItsMessages) {
    open(mock_provider({{"responses", {reply("one"), reply("two")}}}));
    run({ActionKind::Chat, "hi"});
    set_model_setting(kTextModel);
    EXPECT_EQ(switch_now(), (Strings{std::string("ModelResolved ") + kTextModel,
                                     std::string("Notice Switched to ") + kTextModel + "."}));
    // The user's message and the reply are both still there after the switch.
    EXPECT_EQ(messages().size(), 2u);
    run({ActionKind::Chat, "again"});
    const auto bodies = requests();
    EXPECT_EQ(bodies[1]["model"], kTextModel);
    // The second request goes to the new model but begins with the same message as the first, so
    // the switch doesn't rewrite what was sent before.
    EXPECT_EQ(bodies[1]["messages"][0], bodies[0]["messages"][0]);
}

TEST_F(ModelSwitchTest, ALongConversationIsWarnedAboutTheSmallerContextWindow) {
    open(mock_provider({{"responses", {reply("one")}}}));
    // 48000 characters must count as more than 12000 tokens, well past the 8000 of the model
    // switched to.
    run({ActionKind::Chat, std::string(48000, 'w')});
    set_model_setting(kTextModel);
    const Strings events = switch_now();
    std::uint64_t estimate = 0;
    {
        // The lock covers only the estimate. The switch adds no message, so the number read here
        // is the one the notice must quote.
        std::lock_guard guard(assistant->shared().state_mutex);
        estimate = conversation_size_estimate(assistant->shared().state);
    }
    EXPECT_GT(estimate, 12000u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::string("Notice Switched to ") + kTextModel +
                             ". This conversation (~" + std::to_string(estimate) +
                             " tokens) is longer than its context window (8000); start a New Chat "
                             "if requests fail.");
}

TEST_F(ModelSwitchTest, SwitchingToTheModelAlreadyInUseSaysNothingMore) {
    // The conversation starts with this model named outright. Changing to "auto" then resolves to
    // the same id, so the model is reported again but no "Switched to" notice follows.
    set_model_setting(kAutoModel);
    open(mock_provider({{"responses", {reply("one")}}}));
    run({ActionKind::Chat, "hi"});
    set_model_setting("auto");
    EXPECT_EQ(switch_now(), (Strings{std::string("ModelResolved ") + kAutoModel}));
}

TEST_F(ModelSwitchTest, ASwitchDuringARunWaitsForItsEnd) {
    // The question holds the run open until the test answers it, so the switch below is sure to
    // fall in the middle of a run.
    const Json ask = {
        {"name", "ask_user"},
        {"arguments", {{"questions", {{{"question", "Q?"}, {"options", {"a", "b"}}}}}}}};
    const Json change = {{"name", "write_file"},
                         {"arguments", {{"path", "spec.md"}, {"content", "# New\n"}}}};
    open(mock_provider({{"responses", {reply("", {ask, change}), reply("done")}}}));
    start({ActionKind::Chat, "hi"});
    // Waiting for the question makes the run's state certain before the setting changes.
    const auto asked = wait_for(
        [](const AssistantEvent& event) { return std::holds_alternative<QuestionsAsked>(event); });
    set_model_setting(kTextModel);
    EXPECT_EQ(switch_now(),
              (Strings{std::string("Notice Switching to ") + kTextModel + " after this reply."}));
    // The run in progress keeps its model; the switch is only pending.
    EXPECT_EQ(conversation_model(), kAutoModel);
    answer_questions(*assistant, std::get<QuestionsAsked>(asked.back()).id, {"a"});
    Strings tail;
    for (const auto& event : wait_finished()) tail.push_back(enginetest::describe(event));
    // The four last events are read from the end, so the list must be at least that long.
    ASSERT_GE(tail.size(), 4u);
    // The order matters: the postponed switch comes after the review of the changed file and
    // before "Finished".
    EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
              (Strings{"Review spec.md", std::string("ModelResolved ") + kTextModel,
                       std::string("Notice Switched to ") + kTextModel + ".", "Finished"}));
    std::lock_guard guard(assistant->shared().state_mutex);
    EXPECT_FALSE(assistant->shared().state.switch_pending);
    EXPECT_FALSE(assistant->shared().state.run_active);
}

TEST_F(ModelSwitchTest, AFailedSwitchLeavesTheConversationOnItsModel) {
    set_model_setting(kTextModel);
    // A null list makes each fetch fail. The first message still goes out, because a named model
    // can start on a placeholder with just a notice.
    open(mock_provider({{"models", nullptr}, {"responses", {reply("one")}}}));
    const Strings first = run({ActionKind::Chat, "hi"});
    EXPECT_EQ(first[1],
              "Notice Couldn't load details for acme/text-only; prices and attachment "
              "support are unknown.");
    // Auto has no placeholder to fall back on: without a list or a cached choice there is nothing
    // to pick, so the switch fails.
    set_model_setting("auto");
    const Strings events = switch_now();
    EXPECT_EQ(events, (Strings{"Error 3 Couldn't switch to Auto: The mock script has no model "
                               "list. The conversation stays on acme/text-only."}));
    EXPECT_EQ(conversation_model(), kTextModel);
    // The next change tries again.
    EXPECT_EQ(switch_now().size(), 1u);
}

TEST_F(ModelSwitchTest, AModelTheServiceDoesNotListIsRefused) {
    open(mock_provider({{"responses", {reply("one")}}}));
    run({ActionKind::Chat, "hi"});
    // The list loads but lacks this id. The resolver then returns a placeholder with a refusal,
    // and the switch turns that refusal into an error instead of moving the conversation.
    set_model_setting("foo/bar");
    EXPECT_EQ(switch_now(),
              (Strings{std::string("Error 6 Couldn't switch to foo/bar: OpenRouter's model list "
                                   "doesn't include it. The conversation stays on ") +
                       kAutoModel + "."}));
    EXPECT_EQ(conversation_model(), kAutoModel);
}

}  // namespace
