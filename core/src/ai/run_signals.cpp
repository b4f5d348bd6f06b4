/*
 * Ends the waits of a run: releasing the conversation lock notifies its waiters, and an answer
 * sender that goes away or is overwritten fills its slot with none. The stop signal changes its
 * value before it requests stop, so a callback of that request finds the new value.
 */
#include "ai/run_signals.h"

#include "base/threads.h"

void StopSignal::set(bool stop) {
    std::stop_source requested;
    {
        std::lock_guard guard(mutex_);
        if (stop) {
            // The copy shares its stop state with the member, so stopping it reaches the tokens
            // handed out earlier.
            requested = source_;
        } else if (source_.stop_requested()) {
            // A source that was never stopped is kept, so tokens already handed out stay connected
            // when false is set again.
            source_ = std::stop_source();
        }
    }
    value_.set(stop);
    // The callbacks of a run's waits run here; none of them may find this signal's lock held.
    if (stop) requested.request_stop();
}

bool StopSignal::get() const {
    return value_.get();
}

std::stop_token StopSignal::token() const {
    std::lock_guard guard(mutex_);
    return source_.get_token();
}

ConversationLock::Guard::~Guard() {
    if (!lock_) return;
    std::lock_guard guard(lock_->mutex_);
    lock_->held_ = false;
    lock_->released_.notify_all();
}

std::optional<ConversationLock::Guard> ConversationLock::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!wait_or_stop(released_, lock, stop, std::nullopt, [&] { return !held_; }))
        return std::nullopt;
    held_ = true;
    return Guard(*this);
}

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
    if (this != &other) {
        if (slot_) slot_->set(std::nullopt);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

AnswerSender::~AnswerSender() {
    if (slot_) slot_->set(std::nullopt);
}

void AnswerSender::send(Answers answers) {
    if (!slot_) return;
    slot_->set(std::move(answers));
    slot_.reset();
}
