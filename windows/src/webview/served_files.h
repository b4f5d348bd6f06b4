// What a page may fetch from a folder mapped to a virtual host: the rule every backend applies
// to the requests of its pages, and the percent-decoding of addresses it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// Bytes with "%XY" escapes (two hex digits, either case) decoded; other bytes, a stray '%'
/// among them, kept; the result read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);
/// The file that a request for the address path `url_path` (query and fragment ignored) gets
/// from `folder`: none unless, decoded, it names a regular file that still lies inside the
/// folder once links are followed, and no folder on the way nor the file is named ".git".
std::optional<std::filesystem::path> served_file(const std::filesystem::path& folder,
                                                 std::string_view url_path);
