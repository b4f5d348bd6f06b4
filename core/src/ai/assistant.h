// The assistant engine of one open repository: its worker runtime, the state that the UI
// thread and the runs share, and the operations the UI calls. The UI never waits for a run: it
// starts one, reads its progress from the events, and talks back only through these calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/actions.h"
#include "ai/events.h"
#include "ai/model_choice.h"
#include "ai/models.h"
#include "ai/provider.h"
#include "ai/review.h"
#include "ai/run_signals.h"
#include "ai/staging.h"
#include "ai/stream.h"
#include "base/threads.h"
#include "plan/repo.h"

/// The model a conversation talks to, and how the header shows it.
struct ConversationModel {
    ModelInfo info;
    ModelStatus status;
};

/// One conversation, guarded by the state lock of its `AssistantShared`.
struct AssistantState {
    std::optional<ConversationModel> conversation_model{};
    /// The messages sent after the system message, in order.
    std::vector<nlohmann::json> messages{};
    std::vector<TranscriptEntry> transcript{};
    std::optional<std::string> system_prompt{};
    /// The open item or spec, repository-relative.
    std::optional<std::string> current_document{};
    /// The document whose text the conversation last carried.
    std::optional<std::string> last_context_path{};
    /// The normalized model setting `conversation_model` was resolved for.
    std::optional<std::string> model_setting{};
    std::map<std::uint64_t, AnswerSender> pending_questions{};
    StagedMap staged{};
    double total_cost = 0;
    /// From `start_run` until the run has sent its last event, across a New Chat too.
    bool run_active = false;
    bool switch_pending = false;
    /// Which conversation this is; New Chat counts it up, and whatever a run of an older one
    /// would still write is dropped.
    std::uint64_t generation = 0;
    /// Files a review couldn't write because they changed on disk; Retry asks the model to
    /// propose its changes to them again.
    std::vector<std::string> changed_on_disk{};
};

/// What the UI thread and the runtime's tasks share. Tasks hold it by reference count.
struct AssistantShared {
    AssistantShared(std::string root, Provider provider, Repo repo, EventSink event_sink)
        : root(std::move(root)),
          provider(std::move(provider)),
          repo(std::move(repo)),
          event_sink(std::move(event_sink)) {}

    const std::string root;
    const Provider provider;
    const Repo repo;
    const EventSink event_sink;
    StopSignal stop;
    std::mutex state_mutex;
    AssistantState state;
    std::atomic<std::uint64_t> next_question_set{1};
    ConversationLock conversation_lock;
    mutable std::mutex web_mutex;
    bool web_access = true;
    /// The wait between attempts of a rate-limited request.
    RetryPause retry_pause = pause_unless_stopped;
    /// Cleared when the assistant is dropped: from then on no event reaches the sink.
    std::mutex sink_mutex;
    bool sink_open = true;
};

/// A shared handle of one assistant. Dropping the last copy stops its runtime: a running task
/// is cancelled where it waits and sends nothing more, and the drop returns once every thread
/// of the runtime has ended.
class Assistant {
  public:
    AssistantShared& shared() const { return *core_->shared; }
    WorkerRuntime& runtime() const { return *core_->runtime; }
    const std::shared_ptr<AssistantShared>& shared_ptr() const { return core_->shared; }

  private:
    struct Core {
        std::shared_ptr<AssistantShared> shared;
        std::unique_ptr<WorkerRuntime> runtime;
        ~Core();
    };
    explicit Assistant(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    friend RepoResult<Assistant> open_assistant(const Repo& repo, Provider provider,
                                                EventSink sink);

    std::shared_ptr<Core> core_;
};

/// The name of the runtime's threads.
inline constexpr std::string_view kAssistantThreadName = "quorbel-assistant";

/// Starts the runtime (two threads) with an empty conversation on `repo`, whose findings it
/// shares with the window's handle; `Invalid` "Couldn't start the assistant: ..." when no thread
/// can be started.
RepoResult<Assistant> open_assistant(const Repo& repo, Provider provider, EventSink sink);
/// The same on a `Repo` of its own opened on `root`; `open_repo`'s error when that fails.
RepoResult<Assistant> open_assistant(std::string_view root, Provider provider, EventSink sink);

/// Starts `action` on the runtime and returns at once; while a run is active it only records
/// the busy notice.
void start_run(const Assistant& assistant, AssistantAction action);
/// Sets the stop signal and drops every pending question, which ends a waiting ask_user.
void stop_run(const Assistant& assistant);
/// Hands the answers to the ask_user call waiting under `id`; a stale id does nothing.
void answer_questions(const Assistant& assistant, std::uint64_t id, Answers answers);
/// Sets the open document (repository-relative); none or an empty path clears it.
void set_current_document(const Assistant& assistant, std::optional<std::string> path);
/// The web-access flag.
bool web_access_enabled(const Assistant& assistant);
/// Sets the web-access flag and saves it as the `web_access` setting (a failed save is ignored).
void set_web_access(const Assistant& assistant, bool enabled);
/// The bodies the scripted provider received, oldest first; empty for the service.
std::vector<std::string> mock_request_log(const Assistant& assistant);
/// The stop signal's current value.
bool stop_requested(const AssistantShared& shared);
bool stop_requested(const Assistant& assistant);
/// New Chat: stops the run and replaces the conversation by a fresh one that keeps only the
/// current document. A run still ending keeps the assistant busy, but writes nothing more.
void new_conversation(const Assistant& assistant);
/// Queues the model switch that follows a change of the settings.
void spawn_model_switch(const Assistant& assistant);

/// The review of every staged file, or none when nothing is staged.
std::optional<std::vector<ReviewFile>> pending_review(const Assistant& assistant);
/// Takes the staged files out and applies `decisions` (see `apply_review` over a map). What a
/// failed write left unwritten is staged again; files changed on disk are remembered for Retry.
ReviewOutcome apply_review(const Assistant& assistant, std::span<const ReviewDecision> decisions);
/// Drops every staged file.
void discard_review(const Assistant& assistant);

/// "auto" for a blank setting or "auto" in any case, else the setting trimmed.
std::string normalize_model_setting(std::string_view setting);
/// The conversation as `open_assistant` and New Chat start it, with `generation`.
AssistantState fresh_conversation(std::uint64_t generation);
