/*
 * Runs two tables of cases, one against `check_item_rules`, which judges a proposed item text
 * against the base text it would replace, and one against `check_status_consistency`, which judges
 * a single text by itself. Small builders assemble the front matter and the body, and a second set
 * spells out the refusals word for word, so a case reads as before, after and expected message.
 * Refusals are compared as whole strings, so rewording a message in the checked code means
 * changing it here too.
 */
#include "ai/item_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An item text: front-matter lines (without the markers) and a body.
std::string item(const std::string& keys, const std::string& body = "# Item\n") {
    // `keys` must be empty or end with a newline, because the closing marker follows it directly:
    // "a: 1" without one would give "a: 1---" and leave the front matter open.
    return "---\n" + keys + "---\n" + body;
}

// Each block of keys ends with a newline so that a case can append more lines. The `type` line is
// what later appears as the word "feature", "bug" or "task" in the refusals.
const std::string kFeatureKeys = "id: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\n";
const std::string kBugKeys = "id: BUG-calm-heron-3C4D\ntype: bug\ntitle: Crash\n";
const std::string kTaskKeys = "id: TASK-quick-fox-5E6F\ntype: task\ntitle: Chore\n";

// `more` lands after the three fixed keys, so `feature("")` has an id, a type and a title but no
// status. Nothing removes duplicates, which lets a case write one key twice on purpose.
std::string feature(const std::string& more, const std::string& body = "# Login\n") {
    return item(kFeatureKeys + more, body);
}

// The closing sentence of each refusal that `alters` builds; the other messages don't carry it.
const std::string kApprovalText =
    "Only people approve items; leave `approved` and `approved-on` exactly as they are.";

// `key` is the one approval key the message reports. When `approved-on` moves from 2026-01-05 to
// 2026-02-01 under an unchanged `approved: yes`, that key is `approved-on`.
std::string alters(const std::string& key) {
    return "Rejected: the change alters `" + key + "`. " + kApprovalText;
}

std::string past(const std::string& word, const std::string& status) {
    return "Rejected: this " + word +
           " isn't approved for implementation, so its status can't "
           "move past `" +
           status + "`.";
}

// Unlike `past`, this names the value that was proposed: `implementation: none` turned into
// `implementation: partial` is refused with "can't change to `partial`".
std::string cant_change(const std::string& word, const std::string& key, const std::string& value) {
    return "Rejected: this " + word + " isn't approved for implementation, so `" + key +
           "` can't change to `" + value + "`.";
}

// Says "this item" and no kind, so the same text fits a file without front matter, where there is
// no `type` to name.
const std::string kBoxes =
    "Rejected: this item isn't approved for implementation, so no checklist box may be checked. "
    "Ask the user to approve it first.";

// Expected when the proposed front matter doesn't parse, whether the base is readable or there is
// none. It takes the place of the status and approval messages, since neither rule can be applied
// to keys that can't be read.
const std::string kUnreadable =
    "Rejected: the proposed front matter can't be read (a key written twice, or YAML that isn't "
    "a mapping of keys), so its approval can't be checked. Write each key once and leave "
    "`approved` and `approved-on` exactly as they are.";

// A `base` without a value means the item is new, which differs from a base that exists but has no
// front matter. The texts are owned strings, so the views passed to the check stay valid through
// the loop.
struct RuleCase {
    const char* name;
    std::optional<std::string> base;
    std::string proposed;
    std::string refusal;  // empty: accepted
};

// Follows the rules from unapproved items through checklists and approval keys to approved items
// and unreadable front matter. Each case changes as little as it can, so a failure points at one
// rule.
TEST(ItemRules, Table) {
    // Put on both sides of a case, these lines keep the approval unchanged, so that only the
    // status or the boxes differ.
    const std::string approved = "approved: yes\napproved-on: 2026-01-05\n";
    // Some results depend on what is compared. One checked box before and one after passes even
    // when it is a different box, while going from none to one is refused. The kind can come from
    // the base: a proposal that drops `type: task` is still held to the task limit. `enhancement`
    // counts as a feature. A status outside the known list, such as `blocked`, passes, and so does
    // a later status that the base already had.
    const RuleCase cases[] = {
        // status of an unapproved feature
        {"planned passes", feature("status: proposed\n"), feature("status: planned\n"), ""},
        {"in-progress refused", feature("status: proposed\n"), feature("status: in-progress\n"),
         past("feature", "planned")},
        {"status compared lower-cased", feature("status: planned\n"), feature("status: Planned\n"),
         ""},
        {"unchanged later status passes", feature("status: done\n"),
         feature("status: done\ntitle2: x\n"), ""},
        {"status outside the list passes", feature("status: proposed\n"),
         feature("status: blocked\n"), ""},
        {"status added past planned", feature(""), feature("status: partial\n"),
         past("feature", "planned")},
        // companion keys
        {"implementation partial refused", feature("implementation: none\n"),
         feature("implementation: partial\n"), cant_change("feature", "implementation", "partial")},
        {"implementation none passes", feature(""), feature("implementation: none\n"), ""},
        {"bug fix refused", item(kBugKeys + "fix: none\n"), item(kBugKeys + "fix: in-progress\n"),
         cant_change("bug", "fix", "in-progress")},
        {"bug verified yes refused", item(kBugKeys + "verified: no\n"),
         item(kBugKeys + "verified: yes\n"), cant_change("bug", "verified", "yes")},
        {"bug verified no passes", item(kBugKeys), item(kBugKeys + "verified: no\n"), ""},
        {"bug status fixed refused", item(kBugKeys + "status: open\n"),
         item(kBugKeys + "status: fixed\n"), past("bug", "confirmed")},
        {"bug status confirmed passes", item(kBugKeys + "status: open\n"),
         item(kBugKeys + "status: confirmed\n"), ""},
        {"task done refused", item(kTaskKeys + "done: no\n"), item(kTaskKeys + "done: yes\n"),
         cant_change("task", "done", "yes")},
        {"task status refused", item(kTaskKeys + "status: todo\n"),
         item(kTaskKeys + "status: in-progress\n"), past("task", "todo")},
        {"kind from the base", item(kTaskKeys + "status: todo\n"),
         item("title: Chore\nstatus: done\n"), past("task", "todo")},
        {"type word synonyms", item("type: enhancement\nstatus: proposed\n"),
         item("type: enhancement\nstatus: done\n"), past("feature", "planned")},
        {"no kind: status free", item("title: x\nstatus: proposed\n"),
         item("title: x\nstatus: done\n"), ""},
        // checklists
        {"tick and untick passes", feature("", "- [x] one\n- [ ] two\n"),
         feature("", "- [ ] one\n- [x] two\n"), ""},
        {"ticking refused", feature("", "- [ ] one\n- [ ] two\n"),
         feature("", "- [x] one\n- [ ] two\n"), kBoxes},
        {"unticking passes", feature("", "- [x] one\n"), feature("", "- [ ] one\n"), ""},
        {"boxes of a text without front matter", std::string("- [ ] a\n"), "- [x] a\n", kBoxes},
        {"new text with a ticked box", std::nullopt, feature("", "- [x] one\n"), kBoxes},
        // approval keys
        {"adding approved yes refused", feature(""), feature("approved: yes\n"),
         alters("approved")},
        {"removing approved no refused", feature("approved: no\n"), feature(""),
         alters("approved")},
        {"changing approved-on refused", feature(approved),
         feature("approved: yes\napproved-on: 2026-02-01\n"), alters("approved-on")},
        {"revoking refused", feature(approved), feature("approved: no\napproved-on: 2026-01-05\n"),
         alters("approved")},
        {"approval compared in its comparison form", feature("approved: yes\n"),
         feature("approved: true\n"), ""},
        {"new item with approved no passes", std::nullopt, feature("approved: no\n"), ""},
        {"new item without approved passes", std::nullopt, feature("status: proposed\n"), ""},
        {"new item approved refused", std::nullopt, feature("approved: yes\n"), alters("approved")},
        {"new item approved-on refused", std::nullopt,
         feature("approved: no\napproved-on: 2026-01-05\n"), alters("approved-on")},
        // an approved item: only the approval keys stay fixed
        {"approved: status free", feature(approved + "status: proposed\n"),
         feature(approved + "status: done\nimplementation: done\n"), ""},
        {"approved: boxes free", feature(approved, "- [ ] one\n"), feature(approved, "- [x] one\n"),
         ""},
        // front matter that doesn't read
        {"second approved line", feature("status: proposed\n"),
         feature("status: proposed\napproved: no\napproved: yes\n"), kUnreadable},
        {"second approved line in a new item", std::nullopt,
         feature("approved: no\napproved: yes\n"), kUnreadable},
        {"repeated status hides the status rule", feature("status: proposed\n"),
         feature("status: proposed\nstatus: done\n"), kUnreadable},
        {"broken YAML", feature("status: proposed\n"), feature("status: [proposed\n"), kUnreadable},
        {"already unreadable base", item("a: 1\na: 2\n"), item("a: 1\na: 2\nb: 3\n"), ""},
        {"no front matter at all", std::string("# Spec\n"), "# Spec\n\nMore.\n", ""},
    };
    for (const RuleCase& c : cases) {
        // The view points into the case's own string, which outlives the call. The type is spelled
        // out because a string and `nullopt` have no common type for the conditional.
        const std::optional<std::string_view> base =
            c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
        const RuleCheck result = check_item_rules(base, c.proposed);
        if (c.refusal.empty()) {
            // The streamed message is evaluated only when the expectation fails, so `error()`
            // isn't read from an accepted result.
            EXPECT_TRUE(result) << c.name << ": " << result.error();
        } else {
            // A fatal assertion, because the next line reads the error, which an accepted result
            // doesn't have. It also ends the table at this case.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.refusal) << c.name;
        }
    }
}

// Here no base and no approval are involved: the checklist, the status and the companion keys of
// one text have to agree with each other.
TEST(StatusConsistency, Table) {
    // With three boxes of which one is checked, the message counts "2 are"; with a single open box
    // it says "1 is". A box marked as dropped isn't counted, and a verified bug may keep open
    // boxes. What the status asks of its companions is reported first: `dropped` with
    // `implementation: done` names the status rule, although `implementation: done` has a demand
    // of its own. That reverse demand shows where the status asks nothing, as with a `blocked`
    // task that says `done: yes`.
    const struct {
        const char* name;
        std::string text;
        std::string reason;  // empty: consistent
    } cases[] = {
        {"no type", item("status: done\n", "- [ ] a\n"), ""},
        {"no status", feature("implementation: done\n"), ""},
        {"done with two open boxes", feature("status: done\n", "- [ ] a\n- [x] b\n- [ ] c\n"),
         "`status: done` needs every box checked, but 2 are still open."},
        {"done with one open box", item(kTaskKeys + "status: done\n", "- [ ] a\n"),
         "`status: done` needs every box checked, but 1 is still open."},
        {"a dropped box doesn't count", feature("status: done\n", "- [ ] dropped: not needed\n"),
         ""},
        {"done needs implementation done", feature("status: done\nimplementation: partial\n"),
         "`status: done` needs `implementation: done`, but it says `implementation: partial`."},
        {"an absent companion passes", feature("status: done\n"), ""},
        {"implementation done needs done", feature("status: in-progress\nimplementation: done\n"),
         "`implementation: done` needs `status: done`, but it says `status: in-progress`."},
        {"implementation done and dropped", feature("status: dropped\nimplementation: done\n"),
         "`status: dropped` needs `implementation: none`, but it says `implementation: done`."},
        {"verified needs fixed", item(kBugKeys + "status: verified\nfix: none\nverified: yes\n"),
         "`status: verified` needs `fix: fixed`, but it says `fix: none`."},
        {"verified yes needs verified",
         item(kBugKeys + "status: fixed\nfix: fixed\nverified: yes\n"),
         "`status: fixed` needs `verified: no`, but it says `verified: yes`."},
        {"verified yes without companions", item(kBugKeys + "status: fixed\nverified: yes\n"),
         "`status: fixed` needs `verified: no`, but it says `verified: yes`."},
        {"verified yes and open", item(kBugKeys + "status: open\n" + "verified: yes\nfix: none\n"),
         "`status: open` needs `verified: no`, but it says `verified: yes`."},
        {"bug with open boxes is fine", item(kBugKeys + "status: verified\n", "- [ ] a\n"), ""},
        {"task done yes needs done", item(kTaskKeys + "status: in-progress\ndone: yes\n"),
         "`status: in-progress` needs `done: no`, but it says `done: yes`."},
        {"task done yes and no companion rule", item(kTaskKeys + "status: blocked\ndone: yes\n"),
         "`done: yes` needs `status: done`, but it says `status: blocked`."},
        {"task dropped", item(kTaskKeys + "status: dropped\ndone: no\n"), ""},
        {"consistent feature", feature("status: done\nimplementation: done\n", "- [x] a\n"), ""},
    };
    for (const auto& c : cases) {
        const RuleCheck result = check_status_consistency(c.text);
        if (c.reason.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.reason) << c.name;
        }
    }
}

}  // namespace
