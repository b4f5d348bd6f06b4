// The open repository handle: its canonical root and the reads that resolve paths under it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

struct RepoScan;

/// What the latest whole reading of a repository found, for the code that would otherwise walk
/// it again (staging, new ids). It may be behind the disk: a user checks what it says before
/// relying on it, or reads the disk where it is silent.
struct RepoFindings {
    std::shared_ptr<const RepoScan> scan;
    // the id of every item file the reading saw, upper-cased
    std::vector<std::string> ids;
};

/// A shared, immutable handle of one open repository; copies share the same root and the same
/// findings.
class Repo {
  public:
    /// The canonical absolute path of the repository folder.
    const std::filesystem::path& root() const { return *root_; }

    /// Keeps what a reading found; from any thread.
    void remember(std::shared_ptr<const RepoFindings> findings) const;
    /// What the latest reading found; none before the first.
    std::shared_ptr<const RepoFindings> findings() const;
    /// Adds an id just drawn (upper-cased) to what the latest reading found, if there is one.
    void note_id(std::string id) const;

  private:
    struct Memo;
    friend RepoResult<Repo> open_repo(const std::filesystem::path& folder);
    explicit Repo(std::filesystem::path root);
    std::shared_ptr<const std::filesystem::path> root_;
    std::shared_ptr<Memo> memo_;
};

/// Opens a folder; `NotFound` ("<path> isn't a folder.") when it is none, `Io` when it can't be
/// canonicalised.
RepoResult<Repo> open_repo(const std::filesystem::path& folder);

/// `safe_join` under the repository's root, as text.
RepoResult<std::string> resolve_repo_path(const Repo& repo, std::string_view relative);
/// Reads a repository file as UTF-8 text; fails as `safe_join` or `read_text_file` do.
RepoResult<std::string> read_repo_file(const Repo& repo, std::string_view relative);
