// Environment variables as UTF-8 text.
#pragma once

#include <optional>
#include <string>

/// The variable's value as UTF-8; none when it is unset or its value isn't valid Unicode.
std::optional<std::string> env_var(const char* name);
