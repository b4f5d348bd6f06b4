/*
 * Publishes the tools to the model as JSON function definitions and dispatches each call the model
 * makes to the function that carries it out. build_tool_schemas assembles the definitions from
 * small schema helpers, and run_tool compares a call's name with the same spellings, so adding or
 * renaming a tool means changing both. Limits in a schema only inform the model; string_arg and
 * trimmed_strings look at the types that actually arrive. The hook is the one piece of shared
 * state, guarded by its mutex.
 */
#include "ai/tools.h"

#include <mutex>
#include "ai/tool_propose.h"
#include "ai/tool_read.h"

#include "base/unicode.h"

using nlohmann::json;

namespace {

std::mutex tool_call_hook_mutex;
std::function<void(std::string_view)> tool_call_hook;

json string_schema() {
    return {{"type", "string"}};
}

// A braced list becomes a JSON object when each element is a two-element list starting with a
// string. `required` is a vector of strings, so it becomes an array even when it holds one name.
json object_schema(json properties, std::vector<std::string> required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

// Folds success and failure into one text, so that the model reads an error as the tool's answer:
// the failure "no such file" becomes "Error: no such file".
ToolOutcome from_result(ToolResult result) {
    return text_outcome(result ? std::move(*result) : "Error: " + result.error());
}

}  // namespace

json tools_to_json(std::string_view name, std::string_view description, json parameters) {
    return {
        {"type", "function"},
        {"function",
         {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

json build_tool_schemas() {
    // The shape of one entry in ask_user's `questions` array, nested into that tool's schema
    // below.
    const json question = object_schema(
        {{"question", string_schema()},
         {"options",
          {{"type", "array"}, {"minItems", 2}, {"maxItems", 4}, {"items", string_schema()}}}},
        {"question", "options"});
    json tools = json::array();
    tools.push_back(tools_to_json(
        "list_dir",
        "List a directory inside the repo (respects .gitignore). Use \"\" or \".\" for the repo "
        "root.",
        object_schema({{"path", string_schema()}}, {"path"})));
    tools.push_back(tools_to_json(
        "read_file",
        "Read a text file inside the repo, up to 2000 lines per call. offset is the first line "
        "(1-based).",
        object_schema({{"path", string_schema()},
                       {"offset", {{"type", "integer"}}},
                       {"limit", {{"type", "integer"}}}},
                      {"path"})));
    tools.push_back(tools_to_json(
        "search",
        "Regex search of file contents inside the repo (at most 200 matches). path limits it to a "
        "folder; glob filters file names, for example \"*.rs\".",
        object_schema(
            {{"pattern", string_schema()}, {"path", string_schema()}, {"glob", string_schema()}},
            {"pattern"})));
    tools.push_back(tools_to_json(
        "read_attachment",
        "Read an attachment of the current item or spec, for example \"attachments/report.pdf\" "
        "or \"images/screen.png\". For a file inside a zip attachment use "
        "\"attachments/logs.zip!folder/file.txt\".",
        object_schema({{"path", string_schema()}}, {"path"})));
    tools.push_back(tools_to_json(
        "write_file",
        "Propose the full new content of an item (a .md file in a quorbel folder) or a spec.md. "
        "Nothing is written until the user accepts it in the review.",
        object_schema({{"path", string_schema()}, {"content", string_schema()}},
                      {"path", "content"})));
    tools.push_back(tools_to_json(
        "edit_file",
        "Propose replacing one exact occurrence of `old` with `new` in an item or spec.md. `old` "
        "must appear exactly once. Nothing is written until the user accepts it.",
        object_schema(
            {{"path", string_schema()}, {"old", string_schema()}, {"new", string_schema()}},
            {"path", "old", "new"})));
    tools.push_back(tools_to_json(
        "new_item",
        "Propose a new item. The app assigns its id and folder. body is optional Markdown for the "
        "item (after the front matter); without it the standard template is used.",
        object_schema({{"type", {{"type", "string"}, {"enum", {"feature", "bug", "task"}}}},
                       {"title", string_schema()},
                       {"body", string_schema()}},
                      {"type", "title"})));
    // The escape takes exactly four hex digits, so the 4 after 2013 is ordinary text and the model
    // reads 1–4.
    tools.push_back(tools_to_json(
        "ask_user",
        "Ask the user 1\u20134 clarifying questions, each with 2\u20134 short options (the user "
        "can also type another answer). Wait for the answers before going on.",
        object_schema(
            {{"questions",
              {{"type", "array"}, {"minItems", 1}, {"maxItems", 4}, {"items", question}}}},
            {"questions"})));
    return tools;
}

// A call that has already copied the old hook still runs it, so whatever a hook refers to must
// outlive such calls.
void set_tool_call_hook(std::function<void(std::string_view name)> hook) {
    std::lock_guard guard(tool_call_hook_mutex);
    tool_call_hook = std::move(hook);
}

ToolCallResult run_tool(const ToolContext& context, std::string_view name, const json& arguments) {
    std::function<void(std::string_view)> hook;
    {
        // The hook is copied and the lock released before it runs: a hook that blocks would
        // otherwise hold up every other call, and one that replaces itself would deadlock.
        std::lock_guard guard(tool_call_hook_mutex);
        hook = tool_call_hook;
    }
    if (hook) hook(name);
    if (name == "list_dir") return from_result(run_list_dir(context, arguments));
    if (name == "read_file") return from_result(run_read_file(context, arguments));
    if (name == "search") return from_result(run_search(context, arguments));
    // Returned as it is, because from_result makes text only and this tool can also give content
    // parts.
    if (name == "read_attachment") return run_read_attachment(context, arguments);
    if (name == "write_file") return from_result(run_write_file(context, arguments));
    if (name == "edit_file") return from_result(run_edit_file(context, arguments));
    if (name == "new_item") return from_result(run_new_item(context, arguments));
    if (name == "ask_user") return run_ask_user(arguments);
    return text_outcome("Error: There is no tool named " + std::string(name) + ".");
}

// Nothing is converted: with {"path": 5} the key "path" gives none, just like a missing key, so
// callers can't tell the two apart.
std::optional<std::string> string_arg(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto value = arguments.find(key);
    if (value == arguments.end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

ToolOutcome text_outcome(std::string text) {
    return ToolOutcome{std::move(text), {}};
}

// With a count of 2, [" a ", 7, "  ", "b", "c"] gives "a" and "b": the number and the blank string
// take up no place, and "c" is dropped without a sign to the caller.
std::vector<std::string> trimmed_strings(const json& array, std::size_t count) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const json& element : array) {
        if (out.size() == count) break;
        if (!element.is_string()) continue;
        const std::string_view text = trim_unicode_space(element.get_ref<const std::string&>());
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}
