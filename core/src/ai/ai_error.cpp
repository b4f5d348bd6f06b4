/*
 * Builds the errors the assistant reports, each from a kind and a finished message. The functions
 * at the end choose both from a cause: an HTTP status with its body, a failed connection or an
 * absent key. An error stores only these two values; its help link and retry flag are looked up
 * from the kind on each call, so they can't drift apart from it.
 */
#include "ai/ai_error.h"

#include <nlohmann/json.hpp>

#include "base/utf16.h"

namespace {

constexpr std::size_t kDetailCharacters = 300;

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Steps by whole characters, not bytes, so the cut never splits one: with a count of 1, "é!"
    // gives the two bytes of "é". Text shorter than the count comes back whole.
    for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen)
        pos += decode_utf8(text, pos).length;
    return text.substr(0, pos);
}

std::string status_detail(std::string_view body) {
    // Converted first, because first_characters below relies on valid UTF-8.
    const std::string text = to_valid_utf8(body);
    // With exceptions off, a body that isn't JSON parses to a discarded value, which is no object,
    // so an HTML page ends up as its first 300 characters. {"error":{"message":"Slow down"}} gives
    // "Slow down", uncut at any length, while {"error":"Slow down"} has no inner object and is
    // returned as raw text.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) return message->get<std::string>();
        }
    }
    return std::string(first_characters(text, kDetailCharacters));
}

}  // namespace

AiError::AiError(AiErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

std::string_view AiError::help_link() const {
    return ai_error_help_link(kind_);
}

bool AiError::retryable() const {
    return ai_error_retryable(kind_);
}

AiError new_ai_error(AiErrorKind kind, std::string message) {
    return AiError(kind, std::move(message));
}

std::string_view ai_error_help_link(AiErrorKind kind) {
    switch (kind) {
        case AiErrorKind::KeyRejected:
        case AiErrorKind::NoKey:
            return kKeysPage;
        case AiErrorKind::OutOfCredit:
            return kCreditsPage;
        default:
            return {};
    }
}

bool ai_error_retryable(AiErrorKind kind) {
    switch (kind) {
        case AiErrorKind::RateLimited:
        case AiErrorKind::Unreachable:
        case AiErrorKind::Other:
            return true;
        default:
            return false;
    }
}

AiError http_status_error(std::uint16_t status, std::string_view body) {
    switch (status) {
        case 401:
            return new_ai_error(AiErrorKind::KeyRejected,
                                "Key rejected. Check the OpenRouter API key in Settings.");
        case 402:
            return new_ai_error(AiErrorKind::OutOfCredit,
                                "Out of credit. Add credits on OpenRouter to continue.");
        case 429:
            return new_ai_error(AiErrorKind::RateLimited,
                                "OpenRouter is rate limiting requests. " + status_detail(body));
        default:
            return new_ai_error(
                AiErrorKind::Other,
                "OpenRouter returned HTTP " + std::to_string(status) + ". " + status_detail(body));
    }
}

AiError unreachable_error(std::string_view description) {
    return new_ai_error(AiErrorKind::Unreachable,
                        "Couldn't reach OpenRouter: " + std::string(description));
}

AiError no_key_error() {
    return new_ai_error(AiErrorKind::NoKey,
                        "The assistant needs an OpenRouter API key. Create one at " +
                            std::string(kKeysPage) +
                            " and paste it in Settings \u203A AI. Everything except the AI works "
                            "without a key.");
}
