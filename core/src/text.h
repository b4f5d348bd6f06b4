// Small text rules that several modules share.
#pragma once

#include <string_view>

/// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);
/// `text` without the Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);
/// Whether the texts are equal when the ASCII letters A-Z and a-z are compared regardless of case.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b);
