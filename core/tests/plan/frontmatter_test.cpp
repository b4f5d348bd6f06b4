/*
 * Checks the reading and editing of the YAML block at the head of a Markdown text.
 * locate_front_matter finds the block, parse_front_matter turns it into values, and the string,
 * flag and yes/no readers interpret those. Editing has two levels: set_front_matter_line works on
 * lines and doesn't ask whether the YAML is valid, while set_front_matter_key quotes the value
 * where needed and refuses an edit that wouldn't read back. touch_updated_edit describes a change
 * to one line instead of returning a new text.
 */
#include "plan/frontmatter.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

// Entries are taken in the order they are stored, so one comparison covers both the keys and their
// order.
std::vector<std::string> keys_of(const FrontMatter& front_matter) {
    std::vector<std::string> keys;
    for (const YamlEntry& entry : front_matter.values.entries) keys.push_back(entry.key.text);
    return keys;
}

// Byte offsets into the whole text, byte order mark included. yaml_end is where the closing marker
// line starts and body_start is just past that line's end. In the "lf" case the nine bytes of the
// title line run from 4 to 13, and the four bytes of the closing line put the body at 17.
struct Span {
    std::size_t yaml_start, yaml_end, body_start;
};

// A marker line may end in blanks, but only a byte order mark may stand before the opening dashes.
// If the closing line ends the text, body_start equals the text's size, 12 in that case. An
// opening marker that is never closed makes no block, so the text is all body.
TEST(FrontMatter, LocatesTheBlockAfterAByteOrderMarkWithEitherLineEnding) {
    const struct {
        const char* name;
        std::string text;
        std::optional<Span> expected;
    } cases[] = {
        {"lf", "---\ntitle: A\n---\nBody", Span{4, 13, 17}},
        {"crlf", "---\r\ntitle: A\r\n---\r\nBody", Span{5, 15, 20}},
        {"bom", "\xEF\xBB\xBF---\ntitle: A\n---\nBody", Span{7, 16, 20}},
        {"closed by dots", "---\na: 1\n...\nBody", Span{4, 9, 13}},
        {"closing with trailing space", "---\na: 1\n--- \nBody", Span{4, 9, 14}},
        {"opening with trailing space", "--- \t\na: 1\n---\n", Span{6, 11, 15}},
        {"closing line ends the text", "---\na: 1\n---", Span{4, 9, 12}},
        {"empty yaml", "---\n---\n", Span{4, 4, 8}},
        {"leading space", " ---\na: 1\n---\n", std::nullopt},
        {"only marker", "---", std::nullopt},
        {"never closed", "---\ntitle: A\nBody\n", std::nullopt},
        {"four dashes", "----\na: 1\n---\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"two bytes", "\xEF\xBB", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<FrontMatterSpan> span = locate_front_matter(c.text);
        ASSERT_EQ(span.has_value(), c.expected.has_value()) << c.name;
        // The assertion above made both sides agree, so past this point c.expected holds a value
        // as well.
        if (!span) continue;
        EXPECT_EQ(span->yaml_start, c.expected->yaml_start) << c.name;
        EXPECT_EQ(span->yaml_end, c.expected->yaml_end) << c.name;
        EXPECT_EQ(span->body_start, c.expected->body_start) << c.name;
    }
}

// body_start counts the byte order mark, so it can cut the original string directly.
// front_matter_body drops the mark even when the text has no block.
TEST(FrontMatter, ParsesCrlfBlocksAndGivesTheBody) {
    const std::string text = "\xEF\xBB\xBF---\r\ntitle: A\r\nstatus: open\r\n---\r\nBody\r\n";
    const FrontMatter front_matter = parse_front_matter(text);
    EXPECT_TRUE(front_matter.present);
    EXPECT_FALSE(front_matter.invalid);
    EXPECT_EQ(front_matter_string(front_matter, "title"), "A");
    EXPECT_EQ(front_matter_string(front_matter, "status"), "open");
    EXPECT_EQ(text.substr(front_matter.body_start), "Body\r\n");
    EXPECT_EQ(front_matter_body(text), "Body\r\n");
    EXPECT_EQ(front_matter_body("\xEF\xBB\xBF# Only body"), "# Only body");
    EXPECT_EQ(parse_front_matter("# Only body").body_start, 0u);
}

// The core schema has no date type and doesn't take yes or On for booleans, so these stay strings
// exactly as written, while 2 becomes an integer. The flag and yes/no readers give such words
// their meaning later.
TEST(FrontMatter, ReadsWithTheCoreSchemaInFileOrder) {
    const FrontMatter front_matter = parse_front_matter(
        "---\nstatus: open\ncreated: 2026-11-16\ndone: yes\napproved: On\nid: FEAT-0007\n"
        "priority: 2\n---\n");
    ASSERT_FALSE(front_matter.invalid);
    EXPECT_EQ(keys_of(front_matter), (std::vector<std::string>{"status", "created", "done",
                                                               "approved", "id", "priority"}));
    EXPECT_EQ(front_matter_get(front_matter, "created")->type, YamlType::String);
    EXPECT_EQ(front_matter_string(front_matter, "created"), "2026-11-16");
    EXPECT_EQ(front_matter_get(front_matter, "done")->type, YamlType::String);
    EXPECT_EQ(front_matter_string(front_matter, "done"), "yes");
    EXPECT_EQ(front_matter_string(front_matter, "approved"), "On");
    EXPECT_EQ(front_matter_get(front_matter, "priority")->type, YamlType::Int);
}

// A faulty block is still present; the invalid flag is what sets it apart from a text without a
// block. Keys are compared by type and text, so the integer 1 and the string "1" may stand
// together, but a repeated key is refused even when its value is the same. In the alias explosion
// each line holds the one before ten times: 10 values at a, 100 at b and 1,000,000 at f, from a
// few short lines.
TEST(FrontMatter, FlagsBlocksThatAreNoMappingOrRepeatAKey) {
    const struct {
        const char* name;
        std::string yaml;
        bool invalid;
    } cases[] = {
        {"mapping", "a: 1\n", false},
        {"blank", "  \n\n", false},
        {"null", "~\n", false},
        {"null word", "null\n", false},
        {"comment only", "# nothing\n", false},
        {"scalar", "just text\n", true},
        {"sequence", "- a\n- b\n", true},
        {"tagged mapping", "!thing\na: 1\n", true},
        {"syntax error", "a: [1, 2\n", true},
        {"tab indentation", "a:\n\t- b\n", true},
        {"repeated key", "approved: yes\nstatus: open\napproved: no\n", true},
        {"repeated key, same value", "a: 1\na: 1\n", true},
        {"repeated nested key", "a:\n  x: 1\n  x: 2\n", true},
        {"same text, other types", "1: a\n\"1\": b\n", false},
        {"alias cycle", "x: &a [*a]\n", true},
        {"alias explosion",
         "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
         "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
         "f: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
         true},
    };
    for (const auto& c : cases) {
        const FrontMatter front_matter = parse_front_matter("---\n" + c.yaml + "---\nBody");
        EXPECT_TRUE(front_matter.present) << c.name;
        EXPECT_EQ(front_matter.invalid, c.invalid) << c.name;
        if (c.invalid) {
            // An invalid block hands out no entries at all, not even those that stood before the
            // fault, so lookups in it find nothing.
            EXPECT_TRUE(front_matter.values.entries.empty()) << c.name;
        }
    }
}

// The three readers answer differently for one value. front_matter_string gives trimmed text, and
// nothing for empty, null, list, map or tagged values. front_matter_flag gives a lower-case form
// of those too: a list becomes its YAML text, and the boolean true becomes yes. Lower-casing goes
// beyond ASCII, as the title's \xC3\x84 turning into \xC3\xA4 shows. front_matter_yes_no has an
// answer just for booleans and yes/no words; maybe gives none.
TEST(FrontMatter, ReadsValuesAsTextFlagsAndYesNo) {
    const FrontMatter fm = parse_front_matter(
        "---\n"
        "title: \"  Spaced \\u00C4  \"\n"
        "empty: \"\"\n"
        "blank: \"   \"\n"
        "n: 42\n"
        "hex: 0x1F\n"
        "f: 1.50\n"
        "big: 1e3\n"
        "inf: -.inf\n"
        "t: true\n"
        "off: False\n"
        "nul: ~\n"
        "list: [a, b]\n"
        "map: {a: 1}\n"
        "tag: !foo x\n"
        "yes_word: \" Yes \"\n"
        "y: y\n"
        "maybe: maybe\n"
        "1: number key\n"
        "---\n");
    ASSERT_FALSE(fm.invalid);
    const struct {
        // Looked up as text. The last entry of the block has the integer 1 as its key, so asking
        // for "1" finds nothing.
        const char* key;
        std::optional<std::string> text;
        std::optional<std::string> flag;
        std::optional<bool> yes_no;
    } cases[] = {
        {"title", "Spaced \xC3\x84", "spaced \xC3\xA4", std::nullopt},
        {"empty", std::nullopt, "", std::nullopt},
        {"blank", std::nullopt, "", std::nullopt},
        {"n", "42", "42", std::nullopt},
        {"hex", "31", "31", std::nullopt},
        {"f", "1.5", "1.5", std::nullopt},
        {"big", "1000", "1000", std::nullopt},
        {"inf", "-.inf", "-.inf", std::nullopt},
        {"t", "true", "yes", true},
        {"off", "false", "no", false},
        {"nul", std::nullopt, "null", std::nullopt},
        {"list", std::nullopt, "- a\n- b", std::nullopt},
        {"map", std::nullopt, "a: 1", std::nullopt},
        {"tag", std::nullopt, "!foo x", std::nullopt},
        {"yes_word", "Yes", "yes", true},
        {"y", "y", "y", true},
        {"maybe", "maybe", "maybe", std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
        {"1", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(front_matter_string(fm, c.key), c.text) << c.key;
        EXPECT_EQ(front_matter_flag(fm, c.key), c.flag) << c.key;
        // For the missing key the lookup has no entry to point to, and its result goes in
        // unchecked, so front_matter_yes_no must accept a null pointer.
        EXPECT_EQ(front_matter_yes_no(front_matter_get(fm, c.key)), c.yes_no) << c.key;
    }
    for (const char* word : {"n", "N", " no ", "FALSE"}) {
        // Built directly as a string, FALSE doesn't pass through the YAML reader, which would have
        // made it a boolean. The word must be recognised all the same, with case and surrounding
        // blanks ignored.
        const YamlValue value = yaml_string(word);
        EXPECT_EQ(front_matter_yes_no(&value), false) << word;
    }
}

// An existing line is replaced where it stands. A new one goes after a related key if there is
// one: fix, done and verified after status, approved after verified, approved-on after approved.
// Otherwise it becomes the last line of the block, even below a comment. A key counts just when it
// starts its line unindented and its colon is followed by a blank or the line's end, so "fixed:
// x", " fix: y" and "title:itle: x" are left alone.
TEST(FrontMatter, SetsOneKeyAndKeepsEveryOtherByte) {
    const std::string items = "---\nid: X\nstatus: open\npriority: high\n---\nBody\n";
    // Indented lines and lines starting with a dash and a blank belong to the key above them, and
    // an empty line ends that run. So done lands after "  - b", before the empty line, and
    // replacing attachments takes its whole list but keeps the empty line below. A dash alone on
    // its line doesn't belong to the key.
    const struct {
        const char* name;
        std::string text;
        const char* key;
        // The finished line without its line break; no value means the key is to be removed.
        // Removal takes the first matching line and leaves a later one in place, and on a text
        // without the key or without a block it changes nothing.
        std::optional<std::string> line;
        // The written line ends in a line feed alone, even between CRLF lines, which keep their
        // own endings. Where no block existed, one is put in front, the byte order mark is dropped
        // and one empty line separates it from the body; a line feed that already opens the text
        // serves as that empty line, and an empty text gets none.
        std::string expected;
    } cases[] = {
        {"replace", items, "status", "status: done",
         "---\nid: X\nstatus: done\npriority: high\n---\nBody\n"},
        // YAML reads "title:itle: x" as the key "title:itle"; its line is no title line.
        {"a longer key that begins with the key and a colon", "---\ntitle:itle: x\nb: 1\n---\n",
         "title", "title: T", "---\ntitle:itle: x\nb: 1\ntitle: T\n---\n"},
        {"a key with an empty value", "---\ntitle:\r\nb: 1\n---\n", "title", "title: T",
         "---\ntitle: T\nb: 1\n---\n"},
        {"fix goes after status", items, "fix", "fix: abc",
         "---\nid: X\nstatus: open\nfix: abc\npriority: high\n---\nBody\n"},
        {"approved-on after approved", "---\nstatus: open\napproved: yes\ntitle: T\n---\n",
         "approved-on", "approved-on: 2024-03-09",
         "---\nstatus: open\napproved: yes\napproved-on: 2024-03-09\ntitle: T\n---\n"},
        {"approved after verified", "---\nverified: no\nstatus: open\ntitle: T\n---\n", "approved",
         "approved: yes", "---\nverified: no\napproved: yes\nstatus: open\ntitle: T\n---\n"},
        {"verified falls back to status", "---\nstatus: open\ntitle: T\n---\n", "verified",
         "verified: yes", "---\nstatus: open\nverified: yes\ntitle: T\n---\n"},
        {"no anchor goes last", "---\nstatus: open\n# note\n---\nBody", "title", "title: T",
         "---\nstatus: open\n# note\ntitle: T\n---\nBody"},
        {"anchor with continuation lines", "---\nstatus:\n  - a\n  - b\n\n  - c\nz: 1\n---\n",
         "done", "done: yes", "---\nstatus:\n  - a\n  - b\ndone: yes\n\n  - c\nz: 1\n---\n"},
        {"list replaced, blank kept",
         "---\nid: X\nattachments:\n  - file: a.png\n    kind: image\n- b\n\ntitle: T\n---\n",
         "attachments", "attachments:\n  - file: c.pdf",
         "---\nid: X\nattachments:\n  - file: c.pdf\n\ntitle: T\n---\n"},
        {"dash alone is no continuation", "---\na: 1\n-\nb: 2\n---\n", "a", "a: 9",
         "---\na: 9\n-\nb: 2\n---\n"},
        {"remove", items, "priority", std::nullopt, "---\nid: X\nstatus: open\n---\nBody\n"},
        {"remove missing", items, "approved-on", std::nullopt, items},
        {"remove first of two", "---\na: 1\nb: 2\na: 3\n---\n", "a", std::nullopt,
         "---\nb: 2\na: 3\n---\n"},
        {"prefix of another key", "---\nfixed: x\n fix: y\nstatus: s\n---\n", "fix", "fix: z",
         "---\nfixed: x\n fix: y\nstatus: s\nfix: z\n---\n"},
        {"crlf lines untouched",
         "\xEF\xBB\xBF---\r\nid: X\r\nstatus: open\r\n# keep\r\n---\r\nB\r\n", "status",
         "status: done", "\xEF\xBB\xBF---\r\nid: X\r\nstatus: done\n# keep\r\n---\r\nB\r\n"},
        {"quoting and comments kept", "---\ntitle: 'A'   # c\nstatus: \"open\"\n---\n", "id",
         "id: X", "---\ntitle: 'A'   # c\nstatus: \"open\"\nid: X\n---\n"},
        {"invalid yaml still edited", "---\na: [\nstatus: open\n---\n", "status", "status: x",
         "---\na: [\nstatus: x\n---\n"},
        {"empty block", "---\n---\nBody", "id", "id: X", "---\nid: X\n---\nBody"},
        {"no block before a heading", "# Heading\n", "id", "id: X",
         "---\nid: X\n---\n\n# Heading\n"},
        {"no block, bom dropped", "\xEF\xBB\xBFText", "id", "id: X", "---\nid: X\n---\n\nText"},
        {"no block, text opens with a line feed", "\nText", "id", "id: X",
         "---\nid: X\n---\n\nText"},
        {"no block, empty text", "", "id", "id: X", "---\nid: X\n---\n"},
        {"no block, removal", "# Heading\n", "id", std::nullopt, "# Heading\n"},
    };
    for (const auto& c : cases) {
        // The optional string has to be turned into an optional view by hand. The view points into
        // c.line, which lives through the call below.
        const std::optional<std::string_view> line =
            c.line ? std::optional<std::string_view>(*c.line) : std::nullopt;
        EXPECT_EQ(set_front_matter_line(c.text, c.key, line), c.expected) << c.name;
    }
}

// Quotes are added where YAML would read something other than this string. That covers no, Yes and
// OFF, which the core schema would leave as strings but other YAML readers may take for booleans.
// A colon matters before a blank or at the end, a # after a blank, and a quote mark at the start,
// so a#b and a"b\c stay bare. 1.5 is a number and gets quotes; 1.2.3 and 2024-01-05 are not and
// stay bare.
TEST(QuoteYamlScalar, QuotesWhatWouldReadDifferentlyBare) {
    const struct {
        // A std::string rather than a C string, so that a case can hold a zero byte: the one with
        // \0 gives its length of 3, because otherwise the value would end after the a.
        std::string value;
        std::string expected;
    } cases[] = {
        {"", "\"\""},
        {"no", "\"no\""},
        {"No way", "No way"},
        {"Yes", "\"Yes\""},
        {"OFF", "\"OFF\""},
        {"~", "\"~\""},
        {"# x", "\"# x\""},
        {"- x", "\"- x\""},
        {"@home", "\"@home\""},
        {"x ", "\"x \""},
        {" x", "\" x\""},
        {"\"a\\b\"", "\"\\\"a\\\\b\\\"\""},
        {"a\"b\\c", "a\"b\\c"},
        {"Fix: crash", "\"Fix: crash\""},
        {"a #b", "\"a #b\""},
        {"a#b", "a#b"},
        {"1.2.3", "1.2.3"},
        {"2024-01-05", "2024-01-05"},
        {"1.5", "\"1.5\""},
        {"42", "\"42\""},
        {".5", "\".5\""},
        {"1e3", "\"1e3\""},
        {"-Infinity", "\"-Infinity\""},
        {"NaN", "\"NaN\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"tab\there", "\"tab\\there\""},
        {"plain words", "plain words"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
        // A trailing colon or a carriage return would change or break the value bare.
        {"Crash on save:", "\"Crash on save:\""},
        {"a\rb", "\"a\\rb\""},
        {"0x1F", "\"0x1F\""},
        {"0o17", "\"0o17\""},
        {".inf", "\".inf\""},
        {"-.Inf", "\"-.Inf\""},
        {".NaN", "\".NaN\""},
        {"Null", "\"Null\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"bell\x07", "\"bell\\x07\""},
        {"nel\xC2\x85", "\"nel\\x85\""},
        {"ls\xE2\x80\xA8", "\"ls\\L\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_yaml_scalar(c.value), c.expected) << c.value;
}

// Runs each value through each text, writing it as the title and parsing the result. Unlike the
// quoting table above, this doesn't fix how a value is written, just that it comes back the same.
TEST(SetFrontMatterKey, EveryValueReadsBackUnchanged) {
    // The values cover YAML's indicators, words and numbers with a special meaning, blanks at
    // either end, line breaks, control characters and text beyond ASCII. The byte order mark is a
    // literal of its own because the b of "bom" is a hex digit and would be drawn into the \xBF
    // escape.
    const std::string values[] = {
        "",
        "no",
        "No",
        "yes",
        "on",
        "Off",
        "true",
        "False",
        "null",
        "NULL",
        "~",
        "-",
        "- x",
        "-x",
        "--- x",
        "---",
        "...",
        "?",
        "?x",
        ":",
        ":x",
        "a:",
        "Crash on save:",
        "a: b",
        "a:b",
        "a :b",
        "http://example.com/a?b=c#d",
        ",",
        "[x]",
        "x]",
        "{x: 1}",
        "x}",
        "#",
        "a #",
        "a#b",
        "&anchor",
        "*alias",
        "!tag",
        "|",
        ">",
        "'",
        "''",
        "'quoted'",
        "\"",
        "\"\"",
        "%",
        "50%",
        "@",
        "`",
        "<<",
        "=",
        "\\",
        "trailing\\",
        "a\\nb",
        " lead",
        "trail ",
        "  ",
        "\tlead",
        "x\t",
        "a\tb",
        "a\nb",
        "a\n",
        "\n",
        "a\rb",
        "\r",
        "a\r\nb",
        "a\n\nb",
        std::string("\0", 1),
        "\x01\x1F\x7F",
        "nel\xC2\x85",
        "c1\xC2\x80\xC2\x9F",
        "ls\xE2\x80\xA8ps\xE2\x80\xA9",
        "\xEF\xBB\xBF"
        "bom",
        "nbsp\xC2\xA0",
        "\xC2\xA0nbsp",
        "\xE3\x80\x80",
        "\xE2\x80\x83x",
        "0",
        "42",
        "-1",
        "+1",
        "007",
        "1_000",
        "0x1F",
        "0o17",
        "0b101",
        "1e3",
        "1e",
        "1.5",
        ".5",
        "5.",
        "-.5e-3",
        "inf",
        "-inf",
        ".inf",
        "-.Inf",
        "nan",
        ".NaN",
        "1.2.3",
        "2024-01-05",
        "2024-01-05T10:00:00Z",
        "12:30",
        "caf\xC3\xA9",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xF0\x9F\x98\x80",
        "emoji \xF0\x9F\x98\x80: yes",
        "a  b",
        "FEAT-brave-otter-7K2M",
        "Fix \"quotes\" and 'apostrophes'",
        "x # y # z",
        "a: \"b\"",
    };
    // The three ways an edit can go: a block has to be created, a title is replaced between LF
    // lines, and a title is replaced between CRLF lines after a byte order mark.
    const std::string texts[] = {
        "# No front matter\n",
        "---\nid: X\nstatus: open\ntitle: old\n---\nBody\n",
        "\xEF\xBB\xBF---\r\nid: X\r\ntitle: old\r\nstatus: open\r\n---\r\nBody\r\n",
    };
    for (const std::string& text : texts) {
        for (const std::string& value : values) {
            const RepoResult<std::string> edited = set_front_matter_key(text, "title", value);
            // edited.error() is evaluated just when the assertion fails, which is when there is an
            // error to read.
            ASSERT_TRUE(edited.has_value()) << value << ": " << edited.error().message;
            const FrontMatter front_matter = parse_front_matter(*edited);
            ASSERT_FALSE(front_matter.invalid) << value << "\n" << *edited;
            const YamlValue* read = front_matter_get(front_matter, "title");
            ASSERT_NE(read, nullptr) << value;
            // Equal text isn't enough: 42 written bare would come back as an integer.
            EXPECT_EQ(read->type, YamlType::String) << value << "\n" << *edited;
            // Compared with the parsed text and not through front_matter_string, which trims and
            // would hide a lost blank in " lead" or "trail ".
            EXPECT_EQ(read->text, value) << *edited;
            // The edit must leave the other key readable. The first text has no id, so there the
            // lookup has to stay empty.
            EXPECT_EQ(front_matter_string(front_matter, "id"),
                      text.find("id: X") != std::string::npos ? std::optional<std::string>("X")
                                                              : std::nullopt);
        }
    }
}

// The key decides how yes is written: bare for the flag approved, quoted for title, where it is
// ordinary text.
TEST(SetFrontMatterKey, WritesFlagsBareAndDatesUnquoted) {
    const std::string text = "---\nid: X\nstatus: open\n---\n";
    EXPECT_EQ(set_front_matter_key(text, "approved", "yes"),
              "---\nid: X\nstatus: open\napproved: yes\n---\n");
    EXPECT_EQ(set_front_matter_key(text, "done", "no"),
              "---\nid: X\nstatus: open\ndone: no\n---\n");
    EXPECT_EQ(set_front_matter_key(text, "title", "yes"),
              "---\nid: X\nstatus: open\ntitle: \"yes\"\n---\n");
    EXPECT_EQ(set_front_matter_key(text, "updated", "2024-03-09"),
              "---\nid: X\nstatus: open\nupdated: 2024-03-09\n---\n");
}

// The message depends on where the trouble lies. In the first two cases the block is already
// invalid as given, so nothing can be set in it. In the others the block is fine but the edit
// would not give the key its value: next to a quoted "status" key, for example, a bare status line
// would be a repeated key. set_front_matter_line has no such check and edits a broken block all
// the same.
TEST(SetFrontMatterKey, RefusesAnEditThatWouldNotReadBack) {
    const struct {
        const char* name;
        std::string text;
        std::string key;
        std::string value;
        const char* message;
    } cases[] = {
        {"repeated key", "---\napproved: no\nstatus: open\napproved: no\n---\n", "approved", "yes",
         "\u201Capproved\u201D can't be set: the front matter isn't valid YAML"},
        {"broken yaml", "---\nstatus: [open\n---\n", "status", "done",
         "\u201Cstatus\u201D can't be set: the front matter isn't valid YAML"},
        {"key written quoted", "---\n\"status\": open\n---\n", "status", "done",
         "\u201Cstatus\u201D can't be written to the front matter"},
        {"line break in key", "---\nid: X\n---\n", "a\nid", "Y",
         "\u201Ca\nid\u201D can't be written to the front matter"},
        {"colon in key", "---\nid: X\n---\n", "a: b", "Y",
         "\u201Ca: b\u201D can't be written to the front matter"},
        {"empty key", "---\nid: X\n---\n", "", "Y",
         "\u201C\u201D can't be written to the front matter"},
        {"invalid utf-8", "---\nid: X\n---\n", "title", "caf\xE9",
         "\u201Ctitle\u201D can't be written to the front matter"},
        // The quoted value goes on over lines the edit doesn't know as its own; replacing its
        // first line alone made them keys of their own, and another key was lost.
        {"a quoted value over several lines", "---\nupdated: \"a\nb: c\"\nid: X\n---\n", "updated",
         "2026-01-02", "\u201Cupdated\u201D can't be written to the front matter"},
    };
    for (const auto& c : cases) {
        const RepoResult<std::string> edited = set_front_matter_key(c.text, c.key, c.value);
        // *edited is read just when the assertion fails, and then it does hold a value.
        ASSERT_FALSE(edited.has_value()) << c.name << ": " << *edited;
        EXPECT_EQ(edited.error().kind, RepoErrorKind::Invalid) << c.name;
        EXPECT_EQ(edited.error().message, c.message) << c.name;
    }
}

TEST(TouchUpdated, GivesTheLineEditInUtf16Units) {
    // Sets the day that the edit writes, so the expected text doesn't depend on the clock. It has
    // to outlive the loop below.
    testutil::ScopedEnv fixed("QUORBEL_TODAY", "2024-03-09");
    const struct {
        const char* name;
        std::string text;
        // No value means that no edit is expected: the line is missing, indented or belongs to a
        // longer key, or it has today's date already, quoted or not.
        std::optional<std::uint32_t> start;
        // Covers the old line without its line break; in the CRLF case the carriage return is left
        // out too, which gives 21. It isn't compared when no edit is expected.
        std::uint32_t length;
    } cases[] = {
        {"bom and single quotes", "\xEF\xBB\xBF---\nid: x\nupdated: '2024-01-01'\n---\n", 11u, 21},
        {"wide characters before",
         "---\ntitle: \xE6\x97\xA5\xF0\x9F\x98\x80\nupdated: 2024-01-01\n---\n", 4u + 11u, 19},
        {"crlf", "---\r\nupdated: \"2024-01-01\"\r\n---\r\n", 5u, 21},
        {"empty value", "---\nupdated:\n---\n", 4u, 8},
        {"already today", "\xEF\xBB\xBF---\nupdated: '2024-03-09'\n---\n", std::nullopt, 0},
        {"already today, double quotes", "---\nupdated: \"2024-03-09\" \n---\n", std::nullopt, 0},
        {"indented only", "---\n updated: 2024-01-01\n---\n", std::nullopt, 0},
        {"a longer key", "---\nupdated:at: 2024-01-01\n---\n", std::nullopt, 0},
        {"no line", "---\nid: x\n---\n", std::nullopt, 0},
        {"no block", "updated: 2024-01-01\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::optional<FrontMatterEdit> edit = touch_updated_edit(c.text);
        ASSERT_EQ(edit.has_value(), c.start.has_value()) << c.name;
        if (!edit) continue;
        EXPECT_EQ(edit->text, "updated: 2024-03-09") << c.name;
        EXPECT_EQ(edit->start, *c.start) << c.name;
        EXPECT_EQ(edit->length, c.length) << c.name;
    }
}

}  // namespace
