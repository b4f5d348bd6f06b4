/*
 * Turns ignore files into pattern lists, one level per folder, and decides whether a path is
 * ignored. A file's bytes are split into lines and parsed into globs that stay in file order. The
 * stack keeps its levels outermost first; a query walks them from the nearest folder outwards,
 * cuts the path to the part below each folder and holds the first verdict of each kind of file.
 * Levels are applied by byte length alone, so the path must really lie below the last folder
 * pushed.
 */
#include "base/ignore.h"

#include <limits>
#include <system_error>

#include "base/fileio.h"
#include "base/files.h"

namespace fs = std::filesystem;

namespace {

IgnoreRules read_ignore_file(const fs::path& path) {
    std::string bytes;
    if (read_file_bytes(path, std::numeric_limits<std::size_t>::max(), bytes)) return {};
    return parse_ignore_rules(bytes);
}

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// The repository folder of a worktree's or submodule's `.git` file ("gitdir: <path>"), and
// from there the common folder that holds `info/exclude`.
fs::path exclude_file_of_git_file(const fs::path& folder, const fs::path& git_file) {
    std::string bytes;
    if (read_file_bytes(git_file, 4096, bytes)) return {};
    std::string_view text = trim_line(bytes);
    if (!text.starts_with("gitdir:")) return {};
    fs::path git_dir = path_from_utf8(trim_line(text.substr(7)));
    if (git_dir.is_relative()) git_dir = folder / git_dir;
    std::string common;
    // A linked worktree's folder names the shared one in `commondir`: with "../.." there,
    // r/.git/worktrees/w leads back to r/.git. Without that file the folder itself is used.
    if (!read_file_bytes(git_dir / "commondir", 4096, common) && !trim_line(common).empty()) {
        fs::path common_dir = path_from_utf8(trim_line(common));
        git_dir = common_dir.is_relative() ? git_dir / common_dir : common_dir;
    }
    return git_dir / "info" / "exclude";
}

}  // namespace

IgnoreRules parse_ignore_rules(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    IgnoreRules rules;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line feed; all the text is then taken, since npos + 1 would
        // wrap to 0 and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto glob = parse_ignore_line(line)) rules.globs.push_back(std::move(*glob));
    }
    return rules;
}

IgnoreMatch match_ignore_rules(const IgnoreRules& rules, std::string_view relative, bool is_dir) {
    // Read backwards so that the last match in the file wins: after `*.log` and `!keep.log`,
    // keep.log meets the second pattern first and is Included.
    for (auto glob = rules.globs.rbegin(); glob != rules.globs.rend(); ++glob)
        if (glob_matches(*glob, relative, is_dir))
            return glob->negated ? IgnoreMatch::Included : IgnoreMatch::Ignored;
    return IgnoreMatch::None;
}

std::string ignore_path_text(const fs::path& path) {
    return path_to_string(fs::path(path.generic_string<fs::path::value_type>()));
}

IgnoreLevel load_ignore_level(const fs::path& folder, std::string_view folder_text,
                              IgnoreNames names) {
    IgnoreLevel level;
    // For "/a/b" this is 5, so "/a/b/c" leaves "c"; the root "/" already ends in a slash and stays
    // at 1.
    level.prefix_length = folder_text.size() + (folder_text.ends_with('/') ? 0 : 1);
    if (names.gitignore) level.gitignore = read_ignore_file(folder / ".gitignore");
    if (names.dot_ignore) level.dot_ignore = read_ignore_file(folder / ".ignore");
    if (names.git) {
        const fs::path git = folder / ".git";
        std::error_code ec;
        const fs::file_status status = fs::status(git, ec);
        level.has_git = fs::exists(status);
        if (fs::is_directory(status))
            level.git_exclude = read_ignore_file(git / "info" / "exclude");
        else if (fs::is_regular_file(status))
            if (const fs::path exclude = exclude_file_of_git_file(folder, git); !exclude.empty())
                level.git_exclude = read_ignore_file(exclude);
    }
    return level;
}

IgnoreStack::IgnoreStack(const fs::path& folder) {
    std::vector<fs::path> chain;
    for (fs::path at = folder;; at = at.parent_path()) {
        chain.push_back(at);
        if (at == at.parent_path() || at.parent_path().empty()) break;
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        push(load_ignore_level(*at, ignore_path_text(*at), {true, true, true}));
}

void IgnoreStack::push(IgnoreLevel level) {
    const std::size_t count = level.dot_ignore.globs.size() + level.gitignore.globs.size() +
                              level.git_exclude.globs.size();
    // A running total: levels with 2, 0 and 3 patterns store 2, 2 and 5, so the last entry covers
    // the whole stack.
    pattern_counts_.push_back(count + (pattern_counts_.empty() ? 0 : pattern_counts_.back()));
    levels_.push_back(std::move(level));
}

void IgnoreStack::pop() {
    levels_.pop_back();
    pattern_counts_.pop_back();
}

bool IgnoreStack::is_ignored(std::string_view path_text, bool is_dir) const {
    if (pattern_counts_.empty() || pattern_counts_.back() == 0) return false;
    IgnoreMatch dot_ignore = IgnoreMatch::None;
    IgnoreMatch gitignore = IgnoreMatch::None;
    IgnoreMatch exclude = IgnoreMatch::None;
    bool above_work_tree = false;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        // The path is too short to lie below this folder, and substr would throw past its end.
        if (level->prefix_length > path_text.size()) continue;
        const std::string_view relative = path_text.substr(level->prefix_length);
        if (dot_ignore == IgnoreMatch::None)
            dot_ignore = match_ignore_rules(level->dot_ignore, relative, is_dir);
        // `.ignore` outranks the other kinds, so its first verdict ends the walk. Until then a
        // nearer `.gitignore` verdict is only held, as an outer `.ignore` can still overrule it.
        if (dot_ignore != IgnoreMatch::None) break;
        if (!above_work_tree) {
            if (gitignore == IgnoreMatch::None)
                gitignore = match_ignore_rules(level->gitignore, relative, is_dir);
            if (exclude == IgnoreMatch::None)
                exclude = match_ignore_rules(level->git_exclude, relative, is_dir);
        }
        // Set after this folder's own files were tried, so those at the top of the work tree still
        // count; further out, only `.ignore` is consulted.
        above_work_tree = above_work_tree || level->has_git;
    }
    IgnoreMatch verdict = dot_ignore;
    if (verdict == IgnoreMatch::None) verdict = gitignore;
    if (verdict == IgnoreMatch::None) verdict = exclude;
    return verdict == IgnoreMatch::Ignored;
}
