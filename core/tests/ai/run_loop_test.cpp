/*
 * Checks the loop that sends a conversation to a model, runs the tools it calls and sends the
 * results back, along with the helpers that word activity lines and fit messages to a model. The
 * loop tests script the model's replies with a mock provider and start a run through the fixture.
 * They then compare three views of it: the events emitted, the messages stored and the request
 * bodies sent. A scripted reply marked "never asked" is there to show that the loop stopped before
 * requesting it.
 */
#include "ai/run_loop.h"

#include <gtest/gtest.h>

#include "ai/engine_fixture.h"
#include "ai/prompts.h"

namespace {

using enginetest::content_text;
using enginetest::EngineTest;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

Json reply(const std::string& text, Json calls = Json::array(), double cost = 0) {
    // An argument written as {} arrives as JSON null, not as an empty array, so it is turned into
    // one here.
    if (calls.is_null()) calls = Json::array();
    return {{"text", text}, {"tool_calls", std::move(calls)}, {"cost", cost}};
}

Json read_call(const std::string& path = "spec.md") {
    return {{"name", "read_file"}, {"arguments", {{"path", path}}}};
}

// The calls are identical on purpose: the tests that use them care about how many calls there are,
// not what is read.
Json read_calls(std::size_t n) {
    Json calls = Json::array();
    for (std::size_t i = 0; i < n; ++i) calls.push_back(read_call());
    return calls;
}

std::size_t count_starting(const Strings& events, const std::string& prefix) {
    return std::count_if(events.begin(), events.end(),
                         [&](const std::string& e) { return e.starts_with(prefix); });
}

// The number 40 is part of both texts, and the tests below choose their call counts around it. A
// different limit means changing all of them together.
const std::string kLimitNotice = "Notice Stopped after 40 tool calls, the limit for one run.";
const std::string kNotRun = "Not run: this run reached its limit of 40 tool calls.";

TEST(ToolActivityLine, DescribesEachTool) {
    struct Case {
        std::string name;
        Json arguments;
        std::string line;
    };
    // Arguments come from the model, so they can be missing or of the wrong type. A path of 3
    // reads as empty text, questions that aren't an array count as 0, and null is accepted for an
    // unknown tool. An empty path and "." both mean the root.
    const std::vector<Case> cases = {
        {"search", {{"pattern", "fn main"}}, "Searched for \u201Cfn main\u201D"},
        {"search", {{"pattern", "x"}, {"path", "src"}}, "Searched for \u201Cx\u201D in src"},
        {"search", Json::object(), "Searched for \u201C\u201D"},
        {"list_dir", {{"path", ""}}, "Listed the repo root"},
        {"list_dir", {{"path", "."}}, "Listed the repo root"},
        {"list_dir", {{"path", "docs"}}, "Listed docs"},
        {"read_file", {{"path", 3}}, "Read "},
        {"read_attachment", {{"path", "images/a.png"}}, "Read attachment images/a.png"},
        {"write_file", {{"path", "spec.md"}}, "Proposed a change to spec.md"},
        {"edit_file", {{"path", "a.md"}}, "Proposed a change to a.md"},
        {"new_item", {{"type", "bug"}, {"title", "Crash"}}, "Proposed a new bug: Crash"},
        {"new_item", Json::object(), "Proposed a new item: "},
        {"ask_user", {{"questions", Json::array({1})}}, "Asked 1 question"},
        {"ask_user", {{"questions", Json::array({1, 2})}}, "Asked 2 questions"},
        {"ask_user", {{"questions", "x"}}, "Asked 0 questions"},
        {"shell", nullptr, "Called shell"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool_activity_line(c.name, c.arguments), c.line) << c.name;
}

TEST(ToolActivity, AProposalsLineSaysWhetherItWasMadeRefusedOrFailed) {
    struct Case {
        std::string name;
        Json arguments;
        std::string result;
        std::string line;
    };
    // The start of the tool's result picks the wording. "Rejected:" gives a refusal and "Error:" a
    // failure, while "Error: Rejected:" still counts as a refusal and loses both prefixes. Just
    // the first line of the reason is kept, so "More." is dropped.
    const std::vector<Case> cases = {
        {"edit_file", {{"path", "a.md"}}, "Staged the change.", "Proposed a change to a.md"},
        {"edit_file",
         {{"path", "a.md"}},
         "Rejected: the change alters `approved`. Only people approve items.\nMore.",
         "Refused a change to a.md: the change alters `approved`. Only people approve items."},
        {"write_file",
         {{"path", "b.md"}},
         "Error: the path is outside the repository.",
         "Couldn't propose a change to b.md: the path is outside the repository."},
        {"new_item",
         {{"type", "bug"}, {"title", "Crash"}},
         "Error: Rejected: no.",
         "Refused a new bug: no."},
        {"new_item", {{"type", "task"}, {"title", "Docs"}}, "Staged.", "Proposed a new task: Docs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposal_activity_line(c.name, c.arguments, c.result), c.line) << c.result;
    EXPECT_TRUE(is_proposing_tool("new_item"));
    EXPECT_FALSE(is_proposing_tool("read_file"));
}

TEST(ContextWindowHint, IsAddedWhenTheMessageSpeaksOfTheContext) {
    const std::string hint =
        " This conversation is longer than the model's context window; start a New Chat if "
        "requests keep failing.";
    // The match ignores case and works on phrases within the message. The hint is appended, so the
    // provider's own words and the error kind stay.
    for (const char* message : {"This exceeds the MAXIMUM CONTEXT length", "Too Many Tokens",
                                "context window full", "bad context length"}) {
        const AiError error = with_context_window_hint(new_ai_error(AiErrorKind::Other, message));
        EXPECT_EQ(error.message(), message + hint);
        EXPECT_EQ(error.kind(), AiErrorKind::Other);
    }
    EXPECT_EQ(with_context_window_hint(new_ai_error(AiErrorKind::RateLimited, "slow")).message(),
              "slow");
}

TEST(MessageForModel, DropsInternalNamesAndReplacesWhatTheModelCantTake) {
    // Part 1 is an image with an internal _name, part 2 a file with a filename and part 3 an image
    // without a name. The parts keep their positions, so the checks below can use these indexes.
    const Json message = Json::parse(R"({"role":"user","content":[
        {"type":"text","text":"Content of the attachments read above:"},
        {"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="},"_name":"a.png"},
        {"type":"file","file":{"filename":"r.pdf","file_data":"data:application/pdf;base64,AA=="}},
        {"type":"image_url","image_url":{"url":"u"}}]})");
    ConversationModel both;
    both.info.id = "m/both";
    both.info.image_input = both.info.file_input = true;
    const Json sent = message_for_model(message, &both);
    EXPECT_FALSE(sent["content"][1].contains("_name"));
    EXPECT_EQ(sent["content"][2], message["content"][2]);

    // Neither input flag is set, so this model takes text alone. Each attachment becomes a text
    // part that says what was left out, which lets the model know that something is missing.
    ConversationModel text_only;
    text_only.info.id = "m/text";
    const Json plain = message_for_model(message, &text_only);
    EXPECT_EQ(
        plain["content"][1],
        Json::parse(
            R"({"type":"text","text":"[image a.png not sent: m/text doesn't accept images]"})"));
    EXPECT_EQ(
        plain["content"][2],
        Json::parse(
            R"({"type":"text","text":"[file r.pdf not sent: m/text doesn't accept files]"})"));
    // With no _name to show, the note falls back to "image attachment".
    EXPECT_EQ(plain["content"][3]["text"],
              "[image attachment not sent: m/text doesn't accept images]");
    // Without a model, messages go as stored.
    EXPECT_EQ(message_for_model(message, nullptr), message);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class RunLoopTest : public EngineTest {};

// The text arrives in two pieces, "Hello " and "there", and each is a Reply event. It must still
// be stored as one assistant message and one transcript entry, not one per piece.
TEST_F(RunLoopTest, AnAnswerWithoutToolCallsIsRecordedOnce) {
    open(mock_provider({{"responses", {reply("Hello there", {}, 0.0123)}}}));
    EXPECT_EQ(run({ActionKind::Chat, "hi"}),
              (Strings{"RunStarted chat", std::string("ModelResolved ") + enginetest::kAutoModel,
                       "Reply Hello ", "Reply there", "Cost 0.0123", "Finished"}));
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], Json::parse(R"({"role":"assistant","content":"Hello there"})"));
    EXPECT_EQ(transcript(), (std::vector<TranscriptEntry>{
                                {"user", "hi"}, {"assistant", "Hello there"}, {"break", ""}}));
}

// The first reply calls a tool and the second ends the run, which makes two requests. The model,
// prompt and tools must be in both, since a request has to stand on its own.
TEST_F(RunLoopTest, EveryRequestCarriesTheModelTheSystemPromptAndTheTools) {
    open(mock_provider({{"responses", {reply("", {read_call()}), reply("done")}}}));
    run({ActionKind::Chat, "hi"});
    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 2u);
    for (const Json& body : bodies) {
        EXPECT_EQ(body["model"], enginetest::kAutoModel);
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["usage"], Json::parse(R"({"include":true})"));
        EXPECT_EQ(body["tools"], build_tool_schemas());
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][0]["content"],
                  build_system_prompt(assistant->shared().repo.root(), std::nullopt, "2026-11-16"));
    }
    // The second request answers the first one's call.
    const Json& second = bodies[1]["messages"];
    // The four are the system prompt, the user's message, the assistant's call and the tool's
    // answer.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_0_read_file");
    // The arguments travel as a string of JSON, not as an object.
    EXPECT_EQ(second[2]["tool_calls"][0]["function"]["arguments"], R"({"path":"spec.md"})");
    EXPECT_EQ(second[2]["content"], nullptr);
    EXPECT_EQ(second[3]["role"], "tool");
    // Must equal the id of the call above, because that is how the model pairs an answer with its
    // call.
    EXPECT_EQ(second[3]["tool_call_id"], "call_0_read_file");
}

// 38 calls and then 3 make 41, one over the limit. The last call gets the fixed text as its answer
// instead of being run, so that no stored call is left without a result.
TEST_F(RunLoopTest, CallsBeyondTheLimitAreAnsweredButNotRun) {
    open(mock_provider(
        {{"responses",
          {reply("", read_calls(38)), reply("", read_calls(3)), reply("never asked")}}}));
    const Strings events = run({ActionKind::Chat, "hi"});
    EXPECT_EQ(count_starting(events, "Tool "), 40u);
    // The last event is the end of the run, so the notice is the one before it.
    EXPECT_EQ(events[events.size() - 2], kLimitNotice);
    EXPECT_EQ(requests().size(), 2u);
    const auto sent = messages();
    EXPECT_EQ(content_text(sent.back()), kNotRun);
    EXPECT_NE(content_text(sent[sent.size() - 2]), kNotRun);
}

// The limit is checked before the next request: after exactly 40 calls no call is left over to
// refuse, yet the model isn't asked again.
TEST_F(RunLoopTest, ReachingTheLimitExactlyEndsTheRunEvenIfTheModelWouldGoOn) {
    open(mock_provider({{"responses", {reply("", read_calls(40)), reply("never asked")}}}));
    const Strings events = run({ActionKind::Chat, "hi"});
    EXPECT_EQ(count_starting(events, "Tool "), 40u);
    EXPECT_EQ(events[events.size() - 2], kLimitNotice);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RunLoopTest, AStopWhileAToolRunsLetsItFinishAndAnswersTheRest) {
    open(mock_provider({{"responses", {reply("", read_calls(3)), reply("never asked")}}}));
    // Asks for the stop from inside the event callback, so it lands in the middle of the run, at
    // the first of three calls.
    on_event = [&](const AssistantEvent& event) {
        if (std::holds_alternative<ToolActivity>(event)) stop_run(*assistant);
    };
    const Strings events = run({ActionKind::Chat, "hi"});
    EXPECT_EQ(count_starting(events, "Tool "), 1u);
    EXPECT_EQ(events.back(), "Finished stopped");
    const auto sent = messages();
    // The user's message, the assistant's message with its three calls, and three results. The two
    // calls that weren't run still get an answer, which keeps the conversation valid for a later
    // request.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(content_text(sent[2]).find("Error"), std::string::npos);  // the tool ran
    EXPECT_EQ(content_text(sent[3]), "Stopped by the user.");
    EXPECT_EQ(content_text(sent[4]), "Stopped by the user.");
    EXPECT_EQ(requests().size(), 1u);
}

// The image goes in a user message of its own, after both tool results. It can't come between
// them, since the answers to one assistant message have to follow it directly.
TEST_F(RunLoopTest, AnImageReadFollowsTheToolResultsAndIsSentWithoutItsName) {
    open(mock_provider(
        {{"responses",
          {reply("", {{{"name", "read_attachment"}, {"arguments", {{"path", "images/screen.png"}}}},
                      read_call()}),
           reply("seen")}}}));
    run({ActionKind::Chat, "look"}, kDraft);
    const auto sent = messages();
    // user, assistant, tool, tool, follow-up, assistant
    ASSERT_EQ(sent.size(), 6u);
    const Json& follow_up = sent[4];
    EXPECT_EQ(follow_up["role"], "user");
    EXPECT_EQ(follow_up["content"][0],
              Json::parse(R"({"type":"text","text":"Content of the attachments read above:"})"));
    EXPECT_EQ(follow_up["content"][1]["type"], "image_url");
    // The stored copy keeps the name, which is needed to describe the image to a model that can't
    // take it. The name is removed from the request alone.
    EXPECT_TRUE(follow_up["content"][1].contains("_name"));
    const auto bodies = requests();
    ASSERT_EQ(bodies.size(), 2u);
    // The follow-up is at index 4 in the stored messages and at 5 here, because the request begins
    // with the system prompt.
    const Json& sent_part = bodies[1]["messages"][5]["content"][1];
    EXPECT_EQ(sent_part["type"], "image_url");
    EXPECT_FALSE(sent_part.contains("_name"));
}

}  // namespace
