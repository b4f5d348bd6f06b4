#include "base/syserror.h"

#include <cstring>

namespace {

// strerror_r comes in a GNU form that returns the text and an XSI form that fills the buffer.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
    return rc == 0 ? buffer : nullptr;
}

}  // namespace

std::string system_error_text(std::error_code error) {
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return error.message();
    char buffer[256] = {};
    const char* text = strerror_result(strerror_r(error.value(), buffer, sizeof buffer), buffer);
    if (!text || !*text) return "Unknown error " + std::to_string(error.value());
    return text;
}
