// The model service of one caller: the OpenRouter client or the scripted provider, chosen from
// the environment, with the service's endpoints and the key test. Streaming a chat answer is
// shared by both: the run loop posts to the service with `post_chat_completion` and reads its
// server-sent events, or plays the scripted answer with `mock_chat_completion` (mock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"
#include "ai/http.h"
#include "base/threads.h"

/// The service's public API root, used unless QUORBEL_OPENROUTER_URL names another.
inline constexpr std::string_view kDefaultBaseUrl = "https://openrouter.ai/api/v1";
/// Sent with every request.
inline constexpr std::string_view kUserAgent = "Quorbel/1.0.2";

/// The service over HTTPS. Copies share the client and its connection pool.
struct OpenRouterProvider {
    /// No trailing "/".
    std::string base_url{};
    std::shared_ptr<HttpClient> client;
};

struct MockState;

/// The scripted provider (mock.h). Copies share its state.
struct MockProvider {
    std::shared_ptr<MockState> state;
};

/// The model service of one holder, fixed for the holder's life.
struct Provider {
    std::variant<OpenRouterProvider, MockProvider> service;
};

/// What the key test learns about a key.
struct KeyReport {
    std::string label{};
    std::optional<double> limit_remaining{};
    double usage = 0;
    bool is_free_tier = false;
};

/// One tool call of a model's answer.
struct ToolCallRequest {
    std::string id{};
    std::string name{};
    std::string arguments{};
};

/// A whole answer to one chat request.
struct StreamedResponse {
    std::string text{};
    std::vector<ToolCallRequest> tool_calls{};
    std::optional<std::string> finish_reason{};
    double cost = 0;
};

/// Receives each piece of reply text as it arrives.
using ReplyTextSink = std::function<void(std::string_view piece)>;
/// Receives each piece of an answer's body; false ends the reading.
using BodyPieceSink = std::function<bool(std::string_view piece)>;

/// The scripted provider when QUORBEL_AI_MOCK names a script, else the OpenRouter client for
/// QUORBEL_OPENROUTER_URL or the default address. Other when the script can't be read or isn't
/// valid, or HTTPS can't be set up.
AiResult<Provider> create_provider();
/// A provider of the service at `base_url` (trailing "/" removed) over `client`.
Provider openrouter_provider(std::string_view base_url, std::shared_ptr<HttpClient> client);
/// The mock provider when `provider` is one; null for the service.
const MockProvider* as_mock(const Provider& provider);

/// The body of the service's model-list answer (GET /models, no key), or the script's list;
/// Unreachable, the status's error, or Other when the body isn't JSON.
AiResult<nlohmann::json> request_model_list(const Provider& provider, std::stop_token stop);
/// Tests a key: the typed one trimmed, else "mock" for the scripted provider, else the stored
/// key (NoKey when there is none); GET /key. Fails as `create_provider` and the request do.
AiResult<KeyReport> test_api_key(const std::optional<std::string>& key, std::stop_token stop = {});
/// What a 200 answer's body of GET /key says; any body, JSON or not, gives a report.
KeyReport key_report_from_body(std::string_view body);

/// Posts `body` (compact JSON) to /chat/completions and passes a 200 answer's body to `on_piece`
/// as it arrives. Unreachable when the request can't be sent or the answer can't be received;
/// the status's error, after reading the whole body, for any status but 200. A stop request ends
/// it at once, in any phase, as a success: what was passed on so far is the answer.
AiResult<void> post_chat_completion(const OpenRouterProvider& service, std::string_view api_key,
                                    std::string_view body, std::stop_token stop,
                                    const BodyPieceSink& on_piece);

/// A runtime of one thread on which a Settings worker runs one request; Other with the system's
/// text when no thread can be started.
AiResult<std::unique_ptr<WorkerRuntime>> new_worker_runtime();
