/*
 * Rewrites inline Markdown link targets by plain text search for "](", without parsing the
 * Markdown. Each function builds a new string and leaves its input alone.
 */
#include "plan/links.h"

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty search text would match at every step without moving pos, and the loop would never
    // end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

bool stays_as_is(std::string_view target) {
    return target.empty() || target.front() == '#' || target.front() == '/' ||
           target.front() == '<' || target.find("://") != std::string_view::npos ||
           target.starts_with("mailto:");
}

}  // namespace

std::string escape_link_spaces(std::string_view target) {
    return replace_all(target, " ", "%20");
}

std::string replace_link_target(std::string_view text, std::string_view old_path,
                                std::string_view new_path) {
    const std::string old_text(old_path), new_text(new_path);
    std::string out = replace_all(text, "](" + old_text + ")", "](" + new_text + ")");
    out = replace_all(out, "](" + old_text + " ", "](" + new_text + " ");
    const std::string escaped_old = escape_link_spaces(old_path);
    // Without a space in the old path the escaped form is the same text, which the first pass has
    // already replaced.
    if (escaped_old != old_path)
        out = replace_all(out, "](" + escaped_old + ")", "](" + escape_link_spaces(new_path) + ")");
    return out;
}

std::string deepen_relative_links(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 64);
    std::size_t pos = 0;
    for (std::size_t open; (open = body.find("](", pos)) != std::string_view::npos;) {
        const std::size_t start = open + 2;
        out.append(body.substr(pos, start - pos));
        const std::size_t close = body.find(')', start);
        // With no closing parenthesis the rest of the body is taken as the target.
        const std::string_view target = body.substr(
            start, close == std::string_view::npos ? std::string_view::npos : close - start);
        if (!stays_as_is(target)) out += "../";
        // Only the "](" has been copied so far; the target follows with the next append.
        // "[a](b.md)" becomes "[a](../b.md)".
        pos = start;
    }
    out.append(body.substr(pos));
    return out;
}
