/*
 * Runs one id scan, collects its rows by id in an ordered map, and turns each id with two or more
 * rows into a group sorted oldest first.
 */
#include "plan/duplicates.h"

#include <algorithm>
#include <map>

#include "plan/ids_in_use.h"

std::vector<DuplicateGroup> group_items_by_id(const Repo& repo) {
    std::map<std::string, std::vector<ItemIdEntry>> by_id;
    for (auto& row : scan_item_ids(repo)) by_id[row.id].push_back(std::move(row));

    std::vector<DuplicateGroup> groups;
    for (auto& [id, rows] : by_id) {
        if (rows.size() < 2) continue;
        std::sort(rows.begin(), rows.end(), [](const ItemIdEntry& a, const ItemIdEntry& b) {
            // An undated row counts as "0000", before every real date.
            const std::string_view date_a = a.created ? std::string_view(*a.created) : "0000";
            const std::string_view date_b = b.created ? std::string_view(*b.created) : "0000";
            if (date_a != date_b) return date_a < date_b;
            // Equal dates fall back to the path, so the order doesn't depend on the scan: undated
            // b.md and a.md come out as a.md, b.md.
            return a.path < b.path;
        });
        DuplicateGroup group{id, {}};
        for (const auto& row : rows)
            group.items.push_back(repo_relative_path(repo.root(), row.path));
        groups.push_back(std::move(group));
    }
    return groups;
}
