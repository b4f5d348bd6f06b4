/*
 * Plays canned model replies from a JSON script. `parse_mock_script` has `check_script` test the
 * value types during parsing and only then builds the MockScript, so the conversion functions can
 * rely on those types. `new_mock_provider` puts the script into a shared MockState, whose mutex
 * guards the request log, the fetch count and the position in the script. Each
 * `mock_chat_completion` logs the request, takes the next response and streams its text in pieces,
 * while the last two functions answer for the model list and the key.
 */
#include "ai/mock.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "base/env.h"
#include "base/json_io.h"
#include "plan/repo.h"

namespace {

using Json = nlohmann::json;

constexpr std::string_view kNoMoreResponses = "(The mock script has no more responses.)";
constexpr std::string_view kMockErrorBody = R"({"error":{"message":"mock error"}})";
// Longer waits are as good as forever, and would overflow the clock's arithmetic.
constexpr std::uint64_t kLongestDelayMs = 30ull * 24 * 3600 * 1000;

bool is_member(const JsonStep& step, std::string_view key) {
    return !step.in_array && step.key == key;
}

// Gives nothing when the rule holds and the message when it doesn't, so `check_script` can return
// it directly, as in: "cost" must be a number.
std::optional<std::string> must(bool holds, std::string_view subject, std::string_view what) {
    if (holds) return std::nullopt;
    return std::string(subject) + " must be " + std::string(what);
}

std::string key_name(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// The type rules of the script's records, met in text order.
std::optional<std::string> check_script(std::span<const JsonStep> path, const Json& value,
                                        JsonEvent event) {
    // For responses[0].tool_calls[1].name the depth is 5: path[0] is `responses`, path[1] the
    // index 0, path[2] `tool_calls`, path[3] the index 1 and path[4] `name`. Keys that match no
    // rule are accepted, so `models` may hold any value.
    const std::size_t depth = path.size();
    // A missing name can be noticed only when the call's object ends, after its keys have been
    // seen.
    if (event == JsonEvent::ObjectEnd) {
        if (depth == 4 && is_member(path[0], "responses") && is_member(path[2], "tool_calls") &&
            !value.contains("name"))
            return "a tool call needs a \"name\"";
        return std::nullopt;
    }
    if (depth == 0) return must(value.is_object(), "the script", "a JSON object");
    const std::string& key = path[depth - 1].key;
    if (depth == 1) {
        if (key == "key")
            return must(value.is_object() || value.is_null(), key_name(key), "an object or null");
        if (key == "responses") return must(value.is_array(), key_name(key), "an array");
        if (key == "chunk_delay_ms")
            return must(value.is_number_unsigned(), key_name(key),
                        "a whole number of milliseconds, 0 or more");
        return std::nullopt;
    }
    if (is_member(path[0], "key") && depth == 2) {
        if (key == "label") return must(value.is_string(), key_name(key), "a string");
        if (key == "limit_remaining")
            return must(value.is_number() || value.is_null(), key_name(key), "a number or null");
        if (key == "usage") return must(value.is_number(), key_name(key), "a number");
        return std::nullopt;
    }
    if (!is_member(path[0], "responses")) return std::nullopt;
    if (depth == 2) return must(value.is_object(), "a response", "an object");
    if (depth == 3) {
        if (key == "text") return must(value.is_string(), key_name(key), "a string");
        if (key == "tool_calls") return must(value.is_array(), key_name(key), "an array");
        if (key == "cost") return must(value.is_number(), key_name(key), "a number");
        // The upper bound is that of the 16-bit integer to which `response_from_json` narrows the
        // value.
        if (key == "status")
            return must(value.is_null() ||
                            (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535),
                        key_name(key), "null or a whole number from 0 to 65535");
        return std::nullopt;
    }
    if (!is_member(path[2], "tool_calls")) return std::nullopt;
    if (depth == 4) return must(value.is_object(), "a tool call", "an object");
    if (depth == 5 && key == "name") return must(value.is_string(), key_name(key), "a string");
    return std::nullopt;
}

// Missing and null both give the fallback. `get` throws on a wrong type, so the member must have
// passed `check_script`.
template <typename T>
T member_or(const Json& object, std::string_view key, T fallback) {
    const Json* member = json_member(object, key);
    if (!member || member->is_null()) return fallback;
    return member->get<T>();
}

MockResponse response_from_json(const Json& object) {
    MockResponse response;
    response.text = member_or<std::string>(object, "text", {});
    response.cost = member_or<double>(object, "cost", 0.0);
    if (const Json* status = json_member(object, "status"); status && !status->is_null())
        response.status = static_cast<std::uint16_t>(status->get<std::uint64_t>());
    if (const Json* calls = json_member(object, "tool_calls"))
        for (const Json& call : *calls) {
            const Json* arguments = json_member(call, "arguments");
            // `at` would throw without a name, which `check_script` has ruled out. Missing
            // arguments become JSON null, which `arguments_text` later writes as "null".
            response.tool_calls.push_back({.name = call.at("name").get<std::string>(),
                                           .arguments = arguments ? *arguments : Json(nullptr)});
        }
    return response;
}

MockScript script_from_json(const Json& object) {
    MockScript script;
    // A null list is the same as none and leaves `models` unset, which makes
    // `mock_model_list_answer` return an error.
    if (const Json* models = json_member(object, "models"); models && !models->is_null())
        script.models = *models;
    if (const Json* key = json_member(object, "key"); key && !key->is_null()) {
        MockKey mock_key;
        mock_key.label = member_or<std::string>(*key, "label", {});
        // Null or a missing member leaves the limit unset, which is not the same as a limit of 0.
        if (const Json* limit = json_member(*key, "limit_remaining"); limit && !limit->is_null())
            mock_key.limit_remaining = limit->get<double>();
        mock_key.usage = member_or<double>(*key, "usage", 0.0);
        script.key = std::move(mock_key);
    }
    if (const Json* responses = json_member(object, "responses"))
        for (const Json& response : *responses)
            script.responses.push_back(response_from_json(response));
    script.chunk_delay_ms = member_or<std::uint64_t>(object, "chunk_delay_ms", 0);
    return script;
}

// Appends one line per request. Without the variable nothing is logged, and a file that can't be
// opened is passed over, so the reply doesn't depend on it. Binary mode keeps the line end a bare
// newline on Windows.
void append_to_log_file(std::string_view body) {
    const auto target = env_utf8("QUORBEL_AI_MOCK_LOG");
    if (!target || target->empty()) return;
    std::ofstream out(path_from_utf8(*target), std::ios::binary | std::ios::app);
    if (!out) return;
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.put('\n');
}

// Waits `delay_ms` unless stop is requested first; false when it was. The stop token is polled
// rather than given a callback: with the Windows build's runtime, removing a callback that
// another thread is running can hang.
bool wait_unless_stopped(std::uint64_t delay_ms, const std::stop_token& stop) {
    constexpr auto kPoll = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::min(delay_ms, kLongestDelayMs));
    for (;;) {
        if (stop.stop_requested()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        // Doesn't ask to sleep past the deadline: a wait of 12 ms is split into sleeps of about 5,
        // 5 and 2.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, kPoll));
    }
}

std::string arguments_text(const Json& arguments) {
    try {
        // `dump` throws on strings that aren't valid UTF-8; such arguments are replaced by an
        // empty object.
        return arguments.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace

std::expected<MockScript, std::string> parse_mock_script(std::string_view text) {
    auto parsed = parse_json_strict(text, check_script);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return script_from_json(*parsed);
}

Provider new_mock_provider(MockScript script) {
    // The state sits behind a shared_ptr, so copies of the MockProvider share one script position
    // and one log.
    return Provider{MockProvider{std::make_shared<MockState>(std::move(script))}};
}

std::vector<std::string> mock_request_log(const Provider& provider) {
    const MockProvider* mock = as_mock(provider);
    if (!mock) return {};
    std::lock_guard guard(mock->state->mutex);
    // Returns a copy made under the lock, so the caller can read it while requests go on.
    return mock->state->request_log;
}

std::uint64_t mock_model_list_fetches(const Provider& provider) {
    const MockProvider* mock = as_mock(provider);
    if (!mock) return 0;
    std::lock_guard guard(mock->state->mutex);
    return mock->state->model_list_fetches;
}

// Splits after each space and keeps the spaces, so the pieces joined give the text back: "a b  c"
// becomes "a ", "b ", " " and "c". An empty text gives no pieces. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> mock_reply_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t space = text.find(' '); space != std::string_view::npos;
         space = text.find(' ', start)) {
        pieces.push_back(text.substr(start, space + 1 - start));
        start = space + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

AiResult<StreamedResponse> mock_chat_completion(const MockProvider& mock, std::string_view body,
                                                std::stop_token stop, const ReplyTextSink& sink) {
    append_to_log_file(body);
    std::optional<MockResponse> response;
    std::uint64_t delay_ms = 0;
    {
        MockState& state = *mock.state;
        std::lock_guard guard(state.mutex);
        state.request_log.emplace_back(body);
        // Copied out so that the streaming, with its delays and sink calls, runs without the lock.
        if (state.next_response < state.script.responses.size())
            response = state.script.responses[state.next_response];
        // Advances past the end too, and a response that turns out to be an error is used up like
        // the others.
        ++state.next_response;
        delay_ms = state.script.chunk_delay_ms;
    }

    StreamedResponse reply;
    if (!response) {
        sink(kNoMoreResponses);
        reply.text = kNoMoreResponses;
        reply.finish_reason = "stop";
        return reply;
    }
    // A status that is set replaces the whole reply: none of its text or tool calls is used.
    if (response->status)
        return std::unexpected(http_status_error(*response->status, kMockErrorBody));

    for (std::string_view piece : mock_reply_pieces(response->text)) {
        // A stop isn't reported as an error; the reply's text then holds just the pieces the sink
        // was given. The delay comes before each piece, the first included, so three pieces at 20
        // ms take at least 60 ms.
        if (stop.stop_requested()) break;
        if (delay_ms > 0 && !wait_unless_stopped(delay_ms, stop)) break;
        sink(piece);
        reply.text.append(piece);
    }
    for (std::size_t i = 0; i < response->tool_calls.size(); ++i) {
        const MockToolCall& call = response->tool_calls[i];
        // The index keeps ids apart when one reply calls the same tool twice: "call_0_read" and
        // "call_1_read".
        reply.tool_calls.push_back({.id = "call_" + std::to_string(i) + "_" + call.name,
                                    .name = call.name,
                                    .arguments = arguments_text(call.arguments)});
    }
    reply.finish_reason = reply.tool_calls.empty() ? "stop" : "tool_calls";
    reply.cost = response->cost;
    return reply;
}

AiResult<Json> mock_model_list_answer(const MockProvider& mock) {
    MockState& state = *mock.state;
    std::lock_guard guard(state.mutex);
    // Counted even when the answer is an error.
    ++state.model_list_fetches;
    if (!state.script.models)
        return std::unexpected(
            new_ai_error(AiErrorKind::Unreachable, "The mock script has no model list."));
    return *state.script.models;
}

KeyReport mock_key_report(const MockProvider& mock) {
    MockState& state = *mock.state;
    std::lock_guard guard(state.mutex);
    // A script without a key reports 10 remaining, while a key without `limit_remaining` reports
    // no value for it.
    if (!state.script.key) return {.label = "mock key", .limit_remaining = 10.0, .usage = 0};
    const MockKey& key = *state.script.key;
    return {.label = key.label, .limit_remaining = key.limit_remaining, .usage = key.usage};
}
