// Every file under a folder with its bytes, to show that a refused operation wrote nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "plan/repo.h"
#include "test_util.h"

namespace testutil {

/// Repository-relative path (folders end with '/') to bytes, for everything under `root`.
inline std::map<std::string, std::string> disk_snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = repo_relative_path(root, entry.path());
        if (entry.is_directory())
            files[relative + "/"] = "";
        else
            files[relative] = read_file(entry.path()).value_or("<unreadable>");
    }
    return files;
}

}  // namespace testutil
