// The operating system's own description of an error code.
#pragma once

#include <string>
#include <system_error>

/// The platform's text for `error`, without a trailing line break or the code itself.
std::string system_error_text(std::error_code error);
/// `system_error_text` followed by " (os error N)": how an I/O failure is shown.
std::string os_error_text(std::error_code error);
