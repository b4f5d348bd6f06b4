#include "plan/items.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/fileio.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "plan/classify.h"
#include "plan/repo.h"

namespace fs = std::filesystem;

namespace {

using Requirements = std::vector<std::pair<std::string_view, std::string_view>>;

std::string name_of(const fs::path& path) {
    return path_to_string(path.filename());
}

/// A directory entry's type without following links; links and junctions count as neither.
enum class EntryType { Folder, File, Other };

EntryType entry_type(const fs::directory_entry& entry) {
    // The listing's own type answers without asking the disk again; on Windows a junction
    // isn't reported as a link, so reparse points are asked for there.
    std::error_code ec;
    if (entry.is_symlink(ec) || ec) return EntryType::Other;
#ifdef _WIN32
    if (is_link(entry.path())) return EntryType::Other;
#endif
    if (entry.is_directory(ec)) return EntryType::Folder;
    if (!ec && entry.is_regular_file(ec)) return EntryType::File;
    return EntryType::Other;
}

EntryType entry_type(const FolderEntry& entry) {
    switch (entry.kind) {
        case EntryKind::Folder:
            return EntryType::Folder;
        case EntryKind::File:
            return EntryType::File;
        default:
            return EntryType::Other;
    }
}

using Listing = std::vector<std::pair<std::string, FolderEntry>>;

/// The readable entries of a folder, sorted by their names' bytes; `complete` tells whether
/// the whole folder was read. The listing's own kinds answer: asking each entry again cost more
/// than the rest of the scan, under Wine above all.
Listing sorted_entries(const fs::path& folder, bool* complete = nullptr) {
    std::vector<FolderEntry> listed;
    // what was read before a failure still counts
    const std::error_code error = list_folder(folder, listed);
    if (complete) *complete = !error;
    Listing entries;
    entries.reserve(listed.size());
    for (FolderEntry& entry : listed)
        entries.emplace_back(native_to_string(entry.name), std::move(entry));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

}  // namespace

struct ScanReads::Entries {
    Listing entries;
    bool complete = false;
};

struct ScanReads::Store {
    // Many threads fill and ask at once; a lock per shard keeps them from queueing on one.
    static constexpr std::size_t kShards = 64;
    template <typename T>
    using Table = std::unordered_map<fs::path::string_type, T>;
    struct Shard {
        std::mutex mutex;
        Table<Head> heads;
        Table<Entries> listings;
    };
    std::array<Shard, kShards> shards;

    Shard& shard(const fs::path& path) {
        return shards[std::hash<fs::path::string_type>()(path.native()) % kShards];
    }
    /// What another thread kept first stays: it may be in use.
    template <typename T>
    void keep(Table<T> Shard::*table, const fs::path& path, T value) {
        Shard& in = shard(path);
        std::lock_guard lock(in.mutex);
        (in.*table).try_emplace(path.native(), std::move(value));
    }
    template <typename T>
    const T* find(Table<T> Shard::*table, const fs::path& path) {
        Shard& in = shard(path);
        std::lock_guard lock(in.mutex);
        const auto found = (in.*table).find(path.native());
        return found == (in.*table).end() ? nullptr : &found->second;
    }
};

ScanReads::ScanReads() : store_(std::make_unique<Store>()) {}

ScanReads::~ScanReads() = default;

void ScanReads::keep_head(const fs::path& file, Head head) {
    store_->keep(&Store::Shard::heads, file, std::move(head));
}

const ScanReads::Head* ScanReads::head(const fs::path& file) const {
    return store_->find(&Store::Shard::heads, file);
}

const std::string* ScanReads::whole_file(const fs::path& file) const {
    const Head* kept = head(file);
    return kept && kept->whole ? &kept->bytes : nullptr;
}

void ScanReads::keep_listing(const fs::path& folder, Entries entries) {
    store_->keep(&Store::Shard::listings, folder, std::move(entries));
}

const ScanReads::Entries* ScanReads::listing(const fs::path& folder) const {
    return store_->find(&Store::Shard::listings, folder);
}

namespace {

/// `sorted_entries` of a folder, from `reads` when it has them and kept there while it keeps;
/// `storage` holds a listing made here that isn't kept.
const Listing& sorted_entries(const fs::path& folder, bool& complete, ScanReads* reads,
                              Listing& storage) {
    if (reads) {
        if (const ScanReads::Entries* kept = reads->listing(folder)) {
            complete = kept->complete;
            return kept->entries;
        }
    }
    storage = sorted_entries(folder, &complete);
    if (!reads || !reads->keeping()) return storage;
    reads->keep_listing(folder, {std::move(storage), complete});
    return reads->listing(folder)->entries;
}

/// The entry of `find_item_text_file` in a folder listed before; null when it has none.
const Listing::value_type* item_text_file_in(const fs::path& folder, const Listing& entries) {
    static constexpr std::string_view kNames[] = {"README.md", "readme.md", "Readme.md", "index.md",
                                                  "INDEX.md"};
    // The name is taken from the listing, so a case-insensitive file system never yields two
    // spellings of one file.
    std::vector<const std::pair<std::string, FolderEntry>*> files;
    for (const auto& entry : entries)
        if (entry_type(entry.second) == EntryType::File) files.push_back(&entry);
    for (auto wanted : kNames)
        for (const auto* file : files)
            if (file->first == wanted) return file;
    for (auto wanted : kNames) {
        std::error_code ec;
        if (!fs::is_regular_file(folder / fs::path(std::u8string(wanted.begin(), wanted.end())),
                                 ec))
            continue;
        for (const auto* file : files)
            if (equals_ascii_nocase(file->first, wanted)) return file;
    }
    return nullptr;
}

/// Whether the file's name is one `find_item_text_file` can give. Any other file is no item
/// folder's text file, which spares listing its folder: for the single-file items of a large
/// plans folder that listing made reading each item cost as much as reading the whole folder.
bool has_item_text_file_name(const fs::path& file) {
    const std::string name = name_of(file);
    return equals_ascii_nocase(name, "readme.md") || equals_ascii_nocase(name, "index.md");
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Whether the scan of a plans folder enters a subfolder of this name; `nested` answers whether
// it is a nested plans folder.
template <typename Nested>
bool is_scanned_subfolder(const std::string& name, Nested nested) {
    const std::string lower = unicode_lower(name);
    return !is_skipped_folder(name) && lower != "images" && lower != "assets" &&
           lower != "attachments" && !name.starts_with("_") && !nested();
}

bool is_scanned_subfolder(const std::string& name, const fs::path& path) {
    return is_scanned_subfolder(name, [&] { return is_nested_plans_folder(path); });
}

/// `is_nested_plans_folder` of a folder listed before: without a marker in the listing, only a
/// folder named like a plans folder can be one, which spares asking for the marker.
bool is_nested_listed(const fs::path& folder, const std::string& name, const Listing& entries,
                      bool complete) {
    const bool marker = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
        return equals_ascii_nocase(entry.first, ".quorbel.toml");
    });
    if (complete && !marker && classify_folder_name(name) == kNoFolderKind) return false;
    return is_nested_plans_folder(folder);
}

// Whether a file of this name is an item file; `top_level` for one directly in the plans folder.
bool is_item_file_name(const std::string& name, bool top_level) {
    const std::string lower = unicode_lower(name);
    const auto dot = lower.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : lower.substr(dot + 1);
    if (ext != "md" && ext != "markdown") return false;
    if (name.starts_with(".") || lower == "agents.md" || lower == "claude.md") return false;
    return !top_level || (lower != "readme.md" && lower != "index.md" && lower != "changelog.md" &&
                          lower != "template.md" && lower != "_template.md");
}

/// What the scan of a plans folder needs to know of one of its entries; folders are looked into
/// ahead, on several threads.
struct EntryProbe {
    EntryType type = EntryType::Other;
    bool skipped = false;  // a folder that is never entered
    std::optional<fs::path> text_file;
    std::string text_name;
};

/// Answers the probe of a folder without listing it, where that is certain: a folder whose name
/// neither skips it nor names a plans folder, that holds no marker and holds a file named exactly
/// README.md, the first of the text file names, is an item folder of that text file. Under Wine
/// listing a folder takes five round trips to its server, reading the file here three; its
/// bytes are kept in `reads` for the reading that follows.
bool probe_item_folder(const fs::path& path, const std::string& name, ScanReads* reads,
                       EntryProbe& probe) {
    if (!is_scanned_subfolder(name, [] { return false; }) ||
        classify_folder_name(name) != kNoFolderKind)
        return false;
    fs::path text = path / "README.md";
    // Kept from earlier in the same reading, the census's files above all: the folder was
    // found to be an item folder of this very file then.
    if (reads && reads->whole_file(text)) {
        probe.text_file = std::move(text);
        probe.text_name = "README.md";
        return true;
    }
    ScanReads::Head head;
    if (!read_exact_file(text, head.stamp, reads ? &head.bytes : nullptr) ||
        !is_absent(path / ".quorbel.toml"))
        return false;
    if (reads) {
        head.stamped = true;
        head.whole = true;
        reads->keep_head(text, std::move(head));
    }
    probe.text_file = std::move(text);
    probe.text_name = "README.md";
    return true;
}

EntryProbe probe_entry(const fs::path& folder, const std::string& name, const FolderEntry& entry,
                       ScanReads* reads) {
    EntryProbe probe;
    probe.type = entry_type(entry);
    if (probe.type != EntryType::Folder) return probe;
    const fs::path path = folder / entry.name;
    if (probe_item_folder(path, name, reads, probe)) return probe;
    // One listing answers both whether the folder is a nested plans folder and which is its
    // text file.
    bool complete = false;
    Listing storage;
    const Listing& entries = sorted_entries(path, complete, reads, storage);
    probe.skipped = !is_scanned_subfolder(
        name, [&] { return is_nested_listed(path, name, entries, complete); });
    if (probe.skipped) return probe;
    if (const auto* text_file = item_text_file_in(path, entries)) {
        probe.text_file = path / text_file->second.name;
        probe.text_name = text_file->first;
    }
    return probe;
}

/// An item file found with its path below the plans folder: the names joined by '\0', which
/// sorts as the names one by one do.
using KeyedFile = std::pair<std::string, ItemFile>;

std::string key_below(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + '\0' + name;
}

void scan_plans_folder(const fs::path& folder, const std::string& prefix, int depth, bool top_level,
                       std::size_t limit, ScanReads* reads, std::vector<KeyedFile>& out) {
    // Entries are probed a chunk at a time so that a scan stopped by its limit probes little
    // beyond it: an entry gives one file or more, so a chunk is no longer than what is missing.
    constexpr std::size_t kChunk = 256;
    constexpr std::size_t kParallelFrom = 16;
    bool complete = false;
    Listing storage;
    const Listing& entries = sorted_entries(folder, complete, reads, storage);
    std::vector<EntryProbe> probes;
    for (std::size_t start = 0, count = 0; start < entries.size(); start += count) {
        if (out.size() >= limit) return;
        count =
            std::min({kChunk, entries.size() - start, std::max(limit - out.size(), kParallelFrom)});
        probes.assign(count, {});
        run_in_parallel(
            count,
            [&](std::size_t i) {
                probes[i] = probe_entry(folder, entries[start + i].first,
                                        entries[start + i].second, reads);
            },
            count < kParallelFrom);
        for (std::size_t i = 0; i < count; ++i) {
            if (out.size() >= limit) return;
            const auto& [name, entry] = entries[start + i];
            EntryProbe& probe = probes[i];
            switch (probe.type) {
                case EntryType::Folder:
                    if (probe.skipped) break;
                    // Such a file is its folder's text file and the folder isn't the plans
                    // folder.
                    if (probe.text_file)
                        out.push_back({key_below(key_below(prefix, name), probe.text_name),
                                       {std::move(*probe.text_file), true}});
                    else if (depth < 2)
                        scan_plans_folder(folder / entry.name, key_below(prefix, name), depth + 1,
                                          false, limit, reads, out);
                    break;
                case EntryType::File:
                    // Not its folder's text file: a folder that has one is never entered, and
                    // the plans folder's own README.md and index.md are no items.
                    if (is_item_file_name(name, top_level))
                        out.push_back({key_below(prefix, name), {folder / entry.name, false}});
                    break;
                case EntryType::Other:
                    break;
            }
        }
    }
}

void walk_attachments(const fs::path& folder, const std::string& prefix,
                      std::vector<std::string>& out) {
    if (is_link(folder)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = name_of(it->path());
        if (name.starts_with(".")) continue;
        switch (entry_type(*it)) {
            case EntryType::Folder:
                walk_attachments(it->path(), prefix + name + "/", out);
                break;
            case EntryType::File:
                out.push_back(prefix + name);
                break;
            case EntryType::Other:
                break;
        }
    }
}

/// Strips leading white space; the rest of the line is what checklist rules look at.
std::string_view strip_leading_space(std::string_view line) {
    return trim_unicode_space_start(line);
}

/// The length of the list marker and its one space at the start of `line`, or 0.
std::size_t list_marker_length(std::string_view line) {
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ')
        return 2;
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
        line[digits + 1] == ' ')
        return digits + 2;
    return 0;
}

std::string_view fence_run(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == '`' || line[n] == '~')) ++n;
    return line.substr(0, n);
}

bool starts_fence(std::string_view line) {
    return line.starts_with("```") || line.starts_with("~~~");
}

std::optional<std::string> trimmed_lower(const FrontMatter& fm, std::string_view key) {
    auto value = front_matter_string(fm, key);
    if (value) *value = unicode_lower(*value);
    return value;
}

}  // namespace

const std::vector<std::string_view>& status_list(ItemKind kind) {
    static const std::vector<std::string_view> features = {"proposed", "planned", "in-progress",
                                                           "partial",  "done",    "dropped"};
    static const std::vector<std::string_view> bugs = {
        "open", "confirmed", "in-progress", "fixed", "verified", "wont-fix", "duplicate"};
    static const std::vector<std::string_view> tasks = {"todo", "in-progress", "done", "dropped"};
    static const std::vector<std::string_view> none;
    switch (kind) {
        case ItemKind::Feature:
            return features;
        case ItemKind::Bug:
            return bugs;
        case ItemKind::Task:
            return tasks;
        default:
            return none;
    }
}

StatusPosition status_position(ItemKind kind, std::string_view status) {
    const auto& list = status_list(kind);
    const auto it = std::find(list.begin(), list.end(), status);
    return {it != list.end(), static_cast<std::size_t>(it - list.begin())};
}

Requirements status_requirements(ItemKind kind, std::string_view status) {
    switch (kind) {
        case ItemKind::Feature:
            if (status == "proposed" || status == "planned" || status == "dropped")
                return {{"implementation", "none"}};
            if (status == "partial") return {{"implementation", "partial"}};
            if (status == "done") return {{"implementation", "done"}};
            return {};
        case ItemKind::Bug:
            if (status == "open" || status == "confirmed")
                return {{"fix", "none"}, {"verified", "no"}};
            if (status == "in-progress") return {{"fix", "in-progress"}, {"verified", "no"}};
            if (status == "fixed") return {{"fix", "fixed"}, {"verified", "no"}};
            if (status == "verified") return {{"fix", "fixed"}, {"verified", "yes"}};
            if (status == "wont-fix") return {{"fix", "wont-fix"}, {"verified", "no"}};
            return {};
        case ItemKind::Task:
            if (status == "todo" || status == "in-progress" || status == "dropped")
                return {{"done", "no"}};
            if (status == "done") return {{"done", "yes"}};
            return {};
        default:
            return {};
    }
}

const std::vector<std::string_view>& default_priorities() {
    static const std::vector<std::string_view> priorities = {"low", "medium", "high", "critical"};
    return priorities;
}

namespace {

bool done_by_rules(ItemKind kind, const std::optional<std::string>& status,
                   const std::optional<std::string>& implementation,
                   const std::optional<std::string>& fix, bool done_flag) {
    const auto is = [](const std::optional<std::string>& v, std::string_view word) {
        return v && *v == word;
    };
    switch (kind) {
        case ItemKind::Feature:
            return is(implementation, "done") || is(status, "done") || is(status, "dropped");
        case ItemKind::Bug:
            return is(fix, "wont-fix") || is(fix, "fixed") || is(status, "duplicate") ||
                   is(status, "verified") || is(status, "wont-fix") || is(status, "fixed");
        default:
            return done_flag || is(status, "done") || is(status, "dropped");
    }
}

}  // namespace

bool item_is_done(const Item& item) {
    if (item.kind == ItemKind::Unknown) return false;
    return done_by_rules(item.kind, item.status, item.implementation, item.fix, item.done == true);
}

bool front_matter_is_done(ItemKind kind, const FrontMatter& front_matter, std::string_view status) {
    const bool done_flag = front_matter_yes_no(front_matter_get(front_matter, "done")) == true;
    return done_by_rules(kind, std::string(status),
                         front_matter_string(front_matter, "implementation"),
                         front_matter_string(front_matter, "fix"), done_flag);
}

std::vector<ChecklistEntry> parse_checklist(std::string_view text) {
    std::vector<ChecklistEntry> entries;
    std::string open_fence;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = strip_leading_space(line);
        if (!open_fence.empty()) {
            if (starts_fence(line)) {
                const auto run = fence_run(line);
                if (run.size() >= open_fence.size() && run.starts_with(open_fence))
                    open_fence.clear();
            }
            continue;
        }
        if (starts_fence(line)) {
            open_fence = std::string(fence_run(line));
            continue;
        }
        const std::size_t marker = list_marker_length(line);
        if (marker == 0) continue;
        const std::string_view box = line.substr(marker);
        bool checked;
        if (box.starts_with("[ ]"))
            checked = false;
        else if (box.starts_with("[x]") || box.starts_with("[X]"))
            checked = true;
        else
            continue;
        const std::string_view rest = box.substr(3);
        if (trim_unicode_space(rest).empty()) continue;
        entries.push_back({checked, std::string(rest)});
    }
    return entries;
}

std::pair<std::uint32_t, std::uint32_t> count_checkboxes(std::string_view text) {
    std::uint32_t ticked = 0, total = 0;
    for (const auto& entry : parse_checklist(text)) {
        ++total;
        if (entry.checked) ++ticked;
    }
    return {ticked, total};
}

std::uint32_t count_open_boxes(std::string_view text) {
    std::uint32_t open = 0;
    for (const auto& entry : parse_checklist(text))
        if (!entry.checked && unicode_lower(entry.text).find("dropped:") == std::string::npos)
            ++open;
    return open;
}

std::optional<std::string> title_from_body(std::string_view body) {
    while (!body.empty()) {
        const auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        if (!line.starts_with("# ")) continue;
        std::string_view title = trim_unicode_space(line.substr(2));
        while (!title.empty() && title.back() == '#') title.remove_suffix(1);
        title = trim_unicode_space(title);
        if (!title.empty()) return std::string(title);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<fs::path> find_item_text_file(const fs::path& folder) {
    const Listing entries = sorted_entries(folder);
    const auto* text_file = item_text_file_in(folder, entries);
    if (!text_file) return std::nullopt;
    return folder / text_file->second.name;
}

bool is_folder_item_file(const fs::path& file, const fs::path& plans_folder) {
    if (!has_item_text_file_name(file)) return false;
    const fs::path parent = file.parent_path();
    if (same_file(parent, plans_folder)) return false;
    const auto text_file = find_item_text_file(parent);
    return text_file && same_file(*text_file, file);
}

bool is_item_file(const fs::path& file, const fs::path& plans_folder) {
    const fs::path relative =
        file.lexically_normal().lexically_relative(plans_folder.lexically_normal());
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(name_of(part));
    }
    if (parts.empty()) return false;
    std::error_code ec;
    if (is_link(file) || !fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    // The scan's own decisions, taken along the path: folders it enters, at most two levels of
    // them, and in a folder with an item text file only that file.
    fs::path folder = plans_folder;
    for (std::size_t depth = 0; depth + 1 < parts.size(); ++depth) {
        folder /= path_from_utf8(parts[depth]);
        if (is_link(folder) || !is_scanned_subfolder(parts[depth], folder)) return false;
        if (const auto text_file = find_item_text_file(folder))
            return depth + 2 == parts.size() && same_file(*text_file, file);
        if (depth >= 2) return false;
    }
    return is_item_file_name(parts.back(), parts.size() == 1);
}

std::string item_name_for_path(const fs::path& file) {
    if (!has_item_text_file_name(file)) return name_of(file);
    const fs::path parent = file.parent_path();
    const auto text_file = find_item_text_file(parent);
    if (text_file && same_file(*text_file, file)) return name_of(parent);
    return name_of(file);
}

std::vector<ItemFile> scan_item_files(const fs::path& plans_folder, std::size_t limit,
                                      ScanReads* reads) {
    std::vector<KeyedFile> keyed;
    scan_plans_folder(plans_folder, {}, 0, true, limit, reads, keyed);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ItemFile> out;
    out.reserve(keyed.size());
    for (auto& [key, file] : keyed) out.push_back(std::move(file));
    return out;
}

std::vector<fs::path> list_item_files(const fs::path& plans_folder, std::size_t limit) {
    std::vector<fs::path> out;
    for (ItemFile& file : scan_item_files(plans_folder, limit)) out.push_back(std::move(file.path));
    return out;
}

std::vector<std::string> list_attachment_files(const fs::path& folder) {
    std::vector<std::string> out;
    walk_attachments(folder / "images", "images/", out);
    walk_attachments(folder / "attachments", "attachments/", out);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

Item read_item(const fs::path& root, const fs::path& plans_folder, FolderKind folder_kind,
               const fs::path& file, const std::string& name, bool folder_item,
               std::string_view text, bool* counted_files) {
    const FrontMatter fm = parse_front_matter(text);
    const std::string body(front_matter_body(text));
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);

    Item item;
    if (folder_item) item.item_folder = repo_relative_path(root, file.parent_path());
    if (auto title = front_matter_string(fm, "title"))
        item.title = std::move(*title);
    else if (auto heading = title_from_body(body))
        item.title = std::move(*heading);
    else
        item.title = stem;
    std::tie(item.checked, item.total) = count_checkboxes(body);

    const auto attachments = front_matter_get(fm, "attachments");
    const bool listed = attachments && attachments->type == YamlType::Sequence;
    if (counted_files) *counted_files = folder_item && !listed;
    if (listed)
        item.attachment_count = static_cast<std::uint32_t>(attachments->items.size());
    else if (folder_item)
        item.attachment_count =
            static_cast<std::uint32_t>(list_attachment_files(file.parent_path()).size());

    if (const auto id_text = front_matter_string(fm, "id"))
        if (const auto id = parse_item_id(*id_text)) item.id = id->text;
    item.path = repo_relative_path(root, file);
    item.plans_folder = repo_relative_path(root, plans_folder);
    item.kind = classify_item_kind(fm, name, body, folder_kind);
    item.status = trimmed_lower(fm, "status");
    item.priority = trimmed_lower(fm, "priority");
    item.implementation = trimmed_lower(fm, "implementation");
    item.fix = trimmed_lower(fm, "fix");
    item.created = front_matter_string(fm, "created");
    item.updated = front_matter_string(fm, "updated");
    item.approved_on = front_matter_string(fm, "approved-on");
    item.has_front_matter = fm.present;
    item.verified = front_matter_yes_no(front_matter_get(fm, "verified"));
    item.done = front_matter_yes_no(front_matter_get(fm, "done"));
    item.approved = front_matter_yes_no(front_matter_get(fm, "approved"));
    return item;
}

}  // namespace

Item item_from_file(const fs::path& root, const fs::path& plans_folder, FolderKind folder_kind,
                    const fs::path& file, std::string_view text) {
    return read_item(root, plans_folder, folder_kind, file, item_name_for_path(file),
                     is_folder_item_file(file, plans_folder), text, nullptr);
}

Item item_from_text(const fs::path& root, const fs::path& plans_folder, FolderKind folder_kind,
                    const ItemFile& file, std::string_view text, bool* counted_files) {
    const std::string name = name_of(file.folder_item ? file.path.parent_path() : file.path);
    return read_item(root, plans_folder, folder_kind, file.path, name, file.folder_item, text,
                     counted_files);
}
