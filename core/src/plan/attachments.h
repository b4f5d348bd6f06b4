// Attachments of items and specs: telling a spec from an item document, the entries of an
// attachment list, the kinds files are sorted into, and the list's two stored forms, the
// `attachments` key of an item's front matter and a spec's `spec-assets/attachments.yaml`.
// Reading a list never fails: what can't be read is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plan/repo.h"

enum class AttachmentKind {
    Image,
    Word,
    Excel,
    Powerpoint,
    Pdf,
    Markdown,
    Archive,
    Text,
    Log,
    Other
};

/// One entry of a list. `file` is relative to the item folder or the `spec-assets` folder;
/// `exists` is found on every read and never stored.
struct AttachmentEntry {
    std::string file;
    AttachmentKind kind = AttachmentKind::Other;
    std::uint64_t size = 0;
    std::string added;
    std::string description;
    bool exists = false;

    bool operator==(const AttachmentEntry&) const = default;
};

/// Whether the file is a spec: named spec.md in any ASCII case and lying in no plans folder of
/// the repository (a fresh scan on every call).
bool is_spec_file(const std::filesystem::path& root, const std::filesystem::path& path);
/// `is_spec_file` for a repository-relative path joined with `safe_join`; false when that fails.
bool is_spec_path(const std::filesystem::path& root, std::string_view relative);

/// The word of a kind as stored: image, word, excel, powerpoint, pdf, markdown, archive, text,
/// log, other.
std::string_view attachment_kind_word(AttachmentKind kind);
/// The kind of a file name or relative path by its extension (.tar.gz and the like: archive).
AttachmentKind attachment_kind_of(std::string_view name);

/// The list under the front matter's `attachments` key, `exists` tested under `folder`; empty
/// without a block, on a YAML error or for any value that is no sequence.
std::vector<AttachmentEntry> parse_attachment_list(const std::filesystem::path& folder,
                                                   std::string_view text);
/// The list of the `attachments.yaml` beside a `spec.md`; empty when it is missing or unreadable.
std::vector<AttachmentEntry> read_spec_attachments(const std::filesystem::path& spec);

/// The stored lines of the entries, five per entry, without line breaks.
std::vector<std::string> attachment_entry_lines(const std::vector<AttachmentEntry>& entries);
/// `text` with its `attachments` key set to `lines` ("attachments: []" without any), every other
/// line kept; a block is created when the text has none.
std::string set_attachment_list(std::string_view text, const std::vector<std::string>& lines);
/// Writes a spec's `attachments.yaml` (and its folder) atomically; `write_atomic`'s error.
RepoResult<void> write_spec_attachments(const std::filesystem::path& spec,
                                        const std::vector<AttachmentEntry>& entries);
/// The `spec-assets` folder beside a `spec.md` ("." when the path has no parent).
std::filesystem::path spec_assets_dir(const std::filesystem::path& spec);
