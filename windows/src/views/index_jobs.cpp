#include "views/index_jobs.h"

#include <functional>
#include <memory>
#include <optional>

#include "base/threads.h"
#include "plan/item_index.h"
#include "state/app.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "ui/win32.h"
#include "views/item_view.h"
#include "views/sidebar.h"

namespace {

// Up to this many changed files are read again on the UI thread: a few reads cost less than
// handing the index to the job's thread and back.
constexpr std::size_t kFilesReadHere = 16;

using IndexWork = std::function<std::optional<RepoIndex>(const IndexReadOptions&)>;

void start_index_job(App& app, IndexWork work, bool shows_progress) {
    if (app.index_thread.joinable()) {
        app.index_thread.request_stop();
        app.index_thread.detach();
    }
    auto job = std::make_shared<IndexLoad>();
    job->shows_progress = shows_progress;
    app.index_load = job;
    auto thread = start_named_thread("quorbel-index", [job, work](std::stop_token stop) {
        IndexReadOptions options;
        options.stop = stop;
        options.progress = [&](std::size_t read, std::size_t found) {
            {
                std::lock_guard lock(job->mutex);
                job->read = read;
                job->found = found;
            }
            post_message(main_window_handle(), kWakeMessage, 0, 0);
        };
        std::optional<RepoIndex> index = work(options);
        {
            std::lock_guard lock(job->mutex);
            job->index = std::move(index);
            job->finished = true;
        }
        post_message(main_window_handle(), kWakeMessage, 0, 0);
    });
    if (thread) {
        app.index_thread = std::move(*thread);
        return;
    }
    // Without a thread the work is done here.
    app.index_load.reset();
    if (std::optional<RepoIndex> index = work({}))
        app.index = std::make_shared<RepoIndex>(std::move(*index));
}

// The tree now and the list in the next drain: the two together would hold the UI thread too
// long at 10,000 items.
void show_index(App& app) {
    rebuild_folder_tree(app);
    app.item_list_refill = true;
    app.item_rows_pending = true;
    post_message(app.main_window, kWakeMessage, 0, 0);
}

}  // namespace

std::string index_progress_text(std::size_t read, std::size_t found) {
    const auto grouped = [](std::size_t n) {
        std::string digits = std::to_string(n);
        for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
        return digits;
    };
    return "Reading items\u2026 " + grouped(read) + " of " + grouped(found);
}

void start_index_load(App& app) {
    app.index.reset();
    app.held_changes.clear();
    start_index_job(
        app,
        [repo = *app.repo](const IndexReadOptions& options) {
            return RepoIndex::read(repo, nullptr, options);
        },
        true);
}

bool index_job_running(const App& app) {
    return app.index_load != nullptr;
}

void take_index_job(App& app) {
    if (!app.index_load) return;
    std::optional<RepoIndex> index;
    std::size_t read = 0, found = 0;
    bool finished = false;
    const bool progress = app.index_load->shows_progress;
    {
        std::lock_guard lock(app.index_load->mutex);
        read = app.index_load->read;
        found = app.index_load->found;
        finished = app.index_load->finished;
        if (finished) index = std::move(app.index_load->index);
    }
    HWND status = app.controls.get(control::status_message);
    if (!finished) {
        if (progress && found > 0)
            set_status_message(app.main_window, status, index_progress_text(read, found));
        return;
    }
    app.index_load.reset();
    if (app.index_thread.joinable()) app.index_thread.join();
    if (index)
        destroy_elsewhere(std::exchange(app.index, std::make_shared<RepoIndex>(std::move(*index))));
    else if (!app.index && app.repo)
        app.index = std::make_shared<RepoIndex>(*RepoIndex::read(*app.repo));
    if (progress) end_status_message(app.main_window, status);
    show_index(app);
    if (!app.held_changes.empty())
        refresh_repo_index(app, merge_batches(std::exchange(app.held_changes, {})));
}

void refresh_repo_index(App& app, const ChangeBatch& changes) {
    if (!app.repo) return;
    // The job under way may have read a file before the change; it is read again after.
    if (app.index_load) {
        app.held_changes.push_back(changes);
        return;
    }
    if (!app.index) {
        if (std::optional<RepoIndex> index = RepoIndex::read(*app.repo))
            app.index = std::make_shared<RepoIndex>(std::move(*index));
        show_index(app);
        return;
    }
    if (!changes.full_reload && changes.paths.size() <= kFilesReadHere) {
        // The rows point into this index, so which items they select is read before it changes.
        std::vector<std::string> selected = selected_item_paths(app);
        if (app.index->refresh_in_place(*app.repo, changes.paths)) {
            show_item_list_keeping(app, std::move(selected));
            return;
        }
    }
    // The job works on its own copy: the window goes on showing this one meanwhile.
    start_index_job(
        app,
        [repo = *app.repo, index = std::shared_ptr<const RepoIndex>(app.index),
         changes](const IndexReadOptions&) -> std::optional<RepoIndex> {
            RepoIndex next = *index;
            next.refresh(repo, changes.paths, changes.full_reload);
            return next;
        },
        false);
}
