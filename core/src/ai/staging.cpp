/*
 * Turns a path sent by the model into the key of a staged change, and keeps the proposed text in
 * the map under that key. The path is first checked as text, then resolved on disk through its
 * links, and the result is compared with the canonical root. Editing adds checks on the resulting
 * key: the file's name, its folders and the plans folders that a scan finds. Staging repeats none
 * of these editing checks, so its key must have passed them before. It reads the disk for the base
 * text but writes no file.
 */
#include "ai/staging.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/fileio.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/attachment_home.h"
#include "plan/discovery.h"

namespace fs = std::filesystem;

namespace {

std::string in_quotes(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// Looks at the entry itself and not at a link's target, so a dangling link exists here.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A path that can't be resolved comes back unchanged, so callers get no error and compare with the
// path as given.
fs::path canonical_or_same(const fs::path& path) {
    fs::path resolved;
    return canonical_path(path, resolved) ? path : resolved;
}

// Whether `path` is `root` or lies below it, compared component by component, so that /repo2
// never counts as inside /repo.
bool lies_within(const fs::path& path, const fs::path& root) {
    const auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        // A trailing slash gives an empty last part; dropping it lets "/repo/" and "/repo" compare
        // as equal.
        for (const fs::path& part : p)
            if (!part.empty() && part != ".") out.push_back(part);
        return out;
    };
    const std::vector<fs::path> root_parts = parts(root);
    const std::vector<fs::path> path_parts = parts(path);
    return root_parts.size() <= path_parts.size() &&
           std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

// Empty parts are dropped: "a//b/" gives "a" and "b". The views point into `text`, which must
// outlive them.
std::vector<std::string_view> split_components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string file_name_lower(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return unicode_lower(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Compared with a lowered file name, so an entry with a capital letter would match nothing.
constexpr std::array<std::string_view, 3> kAppFiles = {"agents.md", "claude.md", ".quorbel.toml"};
constexpr std::array<std::string_view, 3> kAttachmentFolders = {"images", "attachments",
                                                                "spec-assets"};
constexpr std::array<std::string_view, 7> kNoItemNames = {
    "agents.md",    "claude.md",   "readme.md",   "index.md",
    "changelog.md", "template.md", "_template.md"};

}  // namespace

// Only `root` is resolved here; `path` is used as it is, so it should already be a resolved path.
std::string display_path(const fs::path& root, const fs::path& path) {
    return repo_relative_path(canonical_or_same(root), path);
}

bool is_git_path(std::string_view relative) {
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        // Whole components are compared, so "a/.GIT/config" matches and ".gitignore" doesn't.
        // Without a further slash, the count of npos takes the rest of the text.
        if (equals_ascii_nocase(relative.substr(0, slash), ".git")) return true;
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return false;
}

std::string inside_git_message(std::string_view path) {
    return in_quotes(path) + " is inside .git, which the assistant's tools don't read or change.";
}

RepoResult<void> refuse_control_characters(std::string_view path) {
    // None belongs in a name the user reads, and a NUL would end the name early at the system
    // call ("spec.md\0.txt" naming spec.md).
    for (std::size_t pos = 0; pos < path.size();) {
        const Utf8Char c = decode_utf8(path, pos);
        if (is_control_character(c.code)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.code));
            return std::unexpected(invalid_error("The path holds a control character (" +
                                                 std::string(code) +
                                                 "), which no path in the repo may hold."));
        }
        pos += c.length;
    }
    return {};
}

RepoResult<fs::path> resolve_tool_path(const fs::path& root, std::string_view path) {
    std::string text(trim_unicode_space(path));
    if (auto refused = refuse_control_characters(text); !refused)
        return std::unexpected(refused.error());
    // Done before the checks below, so that "..\x" is split into parts and its ".." is found.
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string_view rest = text;
    while (rest.starts_with("./")) rest.remove_prefix(2);

    const auto outside = [&] {
        return std::unexpected(invalid_error(
            in_quotes(path) + " is outside the repo. Use a path relative to the repo root."));
    };
    if (!rest.empty() && rest.front() == '/') return outside();
    // The colon refuses drives such as "C:/x", which don't start with a slash, and with them any
    // name that contains a colon.
    for (const std::string_view part : split_components(rest))
        if (part == ".." || part.find(':') != std::string_view::npos) return outside();

    RepoResult<fs::path> joined = safe_join(root, rest == "." ? std::string_view() : rest);
    if (!joined) return std::unexpected(std::move(joined.error()));

    // A link counts as existing even when it dangles, so that it is resolved (and a link that
    // leads nowhere fails) rather than taken for a name still to be created.
    fs::path existing = *joined;
    // Names that don't exist yet can't be resolved, so they are set aside from the end until an
    // existing ancestor is left.
    std::vector<fs::path> missing;
    while (!exists_no_follow(existing) && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path resolved;
    if (const std::error_code ec = canonical_path(existing, resolved))
        return std::unexpected(io_error(existing, ec));
    // The names were collected last first, so they go back in reverse. For "plans/new/a.md" with
    // only "plans" on disk, `missing` holds "a.md", "new", and the loop appends "new", then
    // "a.md".
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;

    // The root may itself be reached through a link; comparing a resolved path with an unresolved
    // root would refuse files that are inside.
    const fs::path canonical_root = canonical_or_same(root);
    if (!lies_within(resolved, canonical_root))
        return std::unexpected(
            invalid_error(in_quotes(path) + " leads outside the repo (through a symlink)."));
    // Tested on the resolved path, so a link with a harmless name that leads into .git is refused
    // too.
    if (is_git_path(repo_relative_path(canonical_root, resolved)))
        return std::unexpected(invalid_error(inside_git_message(path)));
    return resolved;
}

std::expected<std::string, std::string> check_editable_path(const fs::path& root,
                                                            const StagedMap& staged,
                                                            std::string_view path) {
    const RepoResult<fs::path> resolved = resolve_tool_path(root, path);
    if (!resolved) return std::unexpected(resolved.error().message);
    const fs::path canonical_root = canonical_or_same(root);
    // Built from the resolved path, so a file reached through a link gets the key of its target
    // and not a second entry in the map.
    const std::string key = repo_relative_path(canonical_root, *resolved);
    // An item proposed by new_item may not be on disk yet, so its staged entry is enough to let it
    // be edited again. Entries without a type folder go through all the checks below.
    if (const auto entry = staged.find(key); entry != staged.end() && entry->second.type_folder)
        return key;

    const std::string name = file_name_lower(key);
    if (is_one_of(name, kAppFiles))
        return std::unexpected(key + " is maintained by the app and can't be edited.");
    // Any component counts, not just the direct parent: "plans/images/old/a.md" is refused
    // although it is Markdown.
    for (const std::string_view part : split_components(key))
        if (is_one_of(part, kAttachmentFolders))
            return std::unexpected(key + " is an attachment; attachments can't be edited.");
    // Comes before the search for a plans folder, because a spec.md may be changed outside of one.
    // One that is_spec_file declines goes on as an ordinary Markdown file.
    if (name == "spec.md" && is_spec_file(canonical_root, *resolved)) return key;
    if (!name.ends_with(".md") && !name.ends_with(".markdown"))
        return std::unexpected(
            key + " isn't a Markdown file. Only items and spec.md files can be changed.");

    const RepoScan scan = scan_repo(canonical_root);
    // Points into `scan.folders`, so `scan` must stay alive and unchanged while `home` is used.
    const PlansFolder* home = nullptr;
    for (const PlansFolder& folder : scan.folders) {
        if (!folder.is_plans_folder || folder.path.empty()) continue;
        // Finds the innermost plans folder around the key. The size test keeps the later index in
        // range, and the slash test keeps "plans2/a.md" out of "plans". With both "plans" and
        // "plans/sub" in the scan, "plans/sub/a.md" gets "plans/sub", the longer path.
        if (key.size() > folder.path.size() &&
            key.compare(0, folder.path.size(), folder.path) == 0 &&
            key[folder.path.size()] == '/' && (!home || folder.path.size() > home->path.size()))
            home = &folder;
    }
    if (!home)
        return std::unexpected(key +
                               " isn't an item or a spec.md. Only items in quorbel folders and "
                               "spec.md files can be changed.");
    // The extra 1 skips the slash after the folder. These names are refused only directly in the
    // plans folder: "plans/readme.md" is no item, while "plans/sub/readme.md" passes if "plans" is
    // its innermost plans folder.
    const std::string_view inside = std::string_view(key).substr(home->path.size() + 1);
    if (inside.find('/') == std::string_view::npos && is_one_of(name, kNoItemNames))
        return std::unexpected(key + " isn't an item.");
    return key;
}

RuleCheck stage_change(StagedMap& staged, const fs::path& root, const std::string& key,
                       std::string proposed) {
    const auto entry = staged.find(key);
    std::optional<std::string> base;
    if (entry != staged.end()) {
        // The base stays the text from the first staging, so a second proposal is still checked
        // against the original and not against the first proposal.
        base = entry->second.base;
    } else {
        const RepoResult<fs::path> file = safe_join(root, key);
        if (!file) return std::unexpected(file.error().message);
        std::error_code ec;
        // Only a file that isn't there is new: one that can't be read would otherwise be
        // replaced whole, losing what the review couldn't show (an approval among it).
        if (fs::symlink_status(*file, ec).type() != fs::file_type::not_found) {
            RepoResult<std::string> text = read_text_file(*file);
            if (!text)
                return std::unexpected(in_quotes(key) +
                                       " exists but can't be read as UTF-8 text, so it can't be "
                                       "changed: " +
                                       text.error().message);
            base = std::move(*text);
        }
    }
    // Runs before the map is touched, so a refusal leaves an earlier proposal for this key as it
    // was.
    if (RuleCheck rules = check_item_rules(base, proposed); !rules) return rules;
    // Only the text is replaced: the type folder and kind of a new item must survive, or
    // check_editable_path would no longer recognise it.
    if (entry != staged.end())
        entry->second.proposed = std::move(proposed);
    else
        staged.emplace(
            key, StagedFile{std::move(proposed), std::move(base), std::nullopt, ItemKind::Unknown});
    return {};
}
