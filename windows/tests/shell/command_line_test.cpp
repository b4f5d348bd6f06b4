/*
 * Covers the path from a raw Windows command line to the program's options. split_command_line
 * turns the wide string into UTF-8 arguments without the program name, and parse_command_line
 * reads such a list into a repository, a folder and two mode flags. The table calls the parser
 * directly, so its rows don't depend on the splitter.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> repo;
    std::optional<std::string> folder;
    bool self_test;
    bool ui_test;
};

TEST(CommandLine, ChoosesTheRoadAndTheRepository) {
    // The value after --repo beats a plain argument wherever it stands, and the first --repo wins.
    // That value is taken as it is: in "--repo --ui-test" it becomes the repository and still
    // switches the mode on.
    const Case cases[] = {
        {{}, {}, {}, false, false},
        {{"C:\\work\\shop"}, {}, "C:\\work\\shop", false, false},
        {{"--repo"}, {}, {}, false, false},
        {{"--repo", "X", "Y"}, "X", "X", false, false},
        {{"Y", "--repo", "X"}, "X", "X", false, false},
        {{"--repo", "--ui-test"}, "--ui-test", "--ui-test", false, true},
        {{"--repo", "A", "--repo", "B"}, "A", "A", false, false},
        {{"."}, {}, ".", false, false},
        {{"-"}, {}, "-", false, false},
        {{"-x"}, {}, "-x", false, false},
        {{"--verbose", "shop"}, {}, "shop", false, false},
        {{"--ui-test", "shop"}, {}, "shop", false, true},
        {{"--selftest", "C:\\elsewhere"}, {}, "C:\\elsewhere", true, false},
        {{"--selftest", "--repo", "C:\\mine"}, "C:\\mine", "C:\\mine", true, false},
        {{"--SELFTEST", "--Repo", "x"}, {}, "x", false, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += "[" + argument + "]";
        const CommandLine command = parse_command_line(c.arguments);
        EXPECT_EQ(command.repo, c.repo) << shown;
        EXPECT_EQ(command.folder, c.folder) << shown;
        EXPECT_EQ(command.self_test, c.self_test) << shown;
        EXPECT_EQ(command.ui_test, c.ui_test) << shown;
    }
}

TEST(CommandLine, SplitsByTheWindowsRulesIntoUtf8) {
    // Backslashes escape only in front of a quote, so a\\b keeps both.
    EXPECT_EQ(split_command_line(LR"(quorbel.exe --repo "C:\My Repo" "say \"hi\"" a\\b)"),
              (std::vector<std::string>{"--repo", "C:\\My Repo", "say \"hi\"", "a\\\\b"}));
    EXPECT_EQ(split_command_line(L"\"C:\\Program Files\\Quorbel\\quorbel.exe\" D:\\K\u00f6ln"),
              (std::vector<std::string>{"D:\\K\xC3\xB6ln"}));
    EXPECT_EQ(split_command_line(L"quorbel.exe"), std::vector<std::string>{});
}

}  // namespace
