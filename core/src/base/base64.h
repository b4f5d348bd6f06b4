// Base64 as RFC 4648 writes it: the standard alphabet, '=' to fill the last group.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The Base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);
/// The bytes of Base64 text (padding required, no other characters); none when it isn't that.
std::optional<std::string> base64_decode(std::string_view text);
