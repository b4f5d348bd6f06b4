// Times the reload that the watcher's batch causes after item files change outside the program,
// on a generated repository of 10,000 items, against a full reading of the repository (its scan
// and its item list) in the same run. The batch is the real watcher's, merged and applied as the
// window's drain applies it. The last lines are the ratios of one changed item's reload and of a
// thousand changed items' reload to the full reading.
//
//   bench_reload_repo [FOLDER]   (FOLDER: where to build the repository; a temporary one if none)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "plan/item_index.h"
#include "plan/watch.h"
#include "plan_repo_generator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool watcher_missed = false;

/// Waits for the watcher's batches until every path of `wanted` has come, and merges them. Wine
/// reports no changes in subfolders; when nothing comes in time, the batch names the changed
/// files as the watcher would.
ChangeBatch wait_for_batches(std::mutex& mutex, std::condition_variable& woken,
                             const std::vector<std::string>& wanted) {
    std::vector<ChangeBatch> batches;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            ChangeListGuard pending = lock_pending_changes();
            for (ChangeBatch& batch : pending.batches()) batches.push_back(std::move(batch));
            pending.batches().clear();
        }
        ChangeBatch merged = merge_batches(batches);
        const bool complete =
            merged.full_reload || std::all_of(wanted.begin(), wanted.end(), [&](const auto& path) {
                return std::find(merged.paths.begin(), merged.paths.end(), path) !=
                       merged.paths.end();
            });
        if (complete) return merged;
        if (Clock::now() > deadline) {
            watcher_missed = true;
            batches.push_back(ChangeBatch{wanted});
            return merge_batches(batches);
        }
        std::unique_lock lock(mutex);
        woken.wait_for(lock, std::chrono::milliseconds(100));
    }
}

/// Changes the status line of an item file the way an editor saving it would.
void change_item(const fs::path& file, int round) {
    std::string text = read_text_file(file).value_or("");
    const std::size_t at = text.find("\npriority: ");
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, std::string("priority: ") + (round % 2 ? "high" : "low"));
    bench::must(write_atomic(file, text));
}

}  // namespace

int main(int argc, char** argv) {
    const bool temporary = argc < 2;
    const fs::path folder =
        temporary ? fs::temp_directory_path() / "quorbel-bench-reload-repo" : fs::path(argv[1]);
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("building the repository in %s\n", folder.string().c_str());
    const bench::GeneratedRepo generated = bench::generate_plan_repo(folder);
    const RepoResult<Repo> repo = open_repo(generated.root);
    if (!repo) {
        std::fprintf(stderr, "%s\n", repo.error().message.c_str());
        return 1;
    }

    std::optional<RepoIndex> index = RepoIndex::read(*repo);
    std::vector<double> full_times;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        std::optional<RepoIndex> fresh = RepoIndex::read(*repo);
        full_times.push_back(ms_since(start));
    }
    const double full_ms = median(full_times);

    std::mutex mutex;
    std::condition_variable woken;
    const RepoResult<RepoWatcher> watcher = start_watcher(generated.root, [&] {
        std::lock_guard lock(mutex);
        woken.notify_all();
    });
    if (!watcher) {
        std::fprintf(stderr, "%s\n", watcher.error().message.c_str());
        return 1;
    }

    std::vector<double> one_times;
    std::size_t one_read = 0;
    bool one_whole = false;
    for (int round = 0; round < 7; ++round) {
        const fs::path& file = generated.item_files[(round * 1237) % generated.item_files.size()];
        change_item(file, round);
        const ChangeBatch batch =
            wait_for_batches(mutex, woken, {repo_relative_path(generated.root, file)});
        const auto start = Clock::now();
        one_whole = index->refresh(*repo, batch.paths, batch.full_reload) || one_whole;
        one_times.push_back(ms_since(start));
        one_read = std::max(one_read, index->files_read());
    }
    const double one_ms = median(one_times);

    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < 1000; ++i) {
        const fs::path& file = generated.item_files[(i * 7) % generated.item_files.size()];
        change_item(file, 1);
        wanted.push_back(repo_relative_path(generated.root, file));
    }
    const ChangeBatch thousand = wait_for_batches(mutex, woken, wanted);
    auto start = Clock::now();
    const bool thousand_whole = index->refresh(*repo, thousand.paths, thousand.full_reload);
    const double thousand_ms = ms_since(start);
    const std::size_t thousand_read = index->files_read();
    stop_watcher(*watcher);

    std::printf("items: %zu\n", index->items().size());
    if (watcher_missed)
        std::printf("the watcher reported nothing in time; the batches named the changed files\n");
    std::printf("full reading (scan and list): %.1f ms\n", full_ms);
    std::printf("reload after one changed item: %.2f ms (%zu file read%s)\n", one_ms, one_read,
                one_whole ? ", whole repository read" : "");
    std::printf("reload after 1,000 changed items (%zu paths%s): %.1f ms (%zu files read%s)\n",
                thousand.paths.size(), thousand.full_reload ? ", full reload" : "", thousand_ms,
                thousand_read, thousand_whole ? ", whole repository read" : "");
    if (temporary) fs::remove_all(folder, ec);
    std::printf("ratio one item: %.3f\n", one_ms / full_ms);
    std::printf("ratio 1,000 items: %.2f\n", thousand_ms / full_ms);
    return 0;
}
