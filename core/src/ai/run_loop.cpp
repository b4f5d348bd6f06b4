/*
 * Drives one run of the assistant in rounds: build a request from the conversation state, stream
 * the answer, append it, run its tool calls and append their results, until an answer has no
 * calls, the user stops, the call limit is reached or the request fails. The conversation state is
 * reached through `with_conversation`, which takes the lock and refuses once the generation has
 * moved on; streaming and waiting for the user's answers happen outside that lock. What the user
 * sees meanwhile goes out through `record_run_event`.
 */
#include "ai/run_loop.h"

#include "ai/assistant.h"
#include "ai/stream.h"
#include "base/json_io.h"
#include "base/unicode.h"

namespace {

using Json = nlohmann::json;

constexpr std::string_view kStoppedResult = "Stopped by the user.";
constexpr std::string_view kUnansweredResult = "The user stopped the run without answering.";
constexpr std::string_view kInvalidArgumentsResult = "Error: the arguments aren't valid JSON.";
constexpr std::string_view kRejectedPrefix = "Rejected: ";
constexpr std::string_view kErrorPrefix = "Error: ";

std::string limit_result() {
    return "Not run: this run reached its limit of " + std::to_string(kToolCallLimit) +
           " tool calls.";
}

// A missing key or a value that isn't a string gives an empty text, since the model can send
// arguments of any shape.
std::string text_arg(const Json& arguments, std::string_view key) {
    if (const Json* value = json_member(arguments, key); value && value->is_string())
        return value->get<std::string>();
    return {};
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Json tool_result_message(const std::string& id, std::string_view text) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", text}};
}

// `arguments` goes back as the raw string the model sent, even when it didn't parse as JSON.
Json assistant_message(const StreamedResponse& response) {
    Json message = {{"role", "assistant"},
                    {"content", response.text.empty() ? Json(nullptr) : Json(response.text)}};
    if (!response.tool_calls.empty()) {
        Json calls = Json::array();
        for (const ToolCallRequest& call : response.tool_calls)
            calls.push_back({{"id", call.id},
                             {"type", "function"},
                             {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        message["tool_calls"] = std::move(calls);
    }
    return message;
}

std::string part_name(const Json& part) {
    if (const Json* name = json_member(part, "_name"); name && name->is_string())
        return name->get<std::string>();
    if (const Json* name = json_path(part, {"file", "filename"}); name && name->is_string())
        return name->get<std::string>();
    return "attachment";
}

void append_results(const RunScope& scope, const std::vector<ToolCallRequest>& calls,
                    std::size_t from, std::string_view text) {
    with_conversation(scope, [&](AssistantState& state) {
        for (std::size_t i = from; i < calls.size(); ++i)
            state.messages.push_back(tool_result_message(calls[i].id, text));
    });
}

// Publishes the questions and waits for the answers, a stop, or the end of the conversation.
std::string wait_for_answers(const RunScope& scope, std::vector<Question> questions) {
    const std::uint64_t id = scope.shared.next_question_set.fetch_add(1);
    auto slot = std::make_shared<AnswerSlot>();
    // The sender is stored before the event goes out, so an answer given at once finds its slot.
    const bool published = with_conversation(scope, [&](AssistantState& state) {
        state.pending_questions.insert_or_assign(id, AnswerSender(slot));
    });
    if (!published) return std::string(kUnansweredResult);
    record_run_event(scope, QuestionsAsked{questions, id});
    // The state lock isn't held during the wait, so the rest of the program can still reach the
    // conversation, including the sender stored above.
    const auto received = slot->wait(scope.stop);
    if (!received || !*received) return std::string(kUnansweredResult);
    const Answers& answers = **received;
    const std::string lines = answers_transcript_text(questions, answers);
    with_conversation(scope, [&](AssistantState& state) {
        state.transcript.push_back({"user", lines});
    });
    return answers_result_text(questions, answers);
}

struct ExecutedCall {
    std::string text;
    std::vector<Json> parts;
};

// One tool call, with the state lock held for the whole of it.
ExecutedCall execute_call(const RunScope& scope, const std::optional<std::string>& document,
                          const ToolCallRequest& call) {
    auto parsed = parse_json(call.arguments);
    const Json arguments = parsed ? std::move(*parsed) : Json(nullptr);
    // A failed parse and a literal null both leave null here; the raw text tells them apart.
    // `{"path":` is invalid, while ` null ` trims to "null" and goes on to the tool.
    const bool invalid = arguments.is_null() && trim_unicode_space(call.arguments) != "null";
    // A proposal's line waits for its result, so that a refused one isn't shown as made.
    const bool after = is_proposing_tool(call.name) && !invalid;
    if (!after) record_run_event(scope, ToolActivity{tool_activity_line(call.name, arguments)});
    if (invalid) return {std::string(kInvalidArgumentsResult), {}};

    std::optional<ToolCallResult> result;
    // The lock covers the tool's run but not the wait for answers below. `model` points into the
    // state, so it is used only in here. If the conversation has been replaced, the tool doesn't
    // run and `result` stays empty.
    with_conversation(scope, [&](AssistantState& state) {
        const ConversationModel* model =
            state.conversation_model ? &*state.conversation_model : nullptr;
        ToolContext context{.current_document = document,
                            .repo = scope.shared.repo,
                            .staged = state.staged,
                            .image_input = model && model->info.image_input,
                            .file_input = model && model->info.file_input};
        result = run_tool(context, call.name, arguments);
    });
    if (!result) return {std::string(kStoppedResult), {}};
    if (auto* questions = std::get_if<std::vector<Question>>(&*result))
        return {wait_for_answers(scope, std::move(*questions)), {}};
    auto& outcome = std::get<ToolOutcome>(*result);
    if (after)
        record_run_event(scope,
                         ToolActivity{proposal_activity_line(call.name, arguments, outcome.text)});
    return {std::move(outcome.text), std::move(outcome.parts)};
}

}  // namespace

// Checks `cancelled`, not `stop`: a stop alone doesn't hold back the closing events, such as the
// cost. The generation goes along to tie the event to this conversation.
void record_run_event(const RunScope& scope, AssistantEvent event) {
    if (scope.cancelled.stop_requested()) return;
    record_event(scope.shared, std::move(event), scope.generation);
}

// The generation is compared under the same lock as the change, so the conversation can't be
// replaced in between. False means `change` didn't run; a caller that goes on to use what it sets
// must check.
bool with_conversation(const RunScope& scope, const std::function<void(AssistantState&)>& change) {
    std::lock_guard guard(scope.shared.state_mutex);
    if (scope.shared.state.generation != scope.generation) return false;
    change(scope.shared.state);
    return true;
}

// The stored message keeps its parts and the replacement is made in a copy, so a later switch to a
// model that accepts them sends them again. A plain text content, or a conversation without a
// model, passes unchanged.
Json message_for_model(const Json& message, const ConversationModel* model) {
    const Json* content = json_member(message, "content");
    if (!model || !content || !content->is_array()) return message;
    Json parts = Json::array();
    for (const Json& part : *content) {
        const Json* type = json_member(part, "type");
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
        if (kind == "file" && !model->info.file_input) {
            parts.push_back({{"type", "text"},
                             {"text", "[file " + part_name(part) + " not sent: " + model->info.id +
                                          " doesn't accept files]"}});
        } else if (kind == "image_url" && !model->info.image_input) {
            parts.push_back({{"type", "text"},
                             {"text", "[image " + part_name(part) + " not sent: " + model->info.id +
                                          " doesn't accept images]"}});
        } else {
            Json copy = part;
            if (copy.is_object()) copy.erase("_name");
            parts.push_back(std::move(copy));
        }
    }
    Json sent = message;
    sent["content"] = std::move(parts);
    return sent;
}

// The caller must hold the state lock, as the loop below does, while the messages are copied out.
// The system prompt is put in front here and isn't taken from `state.messages`.
Json build_request_body(const AssistantState& state, bool web_access) {
    const ConversationModel* model =
        state.conversation_model ? &*state.conversation_model : nullptr;
    Json messages = Json::array();
    messages.push_back({{"role", "system"}, {"content", state.system_prompt.value_or("")}});
    for (const Json& message : state.messages)
        messages.push_back(message_for_model(message, model));
    // `usage.include` asks OpenRouter to report the cost with the answer, which the run adds to
    // the conversation's total.
    Json body = {{"model", model ? model->info.id : std::string()},
                 {"messages", std::move(messages)},
                 {"tools", build_tool_schemas()},
                 {"stream", true},
                 {"usage", {{"include", true}}}};
    if (web_access) body["plugins"] = Json::array({{{"id", "web"}}});
    return body;
}

// Wrong or missing arguments still give a line: `new_item` without a type becomes "item", and
// `ask_user` without a list counts 0 questions.
std::string tool_activity_line(std::string_view name, const Json& arguments) {
    const std::string path = text_arg(arguments, "path");
    if (name == "search") {
        std::string line = "Searched for \u201C" + text_arg(arguments, "pattern") + "\u201D";
        if (!path.empty()) line += " in " + path;
        return line;
    }
    if (name == "list_dir")
        return "Listed " + (path.empty() || path == "." ? "the repo root" : path);
    if (name == "read_file") return "Read " + path;
    if (name == "read_attachment") return "Read attachment " + path;
    if (name == "write_file" || name == "edit_file") return "Proposed a change to " + path;
    if (name == "new_item") {
        const Json* type = json_member(arguments, "type");
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "item";
        return "Proposed a new " + kind + ": " + text_arg(arguments, "title");
    }
    if (name == "ask_user") {
        const Json* questions = json_member(arguments, "questions");
        const std::size_t n = questions && questions->is_array() ? questions->size() : 0;
        return "Asked " + std::to_string(n) + " question" + (n == 1 ? "" : "s");
    }
    return "Called " + std::string(name);
}

bool is_proposing_tool(std::string_view name) {
    return name == "write_file" || name == "edit_file" || name == "new_item";
}

// Peels off the prefixes in this order, Error then Rejected: for a `write_file` on a.md, "Error:
// Rejected: no title" gives "Refused a change to a.md: no title", and "Error: not found" gives
// "Couldn't propose a change to a.md: not found". Only the first line of the reason is shown.
// Without either prefix the ordinary line is used.
std::string proposal_activity_line(std::string_view name, const Json& arguments,
                                   std::string_view result) {
    const bool failed = result.starts_with(kErrorPrefix);
    if (failed) result.remove_prefix(kErrorPrefix.size());
    const bool refused = result.starts_with(kRejectedPrefix);
    if (refused) result.remove_prefix(kRejectedPrefix.size());
    if (!failed && !refused) return tool_activity_line(name, arguments);
    const std::string_view verb = refused ? "Refused " : "Couldn't propose ";
    const std::string_view reason = result.substr(0, result.find('\n'));
    std::string what;
    if (name == "new_item") {
        const Json* type = json_member(arguments, "type");
        what = "a new " + (type && type->is_string() ? type->get<std::string>() : "item");
    } else {
        what = "a change to " + text_arg(arguments, "path");
    }
    return std::string(verb) + what + ": " + std::string(reason);
}

// Each question is listed even when `answers` is shorter, with an empty answer: two questions and
// one answer give two entries, where the transcript text below has a single line.
std::string answers_result_text(const std::vector<Question>& questions, const Answers& answers) {
    Json list = Json::array();
    for (std::size_t i = 0; i < questions.size(); ++i)
        list.push_back({{"question", questions[i].question},
                        {"answer", i < answers.size() ? answers[i] : std::string()}});
    return compact_json(list);
}

std::string answers_transcript_text(const std::vector<Question>& questions,
                                    const Answers& answers) {
    std::string lines;
    for (std::size_t i = 0; i < questions.size() && i < answers.size(); ++i) {
        if (!lines.empty()) lines += '\n';
        lines += questions[i].question + " \u2192 " + answers[i];
    }
    return lines;
}

// Matching is done in lower case, so "Maximum Context" is found too. The first phrase that fits
// ends the search, which adds the hint once; the error keeps its kind.
AiError with_context_window_hint(AiError error) {
    const std::string lower = lower_ascii(error.message());
    for (std::string_view phrase :
         {"context length", "context window", "maximum context", "too many tokens"}) {
        if (lower.find(phrase) == std::string::npos) continue;
        return new_ai_error(error.kind(),
                            error.message() +
                                " This conversation is longer than the model's context window; "
                                "start a New Chat if requests keep failing.");
    }
    return error;
}

// Returns success for a stop, a replaced conversation and the call limit alike; an error comes
// only from the request. `executed` counts over all rounds of the run, not per answer.
AiResult<void> run_conversation_loop(std::optional<std::string> document, const RunScope& scope) {
    AssistantShared& shared = scope.shared;
    std::size_t executed = 0;
    std::vector<Json> pending_parts;
    const ReplyTextSink reply_text_sink = [&](std::string_view piece) {
        record_run_event(scope, ReplyText{std::string(piece)});
    };

    for (;;) {
        if (scope.stop.stop_requested()) return {};
        bool web_access = false;
        {
            // Read anew in each round, so a switch during a run takes effect with the next
            // request. This lock is released before the state lock is taken.
            std::lock_guard guard(shared.web_mutex);
            web_access = shared.web_access;
        }
        Json body;
        if (!with_conversation(scope, [&](AssistantState& state) {
                body = build_request_body(state, web_access);
            }))
            return {};

        auto streamed = stream_completion(shared.provider, scope.api_key, body, scope.stop,
                                          reply_text_sink, shared.retry_pause);
        // Nothing of this round has been added to the messages yet, so a failed request leaves
        // them as they were, though pieces of its text may already have gone out as events.
        if (!streamed)
            return std::unexpected(with_context_window_hint(std::move(streamed.error())));
        StreamedResponse& response = *streamed;
        // A stop that came before any answer leaves nothing to keep: an empty assistant message
        // would only make the next request, or Retry, look as if the model had answered.
        if (scope.stop.stop_requested() && response.text.empty() && response.tool_calls.empty() &&
            response.cost == 0)
            return {};

        double total = 0;
        // Cost, message and transcript break change together under one lock; `total` carries the
        // sum out for the event recorded afterwards.
        if (!with_conversation(scope, [&](AssistantState& state) {
                state.total_cost += response.cost;
                total = state.total_cost;
                state.messages.push_back(assistant_message(response));
                state.transcript.push_back({"break", ""});
            }))
            return {};
        record_run_event(scope, CostUpdate{total});

        const std::vector<ToolCallRequest>& calls = response.tool_calls;
        if (calls.empty()) return {};
        // The chat format wants a result for every tool call in an assistant message, so calls
        // that won't run get one too; without it the service can refuse the next request.
        if (scope.stop.stop_requested()) {
            append_results(scope, calls, 0, kStoppedResult);
            return {};
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const ToolCallRequest& call = calls[i];
            const bool stopped = scope.stop.stop_requested();
            // A stop outranks the limit in the text. The loop continues rather than breaks, so
            // each remaining call still gets its result: with one call left before the limit and
            // an answer of three, the first runs and the other two get the limit text.
            if (stopped || executed >= kToolCallLimit) {
                const std::string text = stopped ? std::string(kStoppedResult) : limit_result();
                with_conversation(scope, [&](AssistantState& state) {
                    state.messages.push_back(tool_result_message(call.id, text));
                });
                continue;
            }
            // Counted before the call runs, so failed and refused calls use up the limit too.
            ++executed;
            ExecutedCall result = execute_call(scope, document, call);
            // Held back until the results are all appended: a user message among them would
            // separate the answer's calls from their results.
            for (Json& part : result.parts) pending_parts.push_back(std::move(part));
            with_conversation(scope, [&](AssistantState& state) {
                state.messages.push_back(tool_result_message(call.id, result.text));
            });
        }
        if (!pending_parts.empty()) {
            Json content = Json::array();
            content.push_back(
                {{"type", "text"}, {"text", "Content of the attachments read above:"}});
            for (Json& part : pending_parts) content.push_back(std::move(part));
            // The vector outlives the round; left full, it would add its moved-from parts to the
            // next round's message.
            pending_parts.clear();
            with_conversation(scope, [&](AssistantState& state) {
                state.messages.push_back({{"role", "user"}, {"content", std::move(content)}});
            });
        }
        // Tested after results and attachments are stored, so the messages are complete for a
        // later run. The model isn't asked again about these last results.
        if (executed >= kToolCallLimit) {
            record_run_event(scope, Notice{"Stopped after " + std::to_string(kToolCallLimit) +
                                           " tool calls, the limit for one run."});
            return {};
        }
    }
}
