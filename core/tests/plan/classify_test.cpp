/*
 * Checks how an item's kind is worked out from its front matter, file name, body and folder. The
 * first test builds a whole file's text with `classify` and parses it before asking for the kind;
 * the other two call the word helpers directly.
 */
#include "plan/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty `front_matter` gives a text with no `---` block at all, not an empty block. A non-empty
// one must end in a newline, because the closing fence is appended straight after it.
ItemKind classify(const std::string& front_matter, const std::string& name, const std::string& body,
                  FolderKind folder) {
    const std::string text = front_matter.empty() ? body : "---\n" + front_matter + "---\n" + body;
    return classify_item_kind(parse_front_matter(text), name, body, folder);
}

}  // namespace

TEST(Classify, DecidesByTheStrongestEvidence) {
    // The rows set one piece of evidence against another: a known type word beats the name, the
    // unknown type `epic` gives way to the id, and the folder decides when nothing else speaks.
    // The two long bodies probe how far the text is read: after 3990 filler letters `workaround`
    // ends at 4000 and counts, after 4000 it doesn't.
    const struct {
        const char* front_matter;
        const char* name;
        std::string body;
        FolderKind folder;
        ItemKind kind;
    } cases[] = {
        {"type: Enhancement\n", "BUG-0001-x.md", "", FolderKind::Bugs, ItemKind::Feature},
        {"type: epic\nid: TASK-calm-fox-AB12\n", "x.md", "", FolderKind::Bugs, ItemKind::Task},
        {"type: bug report\n", "x.md", "", FolderKind::Tasks, ItemKind::Bug},
        {"", "BUG-0007-login-fails.md", "## Steps\n## Done when", FolderKind::Features,
         ItemKind::Bug},
        {"id: nonsense\n", "FEAT-brave-otter-7K2M-x", "", FolderKind::Bugs, ItemKind::Feature},
        {"", "crash-report.md", "Acceptance criteria\nRequirements\n", FolderKind::Mixed,
         ItemKind::Feature},
        {"", "notes.md", "nothing here", FolderKind::Mixed, ItemKind::Unknown},
        {"", "notes.md", "nothing here", FolderKind::Tasks, ItemKind::Task},
        {"", "notes.md", "nothing here", FolderKind::Other, ItemKind::Unknown},
        {"", "notes.md", "intro\n## Steps", FolderKind::Bugs, ItemKind::Bug},
        {"", "notes.md", "intro\n## Steps\n", FolderKind::Bugs, ItemKind::Task},
        {"", "notes.md", std::string(4000, 'x') + "workaround", FolderKind::Mixed,
         ItemKind::Unknown},
        {"", "notes.md", std::string(3990, 'x') + "workaround", FolderKind::Mixed, ItemKind::Bug},
        {"", "Taskbar-cleanup.md", "", FolderKind::Bugs, ItemKind::Task},
        {"", "planning.md", "", FolderKind::Bugs, ItemKind::Feature},
        {"", "bug-in-design.md", "", FolderKind::Tasks, ItemKind::Task},
        {"", "Ärger-crash.md", "", FolderKind::Mixed, ItemKind::Bug},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.front_matter, c.name, c.body, c.folder), c.kind) << c.name;
}

TEST(Classify, TypeWords) {
    const struct {
        const char* word;
        std::optional<ItemKind> kind;
    } cases[] = {
        {" Feature ", ItemKind::Feature}, {"STORY", ItemKind::Feature},
        {"bug-report", ItemKind::Bug},    {"Bug Report", ItemKind::Bug},
        {"to-do", ItemKind::Task},        {"chore", ItemKind::Task},
        {"epic", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_item_type(c.word), c.kind) << c.word;
}

TEST(Classify, NameWords) {
    EXPECT_EQ(name_words("BUG-Crash_on.save.md"), "bug crash on save md");
    // Separators at the front vanish and inner runs shrink to one space, but a run at the end
    // still leaves a space.
    EXPECT_EQ(name_words("--Lead  and  trail--"), "lead and trail ");
}
