// The ids that more than one item file carries, for the report that gives newer duplicates a
// new id.
#pragma once

#include <string>
#include <vector>

#include "plan/repo.h"

/// One id carried by two or more item files.
struct DuplicateGroup {
    std::string id;
    // repository-relative paths, the oldest item first
    std::vector<std::string> items;
};

/// Every duplicated id in ascending byte order, its items ordered by created date (undated
/// first) and then by path. Reads only; never fails.
std::vector<DuplicateGroup> group_items_by_id(const Repo& repo);
