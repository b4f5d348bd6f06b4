/*
 * Splits an https URL into host and path by plain string steps, looks the host up and joins the
 * decoded path to its folder.
 */
#include "virtual_host.h"

#include "base/files.h"
#include "base/unicode.h"
#include "webview/served_files.h"

namespace standin {

HostAnswer resolve_virtual_host(const HostMappings& mappings, std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !equals_ascii_nocase(url.substr(0, scheme.size()), scheme))
        return NotMapped{};
    const std::string_view rest = url.substr(scheme.size());
    const std::size_t path_start = rest.find_first_of("/?#");
    std::string host = unicode_lower(rest.substr(0, path_start));
    // The keys carry no port: "App.test:8443" is looked up as "app.test".
    if (const std::size_t port = host.find(':'); port != std::string::npos) host.resize(port);
    const auto mapping = mappings.find(host);
    if (mapping == mappings.end()) return NotMapped{};
    std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Decoding comes after the query is cut, so "a%3Fb?x=1" names "a?b". A path of slashes alone
    // ends up empty and is refused.
    const std::string relative = percent_decode(path);
    if (relative.empty() || relative.find('\0') != std::string::npos) return HostRefused{};
    auto joined = safe_join(mapping->second, relative);
    if (!joined) return HostRefused{};
    return HostFile{*joined};
}

}  // namespace standin
