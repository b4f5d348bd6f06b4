// YAML documents read into plain values with the YAML 1.2 core schema: `2026-11-16` and `yes`
// stay text, a repeated mapping key makes the document invalid, mappings keep file order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class YamlType { Null, Bool, Int, Float, String, Sequence, Mapping, Tagged };

struct YamlEntry;

/// One YAML value; which fields mean something depends on `type`.
struct YamlValue {
    YamlType type = YamlType::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;
    std::string text;                // String: the text; Tagged: the tag
    std::vector<YamlValue> items;    // Sequence: the items; Tagged: the one tagged value
    std::vector<YamlEntry> entries;  // Mapping: the entries in file order

    bool operator==(const YamlValue& other) const;
};

struct YamlEntry {
    YamlValue key;
    YamlValue value;

    bool operator==(const YamlEntry&) const = default;
};

/// A string value.
YamlValue yaml_string(std::string text);
/// An empty mapping.
YamlValue yaml_mapping();

/// Parses the first document of `text`; none on a syntax error, a repeated key in any mapping,
/// or a document nested or aliased beyond reason.
std::optional<YamlValue> parse_yaml(std::string_view text);
/// `parse_yaml` through the full parser alone, without first trying `parse_simple_yaml`.
std::optional<YamlValue> parse_yaml_full(std::string_view text);
/// A document of block mappings and sequences holding one-line scalars, read without the full
/// parser; none when `text` holds anything else or is invalid, for the full parser to judge.
/// Where it answers, it answers as the full parser does.
std::optional<YamlValue> parse_simple_yaml(std::string_view text);
/// What a plain (unquoted, untagged) scalar reads as under the core schema.
YamlValue resolve_plain_scalar(std::string_view text);
/// A number as decimal text: integers as they are, floats shortest, ".inf", "-.inf", ".nan".
std::string yaml_number_text(const YamlValue& number);
/// `value` written as a YAML document, without a trailing line break; empty on failure.
std::string emit_yaml(const YamlValue& value);
