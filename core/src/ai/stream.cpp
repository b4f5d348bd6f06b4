/*
 * Posts a chat request and builds one response from the event stream that comes back. Each network
 * piece is cut into complete lines, their payloads are parsed as JSON, and every event adds to a
 * StreamState: text, tool call fragments by index, finish reason and cost. Text goes to the sink
 * as it arrives, while tool calls are complete only once finish_stream has turned the slots into a
 * list. Each attempt has a state of its own, and a rate-limited request is repeated only while
 * nothing has been collected from its answer.
 */
#include "ai/stream.h"

#include <condition_variable>
#include <mutex>

#include "ai/mock.h"
#include "base/json_io.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "base/utf16.h"

namespace {

using Json = nlohmann::json;

constexpr std::string_view kDataPrefix = "data:";

// Gives none for a missing, negative, fractional or text index; the caller then chooses the slot
// itself.
std::optional<std::uint64_t> stream_index(const Json& delta) {
    const Json* index = json_member(delta, "index");
    if (!index) return std::nullopt;
    if (index->is_number_unsigned()) return index->get<std::uint64_t>();
    if (index->is_number_integer() && index->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    return std::nullopt;
}

void apply_tool_call_delta(StreamState& state, const Json& delta) {
    std::uint64_t index = 0;
    if (auto given = stream_index(delta)) {
        index = *given;
    } else if (!state.slots.empty()) {
        // A fragment without an index opens a new slot after the highest one: with slots 0 and 2
        // in use it becomes 3.
        index = state.slots.rbegin()->first + 1;
    }
    // Creates the slot on its first fragment. Later fragments with the same index replace the id
    // but are appended to the name and the arguments, so "{\"a\"" followed by ":1}" becomes one
    // JSON text.
    ToolCallSlot& slot = state.slots[index];
    if (const Json* id = json_member(delta, "id"); id && id->is_string())
        slot.id = id->get<std::string>();
    if (const Json* name = json_path(delta, {"function", "name"}); name && name->is_string())
        slot.name += name->get<std::string>();
    if (const Json* arguments = json_path(delta, {"function", "arguments"});
        arguments && arguments->is_string()) {
        const auto& more = arguments->get_ref<const std::string&>();
        // Arguments count towards the same limit as the text, so a reply made of tool calls alone
        // can't grow without end.
        state.reply_bytes += more.size();
        slot.arguments += more;
    }
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and its predicate stays false, so the wait ends by the
    // deadline or a stop. The token is then asked again to tell which result to give.
    wait_or_stop(never, lock, stop, std::chrono::steady_clock::now() + pause, [] { return false; });
    return !stop.stop_requested();
}

std::vector<std::string> take_sse_payloads(SseLineBuffer& line_buffer, std::string_view piece) {
    std::string& bytes = line_buffer.bytes;
    bytes.append(piece);
    std::vector<std::string> payloads;
    std::size_t start = 0;
    // `scanned` marks the bytes already searched without finding a newline, so a long line that
    // arrives in many pieces isn't searched from its start each time. After the first line found,
    // `start` lies past it and takes over.
    for (std::size_t end;
         (end = bytes.find('\n', std::max(start, line_buffer.scanned))) != std::string::npos;
         start = end + 1) {
        // Only a complete line is converted. A character split between two pieces would otherwise
        // be taken for invalid UTF-8 and replaced.
        std::string line = to_valid_utf8(std::string_view(bytes).substr(start, end - start));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines, comments and other fields of the event stream carry no payload and are
        // skipped.
        if (!line.starts_with(kDataPrefix)) continue;
        payloads.emplace_back(
            trim_unicode_space(std::string_view(line).substr(kDataPrefix.size())));
    }
    bytes.erase(0, start);
    // The rest holds no newline, so the next call starts its search at the first new byte.
    line_buffer.scanned = bytes.size();
    return payloads;
}

AiError stream_event_error(const Json& error) {
    std::string message = "The model stopped with an error.";
    if (const Json* text = json_member(error, "message"); text && text->is_string())
        message = text->get<std::string>();
    std::optional<std::uint64_t> code;
    if (const Json* value = json_member(error, "code")) {
        if (value->is_number_unsigned()) {
            code = value->get<std::uint64_t>();
        } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            code = static_cast<std::uint64_t>(value->get<std::int64_t>());
        }
    }
    // A code past 65535 is no HTTP status; cutting it to 16 bits would invent one.
    if (code && *code != 0 && *code <= 0xFFFF) {
        // The message is wrapped in the form of an error body, so an error inside the stream goes
        // through the same conversion as an HTTP status.
        const Json body = {{"error", {{"message", message}}}};
        return http_status_error(static_cast<std::uint16_t>(*code), compact_json(body));
    }
    return new_ai_error(AiErrorKind::Other, std::move(message));
}

std::optional<AiError> apply_stream_event(StreamState& state, const Json& event,
                                          const ReplyTextSink& sink) {
    if (const Json* error = json_member(event, "error")) return stream_event_error(*error);
    // Read before the choices, because an event that carries the usage may have an empty choices
    // list and return early below.
    if (const Json* cost = json_path(event, {"usage", "cost"}); cost && cost->is_number())
        state.cost = cost->get<double>();
    const Json* choices = json_member(event, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& choice = (*choices)[0];
    if (const Json* reason = json_member(choice, "finish_reason"); reason && reason->is_string())
        state.finish_reason = reason->get<std::string>();
    const Json* delta = json_member(choice, "delta");
    if (!delta) return std::nullopt;
    if (const Json* content = json_member(*delta, "content"); content && content->is_string()) {
        const auto& text = content->get_ref<const std::string&>();
        if (!text.empty()) {
            state.reply_bytes += text.size();
            state.text += text;
            if (sink) sink(text);
        }
    }
    if (const Json* calls = json_member(*delta, "tool_calls"); calls && calls->is_array()) {
        for (const Json& call : *calls) apply_tool_call_delta(state, call);
    }
    return std::nullopt;
}

AiResult<bool> read_stream_piece(StreamState& state, std::string_view piece,
                                 const ReplyTextSink& sink) {
    const std::vector<std::string> payloads = take_sse_payloads(state.line_buffer, piece);
    // What is left in the buffer is a line still without its end; this bounds the memory that a
    // stream without newlines can take.
    if (state.line_buffer.bytes.size() > kMaxStreamLine)
        return std::unexpected(
            new_ai_error(AiErrorKind::Other,
                         "The service sent a line longer than 16 MiB, so the reply was "
                         "stopped."));
    for (const std::string& payload : payloads) {
        if (payload == "[DONE]") {
            state.done = true;
            // Goes on instead of returning, so payloads after the end mark in the same piece are
            // still applied.
            continue;
        }
        auto event = parse_json(payload);
        // A payload that isn't valid JSON is passed over and doesn't end the reply.
        if (!event) continue;
        if (auto error = apply_stream_event(state, *event, sink))
            return std::unexpected(std::move(*error));
        // Tested after each event, so the text that crosses the limit has already reached the
        // sink.
        if (state.reply_bytes > kMaxReplyBytes)
            return std::unexpected(
                new_ai_error(AiErrorKind::Other,
                             "The model's reply grew longer than 16 MiB, so it was "
                             "stopped."));
    }
    // True asks for more bytes; false ends the transfer without being an error.
    return !state.done;
}

StreamedResponse finish_stream(StreamState state) {
    StreamedResponse response{.text = std::move(state.text),
                              .tool_calls = {},
                              .finish_reason = std::move(state.finish_reason),
                              .cost = state.cost};
    for (auto& [index, slot] : state.slots) {
        // A call without a name can't be matched to a tool, so it is left out of the response.
        if (slot.name.empty()) continue;
        // The result of a call refers to it by id, so a missing one is made from the index: slot 2
        // becomes "call_2".
        if (slot.id.empty()) slot.id = "call_" + std::to_string(index);
        // Blank arguments stand for a call without any; the empty object keeps them parseable as
        // JSON.
        if (is_blank(slot.arguments)) slot.arguments = "{}";
        response.tool_calls.push_back({.id = std::move(slot.id),
                                       .name = std::move(slot.name),
                                       .arguments = std::move(slot.arguments)});
    }
    return response;
}

AiResult<StreamedResponse> stream_completion(const Provider& provider, std::string_view api_key,
                                             const Json& body, std::stop_token stop,
                                             const ReplyTextSink& sink, const RetryPause& pause) {
    // A stop is no error: before a request or during a retry pause it gives an empty response.
    if (stop.stop_requested()) return StreamedResponse{};
    const std::string text = compact_json(body);
    if (const MockProvider* mock = as_mock(provider))
        return mock_chat_completion(*mock, text, stop, sink);

    const auto& service = std::get<OpenRouterProvider>(provider.service);
    for (std::size_t attempt = 0;; ++attempt) {
        // Created anew for each attempt, so half a line left by a failed one can't be joined to
        // the next answer.
        StreamState state;
        std::optional<AiError> stream_error;
        auto posted =
            post_chat_completion(service, api_key, text, stop, [&](std::string_view piece) {
                // The callback can only say whether to go on, so the error itself is carried out
                // through `stream_error`.
                auto more = read_stream_piece(state, piece, sink);
                if (!more) {
                    stream_error = std::move(more.error());
                    return false;
                }
                return *more && !stop.stop_requested();
            });
        if (!posted) stream_error = std::move(posted.error());
        if (!stream_error) return finish_stream(std::move(state));
        // Once part of the answer has been shown, a second attempt would be shown after it as
        // if it were one answer; the run ends with the error and keeps what arrived.
        const bool streamed = !state.text.empty() || !state.slots.empty();
        // The size test also keeps the index below in range. With n pauses there are at most n + 1
        // requests, and the last failure is returned.
        if (stream_error->kind() != AiErrorKind::RateLimited || streamed ||
            attempt >= kRetryPauses.size())
            return std::unexpected(std::move(*stream_error));
        if (stop.stop_requested() || !pause(kRetryPauses[attempt], stop)) return StreamedResponse{};
    }
}
