// Set Up, which makes a repository or a component folder ready for planning (a spec.md from
// its template and a `.plans` folder with features, bugs and tasks), and the creation of a
// single plans folder with its instruction files. Nothing is rolled back: after a failed step
// what the earlier steps wrote stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/discovery.h"
#include "plan/folders.h"
#include "plan/repo.h"

struct SetUpResult {
    // `.plans`, features, bugs, tasks; empty when a plans folder already lay below the folder
    std::vector<PlansFolder> created_folders;
    // none when the folder had a spec.md already
    std::optional<SpecEntry> new_spec;
};

/// The text of a new spec.md titled `display_name`, for the root or for a component folder.
std::string spec_template(std::string_view display_name, bool for_root);

/// Writes spec.md where the folder has none and creates `.plans` with its type folders where no
/// plans folder lies below it. `NotFound` for a missing folder, `Invalid` for one inside a
/// plans folder, else the first failing step's error.
RepoResult<SetUpResult> set_up_repo(const Repo& repo, std::optional<std::string_view> folder);
/// Creates (or adopts an existing folder without `.quorbel.toml`) `parent/name` with its
/// instruction files; `Other` lets the census or the name choose the kind. `InvalidName`,
/// `AlreadyExists`, `safe_join`'s error, or `Io`.
RepoResult<PlansFolder> create_plans_folder(const std::filesystem::path& root,
                                            std::optional<std::string_view> parent,
                                            std::string_view name, FolderKind kind);
/// The requested kind unless it is 255; else the census's kind (`Mixed` for several); else 255.
std::uint8_t choose_folder_kind(std::uint8_t requested, const ItemCensus& census);
