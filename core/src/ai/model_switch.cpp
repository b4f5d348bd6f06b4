/*
 * Carries a changed model setting over to the current conversation. model_switch_task decides
 * under the state mutex what the change calls for and acts after releasing it.
 * switch_conversation_model resolves the model without that mutex, then takes it again and
 * installs the result only if the conversation's generation is unchanged. Progress and failures
 * reach the panel as recorded events, and the conversation lock is held throughout.
 */
#include "ai/model_switch.h"

#include "ai/assistant.h"
#include "base/json_io.h"
#include "plan/settings.h"

namespace {

std::string target_name(const Settings& settings) {
    return is_auto_model(settings.model) ? std::string("Auto")
                                         : normalize_model_setting(settings.model);
}

ModelLabel label_event(const Settings& settings) {
    return ModelLabel{model_setting_label(settings.model), is_auto_model(settings.model)};
}

}  // namespace

// Takes no lock itself, so the caller must hold the state mutex, as the switch below does. A
// prompt of 2,000 bytes and messages of 6,003 give 8,003 / 4 = 2,000, rounded down.
std::uint64_t conversation_size_estimate(const AssistantState& state) {
    std::uint64_t bytes = state.system_prompt ? state.system_prompt->size() : 0;
    for (const auto& message : state.messages) bytes += compact_json(message).size();
    return bytes / 4;
}

void model_switch_task(std::shared_ptr<AssistantShared> shared, std::stop_token cancelled) {
    // `held` lives until the function returns, which gives switch_conversation_model the
    // conversation lock it requires.
    auto held = shared->conversation_lock.acquire(cancelled);
    if (!held) return;
    const Settings settings = load_settings();
    {
        // Web access is taken over before the models are compared, so it changes even when the
        // model doesn't.
        std::lock_guard guard(shared->web_mutex);
        shared->web_access = settings.web_access;
    }
    const std::string setting = normalize_model_setting(settings.model);
    // The choice is carried out of the locked block because switch_conversation_model locks the
    // state mutex itself.
    enum class Next { Nothing, Label, Defer, Switch } next = Next::Nothing;
    {
        std::lock_guard guard(shared->state_mutex);
        AssistantState& state = shared->state;
        if (state.model_setting == setting) {
            next = Next::Nothing;
        } else if (!state.conversation_model) {
            // There is no model to replace, so storing the setting and showing its label is
            // enough.
            state.model_setting = setting;
            next = Next::Label;
        } else if (state.run_active) {
            // model_setting keeps its old value here. Were it updated now, the later switch would
            // find the settings equal and return without doing anything.
            state.switch_pending = true;
            next = Next::Defer;
        } else {
            next = Next::Switch;
        }
    }
    if (cancelled.stop_requested()) return;
    switch (next) {
        case Next::Nothing:
            break;
        case Next::Label:
            record_event(*shared, label_event(settings));
            break;
        case Next::Defer:
            record_event(*shared,
                         Notice{"Switching to " + target_name(settings) + " after this reply."});
            break;
        case Next::Switch:
            switch_conversation_model(*shared, cancelled);
            break;
    }
}

void switch_conversation_model(AssistantShared& shared, std::stop_token cancelled) {
    // Settings are loaded again, so a deferred switch follows what they say when it runs.
    const Settings settings = load_settings();
    const std::string setting = normalize_model_setting(settings.model);
    std::string current_id;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(shared.state_mutex);
        AssistantState& state = shared.state;
        if (state.model_setting == setting) return;
        if (!state.conversation_model) {
            state.model_setting = setting;
            generation = state.generation;
        } else {
            current_id = state.conversation_model->info.id;
            generation = state.generation;
        }
    }
    // An empty id means the conversation had no model; its setting is already stored, and only the
    // label is left to report.
    if (current_id.empty()) {
        if (!cancelled.stop_requested()) record_event(shared, label_event(settings));
        return;
    }

    const std::string target = target_name(settings);
    // Leaves both the model and model_setting alone, so a later attempt still sees a difference
    // and tries again.
    const auto failed = [&](AiErrorKind kind, const std::string& message) {
        record_event(shared, RunError{new_ai_error(
                                 kind, "Couldn't switch to " + target + ": " + message +
                                           " The conversation stays on " + current_id + ".")});
    };
    // May wait on the network, so the state mutex isn't held across it.
    auto resolved = resolve_conversation_model(shared.provider, config_dir(), settings,
                                               now_unix_seconds(), cancelled);
    // Tested before the error, so a cancelled fetch isn't reported as a failed switch.
    if (cancelled.stop_requested()) return;
    if (!resolved) return failed(resolved.error().kind(), resolved.error().message());
    // The model here is only a placeholder with unknown details, so it isn't installed.
    if (resolved->refusal) return failed(AiErrorKind::Other, *resolved->refusal);

    std::uint64_t estimate = 0;
    {
        std::lock_guard guard(shared.state_mutex);
        AssistantState& state = shared.state;
        // A New Chat while the model was being resolved gets a model of its own later.
        if (state.generation != generation) return;
        // Model, setting and size estimate are handled under one lock, so they describe the same
        // moment.
        state.conversation_model = ConversationModel{resolved->info, resolved->status};
        state.model_setting = setting;
        estimate = conversation_size_estimate(state);
    }
    if (resolved->status.note) record_event(shared, Notice{*resolved->status.note});
    record_event(shared, ModelResolved{resolved->status});
    const ModelInfo& model = resolved->info;
    // Going from Auto to the model Auto had picked changes the label, sent just above, but is no
    // switch to announce.
    if (model.id == current_id) return;
    // A length of 0 means unknown and gives no warning. An estimate of 150,000 against a window of
    // 128,000 does, but the switch stands.
    if (model.context_length > 0 && model.context_length < estimate) {
        record_event(
            shared,
            Notice{"Switched to " + model.id + ". This conversation (~" + std::to_string(estimate) +
                   " tokens) is longer than its context window (" +
                   std::to_string(model.context_length) + "); start a New Chat if requests fail."});
    } else {
        record_event(shared, Notice{"Switched to " + model.id + "."});
    }
}
