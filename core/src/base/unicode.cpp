/*
 * Decodes UTF-8 one character at a time to change case and trim white space, while the ASCII
 * comparison and the joining work on raw bytes. Case mapping sends each character through one
 * shared loop into a new string. Trimming moves inwards from either end and returns a view into
 * the caller's text, which must outlive it. Bytes that don't decode end the trimming.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf16.h"

namespace {

template <typename Map>
std::string map_chars(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        // An invalid sequence already carries U+FFFD as its code, so it skips the map. The result
        // can outgrow the reserved size: lower-casing U+023A turns two bytes into three.
        append_utf8(out, c.valid ? map(c.code) : c.code);
        pos += c.length;
    }
    return out;
}

// The start of the last character of `text` (non-empty), or npos when its end is invalid.
std::size_t last_char_start(std::string_view text) {
    std::size_t start = text.size() - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++k)
        --start;
    // Three steps back are enough, as a character has at most four bytes. The length check catches
    // a stray tail: for "a" followed by 0x80 the search lands on "a", which ends at 1 and not at
    // 2, so the result is npos.
    const Utf8Char c = decode_utf8(text, start);
    return c.valid && start + c.length == text.size() ? start : std::string_view::npos;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_control_character(char32_t code) {
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F);
}

bool is_unicode_space(char32_t code) {
    switch (code) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero-width space, lies just past this range and is not white space.
            return code >= 0x2000 && code <= 0x200A;
    }
}

std::string_view trim_unicode_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = decode_utf8(text, pos);
        if (!c.valid || !is_unicode_space(c.code)) break;
        pos += c.length;
    }
    return text.substr(pos);
}

std::string_view trim_unicode_space_end(std::string_view text) {
    while (!text.empty()) {
        const std::size_t start = last_char_start(text);
        if (start == std::string_view::npos || !is_unicode_space(decode_utf8(text, start).code))
            break;
        text = text.substr(0, start);
    }
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    return trim_unicode_space_end(trim_unicode_space_start(text));
}

std::string unicode_lower(std::string_view text) {
    // Names and keys are nearly always ASCII, which needs no table.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) c = ascii_lower(c);
        return out;
    }
    return map_chars(text, [](char32_t c) {
        return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    });
}

std::string unicode_upper(std::string_view text) {
    return map_chars(text, [](char32_t c) {
        return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    });
}

// Other letters must match byte for byte, so "É" and "é" differ.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Empty parts keep their separators: "a", "" and "b" with "," give "a,,b".
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}
