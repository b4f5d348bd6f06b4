// The tools that propose changes (write_file, edit_file, new_item), which only stage them, and
// ask_user, which checks a set of questions for the run loop to ask.
#pragma once

#include <nlohmann/json.hpp>

#include "ai/tools.h"

/// Stages the whole new text of an existing (or already staged) item or spec.md.
ToolResult run_write_file(const ToolContext& context, const nlohmann::json& arguments);
/// Stages the text with the one occurrence of `old` replaced by `new`.
ToolResult run_edit_file(const ToolContext& context, const nlohmann::json& arguments);
/// Stages a new item with a fresh id in the type folder the current document's place selects.
ToolResult run_new_item(const ToolContext& context, const nlohmann::json& arguments);
/// The questions when every one of the first four has text and two options; else the
/// outcome text that says what is wrong, "Error: " included.
ToolCallResult run_ask_user(const nlohmann::json& arguments);
