// Reading and writing JSON text. The strict reader serves the files the assistant keeps and the
// scripts it plays: no key twice in one object, nothing but white space after the value, and
// checks made as each value is read, so that every refusal names its line and column.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// One step from the outermost value to an inner one: an object member or an array element.
struct JsonStep {
    std::string key{};
    std::size_t index = 0;
    bool in_array = false;
};

enum class JsonEvent {
    /// A value begins; containers are given empty, of their own type.
    Value,
    /// An object is complete and given whole.
    ObjectEnd,
};

/// Checks a value as the reader meets it; a message refuses the text.
using JsonCheck = std::function<std::optional<std::string>(
    std::span<const JsonStep> path, const nlohmann::json& value, JsonEvent event)>;

/// The value of `text`; a message that names the line and column of the fault otherwise.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text,
                                                             const JsonCheck& check = {});

/// The value of `text`, where a repeated key keeps its last value; the reader's description of
/// the fault, with its line and column, otherwise.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

/// The member `key` of `value` when `value` is an object that has it.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
/// The value reached from `value` through the members `keys`, as a JSON pointer would.
const nlohmann::json* json_path(const nlohmann::json& value,
                                std::initializer_list<std::string_view> keys);
/// `value` as compact JSON text; invalid UTF-8 in its strings becomes U+FFFD.
std::string compact_json(const nlohmann::json& value);
