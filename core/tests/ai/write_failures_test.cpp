// Every write, rename, copy and folder creation of the repository operations, the review and
// the settings saves fails in turn, as a full disk, a denied access and a locked file would make
// it fail: the operation reports the failure, leaves no temporary file, and every file is either
// as it was or as the whole operation writes it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "ai/models.h"
#include "ai/review.h"
#include "base/fileio.h"
#include "disk_snapshot.h"
#include "plan/attachment_ops.h"
#include "plan/convert.h"
#include "plan/item_ops.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "plan/setup.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::disk_snapshot;
using testutil::TempDir;
using testutil::write_file;

namespace {

using Snapshot = std::map<std::string, std::string>;

// One row of the table that the test at the end runs. `run` must give the same files each time it
// starts from what `prepare` wrote, because the test repeats the pair in a new folder for every
// planned fault and compares the outcomes.
struct Walked {
    const char* name;
    // fills a fresh repository folder and the settings folder
    std::function<void(const fs::path& root)> prepare;
    // the operation; false (or an error) when it reported a failure to the user
    std::function<bool(const Repo& repo)> run;
    // whether a failure is reported; the window preferences' save is silent by design
    bool reports = true;
};

constexpr const char* kItem = ".plans/features/FEAT-0001-login/README.md";

// Lays out one item that already has its own folder with an image in it, and one that is still a
// single file. Approval changes both, converting needs the single file, and renaming needs the
// image.
void repository(const fs::path& root) {
    write_file(root / "spec.md", "# Shop\n");
    for (const char* kind : {"features", "bugs", "tasks"})
        write_file(root / ".plans" / kind / ".quorbel.toml",
                   std::string("kind = \"") + kind + "\"\n");
    write_file(root / kItem,
               "---\nid: FEAT-0001\ntitle: Login\nstatus: proposed\n"
               "implementation: none\napproved: no\nattachments: []\n---\n# Login\n");
    write_file(root / ".plans/bugs/BUG-0002-crash.md",
               "---\nid: BUG-0002\ntype: bug\ntitle: Crash\nstatus: open\nfix: none\n---\n# C\n");
    write_file(root / ".plans/features/FEAT-0001-login/images/a.png", "png");
}

// Keeps just whether the operation succeeded; the error itself is dropped, since the test asks
// only if a failure was reported.
template <typename T>
bool ok(const RepoResult<T>& result) {
    return result.has_value();
}

// Builds the table of operations. `outside` must hold report.pdf before the attaching row runs,
// and its path is captured by value there because the row outlives this function's local variable.
std::vector<Walked> operations(const fs::path& outside) {
    const auto source = outside / "report.pdf";
    return {
        {"Set Up", [](const fs::path& root) { write_file(root / "src/main.rs", "fn main() {}\n"); },
         [](const Repo& repo) { return ok(set_up_repo(repo, std::nullopt)); }},
        {"a new item after Set Up", [](const fs::path&) {},
         [](const Repo& repo) {
             return ok(create_item(repo, ItemKind::Feature, "Search", std::nullopt));
         }},
        {"a new item", repository,
         [](const Repo& repo) {
             return ok(create_item(repo, ItemKind::Bug, "Slow", std::nullopt));
         }},
        {"a status", repository,
         [](const Repo& repo) { return ok(set_item_status(repo.root(), kItem, "done")); }},
        {"approval", repository,
         [](const Repo& repo) {
             return ok(set_approval(repo, {"FEAT-0001", "BUG-0002"}, true));
         }},
        {"converting", repository,
         [](const Repo& repo) {
             return ok(convert_to_item_folder(repo, ".plans/bugs/BUG-0002-crash.md"));
         }},
        {"attaching", repository,
         [source](const Repo& repo) { return ok(attach_file(repo, kItem, source)); }},
        {"pasting", repository,
         [](const Repo& repo) { return ok(paste_image(repo, kItem, "\x89PNG")); }},
        {"renaming an attachment", repository,
         [](const Repo& repo) {
             return ok(rename_attachment(repo, kItem, "images/a.png", "b.png"));
         }},
        {"applying a review", repository,
         [](const Repo& repo) {
             StagedMap staged;
             const std::string base = *testutil::read_file(repo.root() / "spec.md");
             // The edited file carries the bytes just read from disk next to its new text, while
             // the new item below has nullopt in that place, as no file exists for it yet.
             staged["spec.md"] =
                 StagedFile{"# Shop\n\nMore.\n", base, std::nullopt, ItemKind::Unknown};
             staged[".plans/tasks/TASK-calm-fox-AB12-tidy/README.md"] =
                 StagedFile{"---\nid: TASK-calm-fox-AB12\ntype: task\ntitle: Tidy\n---\n# Tidy\n",
                            std::nullopt, ".plans/tasks", ItemKind::Task};
             const ReviewOutcome outcome = apply_review(
                 staged, repo,
                 std::vector<ReviewDecision>{
                     {"spec.md", {0}}, {".plans/tasks/TASK-calm-fox-AB12-tidy/README.md", {0}}});
             // apply_review hands back an outcome rather than a RepoResult, so its `failed` flag
             // is turned round to fit the table's meaning of true.
             return !outcome.failed;
         }},
        {"applying a review with Set Up", [](const fs::path&) {},
         [](const Repo& repo) {
             StagedMap staged;
             staged[".plans/bugs/BUG-calm-fox-AB12-x/README.md"] =
                 StagedFile{"---\nid: BUG-calm-fox-AB12\ntype: bug\n---\n# X\n", std::nullopt,
                            ".plans/bugs", ItemKind::Bug};
             return !apply_review(staged, repo,
                                  std::vector<ReviewDecision>{
                                      {".plans/bugs/BUG-calm-fox-AB12-x/README.md", {0}}})
                         .failed;
         }},
        {"settings", [](const fs::path&) {},
         [](const Repo&) {
             Settings settings;
             settings.model = "a/b";
             // The second save is attempted only if the first one succeeded. A fault in the first
             // therefore ends the row with the repository preferences unwritten, and a later step
             // number reaches the second save.
             return ok(save_settings(settings)) && ok(save_repo_prefs("/r", {"open", 0.5}));
         }},
        {"the model caches", [](const fs::path&) {},
         [](const Repo&) {
             const fs::path folder = config_dir();
             return ok(write_model_list_file(folder / "models.json", {ModelInfo{.id = "a/b"}},
                                             1)) &&
                    ok(write_price_cache(folder / "prices.json", PriceCache{}));
         }},
        {"window preferences", [](const fs::path&) {},
         [](const Repo&) {
             Prefs prefs = default_prefs();
             prefs.favorites = {"/r"};
             // There is no result to look at, so the row returns true and sets `reports` to false.
             // The checks on the files left on disk still apply to it.
             save_prefs(prefs);
             return true;
         },
         false},
    };
}

// `text` with the time in pasted images' names ("pasted-YYYYMMDD-HHMMSS") left out: two runs
// may differ in it.
std::string without_time(std::string text) {
    static constexpr std::string_view kPasted = "pasted-";
    for (std::size_t at = text.find(kPasted); at != std::string::npos;
         at = text.find(kPasted, at + 1)) {
        const std::size_t from = at + kPasted.size();
        // The 15 characters are eight for the date, a dash and six for the time; only the length
        // and the dash are checked. "pasted-20260402-101500.png" has the dash at index 15 and
        // becomes "pasted-T.png".
        if (text.size() >= from + 15 && text[from + 8] == '-') text.replace(from, 15, "T");
    }
    return text;
}

// `text` with every id of the new form written as "ID": the ids drawn in two runs differ.
std::string without_ids(std::string text) {
    // Gives the position after the run of lowercase letters that starts at `at`, or `at` itself
    // when there is none, which the callers take as "no word here".
    const auto word_end = [&](std::size_t at) {
        while (at < text.size() && text[at] >= 'a' && text[at] <= 'z') ++at;
        return at;
    };
    for (const std::string_view prefix : {"FEAT-", "BUG-", "TASK-"})
        for (std::size_t at = text.find(prefix); at != std::string::npos;
             at = text.find(prefix, at + 1)) {
            const std::size_t adjective = at + prefix.size();
            const std::size_t dash = word_end(adjective);
            // An id of the older form such as "FEAT-0001" stops here, because a digit follows the
            // prefix and the word is empty. It stays in the text and is compared as it is.
            if (dash == adjective || dash >= text.size() || text[dash] != '-') continue;
            const std::size_t noun_end = word_end(dash + 1);
            if (noun_end == dash + 1 || noun_end + 5 > text.size() || text[noun_end] != '-')
                continue;
            // The 5 covers a dash and four more characters. In "BUG-calm-fox-AB12-x" the first
            // word ends at 8 and the second at 12, so 17 characters are replaced and "ID-x"
            // remains.
            text.replace(at, noun_end + 5 - at, "ID");
        }
    return text;
}

// What two runs of one operation may write differently left out of a snapshot.
Snapshot comparable(const Snapshot& files) {
    // Paths are rewritten as well as contents, since item folders carry the id in their names. Two
    // paths that differ only in an id or a time would share one key, and the later one would win.
    Snapshot out;
    for (const auto& [path, bytes] : files)
        out[without_ids(without_time(path))] = without_ids(without_time(bytes));
    return out;
}

bool has_temporary(const Snapshot& files) {
    for (const auto& [path, bytes] : files)
        if (path.find(".quorbel-tmp") != std::string::npos) return true;
    return false;
}

}  // namespace

// Each operation runs once without a fault to learn its starting files, its final files and its
// number of file steps. It is then repeated for every error at every step, and the files left
// behind are held against those two snapshots.
TEST(WriteFailures, NothingIsLostWhereverAWriteFails) {
    testutil::ScopedEnv date("QUORBEL_TODAY", "2026-04-02");
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "7");
    TempDir outside;
    write_file(outside / "report.pdf", "%PDF-1.4");
    for (const Walked& walked : operations(outside.path())) {
        // The whole operation once without a fault: what every file ends as.
        const auto fresh = [&](TempDir& dir) {
            // The repository and the settings folder sit side by side in the temporary folder, so
            // a single snapshot of that folder covers both.
            fs::create_directories(dir / "repo");
            walked.prepare(dir / "repo");
            return *open_repo(dir / "repo");
        };
        TempDir clean;
        testutil::ScopedEnv clean_config("QUORBEL_CONFIG_DIR", (clean / "config").string());
        const Repo clean_repo = fresh(clean);
        const Snapshot before = comparable(disk_snapshot(clean.path()));
        // Comes after the preparation, so that the count read below belongs to the operation
        // alone.
        plan_file_fault(0, {});
        ASSERT_TRUE(walked.run(clean_repo)) << walked.name;
        const std::uint64_t steps = file_operations_counted();
        const Snapshot after = comparable(disk_snapshot(clean.path()));
        // With no steps counted, the loops below would have no rounds and the row would pass
        // without testing anything.
        ASSERT_GT(steps, 0u) << walked.name;

        for (const std::error_code& error : testutil::write_failures())
            for (std::uint64_t nth = 1; nth <= steps; ++nth) {
                // A failed run may leave some files already changed, so each pair of error and
                // step starts in a folder of its own.
                TempDir dir;
                testutil::ScopedEnv config("QUORBEL_CONFIG_DIR", (dir / "config").string());
                const Repo repo = fresh(dir);
                // Planned only once the repository is ready, so that the fault strikes the
                // operation and not its preparation. It is taken back right after the run, before
                // the snapshot and the next preparation.
                plan_file_fault(nth, error);
                const bool succeeded = walked.run(repo);
                plan_file_fault(0, {});
                const std::string where = std::string(walked.name) + ", step " +
                                          std::to_string(nth) + ", " + error.message();
                if (walked.reports) {
                    EXPECT_FALSE(succeeded) << where;
                }
                const Snapshot now = comparable(disk_snapshot(dir.path()));
                EXPECT_FALSE(has_temporary(now)) << where;
                // Each file is judged on its own. If approval has rewritten the first item and
                // fails on the second, one file matches `after` and the other `before`, and both
                // pass; a half-written file matches neither.
                for (const auto& [path, bytes] : now) {
                    const auto old = before.find(path);
                    const auto made = after.find(path);
                    // Ids and dates are the same in both runs, so a finished file matches.
                    const bool as_before = old != before.end() && old->second == bytes;
                    const bool as_after = made != after.end() && made->second == bytes;
                    EXPECT_TRUE(as_before || as_after) << where << ": " << path;
                }
                // The loop above sees only files that exist. Here a file from the start may be
                // missing only if the whole operation removes it too, as happens to the old name
                // of a renamed attachment.
                for (const auto& [path, bytes] : before) {
                    EXPECT_TRUE(now.contains(path) || !after.contains(path))
                        << where << ": lost " << path;
                }
            }
    }
}
