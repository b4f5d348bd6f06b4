/*
 * Turns the system watcher's notices into batches of changed paths for the UI thread.
 * start_watcher joins a TreeWatcher to a loop thread by a shared channel; the loop gathers notices
 * in a collector that it alone owns, and once a batch is due it appends it to the process-wide
 * list and calls the callback. The list is the state shared with the UI thread and is reached
 * through ChangeListGuard. Stopping the TreeWatcher closes the channel, which is what ends the
 * loop.
 */
#include "plan/watch.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDebounce = std::chrono::milliseconds(300);
// Only bounds the wait while no batch is pending: the loop then wakes, finds nothing due and waits
// again.
constexpr auto kIdleWait = std::chrono::seconds(3600);
constexpr std::string_view kTempSuffix = ".quorbel-tmp";

// Every watcher of the process appends to this one list, and a batch carries no mark of its
// repository.
ChangeList& pending_change_list() {
    static ChangeList list;
    return list;
}

// A deleted file can't be made canonical, so its path is kept as reported. It still lies below the
// root, because start_watcher gives watch_tree the canonical root.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

void run_watch_loop(std::shared_ptr<Channel<WatchNotice>> notices, ChangeCollector collector,
                    ChangeCallback on_batch) {
    for (;;) {
        const auto until = collector.deadline.value_or(Clock::now() + kIdleWait);
        if (auto notice = notices->recv_until({}, until)) {
            collect_notice(collector, *notice, Clock::now());
            continue;
        }
        // Tested before the due batch is taken, so a batch still pending when the channel is
        // finished is dropped.
        if (notices->is_finished()) return;
        if (auto batch = take_due_batch(collector, Clock::now()))
            hand_over(pending_change_list(), std::move(*batch), on_batch);
    }
}

}  // namespace

// Holds the running watcher for all copies of a handle; the pointer is null once stop_watcher has
// taken it. The loop thread keeps the channel but not this slot, so it doesn't hold up the
// destructor.
struct WatcherSlot {
    std::mutex mutex;
    std::unique_ptr<TreeWatcher> watcher;

    ~WatcherSlot() {
        if (watcher) watcher->stop();
    }
};

bool is_ignored_change(std::string_view relative) {
    // Only the top-level folder matches: ".gitignore" and "sub/.git/config" pass this test.
    if (relative == ".git" || relative.starts_with(".git/")) return true;
    if (relative.ends_with(kTempSuffix)) return true;
    // Compares whole components, so "src/target/x" is ignored and "src/targets/x" is not. After
    // the last component start becomes size + 1 and ends the loop. The empty root path is one
    // empty component and passes, which the overflow case relies on.
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, slash - start);
        if (part == "node_modules" || part == "DerivedData" || part == "target") return true;
        start = slash + 1;
    }
    return false;
}

void collect_notice(ChangeCollector& collector, const WatchNotice& notice, Clock::time_point now) {
    auto add = [&](std::string relative) {
        if (is_ignored_change(relative)) return;
        auto& paths = collector.batch.paths;
        if (std::find(paths.begin(), paths.end(), relative) == paths.end())
            paths.push_back(std::move(relative));
    };
    switch (notice.kind) {
        case WatchNotice::Kind::Error:
            return;
        case WatchNotice::Kind::Overflow:
            // The changes lost with the overflow can't be named; rereading everything is the only
            // way not to miss them.
            collector.batch.full_reload = true;
            add("");
            break;
        case WatchNotice::Kind::Changed:
            for (const fs::path& path : notice.paths)
                add(repo_relative_path(collector.root, canonical_or_same(path)));
            break;
    }
    // Each notice restarts the wait while paths are held: with notices at 0, 200 and 400 ms the
    // batch is due at 700 ms.
    if (!collector.batch.paths.empty()) collector.deadline = now + kDebounce;
}

std::optional<ChangeBatch> take_due_batch(ChangeCollector& collector, Clock::time_point now) {
    if (!collector.deadline || *collector.deadline > now) return std::nullopt;
    collector.deadline.reset();
    if (collector.batch.paths.empty()) return std::nullopt;
    // Swapping in a fresh batch also clears full_reload, which would otherwise carry over into the
    // next burst.
    return std::exchange(collector.batch, ChangeBatch{});
}

// Members are initialised in the order of their declaration, so the lock is held before poisoned
// is read. The count of exceptions in flight lets a guard made during unwinding tell a new
// exception from the one already under way.
ChangeListGuard::ChangeListGuard(ChangeList& list)
    : list_(list),
      lock_(list.mutex),
      poisoned_(list.poisoned),
      exceptions_(std::uncaught_exceptions()) {}

// The body runs before lock_ is destroyed, so the flag is still written under the mutex.
ChangeListGuard::~ChangeListGuard() {
    if (std::uncaught_exceptions() > exceptions_) list_.poisoned = true;
}

ChangeListGuard lock_pending_changes() {
    return ChangeListGuard(pending_change_list());
}

ChangeBatch merge_batches(const std::vector<ChangeBatch>& batches) {
    ChangeBatch merged;
    // The views point into `batches`, which stays unchanged here. Views into merged.paths could
    // dangle when that vector grows.
    std::unordered_set<std::string_view> seen;
    for (const ChangeBatch& batch : batches) {
        merged.full_reload = merged.full_reload || batch.full_reload;
        for (const std::string& path : batch.paths)
            if (seen.insert(path).second) merged.paths.push_back(path);
    }
    return merged;
}

// The inner block releases the lock before the callback runs, so the callback or the thread it
// wakes can lock the list. The callback runs even when the batch was dropped.
void hand_over(ChangeList& list, ChangeBatch batch, const ChangeCallback& on_batch) {
    {
        ChangeListGuard guard(list);
        if (!guard.poisoned()) guard.batches().push_back(std::move(batch));
    }
    if (on_batch) on_batch();
}

RepoResult<RepoWatcher> start_watcher(const fs::path& root, ChangeCallback on_batch) {
    const fs::path canonical_root = canonical_or_same(root);
    auto notices = std::make_shared<Channel<WatchNotice>>();
    auto watcher = watch_tree(canonical_root, notices);
    if (!watcher)
        return std::unexpected(invalid_error("Couldn't watch the repo: " + watcher.error()));

    ChangeCollector collector{canonical_root, {}, std::nullopt};
    auto thread = start_named_thread(
        "quorbel-watch", [notices, collector = std::move(collector),
                          on_batch = std::move(on_batch)](std::stop_token) mutable {
            run_watch_loop(std::move(notices), std::move(collector), std::move(on_batch));
        });
    // The system watcher is already delivering at this point, so it is stopped before the error is
    // returned.
    if (!thread) {
        (*watcher)->stop();
        return std::unexpected(invalid_error(thread.error()));
    }
    thread->detach();

    auto slot = std::make_shared<WatcherSlot>();
    slot->watcher = std::move(*watcher);
    return RepoWatcher(std::move(slot));
}

void stop_watcher(const RepoWatcher& watcher) {
    if (!watcher.slot()) return;
    std::lock_guard lock(watcher.slot()->mutex);
    // Moving the pointer out under the lock leaves the slot empty, so a second call or the slot's
    // destructor finds nothing to stop.
    if (auto running = std::move(watcher.slot()->watcher)) running->stop();
}

// The stop token is not passed on, so a stop request can't end `body`. The derived class must make
// it return before thread_ is joined or destroyed.
std::expected<void, std::string> TreeWatcher::start_thread(std::function<void()> body) {
    auto thread =
        start_named_thread("quorbel-notify", [body = std::move(body)](std::stop_token) { body(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
}
