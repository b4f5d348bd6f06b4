/*
 * Checks the blocking and threading helpers by setting a waiter against a second thread that
 * sends, closes or requests stop a little later. The waits return an empty optional when they end
 * without a value, so the tests tell delivery from stop, close and deadline by that result. An
 * empty stop token, written {}, can never be stopped, so such a wait must end for another reason.
 * Tasks capture test locals by reference, so the tests wait for them or shut the runtime down
 * before those locals go away.
 */
#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

using namespace std::chrono_literals;

namespace {

// Requests stop on `source` from another thread after `delay`.
std::jthread stop_later(std::stop_source source, std::chrono::milliseconds delay) {
    // The lambda's copy of source shares its stop state with the caller's, so the request reaches
    // tokens taken from either. The caller must keep the returned jthread: its destructor joins,
    // and a discarded one would block right there until the delay is over.
    return std::jthread([source, delay]() mutable {
        std::this_thread::sleep_for(delay);
        source.request_stop();
    });
}

}  // namespace

TEST(Channel, DeliversInOrderAndTryRecvNeverBlocks) {
    Channel<int> channel;
    EXPECT_FALSE(channel.try_recv());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel.send(i));
    EXPECT_EQ(channel.try_recv(), 0);
    EXPECT_EQ(channel.recv({}), 1);
    // The deadline has already passed, yet a queued item is still delivered: the queue counts
    // before the clock.
    EXPECT_EQ(channel.recv_until({}, std::chrono::steady_clock::now() - 1s), 2);
    EXPECT_FALSE(channel.try_recv());
}

TEST(Channel, RecvWaitsForASenderOnAnotherThread) {
    Channel<std::string> channel;
    // Declared after channel, so it is joined before the channel is destroyed. The sleep makes it
    // likely that recv is already waiting when the value comes.
    std::jthread sender([&] {
        std::this_thread::sleep_for(20ms);
        channel.send("hello");
    });
    EXPECT_EQ(channel.recv({}), "hello");
}

TEST(Channel, StopEndsABlockedRecv) {
    Channel<int> channel;
    std::stop_source source;
    auto stopper = stop_later(source, 20ms);
    EXPECT_FALSE(channel.recv(source.get_token()));
    std::stop_source second;
    auto second_stopper = stop_later(second, 20ms);
    // The deadline is an hour away, so a prompt empty result can come only from the stop request.
    EXPECT_FALSE(channel.recv_until(second.get_token(), std::chrono::steady_clock::now() + 1h));
}

// A stop request racing with the waiter's wake-up once left the waiter blocked for good in the
// Windows build; it takes a few dozen tries to see.
// The receiver runs on a thread of its own that owns what it touches, so a receiver that stays
// blocked fails the test after a bounded wait instead of hanging the suite.
TEST(Channel, EveryStopOfABlockedReceiverEndsIt) {
    for (int i = 0; i < 30; ++i) {
        // Shared ownership, because the thread is detached: if it stays blocked after the test has
        // failed, its channel and promise must still exist.
        const auto channel = std::make_shared<Channel<int>>();
        std::stop_source stop;
        auto received = std::make_shared<std::promise<std::optional<int>>>();
        std::future<std::optional<int>> result = received->get_future();
        std::thread([channel, token = stop.get_token(), received] {
            received->set_value(channel->recv(token));
        }).detach();
        // Gives the receiver time to enter its wait, so that the stop meets a blocked thread and
        // not one that has yet to call recv.
        std::this_thread::sleep_for(2ms);
        stop.request_stop();
        // ASSERT leaves the test on a timeout; calling get() on a result that never comes would
        // block.
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready)
            << "try " << i << ": the stopped receiver is still blocked";
        EXPECT_FALSE(result.get()) << "try " << i;
    }
}

TEST(Channel, RecvUntilGivesUpAtTheDeadline) {
    Channel<int> channel;
    const auto start = std::chrono::steady_clock::now();
    // The deadline is counted from start, so the check below catches an early return. There is no
    // upper limit, which a busy machine could exceed.
    EXPECT_FALSE(channel.recv_until({}, start + 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Channel, CloseWakesReceiversAndKeepsWhatWasQueued) {
    Channel<int> channel;
    channel.send(7);
    channel.close();
    EXPECT_FALSE(channel.send(8));
    // Closed is not yet finished: the 7 sent before close is still queued. Taking it empties the
    // channel, and from then on recv returns empty at once.
    EXPECT_FALSE(channel.is_finished());
    EXPECT_EQ(channel.recv({}), 7);
    EXPECT_TRUE(channel.is_finished());
    EXPECT_FALSE(channel.recv({}));

    Channel<int> open;
    // The first half closed a channel nobody was waiting on; here close has to wake a receiver
    // that is already blocked.
    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        open.close();
    });
    EXPECT_FALSE(open.recv({}));
}

TEST(OneShot, IsSetOnceAndTakenOnce) {
    OneShot<std::string> shot;
    EXPECT_FALSE(shot.try_take());
    EXPECT_TRUE(shot.set("first"));
    EXPECT_FALSE(shot.set("second"));
    EXPECT_EQ(shot.try_take(), "first");
    EXPECT_FALSE(shot.try_take());
    // Once the value has been taken no other can follow, so wait must return empty at once, even
    // with a token that never stops.
    EXPECT_FALSE(shot.wait({}));
}

TEST(OneShot, WaitEndsWithTheValueOrTheStop) {
    OneShot<int> shot;
    std::jthread setter([&] {
        std::this_thread::sleep_for(20ms);
        shot.set(42);
    });
    EXPECT_EQ(shot.wait({}), 42);

    OneShot<int> never;
    std::stop_source source;
    auto stopper = stop_later(source, 20ms);
    EXPECT_FALSE(never.wait(source.get_token()));
}

TEST(WatchValue, WaitChangedSeesEachNewVersion) {
    WatchValue<std::string> model("auto");
    // The caller holds the last version it has seen, and wait_changed updates it. The first set
    // brings seen to 1.
    std::uint64_t seen = model.version();
    EXPECT_EQ(model.get(), "auto");
    std::jthread setter([&] {
        std::this_thread::sleep_for(20ms);
        model.set("fast");
    });
    EXPECT_EQ(model.wait_changed({}, seen), "fast");
    EXPECT_EQ(seen, 1u);
    model.set("slow");
    model.set("cheap");
    // Two sets passed before this wait, so seen goes from 1 to 3 and "slow" is skipped: a watcher
    // gets the latest value, not a history.
    EXPECT_EQ(model.wait_changed({}, seen), "cheap");
    EXPECT_EQ(seen, 3u);

    std::stop_source source;
    auto stopper = stop_later(source, 20ms);
    // seen is current again, so there is nothing to return and the stop has to end the wait.
    EXPECT_FALSE(model.wait_changed(source.get_token(), seen));
}

TEST(WorkerRuntime, RunsEveryTaskOnItsNamedThreads) {
    auto runtime = WorkerRuntime::start("quorbel-test", 3);
    ASSERT_TRUE(runtime) << runtime.error();
    std::atomic<int> done = 0;
    std::atomic<int> misnamed = 0;
    OneShot<bool> all_done;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE((*runtime)->spawn([&](std::stop_token) {
#ifndef _WIN32
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            // Counted before done is raised, so misnamed is complete when all_done is set.
            if (std::string(name) != "quorbel-test") ++misnamed;
#endif
            // The atomic increment gives each task its own number, so exactly one sees 30 and sets
            // the result.
            if (++done == 30) all_done.set(true);
        }));
    }
    EXPECT_TRUE(all_done.wait({}));
    EXPECT_EQ(misnamed, 0);
    (*runtime)->shutdown();
    EXPECT_FALSE((*runtime)->spawn([](std::stop_token) {}));
}

TEST(WorkerRuntime, ShutdownStopsABlockedTaskAndDropsWaitingOnes) {
    // One thread, so the second task has to queue behind the blocked first one.
    auto runtime = WorkerRuntime::start("quorbel-test", 1);
    ASSERT_TRUE(runtime);
    Channel<int> never_sent;
    OneShot<bool> started;
    std::atomic<bool> blocked_task_returned = false;
    std::atomic<bool> waiting_task_ran = false;
    (*runtime)->spawn([&](std::stop_token stop) {
        started.set(true);
        never_sent.recv(stop);
        blocked_task_returned = true;
    });
    (*runtime)->spawn([&](std::stop_token) { waiting_task_ran = true; });
    // Without this wait, shutdown could come before the first task began and drop it as a waiting
    // one.
    started.wait({});
    (*runtime)->shutdown();
    // Read straight after shutdown, so shutdown must have waited for the running task to return.
    EXPECT_TRUE(blocked_task_returned);
    EXPECT_FALSE(waiting_task_ran);
}

TEST(WorkerRuntime, SurvivesAThrowingTaskAndAShutdownFromItsOwnThread) {
    auto started = WorkerRuntime::start("quorbel-test", 1);
    ASSERT_TRUE(started);
    std::unique_ptr<WorkerRuntime> runtime = std::move(*started);
    OneShot<bool> shut_down;
    runtime->spawn([](std::stop_token) { throw std::runtime_error("task failed"); });
    // With a single worker this task runs on the thread where the previous one threw, so its
    // running shows that the exception did not end the thread. Its shutdown call must not wait for
    // its own thread.
    runtime->spawn([&](std::stop_token) {
        runtime->shutdown();
        shut_down.set(true);
    });
    EXPECT_TRUE(shut_down.wait({}));
    runtime.reset();
}

TEST(RunInParallel, RunsEveryIndexOnceAlsoWhenCalledFromItsOwnTasks) {
    constexpr std::size_t kOuter = 40;
    constexpr std::size_t kInner = 300;
    // One counter per pair: outer 2 and inner 5 use index 2 * 300 + 5 = 605. A skipped or repeated
    // call shows as a count other than 1.
    std::vector<std::atomic<int>> runs(kOuter * kInner);
    std::mutex mutex;
    run_in_parallel(kOuter, [&](std::size_t outer) {
        run_in_parallel(kInner, [&](std::size_t inner) { ++runs[outer * kInner + inner]; });
    });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);

    // The first call waits for the second, which only another thread can then run.
    if (std::thread::hardware_concurrency() > 1) {
        std::atomic<int> started{0};
        std::set<std::thread::id> pair;
        run_in_parallel(2, [&](std::size_t i) {
            ++started;
            {
                std::lock_guard lock(mutex);
                pair.insert(std::this_thread::get_id());
            }
            // Index 0 spins until index 1 has started. If both were run by one thread in turn, the
            // deadline would end the spin and pair would hold one id, a failure instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (i == 0 && started < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
        EXPECT_EQ(pair.size(), 2u);
    }

    std::vector<std::thread::id> serial;
    run_in_parallel(
        50, [&](std::size_t) { serial.push_back(std::this_thread::get_id()); }, true);
    EXPECT_EQ(std::set<std::thread::id>(serial.begin(), serial.end()),
              std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(RunInParallel, ThrowsTheFirstFailureAfterEveryCallHasReturned) {
    std::atomic<int> finished{0};
    EXPECT_THROW(run_in_parallel(200,
                                 [&](std::size_t i) {
                                     // Indices 7, 57, 107 and 157 throw, which leaves 196 of 200
                                     // to finish. The exact count shows that a failure does not
                                     // cancel the remaining calls.
                                     if (i % 50 == 7) throw std::runtime_error("task failed");
                                     ++finished;
                                 }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 196);
    run_in_parallel(0, [](std::size_t) { FAIL(); });
}
