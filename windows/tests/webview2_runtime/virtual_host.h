// Serving https://HOST/... from a folder mapped to HOST, as the runtime's virtual host mapping
// does: the decisions, as plain functions.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace standin {

/// What a request to a mapped host names.
struct HostFile {
    std::filesystem::path path;
};
/// The request names a place outside the folder, or nothing a file can be.
struct HostRefused {};
/// The request isn't for a mapped host: the network answers it.
struct NotMapped {};
using HostAnswer = std::variant<HostFile, HostRefused, NotMapped>;

/// Host names (lower case) and their folders.
using HostMappings = std::map<std::string, std::filesystem::path>;

/// Where `url` leads under `mappings`, as the runtime serves a mapped folder: an https address
/// whose host (any case) is mapped names the percent-decoded path below its folder, without
/// query or fragment, whatever the file is (".git" and links leading outside included); only a
/// path that would leave the folder itself ("..", a drive, a rooted or device path, a colon) is
/// refused.
HostAnswer resolve_virtual_host(const HostMappings& mappings, std::string_view url);

}  // namespace standin
