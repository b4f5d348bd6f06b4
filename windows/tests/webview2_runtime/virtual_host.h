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
/// The request names no file the folder may serve: none there, or a place outside it.
struct HostRefused {};
/// The request isn't for a mapped host: the network answers it.
struct NotMapped {};
using HostAnswer = std::variant<HostFile, HostRefused, NotMapped>;

/// Host names (lower case) and their folders.
using HostMappings = std::map<std::string, std::filesystem::path>;

/// Where `url` leads under `mappings`: an https address whose host (any case) is mapped gets
/// the file the program's own rule for mapped folders (served_file) allows, or is refused.
HostAnswer resolve_virtual_host(const HostMappings& mappings, std::string_view url);
/// The Content-Type of a served file, by its extension.
std::string content_type_of(const std::filesystem::path& path);

}  // namespace standin
