#include "env.h"

#include <cstdlib>

#include "text.h"
#include "utf16.h"

#ifdef _WIN32

std::optional<std::string> env_var(const char* name) {
    // The wide environment, so that a value outside the narrow code page arrives intact.
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (!value) return std::nullopt;
    const std::wstring wide(value);
    std::string text = narrow(wide);
    if (widen(text) != wide) return std::nullopt;
    return text;
}

#else

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

#endif
