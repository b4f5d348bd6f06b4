/*
 * Checks the tool definitions sent to the model, the helpers that read its JSON arguments, and the
 * dispatch from a tool's name to its code. The schema and argument tests work on plain values. The
 * Dispatch tests run in a scratch repository, where call() returns the tool's text and staged_
 * shows whether a proposal was left behind.
 */
#include "ai/tools.h"

#include <gtest/gtest.h>

#include "ai/tool_fixture.h"
#include "test_util.h"

using nlohmann::json;

namespace {

TEST(ToolSchemas, MatchTheGoldenDefinitionsByteForByte) {
    const auto golden =
        testutil::read_file(testutil::source_file("core/tests/golden/tool-schemas.json"));
    // The file's text is dereferenced below, so the test has to stop here if it couldn't be read.
    ASSERT_TRUE(golden);
    // The golden file is indented by two blanks and ends with a line feed, which dump() doesn't
    // write.
    EXPECT_EQ(build_tool_schemas().dump(2) + "\n", *golden);
    // what goes on the wire: compact, keys in ascending order, the en dashes as UTF-8
    const std::string wire = build_tool_schemas().dump();
    // The literal is split before each "4" because a \x escape takes in as many hex digits as
    // follow, so "\x934" would be read as one escape.
    EXPECT_NE(wire.find("\"Ask the user 1\xE2\x80\x93"
                        "4 clarifying questions, each with 2\xE2\x80\x93"
                        "4"),
              std::string::npos);
    EXPECT_TRUE(wire.starts_with("[{\"function\":{\"description\":\"List a directory"));
}

// Searches objects and arrays to any depth and returns at the first hit; plain values give false.
// It looks at keys alone, so a parameter that is itself named "description" would count too.
bool has_description_key(const json& value) {
    if (value.is_object()) {
        if (value.contains("description")) return true;
        for (const auto& [key, child] : value.items())
            if (has_description_key(child)) return true;
    } else if (value.is_array()) {
        for (const json& child : value)
            if (has_description_key(child)) return true;
    }
    return false;
}

TEST(ToolSchemas, ListTheEightToolsInOrderWithoutArgumentDescriptions) {
    const json tools = build_tool_schemas();
    std::vector<std::string> names;
    for (const json& tool : tools) {
        EXPECT_EQ(tool["type"], "function");
        names.push_back(tool["function"]["name"]);
        // Only the parameters are searched, since the function beside them does carry a
        // description.
        EXPECT_FALSE(has_description_key(tool["function"]["parameters"])) << names.back();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"list_dir", "read_file", "search", "read_attachment",
                                               "write_file", "edit_file", "new_item", "ask_user"}));
    // Parsed values are compared here, not text, so the order of the keys in the literal doesn't
    // matter.
    EXPECT_EQ(
        tools_to_json("n", "d", json::object()),
        json::parse(
            R"({"type":"function","function":{"name":"n","description":"d","parameters":{}}})"));
}

TEST(ToolArguments, StringArgTakesOnlyStrings) {
    // An empty string is a value and differs from a missing one. Arguments that are no object give
    // nullopt instead of throwing.
    const struct {
        const char* arguments;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"path": "a.md"})", "a.md"},
        {R"({"path": ""})", ""},
        {R"({"path": 3})", std::nullopt},
        {R"({"path": true})", std::nullopt},
        {R"({"path": null})", std::nullopt},
        {R"({"other": "a.md"})", std::nullopt},
        {R"(["path", "a.md"])", std::nullopt},
        {R"("a.md")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(string_arg(json::parse(c.arguments), "path"), c.expected) << c.arguments;
}

TEST(ToolArguments, TrimmedStringsSkipsWhatIsNoTextWithoutCountingIt) {
    // The limit of 4 counts the strings kept, not the elements seen: "", 3 and the no-break space
    // are skipped, so "D" still gets in and "E" is dropped.
    EXPECT_EQ(trimmed_strings(json::parse(R"([" A ", "", 3, "B", "\u00a0", "C", "D", "E"])"), 4),
              (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(trimmed_strings(json::parse(R"(["a", "b"])"), 1), std::vector<std::string>{"a"});
    // Anything but an array gives an empty list, even an object whose values are strings.
    EXPECT_TRUE(trimmed_strings(json::parse(R"({"a": "b"})"), 4).empty());
    EXPECT_TRUE(trimmed_strings(json::parse(R"("text")"), 4).empty());
}

using Dispatch = testutil::ToolRepo;

TEST_F(Dispatch, NamesAreExactAndOthersFail) {
    EXPECT_EQ(call("List_dir", json::object()), "Error: There is no tool named List_dir.");
    // An empty name takes the same route as an unknown one, which leaves nothing between "named"
    // and the full stop.
    EXPECT_EQ(call("", json::object()), "Error: There is no tool named .");
    EXPECT_EQ(call("delete_file", {{"path", "spec.md"}}),
              "Error: There is no tool named delete_file.");
}

TEST_F(Dispatch, FailuresBeginWithErrorAndChangeNothing) {
    // The file must exist with this text so that edit_file fails on the missing `old` and not on
    // the file.
    write("spec.md", "# Spec\n");
    const struct {
        const char* name;
        const char* arguments;
        const char* text;
    } cases[] = {
        {"list_dir", R"({"path": "../x"})",
         "Error: \u201C../x\u201D is outside the repo. Use a path relative to the repo root."},
        {"read_file", R"({"path": "/etc/passwd"})",
         "Error: \u201C/etc/passwd\u201D is outside the repo. Use a path relative to the repo "
         "root."},
        {"search", R"({"pattern": "x", "path": "C:/x"})",
         "Error: \u201CC:/x\u201D is outside the repo. Use a path relative to the repo root."},
        {"write_file", R"({"path": ".plans/features/AGENTS.md", "content": "x"})",
         "Error: .plans/features/AGENTS.md is maintained by the app and can't be edited."},
        {"edit_file", R"({"path": "spec.md", "old": "nothing like this", "new": "x"})",
         "Error: `old` wasn't found in spec.md. Read the file again and copy the text exactly."},
        {"new_item", R"({"type": "epic", "title": "x"})",
         "Error: \u201C"
         "epic\u201D isn't an item type. Use feature, bug or task."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, json::parse(c.arguments)), c.text) << c.name;
        // staged_ is not cleared between rows, so the first row to fail here is the one that
        // staged something.
        EXPECT_TRUE(staged_.empty()) << c.name;
    }
}

}  // namespace
