// The text of a new item (front matter and body) and the name of its folder.
#pragma once

#include <string>
#include <string_view>

#include "plan/ids.h"

/// The front-matter block of a new item of a known kind, ending with an empty line.
std::string new_item_front_matter(std::string_view id, ItemKind kind, std::string_view title,
                                  std::string_view date);
/// The body template of a kind (anything but a feature or a bug gets the task body).
std::string item_body_template(ItemKind kind, std::string_view title);
/// The folder name id + "-" + a slug of the title (Latin-1 letters folded, about 48 characters).
std::string item_folder_name(std::string_view id, std::string_view title);
