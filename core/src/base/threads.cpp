#include "base/threads.h"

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
