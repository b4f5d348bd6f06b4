// What a page may fetch from a folder mapped to a virtual host: the rule every backend applies
// to the requests of its pages, and the percent-decoding of addresses it needs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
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

/// Virtual host names (lower case) and the folders they serve.
using ServedHosts = std::map<std::string, std::filesystem::path, std::less<>>;
/// The file that a request for `url` gets: served_file of the folder its https host (any case)
/// is mapped to; none for another scheme, a port, or a host that isn't mapped.
std::optional<std::filesystem::path> served_file_at(const ServedHosts& hosts, std::string_view url);
/// The Content-Type a served file is sent with, by its extension.
std::string served_content_type(const std::filesystem::path& file);
