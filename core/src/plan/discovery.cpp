/*
 * Finds the plans folders and spec files of a repository. A scan first walks the folder tree and
 * decides from a marker, a name or file content which folders hold items, then counts the items of
 * each plans folder by kind, and last looks for specs, which needs the finished folder list.
 * Parallel tasks write to slots of their own that are joined by index, so the order of results
 * doesn't hang on thread timing. The single-folder queries reuse the same classification, and the
 * search for a new item's target scans only when it must.
 */
#include "plan/discovery.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "base/fileio.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/classify.h"
#include "plan/frontmatter.h"
#include "plan/instructions.h"
#include "plan/items.h"

namespace fs = std::filesystem;

namespace {

// Depth counts from 0 for the root's direct subfolders, so ordinary folders are examined down to
// three levels, as in "a/b/c". Below a plans folder the count goes on, up to the larger limit.
constexpr std::uint32_t kMaxOrdinaryDepth = 2;
constexpr std::uint32_t kMaxPlansDepth = 6;
// The content test stops at whichever limit comes first: entries seen or files opened. The head
// sizes are in bytes.
constexpr std::size_t kContentEntries = 200;
constexpr std::size_t kContentCandidates = 30;
constexpr std::size_t kContentHead = 4096;
constexpr std::size_t kCensusHead = 8192;
constexpr std::size_t kSpecHead = 8192;

/// A path component's text; none when it isn't valid Unicode.
std::optional<std::string> exact_name(const fs::path::string_type& name) {
#ifdef _WIN32
    if (!is_valid_utf16(std::wstring_view(name))) return std::nullopt;
#else
    if (!is_valid_utf8(name)) return std::nullopt;
#endif
    return native_to_string(name);
}

std::optional<std::string> exact_name(const fs::path& name) {
    return exact_name(name.native());
}

/// The entry's own type from the listing, links counted as neither folder nor file. Windows
/// also has junctions and other reparse points, which the listing doesn't report as links.
fs::file_type own_type(const fs::directory_entry& entry) {
    std::error_code ec;
    // Asked first because is_directory and is_regular_file look through a link at its target. An
    // entry whose link state can't be read counts as a link too and so is left out.
    if (entry.is_symlink(ec) || ec) return fs::file_type::symlink;
    fs::file_type type = fs::file_type::unknown;
    if (entry.is_directory(ec))
        type = fs::file_type::directory;
    else if (!ec && entry.is_regular_file(ec))
        type = fs::file_type::regular;
    if (ec) return fs::file_type::none;
#ifdef _WIN32
    if (is_link(entry.path())) return fs::file_type::symlink;
#endif
    return type;
}

bool is_real_folder(const fs::directory_entry& entry) {
    return own_type(entry) == fs::file_type::directory;
}

bool is_real_file(const fs::directory_entry& entry) {
    return own_type(entry) == fs::file_type::regular;
}

struct Subfolder {
    std::string name;
    // the name in the system's form
    fs::path::string_type native;
};

/// The folder's real subfolders (links left out) sorted by name lower-cased, listing order kept
/// for equal keys. A name that isn't valid Unicode can't be written as a repository-relative
/// path, so such a folder is left out too.
std::vector<Subfolder> sorted_subfolders(const fs::path& folder) {
    std::vector<std::pair<std::string, Subfolder>> keyed;
    std::vector<FolderEntry> entries;
    (void)list_folder(folder, entries);  // what was read before a failure still counts
    for (FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::Folder) continue;
        auto name = exact_name(entry.name);
        if (!name) continue;
        std::string key = unicode_lower(*name);
        keyed.emplace_back(std::move(key), Subfolder{std::move(*name), std::move(entry.name)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Subfolder> out;
    out.reserve(keyed.size());
    for (auto& [key, sub] : keyed) out.push_back(std::move(sub));
    return out;
}

std::string_view parent_text(std::string_view relative) {
    const auto slash = relative.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

std::string_view last_component(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// Gives the depth the walk would use: "a/b/c" has two slashes and depth 2.
std::uint32_t count_slashes(std::string_view text) {
    return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '/'));
}

// The slash test keeps "docs2/x" from counting as below "docs". A folder isn't below itself.
bool lies_below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::vector<fs::path> plain_components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path.lexically_normal())
        if (!part.empty()) parts.push_back(part);
    return parts;
}

/// Whether `path` lies below `root` and isn't `root` itself, compared component by component.
bool lies_strictly_below(const fs::path& root, const fs::path& path) {
    const auto base = plain_components(root);
    const auto parts = plain_components(path);
    // The size test must come first: std::equal reads as many parts as `base` has.
    return parts.size() > base.size() && std::equal(base.begin(), base.end(), parts.begin());
}

bool is_existing_folder(const fs::path& root, std::string_view relative) {
    const auto joined = safe_join(root, relative);
    std::error_code ec;
    return joined && fs::is_directory(*joined, ec);
}

std::optional<std::string> id_in_head(const fs::path& file) {
    const auto head = read_file_head(file, kContentHead);
    if (!head) return std::nullopt;
    const auto id = front_matter_string(parse_front_matter(*head), "id");
    // An id that doesn't parse is no evidence, so unrelated front matter with an "id" key isn't
    // mistaken for an item's.
    if (!id || !parse_item_id(*id)) return std::nullopt;
    return id;
}

bool is_excluded_content_name(const std::string& lower) {
    static constexpr std::string_view kNames[] = {"agents.md",   "claude.md",    "readme.md",
                                                  "index.md",    "changelog.md", "template.md",
                                                  "_template.md"};
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

bool has_md_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && equals_ascii_nocase(name.substr(dot + 1), "md");
}

/// Whether one of the folder's first Markdown files carries a valid id in its front matter.
bool has_item_content(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    std::size_t examined = 0;
    std::size_t tried = 0;
    for (;
         it != fs::directory_iterator() && examined < kContentEntries && tried < kContentCandidates;
         it.increment(ec)) {
        if (ec) break;
        // Skipped entries use up this limit as well, which bounds the work in a folder full of
        // other files.
        ++examined;
        fs::path candidate;
        if (is_real_folder(*it)) {
            candidate = it->path() / "README.md";
            if (!fs::is_regular_file(candidate, ec)) continue;
        } else {
            const std::string name = path_to_string(it->path().filename());
            if (!has_md_extension(name) || is_excluded_content_name(unicode_lower(name))) continue;
            candidate = it->path();
        }
        ++tried;
        if (id_in_head(candidate)) return true;
    }
    return false;
}

bool agents_file_has_block(const fs::path& folder) {
    const auto text = read_text_file(folder / "AGENTS.md");
    // A missing or unreadable AGENTS.md counts as having no block.
    return text && text->find(kAgentsBeginMarker) != std::string::npos;
}

/// A folder's record before its census, with what its kind is decided from.
struct Classified {
    PlansFolder record;
    // Raw values: a FolderKind number or the constant for none. They stay beside the record
    // because the kind is settled only after the census.
    std::uint8_t marker = kFolderKindFileMissing;
    std::uint8_t name_kind = kNoFolderKind;
};

Classified classify_without_census(const fs::path& root, const fs::path& folder,
                                   std::optional<std::string> parent, std::uint32_t depth) {
    Classified classified;
    PlansFolder& record = classified.record;
    record.path = repo_relative_path(root, folder);
    record.name = exact_name(folder.filename()).value_or("");
    record.parent = std::move(parent);
    record.depth = depth;

    const std::uint8_t marker = read_folder_kind(folder);
    const std::uint8_t name_kind = classify_folder_name(record.name);
    // Evidence is tried from the explicit to the costly: any marker is enough, a telling name must
    // be backed by is_markdown_folder, and the content test has to open files. An empty reason is
    // what marks a folder as no plans folder.
    if (marker != kFolderKindFileMissing)
        record.reason = "marker";
    else if (name_kind != kNoFolderKind && is_markdown_folder(folder))
        record.reason = "name";
    else if (has_item_content(folder))
        record.reason = "content";
    record.is_plans_folder = !record.reason.empty();
    record.has_agents_block = agents_file_has_block(folder);
    classified.marker = marker;
    classified.name_kind = name_kind;
    return classified;
}

/// Completes a plans folder's record with its census and the kind that follows.
void add_census(Classified& classified, const ItemCensus& census) {
    PlansFolder& record = classified.record;
    const std::uint8_t marker = classified.marker;
    const std::uint8_t name_kind = classified.name_kind;
    record.census = census;
    // A missing marker becomes kNoFolderKind, which must be larger than Tasks for the range test
    // below to turn it away.
    const std::uint8_t named = marker == kFolderKindFileMissing ? kNoFolderKind : marker;
    // A Mixed marker is final. Other markers are at most a fallback for when no feature, bug or
    // task is counted: a folder marked Tasks in which only bugs are found becomes Bugs.
    if (named == static_cast<std::uint8_t>(FolderKind::Mixed)) {
        record.kind = FolderKind::Mixed;
    } else {
        FolderKind fallback = FolderKind::Mixed;
        if (named <= static_cast<std::uint8_t>(FolderKind::Tasks))
            fallback = static_cast<FolderKind>(named);
        else if (name_kind != kNoFolderKind)
            fallback = static_cast<FolderKind>(name_kind);
        record.kind = kind_from_census(record.census, fallback);
    }
}

void walk_plans_folder(const fs::path& root, const fs::path& folder, const std::string& parent,
                       std::uint32_t depth, std::vector<Classified>& out) {
    if (depth > kMaxPlansDepth) return;
    const std::vector<Subfolder> subs = sorted_subfolders(folder);
    // A plans folder holds thousands of item folders; each is asked whether it is a nested one.
    std::vector<char> nested(subs.size());
    // The flags are chars because vector<bool> packs neighbours into one byte, which parallel
    // writes would race on.
    run_in_parallel(subs.size(), [&](std::size_t i) {
        nested[i] =
            !is_skipped_folder(subs[i].name) && is_nested_plans_folder(folder / subs[i].native);
    });
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < subs.size(); ++i)
        if (nested[i]) found.push_back(i);
    // Sibling plans folders, thousands of items each, are walked side by side.
    std::vector<std::vector<Classified>> walked(found.size());
    run_in_parallel(found.size(), [&](std::size_t n) {
        const fs::path sub = folder / subs[found[n]].native;
        Classified classified = classify_without_census(root, sub, parent, depth);
        // Copied before the record is moved away, since the children need it as their parent.
        const std::string path = classified.record.path;
        walked[n].push_back(std::move(classified));
        // The record is already in the slot, so a parent precedes its children in the list.
        walk_plans_folder(root, sub, path, depth + 1, walked[n]);
    });
    for (std::vector<Classified>& records : walked)
        std::move(records.begin(), records.end(), std::back_inserter(out));
}

// The root itself gets no record; the walk starts with its subfolders. At a plans folder it hands
// over to walk_plans_folder, which enters nested plans folders only, so nothing below is recorded
// twice.
void walk_folders(const fs::path& root, const fs::path& folder,
                  const std::optional<std::string>& parent, std::uint32_t depth,
                  std::vector<Classified>& out) {
    std::vector<Subfolder> subs = sorted_subfolders(folder);
    std::erase_if(subs, [](const Subfolder& sub) { return is_skipped_folder(sub.name); });
    // Each subfolder's records, walked side by side and kept in walk order.
    std::vector<std::vector<Classified>> walked(subs.size());
    run_in_parallel(subs.size(), [&](std::size_t n) {
        const fs::path sub_path = folder / subs[n].native;
        Classified classified = classify_without_census(root, sub_path, parent, depth);
        const std::string path = classified.record.path;
        const bool plans = classified.record.is_plans_folder;
        walked[n].push_back(std::move(classified));
        if (plans)
            walk_plans_folder(root, sub_path, path, depth + 1, walked[n]);
        else if (depth < kMaxOrdinaryDepth)
            walk_folders(root, sub_path, path, depth + 1, walked[n]);
    });
    for (std::vector<Classified>& records : walked)
        std::move(records.begin(), records.end(), std::back_inserter(out));
}

std::vector<SpecEntry> find_specs(const fs::path& root, const std::vector<PlansFolder>& folders) {
    // The empty path stands for the root, which has no record of its own but may hold a spec.
    std::vector<std::string> candidates = {""};
    for (const auto& record : folders) {
        if (record.is_plans_folder) continue;
        // Ordinary folders below a plans folder don't take part, however far up that plans folder
        // is.
        const bool inside = std::any_of(folders.begin(), folders.end(), [&](const auto& other) {
            return other.is_plans_folder && lies_below(record.path, other.path);
        });
        if (!inside) candidates.push_back(record.path);
    }
    std::vector<SpecEntry> specs;
    for (const auto& folder : candidates) {
        const auto joined = safe_join(root, folder);
        if (!joined) continue;
        if (const auto file = find_spec_file(*joined))
            specs.push_back(spec_entry(root, *file, folder, folders));
    }
    std::stable_sort(specs.begin(), specs.end(), compare_spec_entries);
    return specs;
}

}  // namespace

RepoScan scan_repo(const fs::path& root, ScanReads* reads) {
    RepoScan scan;
    scan.root = path_to_string(root);
    std::vector<Classified> folders;
    walk_folders(root, root, std::nullopt, 0, folders);
    // Censuses run after the walk, when `folders` no longer grows and each task can fill in its
    // own element.
    run_in_parallel(folders.size(), [&](std::size_t i) {
        if (!folders[i].record.is_plans_folder) return;
        const RepoResult<fs::path> path = safe_join(root, folders[i].record.path);
        // Without a usable path the census stays empty, and the kind falls back to the marker, the
        // name or, without either, Mixed.
        add_census(folders[i], path ? item_census(*path, reads) : ItemCensus{});
    });
    // Comes after the last census, because item_census keeps file heads only while `reads` is
    // keeping.
    if (reads) reads->stop_keeping();
    scan.folders.reserve(folders.size());
    for (Classified& classified : folders) scan.folders.push_back(std::move(classified.record));
    scan.specs = find_specs(root, scan.folders);
    return scan;
}

std::vector<SpecEntry> list_specs(const Repo& repo) {
    return scan_repo(repo.root()).specs;
}

// The parent and depth are taken as given. A folder that isn't a plans folder gets no census and
// keeps its default kind.
PlansFolder classify_folder(const fs::path& root, const fs::path& folder,
                            std::optional<std::string> parent, std::uint32_t depth) {
    Classified classified = classify_without_census(root, folder, std::move(parent), depth);
    if (classified.record.is_plans_folder) add_census(classified, item_census(folder));
    return std::move(classified.record);
}

RepoResult<PlansFolder> plans_folder_at(const fs::path& root, std::string_view relative) {
    auto folder = safe_join(root, relative);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    if (!fs::is_directory(*folder, ec))
        return std::unexpected(
            RepoError{RepoErrorKind::NotFound,
                      "The folder \u201C" + std::string(relative) + "\u201D doesn't exist."});
    // "docs/plans" gives the parent "docs" and depth 1, as the walk would. A top-level folder has
    // no parent, not an empty one.
    const std::string_view parent = parent_text(relative);
    std::optional<std::string> parent_value;
    if (!parent.empty()) parent_value = std::string(parent);
    return classify_folder(root, *folder, std::move(parent_value), count_slashes(relative));
}

bool is_plans_folder_at(const fs::path& root, std::string_view relative) {
    const auto folder = safe_join(root, relative);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec)) return false;
    const std::string_view parent = parent_text(relative);
    std::optional<std::string> parent_value;
    if (!parent.empty()) parent_value = std::string(parent);
    // The census can change the kind but not whether this is a plans folder, so it is left out.
    return classify_without_census(root, *folder, std::move(parent_value), count_slashes(relative))
        .record.is_plans_folder;
}

RepoResult<PlansFolder> containing_plans_folder(const fs::path& root, const fs::path& file) {
    const fs::path normal = file.lexically_normal();
    fs::path current = normal.parent_path();
    const std::string file_name = path_to_string(normal.filename());
    // Such a file may be the text of an item folder, so the search starts above that folder:
    // "plans/bugs/crash/README.md" begins at "plans/bugs".
    if (equals_ascii_nocase(file_name, "readme.md") || equals_ascii_nocase(file_name, "index.md"))
        current = current.parent_path();
    // Goes upward, so the nearest plans folder wins. The root is never tested, and a file outside
    // it ends in NotFound at once.
    while (lies_strictly_below(root, current)) {
        auto record = plans_folder_at(root, repo_relative_path(root, current));
        if (!record) return std::unexpected(std::move(record.error()));
        if (record->is_plans_folder) return std::move(*record);
        current = current.parent_path();
    }
    return std::unexpected(
        RepoError{RepoErrorKind::NotFound,
                  repo_relative_path(root, file) + " isn't inside a quorbel folder."});
}

std::optional<fs::path> find_spec_file(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> first;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = path_to_string(it->path().filename());
        if (name.size() != 7 || !equals_ascii_nocase(name, "spec.md") || !is_real_file(*it))
            continue;
        // Where names differ by case alone, the exact spelling wins whatever the listing order;
        // otherwise the first match found is used.
        if (name == "spec.md") return it->path();
        if (!first) first = it->path();
    }
    return first;
}

SpecEntry spec_entry(const fs::path& root, const fs::path& file, std::string_view folder,
                     const std::vector<PlansFolder>& folders) {
    SpecEntry entry;
    // An unreadable file counts as empty text, and a spec without a title takes its folder's name.
    const std::string head = read_file_head(file, kSpecHead).value_or("");
    const auto title = title_from_body(front_matter_body(head));
    entry.path = repo_relative_path(root, file);
    entry.folder = std::string(folder);
    entry.name = title ? *title : folder_display_name(root, folder);
    entry.has_plans = has_plans_folder_under(folder, folders);
    return entry;
}

bool compare_spec_entries(const SpecEntry& a, const SpecEntry& b) {
    // The root's spec comes first. Two root entries give false in both directions, as the sort
    // requires of equal elements.
    if (a.folder.empty() != b.folder.empty()) return a.folder.empty();
    if (a.folder.empty()) return false;
    return unicode_lower(a.path) < unicode_lower(b.path);
}

std::optional<std::pair<std::string, bool>> plans_folder_of(const fs::path& root,
                                                            std::string_view base,
                                                            const std::vector<PlansFolder>& plans) {
    const std::string prefix = base.empty() ? std::string() : std::string(base) + "/";
    std::string candidate = prefix + ".plans";
    // A ".plans" folder counts by merely existing and gives false. A "plans" folder gives true,
    // but only if the list has it as a plans folder, so an empty list never yields it.
    if (is_existing_folder(root, candidate)) return std::make_pair(std::move(candidate), false);
    candidate = prefix + "plans";
    if (!is_existing_folder(root, candidate)) return std::nullopt;
    for (const auto& record : plans)
        if (record.is_plans_folder && record.path == candidate)
            return std::make_pair(std::move(candidate), true);
    return std::nullopt;
}

FolderKind folder_kind_for(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return FolderKind::Features;
        case ItemKind::Bug:
            return FolderKind::Bugs;
        // Unknown lands here too, so an item of no known kind belongs with the tasks.
        default:
            return FolderKind::Tasks;
    }
}

std::string_view type_folder_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return "features";
        case ItemKind::Bug:
            return "bugs";
        default:
            return "tasks";
    }
}

NewItemTarget new_item_target(const fs::path& root, std::optional<std::string_view> selected,
                              ItemKind kind) {
    // The scan only decides whether a legacy `plans` folder counts, so it is made only when one
    // is met.
    std::optional<std::vector<PlansFolder>> plans;
    const auto answer_for = [&](std::string_view base) {
        const std::string prefix = base.empty() ? std::string() : std::string(base) + "/";
        // The scan is kept for later levels, so climbing several folders scans at most once. A
        // ".plans" beside "plans" settles the answer without it.
        if (!plans && !is_existing_folder(root, prefix + ".plans") &&
            is_existing_folder(root, prefix + "plans"))
            plans = scan_repo(root).folders;
        static const std::vector<PlansFolder> none;
        return plans_folder_of(root, base, plans ? *plans : none);
    };

    std::optional<std::pair<std::string, bool>> found;
    std::string_view start = selected.value_or("");
    while (start.starts_with('/')) start.remove_prefix(1);
    while (start.ends_with('/')) start.remove_suffix(1);
    if (!start.empty()) {
        // A selected file, or a path that doesn't exist, starts at its parent.
        std::string_view folder = is_existing_folder(root, start) ? start : parent_text(start);
        while (!folder.empty()) {
            // A ".plans" folder is where items go, not a base that holds one. From the file
            // "app/.plans/bugs/x.md" the search tries "app/.plans/bugs", passes over "app/.plans"
            // and finds it from "app".
            if (last_component(folder) != ".plans") {
                found = answer_for(folder);
                if (found) break;
            }
            folder = parent_text(folder);
        }
    }
    // The loop stops before the empty path, so the root is tried here, last.
    if (!found) found = answer_for("");

    NewItemTarget target;
    if (found) {
        target.plans_folder = std::move(found->first);
        target.legacy = found->second;
    } else {
        target.plans_folder = ".plans";
        // Nothing is created here; the flags tell the caller what is still missing.
        target.needs_set_up = true;
    }
    target.type_folder = target.plans_folder + "/" + std::string(type_folder_name(kind));
    target.target_missing = !is_existing_folder(root, target.type_folder);
    return target;
}

bool has_legacy_plans(const fs::path& root) {
    // The kind has no bearing on `legacy`, so any would do. A ".plans" folder at the root makes
    // the answer false even when "plans" exists.
    return new_item_target(root, std::nullopt, ItemKind::Feature).legacy;
}

ItemCensus item_census(const fs::path& folder, ScanReads* reads) {
    const std::vector<ItemFile> files = scan_item_files(folder, kCensusFiles, reads);
    const bool keeping = reads && reads->keeping();
    std::vector<ItemKind> kinds(files.size());
    run_in_parallel(files.size(), [&](std::size_t i) {
        // The scan of the folder may have read the file already.
        if (const ScanReads::Head* kept = reads ? reads->head(files[i].path) : nullptr) {
            kinds[i] = census_item_kind(files[i], kept->bytes);
            return;
        }
        ScanReads::Head head;
        // The stamp is taken before the bytes, so a change while reading shows at the next look.
        if (keeping) head.stamped = !file_stamp(files[i].path, head.stamp);
        // An error here doesn't drop the file: it is still counted, with its kind judged by name
        // alone.
        if (read_file_bytes(files[i].path, kCensusHead, head.bytes)) {
            kinds[i] = census_item_kind(files[i], {});
            return;
        }
        kinds[i] = census_item_kind(files[i], head.bytes);
        if (!keeping) return;
        // Fewer bytes than asked for means the end was reached. A file of exactly 8192 bytes
        // counts as not whole.
        head.whole = head.bytes.size() < kCensusHead;
        reads->keep_head(files[i].path, std::move(head));
    });
    ItemCensus census;
    // Summed after the parallel part, so the counters need no locking.
    for (const ItemKind kind : kinds) add_to_census(census, kind);
    return census;
}

void add_to_census(ItemCensus& census, ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            ++census.features;
            break;
        case ItemKind::Bug:
            ++census.bugs;
            break;
        case ItemKind::Task:
            ++census.tasks;
            break;
        case ItemKind::Unknown:
            // Recorded in the census, but kind_from_census takes no account of it.
            ++census.other;
            break;
    }
}

ItemKind census_item_kind(const ItemFile& file, std::string_view bytes) {
    std::string_view head = bytes.substr(0, kCensusHead);
    // The cut can split a character, such as a three-byte one that starts at offset 8191; the
    // broken end is dropped before parsing.
    head = head.substr(0, valid_utf8_prefix(head));
    // A folder item's file name says nothing about the item, so its folder's name is used.
    const fs::path& named = file.folder_item ? file.path.parent_path() : file.path;
    // Other is passed so that the folder can't influence the count, which is itself used to decide
    // the folder's kind.
    return classify_item_kind(parse_front_matter(head), path_to_string(named.filename()),
                              front_matter_body(head), FolderKind::Other);
}

FolderKind kind_from_census(const ItemCensus& census, FolderKind fallback) {
    // Counts the kinds present, not the items: five features and one bug make Mixed.
    const int kinds = (census.features > 0) + (census.bugs > 0) + (census.tasks > 0);
    if (kinds == 0) return fallback;
    if (kinds > 1) return FolderKind::Mixed;
    if (census.features > 0) return FolderKind::Features;
    return census.bugs > 0 ? FolderKind::Bugs : FolderKind::Tasks;
}

std::string folder_display_name(const fs::path& root, std::string_view folder) {
    const auto joined = safe_join(root, folder);
    if (!joined) return "Spec";
    fs::path last = joined->filename();
    // A path ending in a separator has an empty filename; the name is then one level up.
    if (last.empty()) last = joined->parent_path().filename();
    const auto text = exact_name(last);
    if (!text || text->empty()) return "Spec";
    return *text;
}

bool has_plans_folder_under(std::string_view folder, const std::vector<PlansFolder>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const PlansFolder& record) {
        // With an empty `folder`, meaning the root, any plans folder counts. A folder that is
        // itself a plans folder doesn't count as under itself.
        return record.is_plans_folder && (folder.empty() || lies_below(record.path, folder));
    });
}
