// The stand-in's own threads: created with the system's call so that they can be waited for
// while this thread still answers the messages other threads send it (a page's window lives on
// another thread and may send to its parent's thread while that one waits), and a queue of
// tasks run in order on one of them.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace standin {

class Thread {
  public:
    Thread() = default;
    explicit Thread(std::function<void()> body);
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread& operator=(Thread&& other) noexcept;

    DWORD id() const { return id_; }
    bool running() const { return handle_ != nullptr; }
    /// Waits for the thread to end, handling the messages sent to this thread meanwhile.
    void join();

  private:
    static DWORD WINAPI start(LPVOID body);
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

/// Runs queued tasks in order on a thread of its own until it is stopped.
class TaskQueue {
  public:
    TaskQueue();
    ~TaskQueue() { stop(); }
    /// Queues `task`; dropped once the queue is stopping.
    void push(std::function<void()> task);
    /// Lets the queued tasks finish and ends the thread.
    void stop();
    bool on_queue_thread() const { return GetCurrentThreadId() == thread_.id(); }

  private:
    void run();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    Thread thread_;
};

}  // namespace standin
