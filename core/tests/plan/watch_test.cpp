/*
 * Checks how reported file changes become batches, from the ignore rule up to a running watcher.
 * The Collector tests feed notices and made-up time points straight into the collector, so its 300
 * ms quiet time is checked without sleeping. The Watcher tests write real files: the watcher puts
 * batches in a pending list outside the fixture and calls back, the callback sends on a channel,
 * and the test waits on that channel before it empties the list. Several steps in one test need
 * the earlier batch drained first, or its paths would turn up in the next one.
 */
#include "plan/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::string>;

// Folder names match whole path parts and by case: target is skipped at any depth, while targets
// and Target are not. The git folder counts at the top alone, so sub/.git/HEAD is kept. The
// temporary suffix has to end the name, which is why a.quorbel-tmp.md is kept.
TEST(WatchIgnore, SkipsTheTopGitFolderToolFoldersAndTemporaryFiles) {
    const struct {
        const char* path;
        bool ignored;
    } cases[] = {
        {".git", true},
        {".git/HEAD", true},
        {".git/refs/heads/main", true},
        {".github/workflows/ci.yml", false},
        {".gitignore", false},
        {"sub/.git/HEAD", false},
        {"node_modules", true},
        {"web/node_modules/x/index.js", true},
        {"target", true},
        {"crates/a/target/debug/a", true},
        {"a/target", true},
        {"targets/x", false},
        {"Target/x", false},
        {"DerivedData/Build", true},
        {"derivedData/Build", false},
        {".plans/features/.a.md.quorbel-tmp", true},
        {"a.quorbel-tmp.md", false},
        {"", false},
        {"docs/spec.md", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ignored_change(c.path), c.ignored) << c.path;
}

// Member order matters here: root is worked out from dir, and collector is built from root. The
// collector starts with an empty batch and no deadline.
class Collector : public testing::Test {
  protected:
    testutil::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    ChangeCollector collector{root, {}, std::nullopt};
    Clock::time_point t0 = Clock::now();

    // Builds a notice with absolute paths from relative names. An empty name stands for the root
    // folder itself, which the collector then lists as an empty string.
    WatchNotice changed(std::initializer_list<std::string> relative) {
        WatchNotice notice;
        for (const auto& r : relative) notice.paths.push_back(r.empty() ? root : dir / r);
        return notice;
    }
};

TEST_F(Collector, GathersOnePathPerFileInTheOrderFirstSeen) {
    // The fifty repeats leave one b.md, and it keeps its first place when it comes again between
    // a.md and docs/c.md. A change of the root adds the empty path but does not ask for a full
    // reload.
    for (int i = 0; i < 50; ++i) collect_notice(collector, changed({"b.md"}), t0);
    collect_notice(collector, changed({"a.md", "b.md", "docs/c.md"}), t0);
    collect_notice(collector, changed({""}), t0);
    EXPECT_EQ(collector.batch.paths, (Paths{"b.md", "a.md", "docs/c.md", ""}));
    EXPECT_FALSE(collector.batch.full_reload);
}

// The change at t0 sets the hand-over to t0 + 300 ms, so 299 ms is too early. The skipped changes
// at t0 + 200 ms move it to t0 + 500 ms: 450 ms gives nothing, and exactly 500 ms is already due.
TEST_F(Collector, HandsOverThreeHundredMillisecondsAfterTheLastChange) {
    collect_notice(collector, changed({"a.md"}), t0);
    EXPECT_FALSE(take_due_batch(collector, t0 + 299ms));
    // Changes that are skipped still put the hand-over back while something is collected.
    collect_notice(collector, changed({".git/index", "node_modules/x"}), t0 + 200ms);
    EXPECT_FALSE(take_due_batch(collector, t0 + 450ms));
    auto batch = take_due_batch(collector, t0 + 500ms);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->paths, Paths{"a.md"});
    // Taking the batch resets the collector, so a later call finds nothing to hand over, however
    // much time has passed.
    EXPECT_TRUE(collector.batch.paths.empty());
    EXPECT_FALSE(collector.deadline);
    EXPECT_FALSE(take_due_batch(collector, t0 + 10s));
}

// A skipped change can put off a deadline that is already set but can't start one; otherwise work
// inside .git or target would wake the receiver with an empty batch.
TEST_F(Collector, SkippedChangesAloneSetNoDeadline) {
    collect_notice(collector,
                   changed({".git/HEAD", "target/x", "DerivedData", "a/.a.md.quorbel-tmp"}), t0);
    EXPECT_TRUE(collector.batch.paths.empty());
    EXPECT_FALSE(collector.deadline);
}

TEST_F(Collector, ErrorsAreIgnoredAndAnOverflowAsksForAFullReload) {
    collect_notice(collector, changed({"a.md"}), t0);
    collect_notice(collector, {WatchNotice::Kind::Error, {}, "broken"}, t0 + 100ms);
    // The error at t0 + 100 ms leaves the deadline where a.md put it; had it counted as a change,
    // this would be t0 + 400 ms.
    EXPECT_EQ(collector.deadline, t0 + 300ms);

    // An overflow carries no paths of its own, so the collector adds the root as an empty path
    // behind a.md and sets full_reload. What was gathered before is kept.
    collect_notice(collector, {WatchNotice::Kind::Overflow, {}, {}}, t0 + 200ms);
    auto batch = take_due_batch(collector, t0 + 500ms);
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->full_reload);
    EXPECT_EQ(batch->paths, (Paths{"a.md", ""}));
}

TEST_F(Collector, ADeletedFileKeepsItsReportedPath) {
    testutil::write_file(dir / "gone/x.md", "x");
    // The notice is built while the file exists and collected after its folder is gone, so the
    // relative path has to come out without the file being there to resolve.
    const WatchNotice notice = changed({"gone/x.md"});
    fs::remove_all(dir / "gone");
    collect_notice(collector, notice, t0);
    EXPECT_EQ(collector.batch.paths, Paths{"gone/x.md"});
}

TEST(ChangeList, HandOverAppendsAndWakesAndAPoisonedListDropsTheBatch) {
    ChangeList list;
    int woken = 0;
    hand_over(list, {{"a.md"}, false}, [&] { ++woken; });
    EXPECT_EQ(woken, 1);
    ASSERT_EQ(list.batches.size(), 1u);
    EXPECT_EQ(list.batches[0].paths, Paths{"a.md"});

    try {
        // The guard is destroyed while the exception unwinds, and that is what marks the list as
        // poisoned.
        ChangeListGuard guard(list);
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // This temporary guard ends with the statement, before hand_over works on the same list.
    EXPECT_TRUE(ChangeListGuard(list).poisoned());
    // The callback still runs for a poisoned list, so woken rises to 2, but b.md is dropped and
    // the one earlier batch stays.
    hand_over(list, {{"b.md"}, false}, [&] { ++woken; });
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(list.batches.size(), 1u);
}

// The real watcher of the system. Wine reports no changes below the top folder, so the tests
// that need subfolders run natively only.
class Watcher : public testing::Test {
  protected:
    void SetUp() override {
        // The pending list outlives a single test, so batches left by an earlier one are thrown
        // away before the watcher starts.
        take_pending();
        // The lambda holds its own copy of the shared pointer, so the channel lives as long as the
        // callback may use it.
        auto started = start_watcher(dir.path(), [signal = signal] { signal->send(1); });
        ASSERT_TRUE(started) << started.error().message;
        watcher.emplace(std::move(*started));
    }
    void TearDown() override {
        // The watcher is empty when SetUp failed before storing it. After a test that stopped it
        // already, this is one more stop, which has to be harmless.
        if (watcher) stop_watcher(*watcher);
    }

    static std::vector<ChangeBatch> take_pending() {
        auto guard = lock_pending_changes();
        return std::exchange(guard.batches(), {});
    }

    // The batches handed over within `wait` and a quiet period after them.
    std::vector<ChangeBatch> batches_within(std::chrono::milliseconds wait) {
        // An empty result means that no signal came within the wait; the pending list isn't looked
        // at in that case.
        std::vector<ChangeBatch> batches;
        if (signal->recv_until({}, Clock::now() + wait)) {
            // The loop ends after 700 ms without a signal. That is more than twice the 300 ms
            // hand-over delay, so a burst wrongly split into two batches shows up as two.
            while (signal->recv_until({}, Clock::now() + 700ms)) {
            }
            batches = take_pending();
        }
        return batches;
    }

    void append(const std::string& relative, const std::string& text) {
        // The stream closes at the end of the statement, so every call is a separate open, write
        // and close. Binary mode keeps the bytes as given on Windows.
        std::ofstream(dir / relative, std::ios::app | std::ios::binary) << text;
    }

    // Members are destroyed in reverse order, so the watcher goes before the channel and the
    // folder it watches.
    testutil::TempDir dir;
    std::shared_ptr<Channel<int>> signal = std::make_shared<Channel<int>>();
    std::optional<RepoWatcher> watcher;
};

TEST_F(Watcher, AnAtomicWriteArrivesAsItsTargetAlone) {
    ASSERT_TRUE(write_atomic(dir / "a.md", "hello"));
    const auto batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    // The folder itself may be reported as changed too (Wine does so under load, and an overflow
    // names it): that is the root, never the temporary file.
    Paths paths = batches[0].paths;
    std::erase(paths, std::string());
    EXPECT_EQ(paths, Paths{"a.md"});
}

// The fifty appends fold into one b.md, and c.md is listed although it is gone again before the
// hand-over.
TEST_F(Watcher, ABurstOfWritesGivesOneBatch) {
    testutil::write_file(dir / "b.md", "");
    for (int i = 0; i < 50; ++i) append("b.md", "x");
    testutil::write_file(dir / "c.md", "c");
    fs::remove(dir / "c.md");
    const auto batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    // A system that loses track under the burst (its buffer overflowed, as Wine's can under
    // load) asks for a full reload instead, with the root among the paths; the names it lost
    // can't be expected.
    if (batches[0].full_reload) {
        const Paths& paths = batches[0].paths;
        EXPECT_NE(std::find(paths.begin(), paths.end(), ""), paths.end());
        return;
    }
    EXPECT_EQ(batches[0].paths, (Paths{"b.md", "c.md"}));
}

TEST_F(Watcher, ARenameReportsBothNames) {
    testutil::write_file(dir / "old.md", "x");
    // Drains the batch for creating old.md, so that the next one holds the rename alone.
    batches_within(5s);
    fs::rename(dir / "old.md", dir / "new.md");
    const auto batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].paths, (Paths{"old.md", "new.md"}));
}

TEST_F(Watcher, ChangesOnlyInSkippedFoldersGiveNoBatch) {
    fs::create_directories(dir / ".git");
    fs::create_directories(dir / "node_modules");
    testutil::write_file(dir / ".git/HEAD", "ref");
    testutil::write_file(dir / "node_modules/x.js", "x");
    // The wait must outlast the 300 ms hand-over delay, or an empty result would prove nothing.
    EXPECT_TRUE(batches_within(1500ms).empty());
}

TEST_F(Watcher, ABatchNotYetHandedOverIsDroppedAtTheStop) {
    testutil::write_file(dir / "a.md", "x");
    // Stops while a.md is still within its quiet time. The second stop checks that repeating it
    // does no harm, and b.md that later changes go unseen.
    stop_watcher(*watcher);
    stop_watcher(*watcher);
    EXPECT_TRUE(batches_within(1000ms).empty());
    testutil::write_file(dir / "b.md", "x");
    EXPECT_TRUE(batches_within(1000ms).empty());
}

#ifndef _WIN32
TEST_F(Watcher, SeesChangesInSubfoldersOldAndNew) {
    fs::create_directories(dir / "docs");
    batches_within(5s);
    testutil::write_file(dir / "docs/a.md", "x");
    // The nested folders and the file follow one another at once, so b.md may exist before its
    // folder is watched and must be reported all the same. The order isn't checked, just that the
    // four paths are there.
    fs::create_directories(dir / "new/deeper");
    testutil::write_file(dir / "new/deeper/b.md", "x");
    auto batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    for (const char* path : {"docs/a.md", "new", "new/deeper", "new/deeper/b.md"})
        EXPECT_NE(std::find(batches[0].paths.begin(), batches[0].paths.end(), path),
                  batches[0].paths.end())
            << path;
    // The new folder is watched from now on.
    testutil::write_file(dir / "new/deeper/c.md", "x");
    batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].paths, Paths{"new/deeper/c.md"});
}

TEST_F(Watcher, AFolderMovedWithinTheTreeReportsItsNewName) {
    testutil::write_file(dir / "a/x.md", "x");
    batches_within(5s);
    fs::rename(dir / "a", dir / "b");
    // Takes the batch of the move itself. The later append must then come as b/x.md alone, which
    // shows that the moved folder isn't reported under its old name a.
    batches_within(5s);
    append("b/x.md", "y");
    const auto batches = batches_within(5s);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].paths, Paths{"b/x.md"});
}
#endif

namespace {

#ifndef _WIN32
// Counts this process's threads by the name Linux gives in /proc. The kernel keeps at most 15
// characters of a thread name; quorbel-watch has 13 and fits. A thread that ends before its file
// is read leaves comm empty and isn't counted.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name;
    }
    return count;
}
#endif

}  // namespace

TEST(StartWatcher, RefusesAMissingFolderOrAFile) {
    testutil::TempDir dir;
    testutil::write_file(dir / "file.md", "x");
#ifndef _WIN32
    // Counted before the failing starts, so that a watch thread already running in the process
    // doesn't disturb the comparison; a refused start must leave none behind.
    const int watch_threads = threads_named("quorbel-watch");
#endif
    for (const fs::path& path : {dir / "missing", dir / "file.md"}) {
        auto started = start_watcher(path, [] {});
        ASSERT_FALSE(started) << path;
        EXPECT_EQ(started.error().kind, RepoErrorKind::Invalid);
        EXPECT_TRUE(started.error().message.starts_with("Couldn't watch the repo: "))
            << started.error().message;
    }
#ifndef _WIN32
    EXPECT_EQ(threads_named("quorbel-watch"), watch_threads);
#endif
}

TEST(StartWatcher, ReleasingTheLastHandleStopsTheWatcher) {
    testutil::TempDir dir;
    auto signal = std::make_shared<Channel<int>>();
    {
        auto started = start_watcher(dir.path(), [signal] { signal->send(1); });
        // The handle goes out of scope here without a call to stop_watcher, so the missing signal
        // below must come from its destruction.
        ASSERT_TRUE(started);
    }
    testutil::write_file(dir / "a.md", "x");
    EXPECT_FALSE(signal->recv_until({}, Clock::now() + 1000ms));
}
