/*
 * Checks how proposed file changes are shown as hunks and how the accepted hunks reach the disk. A
 * test fills a StagedMap with pairs of base and proposed text, puts files in a temporary
 * repository to agree or clash with the bases, and then calls build_review, apply_review or both.
 * The link between the two calls is the hunk index: build_review numbers the hunks of a file, and
 * a ReviewDecision lists the accepted numbers for a path. The tests then compare the ReviewOutcome
 * lists with the files' real content, since a refused, skipped or failed file must keep its old
 * text.
 */
#include "ai/review.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "plan/discovery.h"
#include "plan/newitem.h"
#include "plan/setup.h"
#include "test_util.h"

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Each line carries its own number, so no two lines are equal and a diff can match them in one way
// only. The expected hunk headers rely on this.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// The text with the given lines (from 1) of a text of LF-ended lines replaced.
std::string with_lines(const std::string& text,
                       const std::vector<std::pair<int, std::string>>& lines) {
    std::vector<std::string> all;
    std::size_t start = 0;
    while (start < text.size()) {
        // The text must end in LF. Without a last one, find gives npos, end + 1 wraps round to 0
        // and the loop starts over without end.
        const std::size_t end = text.find('\n', start);
        all.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    // Numbers count from 1 and aren't checked, so they must lie between 1 and the number of lines.
    // The LF is added here; callers pass the line without it.
    for (const auto& [number, line] : lines) all[number - 1] = line + "\n";
    std::string out;
    for (const std::string& line : all) out += line;
    return out;
}

std::vector<std::string> marked(const ReviewHunk& hunk) {
    std::vector<std::string> lines;
    for (const ReviewLine& line : hunk.lines)
        lines.push_back(std::string(1, line.marker) + line.text);
    return lines;
}

std::vector<std::string> headers(const ReviewFile& file) {
    std::vector<std::string> out;
    for (const ReviewHunk& hunk : file.hunks) out.push_back(hunk.header);
    return out;
}

// A change to an existing file: it has a base but no type folder. The parameters go from old to
// new, while StagedFile takes the proposed text first.
StagedFile changed(std::string base, std::string proposed) {
    return StagedFile{std::move(proposed), std::move(base), std::nullopt, ItemKind::Unknown};
}

// The missing base is what marks the file as new; an empty base would instead mean a file that
// exists and is empty.
StagedFile new_file(std::string proposed) {
    return StagedFile{std::move(proposed), std::nullopt, std::nullopt, ItemKind::Unknown};
}

// An item body with enough lines between its front matter and its checklist that a change to
// each lands in a hunk of its own.
std::string feature(const std::string& keys, const std::string& boxes) {
    // The keys go inside the front matter, so they must end in a newline or the closing dashes
    // would join the last key.
    return "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\n" + keys +
           "---\n# Login\n\nOne.\n\nTwo.\n\nThree.\n\nFour.\n\n## Checklist\n\n" + boxes;
}

class ReviewRepo : public testing::Test {
  protected:
    // The repository can only be opened once dir_ has a path, so repo_ stays empty until here.
    // Members are destroyed in reverse order, so repo_ goes before the folder it points into.
    void SetUp() override { repo_ = *open_repo(dir_.path()); }

    const fs::path& root() const { return repo_->root(); }
    fs::path file(const std::string& relative) const { return *safe_join(root(), relative); }
    void put(const std::string& relative, const std::string& text) const {
        write_file(file(relative), text);
    }
    // The placeholder makes an absent file fail a comparison with a readable message, instead of
    // reading an empty optional.
    std::string on_disk(const std::string& relative) const {
        return read_file(file(relative)).value_or("<missing>");
    }
    // Takes the map by value, so a test can pass a copy and apply the same staged files again, or
    // move the map in when it is done with it.
    ReviewOutcome apply(StagedMap staged, std::vector<ReviewDecision> decisions) const {
        return apply_review(std::move(staged), *repo_, decisions);
    }

    TempDir dir_;
    std::optional<Repo> repo_;
};

TEST_F(ReviewRepo, BuildsHunksInPathOrder) {
    const std::string forty = numbered_lines(40);
    StagedMap staged;
    staged["b.md"] = changed(forty, with_lines(forty, {{10, "ten"}, {30, "thirty"}}));
    staged["a.md"] = changed(forty, with_lines(forty, {{10, "ten"}, {15, "fifteen"}}));
    staged["same.md"] = changed("same\n", "same\n");
    staged["new.md"] = new_file("one\ntwo\nthree\n");
    staged["empty.md"] = new_file("");
    // The disk must hold the bases, or these files would count as changed on disk. The new files
    // stay absent for the same reason.
    for (const char* name : {"a.md", "b.md", "same.md"}) put(name, staged[name].base.value());

    const std::vector<ReviewFile> review = build_review(staged, root());
    // Five files are staged but four are listed: same.md proposes what is already there, so there
    // is nothing to review.
    ASSERT_EQ(review.size(), 4u);
    EXPECT_EQ(review[0].path, "a.md");
    EXPECT_EQ(headers(review[0]), (std::vector<std::string>{"@@ -7,12 +7,12 @@"}));

    EXPECT_EQ(review[1].path, "b.md");
    EXPECT_EQ(headers(review[1]),
              (std::vector<std::string>{"@@ -7,7 +7,7 @@", "@@ -27,7 +27,7 @@"}));
    // Indexes start at 0 in each file; they are the numbers that a decision lists.
    EXPECT_EQ(review[1].hunks[0].index, 0u);
    EXPECT_EQ(review[1].hunks[1].index, 1u);
    EXPECT_EQ(marked(review[1].hunks[0]),
              (std::vector<std::string>{" line 7", " line 8", " line 9", "-line 10", "+ten",
                                        " line 11", " line 12", " line 13"}));
    EXPECT_FALSE(review[1].is_new);
    EXPECT_FALSE(review[1].changed_on_disk);
    EXPECT_EQ(review[1].proposed, staged["b.md"].proposed);

    EXPECT_EQ(review[2].path, "empty.md");
    EXPECT_TRUE(review[2].is_new);
    // An empty new file has no lines to show, yet it stays in the review because creating it is
    // itself a change.
    EXPECT_TRUE(review[2].hunks.empty());

    EXPECT_EQ(review[3].path, "new.md");
    EXPECT_TRUE(review[3].is_new);
    EXPECT_FALSE(review[3].changed_on_disk);
    EXPECT_EQ(headers(review[3]), (std::vector<std::string>{"@@ -1,0 +1,3 @@"}));
    EXPECT_EQ(marked(review[3].hunks[0]), (std::vector<std::string>{"+one", "+two", "+three"}));
}

// One file ends its lines with CRLF, the other with a lone CR and no terminator after its last
// line. Both must give the same four lines, with no stray CR left in the text.
TEST_F(ReviewRepo, HunkLinesLoseEveryKindOfTerminator) {
    StagedMap staged;
    staged["crlf.md"] = changed("a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n");
    staged["cr.md"] = changed("a\rb\rc", "a\rB\rc");
    for (const auto& [name, file] : staged) put(name, *file.base);
    const std::vector<ReviewFile> review = build_review(staged, root());
    ASSERT_EQ(review.size(), 2u);
    for (const ReviewFile& file : review)
        EXPECT_EQ(marked(file.hunks.at(0)), (std::vector<std::string>{" a", "-b", "+B", " c"}))
            << file.path;
}

// With a base, a file counts as changed when the disk holds other text, unreadable text or no file
// at all. Without a base, it counts as changed as soon as something exists at its path.
TEST_F(ReviewRepo, TellsWhatChangedOnDisk) {
    StagedMap staged;
    staged["edited.md"] = changed("old\n", "new\n");
    staged["kept.md"] = changed("old\n", "new\n");
    staged["removed.md"] = changed("old\n", "new\n");
    staged["unreadable.md"] = changed("old\n", "new\n");
    staged["appeared.md"] = new_file("new\n");
    staged["appeared-binary.md"] = new_file("new\n");
    staged["still-missing.md"] = new_file("new\n");
    // Not flagged although a file exists at its path, unlike appeared.md. The difference is that
    // this entry carries a type folder and a kind, so it is a new item.
    staged[".plans/features/FEAT-x/README.md"] =
        StagedFile{"new\n", std::nullopt, ".plans/features", ItemKind::Feature};
    put("edited.md", "edited meanwhile\n");
    put("kept.md", "old\n");
    // The byte 0xFF can't occur in UTF-8, so this file can't be read as text. It has to count as
    // changed, not as missing or equal.
    put("unreadable.md", "old\xFF\n");
    put("appeared.md", "someone else's\n");
    put("appeared-binary.md", "\xFF\xFE");
    put(".plans/features/FEAT-x/README.md", "someone else's\n");

    const std::vector<ReviewFile> review = build_review(staged, root());
    std::map<std::string, bool> flags;
    for (const ReviewFile& file : review) flags[file.path] = file.changed_on_disk;
    EXPECT_EQ(flags, (std::map<std::string, bool>{{".plans/features/FEAT-x/README.md", false},
                                                  {"appeared-binary.md", true},
                                                  {"appeared.md", true},
                                                  {"edited.md", true},
                                                  {"kept.md", false},
                                                  {"removed.md", true},
                                                  {"still-missing.md", false},
                                                  {"unreadable.md", true}}));
}

TEST_F(ReviewRepo, AppliesExactlyTheAcceptedHunks) {
    const std::string base = numbered_lines(40);
    const std::string proposed = with_lines(base, {{10, "ten"}, {30, "thirty"}});
    const struct {
        std::optional<std::vector<std::uint32_t>> accepted;  // none: no decision for the file
        std::string expected;
        bool written;
    } cases[] = {
        {std::vector<std::uint32_t>{1}, with_lines(base, {{30, "thirty"}}), true},
        {std::vector<std::uint32_t>{0}, with_lines(base, {{10, "ten"}}), true},
        {std::vector<std::uint32_t>{1, 0}, proposed, true},
        {std::vector<std::uint32_t>{}, base, false},
        {std::vector<std::uint32_t>{7}, base, false},
        {std::nullopt, base, false},
    };
    for (const auto& c : cases) {
        // Puts the base back for each case, because an earlier case may have written the file and
        // it would then count as changed on disk.
        put("file.md", base);
        StagedMap staged;
        staged["file.md"] = changed(base, proposed);
        std::vector<ReviewDecision> decisions;
        // A decision for a path that isn't staged must have no effect: other.md may not turn up in
        // the outcome.
        decisions.push_back({"other.md", {0, 1}});
        if (c.accepted) decisions.push_back({"file.md", *c.accepted});
        const ReviewOutcome outcome = apply(std::move(staged), decisions);
        EXPECT_EQ(on_disk("file.md"), c.expected);
        EXPECT_EQ(outcome.written,
                  c.written ? std::vector<std::string>{"file.md"} : std::vector<std::string>{});
        EXPECT_EQ(outcome.skipped,
                  c.written ? std::vector<std::string>{} : std::vector<std::string>{"file.md"});
        EXPECT_FALSE(outcome.failed);
        EXPECT_TRUE(outcome.unwritten.empty());
    }
}

// The base mixes CRLF, a lone CR and a last line without a terminator. The single hunk changes b
// and adds the final LF. The merge has to keep the terminators of a and B as they are, not settle
// on one style for the whole file.
TEST_F(ReviewRepo, KeepsUntouchedLinesByteForByte) {
    const std::string base = "a\r\nb\rc\nd";
    put("mixed.md", base);
    StagedMap staged;
    staged["mixed.md"] = changed(base, "a\r\nB\rc\nd\n");
    const ReviewOutcome outcome = apply(std::move(staged), {{"mixed.md", {0}}});
    EXPECT_EQ(outcome.written, std::vector<std::string>{"mixed.md"});
    EXPECT_EQ(on_disk("mixed.md"), "a\r\nB\rc\nd\n");
}

// The check is made file by file: two files are held back and keep the other person's text, while
// fine.md is still written. Accepting a hunk doesn't override a change on disk.
TEST_F(ReviewRepo, DoesNotWriteFilesThatChangedOnDisk) {
    StagedMap staged;
    staged["edited.md"] = changed("old\n", "new\n");
    staged["appeared.md"] = new_file("new\n");
    staged["fine.md"] = changed("old\n", "new\n");
    put("edited.md", "edited meanwhile\n");
    put("appeared.md", "someone else's\n");
    put("fine.md", "old\n");
    const ReviewOutcome outcome =
        apply(std::move(staged), {{"edited.md", {0}}, {"appeared.md", {0}}, {"fine.md", {0}}});
    EXPECT_EQ(outcome.changed_on_disk, (std::vector<std::string>{"appeared.md", "edited.md"}));
    EXPECT_EQ(outcome.written, std::vector<std::string>{"fine.md"});
    EXPECT_EQ(on_disk("edited.md"), "edited meanwhile\n");
    EXPECT_EQ(on_disk("appeared.md"), "someone else's\n");
    EXPECT_EQ(on_disk("fine.md"), "new\n");
}

TEST_F(ReviewRepo, ChecksTheItemRulesOnTheMergedText) {
    // Ticking one box and unticking another passes when staged; accepting only the tick doesn't.
    const std::string base =
        feature("status: proposed\n", "- [ ] one\n" + numbered_lines(8) + "- [x] two\n");
    const std::string proposed =
        feature("status: proposed\n", "- [x] one\n" + numbered_lines(8) + "- [ ] two\n");
    // Both texts have one checked box. With only hunk 0 accepted the merged text has two, which is
    // why the rules must run again on the merge and not just on the full proposal.
    ASSERT_TRUE(check_item_rules(base, proposed));
    put("a.md", base);
    put("b.md", "old\n");
    StagedMap staged;
    staged["a.md"] = changed(base, proposed);
    staged["b.md"] = changed("old\n", "new\n");
    ASSERT_EQ(build_review(staged, root())[0].hunks.size(), 2u);
    // Accepts only the tick in a.md. The change to b.md is accepted too, to show that a refusal
    // stops just the file it concerns.
    const ReviewOutcome outcome = apply(std::move(staged), {{"a.md", {0}}, {"b.md", {0}}});
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].path, "a.md");
    EXPECT_EQ(outcome.refused[0].reason,
              "this item isn't approved for implementation, so no checklist box may be checked. "
              "Ask the user to approve it first.");
    EXPECT_EQ(outcome.written, std::vector<std::string>{"b.md"});
    EXPECT_EQ(on_disk("a.md"), base);
}

// Hunk 0 sets the status to done and hunk 1 checks the two boxes. Either all of it fits together
// or none: hunk 0 alone would leave a finished item with 2 open boxes.
TEST_F(ReviewRepo, RefusesAcceptedChangesThatLeaveTheItemOutOfStep) {
    const std::string approved = "approved: yes\napproved-on: 2026-01-05\n";
    const std::string base = feature(approved + "status: in-progress\n", "- [ ] one\n- [ ] two\n");
    const std::string proposed = feature(approved + "status: done\n", "- [x] one\n- [x] two\n");
    put("item.md", base);
    StagedMap staged;
    staged["item.md"] = changed(base, proposed);
    ASSERT_EQ(build_review(staged, root())[0].hunks.size(), 2u);

    // Passes a copy, so the second call can use the same staged entry. That call can succeed
    // because the refusal left the base on disk untouched.
    ReviewOutcome outcome = apply(staged, {{"item.md", {0}}});
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].reason,
              "The accepted changes together leave the item out of step: `status: done` needs "
              "every box checked, but 2 are still open. Accept the matching changes too, or none "
              "of them.");
    EXPECT_EQ(on_disk("item.md"), base);

    outcome = apply(staged, {{"item.md", {0, 1}}});
    EXPECT_EQ(outcome.written, std::vector<std::string>{"item.md"});
    EXPECT_EQ(on_disk("item.md"), proposed);

    // A base that was out of step already doesn't block other changes.
    const std::string done = feature(approved + "status: done\n", "- [ ] one\n- [ ] two\n");
    put("item.md", done);
    staged.clear();
    staged["item.md"] = changed(done, with_lines(done, {{10, "One, said better."}}));
    outcome = apply(std::move(staged), {{"item.md", {0}}});
    EXPECT_EQ(outcome.written, std::vector<std::string>{"item.md"});
}

// Builds a staged new item the way a proposal would be stored and hands its path back through key,
// since the StagedFile doesn't hold it. The type folder and kind are filled in, which sets it
// apart from new_file. A feature titled Login gets a key such as
// .plans/features/FEAT-brave-otter-7K2M-login/README.md.
StagedFile new_item(const fs::path& root, ItemKind kind, const std::string& id,
                    const std::string& title, std::string& key) {
    const NewItemTarget target = new_item_target(root, std::nullopt, kind);
    key = target.type_folder + "/" + item_folder_name(id, title) + "/README.md";
    return StagedFile{
        new_item_front_matter(id, kind, title, "2026-03-01") + item_body_template(kind, title),
        std::nullopt, target.type_folder, kind};
}

TEST_F(ReviewRepo, ANewItemInARepositoryWithoutPlansRunsSetUpFirst) {
    std::string key;
    StagedFile item = new_item(root(), ItemKind::Feature, "FEAT-brave-otter-7K2M", "Login", key);
    StagedMap staged;
    staged.emplace(key, std::move(item));
    ASSERT_EQ(key, ".plans/features/FEAT-brave-otter-7K2M-login/README.md");
    // Copied now because the map is moved into apply below.
    const std::string text = staged.at(key).proposed;

    const ReviewOutcome outcome = apply(std::move(staged), {{key, {0}}});
    // A new item is listed as created as well as written.
    EXPECT_EQ(outcome.created, std::vector<std::string>{key});
    EXPECT_EQ(outcome.written, std::vector<std::string>{key});
    EXPECT_EQ(on_disk(key), text);
    EXPECT_TRUE(fs::exists(file("spec.md")));
    EXPECT_TRUE(fs::exists(file(".plans/features/.quorbel.toml")));
    // The bugs folder is there although only a feature was accepted, so the whole set-up ran and
    // not just the part this item needs.
    EXPECT_TRUE(fs::exists(file(".plans/bugs/.quorbel.toml")));
}

// Here the repository was set up before, but the bugs folder is gone and spec.md holds the user's
// own text. Applying must bring back the folder with its settings file and leave spec.md alone.
TEST_F(ReviewRepo, ANewItemGetsItsMissingTypeFolder) {
    ASSERT_TRUE(set_up_repo(*repo_, std::nullopt));
    fs::remove_all(file(".plans/bugs"));
    put("spec.md", "# Mine\n");
    std::string key;
    StagedFile item = new_item(root(), ItemKind::Bug, "BUG-calm-heron-3C4D", "Crash", key);
    StagedMap staged;
    staged.emplace(key, std::move(item));

    const ReviewOutcome outcome = apply(std::move(staged), {{key, {0}}});
    EXPECT_EQ(outcome.created, std::vector<std::string>{key});
    EXPECT_TRUE(fs::exists(file(".plans/bugs/.quorbel.toml")));
    EXPECT_TRUE(fs::exists(file(key)));
    EXPECT_EQ(on_disk("spec.md"), "# Mine\n");
    EXPECT_EQ(plans_folder_at(root(), ".plans/bugs")->kind, FolderKind::Bugs);
}

// The fault hits the third file operation: a.md takes the first two, so b.md fails and c.md is not
// tried. Both must come back in unwritten with their base and proposed text, so that nothing
// accepted is lost. The file d.md had no accepted hunks and is skipped, not kept for a retry.
TEST_F(ReviewRepo, AFailedWriteKeepsWhatWasNotWrittenStaged) {
    StagedMap staged;
    for (const char* name : {"a.md", "b.md", "c.md", "d.md"}) {
        put(name, std::string(name) + " old\n");
        staged[name] = changed(std::string(name) + " old\n", std::string(name) + " new\n");
    }
    // The temporary file of b.md can't be written: a.md's write and rename come first.
    plan_file_fault(3, testutil::write_failures().front());
    const ReviewOutcome outcome =
        apply(staged, {{"a.md", {0}}, {"b.md", {0}}, {"c.md", {0}}, {"d.md", {}}});
    // Ends the planned fault, so that the retry further down can write.
    plan_file_fault(0, {});

    EXPECT_EQ(outcome.written, std::vector<std::string>{"a.md"});
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->path, "b.md");
    EXPECT_EQ(outcome.failed->error.kind, RepoErrorKind::Io);
    EXPECT_NE(outcome.failed->error.message.find(".b.md.quorbel-tmp"), std::string::npos)
        << outcome.failed->error.message;
    EXPECT_EQ(outcome.skipped, std::vector<std::string>{"d.md"});
    ASSERT_EQ(outcome.unwritten.size(), 2u);
    EXPECT_EQ(outcome.unwritten.at("b.md").proposed, "b.md new\n");
    EXPECT_EQ(outcome.unwritten.at("b.md").base, "b.md old\n");
    EXPECT_EQ(outcome.unwritten.at("c.md").proposed, "c.md new\n");
    EXPECT_EQ(on_disk("a.md"), "a.md new\n");
    EXPECT_EQ(on_disk("b.md"), "b.md old\n");
    EXPECT_EQ(on_disk("c.md"), "c.md old\n");
    EXPECT_EQ(on_disk("d.md"), "d.md old\n");

    // Put back beside a newer proposal for c.md, which wins; then the retry writes the rest.
    StagedMap current;
    current["c.md"] = changed("c.md old\n", "c.md newer\n");
    // Adds b.md, which current lacks, and leaves the entry for c.md as it is. That gives two
    // entries, not three.
    restage_unwritten(current, outcome.unwritten);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current.at("c.md").proposed, "c.md newer\n");
    // The failed write may not leave its temporary file beside the target.
    EXPECT_FALSE(fs::exists(file(".b.md.quorbel-tmp")));
    const ReviewOutcome retry = apply(std::move(current), {{"b.md", {0}}, {"c.md", {0}}});
    EXPECT_EQ(retry.written, (std::vector<std::string>{"b.md", "c.md"}));
    EXPECT_FALSE(retry.failed);
    EXPECT_EQ(on_disk("b.md"), "b.md new\n");
    EXPECT_EQ(on_disk("c.md"), "c.md newer\n");
}

// A file can't hold a folder, so creating the item's folder fails before the README is written.
// The outcome must then claim neither created nor written.
TEST_F(ReviewRepo, AFailedNewItemStaysStaged) {
    std::string key;
    StagedMap staged;
    StagedFile item = new_item(root(), ItemKind::Task, "TASK-quick-fox-5E6F", "Chore", key);
    staged.emplace(key, item);
    // A file where the item's folder should go.
    put(".plans/tasks/TASK-quick-fox-5E6F-chore", "in the way");
    const ReviewOutcome outcome = apply(std::move(staged), {{key, {0}}});
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->path, key);
    EXPECT_TRUE(outcome.created.empty());
    EXPECT_TRUE(outcome.written.empty());
    ASSERT_EQ(outcome.unwritten.count(key), 1u);
    // The type folder and kind have to survive the failure, or a retry would treat the entry as a
    // plain new file.
    EXPECT_EQ(outcome.unwritten.at(key).type_folder, ".plans/tasks");
    EXPECT_EQ(outcome.unwritten.at(key).kind, ItemKind::Task);
}

}  // namespace
