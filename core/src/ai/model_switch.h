// Moving a conversation to the model the settings now name: at once when no run is active,
// else after the run's last request, keeping the messages, and warning when the conversation
// is already longer than the new model's context window.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

struct AssistantShared;
struct AssistantState;

/// After the Settings sheet closed: takes the web-access setting and switches the model, defers
/// the switch while a run is active, or only relabels a conversation that has no model yet.
void model_switch_task(std::shared_ptr<AssistantShared> shared, std::stop_token cancelled);
/// Resolves the model the settings name and installs it in the conversation, reporting the
/// result as events; a failure leaves the conversation on its model. The caller holds the
/// conversation lock.
void switch_conversation_model(AssistantShared& shared, std::stop_token cancelled);
/// The bytes of the system prompt and of every message's JSON text, divided by 4.
std::uint64_t conversation_size_estimate(const AssistantState& state);
