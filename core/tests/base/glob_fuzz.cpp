// The ignore-file and glob parsers on any text, and their matcher against a plain reference on
// random paths: patterns and paths are drawn from a few names, '/', '*', '**', '?' and bracket
// classes, and the reference turns a pattern into a regular expression the way git reads it.
#include <fuzzer/FuzzedDataProvider.h>

#include <regex>
#include <string>

#include "base/glob.h"
#include "base/ignore.h"
#include "fuzz_util.h"

namespace {

std::string draw_pattern(FuzzedDataProvider& input) {
    static constexpr const char* kTokens[] = {"a", "b", "ab", "/", "*", "**", "?", "[ab]", "[!a]"};
    std::string pattern;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 7);
    for (std::size_t i = 0; i < count; ++i)
        pattern += kTokens[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTokens) - 1)];
    return pattern;
}

std::string draw_path(FuzzedDataProvider& input) {
    static constexpr const char* kNames[] = {"a", "b", "ab", "ba", "aa", "bab"};
    std::string path;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) path += '/';
        path += kNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    }
    return path;
}

// The pattern as an ECMAScript expression over the whole path (or name), as git's wildmatch
// reads it with slashes significant.
std::string reference_expression(std::string_view pattern) {
    if (pattern == "**") return ".*";
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i, 2) == "**") {
            std::size_t end = i;
            while (end < pattern.size() && pattern[end] == '*') ++end;
            const bool opens = i == 0 || pattern[i - 1] == '/';
            const bool closes = end == pattern.size() || pattern[end] == '/';
            if (opens && closes) {
                if (end == pattern.size()) {
                    out += ".*";  // "x/**": everything inside x
                    i = end;
                } else {
                    out += "(?:.*/)?";  // "**/": any number of folders, none too
                    i = end + 1;
                }
                continue;
            }
            out += "[^/]*";
            i = end;
            continue;
        }
        const char c = pattern[i];
        if (c == '*') {
            out += "[^/]*";
        } else if (c == '?') {
            out += "[^/]";
        } else if (c == '[') {
            const std::size_t close = pattern.find(']', i + 1);
            std::string_view inside = pattern.substr(i + 1, close - i - 1);
            const bool negated = !inside.empty() && inside.front() == '!';
            if (negated) inside.remove_prefix(1);
            out += negated ? "[^/" + std::string(inside) + "]" : "[" + std::string(inside) + "]";
            i = close + 1;
            continue;
        } else {
            out += c;  // a, b and '/' need no escape
        }
        ++i;
    }
    return out;
}

bool reference_matches(std::string pattern, std::string_view path, bool is_dir) {
    const bool directory_only = pattern.ends_with('/');
    if (directory_only) pattern.pop_back();
    if (directory_only && !is_dir) return false;
    const bool anchored = pattern.find('/') != std::string::npos;
    if (pattern.starts_with('/')) pattern.erase(0, 1);
    const std::string_view subject =
        anchored ? path
                 : path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    return std::regex_match(subject.begin(), subject.end(),
                            std::regex(reference_expression(pattern)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        // Any text as an ignore file and as the model's glob, matched against any path.
        const std::string path = input.ConsumeRandomLengthString(64);
        const std::string text = input.ConsumeRemainingBytesAsString();
        const IgnoreRules rules = parse_ignore_rules(text);
        (void)match_ignore_rules(rules, path, false);
        (void)match_ignore_rules(rules, path, true);
        if (auto glob = compile_glob(text)) (void)glob_matches(*glob, path, false);
        return 0;
    }
    const std::string pattern = draw_pattern(input);
    if (pattern.find("//") != std::string::npos || pattern == "/") return 0;
    const std::optional<Glob> glob = parse_ignore_line(pattern);
    FUZZ_CHECK(glob.has_value());
    for (int i = 0; i < 4; ++i) {
        const std::string path = draw_path(input);
        const bool is_dir = input.ConsumeBool();
        if (glob_matches(*glob, path, is_dir) != reference_matches(pattern, path, is_dir)) {
            std::fprintf(stderr, "pattern \"%s\" path \"%s\"%s\n", pattern.c_str(), path.c_str(),
                         is_dir ? " (folder)" : "");
            FUZZ_CHECK(!"the matcher agrees with the reference");
        }
    }
    return 0;
}
