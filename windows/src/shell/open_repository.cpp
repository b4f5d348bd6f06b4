/*
 * Switches the program to another repository and loads its items in the background.
 * open_repository validates the path, closes the old documents and watcher, installs the new
 * state, starts the index load and replaces the assistant. The loading thread shares only an
 * IndexLoad with the UI, under its mutex, and posts a wake message on progress and at the end.
 * take_index_load collects that result, fills the views and then applies file changes held back
 * during the load.
 */
#include "shell/open_repository.h"

#include <algorithm>
#include <filesystem>

#include "ai/provider.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_questions.h"
#include "assistant/assistant_transcript.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "plan/settings.h"
#include "shell/app.h"
#include "shell/menus.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/item_view.h"
#include "views/preview.h"
#include "views/sidebar.h"

std::string trim_repo_path(std::string_view path) {
    std::string_view trimmed = trim_unicode_space(path);
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/'))
        trimmed.remove_suffix(1);
    return std::string(trimmed);
}

// Moves a known path to the front instead of listing it twice, ignoring ASCII case. `key` must not
// view an entry of `recents`, because that entry is erased before `key` is copied.
void push_recent(std::vector<std::string>& recents, std::string_view key) {
    std::erase_if(recents,
                  [&](const std::string& entry) { return equals_ascii_nocase(entry, key); });
    recents.insert(recents.begin(), std::string(key));
    if (recents.size() > kMaxRecents) recents.resize(kMaxRecents);
}

ItemFilter filter_from_repo_pref(std::string_view stored) {
    const std::string word = unicode_lower(trim_unicode_space(stored));
    if (word == "open") return ItemFilter::Open;
    if (word == "done") return ItemFilter::Done;
    return ItemFilter::All;
}

double split_fraction_from_repo_pref(double stored) {
    // Both bounds are exclusive, so a stored 0.05 gives 0.5. A NaN fails both comparisons and
    // gives 0.5 too.
    return stored > 0.05 && stored < 0.95 ? stored : 0.5;
}

std::string repo_window_title(std::string_view key) {
    // A drive root has no file name, so the whole key becomes the title there.
    const std::string name = path_to_string(path_from_utf8(key).filename());
    return (name.empty() ? std::string(key) : name) + " \u2014 Quorbel";
}

std::string assistant_start_error_text(std::string_view message) {
    return "The assistant couldn't start: " + std::string(message);
}

std::string index_progress_text(std::size_t read, std::size_t found) {
    const auto grouped = [](std::size_t n) {
        std::string digits = std::to_string(n);
        // Works from the right so that earlier insertions don't shift later ones: 1234567 becomes
        // 1234,567 at position 4 and then 1,234,567 at position 1.
        for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
        return digits;
    };
    return "Reading items\u2026 " + grouped(read) + " of " + grouped(found);
}

void start_index_load(App& app) {
    // The old thread is told to stop but not waited for, which keeps the UI responsive. It can
    // outlive this call because it owns its copy of the repository and a share of its own
    // IndexLoad, so its late results never reach the new one.
    if (app.index_thread.joinable()) {
        app.index_thread.request_stop();
        app.index_thread.detach();
    }
    app.index.reset();
    app.held_changes.clear();
    app.reread_after_load = false;
    auto load = std::make_shared<IndexLoad>();
    app.index_load = load;
    const Repo repo = *app.repo;
    auto thread = start_named_thread("quorbel-index", [load, repo](std::stop_token stop) {
        IndexReadOptions options;
        options.stop = stop;
        options.progress = [&](std::size_t read, std::size_t found) {
            {
                std::lock_guard lock(load->mutex);
                load->read = read;
                load->found = found;
            }
            // Posted after the lock is released, so the UI thread doesn't wake only to wait for
            // the mutex. The reading itself also runs without the lock.
            post_message(main_window_handle(), kWakeMessage, 0, 0);
        };
        std::optional<RepoIndex> index = RepoIndex::read(repo, nullptr, options);
        {
            std::lock_guard lock(load->mutex);
            load->index = std::move(index);
            load->finished = true;
        }
        post_message(main_window_handle(), kWakeMessage, 0, 0);
    });
    if (thread) {
        app.index_thread = std::move(*thread);
        return;
    }
    // Without a thread the reading is done here.
    app.index_load.reset();
    // With `index_load` empty, take_index_load returns at once and leaves this index alone.
    app.index = RepoIndex::read(*app.repo);
}

void take_index_load(App& app) {
    if (!app.index_load) return;
    std::optional<RepoIndex> index;
    std::size_t read = 0, found = 0;
    bool finished = false;
    {
        std::lock_guard lock(app.index_load->mutex);
        read = app.index_load->read;
        found = app.index_load->found;
        finished = app.index_load->finished;
        // The index is moved out under the lock, and the slower work on the views happens after it
        // is released.
        if (finished) index = std::move(app.index_load->index);
    }
    HWND status = app.controls.get(control::status_message);
    if (!finished) {
        if (found > 0)
            set_status_message(app.main_window, status, index_progress_text(read, found));
        return;
    }
    app.index_load.reset();
    // The wait is short: once `finished` is set, the thread has only its last wake message to
    // post.
    if (app.index_thread.joinable()) app.index_thread.join();
    app.index = std::move(index);
    // A background read that gave no index is repeated here on the calling thread.
    if (!app.index) app.index = RepoIndex::read(*app.repo);
    if (app.reread_after_load) app.index->refresh(*app.repo, {}, true);
    app.reread_after_load = false;
    end_status_message(app.main_window, status);
    rebuild_folder_tree(app);
    show_item_list(app);
    app.hooks.refresh_toolbar(app);
    // Held changes come last, since they need the loaded index. The exchange empties the list
    // before the merged batch is applied.
    if (!app.held_changes.empty())
        reload_after_changes(app, merge_batches(std::exchange(app.held_changes, {})));
}

namespace {

void replace_assistant(App& app, const std::string& key) {
    if (app.assistant) {
        // The run is stopped before the handle is dropped, and the event channel is released only
        // after the old runtime has gone.
        stop_run(*app.assistant);
        // Dropping the last handle waits until the old runtime's threads have ended.
        app.assistant.reset();
    }
    app.events.reset();
    app.assistant_start_error.reset();
    set_window_text(app.controls.get(control::transcript), "");
    app.last_role.clear();
    clear_question_controls(app);
    app.error.reset();
    app.busy = false;

    auto channel = std::make_shared<EventChannel>();
    auto provider = create_provider();
    if (provider) {
        auto assistant = open_assistant(key, std::move(*provider), event_channel_sink(channel));
        if (assistant) {
            app.assistant = std::move(*assistant);
            // The channel is kept only together with a working assistant. On either failure both
            // stay empty and the reason goes into the transcript, which was cleared above.
            app.events = std::move(channel);
        } else {
            app.assistant_start_error = assistant_start_error_text(assistant.error().message);
        }
    } else {
        app.assistant_start_error = assistant_start_error_text(provider.error().message());
    }
    if (app.assistant_start_error)
        append_transcript_entry(app, "error", *app.assistant_start_error);
    update_model_header(app, std::nullopt);
    refresh_key_state(app);
    update_assistant_controls(app);
    if (app.prefs.assistant_visible) layout_assistant_panel(app);
}

}  // namespace

void open_repository(App& app, std::string_view path) {
    const std::string trimmed = trim_repo_path(path);
    // Opened before anything is closed, so a bad path leaves the current repository and its
    // documents untouched.
    auto opened = open_repo(path_from_utf8(trimmed));
    if (!opened) {
        message_box(app.main_window, "Couldn't open " + trimmed + ": " + opened.error().message,
                    MB_OK | MB_ICONWARNING);
        return;
    }

    // Edits that can't be written keep the repository open with them; the warning has been shown.
    if (!close_all_documents(app)) return;
    if (app.watcher) {
        stop_watcher(*app.watcher);
        app.watcher.reset();
    }
    const std::string key = path_to_string(opened->root());
    const RepoPrefs repo_prefs = load_repo_prefs(key);
    app.filter = filter_from_repo_pref(repo_prefs.filter);
    app.split_fraction = split_fraction_from_repo_pref(repo_prefs.split_fraction);
    app.repo = std::move(*opened);
    app.index.reset();
    app.banner_notice.reset();

    push_recent(app.prefs.recents, key);
    if (!app.ui_test) save_prefs(app.prefs);
    // Positions 0 and 1 are the File menu and its recents submenu in the menu tables.
    if (HMENU file = GetSubMenu(app.menu_bar, 0))
        if (HMENU recents = GetSubMenu(file, 1)) fill_recents_menu(recents, app.prefs.recents);

    // The callback only posts a wake message and doesn't touch App. If the watcher can't start,
    // the repository still opens without one.
    if (auto watcher = start_watcher(
            app.repo->root(), [] { post_message(main_window_handle(), kWakeMessage, 0, 0); }))
        app.watcher = std::move(*watcher);

    set_window_text(app.main_window, repo_window_title(key));
    // Needs `app.repo`, which is set above. The lists below are first filled while the index may
    // still be empty, and take_index_load rebuilds the tree and item list when the load ends.
    start_index_load(app);
    fill_repo_lists(app);
    rebuild_folder_tree(app);
    show_item_list(app);
    replace_assistant(app, key);
    map_repo_host(app);
    update_banner(app);
    update_toolbar_state(app);
}
