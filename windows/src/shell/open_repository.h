// Making a folder the current repository: the repository, its watcher, preferences, recents,
// window title and assistant are replaced in one pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plan/item_list.h"

struct App;

/// The most recents kept.
inline constexpr std::size_t kMaxRecents = 12;

/// `path` without white space at either end, then without its trailing '\' and '/'.
std::string trim_repo_path(std::string_view path);
/// Moves `key` to the front of `recents` (entries equal to it in ASCII case are removed) and
/// drops the entries beyond the twelfth.
void push_recent(std::vector<std::string>& recents, std::string_view key);
/// A stored filter trimmed and lower-cased: "open" and "done" name theirs, anything else is All.
ItemFilter filter_from_repo_pref(std::string_view stored);
/// A stored split fraction when strictly between 0.05 and 0.95, else 0.5.
double split_fraction_from_repo_pref(double stored);
/// The main window's title for a repository key: its last component (the key itself when it
/// has none), " — Quorbel".
std::string repo_window_title(std::string_view key);
/// The transcript's error text when the assistant can't start.
std::string assistant_start_error_text(std::string_view message);

/// "Reading items… 4,000 of 10,000".
std::string index_progress_text(std::size_t read, std::size_t found);
/// Starts reading the open repository's index on a thread of its own, which wakes the UI thread
/// as it goes; a reading of another repository still under way is told to stop and left to end
/// by itself.
void start_index_load(App& app);
/// The drain's part of the reading: its progress in the status bar and, once it has finished,
/// the index shown, then the batches that came meanwhile applied.
void take_index_load(App& app);

/// Opens the repository at `path` and replaces everything that depends on it; when it can't be
/// opened, a warning box says so and nothing changes.
void open_repository(App& app, std::string_view path);
