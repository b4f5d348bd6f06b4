/*
 * Runs a callable on a thread made with CreateThread, and builds a task queue on one such thread.
 * push hands tasks over under the mutex, run takes them from the front and calls them unlocked, so
 * a task may itself push. After stop, run drains what is queued before it returns.
 */
#include "thread.h"

#include <memory>
#include <utility>

namespace standin {

Thread::Thread(std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    handle_ = CreateThread(nullptr, 0, start, owned, 0, &id_);
    // start frees the body; if no thread was made, nobody else would.
    if (!handle_) delete owned;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    join();
    handle_ = std::exchange(other.handle_, nullptr);
    id_ = std::exchange(other.id_, 0);
    return *this;
}

DWORD WINAPI Thread::start(LPVOID body) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return 0;
}

void Thread::join() {
    if (!handle_) return;
    if (GetCurrentThreadId() != id_) {
        while (MsgWaitForMultipleObjects(1, &handle_, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            MSG msg;
            // Nothing is removed: the peek itself dispatches pending sent messages, and posted
            // ones stay queued.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    CloseHandle(std::exchange(handle_, nullptr));
    id_ = 0;
}

// thread_ is declared last, so run finds the other members already built.
TaskQueue::TaskQueue() : thread_([this] { run(); }) {}

void TaskQueue::push(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void TaskQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace standin
