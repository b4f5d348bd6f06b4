// One item as listed and shown, read from its file; the status lists of the kinds with their
// companion keys, the finished test, checklists, and the scan of a plans folder for item files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "plan/folders.h"
#include "plan/frontmatter.h"
#include "plan/ids.h"

struct Item {
    std::string path;
    std::string plans_folder;
    std::string title;
    std::optional<std::string> item_folder;
    std::optional<std::string> id;
    std::optional<std::string> status;
    std::optional<std::string> priority;
    std::optional<std::string> created;
    std::optional<std::string> updated;
    std::optional<std::string> implementation;
    std::optional<std::string> fix;
    std::optional<std::string> approved_on;
    std::uint32_t checked = 0;
    std::uint32_t total = 0;
    std::uint32_t attachment_count = 0;
    bool has_front_matter = false;
    // yes, no or not given; only yes counts as set
    std::optional<bool> verified;
    std::optional<bool> done;
    std::optional<bool> approved;
    ItemKind kind = ItemKind::Unknown;
};

/// An item text file as the scan of a plans folder found it.
struct ItemFile {
    std::filesystem::path path;
    // the text file of an item folder, not a single-file item
    bool folder_item = false;
};

struct ChecklistEntry {
    bool checked = false;
    std::string text;
};

struct StatusPosition {
    bool found = false;
    std::size_t index = 0;
};

/// The statuses of a known kind, in order.
const std::vector<std::string_view>& status_list(ItemKind kind);
/// Whether `status` is in the kind's list (case-sensitive) and where; the list's length if not.
StatusPosition status_position(ItemKind kind, std::string_view status);
/// The (key, value) pairs a status requires, in the order they are written.
std::vector<std::pair<std::string_view, std::string_view>> status_requirements(
    ItemKind kind, std::string_view status);
/// low, medium, high, critical.
const std::vector<std::string_view>& default_priorities();

/// Whether an item counts as finished.
bool item_is_done(const Item& item);
/// The finished test for an item not read into an `Item` (non-features and non-bugs are tasks).
bool front_matter_is_done(ItemKind kind, const FrontMatter& front_matter, std::string_view status);

/// The checklist boxes of a text in order; boxes in fenced code and blank boxes are left out.
std::vector<ChecklistEntry> parse_checklist(std::string_view text);
/// (ticked, total) of `parse_checklist`.
std::pair<std::uint32_t, std::uint32_t> count_checkboxes(std::string_view text);
/// Boxes not ticked whose text doesn't say "dropped:".
std::uint32_t count_open_boxes(std::string_view text);
/// The body's first "# " heading, trimmed of trailing '#'; none when there is none.
std::optional<std::string> title_from_body(std::string_view body);

/// The folder's item text file: README.md, readme.md, Readme.md, index.md or INDEX.md.
std::optional<std::filesystem::path> find_item_text_file(const std::filesystem::path& folder);
/// Whether `file` is the text file of an item folder below `plans_folder`.
bool is_folder_item_file(const std::filesystem::path& file,
                         const std::filesystem::path& plans_folder);
/// Whether `file` is one that the scan of `plans_folder` lists: an item folder's text file or
/// a Markdown item file, never an instruction file, a hidden file or a link.
bool is_item_file(const std::filesystem::path& file, const std::filesystem::path& plans_folder);
/// The folder's name for the text file of an item folder, else the file's own name.
std::string item_name_for_path(const std::filesystem::path& file);
/// The item files of a plans folder (two levels deep at most), at most `limit`, ordered by path.
std::vector<std::filesystem::path> list_item_files(const std::filesystem::path& plans_folder,
                                                   std::size_t limit);
/// Folder listings and file bytes that a scan of the repository read, handed to the reading of
/// the same folders that follows it at once, so that no item file is listed or read twice: under
/// Wine each listing and each read takes round trips to its server. Listings are kept while
/// `keeping` (the scan's census), the bytes that finding the item files read always. It can be
/// filled and asked from several threads.
class ScanReads {
  public:
    struct Head {
        FileStamp stamp;  // taken before the bytes
        bool stamped = false;
        std::string bytes;
        bool whole = false;  // the bytes are the whole file
    };
    struct Entries;

    ScanReads();
    ~ScanReads();
    ScanReads(const ScanReads&) = delete;
    ScanReads& operator=(const ScanReads&) = delete;

    bool keeping() const { return keeping_; }
    /// Ends the keeping; what was kept stays to be asked.
    void stop_keeping() { keeping_ = false; }
    void keep_head(const std::filesystem::path& file, Head head);
    /// The head kept of `file`, or null; it stays valid as long as this object.
    const Head* head(const std::filesystem::path& file) const;
    /// The whole bytes kept of `file`, or null.
    const std::string* whole_file(const std::filesystem::path& file) const;

    void keep_listing(const std::filesystem::path& folder, Entries entries);
    /// The listing kept of `folder`, or null; it stays valid as long as this object.
    const Entries* listing(const std::filesystem::path& folder) const;

  private:
    struct Store;
    std::unique_ptr<Store> store_;
    std::atomic<bool> keeping_{true};
};

/// `list_item_files`, each file with whether it is an item folder's text file. The folders
/// listed come from `reads` when it has them, and are kept in it while it is keeping; a text
/// file found without listing its folder is read, and its bytes kept in it.
std::vector<ItemFile> scan_item_files(const std::filesystem::path& plans_folder, std::size_t limit,
                                      ScanReads* reads = nullptr);
/// Files under the folder's images/ and attachments/ as '/'-joined relative paths, sorted.
std::vector<std::string> list_attachment_files(const std::filesystem::path& folder);

/// Reads one item from its text.
Item item_from_file(const std::filesystem::path& root, const std::filesystem::path& plans_folder,
                    FolderKind folder_kind, const std::filesystem::path& file,
                    std::string_view text);
/// `item_from_file` of a file that `scan_item_files` found in `plans_folder`, without reading
/// its folder again.
/// `counted_files`, when given, is set to whether the attachment count came from the files in
/// the item folder (which can change without the text changing).
Item item_from_text(const std::filesystem::path& root, const std::filesystem::path& plans_folder,
                    FolderKind folder_kind, const ItemFile& file, std::string_view text,
                    bool* counted_files = nullptr);
