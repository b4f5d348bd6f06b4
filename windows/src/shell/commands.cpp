/*
 * Carries a command or control notification to its action in two stages: dispatch_command asks
 * route_command which kind it is, and run_command then switches on the id of those that are plain
 * commands. Decisions that need no window, such as which listed path to open or whether a paste
 * attaches, are functions of plain values, which the handlers feed from App and the live controls.
 * A choice in the popup of new items enters dispatch_command again. Thin forwarders pass other
 * requests on to the views.
 */
#include "shell/commands.h"

#include <commctrl.h>
#include <richedit.h>
#include <shobjidl.h>

#include <array>

#include "assistant/assistant_composer.h"
#include "assistant/assistant_panel.h"
#include "base/unicode.h"
#include "plan/prefs.h"
#include "plan/repo.h"
#include "shell/commands_items.h"
#include "shell/commands_repo.h"
#include "shell/menus.h"
#include "shell/message_loop.h"
#include "shell/open_repository.h"
#include "shell/settings_sheet.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "ui/dialogs.h"
#include "ui/win32.h"
#include "views/attachments.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/item_view.h"
#include "views/preview.h"
#include "views/sidebar.h"

namespace {

bool in_range(std::uint16_t id, std::uint16_t first, std::uint16_t last) {
    return id >= first && id <= last;
}

std::optional<std::string> open_root_text(const App& app) {
    if (!app.repo) return std::nullopt;
    return path_to_string(app.repo->root());
}

// Opens the row selected in the favourites or recents list, told apart by the id. The list and the
// chosen path are copies, so neither depends on the preferences while the repository opens.
void open_listed_repository(App& app, std::uint16_t list_id) {
    const std::vector<std::string> list =
        list_id == control::favorites_list ? app.prefs.favorites : app.prefs.recents;
    const auto index = SendMessageW(app.controls.get(list_id), LB_GETCURSEL, 0, 0);
    const auto root = open_root_text(app);
    if (auto path = listed_repository_to_open(list, index, root))
        open_folder_as_repository(app, *path);
}

// The bounds check covers a menu id with no recent repository behind it. The path is copied first,
// so it stays valid even if opening changes the recents.
void open_recent(App& app, std::size_t index) {
    if (index >= app.prefs.recents.size()) return;
    const std::string path = app.prefs.recents[index];
    open_folder_as_repository(app, path);
}

// The preferences are saved right after the change, not left to the shut-down, and the lists are
// filled last, from the changed favourites.
void add_to_favorites(App& app) {
    if (!app.repo) return;
    toggle_favorite(app.prefs.favorites, path_to_string(app.repo->root()));
    save_prefs(app.prefs);
    fill_repo_lists(app);
}

void reveal_current_document(App& app) {
    if (!app.repo) return;
    const std::optional<std::string> relative = current_document_path(app);
    if (!relative) return;
    if (const auto path = resolve_repo_path(*app.repo, *relative)) reveal_in_explorer(*path);
}

// Opens the popup under the toolbar's button and runs the entry chosen there. Without a toolbar,
// or when TB_GETRECT finds no such button, no menu appears.
void show_new_menu(App& app) {
    HWND toolbar = app.bars.toolbar;
    RECT button{};
    if (!toolbar ||
        !SendMessageW(toolbar, TB_GETRECT, command::new_menu, reinterpret_cast<LPARAM>(&button)))
        return;
    // TB_GETRECT answers in the toolbar's client coordinates while TrackPopupMenu expects screen
    // coordinates, so the button's lower left corner is converted first.
    POINT at{button.left, button.bottom};
    ClientToScreen(toolbar, &at);
    HMENU menu = build_new_item_menu();
    if (!menu) return;
    // TPM_RETURNCMD makes the call return the chosen id, and TPM_NONOTIFY keeps the menu from
    // notifying the window. A dismissed menu returns 0.
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                      at.y, 0, app.main_window, nullptr);
    DestroyMenu(menu);
    // The null control marks the choice as a menu command, which lets route_command pass it on to
    // run_command.
    if (chosen > 0) dispatch_command(app, static_cast<std::uint16_t>(chosen), 0, nullptr);
}

// Edit commands go to whichever control has the focus, so one menu entry serves several text
// fields. GetFocus returns null when no window of this thread has the focus, and the command then
// does nothing.
void send_to_focus(UINT message, WPARAM wparam, LPARAM lparam) {
    if (HWND focus = GetFocus()) SendMessageW(focus, message, wparam, lparam);
}

// IsChild is false for the window itself, hence the separate comparison; it does cover deeper
// descendants.
bool focus_inside(HWND focus, HWND window) {
    return focus && window && (focus == window || IsChild(window, focus));
}

void paste(App& app) {
    HWND focus = GetFocus();
    HWND attachments_panel = app.controls.get(control::attachments_panel);
    const bool page_shown = attachments_panel && IsWindowVisible(attachments_panel);
    if (paste_attaches(focus_inside(focus, app.controls.get(control::attachment_list)), page_shown,
                       focus_inside(focus, app.controls.get(control::editor))))
        return paste_attachments(app);
    send_to_focus(WM_PASTE, 0, 0);
}

// The preference is flipped before the layout because the layout reads it. The focus moves to the
// message box only when the panel is turned on.
void toggle_assistant(App& app) {
    app.prefs.assistant_visible = !app.prefs.assistant_visible;
    layout_main_window(app);
    update_toolbar_state(app);
    if (app.prefs.assistant_visible) set_focus(app.controls.get(control::message_box));
}

// Handles the ids that route_command found to be plain commands. Three id ranges come first:
// within them the offset from the first id is the index, so recent_first + 2 opens the third
// recent repository.
void run_command(App& app, CommandId id) {
    if (in_range(id, command::recent_first, command::recent_last)) {
        open_recent(app, id - command::recent_first);
        return;
    }
    if (in_range(id, command::status_first, command::status_last)) {
        set_status_by_index(app, id - command::status_first);
        return;
    }
    if (in_range(id, command::priority_first, command::priority_last)) {
        set_priority_by_index(app, id - command::priority_first);
        return;
    }
    switch (id) {
        case command::open_repository:
            if (auto folder = pick_repository_folder(app.main_window))
                open_folder_as_repository(app, *folder);
            break;
        case command::open_selected_item:
            open_selected_item(app);
            break;
        case command::attach_files:
            pick_attachments(app);
            break;
        case command::toggle_checkbox:
            // One command has two meanings: with the focus in the message box it sends the
            // message, elsewhere it toggles the checkbox at the editor's caret. The document is
            // marked edited only when the toggle reports success.
            if (GetFocus() == app.controls.get(control::message_box)) {
                send_composer_message(app);
            } else if (app.current_document &&
                       toggle_checkbox_at_caret(app.controls.get(control::editor))) {
                mark_document_edited(app);
            }
            break;
        case command::settings:
            show_settings(app);
            break;
        case command::save:
            (void)save_current_document(app);
            break;
        case command::close_tab:
            if (app.current_document) close_document(app, *app.current_document);
            break;
        case command::find:
        case command::replace:
            // Both commands share one dialog and differ only in the last argument. The editor is
            // revealed before the dialog opens on it.
            if (!app.current_document) break;
            reveal_editor(app);
            open_find_dialog(app.find_replace, app.find_text, app.replace_text, app.find_dialog,
                             app.main_window, app.controls.get(control::editor),
                             id == command::replace);
            set_find_dialog_window(app.find_dialog);
            break;
        case command::find_next:
            if (app.current_document)
                find_next(app.find_replace, app.find_text, app.controls.get(control::editor), true);
            break;
        case command::attachments_page:
            show_document_page(app, DocumentPage::Attachments);
            break;
        case command::document_page:
            show_document_page(app, DocumentPage::Document);
            break;
        case command::complete_with_ai:
            request_complete_with_ai(app);
            break;
        case command::check_progress:
            request_check_progress(app);
            break;
        case command::check_folder:
            request_check_folder(app);
            break;
        case command::expand_spec:
            request_expand_spec(app);
            break;
        case command::remove_favorite:
        case command::remove_recent:
        case command::clear_recents:
            on_repo_list_command(app, id);
            break;
        case command::exit_app:
            // Posted rather than sent, so this command can return before the window handles the
            // close.
            post_message(app.main_window, WM_CLOSE, 0, 0);
            break;
        case command::add_favorite:
            add_to_favorites(app);
            break;
        case command::refresh:
            refresh_after_change(app);
            break;
        case command::open_in_explorer:
            if (app.repo) shell_open(path_to_string(app.repo->root()));
            break;
        case command::undo:
            send_to_focus(WM_UNDO, 0, 0);
            break;
        case command::redo:
            send_to_focus(EM_REDO, 0, 0);
            break;
        case command::cut:
            send_to_focus(WM_CUT, 0, 0);
            break;
        case command::copy:
            send_to_focus(WM_COPY, 0, 0);
            break;
        case command::paste:
            paste(app);
            break;
        case command::select_all:
            send_to_focus(EM_SETSEL, 0, -1);
            break;
        case command::view_source:
            set_view_mode(app, ViewMode::Source);
            break;
        case command::view_split:
            set_view_mode(app, ViewMode::Split);
            break;
        case command::view_preview:
            set_view_mode(app, ViewMode::Preview);
            break;
        case command::toggle_preview:
            set_view_mode(app, toggled_view(app.view, ViewMode::Preview));
            break;
        case command::toggle_split:
            set_view_mode(app, toggled_view(app.view, ViewMode::Split));
            break;
        case command::hide_done:
            set_item_filter(app, hide_done_filter(app.filter));
            break;
        case command::filter_all:
            set_item_filter(app, ItemFilter::All);
            break;
        case command::filter_open:
            set_item_filter(app, ItemFilter::Open);
            break;
        case command::filter_done:
            set_item_filter(app, ItemFilter::Done);
            break;
        case command::assistant:
            toggle_assistant(app);
            break;
        case command::new_menu:
            show_new_menu(app);
            break;
        case command::new_feature:
            new_item_dialog(app, ItemKind::Feature);
            break;
        case command::new_bug:
            new_item_dialog(app, ItemKind::Bug);
            break;
        case command::new_task:
            new_item_dialog(app, ItemKind::Task);
            break;
        case command::approve:
            approve_targets(app, true);
            break;
        case command::revoke:
            approve_targets(app, false);
            break;
        case command::approve_toggle:
            // The negation turns "the toggle revokes" into the approve argument: a true answer
            // passes false, just as command::revoke does.
            approve_targets(app, !approve_toggle_revokes(action_targets(app)));
            break;
        case command::mark_verified:
            toggle_verified(app);
            break;
        case command::open_spec:
            open_spec(app);
            break;
        case command::reveal_document:
            reveal_current_document(app);
            break;
        case command::renumber_duplicates:
            renumber_duplicates(app);
            break;
        case command::set_up:
            run_set_up(app);
            break;
        case command::move_plans:
            move_plans_folder(app);
            break;
        case command::licenses:
            show_licenses(app.main_window);
            break;
        case command::about:
            message_box(app.main_window, about_text(), MB_ICONINFORMATION);
            break;
        default:
            break;  // the document views, attachments, assistant and settings take the rest
    }
}

}  // namespace

// Sorts a notification by id and code without touching a window. Code 0 is a button click, code 1
// a changed selection in a list or combo box. The first match wins, and an id that no check claims
// counts as a command only if it came from a menu, an accelerator or the toolbar.
CommandRoute route_command(std::uint16_t id, std::uint16_t code, bool from_toolbar_or_none) {
    if (id == control::banner_action && code == 0) return CommandRoute::BannerAction;
    if (id == control::banner_dismiss && code == 0) return CommandRoute::BannerDismiss;
    if ((id == control::favorites_list || id == control::recents_list) && code == 1)
        return CommandRoute::OpenListedRepository;
    if (id == control::filter_combo && code == 1) return CommandRoute::ItemFilterCombo;
    // The editor's id is settled completely here, so its other notifications never reach the later
    // checks.
    if (id == control::editor) {
        if (code == EN_CHANGE) return CommandRoute::EditorChanged;
        if (code == EN_VSCROLL) return CommandRoute::EditorScrolled;
        return CommandRoute::Ignored;
    }
    if (in_range(id, control::attach_image, control::expand_spec) && code == 0)
        return CommandRoute::EditorAction;
    if (id == control::status_combo && code == 1) return CommandRoute::StatusCombo;
    if (id == control::priority_combo && code == 1) return CommandRoute::PriorityCombo;
    if (id == control::message_box)
        return code == EN_CHANGE ? CommandRoute::ComposerChanged : CommandRoute::Assistant;
    if (in_range(id, control::add_attachment, control::remove_attachment) && code == 0)
        return CommandRoute::Attachment;
    if (in_range(id, control::model_header, control::assistant_last) ||
        in_range(id, control::question_first, control::question_last))
        return CommandRoute::Assistant;
    // The code isn't checked here, because a menu sends 0 but an accelerator sends 1.
    return from_toolbar_or_none ? CommandRoute::Command : CommandRoute::Ignored;
}

// Gives a path only for a valid row that isn't the repository already open. LB_GETCURSEL returns
// -1 without a selection, so the negative test must precede the cast to unsigned. The comparison
// ignores ASCII case: with C:\Work open, the row c:\work yields nothing.
std::optional<std::string> listed_repository_to_open(const std::vector<std::string>& list,
                                                     std::int64_t index,
                                                     std::optional<std::string_view> open_root) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= list.size()) return std::nullopt;
    const std::string& path = list[static_cast<std::size_t>(index)];
    if (open_root && equals_ascii_nocase(*open_root, path)) return std::nullopt;
    return path;
}

// Toggling the view already shown leads to Source, not to the view before it: from Split, toggling
// Preview twice ends in Source.
ViewMode toggled_view(ViewMode current, ViewMode target) {
    return current == target ? ViewMode::Source : target;
}

// From Done the first toggle gives Open and the second All, so the Done filter isn't restored.
ItemFilter hide_done_filter(ItemFilter current) {
    return current == ItemFilter::Open ? ItemFilter::All : ItemFilter::Open;
}

// Any index but 1 and 2 means All, including -1 when nothing is selected. The numbers must match
// the order of the combo's entries.
ItemFilter filter_from_combo_index(std::int64_t index) {
    if (index == 1) return ItemFilter::Open;
    if (index == 2) return ItemFilter::Done;
    return ItemFilter::All;
}

// The focus in the attachment list is enough by itself. Otherwise the page must be shown and the
// focus be outside the editor, so a paste into the editor beside an open attachments page stays a
// text paste.
bool paste_attaches(bool focus_on_attachment_list, bool attachments_page_shown,
                    bool focus_in_editor) {
    return focus_on_attachment_list || (attachments_page_shown && !focus_in_editor);
}

// QUORBEL_VERSION must be a string literal, since it is joined to its neighbours at compile time.
// The blank after the three escaped bytes ends the last escape, which would otherwise take in any
// hex digits that followed.
std::string about_text() {
    return "Quorbel " QUORBEL_VERSION "\n\n"
           "Keeps a project's plan (spec.md files and .plans folders of Markdown items) in its own "
           "repository, ready for people and AI coding agents.\n\n"
           "Free software under the GNU General Public License, version 3 or later.\n\n"
           "Help \xE2\x80\xBA Third-Party Licenses lists the libraries it is built with and their "
           "licences.";
}

// Returns nothing both on a failure and when the user cancels, since Show reports a cancel as a
// failed HRESULT. COM must already be initialised on the calling thread, otherwise the dialog
// can't be created.
std::optional<std::string> pick_repository_folder(HWND owner) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.put()))))
        return std::nullopt;
    // The dialog's own options are read first and extended, so its defaults stay set.
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which
    // SIGDN_FILESYSPATH asks for below.
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)))
        return std::nullopt;
    set_dialog_title(dialog.get(), "Open a repository");
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.put()))) return std::nullopt;
    wchar_t* path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
    // GetDisplayName allocates the string and the caller owns it, so it is handed over at once and
    // `path` isn't used again.
    std::string text = take_co_task_string(path);
    if (text.empty()) return std::nullopt;
    return text;
}

void refresh_after_change(App& app) {
    reload_views(app);
}

void show_repo_error(App& app, const RepoError& error) {
    message_box(app.main_window, display_repo_error(error), MB_ICONWARNING);
}

void report_status(App& app, std::string_view text) {
    set_status_message(app.main_window, app.controls.get(control::status_message), text);
}

void open_document_at(App& app, std::string_view path) {
    open_document(app, path);
}
bool save_open_documents(App& app) {
    return save_all_documents(app);
}
bool close_open_documents(App& app) {
    return close_all_documents(app);
}
void open_folder_as_repository(App& app, const std::string& path) {
    open_repository(app, path);
}
std::vector<Item> selected_list_items(App& app) {
    return selected_items(app);
}
std::optional<std::string> current_document_path(App& app) {
    // The index may be unset or past the end, and both count as no document.
    if (!app.current_document || *app.current_document >= app.documents.size()) return std::nullopt;
    return app.documents[*app.current_document].path;
}
// An empty result means either no current document or one without an item. The item is a copy and
// doesn't follow later changes to the document.
std::optional<Item> open_document_item(App& app) {
    if (!app.current_document || *app.current_document >= app.documents.size()) return std::nullopt;
    return app.documents[*app.current_document].item;
}
void set_open_item_status(App& app, std::string_view status) {
    set_document_status(app, status);
}
void set_open_item_priority(App& app, std::string_view priority) {
    set_document_priority(app, priority);
}
std::optional<std::string> selected_sidebar_folder_path(App& app) {
    return selected_sidebar_folder(app);
}
void refill_item_list(App& app) {
    fill_item_list(app);
}
void redisplay_item_list(App& app) {
    show_item_list(app);
}
void leave_attachments_page(App& app) {
    if (app.page == DocumentPage::Attachments) show_document_page(app, DocumentPage::Document);
}
// The panel is laid out before the preview is rendered, so rendering comes after any change of
// size.
void relayout_document_views(App& app) {
    layout_document_panel(app);
    render_preview(app);
}

void dispatch_command(App& app, std::uint16_t id, std::uint16_t code, HWND control) {
    // WM_COMMAND carries a null control for menus and accelerators, while toolbar buttons name the
    // toolbar as sender.
    const bool from_toolbar_or_none = control == nullptr || control == app.bars.toolbar;
    switch (route_command(id, code, from_toolbar_or_none)) {
        case CommandRoute::BannerAction:
            run_banner_action(app);
            break;
        case CommandRoute::BannerDismiss:
            dismiss_banner(app);
            break;
        case CommandRoute::OpenListedRepository:
            open_listed_repository(app, id);
            break;
        case CommandRoute::ItemFilterCombo:
            set_item_filter(app, filter_from_combo_index(SendMessageW(
                                     app.controls.get(control::filter_combo), CB_GETCURSEL, 0, 0)));
            break;
        case CommandRoute::EditorScrolled:
            // Setting a timer that is already running restarts it, so a burst of scrolling is
            // answered once it pauses: scrolls at 0, 50 and 100 ms put the first tick at about 180
            // ms.
            SetTimer(app.main_window, kScrollSyncTimer, 80, nullptr);
            break;
        case CommandRoute::StatusCombo: {
            const auto index =
                SendMessageW(app.controls.get(control::status_combo), CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL returns -1 without a selection; cast to std::size_t that would be a
            // huge index.
            if (index >= 0) set_status_by_index(app, static_cast<std::size_t>(index));
            break;
        }
        case CommandRoute::PriorityCombo: {
            const auto index =
                SendMessageW(app.controls.get(control::priority_combo), CB_GETCURSEL, 0, 0);
            if (index >= 0) set_priority_by_index(app, static_cast<std::size_t>(index));
            break;
        }
        case CommandRoute::ComposerChanged:
            if (HWND composer = app.controls.get(control::message_box)) {
                update_composer_scrollbar(composer);
                InvalidateRect(composer, nullptr, TRUE);
            }
            break;
        case CommandRoute::Assistant:
            // The code goes along because route_command picks this route for several codes and
            // doesn't tell them apart.
            handle_assistant_command(app, id, code);
            break;
        case CommandRoute::Command:
            run_command(app, id);
            break;
        case CommandRoute::EditorAction:
            on_editor_action(app, id);
            break;
        case CommandRoute::Attachment:
            on_attachment_command(app, id);
            break;
        case CommandRoute::EditorChanged:
            mark_document_edited(app);
            break;
        case CommandRoute::Ignored:
            break;
    }
}
