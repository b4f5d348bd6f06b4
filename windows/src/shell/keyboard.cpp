/*
 * Turns key presses in the main window into focus moves and commands. handle_navigation_key
 * gathers the key, the modifiers and the role of the focused control, key_action picks an action
 * from these alone, and a helper carries it out on the App. Tab stops, panes and radio groups
 * share one scheme: a list of candidates, a parallel list of which can take the focus, and
 * next_available to step through it with wrap-around. Apart from the key path, remember_focus
 * hands a window to restore_focus through the thread-local remembered_focus, and default_focus is
 * the fallback for both restoring and rescuing.
 */
#include "shell/keyboard.h"

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "assistant/assistant_questions.h"
#include "state/app.h"
#include "state/control_table.h"
#include "views/docs.h"
#include "views/item_view.h"
#include "views/sidebar.h"

namespace {

// Zero marks where the question blocks go: between the transcript and Submit Answers.
constexpr int kQuestionsHere = 0;

// Top to bottom and left to right, pane by pane.
constexpr auto kTabOrder = std::to_array<int>({
    control::banner_action,
    control::banner_dismiss,
    control::sidebar_tabs,
    control::folder_tree,
    control::favorites_list,
    control::recents_list,
    control::complete_with_ai,
    control::check_progress,
    control::check_folder,
    control::filter_combo,
    control::item_list,
    control::document_tabs,
    control::status_combo,
    control::priority_combo,
    control::page_tabs,
    control::editor,
    control::webview_link,
    control::attach_image,
    control::attach_zip,
    control::attach_office,
    control::attach_pdf,
    control::attach_markdown,
    control::attach_log,
    control::expand_spec,
    control::add_attachment,
    control::open_attachment,
    control::reveal_attachment,
    control::insert_link,
    control::edit_description,
    control::rename_attachment,
    control::remove_attachment,
    control::attachment_list,
    control::new_chat,
    control::web_toggle,
    control::key_link,
    control::key_edit,
    control::save_key,
    control::transcript,
    kQuestionsHere,
    control::submit_answers,
    control::error_link,
    control::retry,
    control::composer_splitter,
    control::message_box,
    control::send,
    control::stop,
});

// Only a handle, which doesn't keep its window alive; restore_focus tests it again before use.
thread_local HWND remembered_focus = nullptr;

// Accepts null, so lookups can be passed in unchecked. IsWindowVisible also looks at the parents,
// so a control on a hidden panel fails here; a control laid out with no width or height fails too.
bool can_focus(HWND window) {
    if (!window || !IsWindowVisible(window) || !IsWindowEnabled(window)) return false;
    RECT r{};
    GetWindowRect(window, &r);
    return r.right > r.left && r.bottom > r.top;
}

bool is_radio(HWND window) {
    // The button type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole.
    const auto type = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON;
}

// The control `id` of the main window, found through the panels it sits in.
HWND control_window(HWND main_window, int id) {
    // GetDlgItem finds direct children only, so the parent panel is looked up first, recursively,
    // until a spec with parent 0 sits on the main window itself. This needs no App, which lets
    // rescue_focus run while handle_navigation_key holds its borrow.
    for (const ControlSpec& spec : main_control_table()) {
        if (spec.id != id || spec.kind == ControlKind::Tooltip) continue;
        HWND parent = spec.parent == 0 ? main_window : control_window(main_window, spec.parent);
        return parent ? GetDlgItem(parent, id) : nullptr;
    }
    return nullptr;
}

// Descendants count as well, so the focus in an inner window of a control still belongs to that
// control.
bool contains(HWND outer, HWND window) {
    return window && (window == outer || IsChild(outer, window));
}

// Where the focus goes when nothing better is known.
HWND default_focus(HWND main_window) {
    const auto find = [&](int id) { return control_window(main_window, id); };
    if (HWND editor = find(control::editor); can_focus(editor)) return editor;
    // The message box comes before the key box, and both are tried only while the assistant panel
    // itself is shown, enabled and not empty.
    if (can_focus(find(control::assistant_panel)))
        for (int id : {control::message_box, control::key_edit})
            if (HWND window = find(id); can_focus(window)) return window;
    if (HWND list = find(control::item_list); can_focus(list)) return list;
    return nullptr;
}

// A focus outside the main window is not lost, so it stays where it is. Inside, a hidden, disabled
// or empty control counts as lost, and so does a bare panel, which is told by its window class.
bool focus_is_lost(HWND main_window, HWND focus) {
    if (focus == main_window) return true;
    if (!IsChild(main_window, focus)) return false;
    wchar_t name[32]{};
    GetClassNameW(focus, name, 32);
    return !can_focus(focus) || std::wstring_view(name) == L"QuorbelPanel";
}

// Question controls are matched by their exact handles, the other controls with their descendants.
// A focus that matches nothing is Other, for which Tab, F6 and the document keys still work.
FocusRole focus_role(const App& app, HWND focus) {
    const MainControls& c = app.controls;
    if (contains(c.get(control::editor), focus) || contains(c.get(control::message_box), focus))
        return FocusRole::Text;
    if (contains(c.get(control::item_list), focus)) return FocusRole::ItemList;
    if (contains(c.get(control::folder_tree), focus)) return FocusRole::FolderTree;
    if (app.questions)
        for (const QuestionControls& block : app.questions->blocks) {
            if (focus == block.other_edit) return FocusRole::QuestionOtherBox;
            if (focus == block.other_radio ||
                std::find(block.option_buttons.begin(), block.option_buttons.end(), focus) !=
                    block.option_buttons.end())
                return FocusRole::QuestionChoice;
        }
    return FocusRole::Other;
}

// The index fits the list of tab_stops it was given. No index, as when the focus is on a panel,
// makes next_available start from an end.
std::optional<std::size_t> stop_of(const std::vector<std::vector<HWND>>& stops, HWND focus) {
    for (std::size_t i = 0; i < stops.size(); ++i)
        for (HWND member : stops[i])
            if (contains(member, focus)) return i;
    return std::nullopt;
}

// Windows can hide focus rectangles until the keyboard is used; clearing UISF_HIDEFOCUS makes them
// show after a key was handled here.
void show_focus_cues(HWND main_window) {
    SendMessageW(main_window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

void move_to_stop(const App& app, HWND focus, bool forward) {
    const std::vector<std::vector<HWND>> stops = tab_stops(app);
    // Runs parallel to stops, so the index that next_available returns is good for both lists, and
    // a chosen stop has a target.
    std::vector<bool> available;
    for (const auto& stop : stops) available.push_back(stop_target(stop) != nullptr);
    if (const auto next = next_available(available, stop_of(stops, focus), forward))
        SetFocus(stop_target(stops[*next]));
}

void move_to_pane(const App& app, HWND focus, bool forward) {
    const std::vector<HWND> targets = pane_targets(app);
    // Must keep the order of pane_targets: the index found here is used as the current place in
    // the list of targets.
    const std::array<int, 4> panes = {control::sidebar, control::items_panel,
                                      control::document_panel, control::assistant_panel};
    std::optional<std::size_t> current;
    // A pane counts as current even if it has no target now; the step then starts from its place.
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (contains(app.controls.get(panes[i]), focus)) current = i;
    std::vector<bool> available;
    for (HWND target : targets) available.push_back(target != nullptr);
    if (const auto next = next_available(available, current, forward)) SetFocus(targets[*next]);
}

void move_in_group(const App& app, HWND focus, bool forward) {
    if (!app.questions) return;
    for (const QuestionControls& block : app.questions->blocks) {
        std::vector<HWND> members = block.option_buttons;
        members.push_back(block.other_radio);
        const auto at = std::find(members.begin(), members.end(), focus);
        // The focus is in another question; each block is a group of its own, so arrows don't
        // cross from one question to the next.
        if (at == members.end()) continue;
        std::vector<bool> available;
        for (HWND member : members) available.push_back(can_focus(member));
        const auto next =
            next_available(available, static_cast<std::size_t>(at - members.begin()), forward);
        if (!next) return;
        // As in a dialog, moving onto an option of the group chooses it.
        for (std::size_t i = 0; i < members.size(); ++i)
            SendMessageW(members[i], BM_SETCHECK, i == *next ? BST_CHECKED : BST_UNCHECKED, 0);
        SetFocus(members[*next]);
        return;
    }
}

void switch_by(App& app, bool forward) {
    const std::size_t count = app.documents.size();
    if (count < 2 || !app.current_document) return;
    const std::size_t at = *app.current_document;
    // Going back adds count first because the index is unsigned: from document 0 of 3, (0 + 3 - 1)
    // % 3 gives 2, the last one.
    switch_document(app, forward ? (at + 1) % count : (at + count - 1) % count);
}

void open_list_row(App& app) {
    HWND list = app.controls.get(control::item_list);
    // With no row selected, the row with the list's focus mark is selected first; without such a
    // row nothing opens, though the key still counts as handled.
    if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        const auto row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
        if (row < 0) return;
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    }
    open_selected_item(app);
    SetFocus(list);
}

void select_tree_node(App& app) {
    HWND tree = app.controls.get(control::folder_tree);
    const auto item =
        reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item) return;
    for (const FolderTreeNode& node : app.folder_entries) {
        if (node.item != item) continue;
        // A copy, like the path below: the calls get the whole App, and a reference into
        // folder_entries would dangle if they rebuilt that list. The return after them keeps the
        // loop from going on over it.
        const SidebarSelection selection = node.selection;
        // A spec chosen again opens again, also after its tab was closed.
        if (const auto* spec = std::get_if<SidebarSpec>(&selection);
            spec && selection == app.selected_folder) {
            const std::string path = spec->path;
            open_document(app, path);
        } else {
            select_sidebar_node(app, selection);
        }
        SetFocus(tree);
        return;
    }
}

void submit(App& app) {
    HWND button = app.controls.get(control::submit_answers);
    // Return submits only while the button itself could be used, so a hidden or disabled button
    // blocks the key as well.
    if (!app.questions || !can_focus(button)) return;
    submit_answers(app);
    // If submitting hid or disabled the control with the focus, the focus moves on to a usable
    // one.
    rescue_focus(app.main_window);
}

}  // namespace

// Depends on its input alone and touches no window. Alt rules out every action, so Ctrl+Alt+Tab is
// left alone too.
KeyAction key_action(const KeyInput& in) {
    if (in.alt) return KeyAction::None;
    const bool plain = !in.ctrl && !in.shift;
    switch (in.key) {
        case VK_TAB:
            // Tested before the Text role, so Ctrl+Tab switches documents even from the editor,
            // while Tab and Shift+Tab stay with the text control.
            if (in.ctrl) return in.shift ? KeyAction::PreviousDocument : KeyAction::NextDocument;
            if (in.focus == FocusRole::Text) return KeyAction::None;
            return in.shift ? KeyAction::PreviousStop : KeyAction::NextStop;
        case VK_NEXT:
        case VK_PRIOR:
            if (!in.ctrl || in.shift) return KeyAction::None;
            return in.key == VK_NEXT ? KeyAction::NextDocument : KeyAction::PreviousDocument;
        case VK_F6:
            if (in.ctrl) return KeyAction::None;
            return in.shift ? KeyAction::PreviousPane : KeyAction::NextPane;
        case VK_RETURN:
            if (!plain) return KeyAction::None;
            switch (in.focus) {
                case FocusRole::ItemList:
                    return KeyAction::OpenListRow;
                case FocusRole::FolderTree:
                    return KeyAction::SelectTreeNode;
                case FocusRole::QuestionChoice:
                case FocusRole::QuestionOtherBox:
                    return KeyAction::SubmitAnswers;
                default:
                    return KeyAction::None;
            }
        case VK_UP:
        case VK_LEFT:
        case VK_DOWN:
        case VK_RIGHT:
            // Only the radios take the arrows; in the Other box they still move the caret.
            if (!plain || in.focus != FocusRole::QuestionChoice) return KeyAction::None;
            return in.key == VK_UP || in.key == VK_LEFT ? KeyAction::PreviousInGroup
                                                        : KeyAction::NextInGroup;
        default:
            return KeyAction::None;
    }
}

std::optional<std::size_t> next_available(const std::vector<bool>& available,
                                          std::optional<std::size_t> current, bool forward) {
    const std::size_t n = available.size();
    const bool from_nothing = !current || *current >= n;
    // Tries each place once, the current one last. With 4 places and current 3, forward tries 0,
    // 1, 2, 3; with current 0, backward tries 3, 2, 1, 0. So a lone available place finds itself
    // again, and an empty list gives none.
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t at = 0;
        if (from_nothing)
            at = forward ? step : n - 1 - step;
        else
            at = forward ? (*current + 1 + step) % n : (*current + n - 1 - step) % n;
        if (available[at]) return at;
    }
    return std::nullopt;
}

std::vector<std::vector<HWND>> tab_stops(const App& app) {
    std::vector<std::vector<HWND>> stops;
    // Hidden and missing controls stay in the list, so the focus keeps its place in the order;
    // move_to_stop skips them through stop_target. Two question blocks put four stops where the
    // zero stands.
    for (int id : kTabOrder) {
        if (id != kQuestionsHere) {
            stops.push_back({app.controls.get(id)});
            continue;
        }
        if (!app.questions) continue;
        for (const QuestionControls& block : app.questions->blocks) {
            std::vector<HWND> group = block.option_buttons;
            group.push_back(block.other_radio);
            stops.push_back(std::move(group));
            stops.push_back({block.other_edit});
        }
    }
    return stops;
}

HWND stop_target(std::span<const HWND> stop) {
    HWND first = nullptr;
    for (HWND member : stop) {
        if (!can_focus(member)) continue;
        if (!first) first = member;
        // A checked radio wins over earlier members: with A unchecked and B checked the result is
        // B, but if B is disabled it falls back to A.
        if (is_radio(member) && SendMessageW(member, BM_GETCHECK, 0, 0) == BST_CHECKED)
            return member;
    }
    return first;
}

std::vector<HWND> pane_targets(const App& app) {
    const MainControls& c = app.controls;
    const auto first_of = [&](std::initializer_list<int> ids) -> HWND {
        for (int id : ids)
            if (HWND window = c.get(id); can_focus(window)) return window;
        return nullptr;
    };
    // One entry per pane, in the order of the panes in move_to_pane. Within a pane the first
    // control that can take the focus wins, so the main lists and text boxes come before tabs and
    // buttons.
    return {
        first_of({control::folder_tree, control::favorites_list, control::recents_list,
                  control::sidebar_tabs}),
        first_of({control::item_list, control::filter_combo}),
        first_of({control::editor, control::attachment_list, control::page_tabs,
                  control::document_tabs}),
        first_of({control::message_box, control::key_edit, control::transcript, control::new_chat}),
    };
}

bool handle_navigation_key(const MSG& msg, HWND main_window) {
    // Messages for other top-level windows, such as dialogs, are left alone, and this is settled
    // before the App is borrowed.
    if (msg.message != WM_KEYDOWN || !main_window || !msg.hwnd ||
        GetAncestor(msg.hwnd, GA_ROOT) != main_window)
        return false;
    AppBorrow app;
    if (!app) return false;
    // Keys go to the focused window, so the message's window is where the focus is.
    const HWND focus = msg.hwnd;
    KeyInput in;
    in.key = static_cast<UINT>(msg.wParam);
    // GetKeyState is negative while the key is down, and it reports the state as of the message
    // being handled, not of this instant.
    in.ctrl = GetKeyState(VK_CONTROL) < 0;
    in.shift = GetKeyState(VK_SHIFT) < 0;
    in.alt = GetKeyState(VK_MENU) < 0;
    in.focus = focus_role(*app, focus);
    const KeyAction action = key_action(in);
    switch (action) {
        case KeyAction::None:
            return false;
        case KeyAction::NextStop:
        case KeyAction::PreviousStop:
            move_to_stop(*app, focus, action == KeyAction::NextStop);
            break;
        case KeyAction::NextPane:
        case KeyAction::PreviousPane:
            move_to_pane(*app, focus, action == KeyAction::NextPane);
            break;
        case KeyAction::NextDocument:
        case KeyAction::PreviousDocument:
            switch_by(*app, action == KeyAction::NextDocument);
            break;
        case KeyAction::OpenListRow:
            open_list_row(*app);
            break;
        case KeyAction::SelectTreeNode:
            select_tree_node(*app);
            break;
        case KeyAction::NextInGroup:
        case KeyAction::PreviousInGroup:
            move_in_group(*app, focus, action == KeyAction::NextInGroup);
            break;
        case KeyAction::SubmitAnswers:
            submit(*app);
            break;
    }
    // Reached for every action but None, even if no target was found, so the key doesn't go on to
    // the control as well.
    show_focus_cues(main_window);
    return true;
}

void remember_focus(HWND main_window) {
    const HWND focus = GetFocus();
    // A focus that is null or outside the main window leaves the earlier handle in place.
    if (focus && IsChild(main_window, focus)) remembered_focus = focus;
}

bool restore_focus(HWND main_window) {
    HWND target = remembered_focus;
    // The control may have been destroyed, hidden or disabled since; IsChild also rejects a handle
    // that now belongs to a window elsewhere.
    if (!target || !IsWindow(target) || !IsChild(main_window, target) || !can_focus(target))
        target = default_focus(main_window);
    if (!target) return false;
    SetFocus(target);
    // Asks for the focus again, since SetFocus returns the previous window and a focus handler may
    // have moved it on.
    return GetFocus() == target;
}

void rescue_focus(HWND main_window) {
    const HWND focus = GetFocus();
    // Acts only while the main window is active, so it doesn't pull the focus from a dialog or
    // another window.
    if (!focus || GetActiveWindow() != main_window || !focus_is_lost(main_window, focus)) return;
    if (HWND target = default_focus(main_window)) SetFocus(target);
}
