// The open repository handle: its canonical root and the reads that resolve paths under it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/files.h"

/// A shared, immutable handle of one open repository; copies share the same root.
class Repo {
  public:
    /// The canonical absolute path of the repository folder.
    const std::filesystem::path& root() const { return *root_; }

  private:
    friend RepoResult<Repo> open_repo(const std::filesystem::path& folder);
    explicit Repo(std::filesystem::path root);
    std::shared_ptr<const std::filesystem::path> root_;
};

/// Opens a folder; `NotFound` ("<path> isn't a folder.") when it is none, `Io` when it can't be
/// canonicalised.
RepoResult<Repo> open_repo(const std::filesystem::path& folder);

/// `safe_join` under the repository's root, as text.
RepoResult<std::string> resolve_repo_path(const Repo& repo, std::string_view relative);
/// Reads a repository file as UTF-8 text; fails as `safe_join` or `read_text_file` do.
RepoResult<std::string> read_repo_file(const Repo& repo, std::string_view relative);
