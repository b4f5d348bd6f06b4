/*
 * Compiles gitignore-style patterns and matches relative paths against them, byte by byte and with
 * case respected. parse_pattern takes off the marks for negation, folders and anchoring, tokenize
 * cuts the rest at '/' into lists of tokens, and make_segment gives each list the simplest form
 * that can decide it. Matching uses the same backtracking on two levels: path_matches moves over
 * whole names and name_matches over the bytes of one. Tokens refer to bracket classes by index, so
 * a Glob's segments and classes belong together.
 */
#include "base/glob.h"

#include <cstring>

namespace {

using ClassBits = std::array<std::uint64_t, 4>;

// The 256 byte values are spread over four 64-bit words: the top two bits choose the word and the
// low six the bit. 'a' is 97, so it's bit 33 of word 1.
void set_bit(ClassBits& bits, unsigned char byte) {
    bits[byte >> 6] |= std::uint64_t{1} << (byte & 63);
}

bool has_bit(const ClassBits& bits, unsigned char byte) {
    return (bits[byte >> 6] >> (byte & 63)) & 1;
}

// git's character classes, which know only ASCII.
bool in_named_class(std::string_view name, int c, bool& known) {
    // `known` depends on the name alone, so read_class can ask for all 256 bytes and look at it
    // once afterwards. Bytes from 128 up are in none of the classes.
    known = true;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    const bool print = c >= 0x20 && c < 0x7F;
    if (name == "alnum") return letter || digit;
    if (name == "alpha") return letter;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7F;
    if (name == "digit") return digit;
    if (name == "graph") return print && c != ' ';
    if (name == "lower") return c >= 'a' && c <= 'z';
    if (name == "print") return print;
    if (name == "punct") return print && c != ' ' && !letter && !digit;
    if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper") return c >= 'A' && c <= 'Z';
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

std::string in_quotes(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

struct Tokenized {
    // tokens of one part each; a '/' (escaped or not) separates parts
    std::vector<std::vector<GlobToken>> parts{1};
    // Indexed by the tokens' class_index. parse_pattern moves the list into the Glob with its
    // order unchanged, so the indexes stay valid.
    std::vector<ClassBits> classes;
};

// Reads the bracket class that opens at `pattern[start]`, as git's wildmatch reads it; returns
// the index after its ']' or an error.
std::expected<std::size_t, std::string> read_class(std::string_view pattern, std::size_t start,
                                                   ClassBits& bits) {
    const auto unclosed = [&] {
        return std::unexpected(in_quotes(pattern) +
                               " has a \u201C[\u201D without its closing \u201C]\u201D.");
    };
    std::size_t j = start + 1;
    if (j >= pattern.size()) return unclosed();
    const bool negated = pattern[j] == '!' || pattern[j] == '^';
    if (negated) ++j;
    ClassBits set{};
    // The last single member, which a following '-' takes as the start of a range. It's 0 at the
    // start and after a range or named class, so a '-' there is an ordinary member: "[a-c-e]"
    // holds a, b, c, '-' and e.
    int previous = 0;
    while (true) {
        if (j >= pattern.size()) return unclosed();
        const auto c = static_cast<unsigned char>(pattern[j]);
        int current = c;
        if (c == '\\') {
            // An escaped byte is a plain member whatever it is, so "\]" doesn't close the class.
            // It can still start a range, because `current` is kept.
            if (++j >= pattern.size()) return unclosed();
            current = static_cast<unsigned char>(pattern[j]);
            set_bit(set, static_cast<unsigned char>(current));
        } else if (c == '-' && previous != 0 && j + 1 < pattern.size() && pattern[j + 1] != ']') {
            ++j;
            auto high = static_cast<unsigned char>(pattern[j]);
            if (high == '\\') {
                if (++j >= pattern.size()) return unclosed();
                high = static_cast<unsigned char>(pattern[j]);
            }
            // The counter is an int because an unsigned char would wrap at 255 and never end the
            // loop. A reversed range such as "[z-a]" adds nothing here, leaving just the 'z' that
            // was set before it.
            for (int b = previous; b <= high; ++b) set_bit(set, static_cast<unsigned char>(b));
            current = 0;
        } else if (c == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
            const std::size_t name_start = j + 2;
            std::size_t close = name_start;
            while (close < pattern.size() && pattern[close] != ']') ++close;
            if (close >= pattern.size()) return unclosed();
            // In "[[:]" the colon before the ']' is the opening one, which mustn't count as the
            // closing one too; the first test rules that out.
            if (close < name_start + 1 || pattern[close - 1] != ':') {
                // no ":]": the '[' is an ordinary member and reading goes on after it
                set_bit(set, '[');
            } else {
                const std::string_view name = pattern.substr(name_start, close - name_start - 1);
                bool known = false;
                for (int b = 0; b < 256; ++b)
                    if (in_named_class(name, b, known)) set_bit(set, static_cast<unsigned char>(b));
                if (!known)
                    return std::unexpected(in_quotes(pattern) +
                                           " names the unknown character class " +
                                           in_quotes("[:" + std::string(name) + ":]") + ".");
                // Stops on the ']' of ":]", and the increment below steps over it. In
                // "[[:alpha:]]" that is index 9, so the ']' at index 10 then closes the whole
                // class.
                j = close;
                current = 0;
            }
        } else {
            set_bit(set, c);
        }
        previous = current;
        ++j;
        // Tested only after a member has been read, so a ']' in first place is itself a member:
        // "[]a]" matches ']' or 'a'.
        if (j < pattern.size() && pattern[j] == ']') break;
    }
    for (auto& word : set) word = negated ? ~word : word;
    // a class never matches the separator
    bits = set;
    // Done after the inversion, which would otherwise let "[!a]" match '/'. It also takes '/' out
    // of ranges that span it, such as "[+-0]".
    bits['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));
    return j + 1;
}

std::expected<Tokenized, std::string> tokenize(std::string_view pattern) {
    Tokenized out;
    // Each separator opens a new part, so "a/b" gives two parts and "a//b" three, the middle one
    // empty.
    for (std::size_t i = 0; i < pattern.size();) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        GlobToken token;
        if (c == '\\') {
            if (i + 1 >= pattern.size())
                return std::unexpected(in_quotes(pattern) + " ends in a lone \u201C\\\u201D.");
            // The escaped byte becomes a literal, so "\*" matches a star and nothing else. An
            // escaped '/' still separates, since no name can contain one.
            token.byte = static_cast<unsigned char>(pattern[i + 1]);
            i += 2;
            if (token.byte == '/') {
                out.parts.emplace_back();
                continue;
            }
        } else if (c == '/') {
            out.parts.emplace_back();
            ++i;
            continue;
        } else if (c == '*') {
            token.kind = GlobToken::Kind::Star;
            ++i;
        } else if (c == '?') {
            token.kind = GlobToken::Kind::AnyByte;
            ++i;
        } else if (c == '[') {
            ClassBits bits{};
            auto end = read_class(pattern, i, bits);
            if (!end) return std::unexpected(std::move(end.error()));
            token.kind = GlobToken::Kind::Class;
            token.class_index = static_cast<std::uint16_t>(out.classes.size());
            out.classes.push_back(bits);
            i = *end;
        } else {
            token.byte = c;
            ++i;
        }
        out.parts.back().push_back(token);
    }
    return out;
}

GlobSegment make_segment(std::vector<GlobToken> tokens, bool anchored) {
    GlobSegment segment;
    std::size_t stars = 0;
    bool only_stars = !tokens.empty();
    for (const GlobToken& token : tokens) {
        if (token.kind == GlobToken::Kind::Star)
            ++stars;
        else
            only_stars = false;
    }
    // "**" spans folders only as a whole part of an anchored pattern, and longer runs such as
    // "***" count the same. In "a**b", or in a pattern without a slash, the stars stay within one
    // name.
    if (anchored && only_stars && stars >= 2) {
        segment.kind = GlobSegment::Kind::AnyDepth;
        return segment;
    }
    // Within one name "**" is "*", and a run of stars matches what one star matches.
    std::vector<GlobToken> merged;
    for (const GlobToken& token : tokens) {
        if (token.kind == GlobToken::Kind::Star && !merged.empty() &&
            merged.back().kind == GlobToken::Kind::Star)
            continue;
        merged.push_back(token);
    }
    // Sorts out the forms that need no backtracking: "abc" is compared whole and "*.txt" by its
    // ending. A lone "*" becomes an empty suffix, which every name ends with. A star anywhere but
    // in front, as in "a*", needs the tokens.
    bool literal = true;
    for (std::size_t k = 0; k < merged.size(); ++k)
        if (merged[k].kind != GlobToken::Kind::Byte &&
            !(k == 0 && merged[k].kind == GlobToken::Kind::Star))
            literal = false;
    if (literal) {
        const bool suffix = !merged.empty() && merged[0].kind == GlobToken::Kind::Star;
        segment.kind = suffix ? GlobSegment::Kind::Suffix : GlobSegment::Kind::Literal;
        for (std::size_t k = suffix ? 1 : 0; k < merged.size(); ++k)
            segment.literal += static_cast<char>(merged[k].byte);
        return segment;
    }
    segment.tokens = std::move(merged);
    return segment;
}

// git's rule: trailing blanks go unless escaped with a backslash; a lone trailing backslash
// keeps everything.
std::string_view trim_trailing_blanks(std::string_view line) {
    std::optional<std::size_t> last_blank;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!last_blank) last_blank = i;
        } else if (line[i] == '\\') {
            if (++i == line.size()) return line;
            last_blank.reset();
        } else {
            last_blank.reset();
        }
    }
    return last_blank ? line.substr(0, *last_blank) : line;
}

// A pattern line without its line end; none for a comment or a blank pattern.
std::expected<std::optional<Glob>, std::string> parse_pattern(std::string_view line,
                                                              bool comments) {
    // Looked at before any trimming, so only a '#' in the very first column makes a comment. "\#a"
    // gets past here, and its escape makes the '#' a literal.
    if (comments && !line.empty() && line[0] == '#') return std::nullopt;
    std::string_view pattern = trim_trailing_blanks(line);
    Glob glob;
    if (!pattern.empty() && pattern[0] == '!') {
        glob.negated = true;
        pattern.remove_prefix(1);
    }
    // The final slash goes before the search for other slashes, so "build/" stays unanchored and
    // matches folders of that name at any depth.
    if (!pattern.empty() && pattern.back() == '/') {
        glob.directory_only = true;
        pattern.remove_suffix(1);
    }
    if (pattern.empty()) return std::nullopt;
    glob.anchored = pattern.find('/') != std::string_view::npos;
    // A leading slash has done its work by anchoring the pattern. Left in place it would add an
    // empty first segment, which no ordinary path matches.
    if (glob.anchored && pattern[0] == '/') pattern.remove_prefix(1);

    auto tokens = tokenize(pattern);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    glob.classes = std::move(tokens->classes);
    if (!glob.anchored) {
        // Without a slash in the pattern, escaped or not, tokenize made exactly one part.
        glob.segments.push_back(make_segment(std::move(tokens->parts[0]), false));
        return glob;
    }
    for (auto& part : tokens->parts) glob.segments.push_back(make_segment(std::move(part), true));
    // A trailing "**" needs at least one more name ("a/**" doesn't match "a"): "*/**".
    if (glob.segments.back().kind == GlobSegment::Kind::AnyDepth) {
        GlobSegment any_name;
        any_name.kind = GlobSegment::Kind::Suffix;
        glob.segments.insert(glob.segments.end() - 1, std::move(any_name));
    }
    return glob;
}

bool token_matches(const Glob& glob, const GlobToken& token, unsigned char byte) {
    switch (token.kind) {
        case GlobToken::Kind::Byte:
            return token.byte == byte;
        case GlobToken::Kind::AnyByte:
            return true;
        case GlobToken::Kind::Class:
            return has_bit(glob.classes[token.class_index], byte);
        // name_matches handles stars before it asks about a token, so a star matches no byte here.
        case GlobToken::Kind::Star:
            break;
    }
    return false;
}

// One name against one segment; the star remembered last is the only one retried, which is
// enough because a later star can take over whatever an earlier one would have taken.
bool name_matches(const Glob& glob, const GlobSegment& segment, std::string_view name) {
    switch (segment.kind) {
        case GlobSegment::Kind::Literal:
            return name == segment.literal;
        case GlobSegment::Kind::Suffix:
            return name.ends_with(segment.literal);
        case GlobSegment::Kind::AnyDepth:
            return true;
        case GlobSegment::Kind::Tokens:
            break;
    }
    const std::vector<GlobToken>& tokens = segment.tokens;
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < name.size()) {
        if (p < tokens.size() && tokens[p].kind == GlobToken::Kind::Star) {
            // The star takes nothing at first; where it stands in the pattern and the name is kept
            // for a retry.
            star = p++;
            star_t = t;
        } else if (p < tokens.size() &&
                   token_matches(glob, tokens[p], static_cast<unsigned char>(name[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Gives the last star one more byte and tries again from there. For "a*b" and "abab"
            // the 'b' is first matched at index 1 with "ab" left over, so the star grows until the
            // 'b' matches at index 3.
            p = star + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == GlobToken::Kind::Star) ++p;
    // The name is used up; tokens other than stars that remain would need bytes that aren't there.
    return p == tokens.size();
}

// The name starting at `pos` and the position after its '/' (past the end for the last one).
std::string_view name_at(std::string_view path, std::size_t pos, std::size_t& next) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    // For "a/b" the names start at 0 and 2, and the next position is then 4, past the size of 3,
    // which ends the loop in path_matches.
    next = end + 1;
    return path.substr(pos, end - pos);
}

// The names of the path against the segments, "**" retried like a star over whole names.
bool path_matches(const Glob& glob, std::string_view path) {
    const std::vector<GlobSegment>& segments = glob.segments;
    std::size_t s = 0;
    std::size_t pos = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_pos = 0;
    while (pos <= path.size()) {
        if (s < segments.size() && segments[s].kind == GlobSegment::Kind::AnyDepth) {
            star = s++;
            star_pos = pos;
            continue;
        }
        std::size_t next = 0;
        const std::string_view name = name_at(path, pos, next);
        if (s < segments.size() && name_matches(glob, segments[s], name)) {
            ++s;
            pos = next;
        } else if (star != std::string_view::npos) {
            s = star + 1;
            name_at(path, star_pos, star_pos);
            pos = star_pos;
        } else {
            return false;
        }
    }
    while (s < segments.size() && segments[s].kind == GlobSegment::Kind::AnyDepth) ++s;
    return s == segments.size();
}

}  // namespace

// A comment, a blank line and a malformed pattern all give none; the text of the error is dropped.
// The line end has to be gone already, as a carriage return would become part of the pattern.
std::optional<Glob> parse_ignore_line(std::string_view line) {
    auto glob = parse_pattern(line, true);
    if (!glob) return std::nullopt;
    return std::move(*glob);
}

// Here '#' is an ordinary first character, and a pattern with nothing in it is an error instead of
// being skipped.
std::expected<Glob, std::string> compile_glob(std::string_view text) {
    auto glob = parse_pattern(text, false);
    if (!glob) return std::unexpected(std::move(glob.error()));
    if (!*glob) return std::unexpected(in_quotes(text) + " is an empty pattern.");
    return std::move(**glob);
}

// Says whether the pattern itself fits; `negated` isn't applied and is left to the caller. Only
// the given path is tested, so "build/" matches the folder "build" but not "build/x.o".
bool glob_matches(const Glob& glob, std::string_view relative_path, bool is_dir) {
    if (glob.directory_only && !is_dir) return false;
    if (relative_path.empty()) return false;
    if (glob.anchored) return path_matches(glob, relative_path);
    const std::size_t slash = relative_path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    // An unanchored pattern has one segment and is tested against the last name alone, so "*.o"
    // matches "a/b/x.o".
    return name_matches(glob, glob.segments[0], name);
}
