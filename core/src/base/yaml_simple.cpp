// The reading of the blocks nearly every front matter is: mappings and sequences written in block
// style, one scalar on a line, plain or quoted without line breaks. It answers only when it is
// sure to give what the full parser gives; for anything else it declines and the full parser
// reads the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "base/yaml.h"

namespace {

// Nesting deeper than this is left to the full parser and its limits.
constexpr int kMaxDepth = 32;

struct Line {
    std::string_view text;  // without the line break and the indentation
    std::size_t indent = 0;
};

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Characters YAML allows in a document that read the same in every parser: no controls but the
// line break, no byte order mark, no Unicode line breaks (which YAML 1.1 tools treat as breaks).
bool has_only_plain_characters(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F) return false;
            ++pos;
            continue;
        }
        const Utf8Char c = decode_utf8(text, pos);
        if (!c.valid || c.code <= 0x9F || c.code == 0x2028 || c.code == 0x2029 ||
            c.code == 0xFEFF || c.code == 0xFFFE || c.code == 0xFFFF)
            return false;
        pos += c.length;
    }
    return true;
}

/// The document's lines that hold content; none when a line holds a tab or a carriage return
/// other than before its line feed.
std::optional<std::vector<Line>> content_lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_of("\t\r") != std::string_view::npos) return std::nullopt;
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos || line[indent] == '#') continue;
        lines.push_back({line.substr(indent), indent});
    }
    return lines;
}

/// What follows a scalar on its line: nothing, or spaces and then a comment.
bool is_line_end(std::string_view rest) {
    const std::size_t next = rest.find_first_not_of(' ');
    return next == std::string_view::npos || (next > 0 && rest[next] == '#');
}

std::optional<YamlValue> double_quoted(std::string_view text) {
    std::string out;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
            case '"':
            case '/':
                out += text[i];
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    if (i == text.size() || !is_line_end(text.substr(i + 1))) return std::nullopt;
    return yaml_string(std::move(out));
}

std::optional<YamlValue> single_quoted(std::string_view text) {
    std::string out;
    std::size_t i = 1;
    for (; i < text.size(); ++i) {
        if (text[i] != '\'') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            out += '\'';
            ++i;
            continue;
        }
        break;
    }
    if (i == text.size() || !is_line_end(text.substr(i + 1))) return std::nullopt;
    return yaml_string(std::move(out));
}

std::optional<YamlValue> plain(std::string_view text) {
    static constexpr std::string_view kIndicators = "?:,[]{}#&*!|>'\"%@`";
    if (kIndicators.find(text.front()) != std::string_view::npos) return std::nullopt;
    if (text.front() == '-' && (text.size() == 1 || text[1] == ' ' || text[1] == '-'))
        return std::nullopt;
    const std::size_t comment = text.find(" #");
    if (comment != std::string_view::npos) text = text.substr(0, comment);
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    if (text.find(": ") != std::string_view::npos || text.ends_with(':')) return std::nullopt;
    return resolve_plain_scalar(text);
}

/// A scalar, or an empty flow collection, that fills the rest of its line.
std::optional<YamlValue> inline_value(std::string_view text) {
    if (text.front() == '"') return double_quoted(text);
    if (text.front() == '\'') return single_quoted(text);
    if (text.starts_with("[]") || text.starts_with("{}")) {
        if (!is_line_end(text.substr(2))) return std::nullopt;
        YamlValue value;
        value.type = text.front() == '[' ? YamlType::Sequence : YamlType::Mapping;
        return value;
    }
    return plain(text);
}

/// The length of `key` in a line `key:` or `key: rest`; 0 when the line is no such entry.
std::size_t key_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_key_char(text[i])) ++i;
    if (i == 0 || text[0] == '-' || i == text.size() || text[i] != ':') return 0;
    if (i + 1 < text.size() && text[i + 1] != ' ') return 0;
    return i;
}

bool is_sequence_entry(std::string_view text) {
    return text.starts_with("- ");
}

class Reader {
  public:
    explicit Reader(std::vector<Line> lines) : lines_(std::move(lines)) {}

    std::optional<YamlValue> document() {
        if (lines_.empty() || lines_[0].indent != 0) return std::nullopt;
        std::optional<YamlValue> value = mapping(0, lines_[0].text, 0, false);
        if (!value || next_ != lines_.size()) return std::nullopt;
        return value;
    }

  private:
    /// The mapping whose entries stand at `indent`; its first entry is `first`, a line's text
    /// (or, `in_sequence`, the part of it after a sequence's "- ").
    std::optional<YamlValue> mapping(std::size_t indent, std::string_view first, int depth,
                                     bool in_sequence) {
        if (depth > kMaxDepth) return std::nullopt;
        YamlValue value = yaml_mapping();
        std::string_view text = first;
        for (;;) {
            const std::size_t length = key_length(text);
            if (length == 0) return std::nullopt;
            YamlValue key = resolve_plain_scalar(text.substr(0, length));
            for (const YamlEntry& entry : value.entries)
                if (entry.key == key) return std::nullopt;
            ++next_;
            std::optional<YamlValue> item =
                entry_value(indent, text.substr(length + 1), depth, in_sequence);
            if (!item) return std::nullopt;
            value.entries.push_back({std::move(key), std::move(*item)});
            if (next_ == lines_.size() || lines_[next_].indent < indent) return value;
            if (lines_[next_].indent > indent) return std::nullopt;
            text = lines_[next_].text;
        }
    }

    /// The sequence whose entries stand at `indent`, starting at the current line.
    std::optional<YamlValue> sequence(std::size_t indent, int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        YamlValue value;
        value.type = YamlType::Sequence;
        while (next_ < lines_.size() && lines_[next_].indent == indent &&
               is_sequence_entry(lines_[next_].text)) {
            const std::string_view entry = lines_[next_].text.substr(2);
            const std::size_t offset = entry.find_first_not_of(' ');
            if (offset == std::string_view::npos) return std::nullopt;
            const std::string_view content = entry.substr(offset);
            std::optional<YamlValue> item;
            if (key_length(content) != 0) {
                item = mapping(indent + 2 + offset, content, depth + 1, true);
            } else {
                ++next_;
                item = inline_value(content);
                if (item && next_ < lines_.size() && lines_[next_].indent > indent)
                    return std::nullopt;
            }
            if (!item) return std::nullopt;
            value.items.push_back(std::move(*item));
        }
        if (next_ < lines_.size() && lines_[next_].indent >= indent) {
            if (lines_[next_].indent > indent || is_sequence_entry(lines_[next_].text))
                return std::nullopt;
        }
        return value;
    }

    /// The value of the entry whose key stands at `indent`, `rest` being its line after the
    /// colon; the current line is the one after the key's. A sequence may stand at the key's own
    /// indentation, except in a mapping that is itself a sequence's entry.
    std::optional<YamlValue> entry_value(std::size_t indent, std::string_view rest, int depth,
                                         bool in_sequence) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start != std::string_view::npos && rest[start] != '#') {
            std::optional<YamlValue> value = inline_value(rest.substr(start));
            if (value && next_ < lines_.size() && lines_[next_].indent > indent)
                return std::nullopt;
            return value;
        }
        if (next_ == lines_.size()) return YamlValue{};
        const Line& line = lines_[next_];
        if (line.indent > indent) {
            if (is_sequence_entry(line.text)) return sequence(line.indent, depth + 1);
            return mapping(line.indent, line.text, depth + 1, false);
        }
        if (!in_sequence && line.indent == indent && is_sequence_entry(line.text))
            return sequence(indent, depth + 1);
        return YamlValue{};
    }

    std::vector<Line> lines_;
    std::size_t next_ = 0;
};

}  // namespace

std::optional<YamlValue> parse_simple_yaml(std::string_view text) {
    if (!has_only_plain_characters(text)) return std::nullopt;
    std::optional<std::vector<Line>> lines = content_lines(text);
    if (!lines) return std::nullopt;
    return Reader(std::move(*lines)).document();
}
