/*
 * Finds the YAML block at the top of a Markdown text, reads values from it and changes single keys
 * in it. Everything starts from locate_front_matter, whose byte offsets split the text into
 * opening marker, YAML and body. Reading hands the YAML part to the parser and looks keys up in
 * the resulting mapping. Writing works on the raw lines instead of emitting the mapping again, so
 * comments, order and formatting of the other keys survive. Since a line edit can misjudge YAML,
 * set_front_matter_key parses its result again and returns an error unless just the wanted key
 * changed.
 */
#include "plan/frontmatter.h"

#include <vector>

#include "base/unicode.h"
#include "base/utf16.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A line's content without trailing carriage returns, then without trailing white space.
std::string_view marker_text(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trim_unicode_space_end(line);
}

// Lines that keep their line feeds; the last may lack one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t length = lf == std::string_view::npos ? text.size() : lf + 1;
        // Each piece keeps its line feed, so the pieces joined give back the input byte for byte.
        // The editing code copies them unchanged, and touch_updated_edit adds up their sizes to
        // get an offset.
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// YAML ends a key at a ':' followed by a blank or the line's end: "title:itle: x" is the key
// "title:itle", whose line an edit of `title` must leave alone.
bool is_key_line(std::string_view line, std::string_view key) {
    // The size test comes first so that the byte after the key can be read. The key must start the
    // line, so an indented key of a nested mapping doesn't match.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
        return false;
    const std::size_t after = key.size() + 1;
    return after == line.size() || line[after] == ' ' || line[after] == '\t' ||
           line[after] == '\r' || line[after] == '\n';
}

// Lines that belong to the value of the key above. YAML lets a list stand unindented under its
// key, hence the "- " case; an empty line without indentation ends the value.
bool is_continuation_line(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t' || line.substr(0, 2) == "- ");
}

bool is_blank_line(std::string_view line) {
    return trim_unicode_space(line).empty();
}

// Keys after which a new line for `key` is put, the preferred one first: "verified" goes after
// "fix" when that is present, else after "status". An empty list, or none of them present, means
// the end of the block.
std::vector<std::string_view> insertion_anchors(std::string_view key) {
    if (key == "fix" || key == "done" || key == "implementation") return {"status"};
    if (key == "verified") return {"fix", "status"};
    if (key == "approved") return {"verified", "fix", "implementation", "done", "status"};
    if (key == "approved-on") return {"approved", "status"};
    return {};
}

// Whether `value` read as a plain YAML scalar would be a float by the looser reading of older
// YAML tools: digits with optional sign, point and exponent, or inf, infinity, nan.
bool reads_as_float(std::string_view value) {
    const std::string lower = unicode_lower(value);
    std::string_view rest = lower;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
    // Digits before and after the point share one count, so "1." and ".5" are floats but "." alone
    // isn't.
    std::size_t i = 0, digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < rest.size() && rest[i] == 'e') {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        // An exponent needs a digit of its own: "1e5" is a float, "1e" is text.
        if (i == start) return false;
    }
    // Anything left over makes it text: "1.2.3" stops at the second point.
    return i == rest.size();
}

// Characters that a double-quoted scalar must escape beyond the backslash and the quote: the
// C0 and C1 controls, DEL, and the line and paragraph separators.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool holds_escaped_character(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const Utf8Char c = decode_utf8(value, pos);
        if (needs_escape(c.code)) return true;
        pos += c.length;
    }
    return false;
}

// Errs towards quoting, since needless quotes don't change a value but missing ones can. An empty
// value would read as null, "a: b" as a mapping, and "a #b" would lose everything from the blank
// on as a comment.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    if (std::string_view("-?:,[]{}#&*!|>'%@`\" ").find(value.front()) != std::string_view::npos)
        return true;
    if (value.back() == ' ' || value.back() == ':') return true;
    if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos)
        return true;
    if (holds_escaped_character(value)) return true;
    const std::string lower = unicode_lower(value);
    // Older YAML tools read yes, no, on and off as booleans, so these are quoted in any case, "No"
    // included.
    for (std::string_view word : {"~", "no", "on", "yes", "off", "true", "null", "false"})
        if (lower == word) return true;
    if (reads_as_float(value)) return true;
    // Whatever else the core schema reads as no string: 0x1F, 0o17, .inf, .NaN.
    return resolve_plain_scalar(value).type != YamlType::String;
}

void append_escape(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case 0x2028:
            out += "\\L";
            return;
        case 0x2029:
            out += "\\P";
            return;
        default:
            // Two hex digits are enough because the characters left, given the test in
            // needs_escape, are at most 0x9F: 0x1B becomes \x1B. A larger code would lose its
            // upper digits.
            out += "\\x";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
    }
}

// Counts UTF-16 units from the lead bytes alone; continuation bytes, 0x80 to 0xBF, add nothing. A
// two-byte or three-byte character is one unit, a four-byte one is a surrogate pair and counts
// two.
std::uint32_t utf16_units(std::string_view bytes) {
    std::uint32_t units = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 || (b >= 0xC0 && b <= 0xEF))
            units += 1;
        else if (b >= 0xF0)
            units += 2;
    }
    return units;
}

std::string_view trim_quotes(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<FrontMatterSpan> locate_front_matter(std::string_view text) {
    std::size_t pos = text.size() >= 3 && text.substr(0, 3) == kBom ? 3 : 0;
    const std::size_t opening_end = text.find('\n', pos);
    // A first line without a line feed can't open a block, as nothing follows in which it could be
    // closed.
    if (opening_end == std::string_view::npos) return std::nullopt;
    if (marker_text(text.substr(pos, opening_end - pos)) != "---") return std::nullopt;

    const std::size_t yaml_start = opening_end + 1;
    // The first marker line closes the block, and without one there is no front matter at all. For
    // "---\na: 1\n---\nB" the YAML runs from byte 4 to 9 and the body starts at 13. A byte order
    // mark is counted in these offsets.
    for (pos = yaml_start; pos < text.size();) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view marker = marker_text(text.substr(pos, end - pos));
        if (marker == "---" || marker == "...")
            return FrontMatterSpan{yaml_start, pos, lf == std::string_view::npos ? end : lf + 1};
        pos = end + 1;
    }
    return std::nullopt;
}

FrontMatter parse_front_matter(std::string_view text) {
    FrontMatter result;
    const std::optional<FrontMatterSpan> span = locate_front_matter(text);
    if (!span) return result;
    result.present = true;
    result.body_start = span->body_start;
    const std::string_view yaml = text.substr(span->yaml_start, span->yaml_end - span->yaml_start);
    // A blank block is present and valid, with no values.
    if (trim_unicode_space(yaml).empty()) return result;
    std::optional<YamlValue> parsed = parse_yaml(yaml);
    // Only a mapping can hold keys. A block that parses to null counts as empty, while a list, a
    // lone scalar or a parse error marks the front matter invalid and leaves `values` as it was.
    if (parsed && parsed->type == YamlType::Mapping)
        result.values = std::move(*parsed);
    else if (!parsed || parsed->type != YamlType::Null)
        result.invalid = true;
    return result;
}

std::string_view front_matter_body(std::string_view text) {
    if (const std::optional<FrontMatterSpan> span = locate_front_matter(text))
        return text.substr(span->body_start);
    if (text.substr(0, 3) == kBom) text.remove_prefix(3);
    return text;
}

// Returns the first match. The pointer leads into `front_matter`, so it is good only while that
// object lives and its entries stay unchanged.
const YamlValue* front_matter_get(const FrontMatter& front_matter, std::string_view key) {
    for (const YamlEntry& entry : front_matter.values.entries)
        if (entry.key.type == YamlType::String && entry.key.text == key) return &entry.value;
    return nullptr;
}

std::optional<std::string> front_matter_string(const FrontMatter& front_matter,
                                               std::string_view key) {
    const YamlValue* value = front_matter_get(front_matter, key);
    if (!value) return std::nullopt;
    std::string text;
    switch (value->type) {
        case YamlType::String:
            text = std::string(trim_unicode_space(value->text));
            break;
        case YamlType::Int:
        case YamlType::Float:
            text = yaml_number_text(*value);
            break;
        case YamlType::Bool:
            text = value->boolean ? "true" : "false";
            break;
        // Null, lists and mappings have no single text. Together with the empty check below, a
        // caller can't tell them, or a blank string, from a missing key.
        default:
            return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> front_matter_flag(const FrontMatter& front_matter,
                                             std::string_view key) {
    const YamlValue* value = front_matter_get(front_matter, key);
    if (!value) return std::nullopt;
    // A boolean becomes yes or no, but the string "true" stays "true". Unlike front_matter_string,
    // this keeps an empty string as an empty answer, and gives null, numbers and collections as
    // YAML text.
    if (value->type == YamlType::Bool) return value->boolean ? "yes" : "no";
    if (value->type == YamlType::String) return unicode_lower(trim_unicode_space(value->text));
    return std::string(trim_unicode_space(emit_yaml(*value)));
}

// None stands for neither answer: a missing key, a value of another type such as the number 1, or
// an unknown word.
std::optional<bool> front_matter_yes_no(const YamlValue* value) {
    if (!value) return std::nullopt;
    if (value->type == YamlType::Bool) return value->boolean;
    if (value->type != YamlType::String) return std::nullopt;
    const std::string word = unicode_lower(trim_unicode_space(value->text));
    if (word == "y" || word == "yes" || word == "true") return true;
    if (word == "n" || word == "no" || word == "false") return false;
    return std::nullopt;
}

// Replaces the key's line, adds it, or removes it when `line` is none. `line` is the whole "key:
// value" text without a line feed and is put in unchecked.
std::string set_front_matter_line(std::string_view text, std::string_view key,
                                  std::optional<std::string_view> line) {
    const std::optional<FrontMatterSpan> span = locate_front_matter(text);
    if (!span) {
        if (!line) return std::string(text);
        std::string_view rest = text;
        // The mark has to go, because the new block is put in front of the text and would leave it
        // in the middle of the file.
        if (rest.substr(0, 3) == kBom) rest.remove_prefix(3);
        // Puts a blank line between the new block and the body, unless the body is empty or
        // already starts with one.
        const char* gap = !rest.empty() && rest.front() != '\n' ? "\n" : "";
        return "---\n" + std::string(*line) + "\n---\n" + gap + std::string(rest);
    }

    const std::vector<std::string_view> lines =
        split_lines(text.substr(span->yaml_start, span->yaml_end - span->yaml_start));
    std::string out;
    std::size_t i = 0;
    while (i < lines.size() && !is_key_line(lines[i], key)) out += lines[i++];

    if (i < lines.size()) {
        // The old value's further lines go with its key, so replacing "tags:" also drops the "- a"
        // and "- b" under it. White-space lines at the end of that run are given back, as they
        // only separate it from the next key.
        std::size_t end = i + 1;
        while (end < lines.size() && is_continuation_line(lines[end])) ++end;
        while (end > i + 1 && is_blank_line(lines[end - 1])) --end;
        if (line) out += std::string(*line) + "\n";
        for (i = end; i < lines.size(); ++i) out += lines[i];
    } else if (line) {
        std::size_t insert_at = lines.size();
        for (std::string_view anchor : insertion_anchors(key)) {
            std::size_t at = 0;
            while (at < lines.size() && !is_key_line(lines[at], anchor)) ++at;
            if (at == lines.size()) continue;
            ++at;
            // Steps over the anchor's own value; a line put straight after the anchor would split
            // a value of several lines.
            while (at < lines.size() && is_continuation_line(lines[at]) &&
                   !is_blank_line(lines[at]))
                ++at;
            insert_at = at;
            break;
        }
        // The search for the key found nothing and so copied every line to `out`; it is built
        // again with the new line in place.
        out.clear();
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k == insert_at) out += std::string(*line) + "\n";
            out += lines[k];
        }
        // The loop never reaches an index equal to the line count, so an addition at the end, or
        // to an empty block, is made here. The block ends right before the closing marker's line,
        // so its last line has a line feed and the new one starts a line.
        if (insert_at == lines.size()) out += std::string(*line) + "\n";
    }

    return std::string(text.substr(0, span->yaml_start)) + out +
           std::string(text.substr(span->yaml_end));
}

// Returns the value as it is when that reads back as the same string, else in double quotes with
// escapes: say: "hi" becomes "say: \"hi\"". Bytes that aren't valid UTF-8 are copied through;
// set_front_matter_key rejects such values.
std::string quote_yaml_scalar(std::string_view value) {
    if (!needs_quotes(value)) return std::string(value);
    std::string out = "\"";
    for (std::size_t pos = 0; pos < value.size();) {
        const Utf8Char c = decode_utf8(value, pos);
        if (c.code == '\\')
            out += "\\\\";
        else if (c.code == '"')
            out += "\\\"";
        else if (c.valid && needs_escape(c.code))
            append_escape(out, c.code);
        else
            out.append(value.substr(pos, c.length));
        pos += c.length;
    }
    out += '"';
    return out;
}

// Equal values, a NaN counting as equal to a NaN.
bool same_value(const YamlValue& a, const YamlValue& b) {
    // Only a NaN differs from itself, so this comparison is the NaN test.
    if (a.type == YamlType::Float && b.type == YamlType::Float && a.number != a.number)
        return b.number != b.number;
    // Equal sizes are also what keeps the loops below, which index both values by one counter,
    // within bounds.
    if (a.type != b.type || a.items.size() != b.items.size() ||
        a.entries.size() != b.entries.size())
        return false;
    // Scalars can use plain equality. Containers are compared item by item, because a NaN deep
    // inside would otherwise make two equal lists differ.
    if (a.type != YamlType::Sequence && a.type != YamlType::Mapping && a.type != YamlType::Tagged)
        return a == b;
    if (a.type == YamlType::Tagged && a.text != b.text) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same_value(a.items[i], b.items[i])) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        if (!same_value(a.entries[i].key, b.entries[i].key) ||
            !same_value(a.entries[i].value, b.entries[i].value))
            return false;
    return true;
}

// Whether every key but `key` reads as before and none came or went: a line that looked like
// the key's own, or lines that went on a quoted value of it, may have belonged to another.
bool keeps_other_keys(const FrontMatter& before, const FrontMatter& after, std::string_view key) {
    const auto is_key = [&](const YamlEntry& entry) {
        return entry.key.type == YamlType::String && entry.key.text == key;
    };
    std::vector<const YamlEntry*> others_before, others_after;
    for (const YamlEntry& entry : before.values.entries)
        if (!is_key(entry)) others_before.push_back(&entry);
    for (const YamlEntry& entry : after.values.entries)
        if (!is_key(entry)) others_after.push_back(&entry);
    if (others_before.size() != others_after.size()) return false;
    // Entries are compared position by position. That is enough because the line edit never
    // reorders the other keys.
    for (std::size_t i = 0; i < others_before.size(); ++i)
        if (!same_value(others_before[i]->key, others_after[i]->key) ||
            !same_value(others_before[i]->value, others_after[i]->value))
            return false;
    return true;
}

RepoResult<std::string> set_front_matter_key(std::string_view text, std::string_view key,
                                             std::string_view value) {
    // Text without front matter isn't invalid: it parses to no entries, and the edit below then
    // creates the block.
    const FrontMatter before = parse_front_matter(text);
    if (before.invalid)
        return std::unexpected(invalid_error("\u201C" + std::string(key) +
                                             "\u201D can't be set: the front matter isn't valid "
                                             "YAML"));
    // These flags are written as plain yes or no, which quote_yaml_scalar would put in quotes.
    // They pass the check below only as long as parse_yaml reads a plain yes as a string, not as a
    // boolean.
    const bool bare = (key == "done" || key == "verified" || key == "approved") &&
                      (value == "yes" || value == "no");
    const std::string line =
        std::string(key) + ": " + (bare ? std::string(value) : quote_yaml_scalar(value));
    std::string result = set_front_matter_line(text, key, line);

    // A key or value that the line edit can't carry (a line break in the key, invalid UTF-8, a
    // key written in another form) must not reach the file.
    const FrontMatter after = parse_front_matter(result);
    const YamlValue* written = front_matter_get(after, key);
    if (!is_valid_utf8(key) || !is_valid_utf8(value) || after.invalid || !written ||
        written->type != YamlType::String || written->text != value ||
        !keeps_other_keys(before, after, key))
        return std::unexpected(invalid_error("\u201C" + std::string(key) +
                                             "\u201D can't be written to the front matter"));
    return result;
}

// Describes the edit that sets an existing `updated` line to today, as a replacement text with a
// start and length in UTF-16 units. None means nothing to do: no front matter, no such line, or
// today's date already there. It never adds the key.
std::optional<FrontMatterEdit> touch_updated_edit(std::string_view text) {
    const std::optional<FrontMatterSpan> span = locate_front_matter(text);
    if (!span) return std::nullopt;
    const std::string date = today();
    std::size_t pos = span->yaml_start;
    for (std::string_view line :
         split_lines(text.substr(span->yaml_start, span->yaml_end - span->yaml_start))) {
        if (is_key_line(line, "updated")) {
            // "updated:" is 8 bytes long and is_key_line has matched it, so the cut stays within
            // the line.
            std::string_view current = trim_unicode_space(line.substr(8));
            current = trim_quotes(trim_quotes(current, '"'), '\'');
            if (current == date) return std::nullopt;
            // The line ending is left out of the replaced range, so a CRLF file keeps its CRLF.
            std::string_view content = line;
            while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
                content.remove_suffix(1);
            // The start counts from the beginning of the text, a byte order mark being one unit:
            // after the mark and "---\n" the first YAML line starts at 5.
            return FrontMatterEdit{"updated: " + date, utf16_units(text.substr(0, pos)),
                                   utf16_units(content)};
        }
        pos += line.size();
    }
    return std::nullopt;
}
