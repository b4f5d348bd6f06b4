// The three things a run waits on besides the network: the stop signal, the conversation lock
// that keeps an action from starting in the middle of a model switch, and the channel that
// carries the user's answers to one ask_user call.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/threads.h"

/// The stop signal: a watched boolean that also hands out a stop token, requested while the
/// value is true, so that every blocking wait of a run ends as soon as the user stops it.
class StopSignal {
  public:
    /// Sets the value; true requests stop on the current token, false starts a fresh one.
    void set(bool stop);
    /// The current value, read without waiting.
    bool get() const;
    /// A token that is requested once the value is set to true (already requested when it is).
    std::stop_token token() const;
    /// The watched value, for waiting on its changes.
    const WatchValue<bool>& watch() const { return value_; }

  private:
    WatchValue<bool> value_{false};
    mutable std::mutex mutex_;
    std::stop_source source_;
};

/// An exclusive lock whose wait ends early for a stop request. It guards nothing but its own
/// ownership: a model switch holds it while it installs a model.
class ConversationLock {
  public:
    class Guard {
      public:
        explicit Guard(ConversationLock& lock) : lock_(&lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        ConversationLock* lock_;
    };

    /// Takes the lock, waiting while another holder has it; none when `stop` is requested first.
    std::optional<Guard> acquire(std::stop_token stop);

  private:
    std::mutex mutex_;
    std::condition_variable_any released_;
    bool held_ = false;
};

/// The answers to one question set, one text per question in question order.
using Answers = std::vector<std::string>;
/// What the waiting run receives: the answers, or none when the sender went away unanswered.
using AnswerSlot = OneShot<std::optional<Answers>>;

/// The sending end of one question set's answers. Dropping it unanswered wakes the waiting run
/// with none, so emptying the pending questions ends every wait.
class AnswerSender {
  public:
    explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    AnswerSender(AnswerSender&& other) noexcept = default;
    AnswerSender& operator=(AnswerSender&& other) noexcept;
    ~AnswerSender();

    /// Hands the answers to the waiting run; later calls do nothing.
    void send(Answers answers);

  private:
    std::shared_ptr<AnswerSlot> slot_;
};
