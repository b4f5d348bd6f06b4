/*
 * Creates items and edits their front matter on disk. An edit resolves the path, has `load_item`
 * confirm that the file is an item, builds the whole new text in memory, replaces the file with
 * one write and loads it again, so the caller gets what the disk now holds. Creating an item first
 * settles the folder, running Set Up or making the type folder when missing, then writes the text
 * file and refreshes the folder's instructions. Nothing is remembered between calls, and the first
 * error ends a call.
 */
#include "plan/item_ops.h"

#include "base/fileio.h"
#include "base/unicode.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/ids_in_use.h"
#include "plan/instructions.h"
#include "plan/item_list.h"
#include "plan/newitem.h"
#include "plan/setup.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetUpNotice =
    "This repo had no .plans folder, so Set Up created spec.md and .plans/ first.";

std::string curly_quoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// A mixed folder takes every kind and a folder of kind Other takes none; any other takes only the
// kind it is for, so a folder for bugs refuses a task.
bool folder_takes(FolderKind folder, ItemKind item) {
    return folder == FolderKind::Mixed ||
           (folder != FolderKind::Other && folder == folder_kind_for(item));
}

// Applies each (key, value) in order; the first refusal is returned and nothing is kept.
RepoResult<std::string> set_keys(
    std::string text, const std::vector<std::pair<std::string_view, std::string>>& keys) {
    for (const auto& [key, value] : keys) {
        // Works on the text as edited so far, so each key adds to the earlier ones instead of
        // undoing them.
        RepoResult<std::string> next = set_front_matter_key(text, key, value);
        if (!next) return next;
        text = std::move(*next);
    }
    return text;
}

}  // namespace

// The title and kind are checked before anything is touched. Later errors don't undo earlier
// steps: folders made by Set Up stay, and an error after the text file is written leaves the new
// item on disk.
RepoResult<CreatedItem> create_item(const Repo& repo, ItemKind kind, std::string_view title,
                                    std::optional<std::string_view> selected) {
    const fs::path& root = repo.root();
    const std::string trimmed(trim_unicode_space(title));
    if (trimmed.empty()) return std::unexpected(invalid_error("Give the item a title."));
    if (kind == ItemKind::Unknown)
        return std::unexpected(invalid_error("An item is a feature, a bug or a task."));

    CreatedItem created;
    NewItemTarget target = new_item_target(root, selected, kind);
    if (target.needs_set_up) {
        if (auto set_up = set_up_repo(repo, std::nullopt); !set_up)
            return std::unexpected(set_up.error());
        created.notice = std::string(kSetUpNotice);
        // Chosen again because the first choice was made before Set Up created the folders.
        target = new_item_target(root, selected, kind);
    }

    const RepoResult<fs::path> type_folder = safe_join(root, target.type_folder);
    if (!type_folder) return std::unexpected(type_folder.error());
    // Must come before the type folder is made or written to, since a link on the way could lead
    // the new files out of the repository.
    if (auto linked = refuse_links_below(root, *type_folder); !linked)
        return std::unexpected(linked.error());
    std::error_code ec;
    if (!fs::is_directory(*type_folder, ec))
        if (auto made = create_plans_folder(root, target.plans_folder, type_folder_name(kind),
                                            folder_kind_for(kind));
            !made)
            return std::unexpected(made.error());

    // Read from the disk whether the folder was just made or already there, because an existing
    // one may be for another kind or be no plans folder at all.
    const RepoResult<PlansFolder> plans = plans_folder_at(root, target.type_folder);
    if (!plans) return std::unexpected(plans.error());
    if (!plans->is_plans_folder)
        return std::unexpected(
            invalid_error(curly_quoted(target.type_folder) + " isn't a quorbel folder."));
    if (!folder_takes(plans->kind, kind))
        return std::unexpected(invalid_error(curly_quoted(target.type_folder) + " is a " +
                                             std::string(folder_kind_word(plans->kind)) +
                                             " folder; it can't hold a " +
                                             std::string(item_kind_word(kind)) + "."));

    const std::string id = new_item_id(repo, kind);
    const fs::path folder = unique_path(*type_folder, item_folder_name(id, trimmed));
    if (const std::error_code error = create_folders(folder))
        return std::unexpected(io_error(folder, error));
    const fs::path readme = folder / "README.md";
    const std::string text =
        new_item_front_matter(id, kind, trimmed, today()) + item_body_template(kind, trimmed);
    if (auto written = write_atomic(readme, text); !written) {
        std::error_code ignored;
        // `fs::remove` deletes a folder only when it is empty, so nothing else can be lost. Its
        // own error is dropped so that the caller learns why the write failed.
        fs::remove(folder, ignored);
        return std::unexpected(written.error());
    }

    // The earlier record was taken before the item existed, so the instructions are refreshed from
    // a new one.
    const RepoResult<PlansFolder> refreshed = plans_folder_at(root, target.type_folder);
    if (!refreshed) return std::unexpected(refreshed.error());
    if (auto instructions = refresh_instructions(root, *refreshed); !instructions)
        return std::unexpected(instructions.error());

    RepoResult<Item> item = load_item(root, readme);
    if (!item) return std::unexpected(item.error());
    created.item = std::move(*item);
    return created;
}

// For a bug, " Fixed " becomes "fixed", and the keys written are status fixed, fix fixed, verified
// no and updated with today's date.
RepoResult<Item> set_item_status(const fs::path& root, std::string_view path,
                                 std::string_view status) {
    const RepoResult<fs::path> file = safe_join(root, path);
    if (!file) return std::unexpected(file.error());
    const RepoResult<Item> item = load_item(root, *file);
    if (!item) return std::unexpected(item.error());

    const std::string wanted = unicode_lower(trim_unicode_space(status));
    // An item of unknown kind has an empty status list, which would refuse every word; it takes
    // any status instead, without companion keys.
    const bool known = item->kind != ItemKind::Unknown;
    if (known && !status_position(item->kind, wanted).found) {
        std::string choices;
        for (std::string_view word : status_list(item->kind))
            choices += (choices.empty() ? "" : ", ") + std::string(word);
        return std::unexpected(invalid_error(curly_quoted(wanted) + " isn't a " +
                                             std::string(item_kind_word(item->kind)) +
                                             " status. Use one of: " + choices + "."));
    }

    // The loaded item holds only parsed values, so the text to edit has to be read separately.
    RepoResult<std::string> text = read_text_file(*file);
    if (!text) return std::unexpected(text.error());
    std::vector<std::pair<std::string_view, std::string>> keys = {{"status", wanted}};
    // Some statuses require nothing: a bug set to "duplicate" keeps its `fix` and `verified` as
    // they were.
    if (known)
        for (const auto& [key, value] : status_requirements(item->kind, wanted))
            keys.emplace_back(key, std::string(value));
    keys.emplace_back("updated", today());
    // All keys are set in memory before the one write, so a refused key leaves the file untouched
    // and status and companions never reach the disk apart.
    const RepoResult<std::string> updated = set_keys(std::move(*text), keys);
    if (!updated) return std::unexpected(updated.error());
    if (auto written = write_atomic(*file, *updated); !written)
        return std::unexpected(written.error());
    return load_item(root, *file);
}

// A target ending in ".md" that names an existing file is taken as a path. Anything else is looked
// up as an id, so a mistyped path ends as NotFound. The result follows the order of the targets,
// and one given twice appears twice.
RepoResult<std::vector<Item>> set_approval(const Repo& repo,
                                           const std::vector<std::string>& targets, bool approve) {
    const fs::path& root = repo.root();
    // Filled at the first target looked up by id; when all targets are paths, the repository is
    // never listed.
    std::optional<std::vector<Item>> all_items;
    std::vector<Item> result;
    for (const std::string& target : targets) {
        std::optional<fs::path> file;
        if (target.ends_with(".md")) {
            const RepoResult<fs::path> joined = safe_join(root, target);
            if (!joined) return std::unexpected(joined.error());
            std::error_code ec;
            if (fs::is_regular_file(*joined, ec)) {
                // A file named by path must be an item before anything is written to it.
                if (auto item = load_item(root, *joined); !item)
                    return std::unexpected(item.error());
                file = *joined;
            }
        }
        if (!file) {
            const std::optional<ItemId> parsed = parse_item_id(target);
            // A valid id is compared in its parsed form, other text as given.
            const std::string wanted = parsed ? parsed->text : target;
            // Approving changes no id or path, so one listing serves every target.
            if (!all_items) all_items = list_all_items(repo, ItemFilter::All);
            // Should several items share an id, the first in listing order is taken. Items without
            // a valid id have none here and never match.
            for (const Item& item : *all_items)
                if (item.id && equals_ascii_nocase(*item.id, wanted)) {
                    const RepoResult<fs::path> joined = safe_join(root, item.path);
                    if (!joined) return std::unexpected(joined.error());
                    file = *joined;
                    break;
                }
            if (!file)
                return std::unexpected(RepoError{RepoErrorKind::NotFound,
                                                 "No item has the id \u201C" + target + "\u201D."});
        }

        RepoResult<std::string> text = read_text_file(*file);
        if (!text) return std::unexpected(text.error());
        RepoResult<std::string> updated =
            approve ? set_keys(std::move(*text), {{"approved", "yes"}, {"approved-on", today()}})
                    : set_keys(std::move(*text), {{"approved", "no"}});
        // `set_keys` always gives a key a value, so dropping the approval date of a revoked item
        // needs this separate call without one.
        if (updated && !approve)
            updated = set_front_matter_line(*updated, "approved-on", std::nullopt);
        // Skipped after an earlier failure, so the check below returns the first error.
        if (updated) updated = set_front_matter_key(*updated, "updated", today());
        if (!updated) return std::unexpected(updated.error());
        if (auto written = write_atomic(*file, *updated); !written)
            return std::unexpected(written.error());
        RepoResult<Item> item = load_item(root, *file);
        if (!item) return std::unexpected(item.error());
        result.push_back(std::move(*item));
    }
    return result;
}
