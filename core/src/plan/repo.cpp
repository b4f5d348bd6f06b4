/*
 * Opens a folder as a repository handle and reads files under its root. Copies of a handle share
 * one memo of findings behind a mutex; findings are replaced whole, so a pointer already handed
 * out stays a steady snapshot. Relative paths go through safe_join against the canonical root
 * before a read.
 */
#include "plan/repo.h"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

struct Repo::Memo {
    std::mutex mutex;
    std::shared_ptr<const RepoFindings> findings;
};

Repo::Repo(fs::path root)
    : root_(std::make_shared<const fs::path>(std::move(root))), memo_(std::make_shared<Memo>()) {}

void Repo::remember(std::shared_ptr<const RepoFindings> findings) const {
    std::lock_guard lock(memo_->mutex);
    memo_->findings = std::move(findings);
}

std::shared_ptr<const RepoFindings> Repo::findings() const {
    std::lock_guard lock(memo_->mutex);
    return memo_->findings;
}

void Repo::note_id(std::string id) const {
    std::lock_guard lock(memo_->mutex);
    if (!memo_->findings) return;
    // Adds to a copy, since readers may hold the old object without the lock. Keeping the lock
    // from copy to swap stops two concurrent calls from losing an id.
    auto noted = std::make_shared<RepoFindings>(*memo_->findings);
    noted->ids.push_back(std::move(id));
    memo_->findings = std::move(noted);
}

RepoResult<Repo> open_repo(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return std::unexpected(
            RepoError{RepoErrorKind::NotFound, path_to_string(folder) + " isn't a folder."});
    // Canonicalising needs an existing path, so the folder test comes first.
    fs::path root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    return Repo(std::move(root));
}

RepoResult<std::string> resolve_repo_path(const Repo& repo, std::string_view relative) {
    auto joined = safe_join(repo.root(), relative);
    if (!joined) return std::unexpected(std::move(joined.error()));
    return path_to_string(*joined);
}

RepoResult<std::string> read_repo_file(const Repo& repo, std::string_view relative) {
    auto joined = safe_join(repo.root(), relative);
    if (!joined) return std::unexpected(std::move(joined.error()));
    return read_text_file(*joined);
}
