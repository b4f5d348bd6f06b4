// Reading items: one item file, the items of one plans folder, or of the whole repository, in
// item order and through the All, Open and Done filter.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "plan/discovery.h"
#include "plan/items.h"
#include "plan/repo.h"

enum class ItemFilter { All = 0, Open = 1, Done = 2 };

/// Whether the filter keeps the item: All every item, Open those not done, Done those done.
bool item_matches_filter(ItemFilter filter, const Item& item);
/// Whether `a` comes before `b`: items with a valid id first, by kind, legacy number, created
/// date and id; then the others by their titles lower-cased.
bool compare_items(const Item& a, const Item& b);

/// The indexes of the items in item order (`compare_items`), equal ones in the order given.
std::vector<std::size_t> item_order(const std::vector<const Item*>& items);

/// The items of one plans folder in item order; unreadable item files are left out.
/// `plans_folder_at`'s or `safe_join`'s error.
RepoResult<std::vector<Item>> list_folder_items(const Repo& repo, std::string_view folder);
/// The items of every plans folder, folder by folder in scan order, each file once. Never fails.
std::vector<Item> list_all_items(const Repo& repo, ItemFilter filter);
/// `list_all_items` of the plans folders of a scan of the repository made before; `reads`, what
/// that scan kept, spares listing and reading its files again.
std::vector<Item> list_scan_items(const Repo& repo, const RepoScan& scan, ItemFilter filter,
                                  ScanReads* reads = nullptr);
/// `list_folder_items` kept by the filter.
RepoResult<std::vector<Item>> list_items_filtered(const Repo& repo, std::string_view folder,
                                                  ItemFilter filter);

/// The item of an absolute file path; `Invalid` for a file that isn't an item file (an
/// instruction file, a hidden or non-Markdown file, a link), `containing_plans_folder`'s or
/// `read_text_file`'s error.
RepoResult<Item> load_item(const std::filesystem::path& root, const std::filesystem::path& path);
/// `load_item` of a repository-relative path; `safe_join`'s error too.
RepoResult<Item> open_item(const Repo& repo, std::string_view relative);
