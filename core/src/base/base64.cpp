/*
 * Converts between bytes and Base64 by packing three bytes, or four 6-bit values, into one 24-bit
 * group and slicing it the other way. Both directions treat the last group apart, since only it
 * may carry padding. Empty input gives empty output.
 */
#include "base/base64.h"

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts stop a signed char from 0x80 up from spreading its sign bit over the group and
        // spoiling the table indexes. "Man" gives 0x4D616E, sliced into 19, 22, 5 and 46: "TWFu".
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // Missing bytes count as zero bits: "M" ends as "TQ==", "Ma" as "TWE=".
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // One '=' must be the very last character, so "TW=u" is refused; an '=' in an earlier
        // group fails the value lookup.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        unsigned group = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int v = value(text[i + k]);
            if (v < 0) return std::nullopt;
            // The four values land at shifts 18, 12, 6 and 0.
            group |= static_cast<unsigned>(v) << (18 - 6 * k);
        }
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}
