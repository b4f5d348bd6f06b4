// The error every assistant operation reports, and the errors of the model service's answers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

/// The kind of a failure; the numbering is fixed.
enum class AiErrorKind {
    KeyRejected = 0,
    OutOfCredit = 1,
    RateLimited = 2,
    Unreachable = 3,
    NoKey = 4,
    NotApproved = 5,
    Other = 6,
};

/// The service's page for creating and checking API keys.
inline constexpr std::string_view kKeysPage = "https://openrouter.ai/keys";
/// The service's page for buying credits.
inline constexpr std::string_view kCreditsPage = "https://openrouter.ai/settings/credits";

/// A failure shown to the user unchanged. Its help link and retry flag follow from its kind and
/// can't be set otherwise.
class AiError {
  public:
    AiError(AiErrorKind kind, std::string message);

    AiErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    /// The address of a help page; empty when the kind has none.
    std::string_view help_link() const;
    bool retryable() const;

  private:
    AiErrorKind kind_;
    std::string message_;
};

template <typename T>
using AiResult = std::expected<T, AiError>;

/// An error of `kind` whose message is `message` unchanged.
AiError new_ai_error(AiErrorKind kind, std::string message);
/// The help page of a kind: the keys page for KeyRejected and NoKey, the credits page for
/// OutOfCredit, none (empty) for the others.
std::string_view ai_error_help_link(AiErrorKind kind);
/// Whether a failure of `kind` may go away when tried again.
bool ai_error_retryable(AiErrorKind kind);

/// The error for an answer whose status isn't 200: 401, 402 and 429 have kinds of their own,
/// every other status is Other; the detail comes from the body's "/error/message" or its start.
AiError http_status_error(std::uint16_t status, std::string_view body);
/// Unreachable, for a request that couldn't be sent or whose answer couldn't be received;
/// `description` is the HTTPS client's.
AiError unreachable_error(std::string_view description);
/// NoKey, for an operation that needs an API key when none is stored.
AiError no_key_error();
