// The ignore rules of a folder tree as git and ripgrep read them: a `.gitignore` in every
// folder up to the top of the git work tree, an `.ignore` in every folder, and the repository's
// `info/exclude`. The user's global excludes file is never read, and no git repository is
// needed. Unreadable ignore files count as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/glob.h"

enum class IgnoreMatch : std::uint8_t { None, Ignored, Included };

/// The patterns of one ignore file, in file order.
struct IgnoreRules {
    std::vector<Glob> globs;
};

/// The ignore files one folder has.
struct IgnoreLevel {
    // bytes of the folder's path text up to and with the '/' that follows it
    std::size_t prefix_length = 0;
    IgnoreRules dot_ignore;
    IgnoreRules gitignore;
    IgnoreRules git_exclude;
    // the folder holds `.git` (a folder, or the file of a worktree): the top of a work tree
    bool has_git = false;
};

/// Which of the names `.gitignore`, `.ignore` and `.git` a folder's listing holds.
struct IgnoreNames {
    bool gitignore = false;
    bool dot_ignore = false;
    bool git = false;
};

/// The patterns of an ignore file's bytes: a leading byte order mark skipped, a CR before each
/// line feed dropped.
IgnoreRules parse_ignore_rules(std::string_view text);
/// The verdict of the last pattern that matches a path relative to the file's folder.
IgnoreMatch match_ignore_rules(const IgnoreRules& rules, std::string_view relative, bool is_dir);

/// A path as UTF-8 text with '/' separators, the form every ignore decision reads.
std::string ignore_path_text(const std::filesystem::path& path);
/// Reads the ignore files named in `names` of a folder whose path text is `folder_text`,
/// following a worktree's `.git` file to the repository's `info/exclude`.
IgnoreLevel load_ignore_level(const std::filesystem::path& folder, std::string_view folder_text,
                              IgnoreNames names);

/// The ignore files of a folder and of the folders above it, nearest last.
class IgnoreStack {
  public:
    /// The levels of `folder` (absolute) and of every folder above it.
    explicit IgnoreStack(const std::filesystem::path& folder);

    /// Adds the level of a folder inside the last one; `pop` takes it away again.
    void push(IgnoreLevel level);
    void pop();

    /// Whether the entry at `path_text` (from `ignore_path_text`, below the last level) is
    /// ignored: any `.ignore` pattern decides before `.gitignore` patterns, and those before
    /// `info/exclude`; among files of one kind the nearest folder's decides, and `.gitignore`
    /// files above the top of the work tree are not read.
    bool is_ignored(std::string_view path_text, bool is_dir) const;

  private:
    std::vector<IgnoreLevel> levels_;
    std::vector<std::size_t> pattern_counts_;
};
