/*
 * Carries one assistant action from its start event to its finish event. run_action builds the
 * scope, perform picks the document, checks the action, readies the model and hands over to the
 * conversation loop, and finish_run publishes the review and releases the run. The steps share one
 * conversation state, reached through with_conversation or under state_mutex. A stopped run comes
 * back as an empty success rather than an error, so callers test the stop token themselves before
 * going on.
 */
#include "ai/actions.h"

#include "ai/assistant.h"
#include "ai/model_switch.h"
#include "ai/prompts.h"
#include "ai/run_loop.h"
#include "base/json_io.h"
#include "plan/attachments.h"
#include "plan/item_list.h"
#include "plan/keystore.h"
#include "plan/settings.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// Fills the scope's key when the provider is a mock, so such a run neither loads a stored key nor
// fails for lack of one.
constexpr std::string_view kMockApiKey = "mock";

AiResult<void> fail(AiErrorKind kind, std::string message) {
    return std::unexpected(new_ai_error(kind, std::move(message)));
}

std::string item_name(const Item& item) {
    return item.id ? *item.id : item.title;
}

// A path that safe_join refuses counts as not a spec, so the caller treats it as an item.
bool is_spec_document(const AssistantShared& shared, const std::string& document) {
    auto file = safe_join(shared.repo.root(), document);
    return file && is_spec_file(shared.repo.root(), *file);
}

// The checks of the action and the API key, in the order the user should hear of them.
AiResult<void> check_preconditions(RunScope& scope, ActionKind kind,
                                   const std::optional<std::string>& document, bool is_spec) {
    AssistantShared& shared = scope.shared;
    // Progress is checked against a single approved item, so a spec is turned away just as a
    // missing selection is. An item with no approved field counts as not approved.
    if (kind == ActionKind::CheckProgress) {
        if (!document || is_spec)
            return fail(AiErrorKind::Other, "Select an item to check its progress.");
        auto item = open_item(shared.repo, *document);
        if (!item) return fail(AiErrorKind::Other, item.error().message);
        if (!item->approved.value_or(false))
            return fail(AiErrorKind::NotApproved,
                        item_name(*item) +
                            " isn't approved for implementation, so its progress can't be checked. "
                            "Approve it first (Item \u203A Approve for Implementation).");
    }
    // These two checks are what let perform dereference the document for Complete and Expand.
    // Chat, CheckFolder and Retry pass without a document.
    if (kind == ActionKind::Complete && !document)
        return fail(AiErrorKind::Other, "Select an item or a spec to complete with AI.");
    if (kind == ActionKind::Expand && !document)
        return fail(AiErrorKind::Other, "Select an item or a spec to expand.");
    // The key comes last, so a user with both a wrong selection and no key hears about the
    // selection first. A loaded key is moved into the scope, where run_action wipes it after the
    // action.
    if (as_mock(shared.provider)) {
        scope.api_key = kMockApiKey;
    } else if (auto key = load_api_key()) {
        scope.api_key = std::move(key->text);
    } else {
        return std::unexpected(no_key_error());
    }
    return {};
}

// Resolves the conversation's model and builds its system prompt, once per conversation.
AiResult<void> ensure_model(const RunScope& scope, const std::optional<std::string>& document) {
    AssistantShared& shared = scope.shared;
    bool has_model = false;
    {
        // Waits for a model switch that holds this lock, such as the one in finish_run, so the
        // check sees its outcome. The lock is given up at the end of the block, before the model
        // is resolved. Getting no lock means the run was stopped, which perform notices after this
        // returns.
        auto held = shared.conversation_lock.acquire(scope.stop);
        if (!held) return {};
        if (!with_conversation(scope, [&](AssistantState& state) {
                has_model = state.conversation_model.has_value();
            }))
            return {};
    }
    if (has_model) return {};

    const Settings settings = load_settings();
    auto resolved = resolve_conversation_model(shared.provider, config_dir(), settings,
                                               now_unix_seconds(), scope.stop);
    // What a stopped resolution found (a cached guess, a placeholder) must not become the
    // conversation's model; the next action resolves again.
    if (scope.stop.stop_requested()) return {};
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (resolved->status.note) record_run_event(scope, Notice{*resolved->status.note});
    record_run_event(scope, ModelResolved{resolved->status});
    std::string prompt = build_system_prompt(
        shared.repo.root(), document ? std::optional<std::string_view>(*document) : std::nullopt,
        today());
    // The model and its prompt are stored in one step, because a conversation that has a model
    // skips this function from then on and would never get a prompt later.
    with_conversation(scope, [&](AssistantState& state) {
        state.conversation_model = ConversationModel{resolved->info, resolved->status};
        state.model_setting = normalize_model_setting(settings.model);
        state.system_prompt = std::move(prompt);
    });
    return {};
}

// Adds the user's entry and message, then runs the loop for `document`.
AiResult<void> ask(const RunScope& scope, const std::optional<std::string>& document,
                   std::string entry, std::string_view text) {
    // The entry is what the transcript shows and the text is what the model receives. For Complete
    // the entry is "Complete with AI" while the text is the whole prompt.
    if (!with_conversation(scope, [&](AssistantState& state) {
            push_user_entry(state, std::move(entry));
            build_context_message(state, scope.shared, document, text);
        }))
        return {};
    return run_conversation_loop(document, scope);
}

// Runs the loop once per open, approved item, all within the same conversation. The first error
// ends the check and leaves the remaining items unchecked.
AiResult<void> check_folder(const RunScope& scope, const std::string& folder) {
    with_conversation(
        scope, [&](AssistantState& state) { push_user_entry(state, "Check Folder " + folder); });
    auto listed = list_items_filtered(scope.shared.repo, folder, ItemFilter::Open);
    if (!listed) return fail(AiErrorKind::Other, listed.error().message);
    std::vector<Item> items;
    for (Item& item : *listed)
        if (item.approved.value_or(false)) items.push_back(std::move(item));
    if (items.empty()) {
        record_run_event(scope, Notice{folder + " has no open, approved items to check."});
        return {};
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (scope.stop.stop_requested()) return {};
        const Item& item = items[i];
        record_run_event(
            scope, Notice{"Checking " + item_name(item) + " (" + std::to_string(i + 1) + " of " +
                          std::to_string(items.size()) + ")"});
        const std::optional<std::string> path = item.path;
        // Passing the item's own path makes build_context_message attach that item's text when the
        // previous message was about another one.
        if (!with_conversation(scope, [&](AssistantState& state) {
                build_context_message(state, scope.shared, path, check_progress_prompt(item.path));
            }))
            return {};
        if (auto done = run_conversation_loop(path, scope); !done) return done;
    }
    return {};
}

// Has three outcomes. If the last message is from the user or a tool, the model still owes an
// answer and the loop resumes with no new message. Otherwise, files noted as changed on disk lead
// to a new message about them. With neither, a notice says so.
AiResult<void> retry(const RunScope& scope, const std::optional<std::string>& document) {
    std::string last_role;
    std::vector<std::string> changed;
    with_conversation(scope, [&](AssistantState& state) {
        if (!state.messages.empty()) {
            if (const Json* role = json_member(state.messages.back(), "role");
                role && role->is_string())
                last_role = role->get<std::string>();
        }
        // The list is taken only when it will be used, but cleared either way, so a second retry
        // doesn't report the same files again.
        if (last_role != "user" && last_role != "tool") changed = std::move(state.changed_on_disk);
        state.changed_on_disk.clear();
    });
    if (last_role == "user" || last_role == "tool") return run_conversation_loop(document, scope);
    if (!changed.empty()) {
        // The files changed since the model read them: send the document's new text again.
        if (!with_conversation(scope, [&](AssistantState& state) {
                // Forgetting the last path forces the document's text into the message even though
                // the document itself is the same.
                state.last_context_path.reset();
                build_context_message(state, scope.shared, document,
                                      changed_on_disk_prompt(changed));
            }))
            return {};
        return run_conversation_loop(document, scope);
    }
    record_run_event(scope, Notice{"There is nothing to retry."});
    return {};
}

AiResult<void> perform(RunScope& scope, const AssistantAction& action) {
    AssistantShared& shared = scope.shared;
    std::optional<std::string> document;
    // The document is read once here, so the whole action works on the same one even if the
    // selection changes meanwhile. Retry keeps the changed files because it reports them; other
    // actions drop them.
    with_conversation(scope, [&](AssistantState& state) {
        document = state.current_document;
        if (action.kind != ActionKind::Retry) state.changed_on_disk.clear();
    });
    const bool is_spec = document && is_spec_document(shared, *document);

    if (auto checked = check_preconditions(scope, action.kind, document, is_spec); !checked)
        return checked;
    if (auto ready = ensure_model(scope, document); !ready) return ready;
    // ensure_model also returns success when it was stopped before setting a model, so the loop
    // must not start without this test.
    if (scope.stop.stop_requested()) return {};

    switch (action.kind) {
        case ActionKind::Chat:
            return ask(scope, document, action.text, action.text);
        case ActionKind::Complete:
            return ask(scope, document, "Complete with AI", complete_prompt(*document, is_spec));
        case ActionKind::Expand: {
            const std::string instruction =
                expand_instruction_text(load_settings().expand_instruction);
            return ask(scope, document, instruction, expand_prompt(*document, instruction));
        }
        case ActionKind::CheckProgress:
            return ask(scope, document, "Check Progress", check_progress_prompt(*document));
        case ActionKind::CheckFolder:
            // For this action the text holds the folder, where for Chat it holds the user's
            // message.
            return check_folder(scope, action.text);
        case ActionKind::Retry:
            return retry(scope, document);
    }
    return {};
}

void finish_run(const RunScope& scope, const AiResult<void>& result) {
    AssistantShared& shared = scope.shared;
    // A cancelled run records nothing more and leaves the run state alone.
    if (scope.cancelled.stop_requested()) return;
    // Read before the diffs are built, so a stop requested during that work isn't reported as
    // having ended the run.
    const bool stopped = stop_requested(shared);
    if (!result) record_run_event(scope, RunError{result.error()});

    // The diffs are made off the lock: the UI may ask for the state meanwhile.
    StagedMap staged;
    with_conversation(scope, [&](AssistantState& state) { staged = state.staged; });
    std::vector<ReviewFile> review = build_review(staged, shared.repo.root());
    if (!review.empty()) record_run_event(scope, ReviewReady{std::move(review)});

    // The pending switch is tested and run_active cleared under one lock, so no request can slip
    // in between. The flag is cleared before switching, so a request made during the switch gets
    // its own pass. With one request, the first pass switches and the second ends the run.
    for (;;) {
        bool pending = false;
        {
            std::lock_guard guard(shared.state_mutex);
            AssistantState& state = shared.state;
            if (state.generation == scope.generation && state.switch_pending) {
                state.switch_pending = false;
                pending = true;
            } else {
                state.run_active = false;
            }
        }
        if (!pending) break;
        // Waits on the cancel token rather than the stop token, so a run the user stopped still
        // carries out the pending switch.
        auto held = shared.conversation_lock.acquire(scope.cancelled);
        if (!held) return;
        switch_conversation_model(shared, scope.cancelled);
    }
    record_run_event(scope, RunFinished{stopped});
}

}  // namespace

std::string_view action_name(ActionKind kind) {
    switch (kind) {
        case ActionKind::Chat:
            return "chat";
        case ActionKind::Complete:
            return "complete";
        case ActionKind::Expand:
            return "expand";
        case ActionKind::CheckProgress:
            return "check-progress";
        case ActionKind::CheckFolder:
            return "check-folder";
        case ActionKind::Retry:
            return "retry";
    }
    return "chat";
}

// Puts the document's text ahead of the request only when the document differs from the last one
// sent. After "a.md", another request on "a.md" sends the request alone, while one on "b.md" sends
// that file's text first. The caller must already have access to the state.
void build_context_message(AssistantState& state, const AssistantShared& shared,
                           const std::optional<std::string>& document, std::string_view text) {
    std::string content;
    if (document && state.last_context_path != document) {
        const fs::path& root = shared.repo.root();
        auto file = safe_join(root, *document);
        std::string body;
        if (file) {
            // A file that can't be read leaves the body empty; the message is still built and the
            // path still remembered.
            if (auto read = read_text_file(*file)) body = std::move(*read);
        }
        const bool spec = file && is_spec_file(root, *file);
        content = document_context_text(spec ? "spec" : "item", *document, body);
        state.last_context_path = *document;
    }
    content += text;
    state.messages.push_back({{"role", "user"}, {"content", std::move(content)}});
}

void push_user_entry(AssistantState& state, std::string text) {
    state.transcript.push_back({"user", std::move(text)});
}

// Holding the shared pointer by value keeps the state alive for the whole run, since the scope has
// only a reference to it.
void run_action(std::shared_ptr<AssistantShared> shared, AssistantAction action,
                std::uint64_t generation, std::stop_token cancelled) {
    // The run waits on the stop signal's own token: dropping the assistant sets that signal
    // before it shuts the runtime down. Joining the two tokens through stop callbacks would
    // make the run's end wait on a callback running on the stopping thread, which the
    // Windows runtime library can leave waiting for good.
    RunScope scope{.shared = *shared,
                   .generation = generation,
                   .stop = shared->stop.token(),
                   .cancelled = cancelled,
                   .api_key = {}};
    record_run_event(scope, RunStarted{std::string(action_name(action.kind))});
    const AiResult<void> result = perform(scope, action);
    // The key is wiped as soon as the action is over, whatever its result, because finish_run
    // doesn't use it.
    wipe_secret(scope.api_key.data(), scope.api_key.size());
    finish_run(scope, result);
}
