// The scan and the items of an open repository kept between reloads, each item with the stamp of
// the file it was read from, so that a reload reads only the files that changed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fileio.h"
#include "plan/discovery.h"
#include "plan/items.h"
#include "plan/repo.h"

/// How a whole reading of the repository reports and ends early.
struct IndexReadOptions {
    /// Called now and then, from any thread, with the item files read and those found so far.
    std::function<void(std::size_t read, std::size_t found)> progress;
    /// Ends the reading early.
    std::stop_token stop;
};

class RepoIndex {
    using fs_path = std::filesystem::path;

  public:
    /// Reads the whole repository: `scan_repo`, then `list_scan_items` of that scan. An item file
    /// whose stamp is the one `previous` read it at (and that lies in the same plans folder of
    /// the same kind) is taken from `previous` without reading it. None when stopped first.
    static std::optional<RepoIndex> read(const Repo& repo, const RepoIndex* previous = nullptr,
                                         const IndexReadOptions& options = {});

    /// Brings the index up to date after changes at repository-relative paths (the merged
    /// batches of the watcher): rereads the item files named, and reads the whole repository
    /// again, reusing what is unchanged, when a change can alter which folders and files are
    /// plans folders and items, or when `full_reload`. Returns whether it read the whole.
    bool refresh(const Repo& repo, const std::vector<std::string>& paths, bool full_reload);
    /// `refresh` when it needs only the files named: rereads them and returns true; false,
    /// with nothing changed, when the changes need the whole repository read again.
    bool refresh_in_place(const Repo& repo, const std::vector<std::string>& paths);

    const RepoScan& scan() const { return scan_; }
    /// Every item, as `list_scan_items` of `scan()` with the All filter gives them.
    const std::vector<Item>& items() const { return items_; }
    /// How many files the last `read` or `refresh` read from the disk.
    std::size_t files_read() const { return files_read_; }

  private:
    struct File {
        ItemFile file;
        std::string relative;
        FileStamp stamp;
        // false when the file may change again within its stamp's resolution, or is gone
        bool stamp_trusted = false;
        // for the files the census counts
        std::optional<ItemKind> census_kind;
        // none when the file can't be read as text
        std::optional<Item> item;
        // the attachment count came from the item folder's files
        bool counted_files = false;
    };
    struct Folder {
        std::size_t record = 0;
        std::filesystem::path path;
        std::vector<File> files;
        // the files that are listed, in item order
        std::vector<std::size_t> order;
        // where the folder's items begin in the item list
        std::size_t offset = 0;
    };
    struct Place {
        std::size_t folder = 0;
        std::size_t file = 0;
    };

    static std::optional<RepoIndex> read_all(const Repo& repo, const RepoIndex* previous,
                                             const std::unordered_set<std::string>& changed,
                                             const IndexReadOptions& options);
    /// Reads the file at `index` of a folder: its stamp, then its bytes, census kind and item;
    /// the whole bytes the scan kept in `reads` are taken instead of reading them again.
    static void load(const fs_path& root, const fs_path& folder, FolderKind kind, std::size_t index,
                     File& file, const ScanReads* reads = nullptr);
    /// What a change at `path` asks: nothing, rereading files (added to `rereads`), or
    /// reading the whole.
    bool needs_whole_read(const Repo& repo, const std::string& path,
                          std::vector<Place>& rereads) const;
    FolderKind kind_of(const Folder& folder) const;
    void sort_folder(Folder& folder) const;
    /// `sort_folder` after the files at `changed` (sorted indexes) were read again.
    void resort_folder(Folder& folder, const std::vector<std::size_t>& changed) const;
    /// The path tables from the folders.
    void rebuild_tables();
    /// The item list from the folders.
    void rebuild_items();
    /// Adds the ids a file gives, from its front matter and its name, upper-cased.
    static void add_ids(const File& file, std::vector<std::string>& ids);
    /// Adds the ids the files reread give that weren't known to the findings, and publishes
    /// them; nothing is copied when there is none.
    void publish_new_ids(const Repo& repo, const std::vector<Place>& rereads);

    RepoScan scan_;
    std::vector<Folder> folders_;
    std::vector<Item> items_;
    std::unordered_map<std::string, Place> files_by_path_;
    std::unordered_map<std::string, Place> item_folders_;
    std::size_t files_read_ = 0;
    // what `repo.remember` was last given
    std::shared_ptr<const RepoFindings> findings_;
    // the ids in `findings_`
    std::unordered_set<std::string> known_ids_;
    // each folder's items stand together in `items_`: no path was listed twice
    bool contiguous_ = true;
};
