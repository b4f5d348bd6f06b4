/*
 * Turns a requested address into a file on disk, or into nothing. served_file_at matches the
 * scheme and host and passes the rest to served_file, which decodes the path, joins it to the
 * folder, resolves links and then checks where the result lies. Every refusal is the same empty
 * result, so a caller can't tell a missing file from a forbidden one.
 */
#include "webview/served_files.h"

#include <algorithm>
#include <map>

#include "base/fileio.h"
#include "base/files.h"
#include "base/unicode.h"
#include "base/utf16.h"

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Windows drops trailing dots and blanks from a name, so ".git." names the same folder.
bool is_git_name(const fs::path& part) {
    std::string name = path_to_string(part);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == ".git";
}

}  // namespace

// Decodes in one pass, so "%2541" becomes "%41" and no further. UTF-8 is checked only at the end,
// because one character may span several escapes, as in "%C3%A9".
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return to_valid_utf8(bytes);
}

std::optional<fs::path> served_file(const fs::path& folder, std::string_view url_path) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name instead of starting a
    // query.
    std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const std::string decoded = percent_decode(path);
    // A zero byte would end the name early in system calls, which would then see a different path
    // from the one checked.
    if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
    const RepoResult<fs::path> joined = safe_join(folder, decoded);
    if (!joined) return std::nullopt;
    // The system resolves the links on the way; std::filesystem here follows none.
    fs::path root;
    fs::path target;
    // Both sides are resolved so that the comparison below is between real locations.
    if (canonical_path(folder, root) || canonical_path(*joined, target)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    const fs::path inside = target.lexically_relative(root);
    // Empty means no common root. A root of C:\repo and a target of C:\other\a.txt give
    // "..\other\a.txt", which is refused.
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    // The names as requested and as they are on disk: a link or a short name may hide either.
    for (const fs::path& part : inside)
        if (is_git_name(part)) return std::nullopt;
    for (const fs::path& part : joined->lexically_relative(folder))
        if (is_git_name(part)) return std::nullopt;
    return target;
}

std::optional<fs::path> served_file_at(const ServedHosts& hosts, std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !equals_ascii_nocase(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    const std::size_t end = std::min(url.find_first_of("/?#"), url.size());
    const auto folder = hosts.find(unicode_lower(url.substr(0, end)));
    if (folder == hosts.end()) return std::nullopt;
    return served_file(folder->second, url.substr(end));
}

std::string served_content_type(const fs::path& file) {
    static const std::map<std::string, std::string, std::less<>> types{
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".md", "text/markdown; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    // The extension is lowered to match the keys, so "A.PNG" is sent as image/png.
    const auto found = types.find(unicode_lower(path_to_string(file.extension())));
    return found == types.end() ? "application/octet-stream" : found->second;
}
