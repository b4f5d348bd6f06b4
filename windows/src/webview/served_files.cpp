#include "webview/served_files.h"

#include "base/files.h"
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
    std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const std::string decoded = percent_decode(path);
    if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
    const RepoResult<fs::path> joined = safe_join(folder, decoded);
    if (!joined) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(*joined, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    const fs::path inside = target.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    // The names as requested and as they are on disk: a link or a short name may hide either.
    for (const fs::path& part : inside)
        if (is_git_name(part)) return std::nullopt;
    for (const fs::path& part : joined->lexically_relative(folder))
        if (is_git_name(part)) return std::nullopt;
    return target;
}
