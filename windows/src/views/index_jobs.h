// The open repository's index as the window keeps it: read on a thread of its own when the
// repository opens, and brought up to date after changes, on that thread too unless only a few
// files need reading again. Whatever changes while a job runs waits and is applied after it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plan/watch.h"

struct App;

/// "Reading items… 4,000 of 10,000".
std::string index_progress_text(std::size_t read, std::size_t found);
/// Starts reading the open repository's index on a thread of its own, which wakes the UI thread
/// as it goes; a job still running for another repository is stopped and let go.
void start_index_load(App& app);
/// When the job under way has finished: its index shown, then what waited applied. Before that,
/// its progress in the status bar.
void take_index_job(App& app);
/// Brings the index up to date after the changes: at once when they need only a few files
/// read again, else on the job's thread; the folder tree and the item list follow. Without an
/// index yet, it is read here.
void refresh_repo_index(App& app, const ChangeBatch& changes);
/// Whether a job is reading the index.
bool index_job_running(const App& app);
