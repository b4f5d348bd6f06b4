/*
 * Reads attachment lists from YAML into entries and turns entries back into lines, for both an
 * item's front matter and a spec's list file. The two forms share read_entries for reading and
 * attachment_entry_lines for writing, so a new field has to be added to both to survive a round
 * trip. Reading is lenient: an element without a usable file name is skipped and other unusable
 * fields fall back to defaults. Whether a file exists is tested while reading, against the folder
 * the caller passes. Telling a spec from an item and sorting names into kinds also happen here.
 */
#include "plan/attachments.h"

#include <array>
#include <optional>

#include "base/unicode.h"
#include "base/yaml.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"

namespace fs = std::filesystem;

namespace {

// In the order of AttachmentKind: the position of a word is cast to the enum and back, so a kind
// added or moved in one must be added or moved in the other.
constexpr std::array<std::string_view, 10> kKindWords = {
    "image", "word", "excel", "powerpoint", "pdf", "markdown", "archive", "text", "log", "other"};

struct KindExtensions {
    AttachmentKind kind;
    std::initializer_list<std::string_view> extensions;
};

// Extensions are in lower case and without the dot, because attachment_kind_of lowers the name and
// cuts the dot off before comparing. The first row that matches wins.
const KindExtensions kExtensionTable[] = {
    {AttachmentKind::Image,
     {"png", "jpg", "jpeg", "gif", "svg", "bmp", "tif", "tiff", "ico", "webp", "heic", "heif"}},
    {AttachmentKind::Word, {"doc", "dot", "rtf", "odt", "docx", "dotx", "pages"}},
    {AttachmentKind::Excel, {"xls", "xlt", "csv", "tsv", "ods", "xlsx", "xlsm", "xltx", "numbers"}},
    {AttachmentKind::Powerpoint, {"ppt", "pps", "pot", "odp", "key", "pptx", "ppsx", "potx"}},
    {AttachmentKind::Pdf, {"pdf"}},
    {AttachmentKind::Markdown, {"md", "mdown", "markdown"}},
    {AttachmentKind::Archive, {"zip", "tar", "tgz", "gz", "bz2", "xz", "7z", "rar", "zst", "dmg"}},
    {AttachmentKind::Text,
     {"txt", "text", "json", "yaml", "yml", "toml", "xml", "ini", "cfg", "conf", "htm", "html"}},
    {AttachmentKind::Log,
     {"log", "out", "err", "ips", "dmp", "har", "jsonl", "trace", "crash", "stacktrace"}},
};

constexpr std::string_view kSpecListComment =
    "# Attachments of the spec.md next to this folder. Kept in step with images/ and "
    "attachments/ by Quorbel.";

// Goes through nested tags to the value inside. A tag without a value is returned as it is, and
// the type tests of the callers then reject it. The result refers into the argument, which must
// outlive it.
const YamlValue& untagged(const YamlValue& value) {
    const YamlValue* inner = &value;
    while (inner->type == YamlType::Tagged && !inner->items.empty()) inner = &inner->items.front();
    return *inner;
}

// The first of several equal keys wins, and keys that aren't strings are passed over. The pointer
// is valid only as long as the mapping.
const YamlValue* mapping_get(const YamlValue& mapping, std::string_view key) {
    for (const YamlEntry& entry : mapping.entries)
        if (entry.key.type == YamlType::String && entry.key.text == key) return &entry.value;
    return nullptr;
}

// Numbers are accepted as text because a name or date such as 2024, written by hand without
// quotes, is parsed as a number and would otherwise be lost. Other types count as a missing field.
std::optional<std::string> yaml_text_field(const YamlValue& mapping, std::string_view key) {
    const YamlValue* value = mapping_get(mapping, key);
    if (!value) return std::nullopt;
    if (value->type == YamlType::String) return value->text;
    if (value->type == YamlType::Int || value->type == YamlType::Float)
        return yaml_number_text(*value);
    return std::nullopt;
}

// Reached through no link, so a linked folder's files don't count as the document's.
bool is_regular_file_under(const fs::path& folder, std::string_view file) {
    const RepoResult<fs::path> joined = safe_join(folder, file);
    std::error_code ec;
    // symlink_status catches a link at the end of the path, refuse_links_below covers the way down
    // to it.
    return joined && fs::is_regular_file(fs::symlink_status(*joined, ec)) &&
           refuse_links_below(folder, *joined);
}

std::optional<AttachmentEntry> read_attachment_entry(const fs::path& folder,
                                                     const YamlValue& element) {
    const YamlValue& mapping = untagged(element);
    if (mapping.type != YamlType::Mapping) return std::nullopt;
    std::optional<std::string> file = yaml_text_field(mapping, "file");
    if (!file) return std::nullopt;

    AttachmentEntry entry;
    entry.file = std::move(*file);
    // A stored kind takes precedence over the extension. " PDF " is trimmed and lowered to pdf; an
    // unknown word leaves the default, Other. Only without a usable kind does the file name
    // decide.
    if (const auto kind = yaml_text_field(mapping, "kind")) {
        const std::string word = unicode_lower(trim_unicode_space(*kind));
        for (std::size_t i = 0; i < kKindWords.size(); ++i)
            if (word == kKindWords[i]) entry.kind = static_cast<AttachmentKind>(i);
    } else {
        entry.kind = attachment_kind_of(entry.file);
    }
    if (const YamlValue* size = mapping_get(mapping, "size")) {
        const YamlValue& number = untagged(*size);
        // A negative number, a fraction or a text leaves the size at 0, since the field is
        // unsigned.
        if (number.type == YamlType::Int && number.integer >= 0)
            entry.size = static_cast<std::uint64_t>(number.integer);
    }
    entry.added = yaml_text_field(mapping, "added").value_or("");
    entry.description = yaml_text_field(mapping, "description").value_or("");
    entry.exists = is_regular_file_under(folder, entry.file);
    return entry;
}

std::vector<AttachmentEntry> read_entries(const fs::path& folder, const YamlValue& sequence) {
    std::vector<AttachmentEntry> entries;
    // Keeps the order of the list and also entries that repeat a file; those are sorted out when
    // the list is reconciled.
    for (const YamlValue& element : sequence.items)
        if (auto entry = read_attachment_entry(folder, element)) entries.push_back(*entry);
    return entries;
}

}  // namespace

bool is_spec_file(const fs::path& root, const fs::path& path) {
    // The cheap test of the name comes first, so the repository is scanned only for files that are
    // called spec.md.
    if (!equals_ascii_nocase(path_to_string(path.filename()), "spec.md")) return false;
    const std::string relative = repo_relative_path(root, path);
    for (const PlansFolder& folder : scan_repo(root).folders) {
        if (!folder.is_plans_folder) continue;
        // The character after the prefix must be a slash. For the plans folder docs/plans,
        // docs/plans/a/spec.md lies inside, but docs/plans-old/spec.md has a hyphen at position 10
        // and remains a spec. The length test comes first so that this position exists.
        if (relative.size() > folder.path.size() &&
            relative.compare(0, folder.path.size(), folder.path) == 0 &&
            relative[folder.path.size()] == '/')
            return false;
    }
    return true;
}

bool is_spec_path(const fs::path& root, std::string_view relative) {
    const RepoResult<fs::path> path = safe_join(root, relative);
    return path && is_spec_file(root, *path);
}

std::string_view attachment_kind_word(AttachmentKind kind) {
    return kKindWords[static_cast<std::size_t>(kind)];
}

AttachmentKind attachment_kind_of(std::string_view name) {
    const std::string lower = unicode_lower(name);
    for (std::string_view ending : {".tar.gz", ".tar.bz2", ".tar.xz"})
        if (lower.ends_with(ending)) return AttachmentKind::Archive;
    // Only the last part of the path counts, otherwise the dot in v1.zip/readme would give an
    // extension from the folder's name.
    const std::size_t slash = lower.find_last_of("/\\");
    const std::string_view file_name = slash == std::string::npos
                                           ? std::string_view(lower)
                                           : std::string_view(lower).substr(slash + 1);
    const std::size_t dot = file_name.rfind('.');
    // A name whose only dot is at the start, such as .gitignore, has no extension.
    if (dot == std::string_view::npos || dot == 0) return AttachmentKind::Other;
    const std::string_view extension = file_name.substr(dot + 1);
    for (const KindExtensions& row : kExtensionTable)
        for (std::string_view candidate : row.extensions)
            if (extension == candidate) return row.kind;
    return AttachmentKind::Other;
}

std::vector<AttachmentEntry> parse_attachment_list(const fs::path& folder, std::string_view text) {
    const FrontMatter front_matter = parse_front_matter(text);
    const YamlValue* list = front_matter_get(front_matter, "attachments");
    if (!list || list->type != YamlType::Sequence) return {};
    return read_entries(folder, *list);
}

std::vector<AttachmentEntry> read_spec_attachments(const fs::path& spec) {
    const fs::path folder = spec_assets_dir(spec);
    const RepoResult<std::string> text = read_text_file(folder / "attachments.yaml");
    if (!text) return {};
    const std::optional<YamlValue> document = parse_yaml(*text);
    if (!document) return {};
    const YamlValue& top = untagged(*document);
    // A bare sequence is accepted as well as a mapping with an attachments key;
    // write_spec_attachments produces the mapping.
    if (top.type == YamlType::Sequence) return read_entries(folder, top);
    if (top.type == YamlType::Mapping)
        if (const YamlValue* list = mapping_get(top, "attachments");
            list && list->type == YamlType::Sequence)
            return read_entries(folder, *list);
    return {};
}

// The indentation places the entries under an attachments: line, which the callers add. The kind
// and size need no quotes, being one of the fixed words and plain digits.
std::vector<std::string> attachment_entry_lines(const std::vector<AttachmentEntry>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size() * 5);
    for (const AttachmentEntry& entry : entries) {
        lines.push_back("  - file: " + quote_yaml_scalar(entry.file));
        lines.push_back("    kind: " + std::string(attachment_kind_word(entry.kind)));
        lines.push_back("    size: " + std::to_string(entry.size));
        // Quoted like the other texts: a hand-edited value such as "a: b" must not break the
        // whole front matter when the list is written back.
        lines.push_back("    added: " + quote_yaml_scalar(entry.added));
        lines.push_back("    description: " + quote_yaml_scalar(entry.description));
    }
    return lines;
}

std::string set_attachment_list(std::string_view text, const std::vector<std::string>& lines) {
    // An empty list is written out as [] because a bare attachments: would be a null value in
    // YAML, not a sequence.
    if (lines.empty()) return set_front_matter_line(text, "attachments", "attachments: []");
    // The key and its entries are handed over as one value with line breaks inside and none at the
    // end.
    std::string value = "attachments:";
    for (const std::string& line : lines) value += "\n" + line;
    return set_front_matter_line(text, "attachments", value);
}

// The file is built anew from the entries, so comments or further keys added by hand don't carry
// over.
RepoResult<void> write_spec_attachments(const fs::path& spec,
                                        const std::vector<AttachmentEntry>& entries) {
    std::string text = std::string(kSpecListComment) + "\n";
    if (entries.empty()) {
        text += "attachments: []\n";
    } else {
        text += "attachments:\n";
        for (const std::string& line : attachment_entry_lines(entries)) text += line + "\n";
    }
    return write_atomic(spec_assets_dir(spec) / "attachments.yaml", text);
}

// Depends on the parent folder alone: docs/spec.md gives docs/spec-assets, which holds both the
// files and their list.
fs::path spec_assets_dir(const fs::path& spec) {
    const fs::path parent = spec.parent_path();
    return (parent.empty() ? fs::path(".") : parent) / "spec-assets";
}
