/*
 * Runs the assistant's actions against a scripted provider and compares the events they report,
 * written as text lines, with the requests that were sent. A test usually writes its files, opens
 * the assistant with a list of replies, calls run and then looks at the events, last_prompt, the
 * transcript or the staged proposals. Replies are used up in order, one per request, and runs
 * within a test continue the same conversation, so the order of the calls matters. The files
 * kApproved and kDraft, used throughout, stand for an approved and an unapproved item.
 */
#include "ai/actions.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/engine_fixture.h"
#include "ai/http.h"
#include "ai/local_service.h"
#include "ai/prompts.h"
#include "plan/ids_in_use.h"
#include "plan/newitem.h"

namespace {

using enginetest::content_text;
using enginetest::EngineTest;
using enginetest::user_message_with;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// One scripted answer of the provider. A null `calls` is turned into an empty array so that
// "tool_calls" is a list either way. The default cost of 0 appears in the events as "Cost 0.0000".
Json reply(const std::string& text, Json calls = Json::array(), double cost = 0) {
    if (calls.is_null()) calls = Json::array();
    return {{"text", text}, {"tool_calls", std::move(calls)}, {"cost", cost}};
}

// This line appears in the first run of a conversation that gets as far as choosing a model. The
// later Retry runs go without it, which shifts the positions of their events by one.
const std::string kResolved = std::string("ModelResolved ") + enginetest::kAutoModel;

class ActionsTest : public EngineTest {
  protected:
    // The last user message of the last request.
    std::string last_prompt() {
        // Searches backwards because messages with other roles can follow the user's. The result
        // is empty when nothing was sent, so a comparison with a real prompt then fails instead of
        // reading past the end.
        const auto bodies = requests();
        if (bodies.empty()) return {};
        const Json& sent = bodies.back()["messages"];
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if ((*it)["role"] == "user") return content_text(*it);
        return {};
    }
};

// These names also appear in the "RunStarted" events that the other tests expect, so renaming one
// affects those too.
TEST(ActionName, NamesEachKind) {
    EXPECT_EQ(action_name(ActionKind::Chat), "chat");
    EXPECT_EQ(action_name(ActionKind::Complete), "complete");
    EXPECT_EQ(action_name(ActionKind::Expand), "expand");
    EXPECT_EQ(action_name(ActionKind::CheckProgress), "check-progress");
    EXPECT_EQ(action_name(ActionKind::CheckFolder), "check-folder");
    EXPECT_EQ(action_name(ActionKind::Retry), "retry");
}

TEST_F(ActionsTest, FailedPreconditionsEndTheRunWithTheirErrorAndNoRequest) {
    struct Case {
        ActionKind kind;
        std::optional<std::string> document;
        std::string error;
    };
    // An empty document means that nothing is selected. The spec is good enough for Complete and
    // Expand but not for CheckProgress, which needs an item, and an approved one at that.
    const std::vector<Case> cases = {
        {ActionKind::Complete, std::nullopt,
         "Error 6 Select an item or a spec to complete with AI."},
        {ActionKind::Expand, std::nullopt, "Error 6 Select an item or a spec to expand."},
        {ActionKind::CheckProgress, std::nullopt, "Error 6 Select an item to check its progress."},
        {ActionKind::CheckProgress, "spec.md", "Error 6 Select an item to check its progress."},
        {ActionKind::CheckProgress, kDraft,
         "Error 5 FEAT-calm-heron-2B4C isn't approved for implementation, so its progress can't "
         "be checked. Approve it first (Item \u203A Approve for Implementation)."},
    };
    open(mock_provider({}));
    for (const Case& c : cases) {
        const Strings events = run({c.kind, ""}, c.document);
        // The expected events hold no ModelResolved line, so the preconditions must be checked
        // before a model is chosen. "Finished" comes even after an error.
        EXPECT_EQ(events,
                  (Strings{"RunStarted " + std::string(action_name(c.kind)), c.error, "Finished"}));
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(ActionsTest, AnUnapprovedItemWithoutIdIsNamedByItsTitle) {
    // The front matter has no id line, so the message has to fall back on the title.
    write(
        ".plans/features/loose.md",
        "---\ntype: feature\ntitle: Loose end\nstatus: proposed\napproved: no\n---\n# Loose end\n");
    open(mock_provider({}));
    const Strings events = run({ActionKind::CheckProgress, ""}, ".plans/features/loose.md");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[1].starts_with("Error 5 Loose end isn't approved")) << events[1];
}

TEST_F(ActionsTest, WithoutAKeyTheServiceIsNotAskedAfterTheDocumentChecks) {
    auto client = new_http_client({});
    ASSERT_TRUE(client);
    // Nothing listens at this address. Had a request been tried, the run would end with a
    // connection error instead of the missing-key error expected below.
    open(openrouter_provider(testsvc::closed_port_url(), *client));
    // The document error wins although the key is missing as well, which fixes the order of the
    // two checks.
    EXPECT_EQ(run({ActionKind::Complete, ""}),
              (Strings{"RunStarted complete",
                       "Error 6 Select an item or a spec to complete with AI.", "Finished"}));
    const Strings events = run({ActionKind::Chat, "hi"});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "Error 4 " + no_key_error().message());
}

TEST_F(ActionsTest, CompleteUsesTheItemOrTheSpecPrompt) {
    open(mock_provider({{"responses", {reply("a"), reply("b")}}}));
    EXPECT_EQ(run({ActionKind::Complete, ""}, kApproved),
              (Strings{"RunStarted complete", kResolved, "Reply a", "Cost 0.0000", "Finished"}));
    // The document's text comes first in the same message and the action's prompt last, so the two
    // ends are compared separately.
    EXPECT_TRUE(last_prompt().ends_with(complete_prompt(kApproved, false)));
    run({ActionKind::Complete, ""}, "spec.md");
    EXPECT_TRUE(last_prompt().starts_with("The current spec is `spec.md`. Its text:"));
    EXPECT_TRUE(last_prompt().ends_with(complete_prompt("spec.md", true)));
    const auto lines = transcript();
    // The transcript shows the short label of the action and not the long prompt that was sent.
    EXPECT_EQ(lines[0], (TranscriptEntry{"user", "Complete with AI"}));
}

TEST_F(ActionsTest, ExpandSendsTheInstructionFromTheSettings) {
    Settings settings = load_settings();
    // The spaces around the instruction must be gone both in the request and in the transcript.
    // The settings are saved before the assistant is opened, so that the run finds them.
    settings.expand_instruction = "  Dig into the edge cases.  ";
    ASSERT_TRUE(save_settings(settings));
    open(mock_provider({{"responses", {reply("ok")}}}));
    EXPECT_EQ(run({ActionKind::Expand, ""}, "spec.md").front(), "RunStarted expand");
    EXPECT_TRUE(last_prompt().ends_with(expand_prompt("spec.md", "Dig into the edge cases.")));
    EXPECT_EQ(transcript()[0], (TranscriptEntry{"user", "Dig into the edge cases."}));
}

// Approval is what separates this from the failing cases above: the same action on kApproved gets
// through to the provider.
TEST_F(ActionsTest, CheckProgressOfAnApprovedItemSendsItsPrompt) {
    open(mock_provider({{"responses", {reply("checked")}}}));
    EXPECT_EQ(run({ActionKind::CheckProgress, ""}, kApproved).front(), "RunStarted check-progress");
    EXPECT_TRUE(last_prompt().ends_with(check_progress_prompt(kApproved)));
    EXPECT_EQ(transcript()[0], (TranscriptEntry{"user", "Check Progress"}));
}

// Four chats in one conversation: item, the same item, spec, item again. The text goes along with
// the first, third and fourth, since the document differs from that of the message before. Going
// back to the item sends its text again although the conversation already holds it.
TEST_F(ActionsTest, TheDocumentTextIsSentOncePerDocumentInARow) {
    open(mock_provider({{"responses", {reply("1"), reply("2"), reply("3"), reply("4")}}}));
    run({ActionKind::Chat, "first"}, kApproved);
    run({ActionKind::Chat, "second"}, kApproved);
    run({ActionKind::Chat, "third"}, "spec.md");
    run({ActionKind::Chat, "fourth"}, kApproved);
    const auto sent = messages();
    const auto with_text = [&](const std::string& text) { return user_message_with(sent, text); };
    EXPECT_TRUE(with_text("first").starts_with("The current item is `" + std::string(kApproved) +
                                               "`. Its text:\n\n````markdown\n---\nid: "));
    // Equality, unlike the starts_with checks around it, proves that nothing was put in front of
    // the user's words.
    EXPECT_EQ(with_text("second"), "second");
    EXPECT_TRUE(with_text("third").starts_with("The current spec is `spec.md`."));
    EXPECT_TRUE(with_text("fourth").starts_with("The current item is "));
    // The system prompt was built once, for the first document.
    const auto bodies = requests();
    // Message 0 is the system prompt. It stays the same in the first and the fourth request even
    // though the document changed in between.
    EXPECT_EQ(bodies[0]["messages"][0], bodies[3]["messages"][0]);
}

// The model is resolved before the conversation turns out to be empty, hence the ModelResolved
// line ahead of the notice. The scripted reply stays unused.
TEST_F(ActionsTest, RetryAfterNewChatResolvesTheModelAndFindsNothingToRetry) {
    open(mock_provider({{"responses", {reply("unused")}}}));
    EXPECT_EQ(
        run({ActionKind::Retry, ""}),
        (Strings{"RunStarted retry", kResolved, "Notice There is nothing to retry.", "Finished"}));
    EXPECT_TRUE(requests().empty());
}

TEST_F(ActionsTest, RetryResendsAConversationThatEndsWithTheUser) {
    // The first answer is an HTTP error, so the conversation ends with the user's message and has
    // no reply.
    open(mock_provider({{"responses", {{{"status", 500}}, reply("second try")}}}));
    const Strings failed = run({ActionKind::Chat, "hi"});
    // Index 2 follows RunStarted and ModelResolved.
    EXPECT_EQ(failed[2], "Error 6 OpenRouter returned HTTP 500. mock error");
    // The model is already known, so no ModelResolved line appears. The mock sends its reply word
    // by word, which gives two Reply events for "second try".
    EXPECT_EQ(run({ActionKind::Retry, ""}), (Strings{"RunStarted retry", "Reply second ",
                                                     "Reply try", "Cost 0.0000", "Finished"}));
    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 2u);
    // Equal message lists show that Retry sends the old conversation as it was and adds no second
    // user message.
    EXPECT_EQ(bodies[0]["messages"], bodies[1]["messages"]);
}

TEST_F(ActionsTest, CheckFolderWithoutApprovedOpenItemsOnlySaysSo) {
    // The folder lies below "other", so the action has to work with the folder it is given and not
    // only with the plans at the root.
    write("other/.plans/tasks/.quorbel.toml", "kind = \"tasks\"\n");
    write("other/.plans/tasks/TASK-a/README.md",
          "---\nid: TASK-quiet-lake-3D5F\ntype: task\ntitle: A\nstatus: todo\napproved: no\n---\n# "
          "A\n");
    open(mock_provider({}));
    EXPECT_EQ(
        run({ActionKind::CheckFolder, "other/.plans/tasks"}),
        (Strings{"RunStarted check-folder", kResolved,
                 "Notice other/.plans/tasks has no open, approved items to check.", "Finished"}));
    EXPECT_TRUE(requests().empty());
}

TEST_F(ActionsTest, CheckFolderChecksEachApprovedItemAndStopsBetweenThem) {
    // Together with the approved item that the fixture already has, these two make three items to
    // check. Their `created` dates follow the order in which they are expected.
    write(".plans/features/FEAT-zb/README.md",
          "---\nid: FEAT-second-fox-2B2B\ntype: feature\ntitle: B\nstatus: planned\n"
          "approved: yes\ncreated: 2026-11-02\n---\n# B\n");
    write(".plans/features/FEAT-zc/README.md",
          "---\nid: FEAT-third-elk-3C3C\ntype: feature\ntitle: C\nstatus: planned\n"
          "approved: yes\ncreated: 2026-11-03\n---\n# C\n");
    // The delay between chunks leaves time for the stop to take effect while the second reply is
    // still arriving. The third reply is scripted but must never be asked for.
    open(mock_provider(
        {{"chunk_delay_ms", 30},
         {"responses", {reply("first"), reply("second item under way"), reply("third")}}}));
    int checking = 0;
    // Counts the "Checking" notices and stops the run at the first piece of reply text for the
    // second item. The stop thus falls in the middle of an answer and not between two items.
    on_event = [&](const AssistantEvent& event) {
        if (auto* notice = std::get_if<Notice>(&event);
            notice && notice->text.starts_with("Checking "))
            ++checking;
        if (checking == 2 && std::holds_alternative<ReplyText>(event)) stop_run(*assistant);
    };
    const Strings events = run({ActionKind::CheckFolder, ".plans/features"});
    EXPECT_EQ(events[2], "Notice Checking FEAT-brave-otter-7K2M (1 of 3)");
    EXPECT_NE(
        std::find(events.begin(), events.end(), "Notice Checking FEAT-second-fox-2B2B (2 of 3)"),
        events.end());
    // Exactly two notices mean that the third item wasn't even announced after the stop.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("Notice Checking"); }),
              2);
    EXPECT_EQ(events.back(), "Finished stopped");
    const auto bodies = requests();
    // One request per item that was started.
    ASSERT_EQ(bodies.size(), 2u);
    // Both items share one conversation: the second request still holds the first.
    EXPECT_NE(user_message_with(messages(), check_progress_prompt(kApproved)), "");
    EXPECT_NE(
        user_message_with(messages(), check_progress_prompt(".plans/features/FEAT-zb/README.md")),
        "");
    EXPECT_EQ(transcript()[0], (TranscriptEntry{"user", "Check Folder .plans/features"}));
}

TEST_F(ActionsTest, ARunThatFailsAfterStagingStillOffersTheReview) {
    // The first run uses two replies, the tool call that stages an edit and the closing text. The
    // second run gets the 402.
    open(mock_provider(
        {{"responses",
          {reply("", {enginetest::edit_draft_call()}), reply("proposed"), {{"status", 402}}}}}));
    const Strings first = run({ActionKind::Chat, "change it"}, kDraft);
    // The last event is Finished, so the review offer is the one before it.
    EXPECT_EQ(first[first.size() - 2], "Review " + std::string(kDraft));
    const Strings second = run({ActionKind::Chat, "more"}, kDraft);
    ASSERT_GE(second.size(), 3u);
    // The order at the end is error, review, finished. The edit staged by the first run is still
    // waiting, so the failed run must offer it again.
    EXPECT_EQ(second[second.size() - 3],
              "Error 1 Out of credit. Add credits on OpenRouter to continue.");
    EXPECT_EQ(second[second.size() - 2], "Review " + std::string(kDraft));
    EXPECT_EQ(second.back(), "Finished");
}

TEST_F(ActionsTest, ANewItemProposalIsRepeatableWithTheSeedAndTheDate) {
    // The tool call that the scripted model makes. It has no id or path, since the assistant
    // chooses both.
    const Json new_item = {{"name", "new_item"},
                           {"arguments", {{"type", "feature"}, {"title", "Checkout flow"}}}};
    open(mock_provider({{"responses", {reply("", {new_item}), reply("proposed")}}}));
    const Strings events = run({ActionKind::Complete, ""}, "spec.md");
    // The run draws on a thread of its own, which starts the seeded sequence afresh.
    std::string id;
    // join comes before `id` is used, so the value is complete and nothing else is writing to it.
    // Drawing the id on the test's own thread could give a later number of the sequence.
    std::thread([&] { id = new_item_id(assistant->shared().repo, ItemKind::Feature); }).join();
    const std::string path =
        ".plans/features/" + item_folder_name(id, "Checkout flow") + "/README.md";
    EXPECT_NE(std::find(events.begin(), events.end(), "Tool Proposed a new feature: Checkout flow"),
              events.end());
    EXPECT_EQ(events[events.size() - 2], "Review " + path);
    const StagedMap proposals = staged();
    ASSERT_EQ(proposals.count(path), 1u);
    // The whole text is compared, including the date, so this holds only while the engine runs
    // with a fixed clock and seed.
    EXPECT_EQ(proposals.at(path).proposed,
              new_item_front_matter(id, ItemKind::Feature, "Checkout flow", "2026-11-16") +
                  item_body_template(ItemKind::Feature, "Checkout flow"));
}

// After a review that couldn't write a file because it changed on disk, the offer to run again
// must redo the proposals on the new text rather than find nothing to retry.
TEST_F(ActionsTest, RetryAfterAReviewWithChangedFilesRedoesTheProposals) {
    const Json edit_draft = enginetest::edit_draft_call();
    // Each run takes two replies: a tool call that stages the edit and then a closing text.
    open(mock_provider(
        {{"responses",
          {reply("", {edit_draft}), reply("done"), reply("", {edit_draft}), reply("redone")}}}));
    run({ActionKind::Complete, ""}, kDraft);
    // The file changes after the edit was staged and before the review is applied, so it no longer
    // holds the text that the proposal was based on.
    write(kDraft, read(kDraft) + "\nEdited meanwhile.\n");
    const std::vector<ReviewDecision> accept_all = {{kDraft, {0}}};
    const ReviewOutcome outcome = apply_review(*assistant, accept_all);
    // The file is reported as changed and not written, which keeps the text that was added
    // meanwhile.
    EXPECT_EQ(outcome.changed_on_disk, (Strings{kDraft}));
    EXPECT_TRUE(outcome.written.empty());

    const Strings events = run({ActionKind::Retry, ""}, kDraft);
    EXPECT_EQ(events.front(), "RunStarted retry");
    EXPECT_EQ(events[events.size() - 2], "Review " + std::string(kDraft));
    // Two requests from the first run and two from the retry. The review itself sends none.
    EXPECT_EQ(requests().size(), 4u);
    const std::string prompt = last_prompt();
    // The message has three parts: the introduction of the item, its text as it is now on disk,
    // and the prompt that names the changed file. Each is checked on its own.
    EXPECT_TRUE(prompt.starts_with("The current item is `" + std::string(kDraft) + "`."));
    EXPECT_NE(prompt.find("Edited meanwhile."), std::string::npos);
    EXPECT_TRUE(prompt.ends_with(changed_on_disk_prompt(Strings{kDraft})));

    // That offer is used once: another Retry has nothing to redo.
    EXPECT_EQ(run({ActionKind::Retry, ""}, kDraft)[1], "Notice There is nothing to retry.");
}

}  // namespace
