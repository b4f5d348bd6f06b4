/*
 * Tells specs from item documents by file name and by position relative to the scanned plans
 * folders.
 */
#include "attachments.h"

#include "discovery.h"
#include "repo.h"
#include "unicode.h"

namespace fs = std::filesystem;

bool is_spec_file(const fs::path& root, const fs::path& path) {
    // The cheap name test comes first, so other files never cost a repository scan.
    if (!equals_ascii_nocase(path_to_string(path.filename()), "spec.md")) return false;
    const std::string relative = repo_relative_path(root, path);
    for (const PlansFolder& folder : scan_repo(root).folders) {
        if (!folder.is_plans_folder) continue;
        // The slash keeps "docs/plans-old/spec.md" from counting as inside "docs/plans".
        if (relative.size() > folder.path.size() &&
            relative.compare(0, folder.path.size(), folder.path) == 0 &&
            relative[folder.path.size()] == '/')
            return false;
    }
    return true;
}

bool is_spec_path(const fs::path& root, std::string_view relative) {
    const RepoResult<fs::path> path = safe_join(root, relative);
    return path && is_spec_file(root, *path);
}
