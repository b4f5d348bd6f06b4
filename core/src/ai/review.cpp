/*
 * Cuts staged proposals into numbered hunks for the user, then writes the accepted parts to disk.
 * Both entry points go through `review_one`, which compares base with proposal, looks at the disk
 * and builds the diff; applying runs it afresh, so decisions fit only if they were made on a
 * review of the same staged texts. A path then passes a fixed series of gates: acceptance, earlier
 * failure, disk check, merge, rules, folders, write. The gate that stops a path decides where the
 * outcome lists it.
 */
#include "ai/review.h"

#include <algorithm>
#include <system_error>

#include "ai/diff.h"
#include "ai/item_rules.h"
#include "plan/discovery.h"
#include "plan/setup.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRejected = "Rejected: ";

// Strips every trailing CR and LF, so two lines that differ in their ending alone look the same in
// a hunk.
std::string without_terminator(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
}

ReviewHunk review_hunk(const LineDiff& diff, std::size_t index) {
    const DiffHunk& h = diff.hunks[index];
    ReviewHunk hunk;
    hunk.index = static_cast<std::uint32_t>(index);
    // Positions count from 0 with an exclusive end, while the header counts from 1: base_start 4,
    // base_end 7, proposed_start 4 and proposed_end 9 give "@@ -5,3 +5,5 @@".
    hunk.header = "@@ -" + std::to_string(h.base_start + 1) + "," +
                  std::to_string(h.base_end - h.base_start) + " +" +
                  std::to_string(h.proposed_start + 1) + "," +
                  std::to_string(h.proposed_end - h.proposed_start) + " @@";
    const auto add = [&](char marker, std::span<const std::string_view> lines, std::size_t start,
                         std::size_t end) {
        for (std::size_t i = start; i < end; ++i)
            hunk.lines.push_back({marker, without_terminator(lines[i])});
    };
    for (std::size_t k = h.first_op; k < h.end_op; ++k) {
        const DiffOp& op = diff.ops[k];
        if (op.kind == DiffOpKind::Equal) {
            add(' ', diff.base, std::max(op.base_start, h.base_start),
                std::min(op.base_end, h.base_end));
        } else {
            add('-', diff.base, op.base_start, op.base_end);
            add('+', diff.proposed, op.proposed_start, op.proposed_end);
        }
    }
    return hunk;
}

// Looks at the entry itself, so a link whose target is missing counts as something. A lookup that
// fails for a reason other than absence counts too, which errs towards not overwriting.
bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// What the review of one staged file needs beyond its record: the diff it was cut from.
struct FileReview {
    ReviewFile file;
    LineDiff diff;
};

// None for a proposal equal to its base, which is no change to review.
std::optional<FileReview> review_one(const std::string& path, const StagedFile& staged,
                                     const fs::path& root) {
    if (staged.base && *staged.base == staged.proposed) return std::nullopt;
    FileReview review;
    review.file.path = path;
    review.file.proposed = staged.proposed;
    review.file.is_new = !staged.base;

    const RepoResult<fs::path> file = safe_join(root, path);
    if (staged.base) {
        // Stays true when `safe_join` refuses the path; an unreadable file counts as changed as
        // well, so applying doesn't write over a text it couldn't compare.
        review.file.changed_on_disk = true;
        if (file) {
            const RepoResult<std::string> current = read_text_file(*file);
            review.file.changed_on_disk = !current || *current != *staged.base;
        }
    } else if (!staged.type_folder) {
        // Anything that appeared at the path, even a file that can't be read, would be
        // replaced whole; a staged new item carries a fresh id, so its path is its own.
        review.file.changed_on_disk = !file || something_at(*file);
    }

    // The diff's line views point into the staged texts, which outlive the review.
    review.diff = diff_texts(staged.base ? std::string_view(*staged.base) : std::string_view(),
                             staged.proposed);
    for (std::size_t h = 0; h < review.diff.hunks.size(); ++h)
        review.file.hunks.push_back(review_hunk(review.diff, h));
    return review;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The type folder of a new item, made when it is missing: Set Up first when the repository has
// no plans folder at all, then the type folder itself.
RepoResult<void> make_type_folder(const Repo& repo, const std::string& path,
                                  const StagedFile& staged) {
    const std::string& type_folder = *staged.type_folder;
    RepoResult<fs::path> folder = safe_join(repo.root(), type_folder);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (is_folder(*folder)) return {};
    if (new_item_target(repo.root(), path, staged.kind).needs_set_up) {
        if (RepoResult<SetUpResult> set_up = set_up_repo(repo, std::nullopt); !set_up)
            return std::unexpected(std::move(set_up.error()));
    }
    // Set Up may have made this very folder, so look again before creating it.
    if (is_folder(*folder)) return {};
    // `a/b/c` gives the parent `a/b`, and a folder without a slash the empty parent. The new
    // folder's name comes from the item's kind, so the two have to agree.
    const std::size_t slash = type_folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : type_folder.substr(0, slash);
    const std::string_view name = type_folder_name(staged.kind);
    RepoResult<PlansFolder> made =
        create_plans_folder(repo.root(), parent, name, folder_kind_for(staged.kind));
    if (!made) return std::unexpected(std::move(made.error()));
    return {};
}

}  // namespace

std::vector<ReviewFile> build_review(const StagedMap& staged, const fs::path& root) {
    std::vector<ReviewFile> files;
    for (const auto& [path, file] : staged)
        if (std::optional<FileReview> review = review_one(path, file, root))
            files.push_back(std::move(review->file));
    return files;
}

ReviewOutcome apply_review(StagedMap taken, const Repo& repo,
                           std::span<const ReviewDecision> decisions) {
    ReviewOutcome outcome;
    for (auto& [path, staged] : taken) {
        const std::optional<FileReview> review = review_one(path, staged, repo.root());
        if (!review) continue;
        // The first decision for a path counts; a path without one is treated as wholly declined.
        const auto decision = std::find_if(decisions.begin(), decisions.end(),
                                           [&](const ReviewDecision& d) { return d.path == path; });
        const std::span<const std::uint32_t> accepted =
            decision == decisions.end() ? std::span<const std::uint32_t>() : decision->accepted;

        // Tested before the failure, so a declined file is listed as skipped and isn't kept for
        // restaging even after an earlier write failed.
        if (accepted.empty()) {
            outcome.skipped.push_back(path);
            continue;
        }
        // After a failure nothing more is written; what the user accepted stays staged.
        if (outcome.failed) {
            outcome.unwritten.emplace(path, staged);
            continue;
        }
        if (review->file.changed_on_disk) {
            outcome.changed_on_disk.push_back(path);
            continue;
        }
        const std::string merged =
            review->file.is_new ? staged.proposed : apply_hunks(review->diff, accepted);
        if (!review->file.is_new && merged == *staged.base) {
            outcome.skipped.push_back(path);
            continue;
        }
        const std::optional<std::string_view> base =
            staged.base ? std::optional<std::string_view>(*staged.base) : std::nullopt;
        // With some hunks left out, the merge can break a rule that both the base and the full
        // proposal keep.
        if (RuleCheck rules = check_item_rules(base, merged); !rules) {
            std::string reason = std::move(rules.error());
            if (reason.starts_with(kRejected)) reason.erase(0, kRejected.size());
            outcome.refused.push_back({path, std::move(reason)});
            continue;
        }
        // An item whose base was already out of step isn't refused for it, or a partial edit
        // elsewhere in it would be blocked. `is_new` is tested first because `base` may be
        // dereferenced only for a file that has one.
        if (RuleCheck consistent = check_status_consistency(merged);
            !consistent && (review->file.is_new || check_status_consistency(*base))) {
            outcome.refused.push_back(
                {path,
                 "The accepted changes together leave the item out of step: " + consistent.error() +
                     " Accept the matching changes too, or none of them."});
            continue;
        }

        RepoResult<void> written;
        if (staged.type_folder) written = make_type_folder(repo, path, staged);
        if (written) {
            RepoResult<fs::path> file = safe_join(repo.root(), path);
            // A folder that became a link since staging would take the file elsewhere.
            if (file) written = refuse_links_below(repo.root(), file->parent_path());
            if (!file) written = std::unexpected(std::move(file.error()));
            if (written) written = write_atomic(*file, merged);
        }
        if (!written) {
            outcome.failed = FailedFile{path, std::move(written.error())};
            // Moving is possible here because the views that `base` and `review` hold into
            // `staged` aren't read again. The loop still goes on, to sort the remaining paths into
            // skipped and unwritten.
            outcome.unwritten.emplace(path, std::move(staged));
            continue;
        }
        outcome.written.push_back(path);
        if (staged.type_folder) outcome.created.push_back(path);
    }
    return outcome;
}

// Merging moves over the entries whose path is absent from `staged`; the rest stay in `unwritten`
// and go away with it.
void restage_unwritten(StagedMap& staged, StagedMap unwritten) {
    staged.merge(unwritten);
}
