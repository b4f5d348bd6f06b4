/*
 * Converts in two phases. The first resolves the path, loads the item and completes its front
 * matter in memory, so a failure there leaves the item's file as it was. The second creates the
 * folder, writes the README and then deletes the old file; if the write or the delete fails, what
 * was made before it is taken back. The kind found by the classifier drives the filling: it picks
 * the id, the default status and the companion keys.
 */
#include "plan/convert.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/unicode.h"
#include "plan/classify.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/ids_in_use.h"
#include "plan/item_list.h"
#include "plan/links.h"
#include "plan/newitem.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> companion_keys(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return {"implementation"};
        case ItemKind::Bug:
            return {"fix", "verified"};
        case ItemKind::Task:
            return {"done"};
        default:
            return {};
    }
}

// A key whose value is of another type counts as missing, so it gets a fresh value.
bool has_scalar(const FrontMatter& front_matter, std::string_view key) {
    const YamlValue* value = front_matter_get(front_matter, key);
    return value && (value->type == YamlType::String || value->type == YamlType::Int ||
                     value->type == YamlType::Float || value->type == YamlType::Bool);
}

// A leading dot starts no extension: ".notes" stays whole, while "a.b.md" gives "a.b".
std::string file_stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The keys an item of a known kind must have, each set only when the text as read lacks it.
RepoResult<std::string> fill_front_matter(std::string text, const FrontMatter& read, ItemKind kind,
                                          const std::string& file_name, IdAllocator& ids) {
    // Successive calls build on the changed text, while `read` keeps describing the original. The
    // text is replaced only after success.
    const auto set = [&](std::string_view key, std::string_view value) -> RepoResult<void> {
        RepoResult<std::string> next = set_front_matter_key(text, key, value);
        if (!next) return std::unexpected(next.error());
        text = std::move(*next);
        return {};
    };
    // Weaker than has_scalar: a value of any type counts as present and is kept.
    const auto absent = [&](std::string_view key) { return !front_matter_get(read, key); };
    const std::string date = today();

    std::optional<ItemId> id;
    if (has_scalar(read, "id"))
        if (const auto text_id = front_matter_string(read, "id")) id = parse_item_id(*text_id);
    // The type word outranks the id in classification, so a file with type bug and a feature's id
    // arrives here as a bug and gets a new id that agrees.
    if (!id || id->kind != kind)
        if (auto done = set("id", generate_item_id(ids, kind)); !done)
            return std::unexpected(done.error());
    if (!has_scalar(read, "type"))
        if (auto done = set("type", item_kind_word(kind)); !done)
            return std::unexpected(done.error());
    if (!has_scalar(read, "title")) {
        const std::string title =
            title_from_body(front_matter_body(text)).value_or(file_stem(file_name));
        if (auto done = set("title", title); !done) return std::unexpected(done.error());
    }

    std::string status;
    if (has_scalar(read, "status")) {
        // Lower-cased for the lookups below; the spelling in the file isn't rewritten.
        status = unicode_lower(front_matter_string(read, "status").value_or(""));
    } else {
        status = std::string(status_list(kind).front());
        if (auto done = set("status", status); !done) return std::unexpected(done.error());
    }

    std::vector<std::pair<std::string_view, std::string>> companions;
    // Values the status demands go in first, so the defaults below fill just the keys it doesn't
    // name.
    for (const auto& [key, value] : status_requirements(kind, status))
        companions.emplace_back(key, std::string(value));
    for (std::string_view key : companion_keys(kind)) {
        bool named = false;
        for (const auto& [k, v] : companions) named = named || k == key;
        if (named) continue;
        if (key == "fix")
            companions.emplace_back(key, status == "duplicate" ? "wont-fix" : "none");
        else if (key == "implementation")
            companions.emplace_back(key, "none");
        else
            companions.emplace_back(key, "no");
    }
    for (const auto& [key, value] : companions)
        if (absent(key))
            if (auto done = set(key, value); !done) return std::unexpected(done.error());

    if (absent("approved")) {
        // Asked of the front matter as read and again of the completed text, which also holds the
        // companion values just added. Either yes approves the item.
        const bool done = front_matter_is_done(kind, read, status) ||
                          front_matter_is_done(kind, parse_front_matter(text), status);
        if (auto written = set("approved", done ? "yes" : "no"); !written)
            return std::unexpected(written.error());
    }
    for (std::string_view key : {"created", "updated"})
        if (!has_scalar(read, key))
            if (auto done = set(key, date); !done) return std::unexpected(done.error());
    return text;
}

}  // namespace

RepoResult<Item> convert_to_item_folder(const Repo& repo, std::string_view path) {
    const fs::path& root = repo.root();
    const RepoResult<fs::path> file = safe_join(root, path);
    if (!file) return std::unexpected(file.error());
    const RepoResult<PlansFolder> plans = containing_plans_folder(root, *file);
    if (!plans) return std::unexpected(plans.error());
    const RepoResult<fs::path> plans_path = safe_join(root, plans->path);
    if (!plans_path) return std::unexpected(plans_path.error());
    RepoResult<Item> current = load_item(root, *file);
    // A load error and an item that already has its folder both end here, before anything is
    // changed.
    if (!current || current->item_folder) return current;

    RepoResult<std::string> text = read_text_file(*file);
    if (!text) return std::unexpected(text.error());
    IdAllocator ids = collect_used_ids(repo);
    const FrontMatter read = parse_front_matter(*text);
    const std::string file_name = path_to_string(file->filename());
    const ItemKind kind =
        classify_item_kind(read, file_name, front_matter_body(*text), plans->kind);
    // Front matter that doesn't parse is left alone, as is an item of unknown kind. Such text goes
    // on unfilled and is refused below if it yields no id.
    if (!read.invalid && kind != ItemKind::Unknown) {
        RepoResult<std::string> filled = fill_front_matter(*text, read, kind, file_name, ids);
        if (!filled) return std::unexpected(filled.error());
        text = std::move(filled);
    }

    const Item item = item_from_file(root, *plans_path, plans->kind, *file, *text);
    if (!item.id)
        return std::unexpected(
            invalid_error("Set the item's type (feature or bug) before converting it."));

    const std::string_view body = front_matter_body(*text);
    // The front matter is what precedes the body, so `body` must be the tail of `text`. It is
    // copied unchanged; only links in the body are rewritten.
    const std::string moved =
        text->substr(0, text->size() - body.size()) + deepen_relative_links(body);

    if (auto linked = refuse_links_below(root, file->parent_path()); !linked)
        return std::unexpected(linked.error());
    const fs::path folder =
        unique_path(file->parent_path(), item_folder_name(*item.id, item.title));
    if (const std::error_code error = create_folders(folder))
        return std::unexpected(io_error(folder, error));
    const fs::path readme = folder / "README.md";
    std::error_code ignored;
    // The new file is complete before the old one goes, so the text is on disk throughout. On
    // failure the folder is removed, which fs::remove does only while it is empty.
    if (auto written = write_atomic(readme, moved); !written) {
        fs::remove(folder, ignored);
        return std::unexpected(written.error());
    }
    // A file that can't be removed (another program holds it) would leave the item twice.
    std::error_code ec;
    fs::remove(*file, ec);
    if (ec) {
        // The README goes first, since fs::remove can't delete a folder that holds a file.
        fs::remove(readme, ignored);
        fs::remove(folder, ignored);
        return std::unexpected(io_error(*file, ec));
    }
    return load_item(root, readme);
}
