// The scripted provider: a stand-in for the model service that answers chat requests, model-list
// fetches and key tests from a JSON script, and keeps every chat request body it receives.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"
#include "ai/provider.h"

/// One tool call the scripted model makes.
struct MockToolCall {
    std::string name{};
    nlohmann::json arguments{};
};

/// The scripted answer to one chat request.
struct MockResponse {
    std::string text{};
    std::vector<MockToolCall> tool_calls{};
    double cost = 0;
    /// When present, the request fails as an answer with this status would.
    std::optional<std::uint16_t> status{};
};

/// What the key test reports.
struct MockKey {
    std::string label{};
    std::optional<double> limit_remaining{};
    double usage = 0;
};

struct MockScript {
    /// The body of the service's model-list answer; none: the fetch fails.
    std::optional<nlohmann::json> models{};
    std::optional<MockKey> key{};
    std::vector<MockResponse> responses{};
    std::uint64_t chunk_delay_ms = 0;
};

/// The shared state of one scripted provider, behind its mutex.
struct MockState {
    std::mutex mutex;
    const MockScript script;
    std::size_t next_response = 0;
    std::vector<std::string> request_log{};
    std::uint64_t model_list_fetches = 0;

    explicit MockState(MockScript script) : script(std::move(script)) {}
};

/// The script in `text`; the reader's description of the first fault, with its line and column,
/// when the text isn't a valid script.
std::expected<MockScript, std::string> parse_mock_script(std::string_view text);
/// A provider that plays `script`, with a fresh state.
Provider new_mock_provider(MockScript script);
/// The bodies of the chat requests the provider received, oldest first; empty for the service.
std::vector<std::string> mock_request_log(const Provider& provider);
/// How many model-list fetches the provider answered or refused; 0 for the service.
std::uint64_t mock_model_list_fetches(const Provider& provider);

/// Answers one chat request from the script: logs `body`, appends it to QUORBEL_AI_MOCK_LOG's
/// file when that is set, and streams the next response's text into `sink` piece by piece,
/// waiting the script's delay before each piece. A stop request ends the streaming at once; the
/// answer still carries the response's tool calls and cost. A scripted status fails as the
/// service's answer with that status would.
AiResult<StreamedResponse> mock_chat_completion(const MockProvider& mock, std::string_view body,
                                                std::stop_token stop, const ReplyTextSink& sink);
/// The script's model list as the service's answer body; Unreachable when it has none.
AiResult<nlohmann::json> mock_model_list_answer(const MockProvider& mock);
/// The script's key information, or "mock key" with a limit of 10 and no usage.
KeyReport mock_key_report(const MockProvider& mock);

/// The reply text cut after every space: each piece ends with one space but the last, which is
/// left out when empty.
std::vector<std::string_view> mock_reply_pieces(std::string_view text);
