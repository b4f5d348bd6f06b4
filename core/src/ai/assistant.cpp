/*
 * Carries out the UI's calls on state that it shares with worker threads. Opening builds the
 * shared block and the runtime; starting a run claims the single run slot, then hands the action
 * to a thread together with the generation it belongs to. Slow work, such as reading settings,
 * spawning tasks and building or applying reviews, is done outside the state lock, so values are
 * copied or swapped out under it first.
 */
#include "ai/assistant.h"

#include "ai/mock.h"
#include "ai/model_switch.h"
#include "base/unicode.h"
#include "plan/settings.h"

namespace {

constexpr std::size_t kRuntimeThreads = 2;

}  // namespace

Assistant::Core::~Core() {
    {
        // The sink is closed before the run is woken, so whatever the run reports while it ends
        // comes after the flag is cleared.
        std::lock_guard guard(shared->sink_mutex);
        shared->sink_open = false;
    }
    // A run waits on the stop signal alone, so the signal ends it before the threads are joined.
    shared->stop.set(true);
    runtime->shutdown();
}

std::string normalize_model_setting(std::string_view setting) {
    if (is_auto_model(setting)) return "auto";
    return std::string(trim_unicode_space(setting));
}

AssistantState fresh_conversation(std::uint64_t generation) {
    AssistantState state;
    state.generation = generation;
    return state;
}

RepoResult<Assistant> open_assistant(std::string_view root, Provider provider, EventSink sink) {
    auto repo = open_repo(path_from_utf8(root));
    if (!repo) return std::unexpected(std::move(repo.error()));
    return open_assistant(*repo, std::move(provider), std::move(sink));
}

RepoResult<Assistant> open_assistant(const Repo& repo, Provider provider, EventSink sink) {
    auto runtime = WorkerRuntime::start(std::string(kAssistantThreadName), kRuntimeThreads);
    if (!runtime)
        return std::unexpected(invalid_error("Couldn't start the assistant: " + runtime.error()));

    const Settings settings = load_settings();
    auto shared = std::make_shared<AssistantShared>(path_to_string(repo.root()),
                                                    std::move(provider), repo, std::move(sink));
    // Set without web_mutex: no other thread has the shared block yet.
    shared->web_access = settings.web_access;
    shared->state.model_setting = normalize_model_setting(settings.model);
    auto core = std::make_shared<Assistant::Core>();
    core->shared = std::move(shared);
    core->runtime = std::move(*runtime);
    return Assistant(std::move(core));
}

void start_run(const Assistant& assistant, AssistantAction action) {
    AssistantShared& shared = assistant.shared();
    bool busy = false;
    std::uint64_t generation = 0;
    {
        // Testing and claiming the slot under one lock keeps two callers from both finding it
        // free. If it was taken, writing true again changes nothing, and the run that holds it
        // stays its owner.
        std::lock_guard guard(shared.state_mutex);
        busy = shared.state.run_active;
        shared.state.run_active = true;
        generation = shared.state.generation;
    }
    if (busy) {
        record_event(shared, Notice{"The assistant is still working. Stop it first, or wait for it "
                                    "to finish."});
        return;
    }
    // Clears a stop left over from an earlier run. This must follow the busy check, or a refused
    // start would cancel the stop meant for the run still ending.
    shared.stop.set(false);
    const bool spawned = assistant.runtime().spawn(
        [shared = assistant.shared_ptr(), action = std::move(action), generation](
            std::stop_token cancelled) { run_action(shared, action, generation, cancelled); });
    // Without a task nobody would free the slot, and every later start would get the busy notice.
    if (!spawned) {
        std::lock_guard guard(shared.state_mutex);
        shared.state.run_active = false;
    }
}

void stop_run(const Assistant& assistant) {
    AssistantShared& shared = assistant.shared();
    shared.stop.set(true);
    // Declared outside the locked block, so the senders are destroyed after the lock is released.
    std::map<std::uint64_t, AnswerSender> dropped;
    {
        std::lock_guard guard(shared.state_mutex);
        dropped.swap(shared.state.pending_questions);
    }
}

void answer_questions(const Assistant& assistant, std::uint64_t id, Answers answers) {
    AssistantShared& shared = assistant.shared();
    std::optional<AnswerSender> sender;
    {
        std::lock_guard guard(shared.state_mutex);
        auto found = shared.state.pending_questions.find(id);
        if (found == shared.state.pending_questions.end()) return;
        // Moved out and erased under the lock, so a second answer with the same id finds nothing;
        // the send itself happens unlocked.
        sender.emplace(std::move(found->second));
        shared.state.pending_questions.erase(found);
    }
    sender->send(std::move(answers));
}

void set_current_document(const Assistant& assistant, std::optional<std::string> path) {
    if (path && path->empty()) path.reset();
    AssistantShared& shared = assistant.shared();
    std::lock_guard guard(shared.state_mutex);
    shared.state.current_document = std::move(path);
}

bool web_access_enabled(const Assistant& assistant) {
    AssistantShared& shared = assistant.shared();
    std::lock_guard guard(shared.web_mutex);
    return shared.web_access;
}

void set_web_access(const Assistant& assistant, bool enabled) {
    AssistantShared& shared = assistant.shared();
    {
        std::lock_guard guard(shared.web_mutex);
        shared.web_access = enabled;
    }
    // Loads the settings afresh and changes one field, so the other saved settings keep their
    // values.
    Settings settings = load_settings();
    settings.web_access = enabled;
    (void)save_settings(settings);
}

std::vector<std::string> mock_request_log(const Assistant& assistant) {
    return mock_request_log(assistant.shared().provider);
}

bool stop_requested(const AssistantShared& shared) {
    return shared.stop.get();
}

bool stop_requested(const Assistant& assistant) {
    return stop_requested(assistant.shared());
}

void new_conversation(const Assistant& assistant) {
    stop_run(assistant);
    const std::string setting = normalize_model_setting(load_settings().model);
    AssistantShared& shared = assistant.shared();
    // Receives the replaced conversation, which is then destroyed after the lock is released.
    AssistantState old;
    {
        std::lock_guard guard(shared.state_mutex);
        // Counting up under the lock makes a run of the old conversation recognizable: one started
        // with generation 4 finds 5 here.
        AssistantState fresh = fresh_conversation(shared.state.generation + 1);
        fresh.current_document = shared.state.current_document;
        fresh.model_setting = setting;
        // A run that is still ending keeps the assistant busy until it has sent RunFinished.
        fresh.run_active = shared.state.run_active;
        old = std::exchange(shared.state, std::move(fresh));
    }
}

void spawn_model_switch(const Assistant& assistant) {
    assistant.runtime().spawn([shared = assistant.shared_ptr()](std::stop_token cancelled) {
        model_switch_task(shared, cancelled);
    });
}

std::optional<std::vector<ReviewFile>> pending_review(const Assistant& assistant) {
    AssistantShared& shared = assistant.shared();
    StagedMap staged;
    {
        std::lock_guard guard(shared.state_mutex);
        // A copy, so the review is built unlocked and the files stay staged for apply_review.
        staged = shared.state.staged;
    }
    auto review = build_review(staged, shared.repo.root());
    if (review.empty()) return std::nullopt;
    return review;
}

ReviewOutcome apply_review(const Assistant& assistant, std::span<const ReviewDecision> decisions) {
    AssistantShared& shared = assistant.shared();
    StagedMap taken;
    {
        std::lock_guard guard(shared.state_mutex);
        // Emptying the map first lets a run stage files while the decisions are applied, and a
        // second call can't apply the same files again.
        taken.swap(shared.state.staged);
    }
    ReviewOutcome outcome = apply_review(std::move(taken), shared.repo, decisions);
    std::lock_guard guard(shared.state_mutex);
    restage_unwritten(shared.state.staged, std::move(outcome.unwritten));
    // A moved-from container has an unspecified value; clearing it makes sure the caller gets an
    // empty one.
    outcome.unwritten.clear();
    // Replaces the earlier list, so only the latest review's conflicts are remembered.
    shared.state.changed_on_disk = outcome.changed_on_disk;
    return outcome;
}

void discard_review(const Assistant& assistant) {
    AssistantShared& shared = assistant.shared();
    // Declared before the guard and so destroyed after it, once the lock is free.
    StagedMap dropped;
    std::lock_guard guard(shared.state_mutex);
    dropped.swap(shared.state.staged);
}
