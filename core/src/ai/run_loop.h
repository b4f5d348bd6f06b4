// The run loop: sends the conversation to the model, streams and records the answer, executes
// the tool calls it asks for and asks again, until an answer without tool calls, a stop, the
// limit of 40 tool calls, or a failed request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"
#include "ai/events.h"
#include "ai/run_signals.h"
#include "ai/tools.h"

struct AssistantShared;
struct AssistantState;
struct ConversationModel;

/// The tool calls one pass of the loop may execute.
inline constexpr std::size_t kToolCallLimit = 40;

/// What a run carries through its steps.
struct RunScope {
    AssistantShared& shared;
    /// The conversation the run belongs to; a New Chat makes it an older one.
    std::uint64_t generation = 0;
    /// Requested by the user's stop and by the runtime's shutdown.
    std::stop_token stop{};
    /// Requested only by the runtime's shutdown: the run then sends nothing more.
    std::stop_token cancelled{};
    std::string api_key{};
};

/// Records an event of the run: nothing once the run is cancelled, and nothing but
/// `RunFinished` once its conversation was replaced.
void record_run_event(const RunScope& scope, AssistantEvent event);
/// Runs `change` on the run's conversation under the state lock; false, without running it,
/// when a New Chat replaced that conversation.
bool with_conversation(const RunScope& scope, const std::function<void(AssistantState&)>& change);

/// Executes requests for `document` until the model answers without tool calls, the run is
/// stopped or reaches `kToolCallLimit`; the error of a failed request, with the context-window
/// hint added where it fits.
AiResult<void> run_conversation_loop(std::optional<std::string> document, const RunScope& scope);

/// The request body for the conversation: model, system message, messages, tools, stream and
/// usage flags, and the web plugin when `web_access` is on.
nlohmann::json build_request_body(const AssistantState& state, bool web_access);
/// A stored message as it is sent to `model`: content parts without "_name", and images or
/// files that the model can't take replaced by a note. Unchanged without a model.
nlohmann::json message_for_model(const nlohmann::json& message, const ConversationModel* model);
/// The line that describes one tool call.
std::string tool_activity_line(std::string_view name, const nlohmann::json& arguments);
/// Whether a tool only proposes a change (write_file, edit_file, new_item), so that its line
/// waits for its result.
bool is_proposing_tool(std::string_view name);
/// The line of a proposing tool call once its result is known: its `tool_activity_line` when it
/// was staged, else that the change was refused ("Rejected: ") or failed ("Error: "), with the
/// first line of the reason.
std::string proposal_activity_line(std::string_view name, const nlohmann::json& arguments,
                                   std::string_view result);
/// The ask_user result sent to the model: each question with its answer ("" when missing).
std::string answers_result_text(const std::vector<Question>& questions, const Answers& answers);
/// The transcript line of the answers: "question → answer" for each answered question.
std::string answers_transcript_text(const std::vector<Question>& questions, const Answers& answers);
/// `error` with " This conversation is longer than the model's context window; ..." added when
/// its message speaks of the context length.
AiError with_context_window_hint(AiError error);
