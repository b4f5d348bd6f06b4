/*
 * Finds the ids that the repository's items carry and draws new ones outside that set. An item
 * file yields its front matter id or, failing that, the id its name begins with. A new id is
 * checked against the repository's findings when there are some, and against a full scan
 * otherwise.
 */
#include "plan/ids_in_use.h"

#include "base/unicode.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/items.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFilesPerPlansFolder = 5000;
constexpr std::size_t kIdHead = 16384;

}  // namespace

std::vector<ItemIdEntry> scan_item_ids(const Repo& repo) {
    std::vector<ItemIdEntry> rows;
    const fs::path& root = repo.root();
    for (const auto& folder : scan_repo(root).folders) {
        if (!folder.is_plans_folder) continue;
        const auto joined = safe_join(root, folder.path);
        if (!joined) continue;
        for (auto& file : list_item_files(*joined, kFilesPerPlansFolder)) {
            // An unreadable file counts as empty, so its name can still supply an id.
            const std::string head = read_file_head(file, kIdHead).value_or("");
            const FrontMatter front_matter = parse_front_matter(head);
            if (const auto text = front_matter_string(front_matter, "id"))
                if (const auto id = parse_item_id(*text)) {
                    rows.push_back(
                        {id->text, std::move(file), front_matter_string(front_matter, "created")});
                    // The path has been moved into the row, so the name lookup below must not run.
                    continue;
                }
            if (const auto id = id_from_name(item_name_for_path(file)))
                rows.push_back({id->text, std::move(file), std::nullopt});
        }
    }
    return rows;
}

IdAllocator collect_used_ids(const Repo& repo) {
    IdAllocator allocator;
    // The latest reading's ids spare reading every item file again; the ids drawn since are
    // noted there.
    if (const auto findings = repo.findings()) {
        allocator.used.insert(findings->ids.begin(), findings->ids.end());
        return allocator;
    }
    for (const auto& row : scan_item_ids(repo)) allocator.used.insert(unicode_upper(row.id));
    return allocator;
}

std::string new_item_id(const Repo& repo, ItemKind kind) {
    IdAllocator allocator = collect_used_ids(repo);
    std::string id = generate_item_id(allocator, kind);
    // The allocator ends with this call, so the id is recorded in the repo to keep later draws
    // from choosing it again.
    repo.note_id(unicode_upper(id));
    return id;
}
