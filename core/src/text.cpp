/*
 * Trims, compares and validates UTF-8 text byte by byte, without using the locale. Trimming asks
 * space_length for the white space at one end and cuts that many bytes until it answers 0.
 */
#include "text.h"

#include <array>

#include "utf16.h"

namespace {

// The UTF-8 spellings of every White_Space code point beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white space that `text` starts (or, with `at_end`, ends) with; 0 for none.
std::size_t space_length(std::string_view text, bool at_end) {
    if (text.empty()) return 0;
    if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
    const auto matches = [&](std::string_view space) {
        return at_end ? text.ends_with(space) : text.starts_with(space);
    };
    // Each space is matched as a whole sequence, so trimming never cuts a character in half. A
    // no-break space counts as 2 bytes.
    for (std::string_view space : kWideSpaces)
        if (matches(space)) return space.size();
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = space_length(text, false)) text.remove_prefix(n);
    while (std::size_t n = space_length(text, true)) text.remove_suffix(n);
    return text;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    // Bytes outside A-Z stay as they are, so accented letters must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_valid_utf8(std::string_view text) {
    // Invalid bytes don't survive the way to UTF-16 and back unchanged, so a difference reveals
    // them.
    return utf16_to_utf8(utf8_to_utf16(text)) == text;
}
