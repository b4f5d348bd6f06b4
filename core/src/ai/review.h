// A review turns the staged map into what the user decides on: per file, the difference
// between the text it had when first staged and the proposal, cut into hunks. Applying writes
// exactly the accepted hunks, after the item rules have been checked again on the merged text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/staging.h"
#include "plan/repo.h"

/// One line of a hunk: ' ' context, '-' removed from the base, '+' added; text without its
/// line terminator.
struct ReviewLine {
    char marker = ' ';
    std::string text;

    bool operator==(const ReviewLine&) const = default;
};

struct ReviewHunk {
    // "@@ -{},{} +{},{} @@": first base line (from 1), base lines covered, the same proposed
    std::string header;
    std::vector<ReviewLine> lines;
    // the hunk's position in its file; decisions name hunks by it
    std::uint32_t index = 0;
};

/// One file offered for review.
struct ReviewFile {
    std::string path;
    std::vector<ReviewHunk> hunks;
    std::string proposed;
    // staged without a base: the file didn't exist then
    bool is_new = false;
    // the disk no longer holds the base (or, for a new file that is no new item, holds something)
    bool changed_on_disk = false;
};

/// The user's decision on one file: the indices of its accepted hunks. A new file is written
/// whole when any index is accepted.
struct ReviewDecision {
    std::string path;
    std::vector<std::uint32_t> accepted;
};

struct RefusedFile {
    std::string path;
    std::string reason;
};

struct FailedFile {
    std::string path;
    RepoError error;
};

/// What applying did.
struct ReviewOutcome {
    std::vector<std::string> written;
    // no accepted hunk, or the merge gave back the base
    std::vector<std::string> skipped;
    // accepted hunks not written because the file changed since it was staged
    std::vector<std::string> changed_on_disk;
    // new items (also under written)
    std::vector<std::string> created;
    // an approval refusal's reason lacks the leading "Rejected: "
    std::vector<RefusedFile> refused;
    // Set Up, a plans folder or a write that failed; applying stopped there
    std::optional<FailedFile> failed;
    // the failed file and every later one with accepted hunks, still to be applied
    StagedMap unwritten;
};

/// The review of every staged file whose proposal differs from its base, in path order; reads
/// each file to tell whether it changed on disk.
std::vector<ReviewFile> build_review(const StagedMap& staged, const std::filesystem::path& root);
/// Applies the accepted hunks of `taken` in path order: changed files aren't written, the item
/// rules are checked on the merged text, new items get their folders, every write is atomic.
/// Never fails as a whole: a failed step is `failed`, with what it left in `unwritten`.
ReviewOutcome apply_review(StagedMap taken, const Repo& repo,
                           std::span<const ReviewDecision> decisions);
/// Puts back what an apply left unwritten, never over a newer proposal for the same path.
void restage_unwritten(StagedMap& staged, StagedMap unwritten);
