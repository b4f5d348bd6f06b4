// Inline Markdown link targets rewritten in place: when an attachment is renamed and when an item's
// text moves one folder deeper. Reference definitions and HTML attributes are never touched.
#pragma once

#include <string>
#include <string_view>

/// `target` with every space written as "%20"; no other character is escaped.
std::string escape_link_spaces(std::string_view target);
/// `text` with the inline links to `old_path` (bare, with a title, or space-escaped) pointing at
/// `new_path`.
std::string replace_link_target(std::string_view text, std::string_view old_path,
                                std::string_view new_path);
/// `body` with "../" put in front of every relative inline link target, for a text moved one
/// folder deeper; empty, '#', '/', '<', "://" and "mailto:" targets stay.
std::string deepen_relative_links(std::string_view body);
