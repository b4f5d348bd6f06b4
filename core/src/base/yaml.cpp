/*
 * Turns YAML text into YamlValue trees and back. Parsing first tries the line-based reader; when
 * that declines, yaml-cpp loads the text and Converter copies its nodes, checking limits, tags and
 * repeated keys on the way. Both readers resolve plain scalars through resolve_plain_scalar, so
 * they agree on types. Emission walks a tree recursively into a yaml-cpp emitter. Exceptions stop
 * here: a failed parse gives none and a failed emission an empty string.
 */
#include "base/yaml.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// yaml-cpp reports a tag such as `!!str` in its long form, so Converter compares against this
// prefix plus the short name.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
// Aliases can make a small text a huge or endless tree; a front matter never comes near these.
constexpr std::size_t kMaxNodes = 100000;
// The root has depth 0, so 256 is still accepted and 257 refused. This also ends the recursion for
// an alias that contains itself.
constexpr int kMaxDepth = 256;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text fails, which is what keeps a lone "-" or "+" from passing as a number once core_int
// has taken the sign off.
bool all_of(std::string_view text, bool (*test)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!test(c)) return false;
    return true;
}

YamlValue make_float(double number) {
    YamlValue value;
    value.type = YamlType::Float;
    value.number = number;
    return value;
}

YamlValue make_int(std::int64_t integer) {
    YamlValue value;
    value.type = YamlType::Int;
    value.integer = integer;
    return value;
}

// Digits in `base`, given the sign; an integer when it fits, else the float it stands for.
YamlValue integer_value(std::string_view digits, int base, bool negative) {
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // A negative integer may reach 2^63, one more than a positive one, so that
    // -9223372036854775808 stays an Int.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX};
    // The negation is done unsigned, where it wraps: for a magnitude of 2^63 a signed negation
    // would overflow.
    if (error == std::errc() && end == digits.data() + digits.size() && magnitude <= limit)
        return make_int(negative ? static_cast<std::int64_t>(0 - magnitude)
                                 : static_cast<std::int64_t>(magnitude));
    // Too large for 64 bits: 9223372036854775808 becomes a Float of about 9.22e18, and a run of
    // digits beyond a double's range ends as infinity.
    double number = 0;
    // `c | 0x20` lowers an ASCII letter, so both 'F' and 'f' count as 15.
    for (char c : digits) number = number * base + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return make_float(negative ? -number : number);
}

// The prefixed forms take no sign: "0x10" is 16 and "0o17" is 15, but "-0x10" fails the digit test
// and is no integer. A leading zero alone doesn't mean octal, so "010" is 10.
std::optional<YamlValue> core_int(std::string_view text) {
    if (text.size() > 2 && text.substr(0, 2) == "0o" &&
        all_of(text.substr(2), [](char c) { return c >= '0' && c <= '7'; }))
        return integer_value(text.substr(2), 8, false);
    if (text.size() > 2 && text.substr(0, 2) == "0x" && all_of(text.substr(2), is_hex_digit))
        return integer_value(text.substr(2), 16, false);
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (!all_of(digits, is_digit)) return std::nullopt;
    return integer_value(digits, 10, negative);
}

// Checks the whole grammar by hand before converting, since std::from_chars also takes spellings
// the schema doesn't have, such as "inf" and "nan".
std::optional<YamlValue> core_float(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    // The sign is taken off here and applied at the end, because std::from_chars refuses a leading
    // '+'.
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
        return make_float(negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity());
    // Compared with the whole text, not `rest`: a signed "-.nan" isn't a number and stays text.
    if (text == ".nan" || text == ".NaN" || text == ".NAN")
        return make_float(std::numeric_limits<double>::quiet_NaN());

    // [0-9]+ ( . [0-9]* )? | . [0-9]+, then an optional exponent.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++int_digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++frac_digits;
    }
    // Either side of the point may be empty but not both: "1." and ".5" are numbers, "." is not.
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    bool tiny = false;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        // Remembers a negative exponent, because std::from_chars reports overflow and underflow
        // with the same error: 1e400 becomes infinity, 1e-400 zero.
        if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) tiny = rest[i++] == '-';
        const std::size_t exponent_start = i;
        while (i < rest.size() && is_digit(rest[i])) ++i;
        // An exponent needs digits, so "1e" and "1e+" are refused.
        if (i == exponent_start) return std::nullopt;
    }
    // Anything left over means no number: in "2026-11-16" the scan stops at the first '-', after
    // four digits, and the date stays text.
    if (i != rest.size()) return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error == std::errc::result_out_of_range)
        number = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    else if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    return make_float(negative ? -number : number);
}

// Just these three spellings of each word count; "yes" or "tRUE" gives none and ends up as text.
std::optional<bool> core_bool(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    return std::nullopt;
}

// Empty text is null too, which gives a key without a value its null.
bool is_core_null(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Copies one document's yaml-cpp nodes into values. The node count runs over the whole document,
// so each document needs a fresh Converter. A failure anywhere is passed up through every level,
// so no partial tree comes out.
class Converter {
  public:
    std::optional<YamlValue> convert(const YAML::Node& node, int depth) {
        // Counts visits, not distinct nodes: an aliased node counts again each time it is reached,
        // which bounds how far aliases can expand.
        if (++nodes_ > kMaxNodes || depth > kMaxDepth) return std::nullopt;
        const std::string& tag = node.Tag();
        // yaml-cpp marks nodes without a written tag itself: "?" for plain ones, "!" for quoted
        // scalars.
        const bool untagged = tag.empty() || tag == "?" || tag == "!";
        switch (node.Type()) {
            // An empty document arrives here as well, so it reads as a null value and not as a
            // failure.
            case YAML::NodeType::Null:
            case YAML::NodeType::Undefined:
                return YamlValue{};
            case YAML::NodeType::Scalar:
                return scalar(node.Scalar(), tag);
            case YAML::NodeType::Sequence: {
                YamlValue value;
                value.type = YamlType::Sequence;
                for (const YAML::Node& item : node) {
                    std::optional<YamlValue> converted = convert(item, depth + 1);
                    if (!converted) return std::nullopt;
                    value.items.push_back(std::move(*converted));
                }
                return tagged(std::move(value), tag, untagged || tag == core("seq"));
            }
            case YAML::NodeType::Map: {
                YamlValue value;
                value.type = YamlType::Mapping;
                for (auto it = node.begin(); it != node.end(); ++it) {
                    std::optional<YamlValue> key = convert(it->first, depth + 1);
                    if (!key) return std::nullopt;
                    // Keys are compared after conversion, so `1` and `0x1` repeat each other while
                    // `1` and `"1"` don't. One repeat makes the whole document invalid.
                    for (const YamlEntry& entry : value.entries)
                        if (entry.key == *key) return std::nullopt;
                    std::optional<YamlValue> item = convert(it->second, depth + 1);
                    if (!item) return std::nullopt;
                    value.entries.push_back({std::move(*key), std::move(*item)});
                }
                return tagged(std::move(value), tag, untagged || tag == core("map"));
            }
        }
        return std::nullopt;
    }

  private:
    static std::string core(std::string_view name) {
        return std::string(kCoreTag) + std::string(name);
    }

    // Drops a standard tag, as the value's type already says it; any other tag is kept in a Tagged
    // wrapper holding exactly one item, which emit writes after the tag.
    static YamlValue tagged(YamlValue value, const std::string& tag, bool standard) {
        if (standard) return value;
        YamlValue wrapper;
        wrapper.type = YamlType::Tagged;
        wrapper.text = tag;
        wrapper.items.push_back(std::move(value));
        return wrapper;
    }

    // Only an untagged plain scalar is resolved by its looks; a quoted "true" carries "!" and
    // stays a string. A core tag whose text doesn't fit, as in `!!bool yes`, makes the document
    // invalid.
    static std::optional<YamlValue> scalar(const std::string& text, const std::string& tag) {
        if (tag == "?" || tag.empty()) return resolve_plain_scalar(text);
        if (tag == "!" || tag == core("str")) return yaml_string(text);
        if (tag == core("null")) {
            if (!is_core_null(text)) return std::nullopt;
            return YamlValue{};
        }
        if (tag == core("bool")) {
            const std::optional<bool> flag = core_bool(text);
            if (!flag) return std::nullopt;
            YamlValue value;
            value.type = YamlType::Bool;
            value.boolean = *flag;
            return value;
        }
        if (tag == core("int")) return core_int(text);
        if (tag == core("float")) {
            // Decimal integers already pass here, so `!!float 3` is 3.0. The fallback to core_int
            // serves the prefixed forms: `!!float 0x10` becomes 16.0.
            if (std::optional<YamlValue> number = core_float(text)) return number;
            std::optional<YamlValue> integer = core_int(text);
            // Passes on a failure, or an integer that was too large and is a Float already.
            if (!integer || integer->type == YamlType::Float) return integer;
            return make_float(static_cast<double>(integer->integer));
        }
        // With an unknown tag the text isn't resolved: `!x 12` holds the string "12".
        return tagged(yaml_string(text), tag, false);
    }

    std::size_t nodes_ = 0;
};

// Writes a value and what it holds, depth first. Errors aren't returned; they collect in the
// emitter, whose state emit_yaml checks at the end.
void emit(YAML::Emitter& out, const YamlValue& value) {
    switch (value.type) {
        case YamlType::Null:
            out << YAML::Null;
            break;
        case YamlType::Bool:
            out << (value.boolean ? "true" : "false");
            break;
        case YamlType::Int:
        case YamlType::Float:
            // The text comes from yaml_number_text, so the emitter's own float precision plays no
            // part.
            out << yaml_number_text(value);
            break;
        case YamlType::String:
            out << value.text;
            break;
        case YamlType::Sequence:
            out << YAML::BeginSeq;
            for (const YamlValue& item : value.items) emit(out, item);
            out << YAML::EndSeq;
            break;
        case YamlType::Mapping:
            out << YAML::BeginMap;
            for (const YamlEntry& entry : value.entries) {
                out << YAML::Key;
                emit(out, entry.key);
                out << YAML::Value;
                emit(out, entry.value);
            }
            out << YAML::EndMap;
            break;
        case YamlType::Tagged:
            // LocalTag writes the '!' itself, so the stored one is cut off: "!x" is passed as "x".
            // Other tags are written in full.
            if (!value.text.empty() && value.text[0] == '!')
                out << YAML::LocalTag(value.text.substr(1));
            else
                out << YAML::VerbatimTag(value.text);
            // A tag needs a node after it, so a Tagged value without an item is written as a
            // tagged null.
            if (!value.items.empty())
                emit(out, value.items[0]);
            else
                out << YAML::Null;
            break;
    }
}

}  // namespace

// Compares just the fields that `type` gives a meaning. Values of different types are unequal,
// even Int 1 and Float 1.
bool YamlValue::operator==(const YamlValue& other) const {
    if (type != other.type) return false;
    switch (type) {
        case YamlType::Null:
            return true;
        case YamlType::Bool:
            return boolean == other.boolean;
        case YamlType::Int:
            return integer == other.integer;
        case YamlType::Float:
            // NaN differs from itself, so two `.nan` keys in a mapping don't count as repeated.
            return number == other.number;
        case YamlType::String:
            return text == other.text;
        case YamlType::Sequence:
            return items == other.items;
        case YamlType::Mapping:
            // Order counts: the same entries in another order make a different mapping.
            return entries == other.entries;
        case YamlType::Tagged:
            return text == other.text && items == other.items;
    }
    return false;
}

YamlValue yaml_string(std::string text) {
    YamlValue value;
    value.type = YamlType::String;
    value.text = std::move(text);
    return value;
}

YamlValue yaml_mapping() {
    YamlValue value;
    value.type = YamlType::Mapping;
    return value;
}

// Integers must be tried before floats, as core_float accepts "12" as well and would make it a
// Float. What matches nothing stays text.
YamlValue resolve_plain_scalar(std::string_view text) {
    if (is_core_null(text)) return YamlValue{};
    if (const std::optional<bool> flag = core_bool(text)) {
        YamlValue value;
        value.type = YamlType::Bool;
        value.boolean = *flag;
        return value;
    }
    if (std::optional<YamlValue> integer = core_int(text)) return *integer;
    if (std::optional<YamlValue> number = core_float(text)) return *number;
    return yaml_string(std::string(text));
}

// Expects an Int or a Float; for any other type it would format the unused `number` field.
std::string yaml_number_text(const YamlValue& number) {
    if (number.type == YamlType::Int) return std::to_string(number.integer);
    if (std::isnan(number.number)) return ".nan";
    if (std::isinf(number.number)) return number.number < 0 ? "-.inf" : ".inf";
    char buffer[64];
    // Without a format or precision, std::to_chars writes the shortest digits that read back as
    // the same double, so 0.1 gives "0.1".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number.number);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::optional<YamlValue> parse_yaml(std::string_view text) {
    // None here means "not simple", not "invalid"; whether the text is wrong is left to the full
    // parser.
    if (std::optional<YamlValue> simple = parse_simple_yaml(text)) return simple;
    return parse_yaml_full(text);
}

std::optional<YamlValue> parse_yaml_full(std::string_view text) {
    try {
        // Load throws on a syntax error and reads no further than the first document. The catch
        // below turns that, and anything thrown while converting, into none.
        const YAML::Node root = YAML::Load(std::string(text));
        return Converter().convert(root, 0);
    } catch (...) {
        return std::nullopt;
    }
}

std::string emit_yaml(const YamlValue& value) {
    try {
        YAML::Emitter out;
        // The emitter's default for null is "~"; this writes "null".
        out.SetNullFormat(YAML::LowerNull);
        emit(out, value);
        if (!out.good()) return {};
        return out.c_str();
    } catch (...) {
        return {};
    }
}
