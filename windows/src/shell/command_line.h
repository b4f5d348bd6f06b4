// The program's command line: which road the process takes and which repository it opens.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
    /// The argument after the first `--repo`, whatever it is; none when `--repo` is last or absent.
    std::optional<std::string> repo;
    /// What the normal road opens: `repo`, else the first argument that is shorter than two
    /// characters or doesn't begin with "--".
    std::optional<std::string> folder;
    bool self_test = false;
    bool ui_test = false;
};

/// Reads the arguments, the program name left out.
CommandLine parse_command_line(std::span<const std::string> arguments);
/// A command line split by the Windows rules (quotes group blanks, backslashes before a quote
/// escape it) into UTF-8 arguments, the program name left out; empty when it can't be split.
std::vector<std::string> split_command_line(std::wstring_view command_line);
/// `split_command_line` of this process's command line.
std::vector<std::string> process_arguments();
