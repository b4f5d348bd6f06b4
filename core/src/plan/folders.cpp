/*
 * Decides from names, marker files and directory listings how a repository walk treats a folder. A
 * name is first brought to a normal form and then looked up in fixed word tables, while a
 * `.quorbel.toml` is read line by line for its kind. The nested-folder check joins these: a marker
 * settles it, otherwise the name must be a known word and the contents must look like Markdown
 * rather than code. No state is kept between calls, and file system errors end in an ordinary
 * answer such as false or "missing".
 */
#include "plan/folders.h"

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/repo.h"

namespace fs = std::filesystem;

namespace {

std::string entry_name(const fs::path& path) {
    return path_to_string(path.filename());
}

/// The text after the last '.', lower-cased; empty when the name holds no '.'.
std::string lower_extension(std::string_view name) {
    // Only the last dot counts: "a.tar.GZ" gives "gz", and "name." gives an empty text just as a
    // name without a dot does.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return unicode_lower(name.substr(dot + 1));
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    for (auto entry : list)
        if (entry == word) return true;
    return false;
}

// These are compared with the name's case as it stands, which is why both "build" and "Build" are
// listed; "Dist" would be entered.
constexpr std::array<std::string_view, 13> kSkippedNames = {
    "out",   "bin",    "obj",    "Pods",        "dist",        "venv",        "build",
    "Build", "target", "vendor", "DerivedData", "__pycache__", "node_modules"};

// Looked up with the result of lower_extension, so an entry with a capital letter would never
// match. The same holds for the source extensions below.
constexpr std::array<std::string_view, 15> kSkippedExtensions = {
    "xcodeproj", "xcworkspace", "xcassets", "xcdatamodeld", "xcframework",
    "app",       "framework",   "bundle",   "lproj",        "playground",
    "appex",     "docc",        "swiftpm",  "egg-info",     "dsym"};

constexpr std::array<std::string_view, 31> kSourceExtensions = {
    "swift", "rs",  "c",   "h",   "cc",     "cpp",  "hpp",   "m",   "mm", "py", "js",
    "mjs",   "cjs", "ts",  "tsx", "jsx",    "go",   "java",  "kt",  "cs", "rb", "php",
    "sh",    "zsh", "ps1", "vue", "svelte", "dart", "scala", "lua", "sql"};

// The word tables are compared with the output of separated_words: entries must be lower-case with
// single blanks, so "Feature_Requests" is found as "feature requests".
constexpr std::array<std::string_view, 16> kFeatureWords = {
    "plans",         "plan",    "features",     "feature",        "feature requests",
    "feature specs", "specs",   "spec",         "specifications", "roadmap",
    "requirements",  "stories", "user stories", "enhancements",   "ideas",
    "proposals"};
constexpr std::array<std::string_view, 12> kBugWords = {
    "bugs",  "bug",     "bug reports", "bugreports", "bug report", "issues",
    "issue", "defects", "problems",    "incidents",  "crashes",    "crash reports"};
constexpr std::array<std::string_view, 7> kTaskWords = {"tasks", "task",   "todo",        "todos",
                                                        "to do", "chores", "action items"};
constexpr std::array<std::string_view, 7> kMixedWords = {
    "backlog", "tickets", "quorbel", "planning", "work items", "tracker", "triage"};

// Expects a value already trimmed, unquoted and lower-cased. Its words are fewer than those for
// folder names: "defects" names a bugs folder but is no kind here.
std::optional<FolderKind> kind_from_toml_value(std::string_view value) {
    static constexpr std::array<std::string_view, 3> features = {"features", "feature", "plans"};
    static constexpr std::array<std::string_view, 4> bugs = {"bugs", "bug", "issue", "issues"};
    static constexpr std::array<std::string_view, 4> tasks = {"tasks", "task", "todo", "chores"};
    static constexpr std::array<std::string_view, 2> mixed = {"mixed", "both"};
    if (contains(features, value)) return FolderKind::Features;
    if (contains(bugs, value)) return FolderKind::Bugs;
    if (contains(tasks, value)) return FolderKind::Tasks;
    if (contains(mixed, value)) return FolderKind::Mixed;
    return std::nullopt;
}

std::string_view strip_char(std::string_view text, char ch) {
    while (!text.empty() && text.front() == ch) text.remove_prefix(1);
    while (!text.empty() && text.back() == ch) text.remove_suffix(1);
    return text;
}

bool is_directory_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    // is_directory follows links, so the link test is what keeps a walk from leaving the folder or
    // running in a circle through one.
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

bool is_regular_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

}  // namespace

// A separator is only remembered, and its blank is written when the next other character arrives.
// Runs therefore collapse and leading separators vanish: "__Bug--Reports_" becomes "bug reports",
// or "bug reports " when the trailing blank is kept.
std::string separated_words(std::string_view name, bool keep_trailing_space) {
    const std::string lower = unicode_lower(name);
    std::string out;
    bool pending = false;
    for (std::size_t pos = 0; pos < lower.size();) {
        const Utf8Char ch = decode_utf8(lower, pos);
        if (ch.code == '-' || ch.code == '.' || ch.code == '_' || is_unicode_space(ch.code)) {
            pending = true;
        } else {
            if (pending && !out.empty()) out += ' ';
            pending = false;
            out.append(lower, pos, ch.length);
        }
        pos += ch.length;
    }
    if (pending && keep_trailing_space && !out.empty()) out += ' ';
    return out;
}

std::string_view folder_kind_word(FolderKind kind) {
    switch (kind) {
        case FolderKind::Features:
            return "features";
        case FolderKind::Bugs:
            return "bugs";
        case FolderKind::Tasks:
            return "tasks";
        case FolderKind::Mixed:
            return "mixed";
        case FolderKind::Other:
            break;
    }
    return "other";
}

std::optional<FolderKind> folder_kind_from_code(std::uint8_t code) {
    // The bound keeps the cast within the enumerators and also turns away the two special codes,
    // 254 and 255.
    if (code > 4) return std::nullopt;
    return static_cast<FolderKind>(code);
}

// The numbers returned are those of the FolderKind enumerators, so the tables and the enum must
// stay in step. `Other` is never returned; an unknown name gives 255.
std::uint8_t classify_folder_name(std::string_view name) {
    const std::string words = separated_words(name, false);
    if (contains(kFeatureWords, words)) return 0;
    if (contains(kBugWords, words)) return 1;
    if (contains(kTaskWords, words)) return 2;
    if (contains(kMixedWords, words)) return 3;
    return kNoFolderKind;
}

bool is_skipped_folder(std::string_view name) {
    const std::string text = to_valid_utf8(name);
    // ".plans" is the one dotted name that walks enter, and it is answered here, before its
    // extension could be looked at.
    if (!text.empty() && text.front() == '.') return text != ".plans";
    if (contains(kSkippedNames, text)) return true;
    const std::string ext = lower_extension(text);
    return !ext.empty() && contains(kSkippedExtensions, ext);
}

std::uint8_t read_folder_kind(const fs::path& folder) {
    // Nearly every folder asked has no marker; asking whether it exists costs far less than a
    // failed open, most of all under Wine, where each open is a round trip to its server.
    std::error_code ec;
    const fs::path marker = folder / ".quorbel.toml";
    // Only a definite "not there" ends the call here. When the check itself fails, the read below
    // decides.
    if (!fs::exists(marker, ec) && !ec) return kFolderKindFileMissing;
    const auto text = read_text_file(marker);
    if (!text) return kFolderKindFileMissing;
    std::string_view rest = *text;
    // The first line with a known kind wins; one with an unknown kind is passed over and the
    // search goes on. `kind = "Bugs"` is cut at the '=', trimmed and unquoted to Bugs, lower-cased
    // to bugs, and returns 1.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim_unicode_space(line.substr(0, eq)) != "kind") continue;
        std::string_view value = trim_unicode_space(line.substr(eq + 1));
        value = strip_char(strip_char(value, '"'), '\'');
        const auto kind = kind_from_toml_value(unicode_lower(trim_unicode_space(value)));
        if (kind) return static_cast<std::uint8_t>(*kind);
    }
    // The marker exists but names no kind. This must stay distinct from a missing marker, because
    // is_nested_plans_folder accepts a folder for having a readable marker at all.
    return kNoFolderKind;
}

bool is_nested_plans_folder(const fs::path& folder) {
    if (read_folder_kind(folder) != kFolderKindFileMissing) return true;
    // Codes 0 to 3 are kinds, so this drops the 255 of an unknown name. From here on a README.md
    // also rules the folder out, though it doesn't when there is a marker.
    if (classify_folder_name(entry_name(folder)) > 3) return false;
    std::error_code ec;
    if (fs::is_regular_file(folder / "README.md", ec)) return false;
    return is_markdown_folder(folder);
}

// One source file directly inside rules the folder out, while source files deeper down don't. A
// folder that is empty or holds only hidden entries passes, so a freshly made plans folder is
// recognised before it has items.
bool is_markdown_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    bool any_visible = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = entry_name(it->path());
        if (!name.empty() && name.front() == '.') continue;
        any_visible = true;
        if (is_regular_entry(*it) && contains(kSourceExtensions, lower_extension(name)))
            return false;
    }
    return !any_visible || has_markdown_file(folder, 0);
}

bool has_markdown_file(const fs::path& folder, int level) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // Subfolders are put aside until all entries here are checked, so a Markdown file at this
    // level is found without opening any of them.
    std::vector<fs::path> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = entry_name(it->path());
        if (!name.empty() && name.front() == '.') continue;
        if (is_directory_entry(*it) && !is_skipped_folder(name)) {
            subfolders.push_back(it->path());
            continue;
        }
        const std::string lower = unicode_lower(name);
        if (lower.ends_with(".md") || lower.ends_with(".markdown")) return true;
    }
    // Starting from level 0 the search opens levels 1 and 2 and stops there.
    if (level > 1) return false;
    std::size_t tried = 0;
    for (const auto& sub : subfolders) {
        // The limit holds for each folder by itself: 50 subfolders are searched and the 51st ends
        // the loop, so a call from level 0 opens at most 50 + 50 * 50 = 2550 folders below its
        // own.
        if (tried++ == 50) break;
        if (has_markdown_file(sub, level + 1)) return true;
    }
    return false;
}
