// Reading environment variables as UTF-8.
#pragma once

#include <optional>
#include <string>

/// The variable's value as UTF-8; none when it is unset or not valid Unicode.
std::optional<std::string> env_utf8(const char* name);
