/*
 * Pins down the decisions behind the shell's commands without opening the main window. Key presses
 * and WM_COMMAND values are turned into command ids and routes, and small functions then choose
 * views, filters, banners, target items and status texts from plain values. Most of these checks
 * are tables of inputs and expected results, so a changed rule shows up as one failing row. The
 * last tests go further and run the folder move and the renumbering on real files in a temporary
 * folder, then read the disk back.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include "plan/frontmatter.h"
#include "plan/item_list.h"
#include "plan_fixture.h"
#include "shell/commands_items.h"
#include "shell/commands_repo.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace testutil;

TEST(Accelerators, TheTableHoldsTheRowsInOrder) {
    // The flags are written out here because the ACCEL built from a row must carry them as well as
    // the key and the command.
    struct Row {
        std::uint16_t key;
        CommandId command;
        BYTE fvirt;
    };
    // FVIRTKEY is in every row: without it Windows would read the key as a character code, and
    // Ctrl, Shift and Alt would not be taken into account.
    constexpr BYTE V = FVIRTKEY, C = FCONTROL, S = FSHIFT, A = FALT;
    const Row expected[] = {
        {'O', 1001, V | C},       {'S', 1002, V | C},     {'W', 1003, V | C},
        {0xBC, 1004, V | C},      {'D', 1006, V | C},     {VK_F5, 1007, V},
        {'F', 1207, V | C},       {'H', 1208, V | C},     {VK_F3, 1209, V},
        {VK_RETURN, 1210, V | C}, {0xBF, 1304, V | C},    {0xBF, 1305, V | C | S},
        {'D', 1306, V | C | A},   {'L', 1310, V | C | S}, {'N', 1401, V | C},
        {'B', 1402, V | C | S},   {'T', 1403, V | C | S}, {'A', 1701, V | C | A},
        {'V', 1406, V | C | A},   {'I', 1410, V | C | A}, {'E', 1414, V | C | A},
        {'P', 1411, V | C | A},   {'A', 1311, V | C | S},
    };
    const auto rows = accelerator_rows();
    const std::vector<ACCEL> accels = accelerator_accels();
    // These have to be ASSERTs, since the loop below uses one index for all three lists. A row
    // added to the table needs its line in expected at the same position and a new count here.
    ASSERT_EQ(rows.size(), 23u);
    ASSERT_EQ(accels.size(), 23u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, expected[i].key) << i;
        EXPECT_EQ(rows[i].command, expected[i].command) << i;
        EXPECT_EQ(accels[i].fVirt, expected[i].fvirt) << i;
        EXPECT_EQ(accels[i].key, expected[i].key) << i;
        EXPECT_EQ(accels[i].cmd, expected[i].command) << i;
    }
    HACCEL table = create_accelerator_table();
    ASSERT_TRUE(table);
    // With no destination buffer, CopyAcceleratorTableW copies nothing and returns the number of
    // entries in the table.
    EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 23);
    DestroyAcceleratorTable(table);
}

// Modifiers must match exactly, not just be included. 'A' has a row with Ctrl+Alt (1701) and one
// with Ctrl+Shift (1311), yet Ctrl+Shift+Alt+A gives nothing, and F5 stops matching once Ctrl is
// held.
TEST(Accelerators, AKeyMatchesOnlyWithExactlyItsModifiers) {
    const struct {
        std::uint16_t key;
        bool ctrl, shift, alt;
        std::optional<CommandId> expected;
    } cases[] = {
        {0xBF, true, false, false, 1304},   {0xBF, true, true, false, 1305},
        {0xBF, false, false, false, {}},    {'A', true, false, true, 1701},
        {'A', true, true, false, 1311},     {'A', true, true, true, {}},
        {'D', true, false, false, 1006},    {'D', true, false, true, 1306},
        {VK_F5, false, false, false, 1007}, {VK_F5, true, false, false, {}},
        {'Z', true, false, false, {}},      {'N', true, false, false, 1401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accelerator_command(c.key, c.ctrl, c.shift, c.alt), c.expected)
            << c.key << c.ctrl << c.shift << c.alt;
}

TEST(CommandRouting, ControlsComeFirstAndCommandsOnlyFromTheToolbarOrNoControl) {
    using R = CommandRoute;
    // The id picks the control first and the code then decides what happened to it. Id 141 gives
    // EditorChanged, EditorScrolled or Ignored by its code, and it stays Ignored even with plain
    // set, so a control's notification can't turn into a command. Id 169 differs: a code other
    // than its change code goes on to Assistant. An id that belongs to no control needs plain,
    // which is why 1303 is a Command with it and Ignored without it. Code 1 passes too, because
    // Windows sends that for an accelerator key.
    const struct {
        std::uint16_t id, code;
        bool plain;
        R expected;
    } cases[] = {
        {105, 0, false, R::BannerAction},
        {106, 0, false, R::BannerDismiss},
        {105, 1, false, R::Ignored},
        {113, 1, false, R::OpenListedRepository},
        {114, 1, false, R::OpenListedRepository},
        {113, 0, false, R::Ignored},
        {122, 1, false, R::ItemFilterCombo},
        {122, 3, false, R::Ignored},
        {141, 0x300, false, R::EditorChanged},
        {141, 0x602, false, R::EditorScrolled},
        {141, 0x100, true, R::Ignored},
        {3001, 0, false, R::EditorAction},
        {3007, 0, false, R::EditorAction},
        {135, 1, false, R::StatusCombo},
        {137, 1, false, R::PriorityCombo},
        {169, 0x300, false, R::ComposerChanged},
        {169, 0x100, false, R::Assistant},
        {151, 0, false, R::Attachment},
        {157, 0, false, R::Attachment},
        {161, 5, false, R::Assistant},
        {182, 0, false, R::Assistant},
        {2500, 0, false, R::Assistant},
        {1303, 0, true, R::Command},
        {1303, 1, true, R::Command},
        {1303, 0, false, R::Ignored},
        {1005, 0, false, R::Ignored},
        {158, 0, true, R::Command},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_command(c.id, c.code, c.plain), c.expected) << c.id << "/" << c.code;
}

TEST(CommandDecisions, ListedRepositoriesViewsFiltersAndPaste) {
    const std::vector<std::string> list = {"C:\\Work\\Alpha", "C:\\Work\\Beta", "D:\\gamma"};
    // The index comes from a list control, so -1 (no selection) and 3 (one past the end) must give
    // nothing. An entry that is already open gives nothing either, and that comparison ignores
    // case: "c:\work\ALPHA" counts as the first entry.
    EXPECT_EQ(listed_repository_to_open(list, 1, std::nullopt), "C:\\Work\\Beta");
    EXPECT_EQ(listed_repository_to_open(list, -1, std::nullopt), std::nullopt);
    EXPECT_EQ(listed_repository_to_open(list, 3, std::nullopt), std::nullopt);
    EXPECT_EQ(listed_repository_to_open(list, 0, "c:\\work\\ALPHA"), std::nullopt);
    EXPECT_EQ(listed_repository_to_open(list, 2, "C:\\Work\\Alpha"), "D:\\gamma");

    using V = ViewMode;
    // A toggle goes to its own view from anywhere else and back to Source when that view is
    // already showing. The previous view isn't remembered: Split to Preview and then Preview again
    // ends in Source, not in Split.
    EXPECT_EQ(toggled_view(V::Source, V::Preview), V::Preview);
    EXPECT_EQ(toggled_view(V::Split, V::Preview), V::Preview);
    EXPECT_EQ(toggled_view(V::Preview, V::Preview), V::Source);
    EXPECT_EQ(toggled_view(V::Split, V::Split), V::Source);
    EXPECT_EQ(toggled_view(V::Preview, V::Split), V::Split);

    // Only Open switches to All. From Done the toggle goes to Open, because Done is not a state in
    // which finished items are hidden.
    EXPECT_EQ(hide_done_filter(ItemFilter::Done), ItemFilter::Open);
    EXPECT_EQ(hide_done_filter(ItemFilter::Open), ItemFilter::All);
    EXPECT_EQ(hide_done_filter(ItemFilter::All), ItemFilter::Open);
    EXPECT_EQ(filter_from_combo_index(1), ItemFilter::Open);
    EXPECT_EQ(filter_from_combo_index(2), ItemFilter::Done);
    // An index outside the list falls back to All, so a combo box without a selection hides
    // nothing.
    EXPECT_EQ(filter_from_combo_index(-1), ItemFilter::All);
    EXPECT_EQ(filter_from_combo_index(7), ItemFilter::All);

    // The first flag is enough here with the others clear. The second one attaches only while the
    // third is clear: the same paste gives true without the third flag and false with it.
    EXPECT_TRUE(paste_attaches(true, false, false));
    EXPECT_TRUE(paste_attaches(false, true, false));
    EXPECT_FALSE(paste_attaches(false, true, true));
    EXPECT_FALSE(paste_attaches(false, false, false));

    const std::string about = about_text();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(about.rfind("Quorbel", 0), 0u);
    EXPECT_NE(about.find("Third-Party Licenses"), std::string::npos);
}

TEST(Banner, TheFirstConditionThatHoldsChoosesItAndItsTexts) {
    using B = BannerKind;
    // Each row leaves later conditions true to prove the order: SetUp, MovePlans, WebViewMissing,
    // Notice, None. In the fourth row the first flag is clear, so the second and third no longer
    // count and the missing runtime is shown. The third and fifth rows differ only in the number,
    // 3 against 2, and that alone decides between WebViewMissing and Notice.
    const struct {
        BannerInputs in;
        B expected;
    } cases[] = {
        {{true, true, true, 3, true}, B::SetUp},
        {{true, false, true, 3, true}, B::MovePlans},
        {{true, false, false, 3, true}, B::WebViewMissing},
        {{false, true, true, 3, false}, B::WebViewMissing},
        {{true, false, false, 2, true}, B::Notice},
        {{false, false, false, 1, false}, B::None},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_banner(c.in), c.expected);

    EXPECT_EQ(banner_text(B::SetUp),
              "This repo has no spec.md or .plans folder yet. Set Up creates spec.md and .plans/ "
              "with features, bugs and tasks.");
    EXPECT_EQ(banner_text(B::MovePlans),
              "This repo keeps its items in plans/. Quorbel now uses .plans/; moving keeps every "
              "item.");
    EXPECT_EQ(banner_text(B::WebViewMissing),
              "The Microsoft Edge WebView2 Runtime is missing, so Preview and Split can't show. "
              "Everything else works.");
    // A notice brings its own text and has no button, so both lookups return an empty string for
    // it.
    EXPECT_EQ(banner_text(B::Notice), "");
    EXPECT_EQ(banner_action_label(B::SetUp), "Set Up");
    EXPECT_EQ(banner_action_label(B::MovePlans), "Move to .plans");
    EXPECT_EQ(banner_action_label(B::WebViewMissing), "Get WebView2");
    EXPECT_EQ(banner_action_label(B::Notice), "");
    EXPECT_EQ(webview2_runtime_link.substr(0, 8), "https://");
    EXPECT_NE(webview2_runtime_link.find("/fwlink/p/?LinkId=2124703"), std::string_view::npos);

    // A new layout is due when the kind changes, or when the text of a notice changes, since that
    // text can have any length. The other kinds have fixed texts, so a differing string is ignored
    // for SetUp.
    EXPECT_TRUE(banner_needs_layout(B::None, "", B::SetUp, ""));
    EXPECT_FALSE(banner_needs_layout(B::SetUp, "x", B::SetUp, "y"));
    EXPECT_TRUE(banner_needs_layout(B::Notice, "one", B::Notice, "two"));
    EXPECT_FALSE(banner_needs_layout(B::Notice, "one", B::Notice, "one"));
}

namespace {

// Fills in only what the decision functions look at. Without the optional arguments, approval and
// status stay unset, which is not the same as false or an empty word.
Item item_of(ItemKind kind, std::string path, std::optional<bool> approved = {},
             std::optional<std::string> status = {}) {
    Item item;
    item.kind = kind;
    item.path = std::move(path);
    item.approved = approved;
    item.status = std::move(status);
    return item;
}

// Lists of items are compared by path, so a failure prints readable names and the order counts
// too.
std::vector<std::string> paths_of(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) out.push_back(item.path);
    return out;
}

}  // namespace

TEST(ItemCommands, ActionTargetsFollowSelectionFocusAndTheOpenItem) {
    const Item a = item_of(ItemKind::Feature, "a.md");
    const Item b = item_of(ItemKind::Bug, "b.md");
    const Item plain = item_of(ItemKind::Unknown, "notes.md");
    const Item open = item_of(ItemKind::Task, "open.md");
    using P = std::vector<std::string>;
    // One selected item gives way to the open item unless the list has the focus, which is the
    // second argument. Two or more selected items win even without it, and with no item open the
    // selection is used. Items of Unknown kind are dropped afterwards, so a selection of only
    // notes.md leaves an empty list rather than falling back to open.md.
    EXPECT_EQ(paths_of(choose_action_targets({a}, false, open)), P{"open.md"});
    EXPECT_EQ(paths_of(choose_action_targets({a}, true, open)), P{"a.md"});
    EXPECT_EQ(paths_of(choose_action_targets({a, plain, b}, false, open)), (P{"a.md", "b.md"}));
    EXPECT_EQ(paths_of(choose_action_targets({a}, false, std::nullopt)), P{"a.md"});
    EXPECT_EQ(paths_of(choose_action_targets({}, false, plain)), P{});
    EXPECT_EQ(paths_of(choose_action_targets({plain}, true, open)), P{});

    const Item yes = item_of(ItemKind::Feature, "y.md", true);
    const Item no = item_of(ItemKind::Feature, "n.md", false);
    // The toggle revokes only if there is at least one item and all of them are approved. A mixed
    // selection is approved as a whole, and an item whose approval is unset counts as not
    // approved.
    EXPECT_FALSE(approve_toggle_revokes({}));
    EXPECT_FALSE(approve_toggle_revokes({yes, no}));
    EXPECT_FALSE(approve_toggle_revokes({item_of(ItemKind::Bug, "u.md")}));
    EXPECT_TRUE(approve_toggle_revokes({yes, yes}));
}

TEST(ItemCommands, StatusTextsCountInWords) {
    EXPECT_EQ(approval_status_text(true, 1), "Approved for implementation.");
    EXPECT_EQ(approval_status_text(true, 3), "Approved 3 items for implementation.");
    // The short wording is for exactly one item. Zero takes the plural form, as 2 and 3 do.
    EXPECT_EQ(approval_status_text(true, 0), "Approved 0 items for implementation.");
    EXPECT_EQ(approval_status_text(false, 1), "Approval revoked.");
    EXPECT_EQ(approval_status_text(false, 2), "Revoked approval of 2 items.");
    EXPECT_EQ(verified_status_text("verified", 1), "Marked as verified.");
    EXPECT_EQ(verified_status_text("verified", 0), "Marked 0 bugs as verified.");
    EXPECT_EQ(verified_status_text("fixed", 1), "Marked as fixed, not verified.");
    EXPECT_EQ(verified_status_text("fixed", 2), "Marked 2 bugs as not verified.");

    const Item fixed = item_of(ItemKind::Bug, "f.md", {}, "fixed");
    const Item verified = item_of(ItemKind::Bug, "v.md", {}, "verified");
    // One bug that isn't verified yet is enough to move the whole group to "verified". Only when
    // every bug is verified does the command go back to "fixed".
    EXPECT_EQ(verify_target_status({fixed, verified}), "verified");
    EXPECT_EQ(verify_target_status({verified, verified}), "fixed");

    Item created = item_of(ItemKind::Task, ".plans/tasks/TASK-0001/README.md");
    created.plans_folder = ".plans/tasks";
    EXPECT_EQ(created_status_text(created), "Created  in .plans/tasks.");
    created.id = "TASK-0001";
    EXPECT_EQ(created_status_text(created), "Created TASK-0001 in .plans/tasks.");

    // The index counts within the words of that kind. Bugs have a word at index 4 and tasks don't,
    // while an Unknown item has none even at 0, so callers must be ready for an empty result.
    EXPECT_EQ(status_word_at(ItemKind::Bug, 4), "verified");
    EXPECT_EQ(status_word_at(ItemKind::Task, 4), std::nullopt);
    EXPECT_EQ(status_word_at(ItemKind::Unknown, 0), std::nullopt);
    EXPECT_EQ(priority_word_at(3), "critical");
    EXPECT_EQ(priority_word_at(4), std::nullopt);
    EXPECT_EQ(item_kind_label(ItemKind::Feature), "Feature");
    EXPECT_EQ(item_filter_pref(ItemFilter::Done), "done");
}

TEST(RepoCommands, SetUpSaysWhatItCreated) {
    SetUpResult both;
    // Empty entries are enough: the text depends on whether folders and a spec were created, not
    // on what the entries contain.
    both.created_folders.resize(4);
    both.new_spec = SpecEntry{};
    SetUpResult spec_only;
    spec_only.new_spec = SpecEntry{};
    SetUpResult plans_only;
    plans_only.created_folders.resize(4);
    EXPECT_EQ(set_up_status_text(both),
              "Set Up created spec.md and .plans/ with features, bugs and tasks.");
    EXPECT_EQ(set_up_status_text(spec_only), "Set Up created spec.md.");
    EXPECT_EQ(set_up_status_text(plans_only),
              "Set Up created .plans/ with features, bugs and tasks.");
    EXPECT_EQ(set_up_status_text(SetUpResult{}),
              "This repository is already set up: it has a spec.md and a plans folder.");
}

TEST(RepoCommands, TheDuplicatesQuestionListsEveryGroup) {
    const std::vector<DuplicateGroup> groups = {{"BUG-0001", {"a.md", "b.md"}},
                                                {"FEAT-0002", {"c.md", "d.md", "e.md"}}};
    // The question gives each id with the number of its copies and leaves the paths out: two paths
    // under BUG-0001 become "(2 items)".
    EXPECT_EQ(duplicates_question(groups),
              "These ids are used more than once:\n\nBUG-0001 (2 items)\nFEAT-0002 (3 items)\n\n"
              "Give every copy except the oldest a new id?");
}

TEST(RepoCommands, MovingPlansRenamesTheFolderOrRefuses) {
    {
        TempDir dir;
        write_file(dir / "plans/features/FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
        const auto moved = move_legacy_plans(*open_repo(dir.path()));
        ASSERT_TRUE(moved) << moved.error().message;
        EXPECT_EQ(moved->path, ".plans");
        EXPECT_TRUE(fs::exists(dir / ".plans/features/FEAT-0001-a.md"));
        EXPECT_FALSE(fs::exists(dir / "plans"));
    }
    {
        TempDir dir;
        write_file(dir / "plans/features/FEAT-0001-a.md", item_text("FEAT-0001", "feature"));
        // Even an empty .plans folder blocks the move. Nothing is merged, and the old folder must
        // still be complete after the refusal.
        fs::create_directories(dir / ".plans");
        const auto moved = move_legacy_plans(*open_repo(dir.path()));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().kind, RepoErrorKind::AlreadyExists);
        // The escapes are the UTF-8 bytes of the curly quotes U+201C and U+201D, which keeps the
        // expected text independent of the source file's encoding.
        EXPECT_EQ(moved.error().message,
                  "\xE2\x80\x9C.plans\xE2\x80\x9D already exists. Move the items across by hand.");
        EXPECT_TRUE(fs::exists(dir / "plans/features/FEAT-0001-a.md"));
    }
    {
        TempDir dir;
        // A folder that is merely called plans, here with a build script in it, is not taken for a
        // plans folder and must stay where it is.
        write_file(dir / "plans/build.py", "x");
        const auto moved = move_legacy_plans(*open_repo(dir.path()));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().kind, RepoErrorKind::NotFound);
        EXPECT_EQ(moved.error().message,
                  "There is no \xE2\x80\x9Cplans\xE2\x80\x9D quorbel folder to move.");
        EXPECT_TRUE(fs::exists(dir / "plans/build.py"));
    }
}

TEST(RepoCommands, RenumberingGivesANewIdAndRenamesAMatchingFolder) {
    // Fixes today's date before anything is renumbered, so the expected "updated" line can be
    // written out in full.
    ScopedEnv day("QUORBEL_TODAY", "2026-12-01");
    TempDir dir;
    write_file(dir / ".plans/features/FEAT-0001-search/README.md",
               "---\nid: FEAT-0001\ntype: feature\nupdated: 2026-01-01\n---\n# Search\n");
    // This copy has the same id, but its folder name doesn't contain it.
    write_file(dir / ".plans/features/other-name/README.md",
               "---\nid: FEAT-0001\ntype: feature\n---\n# Other\n");
    write_file(dir / ".plans/misc/.quorbel.toml", "kind = \"mixed\"\n");
    write_file(dir / ".plans/misc/notes.md", "---\ntitle: Notes\n---\n");
    const Repo repo = *open_repo(dir.path());

    const auto renamed = renumber_item(repo, ".plans/features/FEAT-0001-search/README.md");
    ASSERT_TRUE(renamed) << renamed.error().message;
    ASSERT_TRUE(renamed->id);
    // The new id isn't predicted, only that it differs and keeps the FEAT- prefix. The checks
    // below build their paths from the returned value.
    EXPECT_NE(*renamed->id, "FEAT-0001");
    EXPECT_EQ(renamed->id->rfind("FEAT-", 0), 0u);
    EXPECT_EQ(renamed->item_folder, ".plans/features/" + *renamed->id + "-search");
    EXPECT_FALSE(fs::exists(dir / ".plans/features/FEAT-0001-search"));
    const std::string text =
        *read_file(dir / (".plans/features/" + *renamed->id + "-search/README.md"));
    // Only the id and the updated date may change; the other lines come back byte for byte.
    EXPECT_EQ(text,
              "---\nid: " + *renamed->id + "\ntype: feature\nupdated: 2026-12-01\n---\n# Search\n");

    const auto kept = renumber_item(repo, ".plans/features/other-name/README.md");
    ASSERT_TRUE(kept) << kept.error().message;
    // The folder is renamed only if its name carries the old id, so other-name stays although the
    // item gets a new one.
    EXPECT_EQ(kept->item_folder, ".plans/features/other-name");
    EXPECT_NE(kept->id, std::optional<std::string>("FEAT-0001"));

    // notes.md has no type and its folder is marked as mixed, so there is no kind from which an id
    // prefix could be chosen.
    const auto unknown = renumber_item(repo, ".plans/misc/notes.md");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(unknown.error().message, "The item's type isn't known, so it can't get an id.");
}
