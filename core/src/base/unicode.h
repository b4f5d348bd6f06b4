// Text helpers over UTF-8: Unicode White_Space, simple case mapping, joining.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Whether `code` has the Unicode White_Space property.
bool is_unicode_space(char32_t code);
/// Whether `code` is a C0 or C1 control character or DEL (U+0000-U+001F, U+007F-U+009F).
bool is_control_character(char32_t code);
/// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);
/// `text` without Unicode white space at its start.
std::string_view trim_unicode_space_start(std::string_view text);
/// `text` without Unicode white space at its end.
std::string_view trim_unicode_space_end(std::string_view text);
/// `text` lower-cased character by character; invalid sequences become U+FFFD.
std::string unicode_lower(std::string_view text);
/// `text` upper-cased character by character; invalid sequences become U+FFFD.
std::string unicode_upper(std::string_view text);
/// Whether `a` and `b` are equal when ASCII letters are compared without regard to case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);
/// The parts joined with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
