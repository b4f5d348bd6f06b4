// Reading and setting environment variables as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The variable's value as UTF-8; none when it is unset or not valid Unicode.
std::optional<std::string> env_utf8(const char* name);
/// Sets the variable (or removes it, given none) for the process and its C runtime.
void set_env_utf8(const char* name, std::optional<std::string_view> value);
