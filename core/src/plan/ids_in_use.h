// The ids the repository's items already carry, in their front matter or only in their file or
// folder names, and the drawing of a new id that none of them uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plan/ids.h"
#include "plan/repo.h"

/// One item file's id.
struct ItemIdEntry {
    std::string id;
    // the item's text file, absolute
    std::filesystem::path path;
    // the front matter's `created`, only when the id came from the front matter
    std::optional<std::string> created;
};

/// The id of every item file of every plans folder, in scan order; the same id may repeat.
/// Never fails: a file without a readable id gives no row.
std::vector<ItemIdEntry> scan_item_ids(const Repo& repo);
/// An allocator whose `used` holds every id of `scan_item_ids`, upper-cased; after a whole
/// reading of the repository, the ids it found (`Repo::findings`) instead.
IdAllocator collect_used_ids(const Repo& repo);
/// A fresh id of a known kind that no item of the repository carries, noted in the findings.
std::string new_item_id(const Repo& repo, ItemKind kind);
