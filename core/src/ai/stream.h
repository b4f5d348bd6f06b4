// One chat-completion request of a run: the server-sent events of a streamed answer read into a
// `StreamedResponse`, and the request itself, sent to the service (with the retries of a
// rate-limited answer) or played by the scripted provider.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"
#include "ai/provider.h"

/// The waits before the second, third and fourth attempt of a rate-limited request.
inline constexpr std::array<std::chrono::milliseconds, 3> kRetryPauses{
    std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(16)};

/// Waits `pause`; false as soon as `stop` is requested, true when the whole pause has passed.
using RetryPause = std::function<bool(std::chrono::milliseconds pause, std::stop_token stop)>;

/// The real pause: sleeps on the clock and wakes early for a stop request.
bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop);

/// The longest line the stream may send, and the longest reply (its text and the arguments of
/// its tool calls together); past either the reading stops with an error.
inline constexpr std::size_t kMaxStreamLine = std::size_t{16} << 20;
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

/// Received bytes not yet taken out as lines.
struct SseLineBuffer {
    std::string bytes{};
    /// How many leading bytes are known to hold no line feed, so that a long line arriving in
    /// many pieces is searched once.
    std::size_t scanned = 0;
};

/// One tool call as its deltas arrive.
struct ToolCallSlot {
    std::string id{};
    std::string name{};
    std::string arguments{};
};

/// The state of one streamed answer while it is read.
struct StreamState {
    /// Bytes of a line whose line feed hasn't arrived yet.
    SseLineBuffer line_buffer{};
    /// Bytes of reply text and tool-call arguments so far.
    std::size_t reply_bytes = 0;
    std::string text{};
    std::optional<std::string> finish_reason{};
    double cost = 0;
    /// Tool calls by their stream index; a missing index stands for an empty slot.
    std::map<std::uint64_t, ToolCallSlot> slots{};
    /// "[DONE]" was read.
    bool done = false;
};

/// Adds `piece` to the line buffer and takes out the payloads of the "data:" lines it
/// completes, each decoded as UTF-8 (invalid bytes as U+FFFD) and trimmed; other lines are
/// dropped and an incomplete last line stays in the buffer.
std::vector<std::string> take_sse_payloads(SseLineBuffer& line_buffer, std::string_view piece);

/// The error an "error" member inside the stream stands for: the service's error for its
/// "code" when that is an HTTP status (1 to 65535), else Other with its "message" (or "The
/// model stopped with an error.").
AiError stream_event_error(const nlohmann::json& error);

/// Applies one parsed event to the answer: cost, finish reason, reply text (also passed to
/// `sink` when not empty) and tool-call deltas. The error when the event carries one.
std::optional<AiError> apply_stream_event(StreamState& state, const nlohmann::json& event,
                                          const ReplyTextSink& sink);

/// Reads one received piece of the body; the error that ends the stream, else whether reading
/// goes on (false after "[DONE]"). Payloads that aren't JSON are skipped. A line longer than
/// `kMaxStreamLine` or a reply longer than `kMaxReplyBytes` ends the stream with an error.
AiResult<bool> read_stream_piece(StreamState& state, std::string_view piece,
                                 const ReplyTextSink& sink);

/// The answer read so far: the named tool calls in index order, a missing id as "call_" and the
/// index, blank arguments as "{}".
StreamedResponse finish_stream(StreamState state);

/// Performs one request of a run with `body`, streaming reply text into `sink`. The service is
/// asked again after each pause of `kRetryPauses` while it answers RateLimited before any text
/// or tool call arrived (a rate limit after that is returned as it is); the scripted
/// provider is asked once. A stop request ends any phase at once (connecting, the status, the
/// body, a pause) with the answer read so far, and no request is sent after it.
AiResult<StreamedResponse> stream_completion(const Provider& provider, std::string_view api_key,
                                             const nlohmann::json& body, std::stop_token stop,
                                             const ReplyTextSink& sink,
                                             const RetryPause& pause = pause_unless_stopped);
