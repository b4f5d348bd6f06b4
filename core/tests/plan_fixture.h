// Small pieces for building fixture repositories in tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "plan/discovery.h"
#include "test_util.h"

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

/// A golden file of core/tests/golden, or empty when it can't be read.
inline std::string golden(const std::string& name) {
    return read_file(source_file("core/tests/golden/" + name)).value_or("");
}

/// A file's bytes, or "<missing>" when it can't be read.
inline std::string read_or_missing(const std::filesystem::path& path) {
    return read_file(path).value_or("<missing>");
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
