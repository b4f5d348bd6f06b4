/*
 * Carries out the commands that change items, along with the item filter and view mode choices.
 * Small functions without side effects choose the targets, pick the word to write and phrase the
 * status message; the functions that take the App feed them the selection, focus and open
 * document, then act on the result. Approving, verifying and creating share one order: save the
 * open documents, write the item files, reload the views, report in the status bar. Saving comes
 * first because the commands work on the files, not on the text in the tabs.
 */
#include "shell/commands_items.h"

#include <algorithm>

#include "base/unicode.h"
#include "plan/item_ops.h"
#include "plan/settings.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/commands_repo.h"
#include "state/control_table.h"
#include "ui/dialogs.h"
#include "ui/win32.h"

namespace {

bool known_kind(const Item& item) {
    return item.kind != ItemKind::Unknown;
}

std::string counted(std::string_view before, std::size_t count, std::string_view after) {
    return std::string(before) + std::to_string(count) + std::string(after);
}

}  // namespace

// Focus decides only the case of a single selected row. With one row selected and a task open, the
// row wins while the list has the focus and the open task wins otherwise; two rows win in either
// case. An open item of unknown kind is passed over in favour of the selection.
std::vector<Item> choose_action_targets(const std::vector<Item>& selected, bool list_focused,
                                        const std::optional<Item>& open_item) {
    std::vector<Item> targets;
    if (selected.size() >= 2 || (selected.size() == 1 && list_focused))
        targets = selected;
    else if (open_item && known_kind(*open_item))
        targets = {*open_item};
    else
        targets = selected;
    // This can empty the list even when rows were selected, so callers must handle having no
    // targets.
    std::erase_if(targets, [](const Item& item) { return !known_kind(item); });
    return targets;
}

std::vector<Item> action_targets(App& app) {
    HWND list = app.controls.get(control::item_list);
    // The null test matters because GetFocus returns null when no window of this thread has the
    // focus, which would equal a missing list.
    const bool list_focused = list && GetFocus() == list;
    return choose_action_targets(selected_list_items(app), list_focused, open_document_item(app));
}

// The kind filter runs after the targets are chosen, so two selected tasks give an empty result
// even while a bug is open.
std::vector<Item> verifiable_bugs(App& app) {
    std::vector<Item> bugs = action_targets(app);
    std::erase_if(bugs, [](const Item& item) { return item.kind != ItemKind::Bug; });
    return bugs;
}

// The empty check is needed because all_of is true for an empty range. An item without an approval
// value counts as not approved, so one such item among approved ones makes the toggle approve.
bool approve_toggle_revokes(const std::vector<Item>& targets) {
    return !targets.empty() && std::all_of(targets.begin(), targets.end(), [](const Item& item) {
        return item.approved.value_or(false);
    });
}

std::string approval_status_text(bool approve, std::size_t count) {
    if (approve)
        return count == 1 ? "Approved for implementation."
                          : counted("Approved ", count, " items for implementation.");
    return count == 1 ? "Approval revoked." : counted("Revoked approval of ", count, " items.");
}

// The comparison is exact, so "Verified" doesn't count as verified. One verified and one fixed bug
// give "verified"; only a second toggle, with both verified, gives "fixed". An empty list would
// give "fixed", but verify_bugs returns before asking.
std::string_view verify_target_status(const std::vector<Item>& bugs) {
    const bool all_verified = std::all_of(bugs.begin(), bugs.end(), [](const Item& bug) {
        return bug.status && *bug.status == "verified";
    });
    return all_verified ? "fixed" : "verified";
}

std::string verified_status_text(std::string_view target, std::size_t count) {
    if (target == "fixed")
        return count == 1 ? "Marked as fixed, not verified."
                          : counted("Marked ", count, " bugs as not verified.");
    return count == 1 ? "Marked as verified." : counted("Marked ", count, " bugs as verified.");
}

std::string created_status_text(const Item& item) {
    return "Created " + item.id.value_or("") + " in " + item.plans_folder + ".";
}

std::optional<std::string_view> status_word_at(ItemKind kind, std::size_t index) {
    const auto& list = status_list(kind);
    if (index >= list.size()) return std::nullopt;
    return list[index];
}

// Both bounds apply: a longer list is still cut off after index 3, and a shorter one ends at its
// own size.
std::optional<std::string_view> priority_word_at(std::size_t index) {
    const auto& list = default_priorities();
    if (index >= list.size() || index >= 4) return std::nullopt;
    return list[index];
}

std::string_view item_kind_label(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return "Feature";
        case ItemKind::Bug:
            return "Bug";
        case ItemKind::Task:
            return "Task";
        default:
            return {};
    }
}

std::string_view item_filter_pref(ItemFilter filter) {
    switch (filter) {
        case ItemFilter::Open:
            return "open";
        case ItemFilter::Done:
            return "done";
        default:
            return "all";
    }
}

// The repository is checked before the targets are gathered, so without one the command ends with
// no message.
void approve_targets(App& app, bool approve) {
    if (!app.repo) return;
    approve_items(app, action_targets(app), approve);
}

void approve_items(App& app, const std::vector<Item>& targets, bool approve) {
    if (!app.repo) return;
    if (targets.empty()) {
        report_status(app, "Select or open an item to approve.");
        return;
    }
    save_open_documents(app);
    std::vector<std::string> paths;
    for (const Item& item : targets) paths.push_back(item.path);
    // All paths go in one call, and an error ends the command before the reload and the status
    // message.
    const auto approved = set_approval(*app.repo, paths, approve);
    if (!approved) {
        show_repo_error(app, approved.error());
        return;
    }
    refresh_after_change(app);
    // The count is the size of what set_approval returned, not the number of targets, so the two
    // may differ.
    report_status(app, approval_status_text(approve, approved->size()));
}

void toggle_verified(App& app) {
    if (!app.repo) return;
    verify_bugs(app, verifiable_bugs(app));
}

void verify_bugs(App& app, const std::vector<Item>& bugs) {
    if (!app.repo) return;
    if (bugs.empty()) {
        report_status(app, "Mark a bug as verified: open or select a bug first.");
        return;
    }
    save_open_documents(app);
    // The target is settled once, before any file changes, so a mixed set moves in one direction.
    const std::string_view target = verify_target_status(bugs);
    std::size_t count = 0;
    for (const Item& bug : bugs) {
        // Bugs already at the target are neither written nor counted. With one verified and two
        // fixed bugs the target is "verified", one is skipped, and the message says 2 bugs. A bug
        // that fails gets its own error box and the loop goes on.
        if (bug.status && *bug.status == target) continue;
        if (auto changed = set_item_status(app.repo->root(), bug.path, target))
            ++count;
        else
            show_repo_error(app, changed.error());
    }
    refresh_after_change(app);
    report_status(app, verified_status_text(target, count));
}

// The index counts within the list of the open item's kind, so the item has to be looked up before
// the word.
void set_status_by_index(App& app, std::size_t index) {
    const std::optional<Item> item = open_document_item(app);
    if (!item) return;
    if (auto word = status_word_at(item->kind, index)) set_open_item_status(app, *word);
}

void set_priority_by_index(App& app, std::size_t index) {
    if (auto word = priority_word_at(index)) set_open_item_priority(app, *word);
}

void new_item_dialog(App& app, ItemKind kind) {
    if (!app.repo) {
        message_box(app.main_window, "Open a repository first (File \xE2\x80\xBA Open Repository).",
                    MB_ICONINFORMATION);
        return;
    }
    const std::string title = "New " + std::string(item_kind_label(kind));
    const auto typed = prompt_text(app.main_window, title, "Title:", "", "Create", "NewItemTitle");
    if (!typed) return;
    const std::string_view trimmed = trim_unicode_space(*typed);
    // A title of nothing but white space ends the command quietly, just like Cancel.
    if (trimmed.empty()) return;
    save_open_documents(app);
    const std::optional<std::string> folder = selected_sidebar_folder_path(app);
    const auto created = create_item(*app.repo, kind, trimmed, folder);
    if (!created) {
        show_repo_error(app, created.error());
        return;
    }
    // An earlier notice stays in place when this creation brings none.
    if (created->notice) set_banner_notice(app, created->notice);
    refresh_after_change(app);
    open_document_at(app, created->item.path);
    report_status(app, created_status_text(created->item));
}

void set_item_filter(App& app, ItemFilter filter) {
    app.filter = filter;
    if (app.repo) {
        const std::string key = path_to_string(app.repo->root());
        // The stored preferences are loaded and only the filter is replaced, so saving keeps the
        // other fields.
        RepoPrefs prefs = load_repo_prefs(key);
        prefs.filter = std::string(item_filter_pref(filter));
        (void)save_repo_prefs(key, prefs);  // the filter still applies for this session
    }
    redisplay_item_list(app);
    update_toolbar_state(app);
}

void set_view_mode(App& app, ViewMode mode) {
    // The mode is set before the relayout, which lays the panel out for it. The preference is only
    // changed in memory here.
    app.view = mode;
    app.prefs.view = std::string(view_mode_pref(mode));
    leave_attachments_page(app);
    relayout_document_views(app);
    update_toolbar_state(app);
}
