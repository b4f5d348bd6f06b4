// Small pieces for building fixture repositories in tests.
#pragma once

#include <string>
#include <vector>

#include "discovery.h"

namespace testutil {

/// An item text with a front matter of the given id and type (either may be empty to leave it
/// out) and an optional `created` date.
inline std::string item_text(const std::string& id, const std::string& type,
                             const std::string& created = "") {
    std::string text = "---\n";
    if (!id.empty()) text += "id: " + id + "\n";
    if (!type.empty()) text += "type: " + type + "\n";
    if (!created.empty()) text += "created: " + created + "\n";
    text += "---\n# An item\n";
    return text;
}

/// The paths of a scan's records, in walk order.
inline std::vector<std::string> record_paths(const std::vector<PlansFolder>& folders) {
    std::vector<std::string> out;
    for (const auto& record : folders) out.push_back(record.path);
    return out;
}

/// The record of `path` in a scan; null when the scan has none.
inline const PlansFolder* find_record(const RepoScan& scan, const std::string& path) {
    for (const auto& record : scan.folders)
        if (record.path == path) return &record;
    return nullptr;
}

}  // namespace testutil
