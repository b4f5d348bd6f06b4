/*
 * Works out an item's kind by trying its sources of evidence in turn and stopping at the first
 * that answers. Explicit evidence, a type word or an id, must parse; after it come guesses, made
 * by adding up keyword hits in the name's words and in the lower-cased start of the body. Weak or
 * tied scores give no kind, which leaves the decision to the folder.
 */
#include "plan/classify.h"

#include <array>
#include <vector>

#include "base/unicode.h"
#include "base/utf16.h"

namespace {

struct KeywordList {
    std::vector<std::string_view> name_keywords;
    std::vector<std::string_view> body_phrases;
};

// Entries must be lower-case, because they are compared with lower-cased text. The newline in "##
// steps\n" keeps a longer heading such as "## steps to reproduce" from counting as a task.
const KeywordList kTaskKeywords = {{"task", "chore", "todo"}, {"## steps\n", "## done when"}};
const KeywordList kBugKeywords = {
    {"bug", "crash", "defect", "regression", "error", "issue", "broken", "fails"},
    {"steps to reproduce", "expected result", "actual result", "expected behavior",
     "actual behavior", "stack trace", "repro steps", "workaround"}};
const KeywordList kFeatureKeywords = {
    {"feature", "spec", "specs", "plan", "proposal", "roadmap", "version", "design", "rfc"},
    {"acceptance criteria", "requirements", "user story", "as a user", "motivation", "out of scope",
     "## goals", "design notes"}};

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view words) {
    std::vector<std::string_view> out;
    while (!words.empty()) {
        const auto space = words.find(' ');
        out.push_back(words.substr(0, space));
        if (space == std::string_view::npos) break;
        words.remove_prefix(space + 1);
    }
    return out;
}

// A keyword counts once however many words start with it, but overlapping keywords add up: the
// name "specs" meets both "spec" and "specs" and gives the feature list 6.
int score(const KeywordList& list, const std::vector<std::string_view>& words,
          std::string_view body_head) {
    int total = 0;
    for (auto keyword : list.name_keywords) {
        for (auto word : words) {
            if (word.starts_with(keyword)) {
                total += 3;
                break;
            }
        }
    }
    for (auto phrase : list.body_phrases)
        if (body_head.find(phrase) != std::string_view::npos) total += 2;
    return total;
}

/// The first 4000 characters of the body, lower-cased.
std::string body_head(std::string_view body) {
    // Steps by whole decoded characters, so the cut doesn't fall inside a multi-byte one.
    std::size_t pos = 0;
    for (int count = 0; count < 4000 && pos < body.size(); ++count)
        pos += decode_utf8(body, pos).length;
    return unicode_lower(body.substr(0, pos));
}

std::optional<ItemKind> kind_from_scores(std::string_view name, std::string_view body) {
    const std::string words_text = name_words(name);
    const auto words = split_words(words_text);
    const std::string head = body_head(body);
    // Tasks are asked first and win with one hit, even against a higher bug or feature score.
    if (score(kTaskKeywords, words, head) >= 2) return ItemKind::Task;
    const int bug = score(kBugKeywords, words, head);
    const int feature = score(kFeatureKeywords, words, head);
    // A tie names no kind: "crash plan" scores 3 to 3 and is left to the folder.
    if (bug > feature && bug >= 2) return ItemKind::Bug;
    if (feature > bug && feature >= 2) return ItemKind::Feature;
    return std::nullopt;
}

}  // namespace

// The whole trimmed word must match, so "bugs" names no kind here although it scores in a name.
std::optional<ItemKind> parse_item_type(std::string_view word) {
    const std::string w = unicode_lower(trim_unicode_space(word));
    static constexpr std::array<std::string_view, 6> features = {"feat", "feature", "spec",
                                                                 "plan", "story",   "enhancement"};
    static constexpr std::array<std::string_view, 6> bugs = {"bug",    "issue",      "crash",
                                                             "defect", "bug report", "bug-report"};
    static constexpr std::array<std::string_view, 4> tasks = {"task", "todo", "to-do", "chore"};
    for (auto f : features)
        if (w == f) return ItemKind::Feature;
    for (auto b : bugs)
        if (w == b) return ItemKind::Bug;
    for (auto t : tasks)
        if (w == t) return ItemKind::Task;
    return std::nullopt;
}

std::string name_words(std::string_view name) {
    return separated_words(name, true);
}

ItemKind classify_item_kind(const FrontMatter& front_matter, std::string_view name,
                            std::string_view body, FolderKind folder_kind) {
    if (const auto type = front_matter_string(front_matter, "type"))
        if (const auto kind = parse_item_type(*type)) return *kind;
    if (const auto id = front_matter_string(front_matter, "id"))
        if (const auto parsed = parse_item_id(*id)) return parsed->kind;
    if (const auto parsed = id_from_name(name)) return parsed->kind;
    if (const auto kind = kind_from_scores(name, body)) return *kind;
    switch (folder_kind) {
        case FolderKind::Features:
            return ItemKind::Feature;
        case FolderKind::Bugs:
            return ItemKind::Bug;
        case FolderKind::Tasks:
            return ItemKind::Task;
        // Other folder kinds, such as Mixed, say nothing about a single item.
        default:
            return ItemKind::Unknown;
    }
}
