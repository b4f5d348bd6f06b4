/*
 * Lists and loads items by reading their files from disk. A listing goes folder by folder: it
 * finds the item files, reads them on several threads into numbered slots, gathers the slots back
 * per folder and sorts each folder by itself, so items of different folders never mix. The
 * whole-repository listing then filters and drops repeated paths while joining the folders. Single
 * items go through `load_item`, which checks that the file is an item before reading it. Sorting
 * and `compare_items` share one key, so both give the same order.
 */
#include "plan/item_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>

#include "base/threads.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/discovery.h"
#include "plan/ids.h"

namespace fs = std::filesystem;

namespace {

// Each plans folder has its own allowance: two folders of 4000 files list all 8000, while one of
// 5001 lists 5000 and reports no error for the rest.
constexpr std::size_t kFolderItemLimit = 5000;

// One plans folder being listed. `files` starts empty and is filled by `folders_items`.
struct FolderFiles {
    fs::path path;
    FolderKind kind = FolderKind::Other;
    std::vector<ItemFile> files;
};

// An item's place in item order: the parts of its id when it has a valid one, else its title.
struct SortKey {
    // When false, only `title` is set and compared; when true, `title` stays empty and the other
    // fields decide.
    bool has_id = false;
    ItemKind kind = ItemKind::Unknown;
    // Set for an id without a number. False sorts before true, so numbered ids come before these
    // within a kind.
    bool word_id = false;
    std::uint32_t number = 0;
    std::string created;
    std::string id;
    std::string title;
};

SortKey sort_key(const Item& item) {
    SortKey key;
    const std::optional<ItemId> id = item.id ? parse_item_id(*item.id) : std::nullopt;
    if (!id) {
        key.title = unicode_lower(item.title);
        return key;
    }
    key.has_id = true;
    key.kind = id->kind;
    key.word_id = !id->number;
    key.number = id->number.value_or(0);
    // Dates compare as text, so an item without one sorts after "2024-05-01" and any other date of
    // a year before 9999.
    key.created = item.created.value_or("9999");
    key.id = id->text;
    return key;
}

// Numbers compare as numbers, so 2 comes before 10. The created date decides only between ids of
// the same kind and number, which for ids without a number (all held as 0) means it is the first
// thing to tell them apart.
bool key_before(const SortKey& a, const SortKey& b) {
    if (a.has_id != b.has_id) return a.has_id;
    if (!a.has_id) return a.title < b.title;
    return std::tie(a.kind, a.word_id, a.number, a.created, a.id) <
           std::tie(b.kind, b.word_id, b.number, b.created, b.id);
}

void sort_items(std::vector<Item>& items) {
    std::vector<const Item*> pointers;
    pointers.reserve(items.size());
    for (const Item& item : items) pointers.push_back(&item);
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    // The order names each index once, so no item is moved from twice. `items` keeps its size
    // until the end, which keeps the pointers valid while the keys are made.
    for (const std::size_t index : item_order(pointers)) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

}  // namespace

// Each key is made once and sorted along with its index, because making one parses an id or
// lower-cases a title, too much to repeat at every comparison. Two items without ids titled "b"
// and "A" get the keys "b" and "a", so the result is {1, 0}.
std::vector<std::size_t> item_order(const std::vector<const Item*>& items) {
    std::vector<std::pair<SortKey, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(sort_key(*items[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& [key, index] : keyed) order.push_back(index);
    return order;
}

namespace {

/// The items of the files, read on several threads; each slot is empty for a file that can't be
/// read as text.
std::vector<std::optional<Item>> read_items(const fs::path& root,
                                            const std::vector<FolderFiles>& folders,
                                            const ScanReads* reads) {
    // All files go into one flat list, so the threads share the files of a large folder too.
    // Folders of 2 and 3 files take slots 0 to 1 and 2 to 4; `folders_items` relies on this order
    // to hand the items back.
    std::vector<std::pair<std::size_t, std::size_t>> files;  // (folder, file)
    for (std::size_t f = 0; f < folders.size(); ++f)
        for (std::size_t i = 0; i < folders[f].files.size(); ++i) files.emplace_back(f, i);
    // Sized before the threads start: each task writes only its own slot, so no lock is needed.
    std::vector<std::optional<Item>> items(files.size());
    run_in_parallel(files.size(), [&](std::size_t n) {
        const FolderFiles& folder = folders[files[n].first];
        const ItemFile& file = folder.files[files[n].second];
        // Only a file kept whole is used; one kept in part gives null here and is read from disk.
        // Kept bytes are raw, so they are checked as UTF-8 before parsing.
        if (const std::string* kept = reads ? reads->whole_file(file.path) : nullptr) {
            if (is_valid_utf8(*kept))
                items[n] = item_from_text(root, folder.path, folder.kind, file, *kept);
            return;
        }
        const RepoResult<std::string> text = read_text_file(file.path);
        if (text) items[n] = item_from_text(root, folder.path, folder.kind, file, *text);
    });
    return items;
}

/// Each folder's items in item order.
std::vector<std::vector<Item>> folders_items(const fs::path& root,
                                             std::vector<FolderFiles>& folders,
                                             ScanReads* reads = nullptr) {
    run_in_parallel(folders.size(), [&](std::size_t f) {
        folders[f].files = scan_item_files(folders[f].path, kFolderItemLimit, reads);
    });
    // Needs the file lists of all folders complete, since the slots are numbered across them.
    std::vector<std::optional<Item>> read = read_items(root, folders, reads);
    std::vector<std::vector<Item>> out(folders.size());
    std::size_t n = 0;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        // `n` moves on for unreadable files as well; otherwise every later item would land one
        // file off, and possibly in the wrong folder.
        for (std::size_t i = 0; i < folders[f].files.size(); ++i, ++n)
            if (read[n]) out[f].push_back(std::move(*read[n]));
    }
    run_in_parallel(out.size(), [&](std::size_t f) { sort_items(out[f]); });
    return out;
}

}  // namespace

// An item of unknown kind is never done, so Open keeps it and Done leaves it out.
bool item_matches_filter(ItemFilter filter, const Item& item) {
    switch (filter) {
        case ItemFilter::Open:
            return !item_is_done(item);
        case ItemFilter::Done:
            return item_is_done(item);
        default:
            return true;
    }
}

// Makes both keys anew at every call; to sort a list, `item_order` does far less work.
bool compare_items(const Item& a, const Item& b) {
    return key_before(sort_key(a), sort_key(b));
}

RepoResult<std::vector<Item>> list_folder_items(const Repo& repo, std::string_view folder) {
    const RepoResult<PlansFolder> record = plans_folder_at(repo.root(), folder);
    if (!record) return std::unexpected(record.error());
    const RepoResult<fs::path> path = safe_join(repo.root(), folder);
    if (!path) return std::unexpected(path.error());
    std::vector<FolderFiles> folders = {{*path, record->kind, {}}};
    return std::move(folders_items(repo.root(), folders).front());
}

std::vector<Item> list_all_items(const Repo& repo, ItemFilter filter) {
    ScanReads reads;
    const RepoScan scan = scan_repo(repo.root(), &reads);
    return list_scan_items(repo, scan, filter, &reads);
}

std::vector<Item> list_scan_items(const Repo& repo, const RepoScan& scan, ItemFilter filter,
                                  ScanReads* reads) {
    // `records[f]` belongs to `folders[f]`: both are added together, after the checks that skip a
    // folder. The pointers lead into `scan`, which must stay unchanged during the call.
    std::vector<const PlansFolder*> records;
    std::vector<FolderFiles> folders;
    for (const PlansFolder& record : scan.folders) {
        if (!record.is_plans_folder) continue;
        const RepoResult<fs::path> path = safe_join(repo.root(), record.path);
        if (!path) continue;
        // The scan has just classified the folder; its kind is what `plans_folder_at` would give.
        records.push_back(&record);
        folders.push_back({*path, record.kind, {}});
    }
    std::vector<std::vector<Item>> items = folders_items(repo.root(), folders, reads);
    std::size_t total = 0;
    for (const std::vector<Item>& folder_items : items) total += folder_items.size();
    // Reserved, so the paths seen stay where they are.
    std::vector<Item> result;
    result.reserve(total);
    // Holds views of the paths inside `result`. A short string keeps its characters within the
    // object, so growing `result` beyond its reserve would leave these views dangling.
    std::unordered_set<std::string_view> seen;
    seen.reserve(total);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        for (Item& item : items[f]) {
            if (item.plans_folder != records[f]->path || !item_matches_filter(filter, item) ||
                seen.contains(item.path))
                continue;
            result.push_back(std::move(item));
            // Taken from the stored item, as the path of `item` has just been moved away.
            seen.insert(result.back().path);
        }
    }
    return result;
}

RepoResult<std::vector<Item>> list_items_filtered(const Repo& repo, std::string_view folder,
                                                  ItemFilter filter) {
    RepoResult<std::vector<Item>> items = list_folder_items(repo, folder);
    if (!items) return items;
    // Erasing keeps the order of what remains, so no second sort is needed.
    std::erase_if(*items, [&](const Item& item) { return !item_matches_filter(filter, item); });
    return items;
}

RepoResult<Item> load_item(const fs::path& root, const fs::path& path) {
    const RepoResult<PlansFolder> plans = containing_plans_folder(root, path);
    if (!plans) return std::unexpected(plans.error());
    const RepoResult<fs::path> plans_path = safe_join(root, plans->path);
    if (!plans_path) return std::unexpected(plans_path.error());
    // Every item operation starts here, so an instruction file or a file of another kind is
    // never given a front matter, a status or a folder of its own.
    std::error_code ec;
    // A path where nothing exists skips this check, so the caller gets the read error instead of
    // being told it isn't an item. The link itself is examined, not its target, so even a broken
    // link is refused here.
    if (fs::exists(fs::symlink_status(path, ec)) && !is_item_file(path, *plans_path))
        return std::unexpected(invalid_error("\u201C" + repo_relative_path(root, path) +
                                             "\u201D isn't an item file, so it can't be changed "
                                             "as an item."));
    const RepoResult<std::string> text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    // No scan has told whether this is the text file of an item folder, so `item_from_file` finds
    // that out from the disk.
    return item_from_file(root, *plans_path, plans->kind, path, *text);
}

RepoResult<Item> open_item(const Repo& repo, std::string_view relative) {
    const RepoResult<fs::path> path = safe_join(repo.root(), relative);
    if (!path) return std::unexpected(path.error());
    return load_item(repo.root(), *path);
}
