/*
 * Runs tables of valid and broken text through the UTF-8 and UTF-16 conversions and compares the
 * exact output. Broken input never fails a conversion; it turns into U+FFFD, and the tables fix
 * how many of them appear. The validity functions are checked against the same tables, by looking
 * for U+FFFD in the expected text.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf16, ConvertsUtf8WithReplacementForInvalidInput) {
    // A cut sequence that was valid so far gives one replacement, while bytes that cannot continue
    // their lead are replaced one by one: E6 97 at the end gives one, ED A0 80 gives three. The
    // NUL case passes its length, as a bare literal would end at the NUL.
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA4", u"\u00E4"},
        {"three bytes", "\xE6\x97\xA5", u"\u65E5"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong two bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated three bytes at end", "a\xE6\x97", u"a\uFFFD"},
        {"truncated four bytes before ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
        {"truncated then valid", "\xE6\xC3\xA4", u"\uFFFD\u00E4"},
        {"FE and FF", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"nul inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.name;
        // Expected validity is derived from the expected text, so a case with a genuine U+FFFD in
        // its input would break this check.
        EXPECT_EQ(is_valid_utf8(c.utf8), c.utf16.find(u'\uFFFD') == std::u16string::npos) << c.name;
    }
}

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

TEST(Utf16, ConvertsUtf16WithReplacementForLoneSurrogates) {
    // Lone surrogates are built from char16_t values because a string literal cannot spell them.
    // In "two highs then low" the first high is replaced and the second still pairs with the low.
    const Utf16Case cases[] = {
        {"empty", u"", ""},
        {"bmp", u"a\u00E4\u65E5", "a\xC3\xA4\xE6\x97\xA5"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high at end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD"},
        {"lone high before ascii", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {"lone low", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
        {"low then high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs then low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Utf16Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.name;
        EXPECT_EQ(is_valid_utf16(c.utf16), c.utf8.find("\xEF\xBF\xBD") == std::string::npos)
            << c.name;
    }
}

TEST(Utf16, ValidPrefixStopsAtTheFirstInvalidOrCutCharacter) {
    // The result counts bytes, not characters: "a", then two bytes for U+00E4, gives 3 before the
    // FF. Valid text after the first bad byte does not count.
    EXPECT_EQ(valid_utf8_prefix("abc"), 3u);
    EXPECT_EQ(valid_utf8_prefix("ab\xC3"), 2u);
    EXPECT_EQ(valid_utf8_prefix("a\xC3\xA4\xFF\xC3\xA4"), 3u);
    EXPECT_EQ(to_valid_utf8("a\xFF\xC3\xA4"), "a\xEF\xBF\xBD\xC3\xA4");
}

#ifdef _WIN32
TEST(Utf16, WidenAndNarrowUseTheSameConversion) {
    // wchar_t is 16 bits wide on Windows, so U+1F600 is a surrogate pair on the wide side as well.
    EXPECT_EQ(widen("a\xC3\xA4\xF0\x9F\x98\x80\xFF"), L"a\u00E4\U0001F600\uFFFD");
    EXPECT_EQ(narrow(std::wstring{L'a', wchar_t(0xD800)}), "a\xEF\xBF\xBD");
}
#endif

}  // namespace
