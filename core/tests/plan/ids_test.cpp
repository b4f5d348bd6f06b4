/*
 * Checks item ids in both directions: generate_item_id draws one and records it in upper case in
 * the allocator's used set, while parse_item_id and id_from_name read one back from a text or a
 * file name. The tests of the drawing rules feed the allocator scripted numbers, so each word and
 * code character can be traced to its draw. The seed tests use the real source instead, whose
 * seeded sequence belongs to a thread, and therefore draw on fresh threads to start at its
 * beginning.
 */
#include "plan/ids.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "test_util.h"

namespace {

// A random source that plays back fixed values.
IdRandomSource scripted(std::deque<std::uint64_t> values) {
    // The lambda owns the values and is mutable because each call takes one off the front. A
    // script must hold at least as many values as the id will draw, since front() needs a
    // non-empty deque.
    return [values = std::move(values)]() mutable {
        const std::uint64_t value = values.front();
        values.pop_front();
        return value;
    };
}

// The allocator is created inside the thread with its default source, so the draw starts that
// thread's sequence. Joining before the return keeps the captured references valid and makes id
// ready to read.
std::string draw_on_fresh_thread(ItemKind kind, const std::unordered_set<std::string>& used) {
    std::string id;
    std::thread([&] {
        IdAllocator allocator;
        allocator.used = used;
        id = generate_item_id(allocator, kind);
    }).join();
    return id;
}

// Returns the raw numbers without the id logic, so a seed's sequence can be compared directly.
std::vector<std::uint64_t> draws_on_fresh_thread(int count) {
    std::vector<std::uint64_t> values;
    std::thread([&] {
        for (int i = 0; i < count; ++i) values.push_back(next_id_random());
    }).join();
    return values;
}

TEST(ItemIds, DrawsWordsAndCodeByIndexModuloTheListSizes) {
    // The draws go to the first word, the second word and then the four code characters, each
    // taken modulo the size of its list. The second row shows the sizes: 99 and 85 wrap to the
    // first words, and 31, 62, 93 and 124 are multiples of the 31 code characters, so the result
    // has the same words and code as six zeros. In the last row, 8 to 11 give ABCD, which has no
    // digit, so four more draws replace the code.
    const struct {
        ItemKind kind;
        std::deque<std::uint64_t> draws;
        std::string expected;
    } cases[] = {
        {ItemKind::Task, {0, 0, 0, 0, 0, 0}, "TASK-able-alpaca-2222"},
        {ItemKind::Bug, {99, 85, 31, 62, 93, 124}, "BUG-able-alpaca-2222"},
        {ItemKind::Feature, {98, 84, 30, 29, 28, 7}, "FEAT-zesty-zebra-ZYX9"},
        {ItemKind::Bug, {5, 49, 5, 17, 0, 18}, "BUG-brave-otter-7K2M"},
        {ItemKind::Task, {52, 50, 22, 2, 24, 21}, "TASK-lucky-owl-R4TQ"},
        // A code without a digit is drawn again, keeping the words.
        {ItemKind::Task, {52, 50, 8, 9, 10, 11, 22, 2, 24, 21}, "TASK-lucky-owl-R4TQ"},
    };
    for (const auto& c : cases) {
        IdAllocator allocator{{}, scripted(c.draws)};
        EXPECT_EQ(generate_item_id(allocator, c.kind), c.expected);
        EXPECT_EQ(allocator.used, std::unordered_set<std::string>{unicode_upper(c.expected)});
    }
}

TEST(ItemIds, RedrawsAnIdAlreadyUsedInAnyCase) {
    // The first six draws give the id that is already in the set. Unlike a code without a digit,
    // this discards the words too, so the next six draws make a whole new id.
    IdAllocator allocator{{"BUG-BRAVE-OTTER-7K2M"},
                          scripted({5, 49, 5, 17, 0, 18, 52, 50, 22, 2, 24, 21})};
    EXPECT_EQ(generate_item_id(allocator, ItemKind::Bug), "BUG-lucky-owl-R4TQ");
    EXPECT_EQ(allocator.used.size(), 2u);
    EXPECT_TRUE(allocator.used.count("BUG-LUCKY-OWL-R4TQ"));
}

TEST(ItemIds, DrawnIdsUseTheAlphabetAndHoldADigit) {
    // Without a seed the ids differ from run to run, so the loop checks properties instead of
    // fixed texts.
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", std::nullopt);
    IdAllocator allocator;
    for (int i = 0; i < 500; ++i) {
        const std::string id = generate_item_id(allocator, ItemKind::Feature);
        const std::string code = id.substr(id.size() - 4);
        EXPECT_EQ(code.find_first_not_of("23456789ABCDEFGHJKMNPQRSTUVWXYZ"), std::string::npos)
            << id;
        EXPECT_NE(code.find_first_of("23456789"), std::string::npos) << id;
        // A drawn id must survive its own parser unchanged. The empty second field marks a word
        // id, which has no number.
        EXPECT_EQ(parse_item_id(id), (ItemId{id, std::nullopt, ItemKind::Feature})) << id;
    }
    // The set merges duplicates, so 500 entries mean that no id was handed out twice.
    EXPECT_EQ(allocator.used.size(), 500u);
}

TEST(IdSeed, RepeatsPerThreadForAPlainDecimalSeed) {
    testutil::ScopedEnv seed("QUORBEL_ID_SEED", "42");
    const std::vector<std::uint64_t> expected = {0xbdd732262feb6e95ull, 0x28efe333b266f103ull,
                                                 0x47526757130f9f52ull};
    EXPECT_EQ(draws_on_fresh_thread(3), expected);
    EXPECT_EQ(draws_on_fresh_thread(3), expected);
    // The first code drawn holds no digit, so this id takes ten draws.
    EXPECT_EQ(draw_on_fresh_thread(ItemKind::Task, {}), "TASK-polite-rabbit-X9YR");
    EXPECT_EQ(draw_on_fresh_thread(ItemKind::Task, {}), "TASK-polite-rabbit-X9YR");
    {
        // A single leading plus is accepted and gives the same sequence. The inner value applies
        // until the block ends.
        testutil::ScopedEnv plus("QUORBEL_ID_SEED", "+42");
        EXPECT_EQ(draws_on_fresh_thread(1)[0], expected[0]);
    }
    // The largest 64-bit number is still a valid seed, so both threads must repeat the same
    // values.
    testutil::ScopedEnv max("QUORBEL_ID_SEED", "18446744073709551615");
    EXPECT_EQ(draws_on_fresh_thread(2), draws_on_fresh_thread(2));
}

TEST(IdSeed, IgnoresASeedThatIsNoPlainDecimalNumber) {
    // A text that isn't accepted gives no seed, so two threads draw different values.
    // 18446744073709551616 is one more than 64 bits can hold, and blanks around the number are not
    // trimmed.
    for (const char* value : {"", " 42", "42 ", "-1", "+", "++1", "4x", "0x10",
                              "18446744073709551616", "99999999999999999999"}) {
        testutil::ScopedEnv seed("QUORBEL_ID_SEED", value);
        EXPECT_NE(draws_on_fresh_thread(2), draws_on_fresh_thread(2)) << value;
    }
}

TEST(ItemIds, KindsCodesAndTexts) {
    EXPECT_EQ(prefix_kind("feat"), ItemKind::Feature);
    EXPECT_EQ(prefix_kind("Bug"), ItemKind::Bug);
    EXPECT_EQ(prefix_kind("TASK"), ItemKind::Task);
    EXPECT_EQ(prefix_kind("FEATURE"), std::nullopt);
    EXPECT_EQ(prefix_kind(""), std::nullopt);
    // Reading is wider than drawing: a code may use 0, 1 or lower case, which generate_item_id
    // never produces, but it still needs a digit.
    for (const char* code : {"0000", "a1b2", "7K2M", "1aaa"}) EXPECT_TRUE(is_valid_id_code(code));
    // The last text is four bytes long but three characters, so a length check alone would let it
    // through.
    for (const char* code : {"ABCD", "AB-1", "ABC12", "AB1", "",
                             "\xC3\xA4"
                             "1b"})
        EXPECT_FALSE(is_valid_id_code(code)) << code;
    // Numbers are padded to at least four digits and longer ones are never cut.
    EXPECT_EQ(numbered_id_text(ItemKind::Feature, 7), "FEAT-0007");
    EXPECT_EQ(numbered_id_text(ItemKind::Feature, 12345), "FEAT-12345");
    EXPECT_EQ(numbered_id_text(ItemKind::Bug, 0), "BUG-0000");
    // Words are lowered and the code is raised, so ids that differ in case get the same text.
    EXPECT_EQ(word_id(ItemKind::Bug, "Brave", "OTTER", "7k2m"),
              (ItemId{"BUG-brave-otter-7K2M", std::nullopt, ItemKind::Bug}));
    EXPECT_EQ(id_prefix(ItemKind::Unknown), "");
    EXPECT_EQ(item_kind_word(ItemKind::Feature), "feature");
}

ItemId numbered(const char* text, std::uint32_t number, ItemKind kind) {
    return ItemId{text, number, kind};
}

ItemId worded(const char* text, ItemKind kind) {
    return ItemId{text, std::nullopt, kind};
}

TEST(ParseItemId, ReadsWordAndLegacyIds) {
    // The result holds the standard text, not the input: "feat-7" becomes FEAT-0007 with the
    // number 7. Blanks around the id are dropped, Unicode ones included. The limit counts digits,
    // not value, so the ten digits of "0000000042" are refused while nine are fine. Text after the
    // id is refused as well, unlike in id_from_name.
    const struct {
        const char* text;
        std::optional<ItemId> expected;
    } cases[] = {
        {" FEAT-0042 ", numbered("FEAT-0042", 42, ItemKind::Feature)},
        {"\xE3\x80\x80"
         "FEAT-0042\t",
         numbered("FEAT-0042", 42, ItemKind::Feature)},
        {"feat-7", numbered("FEAT-0007", 7, ItemKind::Feature)},
        {"BUG-123456789", numbered("BUG-123456789", 123456789, ItemKind::Bug)},
        {"FEAT-0000000042", std::nullopt},
        {"TASK-42x", std::nullopt},
        {"TASK-", std::nullopt},
        {"task-calm-fox-AB12", worded("TASK-calm-fox-AB12", ItemKind::Task)},
        {"bug-Brave-OTTER-7k2m", worded("BUG-brave-otter-7K2M", ItemKind::Bug)},
        {"FEAT-zz-abcdefghijkl-0000", worded("FEAT-zz-abcdefghijkl-0000", ItemKind::Feature)},
        {"TASK-calm-fox-ABCD", std::nullopt},
        {"TASK-calm-fox-AB12-more", std::nullopt},
        {"TASK-c-fox-AB12", std::nullopt},
        {"TASK-calm-abcdefghijklm-AB12", std::nullopt},
        {"TASK-ca1m-fox-AB12", std::nullopt},
        {"FEATURE-calm-fox-AB12", std::nullopt},
        {"EPIC-0001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_item_id(c.text), c.expected) << c.text;
}

TEST(IdFromName, ReadsTheIdAtTheStartOfAFileOrFolderName) {
    // The id must be followed by the end of the name or by a separator, here a dot, hyphen,
    // underscore or space. "BUG-12b.md" fails because a letter follows the digits. The limits on
    // digits and on the code are those of parse_item_id.
    const struct {
        const char* name;
        std::optional<ItemId> expected;
    } cases[] = {
        {"BUG-brave-otter-7K2M.md", worded("BUG-brave-otter-7K2M", ItemKind::Bug)},
        {"FEAT-brave-otter-7K2M-new-login-page",
         worded("FEAT-brave-otter-7K2M", ItemKind::Feature)},
        {"FEAT-brave-otter-7K2M.final.md", worded("FEAT-brave-otter-7K2M", ItemKind::Feature)},
        {"feat-Brave-Otter-7k2m-x.md", worded("FEAT-brave-otter-7K2M", ItemKind::Feature)},
        {"BUG-0012_crash.md", numbered("BUG-0012", 12, ItemKind::Bug)},
        {"FEAT-0007-login.md", numbered("FEAT-0007", 7, ItemKind::Feature)},
        {"FEAT-7.md", numbered("FEAT-0007", 7, ItemKind::Feature)},
        {"TASK-0003 notes.md", numbered("TASK-0003", 3, ItemKind::Task)},
        {"TASK-0003", numbered("TASK-0003", 3, ItemKind::Task)},
        {"BUG-12b.md", std::nullopt},
        {"BUG-0000000012.md", std::nullopt},
        {"EPIC-brave-otter-7K2M.md", std::nullopt},
        {"BUG-brave-otter.md", std::nullopt},
        {"BUG-brave-otter-7K2.md", std::nullopt},
        {"BUG-brave-otter-ABCD-x.md", std::nullopt},
        {"README.md", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(id_from_name(c.name), c.expected) << c.name;
}

}  // namespace
