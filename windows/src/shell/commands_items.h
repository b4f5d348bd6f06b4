// The commands that change items (approve, revoke, mark as verified, status, priority, new
// item), the item-list filter, the view mode, and the status-bar message they report through.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/item_list.h"
#include "plan/items.h"
#include "shell/app.h"
#include "state/view_mode.h"

/// The targets of an item command: the selection when it has two or more rows or the focused
/// list's one row, else the open item of a known kind, else the selection; only Feature, Bug and
/// Task items.
std::vector<Item> choose_action_targets(const std::vector<Item>& selected, bool list_focused,
                                        const std::optional<Item>& open_item);
/// `choose_action_targets` from the window's selection, focus and open document.
std::vector<Item> action_targets(App& app);
/// The action targets that are bugs, in order.
std::vector<Item> verifiable_bugs(App& app);
/// Whether the approve toggle revokes: there are targets and every one is approved.
bool approve_toggle_revokes(const std::vector<Item>& targets);
/// The status after approving or revoking `count` items.
std::string approval_status_text(bool approve, std::size_t count);
/// "fixed" when every bug is exactly "verified", else "verified".
std::string_view verify_target_status(const std::vector<Item>& bugs);
/// The status after marking `count` bugs with the target status.
std::string verified_status_text(std::string_view target, std::size_t count);
/// "Created <id> in <plans folder>."
std::string created_status_text(const Item& item);
/// The status word at a position of the kind's list; none outside it or for an unknown kind.
std::optional<std::string_view> status_word_at(ItemKind kind, std::size_t index);
/// The priority word at a position of the four; none outside them.
std::optional<std::string_view> priority_word_at(std::size_t index);
/// "Feature", "Bug" or "Task".
std::string_view item_kind_label(ItemKind kind);
/// "all", "open" or "done".
std::string_view item_filter_pref(ItemFilter filter);

/// Approves or revokes the action targets.
void approve_targets(App& app, bool approve);
/// Approves or revokes the given items and reports the outcome.
void approve_items(App& app, const std::vector<Item>& targets, bool approve);
/// Marks the verifiable bugs as verified, or back as fixed when all of them are verified.
void toggle_verified(App& app);
/// `toggle_verified` for the given bugs.
void verify_bugs(App& app, const std::vector<Item>& bugs);
/// Sets the open item's status to the word at `index` of its kind's list.
void set_status_by_index(App& app, std::size_t index);
/// Sets the open item's priority to the word at `index`.
void set_priority_by_index(App& app, std::size_t index);
/// Asks for a title and creates an item of the kind.
void new_item_dialog(App& app, ItemKind kind);
/// Sets the item filter, stores it for the open repository and refills the list.
void set_item_filter(App& app, ItemFilter filter);
/// Sets the view mode and lays the document panel out for it.
void set_view_mode(App& app, ViewMode mode);
