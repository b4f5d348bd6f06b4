#include "virtual_host.h"

#include <algorithm>
#include <cctype>

#include "base/files.h"
#include "webview/served_files.h"

namespace standin {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

HostAnswer resolve_virtual_host(const HostMappings& mappings, std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
        return NotMapped{};
    const std::string_view rest = url.substr(scheme.size());
    const std::size_t path_start = rest.find_first_of("/?#");
    std::string host = lower(rest.substr(0, path_start));
    if (const std::size_t port = host.find(':'); port != std::string::npos) host.resize(port);
    const auto mapping = mappings.find(host);
    if (mapping == mappings.end()) return NotMapped{};
    const auto file = served_file(
        mapping->second, path_start == std::string_view::npos ? "" : rest.substr(path_start));
    if (!file) return HostRefused{};
    return HostFile{*file};
}

std::string content_type_of(const std::filesystem::path& path) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".md", "text/markdown; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    const auto found = types.find(lower(path_to_string(path.extension())));
    return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace standin
