/*
 * Answers the model's requests to look at the repo. A path is resolved against the repo root, then
 * turned into the display path that also serves as key of the staged map, so listing and reading
 * can show proposals beside or instead of what the disk holds. Attachments take another path: they
 * are looked up from the current document's folder, and attachment_tool_content decides by the
 * model's abilities whether content goes out as a part or as text. Listing and reading return
 * failures as errors, while the attachment functions put "Error: " into an ordinary outcome.
 */
#include "ai/tool_read.h"

#include <algorithm>
#include <system_error>

#include "ai/staging.h"
#include "base/base64.h"
#include "base/fileio.h"
#include "base/syserror.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "base/walk.h"
#include "plan/attachments.h"
#include "plan/repo.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string in_quotes(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// The size shown for a listed entry: a link's own size (the length of what it points to), and
// 0 when it can't be read.
std::uintmax_t listed_size(const WalkEntry& entry) {
    std::error_code ec;
    if (entry.is_link) {
        const fs::path target = fs::read_symlink(entry.entry.path(), ec);
        return ec ? 0 : target.native().size();
    }
    // `file_size` follows links, which is why a link is measured separately above. A failure shows
    // as 0 instead of ending the listing.
    const std::uintmax_t size = entry.entry.file_size(ec);
    return ec ? 0 : size;
}

// The integer argument when it is a JSON integer (not one written with a point or exponent).
std::optional<std::int64_t> integer_arg(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto value = arguments.find(key);
    if (value == arguments.end()) return std::nullopt;
    // Tested first because the library also calls unsigned values integers, and reading one above
    // INT64_MAX as signed would turn it negative. Such a value is capped at INT64_MAX.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // 2.0 and "2" end here, so the caller's default applies.
    return std::nullopt;
}

// Right-aligns to five columns: 42 becomes "   42".
std::string number_column(std::size_t number) {
    std::string text = std::to_string(number);
    // The guard keeps 5 - size from wrapping around; a number of six digits just makes the column
    // wider.
    if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
    return text;
}

// Removes repeated prefixes, so "././a" becomes "a", but leaves "../a" alone. The result points
// into `text`, which must outlive it.
std::string_view trim_leading_dot_slashes(std::string_view text) {
    while (text.starts_with("./")) text.remove_prefix(2);
    return text;
}

fs::path canonical_or_same(const fs::path& path) {
    fs::path resolved;
    // canonical_path returns an error code, so a true value means failure and the path is kept as
    // given.
    return canonical_path(path, resolved) ? path : resolved;
}

// The components of `path` below `base`, or none when it doesn't lie within it.
std::optional<std::vector<fs::path>> parts_below(const fs::path& path, const fs::path& base) {
    // Comparing whole components keeps "/a/bc" from counting as below "/a/b", as a plain prefix
    // test would.
    std::vector<fs::path> parts(path.begin(), path.end());
    // A base with a trailing slash ends in an empty component that would match nothing in `path`,
    // so it is dropped.
    std::vector<fs::path> base_parts(base.begin(), base.end());
    while (!base_parts.empty() && base_parts.back().empty()) base_parts.pop_back();
    if (parts.size() < base_parts.size() ||
        !std::equal(base_parts.begin(), base_parts.end(), parts.begin()))
        return std::nullopt;
    // Empty, but not nullopt, when `path` is the base itself; callers must tell the two apart.
    return std::vector<fs::path>(parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()),
                                 parts.end());
}

ToolOutcome error_outcome(std::string message) {
    return text_outcome("Error: " + std::move(message));
}

}  // namespace

// Merges two sources: the direct entries on disk, then the staged new files below the folder, each
// cut to its first component.
ToolResult run_list_dir(const ToolContext& context, const json& arguments) {
    const std::string path = string_arg(arguments, "path").value_or("");
    const fs::path& root = context.repo.root();
    const RepoResult<fs::path> folder = resolve_tool_path(root, path);
    if (!folder) return std::unexpected(folder.error().message);
    std::error_code ec;
    if (!fs::is_directory(*folder, ec))
        return std::unexpected(in_quotes(path) + " isn't a folder.");
    const std::string shown = display_path(root, *folder);

    // `name` finds duplicates; `text` is what is sorted and shown.
    struct Listed {
        std::string name;
        std::string text;
    };
    std::vector<Listed> entries;
    walk_folder(*folder, 1, [&](const WalkEntry& entry) {
        std::string name(entry.name);
        std::string text = entry.is_dir
                               ? name + "/"
                               : name + " (" + std::to_string(listed_size(entry)) + " bytes)";
        entries.push_back({std::move(name), std::move(text)});
        return true;
    });

    // The slash keeps "docs" from matching keys in "docs2/". For the root the prefix is empty and
    // fits every key.
    const std::string prefix = shown.empty() ? std::string() : shown + "/";
    for (const auto& [key, file] : context.staged) {
        // A staged file with a base changes an existing one, which the walk has already dealt
        // with.
        if (file.base || !key.starts_with(prefix)) continue;
        // With prefix "items/" and key "items/A-1/README.md", `rest` is "A-1/README.md", `slash`
        // is 3 and the entry shown is "A-1/ (proposed)". A second proposal in A-1 then finds that
        // name taken and adds nothing.
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        const std::size_t slash = rest.find('/');
        std::string first(rest.substr(0, slash));
        // compared by name: "new/ (proposed)" must not hide behind a listed "newer.md"
        if (std::any_of(entries.begin(), entries.end(),
                        [&](const Listed& listed) { return listed.name == first; }))
            continue;
        std::string text =
            first + (slash == std::string_view::npos ? " (proposed)" : "/ (proposed)");
        entries.push_back({std::move(first), std::move(text)});
    }
    if (entries.empty()) return "(empty)";
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Listed& a, const Listed& b) { return a.text < b.text; });
    std::string out;
    for (const Listed& entry : entries) {
        if (!out.empty()) out += '\n';
        out += entry.text;
    }
    return out;
}

ToolResult run_read_file(const ToolContext& context, const json& arguments) {
    const std::string path = string_arg(arguments, "path").value_or("");
    const std::int64_t offset_arg = integer_arg(arguments, "offset").value_or(1);
    // Offsets count from 1; a missing, zero or negative one starts at the first line.
    const std::size_t offset = offset_arg >= 2 ? static_cast<std::size_t>(offset_arg) : 1;
    const std::int64_t limit_arg =
        integer_arg(arguments, "limit").value_or(static_cast<std::int64_t>(kReadFileLines));
    std::size_t limit = limit_arg >= 0 ? static_cast<std::size_t>(limit_arg) : kReadFileLines;
    // A limit of 0 becomes 1 and one of 5000 becomes 2000; a negative one was already replaced by
    // the full 2000.
    limit = std::clamp<std::size_t>(limit, 1, kReadFileLines);

    const fs::path& root = context.repo.root();
    const RepoResult<fs::path> file = resolve_tool_path(root, path);
    if (!file) return std::unexpected(file.error().message);
    const std::string key = display_path(root, *file);

    std::string text;
    // A proposal replaces the file on disk and skips the folder, size and binary checks, which
    // concern disk content only.
    if (const auto staged = context.staged.find(key); staged != context.staged.end()) {
        text = staged->second.proposed;
    } else {
        std::error_code ec;
        if (fs::is_directory(*file, ec))
            return std::unexpected(in_quotes(path) + " is a folder; use list_dir.");
        std::string bytes;
        // Asking for one byte past the limit tells a file that is too large from one exactly at
        // the limit, without loading all of it.
        if (const std::error_code error = read_file_bytes(*file, kReadFileLimit + 1, bytes))
            return std::unexpected("Couldn't read " + in_quotes(path) + ": " +
                                   system_error_text(error));
        if (bytes.size() > kReadFileLimit)
            return std::unexpected(in_quotes(path) +
                                   " is larger than 32 MiB, more than read_file reads.");
        // When there is no NUL, `find` returns npos, which is larger than the probe length, so one
        // comparison covers both cases. A NUL further in doesn't make the file binary.
        if (bytes.find('\0') < kBinaryProbe)
            return std::unexpected(in_quotes(path) + " is a binary file.");
        text = to_valid_utf8(bytes);
    }

    // The lines are views into `text`, which must stay unchanged until the output is built.
    std::vector<std::string_view> lines;
    // A final line feed adds no empty line: "a\nb\n" gives two lines, as does "a\nb".
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // The last line may lack a line feed; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const std::size_t count = lines.size();
    // The minimum of 1 lets an empty file be read with offset 1, which gives empty output rather
    // than an error.
    if (offset > std::max<std::size_t>(count, 1))
        return std::unexpected(in_quotes(path) + " has only " + std::to_string(count) + " lines.");
    // The last line number, inclusive: offset 11 and limit 5 in 100 lines give 15, and the note
    // offers offset 16. The check above bounds `offset` by the line count, so the sum can't
    // overflow.
    const std::size_t last = std::min(offset - 1 + limit, count);
    std::string out;
    for (std::size_t k = offset; k <= last; ++k) {
        out += number_column(k);
        out += '\t';
        out += lines[k - 1];
        out += '\n';
    }
    if (last < count)
        out += "[Lines " + std::to_string(offset) + "\u2013" + std::to_string(last) + " of " +
               std::to_string(count) + ". Read on with offset " + std::to_string(last + 1) + ".]\n";
    return out;
}

// Finds the file from the current document, demands that its resolved path lies in that document's
// images/ or attachments/, then returns its content or, after a '!', one file inside the zip.
ToolOutcome run_read_attachment(const ToolContext& context, const json& arguments) {
    const std::string path = string_arg(arguments, "path").value_or("");
    const std::string no_document =
        "Error: there is no current item or spec, so there are no attachments.";
    if (!context.current_document) return text_outcome(no_document);
    if (auto refused = refuse_control_characters(path); !refused)
        return error_outcome(refused.error().message);
    const fs::path& root = context.repo.root();
    const RepoResult<fs::path> document = safe_join(root, *context.current_document);
    if (!document || !document->has_parent_path()) return text_outcome(no_document);
    // A spec keeps its attachments in a separate assets folder, an item in the folder it lies in.
    const fs::path home =
        is_spec_file(root, *document) ? spec_assets_dir(*document) : document->parent_path();

    // "attachments/a.zip!docs/x.txt" splits at the first '!' into the zip and the file inside.
    // Without one, `bang` is npos and `substr` takes the whole path.
    const std::size_t bang = path.find('!');
    const std::string_view outer = std::string_view(path).substr(0, bang);
    std::string clean(trim_leading_dot_slashes(trim_unicode_space(outer)));
    std::replace(clean.begin(), clean.end(), '\\', '/');

    // Resolved like the candidates below, so that the comparison holds when the folder itself is
    // reached through a link.
    const fs::path canonical_home = canonical_or_same(home);
    std::optional<fs::path> found;
    // The path may be relative to the document's folder or to the repo root, with the former tried
    // first. Either way the result must lie below the document's folder.
    for (const fs::path& base : {home, root}) {
        const RepoResult<fs::path> candidate = safe_join(base, clean);
        if (!candidate) continue;
        std::error_code ec;
        if (!fs::exists(*candidate, ec)) continue;
        fs::path canonical;
        // A true result is an error; the next base is then tried.
        if (canonical_path(*candidate, canonical)) continue;
        // Tested on the resolved path, so a link in the folder that leads outside it isn't
        // accepted.
        if (!parts_below(canonical, canonical_home)) continue;
        found = std::move(canonical);
        break;
    }
    if (!found)
        return error_outcome(in_quotes(clean) +
                             " isn't an attachment of the current item or spec.");
    // Can't be empty-handed: `found` was set only after the same test succeeded.
    const std::vector<fs::path> below = *parts_below(*found, canonical_home);
    // The list is empty when the path names the document's folder itself, so that is tested before
    // the first component is read.
    if (below.empty() || (below[0] != "images" && below[0] != "attachments"))
        return error_outcome(in_quotes(clean) + " isn't in images/ or attachments/.");
    if (is_git_path(display_path(root, *found))) return error_outcome(inside_git_message(clean));

    const std::string name = attachment_name(*found);
    if (bang != std::string::npos) {
        std::string bytes;
        if (const std::error_code error = read_file_bytes(*found, kZipAttachmentLimit + 1, bytes))
            return error_outcome(system_error_text(error));
        if (bytes.size() > kZipAttachmentLimit)
            return error_outcome(name + " is larger than 256 MiB, too large to open.");
        // Cut from the original `path`, because `bang` is an index into it and `clean` has been
        // trimmed. The inner name therefore keeps its spaces and backslashes as given.
        auto entry = read_zip_entry_text(bytes, std::string_view(path).substr(bang + 1));
        if (!entry) return error_outcome(std::move(entry.error()));
        return text_outcome(std::move(*entry));
    }
    return attachment_tool_content(name, read_attachment_content(*found), context.image_input,
                                   context.file_input);
}

// Picks the answer by the kind of content. When the model takes the format, the outcome holds a
// short text plus the part with the data; otherwise it is text alone.
ToolOutcome attachment_tool_content(std::string_view name, const AttachmentContent& content,
                                    bool image_input, bool file_input) {
    const std::string shown(name);
    if (const auto* image = std::get_if<AttachmentImage>(&content)) {
        if (!image_input)
            return text_outcome(shown + " is an image (" + std::to_string(image->bytes.size()) +
                                " bytes). The current model can't read images, so only its name "
                                "and size are available.");
        // The bytes travel inside the part as a data URL, such as "data:image/png;base64,"
        // followed by the encoded image.
        json part = {
            {"type", "image_url"},
            {"image_url",
             {{"url", "data:" + image->media_type + ";base64," + base64_encode(image->bytes)}}},
            {"_name", shown}};
        return ToolOutcome{shown + " is an image; it follows in the next message.", {part}};
    }
    if (const auto* pdf = std::get_if<AttachmentPdf>(&content)) {
        // Without file input the extracted text stands in for the PDF, and a bracketed note for
        // one that has none, so the answer is never blank.
        if (!file_input)
            return text_outcome(pdf->text.empty() ? "[" + shown + ": PDF with no extractable text]"
                                                  : pdf->text);
        json part = {{"type", "file"},
                     {"file",
                      {{"filename", shown},
                       {"file_data", "data:application/pdf;base64," + base64_encode(pdf->bytes)}}}};
        return ToolOutcome{shown + " is a PDF; it follows in the next message.", {part}};
    }
    // Lists the names only, and shows the "!" form that run_read_attachment splits to reach one of
    // them.
    if (const auto* zip = std::get_if<AttachmentZip>(&content)) {
        std::string text = shown + " is a zip file with " + std::to_string(zip->entries.size()) +
                           " files. Read a text file inside with read_attachment(\"<zip "
                           "path>!<file inside>\"):\n";
        for (const ZipEntry& entry : zip->entries)
            text += "- " + entry.name + " (" + format_size(entry.size) + ")\n";
        return text_outcome(std::move(text));
    }
    if (const auto* text = std::get_if<AttachmentText>(&content)) return text_outcome(text->text);
    // Only the note is left here. `std::get` throws for another alternative, so a kind added to
    // AttachmentContent needs its own branch above.
    return text_outcome(std::get<AttachmentNote>(content).message);
}
