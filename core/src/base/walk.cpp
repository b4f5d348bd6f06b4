/*
 * Visits the entries below a folder depth first, in name order, leaving out what the ignore rules
 * or an override glob exclude. Two methods call each other: one goes through a folder's children,
 * the other lists a subfolder and keeps its ignore level on the stack while its children are
 * walked. Both extend the same two path strings and cut them back afterwards. A false from the
 * visitor passes up through every level and ends the walk.
 */
#include "base/walk.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/fileio.h"
#include "base/files.h"
#include "base/ignore.h"

namespace fs = std::filesystem;

namespace {

struct Child {
    fs::directory_entry entry;
    std::string name;
};

std::vector<Child> list_children(const fs::path& folder) {
    std::vector<Child> children;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::none, ec);
    // An error ends the loop without being reported, so a folder that can't be read counts as
    // empty or gives the children found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        children.push_back({*it, path_to_string(it->path().filename())});
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return children;
}

void append_name(std::string& text, std::string_view name) {
    // No slash is added to an empty text, so relative paths start with a name: "" becomes "src",
    // then "src/main.cpp".
    if (!text.empty() && text.back() != '/') text += '/';
    text += name;
}

class Walker {
  public:
    Walker(const fs::path& start, std::size_t max_depth,
           const std::function<bool(const WalkEntry&)>& visit, const Glob* override)
        : ignores_(start), max_depth_(max_depth), visit_(visit), override_(override) {}

    // Walks one folder whose ignore level is already on the stack; false when told to stop.
    bool walk(std::string& text, std::string& relative, const std::vector<Child>& children,
              std::size_t depth) {
        for (const Child& child : children) {
            if (child.name == ".git") continue;
            std::error_code ec;
            bool link = child.entry.is_symlink(ec);
            // Links are visited but never entered, which keeps a link to a parent folder from
            // making the walk endless.
            bool is_dir = !link && child.entry.is_directory(ec);
            // a junction on Windows reads as a folder
            if (is_dir && is_link(child.entry.path())) {
                is_dir = false;
                link = true;
            }
            const std::size_t text_size = text.size();
            const std::size_t relative_size = relative.size();
            append_name(text, child.name);
            append_name(relative, child.name);
            bool go_on = true;
            // A folder that is not wanted is not entered either, so nothing below it can be
            // visited. With a maximum depth of 1 only the direct children of the start are seen.
            if (wanted(text, relative, is_dir)) {
                go_on = visit_(WalkEntry{child.entry, child.name, relative, is_dir, link});
                if (go_on && is_dir && depth < max_depth_)
                    go_on = enter(child.entry.path(), text, relative, depth + 1);
            }
            text.resize(text_size);
            relative.resize(relative_size);
            if (!go_on) return false;
        }
        return true;
    }

    bool enter(const fs::path& folder, std::string& text, std::string& relative,
               std::size_t depth) {
        std::vector<Child> children = list_children(folder);
        IgnoreNames names;
        for (const Child& child : children) {
            names.gitignore = names.gitignore || child.name == ".gitignore";
            names.dot_ignore = names.dot_ignore || child.name == ".ignore";
            names.git = names.git || child.name == ".git";
        }
        // The level must be pushed before the children are tested against it and popped even when
        // the visitor stops. The list still includes ".git", which the walk itself skips, so its
        // presence can be noted here.
        ignores_.push(load_ignore_level(folder, text, names));
        const bool go_on = walk(text, relative, children, depth);
        ignores_.pop();
        return go_on;
    }

  private:
    bool wanted(std::string_view text, std::string_view relative, bool is_dir) const {
        if (override_) {
            // A matching override settles the matter before any ignore rule. With a plain glob,
            // files that don't match are dropped, but folders go on to the ignore rules, since
            // matching files may lie inside them.
            if (glob_matches(*override_, relative, is_dir)) return !override_->negated;
            if (!override_->negated && !is_dir) return false;
        }
        return !ignores_.is_ignored(text, is_dir);
    }

    IgnoreStack ignores_;
    std::size_t max_depth_;
    const std::function<bool(const WalkEntry&)>& visit_;
    const Glob* override_;
};

}  // namespace

void walk_folder(const fs::path& start, std::size_t max_depth,
                 const std::function<bool(const WalkEntry&)>& visit, const Glob* override) {
    if (max_depth == 0) return;
    // "a/b/" would otherwise count as a folder inside "a/b"
    const fs::path folder = start.has_filename() ? start : start.parent_path();
    Walker walker(folder, max_depth, visit, override);
    std::string text = ignore_path_text(folder);
    std::string relative;
    // The start folder itself is not passed to the visitor; its children have depth 1.
    walker.walk(text, relative, list_children(folder), 1);
}
