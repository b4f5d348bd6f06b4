/*
 * Adds, removes and renames a document's attachments by changing the file on disk first and then
 * reconciling the stored list with what the folders hold. The files decide which entries exist and
 * how large they are; the list adds dates and descriptions. sync_attachments does the reconciling
 * and chooses between the two stores, a spec's own list file and the front matter of an item's
 * text. Attaching and pasting end in insert_attachment_link, which reconciles before it builds the
 * link. Nothing is remembered between calls, so each operation reads the disk again.
 */
#include "plan/attachment_ops.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "base/fileio.h"
#include "base/unicode.h"
#include "plan/attachment_home.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/items.h"
#include "plan/links.h"

namespace fs = std::filesystem;

namespace {

RepoError not_found(std::string message) {
    return RepoError{RepoErrorKind::NotFound, std::move(message)};
}

std::string curly_quoted(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// Empty when the path is refused or the size can't be read. The error_code overload keeps a file
// that vanishes in between from throwing.
std::optional<std::uint64_t> size_on_disk(const fs::path& folder, std::string_view file) {
    const RepoResult<fs::path> path = safe_join(folder, file);
    if (!path) return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// Compares position by position, so a different order counts as a change. Dates and descriptions
// are left out because reconcile copies them unchanged into the entries it keeps; a difference
// there can't come from reconciling.
bool same_list(const std::vector<AttachmentEntry>& a, const std::vector<AttachmentEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].file != b[i].file || a[i].size != b[i].size || a[i].kind != b[i].kind)
            return false;
    return true;
}

// Stored entries come first in their old order, then files the list doesn't know, dated today.
// With a stored images/a.png of 10 bytes and a stored b.pdf that is gone, and a folder holding
// images/a.png of 12 bytes and attachments/c.txt, the result is images/a.png with size 12 followed
// by attachments/c.txt.
std::vector<AttachmentEntry> reconcile(const fs::path& folder,
                                       const std::vector<AttachmentEntry>& stored) {
    std::vector<AttachmentEntry> result;
    // Looks at the result as it grows, so the same test drops a second stored entry for one file
    // and skips files on disk that are already listed.
    const auto taken = [&](std::string_view file) {
        for (const AttachmentEntry& entry : result)
            if (entry.file == file) return true;
        return false;
    };
    for (const AttachmentEntry& entry : stored) {
        if (!entry.exists || taken(entry.file)) continue;
        AttachmentEntry kept = entry;
        // When the size can't be read the stored one stays, so a passing read error doesn't
        // overwrite it with 0.
        if (const auto size = size_on_disk(folder, entry.file)) kept.size = *size;
        result.push_back(std::move(kept));
    }
    const std::string date = today();
    for (const std::string& file : list_attachment_files(folder)) {
        if (taken(file)) continue;
        result.push_back(AttachmentEntry{file, attachment_kind_of(file),
                                         size_on_disk(folder, file).value_or(0), date, "", true});
    }
    return result;
}

// Whether a document that is no spec has a folder of its own for attachments.
bool has_attachment_folder(const fs::path& root, const fs::path& document) {
    const RepoResult<PlansFolder> plans = containing_plans_folder(root, document);
    if (!plans) return false;
    const RepoResult<fs::path> plans_path = safe_join(root, plans->path);
    return plans_path && is_folder_item_file(document, *plans_path);
}

// Whether `file` lies below images/ or attachments/ (the only folders files are added from).
bool in_attachment_folders(std::string_view file) {
    const std::size_t slash = file.find_first_of("/\\");
    // Something must follow the slash: "images" and "images/" name the folder itself and are
    // refused, "images/a.png" passes. The comparison is exact, so "Images/a.png" is refused too.
    if (slash == std::string_view::npos || slash + 1 == file.size()) return false;
    const std::string_view first = file.substr(0, slash);
    return first == "images" || first == "attachments";
}

RepoError outside_attachment_folders(std::string_view file) {
    return invalid_error(curly_quoted(file) + " isn't in images/ or attachments/");
}

// An image gets an empty alternative text, another file its name without the folder as label:
// attachments/report.pdf is shown as report.pdf. Spaces are escaped in the target only, since the
// label may hold them.
std::string markdown_link(const AttachmentEntry& entry, std::string_view link_path) {
    const std::string target = escape_link_spaces(link_path);
    if (entry.kind == AttachmentKind::Image) return "![](" + target + ")";
    const std::size_t slash = entry.file.find_last_of('/');
    const std::string name = slash == std::string::npos ? entry.file : entry.file.substr(slash + 1);
    return "[" + name + "](" + target + ")";
}

// The folder a file of this name goes to, created when missing.
RepoResult<fs::path> target_folder(const AttachmentHome& home, std::string_view safe_name) {
    // The extension alone decides: shot.PNG goes to images/, while report.pdf or a name without an
    // extension goes to attachments/.
    const fs::path folder =
        home.folder /
        (attachment_kind_of(safe_name) == AttachmentKind::Image ? "images" : "attachments");
    if (const std::error_code error = create_folders(folder))
        return std::unexpected(io_error(folder, error));
    return folder;
}

// The file name of a path as text; "file" when it has none or it isn't valid Unicode.
std::string file_name_text(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string text = path_to_string(name);
    // Converting the text back and comparing it with the name shows whether the conversion lost
    // anything. A name that can't survive the round trip is replaced as a whole rather than stored
    // garbled.
    if (text.empty() || path_from_utf8(text) != name) return "file";
    return text;
}

std::string local_timestamp() {
    const std::optional<std::tm> local = local_time_now();
    char buffer[32];
    // Eight date digits, a hyphen and six time digits make 15 characters. Another result means the
    // time couldn't be written in this form, and the pasted file is then called pasted-image.png.
    if (!local || std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &*local) != 15)
        return "image";
    return buffer;
}

}  // namespace

RepoResult<std::vector<AttachmentEntry>> sync_attachments(const Repo& repo,
                                                          std::string_view document) {
    const RepoResult<fs::path> path = safe_join(repo.root(), document);
    if (!path) return std::unexpected(path.error());

    if (is_spec_file(repo.root(), *path)) {
        const fs::path folder = spec_assets_dir(*path);
        // Checked before the list is read or written, so that neither the reconciling nor the
        // write reaches through a link into another place.
        if (auto linked = refuse_linked_attachment_folders(repo.root(), folder); !linked)
            return std::unexpected(linked.error());
        const std::vector<AttachmentEntry> stored = read_spec_attachments(*path);
        std::vector<AttachmentEntry> result = reconcile(folder, stored);
        // A spec without files and without a list compares equal, so merely looking at it doesn't
        // create a spec-assets folder.
        if (!same_list(stored, result))
            if (auto written = write_spec_attachments(*path, result); !written)
                return std::unexpected(written.error());
        return result;
    }

    const RepoResult<std::string> text = read_text_file(*path);
    if (!text) return std::unexpected(text.error());
    const fs::path folder = path->parent_path();
    const std::vector<AttachmentEntry> stored = parse_attachment_list(folder, *text);
    // A single-file item shares its folder's images/ and attachments/ with its neighbours, and a
    // document outside the plans folders has no attachments at all: neither takes those files.
    if (!has_attachment_folder(repo.root(), *path)) return stored;
    if (auto linked = refuse_linked_attachment_folders(repo.root(), folder); !linked)
        return std::unexpected(linked.error());

    std::vector<AttachmentEntry> result = reconcile(folder, stored);
    const FrontMatter front_matter = parse_front_matter(*text);
    // A block that doesn't parse hides the stored entries; writing would lose their dates and
    // descriptions.
    if (front_matter.invalid || same_list(stored, result)) return result;
    // Works on the text read above, so only the attachments key differs from what was on disk at
    // that moment.
    const std::string updated = set_attachment_list(*text, attachment_entry_lines(result));
    if (updated != *text)
        if (auto written = write_atomic(*path, updated); !written)
            return std::unexpected(written.error());
    return result;
}

RepoResult<AttachedFile> insert_attachment_link(const Repo& repo, std::string_view document,
                                                std::string_view file) {
    // Must come before the reconciling: it turns away single-file items, for which
    // sync_attachments would succeed and return the stored list.
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    // A file that was just copied or pasted enters the list here, which is how it gets its size
    // and date before the lookup below.
    const RepoResult<std::vector<AttachmentEntry>> list = sync_attachments(repo, document);
    if (!list) return std::unexpected(list.error());
    const RepoResult<fs::path> absolute = safe_join(home->folder, file);
    if (!absolute) return std::unexpected(absolute.error());

    AttachedFile result;
    bool found = false;
    for (const AttachmentEntry& entry : *list)
        if (entry.file == file) {
            result.entry = entry;
            found = true;
            break;
        }
    // A file the reconciled list doesn't hold still gets a link. Its entry is built from the name
    // and the size on disk, 0 when that can't be read, and is returned without being stored.
    if (!found)
        result.entry = AttachmentEntry{std::string(file),
                                       attachment_kind_of(file),
                                       size_on_disk(home->folder, file).value_or(0),
                                       today(),
                                       "",
                                       true};
    result.link_path = attachment_link_path(home->is_spec, file);
    result.markdown = markdown_link(result.entry, result.link_path);
    result.absolute_path = path_to_string(*absolute);
    return result;
}

RepoResult<AttachedFile> attach_file(const Repo& repo, std::string_view document,
                                     const fs::path& source) {
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    std::error_code ec;
    // Tested before target_folder runs, so a wrong source doesn't leave a new empty folder behind.
    if (!fs::is_regular_file(source, ec))
        return std::unexpected(not_found(path_to_string(source) + " isn't a file"));

    // The name is made safe before the folder is chosen, so that the folder matches the extension
    // the file is really stored with.
    const std::string name = sanitize_file_name(file_name_text(source));
    const RepoResult<fs::path> folder = target_folder(*home, name);
    if (!folder) return std::unexpected(folder.error());
    const fs::path target = unique_path(*folder, name);
    if (const std::error_code copy_error = copy_file_new(source, target))
        return std::unexpected(
            RepoError{RepoErrorKind::Io, "Copying " + io_error(source, copy_error).message});
    // The base here is the home folder, not the repository, which gives the form that entries use,
    // such as images/shot.png.
    return insert_attachment_link(repo, document, repo_relative_path(home->folder, target));
}

RepoResult<AttachedFile> paste_image(const Repo& repo, std::string_view document,
                                     std::string_view png) {
    // The name ends in .png, so target_folder picks images/. Two pastes within one second start
    // from the same name, and unique_path below has to tell them apart.
    const std::string name = sanitize_file_name("pasted-" + local_timestamp() + ".png");
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    const RepoResult<fs::path> folder = target_folder(*home, name);
    if (!folder) return std::unexpected(folder.error());

    const fs::path target = unique_path(*folder, name);
    if (auto written = write_atomic(target, png); !written) return std::unexpected(written.error());
    return insert_attachment_link(repo, document, repo_relative_path(home->folder, target));
}

RepoResult<std::vector<AttachmentEntry>> remove_attachment(const Repo& repo,
                                                           std::string_view document,
                                                           std::string_view file) {
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    const RepoResult<fs::path> full = safe_join(home->folder, file);
    if (!full) return std::unexpected(full.error());
    if (!in_attachment_folders(file)) return std::unexpected(outside_attachment_folders(file));

    std::error_code ec;
    // symlink_status looks at the path itself, so a link whose target is gone still counts as
    // present, and remove deletes the link, not its target. When the file disappears between the
    // two calls, remove returns false without an error and the removal counts as done.
    if (fs::exists(fs::symlink_status(*full, ec)) && !fs::remove(*full, ec) && ec)
        return std::unexpected(io_error(*full, ec));
    // The reconciling drops the entry of the deleted file. Links to it in the document's prose are
    // not searched for here.
    return sync_attachments(repo, document);
}

RepoResult<std::string> rename_attachment(const Repo& repo, std::string_view document,
                                          std::string_view file, std::string_view new_name) {
    const RepoResult<AttachmentHome> home = attachment_home(repo, document);
    if (!home) return std::unexpected(home.error());
    const RepoResult<fs::path> old_full = safe_join(home->folder, file);
    if (!old_full) return std::unexpected(old_full.error());
    // As for removing: a file elsewhere under the home folder may be the item's own text.
    if (!in_attachment_folders(file)) return std::unexpected(outside_attachment_folders(file));
    std::error_code ec;
    // Without following a link: a link or a folder under this name is reported as not found.
    if (!fs::is_regular_file(fs::symlink_status(*old_full, ec)))
        return std::unexpected(not_found(curly_quoted(file) + " doesn't exist."));

    const std::string name = sanitize_file_name(trim_unicode_space(new_name));
    // The file stays in its folder even when the new extension belongs to another kind:
    // images/a.png renamed to a.txt becomes images/a.txt.
    const fs::path new_full = unique_path(old_full->parent_path(), name);
    const std::string new_file = repo_relative_path(home->folder, new_full);

    // The description has to be fetched before the file moves. Afterwards the old entry counts as
    // gone, and the reconciling adds the new name as a fresh entry with an empty description.
    const RepoResult<std::vector<AttachmentEntry>> stored = read_attachments(repo, document);
    if (!stored) return std::unexpected(stored.error());
    std::string description;
    for (const AttachmentEntry& entry : *stored)
        if (entry.file == file) {
            description = entry.description;
            break;
        }

    if (const std::error_code error = rename_path(*old_full, new_full))
        return std::unexpected(io_error(*old_full, error));

    const RepoResult<fs::path> document_path = safe_join(repo.root(), document);
    if (!document_path) return std::unexpected(document_path.error());
    const RepoResult<std::string> text = read_text_file(*document_path);
    if (!text) return std::unexpected(text.error());
    // Both link paths carry the prefix of the document's kind: in a spec, spec-assets/images/a.png
    // becomes spec-assets/images/b.png, in an item images/a.png becomes images/b.png.
    const std::string relinked =
        replace_link_target(*text, attachment_link_path(home->is_spec, file),
                            attachment_link_path(home->is_spec, new_file));
    // Written before sync_attachments, which reads the document again and may rewrite its front
    // matter. In the other order this older text would undo the new list.
    if (relinked != *text)
        if (auto written = write_atomic(*document_path, relinked); !written)
            return std::unexpected(written.error());

    if (auto synced = sync_attachments(repo, document); !synced)
        return std::unexpected(synced.error());
    // Possible only after the reconciling, because set_attachment_description needs the new name
    // in the stored list. An empty description is what the fresh entry already has.
    if (!description.empty())
        if (auto described = set_attachment_description(repo, document, new_file, description);
            !described)
            return std::unexpected(described.error());
    return new_file;
}

RepoResult<void> set_attachment_description(const Repo& repo, std::string_view document,
                                            std::string_view file, std::string_view description) {
    const RepoResult<fs::path> path = safe_join(repo.root(), document);
    if (!path) return std::unexpected(path.error());
    const std::string trimmed(trim_unicode_space(description));
    // Changes the first entry for the file and reports whether there was one, so that a miss
    // returns an error before anything is written.
    const auto describe = [&](std::vector<AttachmentEntry>& entries) {
        for (AttachmentEntry& entry : entries)
            if (entry.file == file) {
                entry.description = trimmed;
                return true;
            }
        return false;
    };

    if (is_spec_file(repo.root(), *path)) {
        // Read without reconciling and written back in full, so entries whose file is gone keep
        // their place here until the next sync_attachments.
        std::vector<AttachmentEntry> entries = read_spec_attachments(*path);
        if (!describe(entries))
            return std::unexpected(
                not_found(curly_quoted(file) + " isn't an attachment of this spec"));
        return write_spec_attachments(*path, entries);
    }

    const RepoResult<std::string> text = read_text_file(*path);
    if (!text) return std::unexpected(text.error());
    // The folder only serves to test whether the files exist, and that result isn't stored.
    // attachment_home isn't asked, so a listed attachment of a single-file item can be described
    // too.
    std::vector<AttachmentEntry> entries = parse_attachment_list(path->parent_path(), *text);
    if (!describe(entries))
        return std::unexpected(not_found(curly_quoted(file) + " isn't an attachment of this item"));
    return write_atomic(*path, set_attachment_list(*text, attachment_entry_lines(entries)));
}
