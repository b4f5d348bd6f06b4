// Where the attachments of a document live: the `spec-assets` folder beside a spec, or the
// folder of an item folder's text file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plan/attachments.h"
#include "plan/repo.h"

/// The folder of a document's attachments; images go in `images/`, the rest in `attachments/`.
struct AttachmentHome {
    std::filesystem::path folder;
    bool is_spec = false;
};

/// `Invalid` when the home folder, its `images/` or its `attachments/` (or a folder above them
/// in the repository) is a link: files there belong to another place.
RepoResult<void> refuse_linked_attachment_folders(const std::filesystem::path& root,
                                                  const std::filesystem::path& folder);
/// The home of a document; `safe_join`'s error, `containing_plans_folder`'s error for a document
/// outside every plans folder, `Invalid` for a single-file item or a linked attachment folder.
RepoResult<AttachmentHome> attachment_home(const Repo& repo, std::string_view document);
/// The absolute path of an attachment as text; the errors of `attachment_home` and `safe_join`.
RepoResult<std::string> attachment_path(const Repo& repo, std::string_view document,
                                        std::string_view file);
/// The path of an attachment as a link in the document's own text: "spec-assets/" + `file` for a
/// spec, `file` itself for an item. Spaces are not escaped.
std::string attachment_link_path(bool is_spec, std::string_view file);

/// The document's list as stored, without reconciling: a spec's `attachments.yaml`, else the
/// front matter of the text; `safe_join`'s or `read_text_file`'s error.
RepoResult<std::vector<AttachmentEntry>> read_attachments(const Repo& repo,
                                                          std::string_view document);
