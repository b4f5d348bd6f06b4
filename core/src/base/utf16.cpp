/*
 * Converts text between UTF-8 and UTF-16 by way of single code points. One decoder per encoding
 * reads a character and reports whether it was valid, and one appender per encoding writes it out.
 * The conversions and the validity checks are loops over these, so they agree on what counts as
 * invalid. Templates over the unit type let char16_t and, on Windows, wchar_t text share the same
 * code.
 */
#include "base/utf16.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

template <typename Unit>
void append_utf16(std::basic_string<Unit>& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<Unit>(code));
    } else {
        // The 20 bits left after the subtraction are split in two halves: U+1F600 becomes 0xF600,
        // whose upper half 0x3D gives 0xD83D and lower half 0x200 gives 0xDE00. A code past
        // U+10FFFF would not fit, but decode_utf8 returns none.
        code -= 0x10000;
        out.push_back(static_cast<Unit>(0xD800 + (code >> 10)));
        out.push_back(static_cast<Unit>(0xDC00 + (code & 0x3FF)));
    }
}

template <typename Unit>
std::basic_string<Unit> to_utf16(std::string_view text) {
    std::basic_string<Unit> out;
    // Enough for any input, since no character needs more UTF-16 units than it has UTF-8 bytes;
    // the four-byte ones need two.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        append_utf16(out, c.code);
        pos += c.length;
    }
    return out;
}

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Calls `emit(code, valid)` for each character of a UTF-16 text.
template <typename Unit, typename Emit>
void decode_utf16(std::basic_string_view<Unit> text, Emit emit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        // The bounds test comes first, so a high surrogate at the very end counts as a lone one
        // instead of reading past the text.
        if (is_high_surrogate(unit) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
            const char32_t low = static_cast<char16_t>(text[++i]);
            emit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), true);
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // Only the lone unit is used up. The next one is examined afresh, so a valid pair
            // right after a stray high surrogate is still decoded.
            emit(kReplacement, false);
        } else {
            emit(unit, true);
        }
    }
}

template <typename Unit>
std::string from_utf16(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    decode_utf16(text, [&](char32_t code, bool) { append_utf8(out, code); });
    return out;
}

}  // namespace

// Gathers the payload bits of the lead byte, then six more from each continuation byte: E2 82 AC
// starts as 2, becomes 0x82 and ends as 0x20AC. Only the second byte ever has a range narrower
// than 0x80-0xBF, and checking it there rejects overlong forms, surrogates and values past
// U+10FFFF before they are built.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        // Reached by stray continuation bytes, by C0 and C1, which could only start overlong
        // forms, and by F5 and above, which would pass U+10FFFF.
        return {kReplacement, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t i = pos + 1 + k;
        if (i >= text.size()) return {kReplacement, length, false};
        const unsigned char next = byte(i);
        const bool ok = k == 0 ? (next >= low && next <= high) : is_continuation(next);
        // The offending byte is not counted in the length, so the caller decodes it next: E2 82 41
        // gives one U+FFFD of length 2, then "A".
        if (!ok) return {kReplacement, length, false};
        code = (code << 6) | (next & 0x3F);
        ++length;
    }
    return {code, length, true};
}

void append_utf8(std::string& out, char32_t code) {
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = kReplacement;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Shortcut for ASCII, which needs no decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_utf8(text, pos);
        // The position still points at the start of the bad sequence, so a cut here never splits a
        // character: "ab" followed by E2 82 gives 2.
        if (!c.valid) break;
        pos += c.length;
    }
    return pos;
}

bool is_valid_utf8(std::string_view text) {
    return valid_utf8_prefix(text) == text.size();
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    // A replacement takes three bytes and may stand for a single one, so the result can be longer
    // than the input; the string grows if the extra 8 are not enough.
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        append_utf8(out, c.code);
        pos += c.length;
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    return to_utf16<char16_t>(text);
}

std::string utf16_to_utf8(std::u16string_view text) {
    return from_utf16(text);
}

bool is_valid_utf16(std::u16string_view text) {
    bool valid = true;
    // The flag decides, not the code, because a text may properly contain U+FFFD itself.
    decode_utf16(text, [&](char32_t, bool ok) { valid = valid && ok; });
    return valid;
}

#ifdef _WIN32
// wchar_t is 16 bits wide on Windows, so it holds the same units as char16_t.
std::wstring widen(std::string_view text) {
    return to_utf16<wchar_t>(text);
}

std::string narrow(std::wstring_view text) {
    return from_utf16(text);
}

bool is_valid_utf16(std::wstring_view text) {
    bool valid = true;
    decode_utf16(text, [&](char32_t, bool ok) { valid = valid && ok; });
    return valid;
}
#endif
