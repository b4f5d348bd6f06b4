#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <system_error>

#include "ai/staging.h"
#include "ai/tool_read.h"
#include "base/fileio.h"
#include "base/glob.h"
#include "base/utf16.h"
#include "base/walk.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether the pattern means something else in a whole text than in one line: \A and \z, and a
// switched-off m flag, anchor at the text's ends.
bool needs_line_by_line(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (pattern[i + 1] == 'A' || pattern[i + 1] == 'z') return true;
            ++i;
        } else if (pattern[i] == '(' && pattern[i + 1] == '?') {
            bool off = false;
            for (std::size_t j = i + 2; j < pattern.size(); ++j) {
                const char c = pattern[j];
                if (c == '-')
                    off = true;
                else if (off && c == 'm')
                    return true;
                else if (!std::isalpha(static_cast<unsigned char>(c)))
                    break;
            }
        }
    }
    return false;
}

RE2::Options quiet_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

// Finds the lines in which a regular expression matches, each line tested on its own. The text
// is taken in line-aligned pieces of about 16 KiB, and a piece is tested line by line only when
// the expression, in multi-line mode, matches somewhere in it. With ^ and $ at line ends and
// CR LF made LF, a match within a line is a match within its piece, so no line is missed; a
// match across lines costs only a needless look at one piece. Every byte is looked at at most
// twice, whatever the pattern.
class LineMatcher {
  public:
    LineMatcher(const RE2& line, std::string_view pattern) : line_(line) {
        if (!needs_line_by_line(pattern)) {
            pieces_.emplace("(?m)" + std::string(pattern), quiet_options());
            if (!pieces_->ok()) pieces_.reset();
        }
    }

    // Calls `hit(number, line)` for each matching line of valid UTF-8 `text` in order, until it
    // returns false; the result is false then.
    template <typename Hit>
    bool each_match(std::string_view text, Hit&& hit) const {
        std::size_t number = 1;
        if (!pieces_) return scan_lines(text, 0, text.size(), number, hit);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', std::min(start + kPiece, text.size()) - 1);
            end = end == std::string_view::npos ? text.size() : end + 1;
            if (pieces_->Match(text, start, end, RE2::UNANCHORED, nullptr, 0)) {
                if (!scan_lines(text, start, end, number, hit)) return false;
            } else {
                number += static_cast<std::size_t>(
                    std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                               text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
            }
            start = end;
        }
        return true;
    }

  private:
    static constexpr std::size_t kPiece = 16384;

    // The lines starting in [start, end), `number` being the first one's number.
    template <typename Hit>
    bool scan_lines(std::string_view text, std::size_t start, std::size_t end, std::size_t& number,
                    Hit& hit) const {
        while (start < end) {
            std::size_t line_end = text.find('\n', start);
            if (line_end == std::string_view::npos) line_end = text.size();
            const std::string_view line = text.substr(start, line_end - start);
            if (RE2::PartialMatch(line, line_) && !hit(number, line)) return false;
            ++number;
            start = line_end + 1;
        }
        return true;
    }

    const RE2& line_;
    std::optional<RE2> pieces_;
};

// A loop the compiler turns into wide instructions, so most files skip the UTF-8 decoder.
bool is_ascii(std::string_view bytes) {
    unsigned char high = 0;
    for (const char c : bytes) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    return text;
}

// Collects the hits of one search until the 200th.
class Search {
  public:
    Search(const RE2& re, std::string_view pattern, const StagedMap& staged)
        : matcher_(re, pattern), staged_(staged) {}

    // Searches one file on disk, or its proposal when it is staged; false once the search has
    // ended.
    bool file(const fs::path& path, std::string_view shown, std::uint64_t size) {
        if (!staged_.empty())
            if (const auto staged = staged_.find(std::string(shown)); staged != staged_.end())
                return text(shown, staged->second.proposed);
        if (size > kSearchFileLimit) return true;
        if (read_file_bytes(path, static_cast<std::size_t>(size), bytes_)) return true;
        if (bytes_.find('\0') < kBinaryProbe) return true;
        if (is_ascii(bytes_) || is_valid_utf8(bytes_)) return text(shown, bytes_);
        decoded_ = to_valid_utf8(bytes_);
        return text(shown, decoded_);
    }

    // Searches valid UTF-8 text; false once the search has ended.
    bool text(std::string_view shown, std::string_view text) {
        if (text.find('\r') != std::string_view::npos) {
            normalised_.clear();
            for (std::size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                    normalised_ += text[i];
            text = normalised_;
        }
        return matcher_.each_match(text, [&](std::size_t number, std::string_view line) {
            hits_ += hits_.empty() ? "" : "\n";
            hits_ += shown;
            hits_ += ':';
            hits_ += std::to_string(number);
            hits_ += ": ";
            hits_ += first_chars(line, kHitChars);
            if (++count_ < kSearchHits) return true;
            hits_ += "\n[Stopped at " + std::to_string(kSearchHits) +
                     " matches. Narrow the search with path or glob.]";
            return false;
        });
    }

    std::string result() && { return count_ == 0 ? "No matches." : std::move(hits_); }

  private:
    LineMatcher matcher_;
    const StagedMap& staged_;
    std::string bytes_;
    std::string decoded_;
    std::string normalised_;
    std::string hits_;
    std::size_t count_ = 0;
};

}  // namespace

ToolResult run_search(const ToolContext& context, const json& arguments) {
    const std::string pattern = string_arg(arguments, "pattern").value_or("");
    const RE2 re(pattern, quiet_options());
    if (!re.ok()) return std::unexpected("Invalid regex: " + re.error());

    const std::string path = string_arg(arguments, "path").value_or("");
    const fs::path& root = context.repo.root();
    const RepoResult<fs::path> start = resolve_tool_path(root, path);
    if (!start) return std::unexpected(start.error().message);
    const std::string shown = display_path(root, *start);

    std::optional<Glob> glob;
    if (const auto text = string_arg(arguments, "glob"); text && !text->empty()) {
        auto compiled = compile_glob(*text);
        if (!compiled) return std::unexpected("Invalid glob: " + compiled.error());
        glob = std::move(*compiled);
    }
    const auto wanted = [&](std::string_view relative) {
        return !glob || glob_matches(*glob, relative, false) != glob->negated;
    };

    Search search(re, pattern, context.staged);
    std::error_code ec;
    const fs::file_status status = fs::status(*start, ec);
    bool go_on = true;
    if (fs::is_regular_file(status)) {
        const std::uint64_t size = fs::file_size(*start, ec);
        if (!ec && wanted(path_to_string(start->filename())))
            go_on = search.file(*start, shown, size);
    } else if (fs::is_directory(status)) {
        const std::string prefix = shown.empty() ? std::string() : shown + "/";
        std::string display;
        walk_folder(
            *start, std::numeric_limits<std::size_t>::max(),
            [&](const WalkEntry& entry) {
                std::error_code error;
                if (entry.is_dir || entry.is_link || !entry.entry.is_regular_file(error))
                    return true;
                const std::uint64_t size = entry.entry.file_size(error);
                if (error) return true;
                display = prefix;
                display += entry.relative;
                return go_on = search.file(entry.entry.path(), display, size);
            },
            glob ? &*glob : nullptr);
        // Proposed new files the disk doesn't hold yet, after those it does.
        for (const auto& [key, file] : context.staged) {
            if (!go_on) break;
            if (file.base || !key.starts_with(prefix) || key.size() == prefix.size()) continue;
            const RepoResult<fs::path> on_disk = safe_join(root, key);
            if (!on_disk || fs::exists(fs::symlink_status(*on_disk, ec))) continue;
            const std::string_view relative = std::string_view(key).substr(prefix.size());
            if (wanted(relative)) go_on = search.text(key, file.proposed);
        }
    } else if (const auto staged = context.staged.find(shown); staged != context.staged.end()) {
        const std::size_t slash = shown.rfind('/');
        if (wanted(slash == std::string::npos ? shown : shown.substr(slash + 1)))
            search.text(shown, staged->second.proposed);
    }
    return std::move(search).result();
}
