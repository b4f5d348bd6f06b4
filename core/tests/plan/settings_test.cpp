/*
 * Checks where the settings folder is looked for and how two TOML files in it, config.toml and
 * repos.toml, are loaded and saved. Most tests write or save a file, load it again and compare
 * either the values or the exact text, so the sorted layout of a saved file is pinned down too.
 * Loading never fails: a missing or faulty file yields default values, whereas saving returns an
 * error when the text isn't valid Unicode or the folder can't be made. The fixture points the
 * settings variable at a fresh temporary folder, which every test that touches a file depends on.
 */
#include "plan/settings.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdio>

#include "test_util.h"

namespace fs = std::filesystem;
using testutil::ScopedEnv;

namespace {

// The members are initialised in the order they are declared, and each one needs the one above it:
// `dir` is built from `temp`, and the variable from `dir`. The "settings" folder itself is not
// created here, so a test can see what happens before the first save.
class SettingsTest : public testing::Test {
  protected:
    testutil::TempDir temp;
    fs::path dir = temp / "settings";
    ScopedEnv config{"QUORBEL_CONFIG_DIR", dir.string()};

    fs::path config_toml() const { return dir / "config.toml"; }
    fs::path repos_toml() const { return dir / "repos.toml"; }
};

// The exact text that saving the defaults must give: keys in alphabetical order, and whole-number
// weights written with ".0" so that they stay TOML floats. It is compared byte for byte.
constexpr const char* kDefaultConfig =
    "blend_input_weight = 3.0\n"
    "blend_output_weight = 1.0\n"
    "expand_instruction = \"Expand this spec. Ask any questions in an interactive manner to "
    "clarify.\"\n"
    "model = \"auto\"\n"
    "web_access = true\n";

// Compares the weights exactly, without a tolerance, because a saved double must read back as the
// same value. A field added to Settings has to be added here as well, or these tests won't notice
// when it is lost.
bool same_settings(const Settings& a, const Settings& b) {
    return a.model == b.model && a.web_access == b.web_access &&
           a.blend_input_weight == b.blend_input_weight &&
           a.blend_output_weight == b.blend_output_weight &&
           a.expand_instruction == b.expand_instruction;
}

// A TOML basic string with every character that might need it written as an escape.
std::string toml_basic(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative,
        // count as less than 0x20 and be escaped. Bytes from 0x80 up go through as they are, which
        // keeps UTF-8 letters whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// The settings variable wins if it holds text, and is used as it stands, even when relative. Next
// comes APPDATA with fixed subfolders, then a folder under the system's temporary directory. An
// empty variable counts the same as an unset one at both steps.
TEST(ConfigDir, FollowsTheEnvironment) {
    const fs::path temp = fs::temp_directory_path();
    struct Case {
        // No value means that the variable is unset, which is a different case from an empty
        // string.
        std::optional<std::string> config_dir;
        std::optional<std::string> appdata;
        fs::path expected;
    };
    // The last row holds a byte that can't occur in UTF-8. Such a value is passed over in favour
    // of APPDATA instead of being used as a path, and the row is left out on Windows.
    const Case cases[] = {
        {"relative/settings", "/appdata", fs::path("relative/settings")},
        {"", "/appdata", fs::path("/appdata") / "Marnivex" / "Quorbel" / "config"},
        {std::nullopt, "/appdata", fs::path("/appdata") / "Marnivex" / "Quorbel" / "config"},
        {std::nullopt, "", temp / "quorbel"},
        {"", std::nullopt, temp / "quorbel"},
#ifndef _WIN32
        {"bad-\xff-bytes", "/appdata", fs::path("/appdata") / "Marnivex" / "Quorbel" / "config"},
#endif
    };
    for (const Case& c : cases) {
        // Both variables are set in every round, since either may already exist where the tests
        // run and would change the answer.
        ScopedEnv config("QUORBEL_CONFIG_DIR", c.config_dir);
        ScopedEnv appdata("APPDATA", c.appdata);
        EXPECT_EQ(config_dir(), c.expected) << c.config_dir.value_or("(unset)");
    }
}

TEST_F(SettingsTest, NoFolderGivesDefaultsAndTheFirstSaveCreatesIt) {
    EXPECT_TRUE(same_settings(load_settings(), default_settings()));
    const RepoPrefs prefs = load_repo_prefs("/some/repo");
    EXPECT_EQ(prefs.filter, "");
    EXPECT_EQ(prefs.split_fraction, 0.0);
    // Loading must not leave anything behind, so the folder is still missing after both loads.
    // Only the save below creates it.
    EXPECT_FALSE(fs::exists(dir));

    ASSERT_TRUE(save_settings(default_settings()));
    EXPECT_EQ(testutil::read_file(config_toml()), kDefaultConfig);
    ASSERT_TRUE(save_repo_prefs("/some/repo", {"open", 0.25}));
    EXPECT_TRUE(fs::exists(repos_toml()));
}

TEST_F(SettingsTest, LoadsWhatTheFileHolds) {
    struct Case {
        const char* text;
        Settings expected;
    };
    // Each expected value starts from the defaults and changes just the fields that its file sets,
    // so a key missing from the file is expected to keep its default.
    Settings web_off;
    web_off.web_access = false;
    Settings integer_weight;
    integer_weight.blend_input_weight = 2.0;
    // Blank texts are loaded as they are stored. What a blank means is settled later, by
    // is_auto_model and expand_instruction_text.
    Settings blanks;
    blanks.model = "";
    blanks.expand_instruction = "  ";
    Settings all;
    all.model = "vendor/model:free";
    all.web_access = false;
    all.blend_input_weight = 0.5;
    all.blend_output_weight = 7.25;
    all.expand_instruction = "Line one\nline two";
    // An integer is accepted for a weight, and unknown keys are ignored, even a `model` of the
    // wrong type inside another table. The faulty rows mostly carry `web_access = false` so that
    // they can tell a full reset from a partial one: if only the bad key fell back, web access
    // would stay off and the row would fail.
    const Case cases[] = {
        {"web_access = false\n", web_off},
        {"blend_input_weight = 2\n", integer_weight},
        {"model = \"\"\nexpand_instruction = \"  \"\n", blanks},
        {"model = 'vendor/model:free'\nweb_access = false\nblend_input_weight = 0.5\n"
         "blend_output_weight = 7.25\nexpand_instruction = \"\"\"Line one\nline two\"\"\"\n",
         all},
        {"mine = { a = 1 }\n[table]\nmodel = 5\n", Settings{}},
        // Anything wrong gives all the defaults, web access on although the file said off.
        {"web_access = false\nmodel = 5\n", Settings{}},
        {"web_access = \"false\"\n", Settings{}},
        {"web_access = false\nblend_output_weight = \"1\"\n", Settings{}},
        {"web_access = false\nexpand_instruction = [\"x\"]\n", Settings{}},
        {"web_access = false\nweb_access = false\n", Settings{}},
        {"web_access = false\nmodel = \"unterminated\n", Settings{}},
        {"web_access = false\nmodel = \"\xff\"\n", Settings{}},
        {"", Settings{}},
    };
    for (const Case& c : cases) {
        testutil::write_file(config_toml(), c.text);
        const Settings loaded = load_settings();
        EXPECT_TRUE(same_settings(loaded, c.expected)) << c.text;
    }
}

TEST_F(SettingsTest, SaveKeepsOtherKeysAndSortsThem) {
    // `model` has the wrong type here, which makes loading fall back to defaults but must not stop
    // a save from keeping the other keys. `aaa` comes after the [a_table] header, so it belongs to
    // that table and not to the top level.
    testutil::write_file(config_toml(),
                         "# my notes\n"
                         "zebra = \"stripes\"\n"
                         "model = 5\n"
                         "[tools]\n"
                         "editor = \"vim\"\n"
                         "[a_table]\n"
                         "x = 1979-05-27\n"
                         "\n"
                         "aaa = 1\n");
    Settings settings;
    settings.model = "  auto  ";
    settings.web_access = false;
    settings.blend_input_weight = 2.0;
    ASSERT_TRUE(save_settings(settings));
    // Plain keys come before the tables because a key written after a header would become part of
    // that table. Each level is sorted on its own, the date stays a date, and the comment from the
    // old file is lost.
    EXPECT_EQ(testutil::read_file(config_toml()),
              "blend_input_weight = 2.0\n"
              "blend_output_weight = 1.0\n"
              "expand_instruction = \"Expand this spec. Ask any questions in an interactive "
              "manner to clarify.\"\n"
              "model = \"  auto  \"\n"
              "web_access = false\n"
              "zebra = \"stripes\"\n"
              "\n"
              "[a_table]\n"
              "aaa = 1\n"
              "x = 1979-05-27\n"
              "\n"
              "[tools]\n"
              "editor = \"vim\"\n");
    EXPECT_TRUE(same_settings(load_settings(), settings));
}

TEST_F(SettingsTest, ABrokenFileLoadsAsDefaultsAndIsReplacedOnlyBySaving) {
    // The last line breaks the syntax, so the whole file is unreadable and the valid lines before
    // it can't be used either. That is why `user_key` doesn't survive the save further down,
    // unlike the foreign keys of a file that parses.
    const std::string broken = "model = \"x\"\nuser_key = 1\n[[[\n";
    testutil::write_file(config_toml(), broken);
    EXPECT_TRUE(same_settings(load_settings(), default_settings()));
    EXPECT_EQ(testutil::read_file(config_toml()), broken);

    ASSERT_TRUE(save_settings(default_settings()));
    EXPECT_EQ(testutil::read_file(config_toml()), kDefaultConfig);
}

TEST_F(SettingsTest, BrokenFilesWithLettersAboveAsciiLoadAsDefaults) {
    // toml++ reached __builtin_unreachable() on some letters (U+048C, U+021A) where TOML allows
    // none, and on those inside a string once an error came before it.
    for (const char* text : {"\xD2\x8C[F", "model = \"a\" \xD2\x8C\n", "\xC3\xA4 = 1\n",
                             "x = 0910200eo\\\\Q\ny = \"\xC8\x9A\"\n", "model = \"\xC8\x9A\n",
                             "model = \"\\\xC3\xA4\"\n", "model = '\xC8\x9A"}) {
        // Reaching the comparison is half of the test, since a crash in the parser would end the
        // whole test program. Each text is tried as both files, and both must come back as if
        // empty.
        testutil::write_file(config_toml(), text);
        EXPECT_TRUE(same_settings(load_settings(), default_settings())) << text;
        testutil::write_file(repos_toml(), text);
        EXPECT_EQ(load_repo_prefs("/r").filter, "") << text;
    }
}

TEST_F(SettingsTest, LettersAboveAsciiInStringsAndCommentsReadBack) {
    // In a literal string a backslash is an ordinary character, so `\n` stays two characters. A
    // line break right after an opening triple quote is dropped, and in a basic string a backslash
    // at the end of a line swallows the break and the spaces after it, which joins the fourth case
    // into one word. The last case has a quoted key with such a letter, which is valid although
    // the bare one isn't.
    const struct {
        const char* text;
        const char* model;
    } cases[] = {
        {"# \xC3\xA4 in a comment\nmodel = \"\xD2\x8C \\\" '''\"\n", "\xD2\x8C \" '''"},
        {"model = '\xD0\xBA \\ \"q\" \xF0\x9F\x98\x80'\n", "\xD0\xBA \\ \"q\" \xF0\x9F\x98\x80"},
        {"model = '''\n\xC8\x9A \"\"\" \\n'''\n", "\xC8\x9A \"\"\" \\n"},
        {"model = \"\"\"\n\xD2\x8C\\\n  x\"\"\"\n", "\xD2\x8Cx"},
        {"'\xC3\xA4' = 1\nmodel = \"\xC3\xA4\"\n", "\xC3\xA4"},
    };
    for (const auto& c : cases) {
        testutil::write_file(config_toml(), c.text);
        EXPECT_EQ(load_settings().model, c.model) << c.text;
    }
}

TEST_F(SettingsTest, TextsReadBackExactly) {
    Settings settings;
    settings.model = "quote \" backslash \\ tab \t bell \x07 del \x7f ключ 😀";
    // Starts with a line break, which a multi-line TOML string would drop if it were written
    // straight after the opening quotes, and holds both kinds of triple quote, so neither
    // multi-line form can carry it unescaped.
    settings.expand_instruction = "\nfirst line\r\nsecond '''\"\"\" line\n";
    // 0.1 has no exact binary form and compares equal only if enough digits are written. The
    // negative weight below shows that neither saving nor loading limits the range.
    settings.blend_input_weight = 0.1;
    settings.blend_output_weight = -1e300;
    ASSERT_TRUE(save_settings(settings));
    EXPECT_TRUE(same_settings(load_settings(), settings));
}

TEST_F(SettingsTest, SaveRefusesTextThatIsNotUnicodeAndKeepsTheFile) {
    // A good file is put in place first, so that the last check can show that the refused save
    // left it untouched.
    ASSERT_TRUE(save_settings(default_settings()));
    Settings settings;
    // The byte 0xFF never occurs in UTF-8. If it were written, the next load would reject the file
    // and every setting would fall back to its default.
    settings.model = "bad \xff byte";
    auto saved = save_settings(settings);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(testutil::read_file(config_toml()), kDefaultConfig);
}

TEST_F(SettingsTest, SaveReportsAnUnwritableFolder) {
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the user has. Taking away write permission wouldn't stop an administrator.
    testutil::write_file(temp / "a-file", "x");
    ScopedEnv unwritable("QUORBEL_CONFIG_DIR", (temp / "a-file" / "settings").string());
    auto saved = save_settings(default_settings());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, RepoErrorKind::Io);
    EXPECT_FALSE(save_repo_prefs("/r", {}));
}

TEST(IsAutoModel, BlankOrAutoInAnyCase) {
    // The whole text must match once the blanks around it are gone, so "auto:free" is a model
    // name. The trimming covers Unicode spaces too, here U+3000 and U+00A0. That literal is split
    // because `\x80` followed by the "a" of "auto" would be read as one longer hex escape.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"   ", true},
        {"auto", true},
        {"AUTO", true},
        {"AuTo", true},
        {"  auto \t\n", true},
        {"\xE3\x80\x80"
         "auto\xC2\xA0",
         true},
        {"autox", false},
        {"auto:free", false},
        {"au to", false},
        {"openai/gpt-4o", false},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(is_auto_model(model), expected) << model;
}

TEST(ExpandInstructionText, TrimsOrFallsBackToTheDefault) {
    // Only the ends are trimmed, including Unicode blanks such as U+2003 and U+2029; the line
    // break between "One" and "two" stays. Text with nothing left after trimming gives the
    // default.
    const std::pair<const char*, const char*> cases[] = {
        {"  Dig deeper.\r\n", "Dig deeper."},
        {"\xE2\x80\x83One\ntwo\xE2\x80\xA9", "One\ntwo"},
        {"", "Expand this spec. Ask any questions in an interactive manner to clarify."},
        {" \t\n ", "Expand this spec. Ask any questions in an interactive manner to clarify."},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(expand_instruction_text(stored), expected);
    EXPECT_EQ(std::string(kDefaultExpandInstruction).size(), 72u);
}

TEST_F(SettingsTest, RepoPrefsKeepOtherRepositoriesInKeyOrder) {
    // The repositories are saved out of order, and the first one twice. The second save must
    // replace its table rather than add another, and "/" sorts before "C" because keys are ordered
    // by their bytes.
    ASSERT_TRUE(save_repo_prefs("/home/me/zeta", {"done", 0.5}));
    ASSERT_TRUE(save_repo_prefs("C:\\Users\\me\\My Plans", {"all", 0.0}));
    ASSERT_TRUE(save_repo_prefs("/home/me/alpha", {"", 0.625}));
    ASSERT_TRUE(save_repo_prefs("/home/me/zeta", {"open", 0.5}));
    EXPECT_EQ(testutil::read_file(repos_toml()),
              "[repos.\"/home/me/alpha\"]\n"
              "filter = \"\"\n"
              "split_fraction = 0.625\n"
              "\n"
              "[repos.\"/home/me/zeta\"]\n"
              "filter = \"open\"\n"
              "split_fraction = 0.5\n"
              "\n"
              "[repos.\"C:\\\\Users\\\\me\\\\My Plans\"]\n"
              "filter = \"all\"\n"
              "split_fraction = 0.0\n");
    EXPECT_EQ(load_repo_prefs("/home/me/zeta").filter, "open");
    EXPECT_EQ(load_repo_prefs("C:\\Users\\me\\My Plans").filter, "all");
    EXPECT_EQ(load_repo_prefs("/home/me/alpha").split_fraction, 0.625);
    // Paths are matched as exact text: other letter case or a trailing slash makes a different
    // key, which gets the default values.
    EXPECT_EQ(load_repo_prefs("/HOME/me/alpha").split_fraction, 0.0);
    EXPECT_EQ(load_repo_prefs("/home/me/alpha/").split_fraction, 0.0);
}

TEST_F(SettingsTest, RepoPrefsReadOnlyTheirOwnKeys) {
    // Holds keys that aren't preferences at both levels, an integer where a fraction is expected,
    // and an entry without a fraction.
    testutil::write_file(repos_toml(),
                         "version = 2\n"
                         "[repos.'/r']\n"
                         "filter = \"done\"\n"
                         "split_fraction = 1\n"
                         "colour = \"red\"\n"
                         "[repos.'/only-filter']\n"
                         "filter = \"open\"\n");
    EXPECT_EQ(load_repo_prefs("/r").filter, "done");
    EXPECT_EQ(load_repo_prefs("/r").split_fraction, 1.0);
    EXPECT_EQ(load_repo_prefs("/only-filter").split_fraction, 0.0);

    ASSERT_TRUE(save_repo_prefs("/new", {"all", 0.5}));
    // Unlike config.toml, this file is rebuilt from the known values alone: `version` and `colour`
    // disappear, and the missing fraction is written out as 0.0.
    EXPECT_EQ(testutil::read_file(repos_toml()),
              "[repos.\"/new\"]\n"
              "filter = \"all\"\n"
              "split_fraction = 0.5\n"
              "\n"
              "[repos.\"/only-filter\"]\n"
              "filter = \"open\"\n"
              "split_fraction = 0.0\n"
              "\n"
              "[repos.\"/r\"]\n"
              "filter = \"done\"\n"
              "split_fraction = 1.0\n");
}

TEST_F(SettingsTest, ABrokenReposFileCountsAsEmpty) {
    // One bad entry spoils the whole file, so the valid "/other" is lost even when the mistake is
    // in "/r". The cases cover wrong types at each level, a duplicate key and broken syntax.
    const char* broken[] = {
        "repos = 1\n",
        "[repos.'/other']\nfilter = \"all\"\n[repos.'/r']\nfilter = 1\n",
        "[repos.'/other']\nfilter = \"all\"\n[repos.'/r']\nsplit_fraction = \"half\"\n",
        "[repos]\n'/other' = \"all\"\n",
        "[repos.'/other']\nfilter = \"all\"\nfilter = \"open\"\n",
        "[repos.'/other']\nfilter = \"all\"\n[repos.'/r'\n",
    };
    for (const char* text : broken) {
        testutil::write_file(repos_toml(), text);
        EXPECT_EQ(load_repo_prefs("/other").filter, "") << text;
        // Saving over such a file succeeds and starts from nothing, so "/r" is the only entry
        // afterwards.
        ASSERT_TRUE(save_repo_prefs("/r", {"open", 0.5}));
        EXPECT_EQ(testutil::read_file(repos_toml()),
                  "[repos.\"/r\"]\nfilter = \"open\"\nsplit_fraction = 0.5\n")
            << text;
    }
}

TEST_F(SettingsTest, RepoKeysReadBackExactly) {
    // An empty key is allowed. Dots would split an unquoted key into nested tables, and
    // backslashes, quotes and line breaks need escaping inside a quoted one.
    const std::string keys[] = {"",
                                "plain",
                                "C:\\\"quoted\"\\ä",
                                "o'brien/x",
                                "a.b.c",
                                "\\\\server\\share\\repo",
                                "/home/me/new\nline"};
    // All keys are saved before any is read, so a save that damages an earlier entry is caught.
    // Each filter carries its index to reveal mixed-up entries, and 0.1 * 3 gives
    // 0.30000000000000004, which needs all its digits.
    for (std::size_t i = 0; i < std::size(keys); ++i)
        ASSERT_TRUE(save_repo_prefs(keys[i], {"f" + std::to_string(i), 0.1 * double(i)}));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const RepoPrefs prefs = load_repo_prefs(keys[i]);
        EXPECT_EQ(prefs.filter, "f" + std::to_string(i)) << keys[i];
        EXPECT_EQ(prefs.split_fraction, 0.1 * double(i)) << keys[i];
    }
}

TEST_F(SettingsTest, KeysWithQuotesAndBreaksAreKeptBySaving) {
    // toml++'s writer put such keys in literal quotes, which can't hold them: the file never
    // read back, so every later save failed.
    const std::string keys[] = {"it's",     "tab\there", "line\nbreak",        "cr\rx",
                                "bell\x07", "del\x7f",   "\"quoted\" \\ back", "ключ"};
    for (const std::string& key : keys) {
        // The key is written with escapes by the test's own helper, so the starting file doesn't
        // depend on the writer being tested.
        testutil::write_file(config_toml(), toml_basic(key) + " = 1\n");
        ASSERT_TRUE(save_settings(default_settings())) << key;
        const auto text = testutil::read_file(config_toml());
        ASSERT_TRUE(text);
        // Settings doesn't expose foreign keys, so the saved file is parsed directly. Comparing
        // loaded settings wouldn't be enough, because an unreadable file gives the defaults as
        // well.
        auto table = toml::parse(*text);
        ASSERT_NE(table.get(key), nullptr) << *text;
        EXPECT_EQ(table.get(key)->value_or<std::int64_t>(0), 1) << *text;
        EXPECT_TRUE(same_settings(load_settings(), default_settings())) << key;

        // repos.toml is not reset between rounds, so each save also has to rewrite the awkward
        // keys of the rounds before it. The prefix adds an apostrophe and backslashes to every one
        // of them.
        ASSERT_TRUE(save_repo_prefs("C:\\Users\\O'Brien\\" + key, {"open", 0.75})) << key;
        EXPECT_EQ(load_repo_prefs("C:\\Users\\O'Brien\\" + key).filter, "open") << key;
        EXPECT_EQ(load_repo_prefs("C:\\Users\\O'Brien\\" + key).split_fraction, 0.75) << key;
    }
}
