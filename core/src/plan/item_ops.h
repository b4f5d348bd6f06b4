// The repository operations on items: creating one (running Set Up first when the repository
// has no plans folder yet), setting its status with the keys its kind requires, and approving
// or revoking items. Every edit keeps every other line of the item text as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/ids.h"
#include "plan/items.h"
#include "plan/repo.h"

/// A new item and, when Set Up ran first, the notice that says so.
struct CreatedItem {
    Item item;
    std::optional<std::string> notice;
};

/// Creates `<ID>-<slug>/README.md` for a feature, bug or task in the type folder chosen for the
/// selected path; `Invalid` for an empty title or a folder that can't hold the kind, else the
/// error of Set Up, the folder creation or the write.
RepoResult<CreatedItem> create_item(const Repo& repo, ItemKind kind, std::string_view title,
                                    std::optional<std::string_view> selected);
/// Sets the status (trimmed, lower-cased) with its companion keys and `updated`, and returns the
/// item reloaded; `Invalid` for a status the kind doesn't have, nothing written on any failure.
RepoResult<Item> set_item_status(const std::filesystem::path& root, std::string_view path,
                                 std::string_view status);
/// Approves or revokes each target (an item id, or an item path ending in ".md") in order and
/// returns the items reloaded; the first failure ends it, the targets before it stay written.
RepoResult<std::vector<Item>> set_approval(const Repo& repo,
                                           const std::vector<std::string>& targets, bool approve);
