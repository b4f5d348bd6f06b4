// The requests a user makes of the assistant, and the whole life of one run: its checks, the
// conversation's model and system prompt, the user's messages, the loop, and the events that
// end it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/ai_error.h"

struct AssistantShared;
struct AssistantState;

/// The kinds of request, in the order of their names.
enum class ActionKind { Chat, Complete, Expand, CheckProgress, CheckFolder, Retry };

/// One request: for Chat the user's message, for CheckFolder the folder (repository-relative);
/// the other kinds carry no text.
struct AssistantAction {
    ActionKind kind = ActionKind::Chat;
    std::string text{};
};

/// "chat", "complete", "expand", "check-progress", "check-folder" or "retry".
std::string_view action_name(ActionKind kind);

/// The whole run of `action` for the conversation `generation`, on a runtime thread whose
/// shutdown requests `cancelled`. Sends RunStarted first and RunFinished last, unless the
/// runtime is shut down meanwhile, after which it sends nothing.
void run_action(std::shared_ptr<AssistantShared> shared, AssistantAction action,
                std::uint64_t generation, std::stop_token cancelled);

/// Appends a "user" message of `text`, led by the document's text when `document` differs from
/// the last document sent (an unreadable file counts as empty). The caller holds the state lock.
void build_context_message(AssistantState& state, const AssistantShared& shared,
                           const std::optional<std::string>& document, std::string_view text);
/// Appends a "user" transcript entry. The caller holds the state lock.
void push_user_entry(AssistantState& state, std::string text);
