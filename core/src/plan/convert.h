// Turning a single-file item into an item folder `<ID>-<slug>/README.md` beside it, so that it
// can hold attachments.
#pragma once

#include <string_view>

#include "plan/items.h"
#include "plan/repo.h"

/// Completes the item's front matter, moves its text into a new item folder with its relative
/// links one level deeper, removes the old file and returns the item read back from the new
/// README.md. An item folder's text file is returned as it is. `Invalid` when the item gets no
/// id; otherwise the error of the step that failed (nothing is written before the new folder).
RepoResult<Item> convert_to_item_folder(const Repo& repo, std::string_view path);
