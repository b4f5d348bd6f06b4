// The repository file watcher: the system's change notifications for the repository's folder
// tree, gathered into one batch of repository-relative paths per burst of changes and handed
// to the UI thread through the process-wide list of pending changes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "plan/repo.h"

/// The changed paths of one burst: repository-relative with '/' separators, in the order first
/// seen, without duplicates, never empty. The repository root itself is the empty path.
struct ChangeBatch {
    std::vector<std::string> paths;
    /// The system lost track of changes (its buffer overflowed), so everything must be reread;
    /// `paths` then holds the root "" too.
    bool full_reload = false;
};

/// One delivery of the system's watcher.
struct WatchNotice {
    enum class Kind { Changed, Overflow, Error };
    Kind kind = Kind::Changed;
    /// For `Changed`: the changed files and folders, absolute, as the system reported them.
    std::vector<std::filesystem::path> paths;
    /// For `Error`: the system's text.
    std::string error;
};

/// Called on the watch thread after each hand-over; it only wakes the UI thread.
using ChangeCallback = std::function<void()>;

/// The system's watcher of one folder tree, delivering from a thread of its own.
class TreeWatcher {
  public:
    virtual ~TreeWatcher() = default;
    /// Ends the watcher's thread, cancels its watches and closes its channel; waits for the
    /// thread. Does nothing the second time.
    virtual void stop() = 0;

  protected:
    /// Starts the watch thread, "quorbel-notify", running `body`; the system's text when it
    /// can't be started.
    std::expected<void, std::string> start_thread(std::function<void()> body);

    std::jthread thread_;
};

/// Starts watching `root` and every folder below it, delivering into `notices`; the system's
/// error text when `root` can't be watched.
std::expected<std::unique_ptr<TreeWatcher>, std::string> watch_tree(
    const std::filesystem::path& root, std::shared_ptr<Channel<WatchNotice>> notices);

struct WatcherSlot;

/// Shared handle of a running watcher. Its watcher stops at `stop_watcher` or when the last
/// copy of the handle is released.
class RepoWatcher {
  public:
    explicit RepoWatcher(std::shared_ptr<WatcherSlot> slot) : slot_(std::move(slot)) {}
    const std::shared_ptr<WatcherSlot>& slot() const { return slot_; }

  private:
    std::shared_ptr<WatcherSlot> slot_;
};

/// Watches the repository at `root` on a thread "quorbel-watch" that hands each burst of
/// changes to `pending_changes` 300 ms after its last change and then calls `on_batch`.
/// Fails with `Invalid`: "Couldn't watch the repo: " and the watcher's error, or the system's
/// text alone when no thread can be started.
RepoResult<RepoWatcher> start_watcher(const std::filesystem::path& root, ChangeCallback on_batch);
/// Stops the watcher; a batch not yet handed over is dropped. Does nothing when stopped before.
void stop_watcher(const RepoWatcher& watcher);

/// A list of batches behind a mutex, poisoned when a holder left by an exception.
struct ChangeList {
    std::mutex mutex;
    std::vector<ChangeBatch> batches;
    bool poisoned = false;
};

/// Holds a `ChangeList` locked; releasing it by an exception poisons the list.
class ChangeListGuard {
  public:
    explicit ChangeListGuard(ChangeList& list);
    ~ChangeListGuard();
    ChangeListGuard(const ChangeListGuard&) = delete;
    ChangeListGuard& operator=(const ChangeListGuard&) = delete;

    std::vector<ChangeBatch>& batches() { return list_.batches; }
    /// Whether an earlier holder failed while holding the list.
    bool poisoned() const { return poisoned_; }

  private:
    ChangeList& list_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_;
};

/// Locks the process-wide list of batches waiting for the UI thread.
ChangeListGuard lock_pending_changes();

// The watch thread's decisions, free of threads and clocks so that they can be driven directly.

/// Whether a repository-relative path is left out of batches: the top-level `.git`, anything
/// with a component `node_modules`, `DerivedData` or `target`, and temporary files of
/// atomic writes.
bool is_ignored_change(std::string_view relative);

/// The batch being collected and when it is due.
struct ChangeCollector {
    std::filesystem::path root;  ///< canonical
    ChangeBatch batch;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// Adds the notice's paths that are neither ignored nor held already and, while the batch is
/// not empty, moves its deadline to 300 ms after `now`. Errors change nothing; an overflow asks
/// for a full reload.
void collect_notice(ChangeCollector& collector, const WatchNotice& notice,
                    std::chrono::steady_clock::time_point now);
/// The collected batch once its deadline is not after `now`, leaving the collector empty;
/// none before that or when nothing was collected.
std::optional<ChangeBatch> take_due_batch(ChangeCollector& collector,
                                          std::chrono::steady_clock::time_point now);
/// The batches as one: their paths in the order first seen without duplicates, a full reload
/// when any asks for one. Empty paths and no full reload for no batches.
ChangeBatch merge_batches(const std::vector<ChangeBatch>& batches);
/// Appends the batch to `list` (dropping it when the list is poisoned), then calls `on_batch`.
void hand_over(ChangeList& list, ChangeBatch batch, const ChangeCallback& on_batch);
