/*
 * Looks up an environment variable and returns a copy of its value as UTF-8, on Windows from the
 * wide-character environment; a variable with invalid Unicode counts as unset.
 */
#include "env.h"

#include <cstdlib>

#include "utf16.h"

std::optional<std::string> env_utf8(const char* name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (!value || !is_valid_utf16(std::wstring_view(value))) return std::nullopt;
    return narrow(value);
#else
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
#endif
}
