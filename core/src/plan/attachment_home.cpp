/*
 * Finds the folder that holds a document's attachments, builds paths inside it and lists what a
 * document has attached. attachment_path depends on attachment_home for the folder, while
 * read_attachments resolves the document itself and skips the link and single-file checks. Helper
 * errors go back to the caller unchanged.
 */
#include "plan/attachment_home.h"

#include "plan/discovery.h"
#include "plan/items.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSingleFileMessage =
    "This item is a single Markdown file. Convert it to an item folder before adding "
    "attachments.";

}  // namespace

// Stops at the first refusal, so "attachments" is checked only once "images" has passed.
RepoResult<void> refuse_linked_attachment_folders(const fs::path& root, const fs::path& folder) {
    for (const char* name : {"images", "attachments"})
        if (auto linked = refuse_links_below(root, folder / name); !linked) return linked;
    return {};
}

RepoResult<AttachmentHome> attachment_home(const Repo& repo, std::string_view document) {
    const RepoResult<fs::path> path = safe_join(repo.root(), document);
    if (!path) return std::unexpected(path.error());
    AttachmentHome home;
    // Specs are settled first because the plans folder lookup below applies only to other
    // documents.
    if (is_spec_file(repo.root(), *path)) {
        home = AttachmentHome{spec_assets_dir(*path), true};
    } else {
        const RepoResult<PlansFolder> plans = containing_plans_folder(repo.root(), *path);
        if (!plans) return std::unexpected(plans.error());
        const RepoResult<fs::path> plans_path = safe_join(repo.root(), plans->path);
        if (!plans_path) return std::unexpected(plans_path.error());
        if (!is_folder_item_file(*path, *plans_path))
            return std::unexpected(invalid_error(std::string(kSingleFileMessage)));
        home = AttachmentHome{path->parent_path(), false};
    }
    // Runs for both kinds of document, so a caller gets a folder only after its subfolders pass.
    if (auto linked = refuse_linked_attachment_folders(repo.root(), home.folder); !linked)
        return std::unexpected(linked.error());
    return home;
}

RepoResult<std::string> attachment_path(const Repo& repo, std::string_view document,
                                        std::string_view file) {
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    const RepoResult<fs::path> joined = safe_join(home->folder, file);
    if (!joined) return std::unexpected(joined.error());
    return path_to_string(*joined);
}

// For "a.png" a spec gives "spec-assets/a.png"; an item gives "a.png", since its attachment folder
// is the document's own parent.
std::string attachment_link_path(bool is_spec, std::string_view file) {
    return is_spec ? "spec-assets/" + std::string(file) : std::string(file);
}

RepoResult<std::vector<AttachmentEntry>> read_attachments(const Repo& repo,
                                                          std::string_view document) {
    const RepoResult<fs::path> path = safe_join(repo.root(), document);
    if (!path) return std::unexpected(path.error());
    if (is_spec_file(repo.root(), *path)) return read_spec_attachments(*path);
    // Items take their list from the document's text, so an unreadable file yields an error, not
    // an empty list.
    const RepoResult<std::string> text = read_text_file(*path);
    if (!text) return std::unexpected(text.error());
    return parse_attachment_list(path->parent_path(), *text);
}
