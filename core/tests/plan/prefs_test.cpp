/*
 * Covers the window preferences file: its exact text, the strict parser and the favorites list.
 * The fixture points the configuration folder at a temporary one, so saving and loading there goes
 * through a real file, while the parser and favorites tests work on values in memory. The parser
 * either returns a complete set of preferences or refuses the text as a whole, and loading turns a
 * refusal into the defaults. Saving writes the known keys in a fixed order.
 */
#include "plan/prefs.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace fs = std::filesystem;
using testutil::ScopedEnv;

namespace {

// Members are built in the order they are declared: dir needs temp, and config needs dir.
// Reordering them would read a member before it exists. They are destroyed in reverse, so config
// goes before the folder it names.
class PrefsTest : public testing::Test {
  protected:
    testutil::TempDir temp;
    fs::path dir = temp / "settings";
    ScopedEnv config{"QUORBEL_CONFIG_DIR", dir.string()};
};

// Compared byte for byte, so key order, the two-space indentation and the missing newline after
// the last brace all count.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"favorites\": [],\n"
    "  \"recents\": [],\n"
    "  \"sidebar_width\": 240,\n"
    "  \"list_width\": 360,\n"
    "  \"assistant_width\": 360,\n"
    "  \"assistant_visible\": false,\n"
    "  \"view\": \"source\",\n"
    "  \"window\": null,\n"
    "  \"maximized\": false,\n"
    "  \"reopen_last_repo\": true,\n"
    "  \"composer_height\": 120\n"
    "}";

}  // namespace

TEST_F(PrefsTest, SavesTheDefaultsInTheFixedLayout) {
    EXPECT_EQ(prefs_path(), dir / "windows-app.json");
    save_prefs(default_prefs());
    EXPECT_EQ(testutil::read_file(prefs_path()), kDefaultFile);
}

TEST_F(PrefsTest, SavesEveryFieldAndReadsItBack) {
    Prefs prefs;
    prefs.favorites = {"C:\\Users\\me\\plans", "/home/me/\"quoted\""};
    prefs.recents = {"tab\there\x01", "ключ 😀"};
    prefs.sidebar_width = -5;
    prefs.list_width = 2147483647;
    // Written as a subtraction because 2147483648 doesn't fit an int even before the minus sign is
    // applied.
    prefs.assistant_width = -2147483647 - 1;
    prefs.assistant_visible = true;
    prefs.view = "split";
    prefs.window = WindowRect{-8, -8, 1936, 1056};
    prefs.maximized = true;
    prefs.reopen_last_repo = false;
    prefs.composer_height = 300;
    save_prefs(prefs);
    EXPECT_EQ(testutil::read_file(prefs_path()),
              "{\n"
              "  \"favorites\": [\n"
              "    \"C:\\\\Users\\\\me\\\\plans\",\n"
              "    \"/home/me/\\\"quoted\\\"\"\n"
              "  ],\n"
              "  \"recents\": [\n"
              "    \"tab\\there\\u0001\",\n"
              "    \"ключ 😀\"\n"
              "  ],\n"
              "  \"sidebar_width\": -5,\n"
              "  \"list_width\": 2147483647,\n"
              "  \"assistant_width\": -2147483648,\n"
              "  \"assistant_visible\": true,\n"
              "  \"view\": \"split\",\n"
              "  \"window\": [\n"
              "    -8,\n"
              "    -8,\n"
              "    1936,\n"
              "    1056\n"
              "  ],\n"
              "  \"maximized\": true,\n"
              "  \"reopen_last_repo\": false,\n"
              "  \"composer_height\": 300\n"
              "}");
    EXPECT_EQ(load_prefs(), prefs);
}

TEST(ParsePrefs, MissingKeysTakeTheirDefaults) {
    struct Case {
        const char* text;
        Prefs expected;
    };
    Prefs one_recent;
    one_recent.recents = {"C:\\repo"};
    Prefs no_window;
    no_window.window = std::nullopt;
    no_window.composer_height = 56;
    // Unknown keys are skipped whatever their type, white space around the object is accepted, and
    // a null window reads as no window.
    const Case cases[] = {
        {"{}", Prefs{}},
        {" {\"recents\": [\"C:\\\\repo\"]} \n", one_recent},
        {"{\"recents\": [\"C:\\\\repo\"], \"theme\": {\"dark\": true}, \"x\": null}", one_recent},
        {"{\"window\": null, \"composer_height\": 56}", no_window},
    };
    for (const Case& c : cases) {
        auto parsed = parse_prefs(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// Whole numbers need integer notation, so 240.0 and 1e2 are refused although their values are
// whole, and 2147483648 is one past the largest int. A repeated key is refused even when both
// values agree. One bad list entry or a fifth window number spoils the whole text.
TEST(ParsePrefs, RefusesAnythingMalformed) {
    const char* cases[] = {
        "",
        "  \n\t",
        "[]",
        "\"text\"",
        "{\"sidebar_width\": 240.5}",
        "{\"sidebar_width\": 240.0}",
        "{\"sidebar_width\": 1e2}",
        "{\"sidebar_width\": 2147483648}",
        "{\"sidebar_width\": -2147483649}",
        "{\"sidebar_width\": \"240\"}",
        "{\"assistant_visible\": 1}",
        "{\"view\": null}",
        "{\"favorites\": null}",
        "{\"favorites\": [\"a\", 1]}",
        "{\"recents\": \"C:\\\\repo\"}",
        "{\"window\": [1, 2, 3]}",
        "{\"window\": [1, 2, 3, 4, 5]}",
        "{\"window\": [1, 2, 3, 4.5]}",
        "{\"window\": {\"x\": 1}}",
        "{\"maximized\": false, \"maximized\": false}",
        "{\"recents\": [], \"recents\": [\"a\"]}",
        "{\"recents\": []} {}",
        "{\"recents\": [],}",
        "// comment\n{}",
        "{\"view\": \"\xff\"}",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_prefs(text)) << text;
}

// Repeats are judged per object: the a in extra and the a in more don't clash, but two in extra
// do, even though extra itself is an unknown key.
TEST(ParsePrefs, ARepeatedKeyInsideAnotherObjectCountsToo) {
    EXPECT_TRUE(parse_prefs("{\"extra\": {\"a\": 1}, \"more\": {\"a\": 2}}"));
    EXPECT_FALSE(parse_prefs("{\"extra\": {\"a\": 1, \"a\": 2}}"));
}

TEST_F(PrefsTest, ABrokenFileGivesDefaultsAndStaysUntilTheNextSave) {
    EXPECT_EQ(load_prefs(), default_prefs());
    // The recents entry is valid, but the fractional width makes the whole file unreadable, so the
    // next load gives plain defaults and not a partly filled result.
    const std::string broken = "{\"recents\": [\"C:\\\\repo\"], \"sidebar_width\": 240.5}";
    testutil::write_file(prefs_path(), broken);
    EXPECT_EQ(load_prefs(), default_prefs());
    // Loading must not write: the broken text stays available to the user until something is
    // saved.
    EXPECT_EQ(testutil::read_file(prefs_path()), broken);
    save_prefs(load_prefs());
    EXPECT_EQ(testutil::read_file(prefs_path()), kDefaultFile);
}

TEST_F(PrefsTest, OtherKeysLoadButAreNotWrittenBack) {
    testutil::write_file(prefs_path(), "{\"someday\": [1, 2], \"composer_height\": 200}");
    Prefs prefs = load_prefs();
    EXPECT_EQ(prefs.composer_height, 200);
    save_prefs(prefs);
    const auto text = testutil::read_file(prefs_path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("someday"), std::string::npos);
    // The line break right after the number shows that composer_height is the last key, with no
    // comma behind it.
    EXPECT_NE(text->find("\"composer_height\": 200\n"), std::string::npos);
}

TEST_F(PrefsTest, AFailedSaveIsSilentAndLeavesNothing) {
    testutil::write_file(temp / "a-file", "x");
    // An ordinary file stands where the parent folder would have to be, so the settings folder
    // can't be created. This override hides the fixture's one until the test ends.
    ScopedEnv unwritable("QUORBEL_CONFIG_DIR", (temp / "a-file" / "settings").string());
    save_prefs(default_prefs());
    EXPECT_EQ(testutil::read_file(temp / "a-file"), "x");
}

// Only A to Z fold, so Ä and ä differ. A trailing separator makes a different path, and an empty
// list doesn't match even an empty path.
TEST(Favorites, ComparePathsIgnoringAsciiCase) {
    const std::vector<std::string> list = {"C:\\Work\\Repo", "/home/Äpfel"};
    EXPECT_TRUE(contains_path_ignore_case(list, "c:\\work\\REPO"));
    EXPECT_TRUE(contains_path_ignore_case(list, "/HOME/Äpfel"));
    EXPECT_FALSE(contains_path_ignore_case(list, "/home/äpfel"));
    EXPECT_FALSE(contains_path_ignore_case(list, "C:\\Work\\Repo\\"));
    EXPECT_FALSE(contains_path_ignore_case({}, ""));
}

TEST(Favorites, ToggleRemovesEveryMatchOrAppends) {
    std::vector<std::string> favorites = {"C:\\Repo", "D:\\other", "c:\\repo"};
    // Both C:\Repo and c:\repo match and go in one call; removing just the first would leave the
    // folder a favorite.
    toggle_favorite(favorites, "C:\\REPO");
    EXPECT_EQ(favorites, std::vector<std::string>{"D:\\other"});
    toggle_favorite(favorites, "E:\\new");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(favorites, (std::vector<std::string>{"D:\\other", "E:\\new"}));
    toggle_favorite(favorites, "d:\\OTHER");
    EXPECT_EQ(favorites, std::vector<std::string>{"E:\\new"});
}
