#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>

std::expected<std::jthread, std::string> start_named_thread(
    std::string name, std::function<void(std::stop_token)> body) {
    try {
        return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
            set_current_thread_name(name);
            body(stop);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

std::expected<std::unique_ptr<WorkerRuntime>, std::string> WorkerRuntime::start(
    std::string name, std::size_t threads) {
    std::unique_ptr<WorkerRuntime> runtime(new WorkerRuntime);
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        auto thread = start_named_thread(name, [tasks = runtime->tasks_](std::stop_token stop) {
            while (auto task = tasks->recv(stop)) {
                if (stop.stop_requested()) break;
                // One failing task must not end the thread that the other tasks rely on.
                try {
                    (*task)(stop);
                } catch (...) {
                }
            }
        });
        if (!thread) {
            runtime->shutdown();
            return std::unexpected(thread.error());
        }
        runtime->threads_.push_back(std::move(*thread));
    }
    return runtime;
}

WorkerRuntime::~WorkerRuntime() {
    shutdown();
}

bool WorkerRuntime::spawn(Task task) {
    return tasks_->send(std::move(task));
}

void WorkerRuntime::shutdown() {
    std::lock_guard lock(shutdown_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    tasks_->close();
    for (auto& thread : threads_) thread.request_stop();
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
    while (tasks_->try_recv()) {
    }
}

namespace {

// One call of `run_in_parallel`: its indexes are taken one at a time by whichever thread is free.
struct ParallelJob {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* task = nullptr;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;

    /// Runs indexes until none is left.
    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            std::exception_ptr error;
            try {
                (*task)(i);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (error && !failure) failure = error;
            if (++done == count) finished.notify_all();
        }
    }
};

// Helper threads shared by every call, started on first use and kept for the life of the
// process: starting threads for each call costs more than a small call's work, most of all
// under Wine. They are never joined; they wait for work until the process ends.
class ParallelPool {
  public:
    static ParallelPool& instance() {
        static ParallelPool* pool = new ParallelPool;
        return *pool;
    }

    void offer(const std::shared_ptr<ParallelJob>& job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        ready_.notify_all();
    }

  private:
    static constexpr std::size_t kMaxHelpers = 7;

    ParallelPool() {
        const std::size_t wanted =
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxHelpers + 1) - 1;
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void serve() {
        set_current_thread_name("quorbel-parallel");
        for (;;) {
            std::shared_ptr<ParallelJob> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty(); });
                job = jobs_.front();
                // A job leaves the queue once every index is taken; until then others join it.
                if (job->next.load() >= job->count) {
                    jobs_.pop_front();
                    continue;
                }
            }
            job->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<ParallelJob>> jobs_;
};

}  // namespace

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task, bool serial) {
    if (count == 0) return;
    auto job = std::make_shared<ParallelJob>();
    job->count = count;
    job->task = &task;
    if (!serial && count > 1) ParallelPool::instance().offer(job);
    // The calling thread works too, so a call made from a helper, or while every helper is
    // busy, still finishes.
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->count; });
    if (job->failure) std::rethrow_exception(job->failure);
}
