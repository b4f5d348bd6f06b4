/*
 * Converts between UTF-8 text and paths, and reads, writes and names files with failures returned
 * as RepoError values. safe_join judges a relative path by its text alone, while
 * refuse_links_below asks the disk about links, so a caller that needs both checks has to make
 * both calls. write_atomic finishes a temporary beside the target and then swaps it in with a
 * rename. For new files, sanitize_file_name makes a usable name out of text and unique_path finds
 * a variant of a name that isn't taken.
 */
#include "base/files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "base/fileio.h"
#include "base/syserror.h"
#include "base/unicode.h"
#include "base/utf16.h"

namespace fs = std::filesystem;

namespace {

RepoError make_error(RepoErrorKind kind, std::string message) {
    return RepoError{kind, std::move(message)};
}

// The text of a path component, or none when it isn't valid Unicode.
std::optional<std::string> exact_text(const fs::path& part) {
#ifdef _WIN32
    // Invalid text is refused rather than repaired, since two different names could become the
    // same text once their bad parts are replaced.
    if (!is_valid_utf16(std::wstring_view(part.native()))) return std::nullopt;
    return narrow(part.native());
#else
    if (!is_valid_utf8(part.native())) return std::nullopt;
    return part.native();
#endif
}

// The components of a path without empty and "." ones, as the walk of a path compares them.
std::vector<fs::path> components(const fs::path& path) {
    // For "/r/./a/" the result is "/", "r", "a": the root stays, while the "." and the empty part
    // after the last slash go.
    std::vector<fs::path> parts;
    for (const fs::path& part : path)
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// Name and extension as a file name splits: the extension follows the last dot unless that dot
// opens the name. `tail` is "." + extension, or empty.
struct NameParts {
    std::string_view stem;
    std::string_view tail;
};

// "a.tar.gz" gives "a.tar" and ".gz", and ".profile" gives itself and an empty tail. Both parts
// are views into `name`, which has to outlive them; joined they give `name` again.
NameParts split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// Looks at the entry itself, so a link counts as existing even when its target is gone. A status
// that can't be read counts as not existing.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

std::string random_hex(std::size_t digits) {
    // Seeded once for each thread, so no lock is needed. The names are likely to differ but not
    // certain to; write_atomic relies on exclusive creation for that.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < digits; ++i) text += kDigits[engine() % 16];
    return text;
}

void remove_temporary(const fs::path& path) {
    std::error_code ec;
    // Only a regular file is removed; a link or folder that has taken the name stays. Errors are
    // dropped because the caller is already reporting the failure that led here.
    if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

bool is_reserved_device_name(std::string_view name) {
    // Windows looks at the part before the first dot and ignores case and trailing spaces, so "con
    // .txt" becomes "CON" here and is reserved.
    std::string base = unicode_upper(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view reserved : kPlain)
        if (base == reserved) return true;
    // At least one character has to follow the prefix, so "COM" alone is an ordinary name.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view digit = std::string_view(base).substr(3);
    // Exactly one digit may follow: "COM1" is reserved and "COM10" isn't. The superscript digits
    // are compared as strings because each takes two bytes in UTF-8.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

bool is_forbidden_in_name(char32_t c) {
    if (is_control_character(c)) return true;
    // Bidirectional embeddings, overrides and isolates, which can show "exe.png" as "gnp.exe".
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '<':
        case '>':
        case '|':
        case '"':
            return true;
        default:
            return false;
    }
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + decode_utf8(text, end).length;
        if (next > max_bytes) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

// Counted in UTF-8 bytes, not characters, so names in scripts with longer encodings are cut after
// fewer characters.
constexpr std::size_t kMaxNameBytes = 120;

}  // namespace

RepoError io_error(const fs::path& path, std::error_code error) {
    return make_error(RepoErrorKind::Io, path_to_string(path) + ": " + os_error_text(error));
}

RepoError invalid_error(std::string text) {
    return make_error(RepoErrorKind::Invalid, std::move(text));
}

const std::string& display_repo_error(const RepoError& error) {
    return error.message;
}

// Splits at both separators on every platform. "a\b//./c" gives root/a/b/c, since empty and "."
// parts are skipped, and an empty `relative` gives the root itself. A ".." is refused wherever it
// stands, even in "a/../b", where it wouldn't leave the root.
RepoResult<fs::path> safe_join(const fs::path& root, std::string_view relative) {
    const auto refuse = [&] {
        return std::unexpected(invalid_error("\u201C" + std::string(relative) +
                                             "\u201D isn't a path inside the repo"));
    };
    fs::path result = root;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty()) {
            // An empty first part with a separator after it means the text began with a slash.
            // Later empty parts come from doubled or trailing slashes and do no harm.
            if (start == 0 && end < relative.size()) return refuse();  // rooted
        } else if (part == "..") {
            return refuse();
        } else if (part.find(':') != std::string_view::npos) {
            // A drive ("C:x") or an alternate data stream ("name:stream") on Windows.
            return refuse();
        } else if (is_reserved_device_name(part)) {
            // Opening "a/CON" reaches the device, not a file, however the rest is written.
            return std::unexpected(invalid_error("\u201C" + std::string(relative) + "\u201D uses " +
                                                 "\u201C" + std::string(part) +
                                                 "\u201D, a name Windows keeps for a device"));
        } else if (part != ".") {
            result /= path_from_utf8(part);
        }
        // After the last part `end` is the size, so `start` becomes size + 1 and ends the loop.
        start = end + 1;
    }
    return result;
}

fs::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return fs::path(widen(text));
#else
    return fs::path(std::string(text));
#endif
}

std::string path_to_string(const fs::path& path) {
    return native_to_string(path.native());
}

std::string native_to_string(const fs::path::string_type& native) {
#ifdef _WIN32
    return narrow(native);
#else
    return to_valid_utf8(native);
#endif
}

std::string repo_relative_path(const fs::path& root, const fs::path& path) {
    // Walked in place: copying the components cost more than the rest of reading an item.
    const auto is_dot = [](const fs::path& part) {
        return part.native().size() == 1 && part.native()[0] == '.';
    };
    const auto kept = [&](fs::path::iterator it, const fs::path::iterator& end) {
        while (it != end && (it->empty() || is_dot(*it))) ++it;
        return it;
    };
    fs::path::iterator first = kept(path.begin(), path.end());
    {
        // Walks both paths together, skipping empty and "." parts. Only when the whole root has
        // been matched does the result start after it: below "/r", "/r/a/b" gives "a/b", while
        // with the root "/r/x" the path "/r/a" gives "r/a".
        fs::path::iterator r = kept(root.begin(), root.end());
        fs::path::iterator p = first;
        while (r != root.end() && p != path.end() && *r == *p) {
            r = kept(std::next(r), root.end());
            p = kept(std::next(p), path.end());
        }
        if (r == root.end()) first = p;
    }
    std::string result;
    for (fs::path::iterator it = first; it != path.end(); ++it) {
        // Drive and root parts aren't names and are left out. A ".." is left out too, not resolved
        // against the name before it.
        if (it->empty() || it->has_root_name() || it->has_root_directory() || is_dot(*it) ||
            (it->native().size() == 2 && it->native()[0] == '.' && it->native()[1] == '.'))
            continue;
        const std::optional<std::string> text = exact_text(*it);
        if (!text) continue;
        if (!result.empty()) result += '/';
        result += *text;
    }
    return result;
}

RepoResult<std::string> read_text_file(const fs::path& path) {
    std::string bytes;
    if (const std::error_code ec =
            read_file_bytes(path, std::numeric_limits<std::size_t>::max(), bytes))
        return std::unexpected(io_error(path, ec));
    if (!is_valid_utf8(bytes))
        return std::unexpected(make_error(
            RepoErrorKind::Io, path_to_string(path) + ": the file isn't valid UTF-8 text"));
    return bytes;
}

std::optional<std::string> read_file_head(const fs::path& path, std::size_t limit) {
    std::string bytes;
    if (read_file_bytes(path, limit, bytes)) return std::nullopt;
    // The limit can fall inside a character of several bytes; its incomplete start is dropped
    // here.
    bytes.resize(valid_utf8_prefix(bytes));
    return bytes;
}

RepoResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    // A bare root such as "/" has no name to write to. A plain "a.txt" is accepted: its parent is
    // empty, no folder is created, and the temporary goes into the current folder.
    if (path.empty() || !path.has_relative_path())
        return std::unexpected(invalid_error(path_to_string(path) + " has no parent folder"));
    const fs::path parent = path.parent_path();
    if (!parent.empty())
        if (const std::error_code ec = create_folders(parent))
            return std::unexpected(io_error(parent, ec));

    std::optional<std::string> name = exact_text(path.filename());
    // Stands in only for the name of the temporary; the rename below still uses the real path.
    if (!name || name->empty()) name = "file";
    // The temporary is created exclusively: whatever already holds its name (a leftover, or a
    // link a repository planted there) is never written through, and a fresh name is drawn.
    fs::path temporary = parent / path_from_utf8("." + *name + ".quorbel-tmp");
    for (int attempt = 0;; ++attempt) {
        const std::error_code write_error = write_new_file(temporary, bytes);
        if (!write_error) break;
        // Another name is tried only when something holds this one; other errors, such as a denied
        // folder, are returned at once. Counting from 0 to 16 makes at most 17 attempts, all but
        // the first with a random name.
        if (attempt >= 16 || !exists_no_follow(temporary))
            return std::unexpected(io_error(temporary, write_error));
        temporary = parent / path_from_utf8("." + *name + "." + random_hex(8) + ".quorbel-tmp");
    }
    if (const std::error_code rename_error = replace_file(temporary, path)) {
        remove_temporary(temporary);
        return std::unexpected(io_error(path, rename_error));
    }
    return {};
}

RepoResult<void> refuse_links_below(const fs::path& root, const fs::path& path) {
    const std::vector<fs::path> root_parts = components(root);
    const std::vector<fs::path> parts = components(path);
    // The size is checked first because std::equal reads as many elements of `parts` as the root
    // has.
    if (parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return std::unexpected(
            invalid_error("\u201C" + path_to_string(path) + "\u201D isn't a path inside the repo"));
    fs::path walked = root;
    // Starts below the root, so the root itself may be a link. For the root "/r" and the path
    // "/r/a/b" it checks "/r/a" and then "/r/a/b", and reports the first link it meets.
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        walked /= parts[i];
        if (is_link(walked))
            return std::unexpected(
                invalid_error("\u201C" + repo_relative_path(root, walked) +
                              "\u201D is a link; Quorbel only works in the repository's own "
                              "folders and doesn't follow links out of them."));
    }
    return {};
}

// With "notes.txt" taken it tries "notes-2.txt", then "notes-3.txt". The name is found free but
// not reserved, as nothing is created here.
fs::path unique_path(const fs::path& folder, std::string_view name) {
    fs::path candidate = folder / path_from_utf8(name);
    if (!exists_no_follow(candidate)) return candidate;
    const NameParts parts = split_name(name);
    for (std::uint64_t n = 2;; ++n) {
        candidate = folder / path_from_utf8(std::string(parts.stem) + "-" + std::to_string(n) +
                                            std::string(parts.tail));
        if (!exists_no_follow(candidate)) return candidate;
    }
}

std::string sanitize_file_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const Utf8Char c = decode_utf8(name, pos);
        if (is_forbidden_in_name(c.code))
            replaced += '-';
        else
            append_utf8(replaced, c.code);
        pos += c.length;
    }

    // Spaces go first, so that dots behind them are reached: "..a:b?. " has become "..a-b-. " by
    // now and ends as "a-b-". Windows drops trailing dots and spaces from names. A name of which
    // nothing remains becomes "file".
    std::string_view text = trim_unicode_space(replaced);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    std::string result = text.empty() ? std::string("file") : std::string(text);

    if (result.size() > kMaxNameBytes) {
        // The stem is shortened and the extension kept: 200 letters and ".txt" become 116 letters
        // and ".txt", 120 bytes in all.
        const NameParts parts = split_name(result);
        const std::string stem = parts.tail.size() < kMaxNameBytes
                                     ? utf8_cut(parts.stem, kMaxNameBytes - parts.tail.size())
                                     : std::string();
        if (!stem.empty()) {
            result = stem + std::string(parts.tail);
        } else {
            // The extension alone is too long: cut the whole name.
            result = utf8_cut(result, kMaxNameBytes);
            // The cut may have left a dot or space at the end again.
            while (!result.empty() && (result.back() == '.' || result.back() == ' '))
                result.pop_back();
        }
    }

    // Checked last because the steps above can produce a reserved name: "con." loses its dot and
    // has to become "_con".
    if (is_reserved_device_name(result)) result.insert(0, "_");
    return result;
}
