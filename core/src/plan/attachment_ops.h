// The operations that change a document's attachments, and the reconciliation that keeps its
// stored list in step with the files in its `images/` and `attachments/` folders. A document is
// an item folder's text file or a spec.md, named by its repository-relative path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plan/attachments.h"
#include "plan/repo.h"

/// One attached or pasted file: its entry, its link path (unescaped), the Markdown to insert and
/// its absolute path.
struct AttachedFile {
    AttachmentEntry entry;
    std::string link_path;
    std::string markdown;
    std::string absolute_path;
};

/// The stored list with entries whose file is gone dropped, sizes refreshed and new files
/// appended; written only when that changes it. A document without an attachment folder (a
/// single-file item, a file outside every plans folder) is left as it is. `safe_join`'s,
/// `read_text_file`'s or the write's error.
RepoResult<std::vector<AttachmentEntry>> sync_attachments(const Repo& repo,
                                                          std::string_view document);
/// The entry, link and Markdown of an attachment of the document, after reconciling;
/// `attachment_home`'s or `sync_attachments`' error.
RepoResult<AttachedFile> insert_attachment_link(const Repo& repo, std::string_view document,
                                                std::string_view file);
/// Copies a file into the document's `images/` or `attachments/` under a free, safe name;
/// `NotFound` for a source that is no file, `Io` when the folder or the copy fails.
RepoResult<AttachedFile> attach_file(const Repo& repo, std::string_view document,
                                     const std::filesystem::path& source);
/// Stores PNG bytes as `images/pasted-YYYYMMDD-HHMMSS.png` (then -2, -3...); `Io` on failure.
RepoResult<AttachedFile> paste_image(const Repo& repo, std::string_view document,
                                     std::string_view png);
/// Deletes an attachment under `images/` or `attachments/` (`Invalid` for any other file; one
/// already gone is no error) and returns the reconciled list.
RepoResult<std::vector<AttachmentEntry>> remove_attachment(const Repo& repo,
                                                           std::string_view document,
                                                           std::string_view file);
/// Renames an attachment under `images/` or `attachments/` within its folder to a free, safe
/// name, rewrites the document's links to it and keeps its description; returns its new
/// `file`. `Invalid` outside those folders, `NotFound` when the file is missing, `Io`.
RepoResult<std::string> rename_attachment(const Repo& repo, std::string_view document,
                                          std::string_view file, std::string_view new_name);
/// Sets a listed attachment's description (trimmed; empty clears it); `NotFound` when the list
/// holds no such file, else the read's or the write's error.
RepoResult<void> set_attachment_description(const Repo& repo, std::string_view document,
                                            std::string_view file, std::string_view description);
