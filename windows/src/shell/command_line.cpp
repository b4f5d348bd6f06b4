/*
 * Turns the process's command line into UTF-8 arguments, and those into flags and a folder to
 * open. Splitting and reading are separate steps, so the reading works on any list of strings.
 */
#include "shell/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "base/utf16.h"

CommandLine parse_command_line(std::span<const std::string> arguments) {
    CommandLine command;
    const auto repo_flag = std::ranges::find(arguments, "--repo");
    if (repo_flag != arguments.end() && repo_flag + 1 != arguments.end())
        command.repo = repo_flag[1];
    command.self_test = std::ranges::find(arguments, "--selftest") != arguments.end();
    command.ui_test = std::ranges::find(arguments, "--ui-test") != arguments.end();
    command.folder = command.repo;
    if (!command.folder) {
        // Reached also when `--repo` comes last, so `C:\work --repo` still opens C:\work.
        const auto plain = std::ranges::find_if(arguments, [](const std::string& argument) {
            return argument.size() < 2 || !argument.starts_with("--");
        });
        if (plain != arguments.end()) command.folder = *plain;
    }
    return command;
}

std::vector<std::string> split_command_line(std::wstring_view command_line) {
    const std::wstring text(command_line);
    int count = 0;
    LPWSTR* parts = CommandLineToArgvW(text.c_str(), &count);
    if (!parts) return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(narrow(parts[i]));
    // CommandLineToArgvW allocates the array and its strings as one block, so one LocalFree
    // releases both, after the texts were copied.
    LocalFree(parts);
    return arguments;
}

std::vector<std::string> process_arguments() {
    return split_command_line(GetCommandLineW());
}
