/*
 * Checks a fast reader for simple YAML against the full parser. The fast reader may decline a text
 * by returning nothing, but an answer it gives must equal the full parser's in types, values and
 * entry order. A fixed table also pins which texts it answers, and a generator then feeds
 * thousands of random documents through the same comparison. Declining is always allowed in that
 * comparison, so the generated test also counts the answers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/yaml.h"

namespace {

// Equality that also holds between two NaNs.
bool same_value(const YamlValue& a, const YamlValue& b) {
    if (a.type != b.type) return false;
    // NaN is the one value unequal to itself, so this branch runs for a NaN in a and then requires
    // one in b.
    if (a.type == YamlType::Float && a.number != a.number) return b.number != b.number;
    // The sizes must match before the loops, which index b by the length of a.
    if (a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same_value(a.items[i], b.items[i])) return false;
    // Entries are compared by position, so the same keys in another order count as different.
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        if (!same_value(a.entries[i].key, b.entries[i].key) ||
            !same_value(a.entries[i].value, b.entries[i].value))
            return false;
    // number is compared only for floats; for other types a difference in it is ignored.
    return a.boolean == b.boolean && a.integer == b.integer &&
           (a.type != YamlType::Float || a.number == b.number) && a.text == b.text;
}

// Where the fast reading answers, it must answer exactly as the full parser does.
void expect_same_as_full(const std::string& text) {
    const std::optional<YamlValue> simple = parse_simple_yaml(text);
    // Declining is no error here. Whether it was expected is for the caller to check.
    if (!simple) return;
    const std::optional<YamlValue> full = parse_yaml_full(text);
    // ASSERT leaves this helper before full is dereferenced, but not the calling test, which
    // carries on.
    ASSERT_TRUE(full) << "the full parser rejects:\n" << text;
    EXPECT_TRUE(same_value(*simple, *full))
        << "fast: " << emit_yaml(*simple) << "\nfull: " << emit_yaml(*full) << "\ntext:\n"
        << text;
}

struct Case {
    const char* text;
    bool simple;  // whether the fast reading is expected to answer
};

TEST(SimpleYaml, AnswersAsTheFullParserOrDeclines) {
    // false means that the fast reader hands the text on, not that the text is invalid YAML: the
    // escape "\x41" and a block scalar are valid but declined. Duplicate keys, tabs and unclosed
    // quotes are declined as well, so that the full parser decides about them. A new case needs
    // the right flag even where both readers agree.
    const Case cases[] = {
        {"id: BUG-able-cedar-F69B\ntype: bug\ntitle: Login crash\nstatus: open\n", true},
        {"created: 2026-03-14\nyes: yes\non: off\nn: 1.5\nm: -3\nh: 0x1F\no: 0o17\n", true},
        {"a: .inf\nb: -.Inf\nc: .NaN\nd: 1e3\ne: +12\nf: 007\ng: 12345678901234567890\n", true},
        {"a: ~\nb: null\nc:\nd: True\ne: FALSE\nf: tRue\n", true},
        {"title: \"Fix: crash\"\nq: 'it''s'\nr: \"a \\\"b\\\" \\\\ c\\n\\t\"\ns: \"\"\n", true},
        {"title: \"\\x41\"\n", false},
        {"title: \"\\u00e9\"\n", false},
        {"attachments: []\nlinks: {}\n", true},
        {"attachments: [a, b]\n", false},
        {"attachments:\n  - file: a.png\n    kind: image\n    size: 48213\n  - file: b.log\n",
         true},
        {"attachments:\n- a\n- b\nnext: 1\n", true},
        {"list:\n  - a\n  -  b\n  - 'c'\n", true},
        {"outer:\n  inner: 1\n  deeper:\n    leaf: x\n  back: 2\ntop: 3\n", true},
        {"s:\n  - k:\n    - a\n", false},
        {"s:\n  - k:\n      - a\n    j: 2\n", true},
        {"s:\n  - - a\n", false},
        {"s:\n  -\n    a: 1\n", false},
        {"title: C# and F#\nnote: a #comment\nurl: http://x.test/a:b\n", true},
        {"title: value # comment\n# a comment line\n   # indented comment\n\nnext: 1\n", true},
        {"title: a, b [c] {d}\n", true},
        {"title: a: b\n", false},
        {"title: ends:\n", false},
        {"title: first\n  continued\n", false},
        {"title: &anchor x\ncopy: *anchor\n", false},
        {"title: !tag x\n", false},
        {"title: |\n  block\n", false},
        {"title: >\n  folded\n", false},
        {"title: -\n", false},
        {"title: - x\n", false},
        {"title: -x\nn: -1\n", true},
        {"title: ---\n", false},
        {"title: ...\n", true},
        {"title: ?x\n", false},
        {"title: @x\n", false},
        {"title: `x\n", false},
        {"title: %x\n", false},
        {"a: 1\na: 2\n", false},
        {"a:\n  b: 1\n  b: 2\n", false},
        {"a: 1\r\nb: 2\r\n", true},
        {"a: 1\rb: 2\n", false},
        {"a: x\ty\n", false},
        {"\ta: 1\n", false},
        {" a: 1\n", false},
        {"a: 1\n b: 2\n", false},
        {"a:1\n", false},
        {"a : 1\n", false},
        {"\"a\": 1\n", false},
        {"1: one\ntrue: t\nnull: n\n", true},
        {"-a: 1\n", false},
        {"a_b-c: 1\n", true},
        {"title: caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\n", true},
        {"title: a\xC2\xA0\n", true},
        {"title: a\xC2\x85"
         "b\n",
         false},
        {"title: a\xE2\x80\xA8"
         "b\n",
         false},
        {"title: \xEF\xBB\xBFx\n", false},
        {"title: bad \xC3\n", false},
        {"title: bad \xFF\n", false},
        {"title: nul \x01\n", false},
        {"%YAML 1.2\n---\na: 1\n", false},
        {"", false},
        {"# only a comment\n", false},
        {"just a scalar\n", false},
        {"- a\n- b\n", false},
        {"a: 'unclosed\n", false},
        {"a: \"unclosed\n", false},
        {"a: 'x' y\n", false},
        {"a: \"x\" # c\n", true},
        {"a: [] x\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Checked in both directions: answering a text marked false fails just as declining one
        // marked true does, even if the answer is right.
        EXPECT_EQ(parse_simple_yaml(c.text).has_value(), c.simple);
        expect_same_as_full(c.text);
    }
}

// Documents put together from the pieces where the two readings could part: indentation,
// sequences at a key's own level, quotes, comments, indicators, numbers in every core form.
TEST(SimpleYaml, GeneratedDocumentsReadAsTheFullParserReadsThem) {
    // Some keys look like a number, a boolean or null, so that key typing is compared as well.
    // Keys are drawn independently, so duplicates turn up too.
    const std::vector<std::string> keys = {"id",   "title", "a",     "b-c",  "x_y", "1",
                                           "true", "null",  "Title", "a1-b", "ok"};
    const std::vector<std::string> scalars = {
        "plain",       "two words",  "2026-03-14", "yes",       "No",    "~",   "null", "1.5",
        "-1",          "+3",         ".5",         "1e5",       "0x1f",  "0o7", ".inf", "-.nan",
        "007",         "a:b",        "a: b",       "a #b",      "a#b",   "C#",  "'q'",  "'it''s'",
        "\"d\"",       "\"a\\\"b\"", "\"\\n\"",    "\"\\x41\"", "[]",    "{}",  "[a]",  "&a x",
        "*a",          "!t x",       "|",          ">",         "-",     "-x",  "- x",  "?",
        ":",           "a:",         "a, b",       "{x",        "x]",    "@",   "`",    "%",
        "caf\xC3\xA9", "a  ",        "'' ",        "\"\"",      "x # c", "..."};
    // The gaps end in a plain newline even in documents that use \r\n, so some texts mix both line
    // endings.
    const std::vector<std::string> gaps = {"", "# note\n", "\n", "   \n", "  # c\n"};

    // A small generator with a fixed seed, so a failing document turns up again on the next run.
    // The arithmetic wraps modulo 2^64.
    struct Lcg {
        std::uint64_t state = 20260314;
        std::size_t below(std::size_t n) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The low bits of such a generator repeat after short periods, so the upper 31 are
            // used. n must not be zero.
            return static_cast<std::size_t>((state >> 33) % n);
        }
    } random;
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[random.below(from.size())];
    };
    std::size_t answered = 0;
    constexpr int kDocuments = 4000;
    for (int n = 0; n < kDocuments; ++n) {
        std::string text;
        // A quarter of the documents, on average, use Windows line endings.
        const std::string ending = random.below(4) == 0 ? "\r\n" : "\n";
        // count is drawn once, in the initializer, and lies between 1 and 6.
        for (std::size_t entry = 0, count = 1 + random.below(6); entry < count; ++entry) {
            text += pick(gaps);
            const std::string key = pick(keys);
            switch (random.below(5)) {
                // Two of the five outcomes lead here, so plain entries are the commonest kind.
                case 0:
                case 1:
                    text += key + ": " + pick(scalars) + ending;
                    break;
                case 2: {
                    text += key + ":" + ending;
                    // Indents of 0, 2 or 4 spaces; 0 puts the dashes at the key's own level, which
                    // YAML allows for a sequence.
                    const std::string indent(random.below(3) * 2, ' ');
                    // items is 0 to 2 and the bound is inclusive, so there are one to three items
                    // and never an empty list.
                    for (std::size_t i = 0, items = random.below(3); i <= items; ++i)
                        text += indent + "- " + pick(scalars) + ending;
                    break;
                }
                case 3: {
                    text += key + ":" + ending;
                    const std::string indent(2 + random.below(2) * 2, ' ');
                    for (std::size_t i = 0, items = random.below(3); i <= items; ++i) {
                        text += indent + "- " + pick(keys) + ": " + pick(scalars) + ending;
                        // The two spaces stand in for "- ", so the second key lines up with the
                        // first and joins the same mapping.
                        if (random.below(2))
                            text += indent + "  " + pick(keys) + ": " + pick(scalars) + ending;
                    }
                    break;
                }
                default: {
                    text += key + ":" + ending;
                    const std::string indent(1 + random.below(3), ' ');
                    for (std::size_t i = 0, items = random.below(3); i <= items; ++i)
                        text += indent + pick(keys) + ": " + pick(scalars) + ending;
                    // One space deeper than its siblings: with an indent of 2 the line starts with
                    // 3 spaces. Both readers must treat this odd line alike, unless the fast one
                    // declines.
                    if (random.below(3) == 0) text += " " + indent + "odd: 1" + ending;
                    break;
                }
            }
        }
        // has_value() adds 1 for an answer and 0 for a refusal.
        answered += parse_simple_yaml(text).has_value();
        expect_same_as_full(text);
        // Stops at the first failing document, so that one mismatch does not bury the log under
        // thousands more.
        if (HasFailure()) break;
    }
    // Most of these documents are of the simple kind; a reading that declined them all would
    // pass the comparison without testing anything.
    EXPECT_GT(answered, kDocuments / 10);
}

}  // namespace
