// Deciding an item's kind from the strongest evidence it carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plan/folders.h"
#include "plan/frontmatter.h"
#include "plan/ids.h"

/// The kind of an item: its `type`, its front-matter id, the id its name starts with, keyword
/// scores of name and body, and last the kind of its plans folder.
ItemKind classify_item_kind(const FrontMatter& front_matter, std::string_view name,
                            std::string_view body, FolderKind folder_kind);
/// The kind a type word names (feature, bug report, chore...); none for other words.
std::optional<ItemKind> parse_item_type(std::string_view word);
/// The name lower-cased, with each run of white space, '-', '.' and '_' made one space.
std::string name_words(std::string_view name);
