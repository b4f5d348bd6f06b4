// The one converter between UTF-8 and UTF-16, with the UTF-8 decoding it rests on. Invalid input
// never fails: each maximal invalid subsequence becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// One decoded character: its code point (U+FFFD when invalid) and the bytes it took (>= 1).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;
    bool valid = false;
};

/// Decodes the character at `pos` (< text.size()); an invalid sequence takes its maximal subpart.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);
/// Appends the UTF-8 form of `code`; surrogates and values past U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code);

/// The length in bytes of the longest prefix of `text` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view text);
/// Whether `text` is entirely valid UTF-8.
bool is_valid_utf8(std::string_view text);
/// `text` with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
/// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
/// Whether `text` holds no lone surrogate.
bool is_valid_utf16(std::u16string_view text);

#ifdef _WIN32
/// `utf8_to_utf16` for Win32 calls.
std::wstring widen(std::string_view text);
/// `utf16_to_utf8` for text from Win32 calls.
std::string narrow(std::wstring_view text);
/// `is_valid_utf16` for Win32 text.
bool is_valid_utf16(std::wstring_view text);
#endif
