/*
 * Builds an in-memory list of the items in a repo's plans folders and keeps it current as files
 * change. A whole read scans the repo, loads files in parallel or takes them over from an earlier
 * index, sorts each folder, and then joins the folders into one item list. A refresh first tries
 * to patch that list from the changed paths and falls back to a whole read when a change could
 * alter which files or folders count. Both ways publish the ids they found through
 * `Repo::remember`, so that a new id can avoid them.
 */
#include "plan/item_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <tuple>

#include "base/files.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/folders.h"
#include "plan/item_list.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFolderItemLimit = 5000;
// With 600 files the progress callback gets 250, 500 and, because the last count is reported too,
// 600.
constexpr std::size_t kProgressEvery = 250;
// A file written this recently may be written again without its stamp changing, since file
// systems keep modification times coarsely; such a stamp is not trusted.
constexpr std::int64_t kRacyNanoseconds = 2'000'000'000;

// Read from the system clock because the result is subtracted from and compared with file
// modification times.
std::int64_t now_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives "a" for "a/b.md" and an empty view for "b.md", which is what ends the upward walk in
// `needs_whole_read`. The result points into the argument and must not outlive it.
std::string_view parent_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

std::string_view last_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

bool is_text_file_name(std::string_view name) {
    return equals_ascii_nocase(name, "readme.md") || equals_ascii_nocase(name, "index.md");
}

// Looks at the path itself without following a link, so a symbolic link counts as neither a
// regular file nor a directory. A missing path, a failed lookup and an empty optional fail both
// tests as well, which sends `needs_whole_read` to a whole read.
fs::file_type own_type(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path ? fs::symlink_status(*path, ec).type() : fs::file_type::none;
}

}  // namespace

// Passes no changed paths, so stamps alone decide which files are taken over from `previous`; with
// a null `previous` all files are loaded.
std::optional<RepoIndex> RepoIndex::read(const Repo& repo, const RepoIndex* previous,
                                         const IndexReadOptions& options) {
    return read_all(repo, previous, {}, options);
}

// Returns nothing once a stop is requested, and publishes nothing in that case. Paths in `changed`
// are loaded again even if their stamp still matches.
std::optional<RepoIndex> RepoIndex::read_all(const Repo& repo, const RepoIndex* previous,
                                             const std::unordered_set<std::string>& changed,
                                             const IndexReadOptions& options) {
    RepoIndex index;
    // Keeps what the scan has already read of the files, so that `load` can use those bytes
    // instead of opening a file a second time.
    ScanReads reads;
    index.scan_ = scan_repo(repo.root(), &reads);
    if (options.stop.stop_requested()) return std::nullopt;
    for (std::size_t r = 0; r < index.scan_.folders.size(); ++r) {
        const PlansFolder& record = index.scan_.folders[r];
        if (!record.is_plans_folder) continue;
        const RepoResult<fs::path> path = safe_join(repo.root(), record.path);
        // A skipped folder leaves a gap between the two lists, so a position in `folders_` is not
        // one in `scan_.folders`; `Folder::record` links them.
        if (!path) continue;
        Folder folder;
        folder.record = r;
        folder.path = *path;
        for (ItemFile& file : scan_item_files(*path, kFolderItemLimit, &reads))
            folder.files.push_back(
                {std::move(file), {}, {}, false, std::nullopt, std::nullopt, false});
        index.folders_.push_back(std::move(folder));
        if (options.stop.stop_requested()) return std::nullopt;
    }

    // One flat list of (folder, file) pairs lets the parallel run share out files across folders.
    // Each call writes only to its own `File`, and the vectors don't grow meanwhile, so the
    // references stay valid.
    std::vector<Place> places;
    for (std::size_t f = 0; f < index.folders_.size(); ++f)
        for (std::size_t i = 0; i < index.folders_[f].files.size(); ++i) places.push_back({f, i});
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> read{0};
    // Taken once, before the loads. A file modified 1.5 seconds earlier falls short of
    // `kRacyNanoseconds`, and one modified during the run gives a negative age; both stay
    // untrusted and are loaded again at the next whole read.
    const std::int64_t now = now_nanoseconds();
    run_in_parallel(places.size(), [&](std::size_t n) {
        if (options.stop.stop_requested()) return;
        const Folder& folder = index.folders_[places[n].folder];
        const std::size_t position = places[n].file;
        File& file = index.folders_[places[n].folder].files[position];
        const PlansFolder& record = index.scan_.folders[folder.record];
        file.relative = repo_relative_path(repo.root(), file.file.path);
        const File* before = nullptr;
        if (previous && !changed.contains(file.relative)) {
            const auto found = previous->files_by_path_.find(file.relative);
            if (found != previous->files_by_path_.end()) {
                const Folder& old_folder = previous->folders_[found->second.folder];
                const PlansFolder& old_record = previous->scan_.folders[old_folder.record];
                before = &old_folder.files[found->second.file];
                // An item is parsed with its folder's path and kind, so a change of either rules
                // out the old one. A file that moved up into the first `kCensusFiles` positions,
                // say because one before it was deleted, has no census kind yet and must be loaded
                // to get one.
                if (old_record.path != record.path || old_record.kind != record.kind ||
                    before->file.folder_item != file.file.folder_item || !before->stamp_trusted ||
                    (position < kCensusFiles && !before->census_kind))
                    before = nullptr;
            }
        }
        FileStamp stamp;
        // `file_stamp` returns an error, so the negation means that the stamp was obtained.
        if (before && !file_stamp(file.file.path, stamp) && stamp == before->stamp) {
            file.stamp = stamp;
            file.stamp_trusted = true;
            file.census_kind = position < kCensusFiles ? before->census_kind : std::nullopt;
            file.item = before->item;
            file.counted_files = before->counted_files;
            // Attachments can come and go without touching the item's own file, so a matching
            // stamp says nothing about their number and they are listed again.
            if (file.item && file.counted_files)
                file.item->attachment_count = static_cast<std::uint32_t>(
                    list_attachment_files(file.file.path.parent_path()).size());
        } else {
            load(repo.root(), folder.path, record.kind, position, file, &reads);
            file.stamp_trusted =
                file.stamp_trusted && now - file.stamp.modified >= kRacyNanoseconds;
            ++read;
        }
        // The increment hands each file a different count, so exactly one call sees the final one,
        // whatever order the files finish in.
        const std::size_t count = ++done;
        if (options.progress && (count % kProgressEvery == 0 || count == places.size()))
            options.progress(count, places.size());
    });
    // Calls that saw the stop returned without loading their file, so the half-filled index is
    // dropped here, before it is sorted or published.
    if (options.stop.stop_requested()) return std::nullopt;
    // Sorting must come before `rebuild_items`, which walks `Folder::order`.
    for (Folder& folder : index.folders_) index.sort_folder(folder);
    index.rebuild_tables();
    index.rebuild_items();
    index.files_read_ = read;
    auto findings = std::make_shared<RepoFindings>();
    findings->scan = std::make_shared<const RepoScan>(index.scan_);
    for (const Folder& folder : index.folders_)
        for (const File& file : folder.files) add_ids(file, findings->ids);
    // The list can hold an id twice, as a file may give it in both its front matter and its name;
    // the set keeps one and later tells `publish_new_ids` what is new.
    index.known_ids_.reserve(findings->ids.size());
    index.known_ids_.insert(findings->ids.begin(), findings->ids.end());
    // The index keeps its own pointer, taken before the move below empties the local one, to
    // recognise its findings later.
    index.findings_ = findings;
    repo.remember(std::move(findings));
    return index;
}

// Fills the stamp, item and census kind of `file`, whose `file` member must already be set.
// `index` is the file's position in its folder. Whether the stamp is old enough to trust is left
// to the callers.
void RepoIndex::load(const fs::path& root, const fs::path& folder, FolderKind kind,
                     std::size_t index, File& file, const ScanReads* reads) {
    const ScanReads::Head* kept = reads ? reads->head(file.file.path) : nullptr;
    // A head that holds only the start of the file can't stand in for its content, so the file is
    // then read from disk.
    if (kept && !kept->whole) kept = nullptr;
    // The stamp is taken before the bytes: a change while reading then shows at the next look.
    file.stamp_trusted = kept ? kept->stamped : !file_stamp(file.file.path, file.stamp);
    if (kept) file.stamp = kept->stamp;
    std::string read;
    // Without a kept head this refers to `read` itself, and so shows what the next statement reads
    // into it.
    const std::string& bytes = kept ? kept->bytes : read;
    // After a failed read the stamp is untrusted, so the next whole read tries again. A file that
    // isn't valid UTF-8 also has no item, but its stamp can stay trusted, as the same bytes would
    // give the same result.
    if (!kept && read_file_bytes(file.file.path, std::numeric_limits<std::size_t>::max(), read)) {
        read.clear();
        file.stamp_trusted = false;
        file.item.reset();
    } else if (is_valid_utf8(bytes)) {
        file.item = item_from_text(root, folder, kind, file.file, bytes, &file.counted_files);
    } else {
        file.item.reset();
    }
    file.census_kind.reset();
    if (index < kCensusFiles) file.census_kind = census_item_kind(file.file, bytes);
}

FolderKind RepoIndex::kind_of(const Folder& folder) const {
    return scan_.folders[folder.record].kind;
}

// Leaves out files without an item and items that name another plans folder as theirs.
// `item_order` answers in positions of `items`, which `listed` turns back into file positions:
// with no item in file 1 of three, `listed` is {0, 2}, and an answer of {1, 0} becomes the order
// {2, 0}.
void RepoIndex::sort_folder(Folder& folder) const {
    const std::string& plans_folder = scan_.folders[folder.record].path;
    std::vector<std::size_t> listed;
    std::vector<const Item*> items;
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
        const std::optional<Item>& item = folder.files[i].item;
        if (!item || item->plans_folder != plans_folder) continue;
        listed.push_back(i);
        items.push_back(&*item);
    }
    folder.order.clear();
    for (const std::size_t n : item_order(items)) folder.order.push_back(listed[n]);
}

// Expects the new items to be in `folder.files` already and `changed` to name each file once,
// since a file named twice would be inserted twice.
void RepoIndex::resort_folder(Folder& folder, const std::vector<std::size_t>& changed) const {
    // Sorting anew takes a key of every item; a few changed ones are put back in their places.
    constexpr std::size_t kPlacedAtMost = 8;
    if (changed.size() > kPlacedAtMost) {
        sort_folder(folder);
        return;
    }
    const auto is_changed = [&](std::size_t file) {
        return std::find(changed.begin(), changed.end(), file) != changed.end();
    };
    // All changed files go out before any is put back: the binary search below needs a sorted
    // rest, and a changed item still in its old place could break that.
    std::erase_if(folder.order, is_changed);
    // The order sort_folder gives: item order, equal items in the order of their files.
    const auto comes_before = [&](std::size_t a, std::size_t b) {
        const Item& first = *folder.files[a].item;
        const Item& second = *folder.files[b].item;
        if (compare_items(first, second)) return true;
        // Equal items fall back to the file position, so file 3 lands between equal files 2 and 5.
        return !compare_items(second, first) && a < b;
    };
    const std::string& plans_folder = scan_.folders[folder.record].path;
    for (const std::size_t file : changed) {
        const std::optional<Item>& item = folder.files[file].item;
        if (!item || item->plans_folder != plans_folder) continue;
        folder.order.insert(
            std::upper_bound(folder.order.begin(), folder.order.end(), file, comes_before), file);
    }
}

// `try_emplace` keeps the first place if a path turns up twice. The tables hold positions, so they
// remain valid during an in-place refresh, which adds and removes no files.
void RepoIndex::rebuild_tables() {
    files_by_path_.clear();
    item_folders_.clear();
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        const Folder& folder = folders_[f];
        for (std::size_t i = 0; i < folder.files.size(); ++i) {
            const File& file = folder.files[i];
            files_by_path_.try_emplace(file.relative, Place{f, i});
            if (file.file.folder_item)
                item_folders_.try_emplace(std::string(parent_of(file.relative)), Place{f, i});
        }
    }
}

// Sets the layout that `refresh_in_place` relies on: the item of `order[k]` sits at `items_[offset
// + k]`. A path already listed by an earlier folder is skipped, which breaks that layout, so
// `contiguous_` turns false and later refreshes rebuild the list.
void RepoIndex::rebuild_items() {
    items_.clear();
    contiguous_ = true;
    // The views point at paths held in `folders_`, not in `items_`, whose strings can move as it
    // grows.
    std::unordered_set<std::string_view> seen;
    for (Folder& folder : folders_) {
        folder.offset = items_.size();
        for (const std::size_t i : folder.order) {
            const Item& item = *folder.files[i].item;
            if (seen.insert(item.path).second)
                items_.push_back(item);
            else
                contiguous_ = false;
        }
    }
}

// Returns true if only a whole read can account for the change. False means the path is dealt
// with, either by a place added to `rereads` or because it has no effect on the index.
bool RepoIndex::needs_whole_read(const Repo& repo, const std::string& path,
                                 std::vector<Place>& rereads) const {
    const std::optional<fs::path> absolute = [&]() -> std::optional<fs::path> {
        const RepoResult<fs::path> joined = safe_join(repo.root(), path);
        return joined ? std::optional<fs::path>(*joined) : std::nullopt;
    }();
    if (const auto found = files_by_path_.find(path); found != files_by_path_.end()) {
        // A changed item file is read again, unless its content decides whether its folder is
        // a plans folder at all, or it is no longer a file.
        const Folder& folder = folders_[found->second.folder];
        if (scan_.folders[folder.record].reason == "content") return true;
        if (own_type(absolute) != fs::file_type::regular) return true;
        rereads.push_back(found->second);
        return false;
    }
    // A change reported for the item folder itself needs nothing as long as it is still a
    // directory.
    if (const auto found = item_folders_.find(path); found != item_folders_.end())
        return own_type(absolute) != fs::file_type::directory;
    // Walks up to the nearest item folder, which alone decides. For "plans/a/images/x.png" with an
    // item in "plans/a", `rest` is "images/x.png" and `first` is "images", so the item is loaded
    // again for its attachment count.
    for (std::string_view folder = parent_of(path); !folder.empty(); folder = parent_of(folder)) {
        const auto found = item_folders_.find(std::string(folder));
        if (found == item_folders_.end()) continue;
        // Inside an item folder only a few files count: the text files, which decide which
        // file is the item's, the marker, which makes it a plans folder, and the attachments.
        const File& file = folders_[found->second.folder].files[found->second.file];
        const std::string_view rest = std::string_view(path).substr(folder.size() + 1);
        const std::string_view first = rest.substr(0, rest.find('/'));
        if (first == rest &&
            (is_text_file_name(first) || equals_ascii_nocase(first, ".quorbel.toml")))
            return true;
        // A folder named like a plans folder and without a README.md is a nested plans folder
        // when its files are Markdown ones, which any file in it can change.
        if (file.file.path.filename() != "README.md" && classify_folder_name(last_of(folder)) <= 3)
            return true;
        const std::string lower = unicode_lower(first);
        if (lower == "images" || lower == "attachments") rereads.push_back(found->second);
        return false;
    }
    // A folder the scan knows that is still there: what changed inside it comes as its own path.
    const bool known_folder =
        path.empty() || std::any_of(scan_.folders.begin(), scan_.folders.end(),
                                    [&](const PlansFolder& record) { return record.path == path; });
    // A path that nothing above knows, such as a new file, may be a new item and needs the scan.
    return !known_folder || own_type(absolute) != fs::file_type::directory;
}

// Returns true when it went for a whole read and false when the index was patched in place. Even a
// full reload takes over files whose trusted stamps still match, apart from those in `paths`.
bool RepoIndex::refresh(const Repo& repo, const std::vector<std::string>& paths, bool full_reload) {
    if (!full_reload && refresh_in_place(repo, paths)) return false;
    const std::unordered_set<std::string> changed(paths.begin(), paths.end());
    std::optional<RepoIndex> next = read_all(repo, this, changed, {});
    // The new index is built from this one, so it replaces it only once complete; without a result
    // the old one stays.
    if (next) *this = std::move(*next);
    return true;
}

// Returns false before changing anything in the index, so the caller can still use it as the base
// of a whole read. New content is therefore loaded into copies first.
bool RepoIndex::refresh_in_place(const Repo& repo, const std::vector<std::string>& paths) {
    const std::unordered_set<std::string> changed(paths.begin(), paths.end());
    std::vector<Place> rereads;
    for (const std::string& path : changed)
        if (needs_whole_read(repo, path, rereads)) return false;

    std::sort(rereads.begin(), rereads.end(), [](const Place& a, const Place& b) {
        return std::tie(a.folder, a.file) < std::tie(b.folder, b.file);
    });
    // Two changed attachments of one item ask for it twice. Duplicates must go, or `resort_folder`
    // would list the item twice, and the sorting also leaves each folder's changed files ascending
    // for the binary search below.
    rereads.erase(std::unique(rereads.begin(), rereads.end(),
                              [](const Place& a, const Place& b) {
                                  return a.folder == b.folder && a.file == b.file;
                              }),
                  rereads.end());
    std::vector<File> updated(rereads.size());
    const std::int64_t now = now_nanoseconds();
    run_in_parallel(
        rereads.size(),
        [&](std::size_t n) {
            const Folder& folder = folders_[rereads[n].folder];
            updated[n] = folder.files[rereads[n].file];
            load(repo.root(), folder.path, kind_of(folder), rereads[n].file, updated[n]);
            updated[n].stamp_trusted =
                updated[n].stamp_trusted && now - updated[n].stamp.modified >= kRacyNanoseconds;
        },
        rereads.size() < 4);
    // The census decides the folder's kind, and with it every item's.
    for (std::size_t n = 0; n < rereads.size(); ++n)
        if (updated[n].census_kind !=
            folders_[rereads[n].folder].files[rereads[n].file].census_kind)
            return false;
    std::vector<std::vector<std::size_t>> changed_files(folders_.size());
    for (std::size_t n = 0; n < rereads.size(); ++n) {
        folders_[rereads[n].folder].files[rereads[n].file] = std::move(updated[n]);
        changed_files[rereads[n].folder].push_back(rereads[n].file);
    }
    files_read_ = rereads.size();

    // Only the changed items are copied into the list, and the ones they pass moved, when the
    // folders keep their items.
    bool in_place = contiguous_;
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        const std::vector<std::size_t>& changed = changed_files[f];
        if (changed.empty()) continue;
        Folder& folder = folders_[f];
        // The old order is kept because it tells where each item still sits in `items_`.
        const std::vector<std::size_t> before = folder.order;
        resort_folder(folder, changed);
        // The folders after this one still need their order updated, even once the list is due for
        // a rebuild.
        if (!in_place) continue;
        // An item gained or lost shifts the offsets of the folders after it, which only
        // `rebuild_items` sets anew.
        if (folder.order.size() != before.size()) {
            in_place = false;
            continue;
        }
        const auto is_changed = [&](std::size_t file) {
            return std::binary_search(changed.begin(), changed.end(), file);
        };
        // Narrows the work to the stretch that differs. If file 3 moves ahead of 1, {0, 1, 2, 3,
        // 4} becomes {0, 3, 1, 2, 4}, giving low 1 and high 4: file 3 is copied, 1 and 2 are
        // moved, and 0 and 4 aren't touched.
        std::size_t low = 0, high = before.size();
        while (low < high && folder.order[low] == before[low]) ++low;
        while (high > low && folder.order[high - 1] == before[high - 1]) --high;
        // (file, its place before) of the stretch that moved; an unchanged file in it was in it
        std::vector<std::pair<std::size_t, std::size_t>> places;
        for (std::size_t k = low; k < high; ++k) places.emplace_back(before[k], k);
        std::sort(places.begin(), places.end());
        // Collected apart first, since writing straight into `items_` would overwrite items that
        // are still to be moved.
        std::vector<Item> moved;
        moved.reserve(high - low);
        for (std::size_t k = low; k < high; ++k) {
            const std::size_t file = folder.order[k];
            if (is_changed(file)) {
                moved.push_back(*folder.files[file].item);
                continue;
            }
            const auto place = std::lower_bound(places.begin(), places.end(),
                                                std::make_pair(file, std::size_t{0}));
            moved.push_back(std::move(items_[folder.offset + place->second]));
        }
        std::move(moved.begin(), moved.end(), items_.begin() + folder.offset + low);
        // A changed item that kept its place lies outside the stretch and still has its old
        // content in the list, so it is copied over here.
        for (std::size_t k = 0; k < folder.order.size(); ++k)
            if ((k < low || k >= high) && is_changed(folder.order[k]))
                items_[folder.offset + k] = *folder.files[folder.order[k]].item;
    }
    if (!in_place) rebuild_items();
    publish_new_ids(repo, rereads);
    return true;
}

void RepoIndex::publish_new_ids(const Repo& repo, const std::vector<Place>& rereads) {
    // The scan stays as it was; the ids are only ever added to, so the findings are copied and
    // published only when a file reread gives one not known yet.
    if (!findings_) return;
    std::vector<std::string> ids;
    for (const Place& place : rereads) add_ids(folders_[place.folder].files[place.file], ids);
    // Inserting while filtering also drops repeats within this batch: the second copy of a new id
    // finds the first already in the set.
    std::erase_if(ids, [&](const std::string& id) { return !known_ids_.insert(id).second; });
    if (ids.empty()) return;
    // The ids drawn since this index published its findings were noted on those it published.
    const std::shared_ptr<const RepoFindings> current = repo.findings();
    // The same scan pointer means that the repo's current findings descend from this index's, so
    // they are copied with the ids noted since. Otherwise another read has published its own, and
    // the copy starts from `findings_`.
    const bool noted_on_ours = current && current->scan == findings_->scan;
    auto findings = std::make_shared<RepoFindings>(noted_on_ours ? *current : *findings_);
    findings->ids.insert(findings->ids.end(), std::make_move_iterator(ids.begin()),
                         std::make_move_iterator(ids.end()));
    findings_ = findings;
    repo.remember(std::move(findings));
}

// Ids are put in upper case, so spellings that differ only in case count as one.
void RepoIndex::add_ids(const File& file, std::vector<std::string>& ids) {
    // An id counts from the front matter and from the name alike: a superset is what a new id
    // has to avoid. The name is the item folder's for the text file of one.
    if (file.item && file.item->id)
        if (const auto id = parse_item_id(*file.item->id)) ids.push_back(unicode_upper(id->text));
    const fs::path& path = file.file.path;
    const std::string name =
        path_to_string(file.file.folder_item ? path.parent_path().filename() : path.filename());
    if (const auto id = id_from_name(name)) ids.push_back(unicode_upper(id->text));
}
