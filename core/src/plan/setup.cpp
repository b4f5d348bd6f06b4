/*
 * Prepares a folder of a repository for planning and creates plans folders within it. set_up_repo
 * resolves the target folder, writes a spec.md from the template where none is found, and then
 * builds `.plans` and its type folders through create_plans_folder, which settles a folder's kind
 * before writing its instruction files. Folder records come from a fresh scan at each decision
 * rather than from shared state. Errors travel back as values, and the checks on a path come
 * before the writes that depend on it.
 */
#include "plan/setup.h"

#include <system_error>

#include "base/fileio.h"
#include "base/unicode.h"
#include "plan/instructions.h"

namespace fs = std::filesystem;

namespace {

// Strips every slash at both ends and keeps those in the middle: "/docs/api//" becomes "docs/api",
// and "/" becomes the empty text that set_up_repo takes as the root. The result is a view into the
// caller's text.
std::string_view trim_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

std::string curly_quoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// The character after the matching prefix must be a slash, so with a plans folder ".plans" the
// folder ".plans/bugs" lies inside it while ".plans-old" does not. The comparison is byte for
// byte, so callers pass the path in the form the scan uses.
bool lies_in_plans_folder(std::string_view folder, const std::vector<PlansFolder>& folders) {
    for (const auto& record : folders) {
        if (!record.is_plans_folder) continue;
        if (folder == record.path) return true;
        if (folder.size() > record.path.size() && folder.starts_with(record.path) &&
            folder[record.path.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace

// Only the title and one word of the first hint depend on the arguments. The hints are HTML
// comments, so rendered Markdown shows bare headings until someone fills them in.
std::string spec_template(std::string_view display_name, bool for_root) {
    std::string text = "# " + std::string(display_name) + "\n\n";
    text += "<!-- One paragraph: what ";
    text += for_root ? "this product" : "this component";
    text +=
        " is, who it is for and why it exists. -->\n"
        "\n"
        "## Purpose\n"
        "\n"
        "<!-- The problem, the solution, the goals and the non-goals. -->\n"
        "\n"
        "## Users\n"
        "\n"
        "<!-- Who uses it and what they need from it. -->\n"
        "\n"
        "## Requirements\n"
        "\n"
        "<!-- The main capabilities. Detailed, testable requirements go in feature items. "
        "-->\n"
        "\n"
        "## Architecture\n"
        "\n"
        "<!-- Main parts, technologies, data and how they fit together. Name folders and "
        "files. -->\n"
        "\n"
        "## Milestones\n"
        "\n"
        "<!-- The order of work, as checklists. Each milestone links the items that deliver "
        "it. -->\n"
        "\n"
        "<!-- Work items live in .plans/ (features FEAT-\u2026, bugs BUG-\u2026, tasks "
        "TASK-\u2026). This spec is the big picture they fit into. -->\n";
    return text;
}

RepoResult<SetUpResult> set_up_repo(const Repo& repo, std::optional<std::string_view> folder) {
    const fs::path& root = repo.root();
    // A missing folder, "" and "/" all end up empty here and mean the root, which needs no
    // joining.
    const std::string given(trim_slashes(folder.value_or("")));
    fs::path base = root;
    if (!given.empty()) {
        auto joined = safe_join(root, given);
        if (!joined) return std::unexpected(std::move(joined.error()));
        base = std::move(*joined);
    }
    std::error_code ec;
    // With an error code passed, is_directory gives false instead of throwing, so a file or a path
    // that can't be examined is reported as NotFound too.
    if (!fs::is_directory(base, ec))
        return std::unexpected(RepoError{RepoErrorKind::NotFound,
                                         "The folder " + curly_quoted(given) + " doesn't exist."});
    if (auto linked = refuse_links_below(root, base); !linked)
        return std::unexpected(std::move(linked.error()));
    // Compared as the scan names folders: "./.plans", ".plans\features" and, where names
    // ignore case, ".PLANS" are the plans folder itself.
    fs::path canonical;
    const std::string trimmed =
        repo_relative_path(root, canonical_path(base, canonical) ? base : canonical);

    SetUpResult result;
    if (!find_spec_file(base)) {
        const RepoScan scan = scan_repo(root);
        // Tested before the write, so a refused folder doesn't gain a spec.md.
        if (lies_in_plans_folder(trimmed, scan.folders))
            return std::unexpected(invalid_error(
                curly_quoted(trimmed) +
                " is a quorbel folder. A spec.md belongs next to it, not inside it."));
        const fs::path spec = base / "spec.md";
        if (auto written = write_atomic(
                spec, spec_template(folder_display_name(root, trimmed), trimmed.empty()));
            !written)
            return std::unexpected(std::move(written.error()));
        result.new_spec = spec_entry(root, spec, trimmed, scan.folders);
    }

    // Scans again because the earlier scan exists only when a spec was missing. Returning here
    // still delivers a new spec, with created_folders left empty.
    if (has_plans_folder_under(trimmed, scan_repo(root).folders)) return result;

    const std::optional<std::string_view> parent =
        trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed);
    auto plans = create_plans_folder(root, parent, ".plans", FolderKind::Mixed);
    if (!plans) return std::unexpected(std::move(plans.error()));
    // Copied before the record is moved into the result, because the type folders need the path as
    // their parent.
    const std::string plans_path = plans->path;
    result.created_folders.push_back(std::move(*plans));

    static constexpr std::pair<std::string_view, FolderKind> kTypeFolders[] = {
        {"features", FolderKind::Features},
        {"bugs", FolderKind::Bugs},
        {"tasks", FolderKind::Tasks},
    };
    for (const auto& [name, kind] : kTypeFolders) {
        auto created = create_plans_folder(root, plans_path, name, kind);
        // AlreadyExists stands for a plans folder as well as for a file of that name. An existing
        // directory is taken into the result as it is; for a file the error stays and ends the
        // call below.
        if (!created && created.error().kind == RepoErrorKind::AlreadyExists) {
            const std::string path = plans_path + "/" + std::string(name);
            const auto joined = safe_join(root, path);
            if (joined && fs::is_directory(*joined, ec)) created = plans_folder_at(root, path);
        }
        if (!created) return std::unexpected(std::move(created.error()));
        result.created_folders.push_back(std::move(*created));
    }
    // The entry was built from a scan taken before these folders were created, so its flag is
    // brought up to date here.
    if (result.new_spec) result.new_spec->has_plans = true;
    return result;
}

RepoResult<PlansFolder> create_plans_folder(const fs::path& root,
                                            std::optional<std::string_view> parent,
                                            std::string_view name, FolderKind kind) {
    const std::string_view trimmed = trim_unicode_space(name);
    // The name must be a single path component: a separator would reach into another folder, and
    // the leading dot rule also catches "." and "..". ".plans" is exempt because set_up_repo
    // creates it through this function. Spaces around the name are dropped, so " bugs " creates
    // "bugs".
    if (trimmed.empty() || trimmed.find_first_of("/\\") != std::string_view::npos ||
        (trimmed.starts_with('.') && trimmed != ".plans"))
        return std::unexpected(RepoError{RepoErrorKind::InvalidName,
                                         curly_quoted(name) + " can't be used as a folder name."});
    const std::string path = !parent || parent->empty()
                                 ? std::string(trimmed)
                                 : std::string(*parent) + "/" + std::string(trimmed);
    auto folder = safe_join(root, path);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (auto linked = refuse_links_below(root, *folder); !linked)
        return std::unexpected(std::move(linked.error()));

    std::error_code ec;
    // A directory without a kind file is adopted and falls through to the steps below, where its
    // items can decide the kind. symlink_status looks at the entry itself, so even a link with no
    // target counts as a taken name.
    if (fs::is_directory(*folder, ec)) {
        if (read_folder_kind(*folder) != kFolderKindFileMissing)
            return std::unexpected(RepoError{RepoErrorKind::AlreadyExists,
                                             curly_quoted(path) + " is already a quorbel folder."});
    } else if (fs::exists(fs::symlink_status(*folder, ec))) {
        return std::unexpected(
            RepoError{RepoErrorKind::AlreadyExists,
                      "A file named " + curly_quoted(path) + " already exists."});
    } else if (const std::error_code error = create_folders(*folder)) {
        return std::unexpected(io_error(*folder, error));
    }

    // Other is no request of its own, so it becomes the marker that lets the later choices speak.
    // They go in the order request, items found, folder name, Mixed: an empty folder asked for as
    // Other has nothing to count, so its name decides, and a name that gives no kind ends in
    // Mixed.
    const std::uint8_t requested =
        kind == FolderKind::Other ? kNoFolderKind : static_cast<std::uint8_t>(kind);
    std::uint8_t chosen = choose_folder_kind(requested, item_census(*folder));
    if (chosen == kNoFolderKind) chosen = classify_folder_name(trimmed);
    if (chosen == kNoFolderKind) chosen = static_cast<std::uint8_t>(FolderKind::Mixed);
    if (auto written = write_folder_instructions(*folder, static_cast<FolderKind>(chosen));
        !written)
        return std::unexpected(std::move(written.error()));
    return plans_folder_at(root, path);
}

std::uint8_t choose_folder_kind(std::uint8_t requested, const ItemCensus& census) {
    if (requested != kNoFolderKind) return requested;
    // Must come before kind_from_census, which gives a kind in any case. An empty folder would
    // otherwise get one here and create_plans_folder would never look at its name.
    if (census.features == 0 && census.bugs == 0 && census.tasks == 0) return kNoFolderKind;
    return static_cast<std::uint8_t>(kind_from_census(census, FolderKind::Mixed));
}
