// Which folders of a repository are plans folders and of which kind, where its spec.md files
// are, and where an item lives or a new one goes. Nothing is cached: every call reads the disk
// again. Paths handed in and out are repository-relative with '/' separators. An unreadable
// folder counts as empty and an unreadable file as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plan/folders.h"
#include "plan/ids.h"
#include "plan/items.h"
#include "plan/repo.h"

/// The item files of a plans folder counted by kind.
struct ItemCensus {
    std::uint32_t features = 0;
    std::uint32_t bugs = 0;
    std::uint32_t tasks = 0;
    std::uint32_t other = 0;

    bool operator==(const ItemCensus&) const = default;
};

/// One folder the scan examined, whether or not it is a plans folder.
struct PlansFolder {
    std::string path;
    // empty when the folder's name isn't valid Unicode
    std::string name;
    // "marker", "name" or "content"; empty for a folder that is no plans folder
    std::string reason;
    std::optional<std::string> parent;
    // the number of '/' in `path`
    std::uint32_t depth = 0;
    ItemCensus census;
    bool is_plans_folder = false;
    bool has_agents_block = false;
    FolderKind kind = FolderKind::Other;
};

/// One spec.md of the repository.
struct SpecEntry {
    std::string path;
    // empty for the root
    std::string folder;
    // the first "# " heading, else the folder's display name
    std::string name;
    bool has_plans = false;
};

struct RepoScan {
    std::string root;
    // walk order: a folder's record comes before those of the folders inside it
    std::vector<PlansFolder> folders;
    // the root's spec first
    std::vector<SpecEntry> specs;
};

/// Where a new item of one kind goes.
struct NewItemTarget {
    std::string type_folder;
    std::string plans_folder;
    bool needs_set_up = false;
    bool target_missing = false;
    bool legacy = false;
};

/// Every folder down to depth 2, plans folders nested down to depth 6, and the specs. The
/// census's listings and reads are kept in `reads` when given, which then stops keeping.
RepoScan scan_repo(const std::filesystem::path& root, ScanReads* reads = nullptr);
/// The scan's specs.
std::vector<SpecEntry> list_specs(const Repo& repo);
/// The record of one folder: why it is a plans folder, its census and its kind.
PlansFolder classify_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                            std::optional<std::string> parent, std::uint32_t depth);
/// The record of the folder at `relative`; `safe_join`'s error, or `NotFound` when it is no
/// existing folder.
RepoResult<PlansFolder> plans_folder_at(const std::filesystem::path& root,
                                        std::string_view relative);
/// Whether the folder at `relative` is a plans folder, as `plans_folder_at` would say, without
/// its census; false when it is no existing folder.
bool is_plans_folder_at(const std::filesystem::path& root, std::string_view relative);
/// The nearest plans folder above an item file; `NotFound` when none lies below the root.
RepoResult<PlansFolder> containing_plans_folder(const std::filesystem::path& root,
                                                const std::filesystem::path& file);

/// The folder's own spec.md (any ASCII case; "spec.md" itself first); none when it has none.
std::optional<std::filesystem::path> find_spec_file(const std::filesystem::path& folder);
/// The entry of a spec file lying in `folder`, titled from its first "# " heading.
SpecEntry spec_entry(const std::filesystem::path& root, const std::filesystem::path& file,
                     std::string_view folder, const std::vector<PlansFolder>& folders);
/// Whether `a` sorts before `b`: the root's spec first, then by path lower-cased.
bool compare_spec_entries(const SpecEntry& a, const SpecEntry& b);

/// The type folder a new item of the kind goes to, from the nearest `.plans` (or legacy
/// `plans`) at or above the selection, else at the root. Never fails.
NewItemTarget new_item_target(const std::filesystem::path& root,
                              std::optional<std::string_view> selected, ItemKind kind);
/// The `.plans` folder in `base`, else its legacy `plans` folder when that is one of `plans`,
/// as (path, legacy).
std::optional<std::pair<std::string, bool>> plans_folder_of(const std::filesystem::path& root,
                                                            std::string_view base,
                                                            const std::vector<PlansFolder>& plans);
/// Whether new items at the root would go to a legacy `plans` folder.
bool has_legacy_plans(const std::filesystem::path& root);
/// features, bugs or tasks (tasks for `Unknown`).
std::string_view type_folder_name(ItemKind kind);
/// The kind of the type folder that holds items of a kind (tasks for `Unknown`).
FolderKind folder_kind_for(ItemKind kind);

/// The item kinds of a folder's first 300 item files; what it lists and reads is kept in
/// `reads` while it keeps.
ItemCensus item_census(const std::filesystem::path& folder, ScanReads* reads = nullptr);
/// How many item files the census looks at, from the start of `scan_item_files`.
inline constexpr std::size_t kCensusFiles = 300;
/// The kind the census counts an item file as, given its bytes (their start is enough: the
/// census reads a file's first 8 KiB, up to where they stop being UTF-8).
ItemKind census_item_kind(const ItemFile& file, std::string_view bytes);
/// Counts one item file of the kind in the census.
void add_to_census(ItemCensus& census, ItemKind kind);
/// The one kind the census holds, `Mixed` for several, `fallback` for none.
FolderKind kind_from_census(const ItemCensus& census, FolderKind fallback);
/// The folder's own name (the root's for ""); "Spec" when it has none that is valid Unicode.
std::string folder_display_name(const std::filesystem::path& root, std::string_view folder);
/// Whether a plans folder lies strictly below `folder` (for the root: anywhere).
bool has_plans_folder_under(std::string_view folder, const std::vector<PlansFolder>& folders);
