// The operating system's own description of an error code.
#pragma once

#include <string>
#include <system_error>

/// The platform's text for `error`, without a trailing line break or the code itself.
std::string system_error_text(std::error_code error);
