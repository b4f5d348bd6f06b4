// The rules about folders that every walk of a repository shares: plans-folder kinds, the
// folders never entered, the words in a folder's name, the kind a `.quorbel.toml` names, and
// how a plans folder nested in another one is recognised. Nothing here fails: an unreadable
// folder or file counts as empty or absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

enum class FolderKind : std::uint8_t { Features = 0, Bugs = 1, Tasks = 2, Mixed = 3, Other = 4 };

/// Byte codes beside the kinds, where a kind is read from a file or a name.
constexpr std::uint8_t kNoFolderKind = 255;
constexpr std::uint8_t kFolderKindFileMissing = 254;

/// The word for a kind: features, bugs, tasks, mixed, other.
std::string_view folder_kind_word(FolderKind kind);
/// The kind for a byte code 0 to 4; none for any other code.
std::optional<FolderKind> folder_kind_from_code(std::uint8_t code);

/// The name lower-cased, each run of white space, '-', '.' and '_' one blank, none leading (and
/// none trailing unless asked for).
std::string separated_words(std::string_view name, bool keep_trailing_space);
/// The kind the words of a folder's name say (0 to 3), or 255.
std::uint8_t classify_folder_name(std::string_view name);
/// Whether walks never enter a folder of this name (hidden, build output, bundles...).
bool is_skipped_folder(std::string_view name);
/// The kind a folder's `.quorbel.toml` names (0 to 3), 255 when it names none, 254 when the
/// file is missing or isn't UTF-8 text.
std::uint8_t read_folder_kind(const std::filesystem::path& folder);
/// Whether a folder inside a plans folder is a plans folder of its own.
bool is_nested_plans_folder(const std::filesystem::path& folder);
/// Whether a folder holds Markdown and none of its own files is source code.
bool is_markdown_folder(const std::filesystem::path& folder);
/// Whether a Markdown file lies in the folder or up to `2 - level` levels below it.
bool has_markdown_file(const std::filesystem::path& folder, int level);
