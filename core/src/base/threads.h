// Thread helpers: an unbounded channel, a one-shot value, a watched value, named threads and a
// runtime of worker threads. Every blocking wait also ends when its stop token is triggered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

/// Waits on `cv`, locked through `lock`, until `ready()`, a stop request or `deadline`, and
/// returns whether `ready()`. Use it for every wait that a stop token ends: the stop_token
/// overloads of condition_variable_any can leave a thread waiting for good in the Windows
/// build.
template <typename Ready>
bool wait_or_stop(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  std::stop_token stop,
                  std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready);

/// An unbounded first-in-first-out queue for any number of senders and receivers.
template <typename T>
class Channel {
  public:
    /// Queues a value and wakes a receiver; false, dropping the value, once the channel is closed.
    bool send(T value);
    /// The front value when one is waiting; never blocks.
    std::optional<T> try_recv();
    /// Takes the front value, waiting while there is none; none when the channel is closed and
    /// empty or `stop` is requested while waiting.
    std::optional<T> recv(std::stop_token stop);
    /// As `recv`, and also none once `deadline` has passed; a value already waiting is taken
    /// whatever the deadline.
    std::optional<T> recv_until(std::stop_token stop,
                                std::chrono::steady_clock::time_point deadline);
    /// Refuses further values and wakes every receiver; values already queued can still be taken.
    void close();
    /// Whether the channel is closed and holds nothing more.
    bool is_finished() const;

  private:
    std::optional<T> pop_locked();

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

/// A value that is set once and taken once.
template <typename T>
class OneShot {
  public:
    /// Stores the value and wakes the waiter; false, dropping the value, when one was set before.
    bool set(T value);
    /// Takes the value when it is there; never blocks.
    std::optional<T> try_take();
    /// Takes the value, waiting until it is set; none when `stop` is requested first or the value
    /// was taken already.
    std::optional<T> wait(std::stop_token stop);

  private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::optional<T> value_;
    bool was_set_ = false;
};

/// The latest state of something that changes; readers may wait for the next change.
template <typename T>
class WatchValue {
  public:
    explicit WatchValue(T initial) : value_(std::move(initial)) {}
    /// Replaces the value and wakes every waiter.
    void set(T value);
    /// A copy of the current value.
    T get() const;
    /// How many times the value was set.
    std::uint64_t version() const;
    /// Waits until the version differs from `seen`, stores the new version in `seen` and returns
    /// the value; none when `stop` is requested first.
    std::optional<T> wait_changed(std::stop_token stop, std::uint64_t& seen);

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    T value_;
    std::uint64_t version_ = 0;
};

/// Names the calling thread for debuggers and the system's tools (shortened where the system
/// limits its length).
void set_current_thread_name(std::string_view name);

/// Starts a thread named `name` running `body` with the thread's stop token; the system's error
/// text when no thread can be started.
std::expected<std::jthread, std::string> start_named_thread(
    std::string name, std::function<void(std::stop_token)> body);

/// Runs `task` for every index below `count` on the calling thread and on the process's shared
/// helper threads (as many as the machine has cores, at most 8 in all; `serial` keeps to the
/// calling thread), and returns when every call has returned. Indexes are handed out in
/// increasing order. The first exception a call throws is thrown again here once the others are
/// done.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task,
                     bool serial = false);

/// A fixed set of threads of one name that run queued tasks in order of queueing; each task gets
/// its thread's stop token, which `shutdown` triggers.
class WorkerRuntime {
  public:
    using Task = std::function<void(std::stop_token)>;

    /// Starts `threads` threads (at least one) named `name`; the system's error text when one
    /// can't be started, in which case none is left running.
    static std::expected<std::unique_ptr<WorkerRuntime>, std::string> start(std::string name,
                                                                            std::size_t threads);
    ~WorkerRuntime();
    WorkerRuntime(const WorkerRuntime&) = delete;
    WorkerRuntime& operator=(const WorkerRuntime&) = delete;

    /// Queues a task; false once the runtime is shut down.
    bool spawn(Task task);
    /// Requests stop on every thread, drops the tasks not yet begun and waits for the running
    /// ones to return. Does nothing the second time; called from one of the runtime's own
    /// threads it does not wait for that thread.
    void shutdown();

  private:
    WorkerRuntime() = default;

    std::shared_ptr<Channel<Task>> tasks_ = std::make_shared<Channel<Task>>();
    std::vector<std::jthread> threads_;
    std::mutex shutdown_mutex_;
    bool shut_down_ = false;
};

namespace util_detail {

// mingw-w64's libstdc++ 12 loses wake-ups in std::binary_semaphore, which the destructor of a
// std::stop_callback waits on when another thread is running the callback; so a stop request
// made while a thread waits with its token could leave that thread waiting for good. There
// the token is polled instead of being waited on.
#ifdef _WIN32
inline constexpr bool kPollStopToken = true;
#else
inline constexpr bool kPollStopToken = false;
#endif
inline constexpr auto kStopPoll = std::chrono::milliseconds(50);

}  // namespace util_detail

template <typename Ready>
bool wait_or_stop(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  std::stop_token stop,
                  std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
    if (!stop.stop_possible()) {
        if (!deadline) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, *deadline, ready);
    }
    if constexpr (!util_detail::kPollStopToken) {
        if (!deadline) return cv.wait(lock, stop, ready);
        return cv.wait_until(lock, stop, *deadline, ready);
    }
    while (!ready()) {
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() || (deadline && now >= *deadline)) return false;
        auto until = now + util_detail::kStopPoll;
        if (deadline && *deadline < until) until = *deadline;
        cv.wait_until(lock, until);
    }
    return true;
}

// Notifying while the lock is held lets a waiter destroy the object as soon as it returns.

template <typename T>
bool Channel<T>::send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    ready_.notify_one();
    return true;
}

template <typename T>
std::optional<T> Channel<T>::pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
}

template <typename T>
std::optional<T> Channel<T>::try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
}

template <typename T>
std::optional<T> Channel<T>::recv(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    wait_or_stop(ready_, lock, stop, std::nullopt, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
}

template <typename T>
std::optional<T> Channel<T>::recv_until(std::stop_token stop,
                                        std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wait_or_stop(ready_, lock, stop, deadline, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
}

template <typename T>
void Channel<T>::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

template <typename T>
bool Channel<T>::is_finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
}

template <typename T>
bool OneShot<T>::set(T value) {
    std::lock_guard lock(mutex_);
    if (was_set_) return false;
    was_set_ = true;
    value_.emplace(std::move(value));
    ready_.notify_all();
    return true;
}

template <typename T>
std::optional<T> OneShot<T>::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
}

template <typename T>
std::optional<T> OneShot<T>::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    wait_or_stop(ready_, lock, stop, std::nullopt, [&] { return was_set_; });
    return std::exchange(value_, std::nullopt);
}

template <typename T>
void WatchValue<T>::set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
    changed_.notify_all();
}

template <typename T>
T WatchValue<T>::get() const {
    std::lock_guard lock(mutex_);
    return value_;
}

template <typename T>
std::uint64_t WatchValue<T>::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

template <typename T>
std::optional<T> WatchValue<T>::wait_changed(std::stop_token stop, std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    if (!wait_or_stop(changed_, lock, stop, std::nullopt, [&] { return version_ != seen; }))
        return std::nullopt;
    seen = version_;
    return value_;
}
