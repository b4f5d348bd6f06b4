// The front matter of an item text: the YAML block between two marker lines at its start, read
// into an ordered mapping and changed one key's lines at a time, every other byte kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/yaml.h"
#include "plan/repo.h"

/// Byte offsets of a located block: its YAML text and the body after the closing line.
struct FrontMatterSpan {
    std::size_t yaml_start = 0;
    std::size_t yaml_end = 0;
    std::size_t body_start = 0;
};

/// A parsed block. `values` is always a mapping, empty without a block or when `invalid`.
struct FrontMatter {
    YamlValue values = yaml_mapping();
    std::size_t body_start = 0;
    bool present = false;
    bool invalid = false;
};

/// A one-line replacement for the editor, positions in UTF-16 units.
struct FrontMatterEdit {
    std::string text;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

/// The block at the start of `text` (after a byte order mark); none when there is no closed one.
std::optional<FrontMatterSpan> locate_front_matter(std::string_view text);
/// The block parsed; a block that isn't a YAML mapping (or repeats a key) reads as `invalid`.
FrontMatter parse_front_matter(std::string_view text);
/// The text after the block, or the whole text less a leading U+FEFF when there is none.
std::string_view front_matter_body(std::string_view text);

/// The value under the string key `key`; null when there is none.
const YamlValue* front_matter_get(const FrontMatter& front_matter, std::string_view key);
/// A string, number or boolean as trimmed text; none when missing, empty or of another type.
std::optional<std::string> front_matter_string(const FrontMatter& front_matter,
                                               std::string_view key);
/// The value as text for comparisons: "yes"/"no", a lower-cased string, or trimmed YAML text.
std::optional<std::string> front_matter_flag(const FrontMatter& front_matter, std::string_view key);
/// true for a true boolean or "y", "yes", "true"; false for "n", "no", "false"; else none.
std::optional<bool> front_matter_yes_no(const YamlValue* value);

/// `text` with the first top-level `key:` line and its continuation lines replaced by `line`
/// (removed without one), or `line` inserted after its anchor key; never parses the YAML.
std::string set_front_matter_line(std::string_view text, std::string_view key,
                                  std::optional<std::string_view> line);
/// `value` bare when it reads back as the same string, else double-quoted and escaped.
std::string quote_yaml_scalar(std::string_view value);
/// `text` with `key: value` set; `Invalid` (and no change) when the block isn't a valid mapping
/// or the result wouldn't read back `value` under `key`.
RepoResult<std::string> set_front_matter_key(std::string_view text, std::string_view key,
                                             std::string_view value);
/// The edit that sets the block's `updated:` line to today; none when there is no such line or
/// it already holds today.
std::optional<FrontMatterEdit> touch_updated_edit(std::string_view text);
