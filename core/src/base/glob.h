// Patterns in .gitignore syntax, matched as git matches them: '*' and '?' within one name,
// bracket classes with ranges and [:name:] classes, backslash escapes, "**" across folders, a
// leading '!' that re-includes and a trailing '/' for folders only. Matching works on bytes and
// never backtracks more than the product of the pattern's and the path's lengths.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One element of a pattern part: a byte, any byte, a run of any bytes, or a bracket class.
struct GlobToken {
    enum class Kind : std::uint8_t { Byte, AnyByte, Star, Class };
    Kind kind = Kind::Byte;
    unsigned char byte = 0;
    std::uint16_t class_index = 0;
};

/// One '/'-separated part of a pattern: matches one name, or any number of names for "**".
struct GlobSegment {
    enum class Kind : std::uint8_t { Literal, Suffix, Tokens, AnyDepth };
    Kind kind = Kind::Tokens;
    // the name for Literal, the ending after the leading '*' for Suffix
    std::string literal;
    std::vector<GlobToken> tokens;
};

struct Glob {
    std::vector<GlobSegment> segments;
    std::vector<std::array<std::uint64_t, 4>> classes;
    bool negated = false;
    bool directory_only = false;
    // holds a '/' before its end: matched against the whole relative path, else the last name
    bool anchored = false;
};

/// One line of an ignore file, without its line end; none for a blank line, a comment, and a
/// pattern git can never match (a broken bracket class, a lone trailing '\').
std::optional<Glob> parse_ignore_line(std::string_view line);
/// A file pattern given by the model, read like an ignore line except that '#' starts no
/// comment; the error explains a broken bracket class or a lone trailing '\'. An empty pattern
/// (after its trailing blanks) is an error too.
std::expected<Glob, std::string> compile_glob(std::string_view text);
/// Whether the pattern matches a path relative to its base folder ('/' separators, no empty
/// names) of a folder (`is_dir`) or of anything else; `negated` is left to the caller.
bool glob_matches(const Glob& glob, std::string_view relative_path, bool is_dir);
