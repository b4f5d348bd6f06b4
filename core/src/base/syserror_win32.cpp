/*
 * Asks Windows for the text of a system error code and trims the line break it ends with.
 */
#include "base/syserror.h"

#include <windows.h>

#include <string_view>

#include "base/utf16.h"

std::string system_error_text(std::error_code error) {
    if (error.category() != std::system_category()) return error.message();
    // Windows allocates the text and stores its address here, hence the cast below.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    if (length == 0 || !buffer) return "Unknown error " + std::to_string(error.value());
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    std::string result = narrow(text);
    // `text` looks into this buffer, so it is freed only after `narrow` has used it.
    LocalFree(buffer);
    return result;
}
