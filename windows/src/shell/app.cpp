/*
 * Runs the main window from creation to process exit: it routes the window's messages to the
 * views, lays out the controls and carries out queued events. A message first tries to borrow App.
 * With the borrow it is handled at once; without it, the work that must not be lost is kept as
 * flags and a short timer, and drain_ui_events catches up once App is free. start_app builds the
 * window, theme and controls before it installs App, so messages sent during creation take the
 * busy path. run_app then runs the loop without holding App and afterwards ends what still runs in
 * the background.
 */
#include "shell/app.h"

#include <commctrl.h>
#include <objbase.h>
#include <ole2.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>

#include "assistant/assistant_composer.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_transcript.h"
#include "assistant/review.h"
#include "base/env.h"
#include "base/unicode.h"
#include "plan/repo.h"
#include "plan/settings.h"
#include "shell/command_state.h"
#include "shell/commands.h"
#include "shell/commands_items.h"
#include "shell/controls.h"
#include "shell/keyboard.h"
#include "shell/main_window.h"
#include "shell/menus.h"
#include "shell/message_loop.h"
#include "shell/open_repository.h"
#include "shell/review_apply.h"
#include "shell/settings_sheet.h"
#include "shell/splitter.h"
#include "shell/theme_apply.h"
#include "shell/toolbar.h"
#include "shell/webview_events.h"
#include "shell/window_place.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/attachments.h"
#include "views/clipboard.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/index_jobs.h"
#include "views/item_view.h"
#include "views/popup_menu.h"
#include "views/preview.h"
#include "views/sidebar.h"
#include "webview/webview.h"

namespace {

// A close that arrived while App was held; the drain carries it out once App is free.
thread_local bool close_pending = false;
// A toolbar update the views asked for; the drain makes it once for a burst of requests (a range
// selected in the item list notifies once per row, and the update reads the whole selection).
thread_local bool toolbar_refresh_pending = false;
// A change of the system's colour scheme that arrived while App was held (a dialog of a command
// was open); the drain follows it.
thread_local bool scheme_change_pending = false;

// The wake message is posted only when the flag turns from false to true, so ten requests in a row
// leave one message. The drain clears the flag before it updates, and a request made after that
// posts again.
void request_toolbar_refresh(App& app) {
    if (!std::exchange(toolbar_refresh_pending, true))
        post_message(app.main_window, kWakeMessage, 0, 0);
}

void place(HWND window, const LayoutRect& r) {
    move_window(window, r.x, r.y, r.width, r.height);
}

// Calls ShowWindow only on a change and skips a null window. SW_SHOWNA shows the control without
// activating it, so a layout doesn't move the activation.
void show(HWND window, bool visible) {
    if (window && (IsWindowVisible(window) != FALSE) != visible)
        ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

// Measured in the current theme's font on each layout, so after a rebuild for another DPI the next
// layout gets the new width.
int widest_action_label(const App& app) {
    int widest = 0;
    for (std::string_view label : {"Complete with AI", "Check Progress", "Check Folder"})
        widest = std::max(widest, text_width(label, current_theme().ui_font.get()));
    (void)app;
    return widest;
}

void save_window_prefs(App& app) {
    // A UI test returns before its window's place can replace the user's saved one.
    if (app.ui_test) return;
    // If the placement can't be read, the earlier rectangle and maximized flag stay, and the other
    // preferences are still written.
    if (const auto placement = read_window_placement(app.main_window)) {
        app.prefs.window = placement->normal;
        app.prefs.maximized = placement->maximized;
    }
    save_prefs(app.prefs);
}

// The theme is built first because the title bar and the children take their looks from it. A DPI
// of 0, which GetDpiForWindow gives for an invalid window, counts as 96. Nothing is laid out here:
// both callers do that afterwards, since the new font changes the sizes.
void rebuild_theme(App& app, UINT dpi, bool dark) {
    build_theme(dpi ? dpi : 96, dark);
    apply_title_bar_theme(app.main_window, theme_is_dark());
    apply_theme_to_children(app);
}

void follow_system_scheme(App& app) {
    const bool dark = system_prefers_dark();
    // One change of the scheme can be announced several times; when the theme already matches, the
    // repeats cost no rebuild.
    if (dark == theme_is_dark()) return;
    rebuild_theme(app, GetDpiForWindow(app.main_window), dark);
    layout_main_window(app);
}

// The editor's share of the document body, stored for the open repository on every move.
void move_preview_splitter(App& app, int position) {
    const RECT r =
        document_body_rect(document_open(app), app.controls.get(control::document_panel));
    // With a body from 300 to 1300, a splitter at 800 gives 500 / 1000 = 0.5. One at 350 gives
    // 0.05, which the clamp below raises to 0.15 so that neither side vanishes. The divisor is at
    // least 1, so a body without width doesn't divide by zero.
    const double fraction = static_cast<double>(position - r.left) /
                            static_cast<double>(std::max<LONG>(r.right - r.left, 1));
    app.split_fraction = std::clamp(fraction, 0.15, 0.85);
    if (app.repo) {
        const std::string key = path_to_string(app.repo->root());
        // The stored preferences are loaded first so that saving changes the split alone and keeps
        // the repository's other values.
        RepoPrefs prefs = load_repo_prefs(key);
        prefs.split_fraction = app.split_fraction;
        (void)save_repo_prefs(key, prefs);
    }
}

// Turns a splitter's position into a stored size and lays the window out again. The three panel
// widths are kept in units of 96 DPI, so they hold when the DPI changes: a sidebar dragged to 300
// at 144 DPI is stored as 300 * 96 / 144 = 200. Positions that would give a negative width are
// stored as 0. The composer's splitter and unknown ids return without the main layout.
void handle_splitter(App& app, const SplitterMoved& moved) {
    const int dpi = static_cast<int>(theme_dpi());
    const RECT client = client_rect(app.main_window);
    const int W = client.right;
    switch (moved.id) {
        case control::sidebar_splitter:
            app.prefs.sidebar_width = std::max(moved.position, 0) * 96 / dpi;
            break;
        case control::list_splitter: {
            RECT sidebar{};
            GetWindowRect(app.controls.get(control::sidebar), &sidebar);
            const int width = sidebar.right - sidebar.left;
            // The list starts after the sidebar and the 6-unit splitter between them. At 96 DPI a
            // position of 506 with a sidebar of 200 gives 506 - 200 - 6 = 300.
            app.prefs.list_width = std::max(moved.position - width - scale_px(6), 0) * 96 / dpi;
            break;
        }
        case control::assistant_splitter:
            // The assistant's width is counted from the right edge: at 96 DPI, a client width of
            // 1200 and a position of 894 give 1200 - 6 - 894 = 300.
            app.prefs.assistant_width = std::max(W - scale_px(6) - moved.position, 0) * 96 / dpi;
            break;
        case control::preview_splitter:
            move_preview_splitter(app, moved.position);
            break;
        case control::composer_splitter:
            composer_splitter_moved(app, moved.position);
            return;
        default:
            return;
    }
    layout_main_window(app);
}

// What the attachments page needs of the open documents, the editor and the assistant.
AttachmentHost attachment_host() {
    // The functions capture nothing and are given App on each call, so the host can be stored in
    // App itself without pointing back at it.
    AttachmentHost host;
    host.current_document = [](App& app) -> std::optional<AttachDocument> {
        // The index is checked against the size before it is used, so an index past the end counts
        // as no open document, just like a missing repository.
        if (!app.repo || !app.current_document || *app.current_document >= app.documents.size())
            return std::nullopt;
        const OpenDocument& document = app.documents[*app.current_document];
        HWND editor = app.controls.get(control::editor);
        return AttachDocument{.repo = *app.repo,
                              .path = document.path,
                              .is_spec = document.is_spec,
                              .dirty = document.dirty,
                              .item = document.item,
                              .document_page = app.page == DocumentPage::Document,
                              .editor = editor,
                              .focus_taker = editor_focus_taker()};
    };
    host.save_current_document = [](App& app) { return save_current_document(app); };
    host.reload_views = [](App& app) { reload_views(app); };
    host.mark_document_edited = [](App& app) { mark_document_edited(app); };
    host.reveal_editor = [](App& app) { reveal_editor(app); };
    host.refresh_page_tabs = [](App& app) { refresh_page_tabs(app); };
    // Meant for the path of the current document: the current one is closed whatever `path` names,
    // and `path` is opened after that.
    host.reopen_document = [](App& app, std::string_view path) {
        if (app.current_document) close_document(app, *app.current_document);
        open_document(app, path);
    };
    host.request_expand_spec = [](App& app) { request_expand_spec(app); };
    host.set_status_message = [](App& app, std::string_view text) {
        set_status_message(app.main_window, app.controls.get(control::status_message), text);
    };
    return host;
}

}  // namespace

AppHooks shell_hooks() {
    // The toolbar hook only asks for an update, which the drain makes later; the others call their
    // functions right away. A view that needs the toolbar's new state before it returns can't get
    // it through the hook.
    return AppHooks{
        .refresh_toolbar = request_toolbar_refresh,
        .refresh_banner = [](App& app) { update_banner(app); },
        .relayout = [](App& app) { layout_main_window(app); },
        .document_changed = [](App& app) { update_assistant_controls(app); },
        .set_view_mode = [](App& app, ViewMode mode) { set_view_mode(app, mode); },
        .save_all_documents = [](App& app) { save_all_documents(app); },
        .show_settings = [](App& app) { show_settings(app); },
    };
}

// Collects all the values the layout depends on, so compute_main_layout needs neither App nor a
// window. Sizes from the preferences go in at 96 DPI, next to the DPI they have to be scaled by;
// the client size and the bar height are already in pixels.
LayoutInput layout_input(const App& app) {
    const RECT client = client_rect(app.main_window);
    LayoutInput in;
    in.width = client.right;
    in.height = client.bottom;
    in.dpi = theme_dpi();
    in.bar_height = static_cast<std::int32_t>(SendMessageW(app.bars.rebar, RB_GETBARHEIGHT, 0, 0));
    in.sidebar_width = app.prefs.sidebar_width;
    in.list_width = app.prefs.list_width;
    in.assistant_width = app.prefs.assistant_width;
    in.assistant_visible = app.prefs.assistant_visible;
    in.banner = app.banner != BannerKind::None;
    // The other kinds of banner have a text without an action button.
    in.banner_action = app.banner == BannerKind::SetUp || app.banner == BannerKind::MovePlans ||
                       app.banner == BannerKind::WebViewMissing;
    in.icon_font = detect_icon_font().has_value();
    in.widest_action_label = widest_action_label(app);
    return in;
}

void layout_main_window(App& app) {
    const MainLayout l = compute_main_layout(layout_input(app));
    // Without a computed layout the controls keep their last places.
    if (!l.laid_out) return;
    const MainControls& c = app.controls;
    place(app.bars.rebar, l.rebar);
    show(c.get(control::banner), l.banner_visible);
    if (l.banner_visible) {
        place(c.get(control::banner), l.banner);
        place(c.get(control::banner_text), l.banner_text);
        place(c.get(control::banner_action), l.banner_action);
        show(c.get(control::banner_action), l.banner_action_visible);
        place(c.get(control::banner_dismiss), l.banner_dismiss);
    }
    place(c.get(control::status_bar), l.status_bar);
    place(c.get(control::status_message), l.status_message);
    place(c.get(control::preview_status), l.preview_status);
    place(c.get(control::item_count), l.item_count);
    place(c.get(control::sidebar), l.sidebar);
    place(c.get(control::sidebar_tabs), l.sidebar_tabs);
    // The three lists share one rectangle. They are all moved, including the ones not on show, so
    // that changing the sidebar's tab needs no new layout.
    for (int id : {control::folder_tree, control::favorites_list, control::recents_list})
        place(c.get(id), l.sidebar_list);
    place(c.get(control::sidebar_splitter), l.sidebar_splitter);
    place(c.get(control::items_panel), l.items);
    // The order must match l.action_buttons, since the loop pairs the two by index.
    const std::array<std::pair<int, std::string_view>, 3> buttons = {
        {{control::complete_with_ai, "Complete with AI"},
         {control::check_progress, "Check Progress"},
         {control::check_folder, "Check Folder"}}};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        place(c.get(buttons[i].first), l.action_buttons[i]);
        // In a narrow layout the text is emptied and the icon stands alone; the label comes back
        // from this table once there is room again.
        set_button_text(c.get(buttons[i].first), l.action_icons_only ? "" : buttons[i].second);
    }
    place(c.get(control::items_divider), l.items_divider);
    place(c.get(control::filter_label), l.filter_label);
    place(c.get(control::filter_combo), l.filter_combo);
    place(c.get(control::item_list), l.item_list);
    place(c.get(control::list_splitter), l.list_splitter);
    place(c.get(control::document_panel), l.document);
    show(c.get(control::assistant_splitter), l.assistant_visible);
    show(c.get(control::assistant_panel), l.assistant_visible);
    // A hidden assistant keeps its old rectangles. Its inner layout runs after the panel has been
    // placed, so that it works with the panel's new size.
    if (l.assistant_visible) {
        place(c.get(control::assistant_splitter), l.assistant_splitter);
        place(c.get(control::assistant_panel), l.assistant);
        layout_assistant_panel(app);
    }
    // Last, because the document panel must have its new rectangle before its contents are
    // arranged inside it.
    layout_document_panel(app);
}

// Uses the same command_inputs as the menus in on_init_menu_popup, so a command's button and its
// menu item are judged from the same facts.
void update_toolbar_state(App& app) {
    apply_toolbar_state(app.bars.toolbar, app.controls.get(control::filter_combo),
                        toolbar_state(command_inputs(app)));
}

namespace {

// A document whose save failed would go with the window: the user decides, and the conservative
// answer keeps it open.
bool may_close_after_saving(App& app) {
    if (save_all_documents(app)) return true;
    std::vector<std::string> unsaved;
    for (const OpenDocument& document : app.documents)
        if (document.dirty) unsaved.push_back(document.path);
    // The save reported a failure but no document is dirty, so closing would lose nothing and
    // there is nothing to ask.
    if (unsaved.empty()) return true;
    const std::string question =
        "Quorbel couldn't save your changes to " + join(unsaved, ", ") +
        ". Close anyway and lose them?\n\nChoose No to keep the window open and save them "
        "once the problem is solved.";
    // Any result but IDYES keeps the window open. App stays held while the box is up, so messages
    // that arrive meanwhile go to handle_busy_message.
    return message_box(app.main_window, question, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
           IDYES;
}

// Asks nothing and reports the result instead, which WM_QUERYENDSESSION passes on to Windows. The
// preferences are written even when a document couldn't be saved.
bool save_before_session_end(App& app) {
    const bool saved = save_all_documents(app);
    save_window_prefs(app);
    return saved;
}

}  // namespace

void shut_down(App& app) {
    // Cleared before the question, so that after a No the next drain doesn't ask again for the
    // same close.
    close_pending = false;
    if (!may_close_after_saving(app)) return;
    // From here the close is final. The placement is read while the window still exists, the run
    // and the watcher are stopped, and the web view's controller is closed before the window that
    // hosts it. DestroyWindow comes last, since it takes the child controls with it.
    save_window_prefs(app);
    if (app.assistant) stop_run(*app.assistant);
    // The exchange empties app.watcher before the stop, so App no longer shows a watcher that is
    // on its way out.
    if (auto watcher = std::exchange(app.watcher, std::nullopt)) stop_watcher(*watcher);
    close_preview_controller(app);
    DestroyWindow(app.main_window);
}

void close_preview_controller(App& app) {
    // A second call finds no controller and does nothing. The kind and the ready flag are reset
    // together with the controller, so that they don't describe a page that is gone.
    if (!app.preview_controller) return;
    close_webview_controller(*app.preview_controller);
    app.preview_controller.reset();
    app.preview_kind.reset();
    app.preview_ready = false;
}

// Posted rather than sent, so the caller returns before the close is handled; a sent message would
// arrive while the caller may still hold App.
void post_close(HWND window) {
    post_message(window, WM_CLOSE, 0, 0);
}

// The slash is part of the comparison: ".git/HEAD" counts, ".gitignore" doesn't. One path
// elsewhere makes the whole batch count as a real change. An empty batch gives true, as all_of
// does for an empty range.
bool batch_only_in_git(const ChangeBatch& batch) {
    return std::all_of(batch.paths.begin(), batch.paths.end(), [](const std::string& path) {
        return path.size() >= 5 && path.compare(0, 5, ".git/") == 0;
    });
}

// Carries out all owed work, and must run with App borrowed. The flags are taken first so that the
// events meet the right theme and layout, then the file changes, then the queued events in order.
// The toolbar follows once everything that can affect it has run, and a close comes last because
// it destroys the window.
void drain_ui_events(App& app) {
    // The flag is cleared before the work, so a change that arrives during it sets the flag again
    // and isn't lost.
    if (std::exchange(scheme_change_pending, false)) follow_system_scheme(app);
    if (take_layout_pending()) layout_main_window(app);
    apply_pending_composer_height(app);
    std::vector<ChangeBatch> batches;
    {
        // The lock covers only the swap. The reload below can take long and runs after the guard
        // is gone, so new changes can be added meanwhile.
        ChangeListGuard pending = lock_pending_changes();
        batches = std::exchange(pending.batches(), {});
    }
    std::erase_if(batches, [](const ChangeBatch& batch) {
        return batch.paths.empty() || batch_only_in_git(batch);
    });
    take_index_job(app);
    // The remaining batches are merged so that several bursts of changes cost a single reload.
    if (!batches.empty()) reload_after_changes(app, merge_batches(batches));
    continue_item_list(app);
    // Events are taken one at a time, so an event that a handler queues is still handled in this
    // drain. Each event has one type, and the chain stops at the first match.
    while (auto event = pop_ui_event()) {
        if (auto* e = std::get_if<WebViewEnvironmentEvent>(&*event)) {
            on_webview_environment(app, e->ok);
        } else if (auto* wc = std::get_if<WebViewControllerEvent>(&*event)) {
            on_webview_controller(app, *wc);
        } else if (auto* wm = std::get_if<WebMessage>(&*event)) {
            on_web_message(app, *wm);
        } else if (auto* sr = std::get_if<ScriptResult>(&*event)) {
            // Results of other scripts or from other pages are dropped here.
            if (sr->page == WebPageKind::Preview && sr->request == ScriptRequest::DiagramCount)
                on_preview_script_result(app, sr->json);
        } else if (auto* m = std::get_if<SplitterMoved>(&*event)) {
            handle_splitter(app, *m);
        } else if (auto* r = std::get_if<SplitterReleased>(&*event)) {
            // The preferences are written once at the end of the composer's drag. A release of
            // another splitter writes nothing here.
            if (r->id == control::composer_splitter) save_prefs(app.prefs);
        } else if (auto* z = std::get_if<SplitterReset>(&*event)) {
            if (z->id == control::composer_splitter) set_composer_height(app, 120, true);
        } else if (auto* n = std::get_if<SplitterNudged>(&*event)) {
            if (n->id == control::composer_splitter) composer_splitter_nudged(app, n->step);
        } else if (auto* c = std::get_if<CommandEvent>(&*event)) {
            dispatch_command(app, c->id, 0, nullptr);
        } else if (auto* t = std::get_if<CloseTab>(&*event)) {
            close_document(app, t->index);
        } else if (auto* closed = std::get_if<ReviewClosed>(&*event)) {
            handle_review_closed(app, app.assistant ? &*app.assistant : nullptr, *closed);
        } else if (auto* d = std::get_if<FilesDropped>(&*event)) {
            attach_payload(app, d->payload, d->target_kind != 0);
        } else if (auto* a = std::get_if<EditorAttach>(&*event)) {
            attach_payload(app, a->payload, true);
        }
    }
    // After the event loop, so that the requests its handlers made are met by this one update.
    if (std::exchange(toolbar_refresh_pending, false)) update_toolbar_state(app);
    if (close_pending) shut_down(app);
}

namespace {

// The WM_NOTIFY routing; none for what goes to the default procedure.
std::optional<LRESULT> on_notify(App& app, LPARAM lparam) {
    // An empty result means not handled, which a plain 0 couldn't say, since 0 is a proper answer
    // to many notifications. Drawing and item text were already answered in main_window_proc,
    // without App.
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    switch (header->idFrom) {
        case control::toolbar:
            if (header->code == TBN_DROPDOWN) {
                dispatch_command(app, command::new_menu, 0, nullptr);
                return TBDDRET_DEFAULT;
            }
            break;
        case control::sidebar_tabs:
            if (header->code == static_cast<UINT>(TCN_SELCHANGE)) {
                show_sidebar_pane(app);
                return 0;
            }
            break;
        case control::folder_tree:
            if (auto handled = on_folder_tree_notify(app, header->code, header)) return *handled;
            break;
        case control::item_list:
            if (auto handled = on_item_list_notify(app, header->code, const_cast<NMHDR*>(header)))
                return *handled;
            break;
        case control::document_tabs:
            if (header->code == static_cast<UINT>(TCN_SELCHANGE)) {
                const auto tab = SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0);
                // TCM_GETCURSEL gives -1 when no tab is selected, which as a std::size_t would
                // become a huge index.
                if (tab >= 0) switch_document(app, static_cast<std::size_t>(tab));
                return 0;
            }
            break;
        case control::page_tabs:
            if (header->code == static_cast<UINT>(TCN_SELCHANGE)) {
                // Tab 1 is the attachments page; every other result, also the -1 for no selection,
                // shows the document.
                const bool attachments = SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0) == 1;
                show_document_page(
                    app, attachments ? DocumentPage::Attachments : DocumentPage::Document);
                return 0;
            }
            break;
        case control::webview_link:
            // NM_CLICK comes from the mouse and NM_RETURN from the keyboard, so the link works
            // with both.
            if (header->code == NM_CLICK || header->code == NM_RETURN) {
                shell_open(webview2_download_page);
                return 0;
            }
            break;
        case control::attachment_list:
            if (auto handled = on_attachment_list_notify(app, header->code, header))
                return *handled;
            break;
        case control::error_link:
        case control::key_link:
            if (header->code == NM_CLICK || header->code == NM_RETURN) {
                const auto* link = reinterpret_cast<const NMLINK*>(lparam);
                handle_assistant_link(app, static_cast<int>(header->idFrom), link_href(*link));
                return 0;
            }
            break;
    }
    return std::nullopt;
}

// The context menus of the lists; none for other windows, whose menu is the default procedure's.
std::optional<LRESULT> on_context_menu(App& app, WPARAM wparam, LPARAM lparam) {
    const auto clicked = reinterpret_cast<HWND>(wparam);
    const POINT at = context_menu_point(lparam);
    // The id picks the case and the handle confirms it: an id need only be unique among the
    // children of one parent, so a window elsewhere may carry the same one.
    switch (GetDlgCtrlID(clicked)) {
        case control::favorites_list:
        case control::recents_list:
            if (clicked == app.controls.get(control::favorites_list) ||
                clicked == app.controls.get(control::recents_list)) {
                show_repo_list_context_menu(app, clicked, at);
                return 0;
            }
            break;
        case control::item_list:
            if (clicked == app.controls.get(control::item_list)) {
                show_item_context_menu(app, at.x, at.y);
                return 0;
            }
            break;
        case control::attachment_list:
            if (clicked == app.controls.get(control::attachment_list)) {
                show_attachment_context_menu(app, at);
                return 0;
            }
            break;
    }
    return std::nullopt;
}

// Windows timers repeat until they are killed. Those that should fire once are killed before their
// work, so that a timer the work starts anew under the same id survives. The highlighting slices
// and the assistant's poll are left running here.
void on_timer(App& app, HWND window, UINT_PTR id) {
    switch (id) {
        case kHighlightTimer:
            KillTimer(window, id);
            if (app.current_document) highlight_document(app);
            break;
        case kHighlightSliceTimer:
            continue_highlighting(app);
            break;
        case kAutosaveTimer:
            KillTimer(window, id);
            (void)save_current_document(app);
            break;
        case kRenderPreviewTimer:
            KillTimer(window, id);
            render_preview(app);
            break;
        case kScrollSyncTimer:
            KillTimer(window, id);
            sync_preview_scroll(app);
            break;
        case kAssistantPollTimer:
            poll_assistant_run(app);
            break;
        // Set by handle_busy_message. While App is still held this case isn't reached and the
        // timer isn't killed, so it tries again every 50 ms until the borrow succeeds.
        case kDrainTimer:
            KillTimer(window, id);
            drain_ui_events(app);
            rescue_focus(window);
            break;
        case kStatusReadyTimer:
            end_status_message(window, app.controls.get(control::status_message));
            break;
        default:
            break;
    }
}

void on_setting_change(App& app, LPARAM lparam) {
    // `lparam` names the setting that changed; changes of other settings are ignored.
    if (is_color_scheme_change(reinterpret_cast<const wchar_t*>(lparam))) follow_system_scheme(app);
}

void on_dpi_changed(App& app, WPARAM wparam, LPARAM lparam) {
    // The high word carries the new DPI, and the light or dark choice stays as it is. The theme
    // comes first so that the layout below measures with the new font.
    rebuild_theme(app, HIWORD(wparam), theme_is_dark());
    const auto* r = reinterpret_cast<const RECT*>(lparam);
    // Takes the rectangle Windows suggests for the new DPI. The WM_SIZE this sends finds App held
    // and only marks a layout as owed, which is why the layout is called directly afterwards.
    SetWindowPos(app.main_window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    layout_main_window(app);
}

void on_init_menu_popup(App& app, HMENU popup) {
    // The Status submenu is replaced only from its parent, never while it opens itself.
    if (is_status_submenu(app.menu_bar, popup)) return;
    apply_menu_state(app.menu_bar, menu_state(command_inputs(app)));
}

// One message with App borrowed; none when the default procedure takes it (after the borrow
// ends, since it may run a modal loop: a menu, moving or sizing, the system menu).
std::optional<LRESULT> handle_message(App& app, HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
    // The number is registered at run time, so it can't be a case label. It is 0 until start_app
    // sets it, and the first test keeps message 0 from matching.
    if (app.find_replace_message && message == app.find_replace_message) {
        handle_find_replace(app);
        return 0;
    }
    switch (message) {
        case WM_SIZE:
            layout_main_window(app);
            return 0;
        case WM_CLOSE:
            shut_down(app);
            return 0;
        // When the user signs out or Windows shuts down, the process ends after these without a
        // WM_CLOSE: what isn't saved now, the last second of typing before autosave, is lost.
        // Windows is asked to wait while a document can't be saved.
        case WM_QUERYENDSESSION:
            return save_before_session_end(app) ? TRUE : FALSE;
        case WM_ENDSESSION:
            // `wparam` is FALSE when the session goes on after all. When it ends, the second save
            // catches what was typed since WM_QUERYENDSESSION.
            if (wparam) save_before_session_end(app);
            return 0;
        case WM_SETTINGCHANGE:
            on_setting_change(app, lparam);
            // Acted on here, then passed on to the default procedure as well.
            return std::nullopt;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // The minimum depends on the DPI and on the work area of the window's monitor, so it
            // is worked out for each request.
            const LayoutRect least = min_window_size(theme_dpi(), work_area_of(window));
            info->ptMinTrackSize = {least.width, least.height};
            return 0;
        }
        case WM_NOTIFY:
            return on_notify(app, lparam);
        case WM_CONTEXTMENU:
            return on_context_menu(app, wparam, lparam);
        case WM_COMMAND:
            // The low word is the command's id and the high word the control's notification code.
            // `lparam` is the control's handle, null for a menu or an accelerator.
            dispatch_command(app, LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
            rescue_focus(window);
            return 0;
        case WM_TIMER:
            on_timer(app, window, wparam);
            return 0;
        case WM_INITMENUPOPUP:
            on_init_menu_popup(app, reinterpret_cast<HMENU>(wparam));
            return std::nullopt;
        case WM_DPICHANGED:
            on_dpi_changed(app, wparam, lparam);
            return 0;
        case kWakeMessage:
            drain_ui_events(app);
            rescue_focus(window);
            return 0;
        case kRelayoutMessage:
            layout_main_window(app);
            return 0;
        case kAiSettingsAppliedMessage:
            apply_ai_settings(app);
            return 0;
    }
    return std::nullopt;
}

// App is held further down the stack (a modal loop of a handler) or not installed yet: only the
// owed layout, a change of the colour scheme, the drain and a close are kept for later.
std::optional<LRESULT> handle_busy_message(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_SIZE || message == kRelayoutMessage) set_layout_pending();
    if (message == WM_SETTINGCHANGE &&
        is_color_scheme_change(reinterpret_cast<const wchar_t*>(lparam))) {
        scheme_change_pending = true;
        // SetTimer with the same id restarts the one timer, so many messages still lead to one
        // drain. A posted message would come straight back while App is held and keep the modal
        // loop spinning.
        SetTimer(window, kDrainTimer, 50, nullptr);
    }
    if (message == WM_CLOSE) {
        close_pending = true;
        SetTimer(window, kDrainTimer, 50, nullptr);
        // Answered here because the default procedure destroys the window on WM_CLOSE, which would
        // skip the saving in shut_down.
        return 0;
    }
    if (message == WM_SIZE || message == kRelayoutMessage || message == kWakeMessage)
        SetTimer(window, kDrainTimer, 50, nullptr);
    return std::nullopt;
}

}  // namespace

// The first switch answers what needs no App or can't wait for it: colours, erasing, drawing and
// the focus are asked for while a handler holds App too. The rest goes to handle_message or
// handle_busy_message, and what neither takes goes to DefWindowProcW.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(
                control_colors(message, reinterpret_cast<HDC>(wparam), PanelKind::Window));
        // Before the borrow, because shut_down calls DestroyWindow with App held and this message
        // arrives inside that call. Without the quit message the loop wouldn't end.
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_ERASEBKGND:
            fill_rect_color(reinterpret_cast<HDC>(wparam), client_rect(window),
                            theme_palette().window);
            return 1;
        // Before the borrow: a dialog that disables this window holds App, and the focus must
        // come back when it closes; DefWindowProcW would put it on the frame.
        case WM_CANCELMODE:
            remember_focus(window);
            break;
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                remember_focus(window);
                break;
            }
            // A nonzero high word means the window is minimized, and the focus is then left alone.
            // Once it is restored, the 0 keeps the default procedure from moving it to the frame.
            if (!HIWORD(wparam) && restore_focus(window)) return 0;
            break;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            if (header->code == NM_CUSTOMDRAW && header->idFrom == control::item_list)
                return custom_draw_item_list(reinterpret_cast<NMLVCUSTOMDRAW*>(lparam));
            if (header->code == LVN_GETDISPINFOW && header->idFrom == control::item_list)
                return item_list_display_info(reinterpret_cast<NMLVDISPINFOW*>(lparam));
            // Without a result the notification goes on to the general routing below.
            if (header->code == NM_CUSTOMDRAW && header->idFrom == control::toolbar)
                if (auto result = draw_toolbar_item(*reinterpret_cast<NMTBCUSTOMDRAW*>(lparam)))
                    return *result;
            if (header->code == NM_CUSTOMDRAW && header->idFrom == control::folder_tree)
                if (auto result = draw_folder_tree_item(*reinterpret_cast<NMTVCUSTOMDRAW*>(lparam)))
                    return *result;
            break;
        }
    }
    std::optional<LRESULT> handled;
    // `app` lives until the end of the if and else, so the borrow is given back before
    // DefWindowProcW runs.
    if (AppBorrow app; app)
        handled = handle_message(*app, window, message, wparam, lparam);
    else
        handled = handle_busy_message(window, message, lparam);
    if (handled) return *handled;
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_window_classes() {
    const HINSTANCE instance = module_handle();
    // LR_SHARED leaves the icons to the system, so they must not be destroyed here.
    const auto icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    const auto small_icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR size_we = LoadCursorW(nullptr, IDC_SIZEWE);
    auto add = [&](const wchar_t* name, UINT style, WNDPROC proc, bool icons, HCURSOR cursor) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.hInstance = instance;
        wc.hIcon = icons ? icon : nullptr;
        wc.hIconSm = icons ? small_icon : nullptr;
        wc.hCursor = cursor;
        wc.lpszClassName = name;
        // The result is ignored: when start_app runs again in the same process, the names are
        // already registered and the first registration stays in force.
        RegisterClassExW(&wc);
    };
    add(L"QuorbelMain", CS_HREDRAW | CS_VREDRAW, main_window_proc, true, arrow);
    add(L"QuorbelPanel", 0, panel_proc, false, arrow);
    // Without CS_DBLCLKS a splitter would get two single clicks instead of a double-click message.
    add(L"QuorbelSplitter", CS_DBLCLKS, splitter_proc, false, size_we);
    add(L"QuorbelReview", CS_HREDRAW | CS_VREDRAW, review_dialog_proc, true, arrow);
}

// Returns null when the window can't be created. App is filled in completely before install_app,
// and the borrows after that are kept short, so that the messages sent by showing the window find
// App free.
HWND start_app(const std::optional<std::string>& repo, bool ui_test) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // OLE drag and drop needs this on the thread that owns the windows, so it comes before the
    // drop targets are installed.
    OleInitialize(nullptr);
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xC4FF};
    InitCommonControlsEx(&controls);
    // Both functions are looked up at run time, and each call is skipped when its lookup gives
    // null.
    if (auto allow =
            reinterpret_cast<void(WINAPI*)(int)>(reinterpret_cast<void*>(uxtheme_proc(135))))
        allow(1);
    if (auto refresh =
            reinterpret_cast<void(WINAPI*)()>(reinterpret_cast<void*>(uxtheme_proc(104))))
        refresh();
    register_window_classes();

    Prefs prefs = load_prefs();
    // Brings a stored height back into range: 10 becomes 56 and 9000 becomes 4000.
    prefs.composer_height = std::clamp(prefs.composer_height, 56, 4000);
    if (ui_test) {
        // A test starts from the defaults, so the user's panel widths and view don't affect it.
        // Favorites, recents and the composer's height are carried over.
        Prefs kept = default_prefs();
        kept.favorites = prefs.favorites;
        kept.recents = prefs.recents;
        kept.composer_height = prefs.composer_height;
        prefs = kept;
    }
    const WindowRect rect =
        initial_window_rect(prefs.window, ui_test, monitor_work_areas(), GetDpiForSystem());
    HWND window = CreateWindowExW(0, L"QuorbelMain", L"Quorbel",
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, rect.x, rect.y, rect.width,
                                  rect.height, nullptr, nullptr, module_handle(), nullptr);
    if (!window) return nullptr;
    // A saved rectangle that keeps its place is in the placement's coordinates, not the
    // screen's: it goes back the way it was read.
    if (prefs.window && rect == *prefs.window) restore_window_placement(window, rect);
    set_main_window_handle(window);
    UINT dpi = GetDpiForWindow(window);
    // Before the controls are created, so that fonts and colours exist when they are first needed.
    build_theme(dpi ? dpi : 96, system_prefers_dark());
    apply_title_bar_theme(window, theme_is_dark());

    auto app = std::make_unique<App>();
    app->main_window = window;
    app->ui_test = ui_test;
    // `prefs` is moved into App further down, so the recents here and the view there have to be
    // read before that.
    app->menu_bar = build_menu_bar(prefs.recents);
    SetMenu(window, app->menu_bar);
    app->bars = create_toolbar(window);
    app->controls = create_main_controls(window);
    // App owns the image list. The tree view only refers to it and doesn't destroy it, so it has
    // to live as long as the tree.
    app->tree_images = ImageList(build_tree_icons());
    SendMessageW(app->controls.get(control::folder_tree), TVM_SETIMAGELIST, TVSIL_NORMAL,
                 reinterpret_cast<LPARAM>(app->tree_images.get()));
    app->view = view_mode_from_pref(prefs.view);
    app->prefs = std::move(prefs);
    app->find_replace_message = RegisterWindowMessageW(L"commdlg_FindReplace");
    app->accelerators = create_accelerator_table();
    app->attachment_host = attachment_host();
    app->hooks = shell_hooks();
    init_attachment_list(app->controls.get(control::attachment_list));
    install_attachment_drop_targets(app->controls.get(control::attachment_list),
                                    app->controls.get(control::attachments_panel),
                                    app->controls.get(control::editor));
    // An App from an earlier start is taken out before the new one goes in. Its web view
    // controller is closed while its window still exists, and `old` is freed at the end of the
    // block.
    if (std::unique_ptr<App> old = take_app()) {
        close_preview_controller(*old);
        DestroyWindow(old->main_window);
    }
    // Read now, because `app` is empty after the move into install_app.
    const bool maximized = app->prefs.maximized && !ui_test;
    install_app(std::move(app));
    // The controls get their theme and places before the window is shown. The borrow ends with
    // this block, so that ShowWindow's messages can be handled at once instead of being put off.
    if (AppBorrow borrowed; borrowed) {
        apply_theme_to_children(*borrowed);
        layout_main_window(*borrowed);
        update_banner(*borrowed);
        update_toolbar_state(*borrowed);
    }
    ShowWindow(window, maximized ? SW_SHOWMAXIMIZED : SW_SHOW);

    // Returns without a result: success or failure comes later as a WebViewEnvironmentEvent
    // through the drain.
    start_webview_environment(window);
    if (AppBorrow borrowed; borrowed) {
        // A repository passed in wins over the last one used. A UI test without one starts empty.
        if (repo) {
            open_repository(*borrowed, *repo);
        } else if (borrowed->prefs.reopen_last_repo && !ui_test &&
                   !borrowed->prefs.recents.empty()) {
            // A copy, since a reference into the recents would dangle if opening the repository
            // changes that list.
            const std::string last = borrowed->prefs.recents.front();
            open_repository(*borrowed, last);
        }
    }
    SetTimer(window, kAssistantPollTimer, 60, nullptr);
    // Opening a repository may already have put the focus in a child, and then it stays there.
    if (!IsChild(window, GetFocus())) restore_focus(window);
    return window;
}

LoopWindows loop_windows(const App& app) {
    return LoopWindows{.main_window = app.main_window,
                       .accelerators = app.accelerators,
                       .composer = app.controls.get(control::message_box)};
}

// Gives 2 when the window couldn't be created, otherwise the loop's exit code.
std::uint32_t run_app(const std::optional<std::string>& repo, bool ui_test) {
    HWND window = start_app(repo, ui_test);
    if (!window) return 2;
    LoopWindows loop{window};
    // The handles are copied out and the borrow ends with this statement. If App were held during
    // the loop, each message would find it busy.
    if (AppBorrow app; app) loop = loop_windows(*app);
    const std::uint32_t code = run_message_loop(loop);
    // The window is gone: end the assistant's and the watcher's threads, and let go of the web
    // view runtime, before the process exits rather than in its exit handlers.
    if (AppBorrow app; app) {
        // Emptied in place, so App itself stays installed while its members shut down.
        app->assistant.reset();
        app->events.reset();
        app->watcher.reset();
    }
    release_webview_environment();
    set_webview_backend(nullptr);
    return code;
}
