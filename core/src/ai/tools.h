// The eight tools through which the model acts on the repository: their definitions as the
// model reads them, and the dispatcher that runs one call. No tool writes to the repository:
// proposals are only staged, and the reading tools show staged proposals as if they were on
// disk. The run loop runs each call on its own copy of the staged map, off the state lock.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/staging.h"
#include "plan/repo.h"

/// One question of an ask_user call: its text and two to four options, all trimmed, none empty.
struct Question {
    std::string question;
    std::vector<std::string> options;

    bool operator==(const Question&) const = default;
};

/// What one call works on; the run loop builds it for every call.
struct ToolContext {
    // the open item or spec, repository-relative
    std::optional<std::string> current_document;
    // the assistant's repository; every path the tools resolve lies under its root
    const Repo& repo;
    // the conversation's proposals: the run loop's copy, merged back after the call
    StagedMap& staged;
    // the conversation's model accepts images, and files
    bool image_input = false;
    bool file_input = false;
};

/// The result of one executed call: the tool message's text, and the content parts the run
/// loop sends after all tool messages of the response (only read_attachment gives any).
struct ToolOutcome {
    std::string text;
    std::vector<nlohmann::json> parts;
};

/// An outcome (every tool, every failure), or the questions of an accepted ask_user call.
using ToolCallResult = std::variant<ToolOutcome, std::vector<Question>>;

/// A tool's result text, or its failure message, to which the dispatcher adds "Error: ".
using ToolResult = std::expected<std::string, std::string>;

/// The eight function definitions in the order the model reads them; the same for every request.
nlohmann::json build_tool_schemas();
/// {"type": "function", "function": {"name", "description", "parameters"}}.
nlohmann::json tools_to_json(std::string_view name, std::string_view description,
                             nlohmann::json parameters);

/// Runs one call by its exact name. Never fails as a call: a failure is outcome text beginning
/// "Error: ", and a failed call changes nothing.
ToolCallResult run_tool(const ToolContext& context, std::string_view name,
                        const nlohmann::json& arguments);

/// For tests: a function that every tool call runs first (none to remove it), so that a test
/// can hold a call while it drives the UI.
void set_tool_call_hook(std::function<void(std::string_view name)> hook);

/// The argument's value when the arguments are an object and the value is a string; else none.
std::optional<std::string> string_arg(const nlohmann::json& arguments, std::string_view key);
/// An outcome with `text` and no parts.
ToolOutcome text_outcome(std::string text);
/// The first `count` elements of a JSON array that are strings and not empty once trimmed,
/// trimmed; other elements are skipped without being counted. Empty for anything but an array.
std::vector<std::string> trimmed_strings(const nlohmann::json& array, std::size_t count);
