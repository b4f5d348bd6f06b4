// A walk of a folder tree for the assistant's tools: it leaves out what the ignore files exclude
// and every entry named `.git`, lists hidden entries, never follows a link, and visits each
// folder's entries in byte order of their names, a folder's contents right after the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/glob.h"

/// One entry the walk visits.
struct WalkEntry {
    const std::filesystem::directory_entry& entry;
    // the entry's name, invalid characters as U+FFFD
    std::string_view name;
    // the path below the walk's start, '/' separators
    std::string_view relative;
    // a real folder (a link to one is not)
    bool is_dir = false;
    // a symbolic link, or on Windows any reparse point
    bool is_link = false;
};

/// Visits what lies below the folder `start` (absolute), at most `max_depth` levels down (1
/// for its direct children), with the ignore files of `start`, of the folders above it and of
/// the folders on the way. An `override` pattern (relative to `start`) decides first: an entry
/// it matches is visited (left out when it is negated) whatever the ignore files say, and a
/// file it doesn't match is left out unless it is negated. `visit` returns false to end the
/// walk. A folder that can't be listed counts as empty.
void walk_folder(const std::filesystem::path& start, std::size_t max_depth,
                 const std::function<bool(const WalkEntry&)>& visit,
                 const Glob* override = nullptr);
