#include "base/env.h"

#include <cstdlib>

#include "base/utf16.h"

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

void set_env_utf8(const char* name, std::optional<std::string_view> value) {
#ifdef _WIN32
    // The wide form, so that non-ASCII values never pass through the ANSI code page; an empty
    // value removes the variable.
    _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
#else
    if (value)
        setenv(name, std::string(*value).c_str(), 1);
    else
        unsetenv(name);
#endif
}
