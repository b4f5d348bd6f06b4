// Base64 as RFC 4648 writes it: the standard alphabet, '=' to fill the last group.
#pragma once

#include <string>
#include <string_view>

/// The Base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);
