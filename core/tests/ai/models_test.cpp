/*
 * Checks the path of the model list from the service's JSON to the cache files and back. The
 * parsing tests are lenient, since a bad field falls back to its default, while the cache tests
 * are strict, since one bad field makes the whole file count as absent. The clock tests fix when a
 * file is fresh and how dates are shown. The last two groups join these parts: fetch_model_list
 * writes both files from a scripted service, and refresh_model_list decides between the stored
 * list and a new fetch, taking its directory, time and provider from environment variables.
 */
#include "ai/models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/mock.h"
#include "ai/model_fixtures.h"
#include "test_util.h"

namespace {

using testsvc::mock_with_models;
using testsvc::test_model;
using Json = nlohmann::json;

TEST(ModelInfoFromJson, ReadsEachFieldOrItsDefault) {
    struct Case {
        const char* entry;
        // None means the entry is dropped as a whole.
        std::optional<ModelInfo> expected;
    };
    ModelInfo full{.id = "a/b",
                   .name = "A B",
                   .created = 1700000000,
                   .prompt_price = 3e-6,
                   .completion_price = 0.5,
                   .context_length = 4096,
                   .image_input = true,
                   .file_input = true};
    ModelInfo image_only = test_model("i");
    image_only.image_input = true;
    // Only a string `id` is required; other fields of the wrong type or range take their default.
    // Prices may be strings or numbers. `created` must be an integer that fits 64 signed bits, so
    // 1.5e9 and 9223372036854775808 (one past the maximum) become 0 while -5 stays. Modalities
    // match exactly: "Image" and "files" don't count, and a stray 7 is skipped without losing its
    // neighbours.
    const Case cases[] = {
        {R"({"id": "x"})", test_model("x")},
        {R"({"id": "a/b", "name": "A B", "created": 1700000000,
             "pricing": {"prompt": "0.000003", "completion": 0.5}, "context_length": 4096,
             "architecture": {"input_modalities": ["text", "image", 7, "file"]}})",
         full},
        {R"({"id": "x", "name": 5, "pricing": {"prompt": "free", "completion": null}})",
         test_model("x")},
        {R"({"id": "x", "created": 1.5e9, "context_length": -1})", test_model("x")},
        {R"({"id": "x", "created": -5})", test_model("x", -5)},
        {R"({"id": "x", "created": 9223372036854775808})", test_model("x")},
        {R"({"id": "i", "architecture": {"input_modalities": ["image", "Image", "files"]}})",
         image_only},
        {R"({"id": "x", "architecture": {"input_modalities": "image"}})", test_model("x")},
        {R"({"id": 5})", std::nullopt},
        {R"({"name": "no id"})", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_info_from_json(Json::parse(c.entry)), c.expected) << c.entry;
}

TEST(ModelListFromJson, KeepsTheUsableEntriesOfTheDataArrayInOrder) {
    const auto list = model_list_from_json(
        Json::parse(R"({"data": [{"id": "b"}, {"name": "skipped"}, {"id": "a"}]})"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "b");
    EXPECT_EQ(list[1].id, "a");
    // An answer of another shape gives an empty list, not an error. That includes a bare array,
    // although the cache file may have that form.
    for (const char* answer : {R"({"data": {}})", R"({})", R"([{"id": "a"}])", "null"})
        EXPECT_TRUE(model_list_from_json(Json::parse(answer)).empty()) << answer;
}

TEST(ModelCacheFiles, WriteTheirExactFormsAndReadThemBack) {
    testutil::TempDir dir;
    ModelInfo sonnet{.id = "anthropic/claude-sonnet-5",
                     .name = "Claude Sonnet 5",
                     .created = 200,
                     .prompt_price = 3e-6,
                     .completion_price = 1.5e-5,
                     .context_length = 200000,
                     .image_input = true,
                     .file_input = false};
    // The list file is compact with its keys in alphabetical order. The comparison is exact, so a
    // change of key order or number format shows up here.
    ASSERT_TRUE(write_model_list_file(dir / "models.json", {sonnet}, 1800000000));
    EXPECT_EQ(testutil::read_file(dir / "models.json"),
              R"({"fetched_at":1800000000,"list":[{"completion_price":1.5e-05,)"
              R"("context_length":200000,"created":200,"file_input":false,)"
              R"("id":"anthropic/claude-sonnet-5","image_input":true,"name":"Claude Sonnet 5",)"
              R"("prompt_price":3e-06}]})");
    const auto list_file = read_model_list_file(dir / "models.json");
    ASSERT_TRUE(list_file);
    EXPECT_EQ(list_file->fetched_at, 1800000000u);
    EXPECT_EQ(list_file->list, std::vector<ModelInfo>{sonnet});

    const PriceCache cache{.fetched_at = 7,
                           .choice = test_model("c", 1, 0.5, 2),
                           .candidates = {test_model("c", 1, 0.5, 2)},
                           .blend_input_weight = 3,
                           .blend_output_weight = 1,
                           .rule = 2};
    ASSERT_TRUE(write_price_cache(dir / "prices.json", cache));
    // Unlike the list, this file is indented by two spaces, keeps the fields in a fixed order that
    // isn't alphabetical, and ends without a line break. Whole prices and weights keep their ".0".
    const char* expected = R"({
  "fetched_at": 7,
  "choice": {
    "id": "c",
    "name": "c",
    "created": 1,
    "prompt_price": 0.5,
    "completion_price": 2.0,
    "context_length": 0,
    "image_input": false,
    "file_input": false
  },
  "candidates": [
    {
      "id": "c",
      "name": "c",
      "created": 1,
      "prompt_price": 0.5,
      "completion_price": 2.0,
      "context_length": 0,
      "image_input": false,
      "file_input": false
    }
  ],
  "blend_input_weight": 3.0,
  "blend_output_weight": 1.0,
  "rule": 2
})";
    EXPECT_EQ(testutil::read_file(dir / "prices.json"), expected);
    const auto read_back = read_price_cache(dir / "prices.json");
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->fetched_at, 7u);
    EXPECT_EQ(read_back->choice, cache.choice);
    EXPECT_EQ(read_back->candidates, cache.candidates);
    EXPECT_EQ(read_back->rule, 2u);

    // A missing choice is a valid state of its own: the file reads back, and only `choice` is
    // empty.
    const PriceCache none{.fetched_at = 1, .choice = std::nullopt};
    ASSERT_TRUE(write_price_cache(dir / "none.json", none));
    const auto none_back = read_price_cache(dir / "none.json");
    ASSERT_TRUE(none_back);
    EXPECT_FALSE(none_back->choice);
    EXPECT_TRUE(none_back->candidates.empty());
}

// A stored model with each field the cache reader asks for. The tests below break it one piece at
// a time.
const char* const kModel =
    R"({"id":"x","name":"x","created":0,"prompt_price":0,"completion_price":0,)"
    R"("context_length":0,"image_input":false,"file_input":false})";

// Replaces the first occurrence of `from` in a copy of the text. `from` must occur, or
// std::string::replace throws std::out_of_range.
std::string with(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(ModelCacheFiles, AnIncompleteOrMistypedFileCountsAsAbsent) {
    testutil::TempDir dir;
    // Both good texts must read before the broken ones mean anything: each broken text is a good
    // one with a single change. The unknown key "extra" is ignored.
    const std::string good_list = std::string(R"({"fetched_at":5,"list":[)") + kModel + "]}";
    const std::string good_prices = std::string(R"({"fetched_at":5,"choice":)") + kModel +
                                    R"(,"candidates":[],"blend_input_weight":3,)"
                                    R"("blend_output_weight":1,"rule":2,"extra":[]})";
    // Overwrites the same file for each text, so the last text tried is the one left on disk.
    auto list_reads = [&](const std::string& text) {
        testutil::write_file(dir / "models.json", text);
        return read_model_list_file(dir / "models.json").has_value();
    };
    auto prices_read = [&](const std::string& text) {
        testutil::write_file(dir / "prices.json", text);
        return read_price_cache(dir / "prices.json").has_value();
    };
    EXPECT_TRUE(list_reads(good_list));
    EXPECT_TRUE(prices_read(good_prices));
    for (const std::string& broken : {
             // The fetch time must be a non-negative integer, so both -5 and 5.0 fail. A missing
             // field, a number given as a string, null for a price, 0 for a boolean, a repeated
             // key and text after the end each reject the whole file too.
             with(good_list, R"("fetched_at":5)", R"("fetched_at":-5)"),
             with(good_list, R"("fetched_at":5)", R"("fetched_at":5.0)"),
             with(good_list, R"("fetched_at":5,)", ""),
             with(good_list, R"("name":"x",)", ""),
             with(good_list, R"("created":0)", R"("created":"0")"),
             with(good_list, R"("prompt_price":0)", R"("prompt_price":null)"),
             with(good_list, R"("context_length":0)", R"("context_length":-1)"),
             with(good_list, R"("image_input":false)", R"("image_input":0)"),
             with(good_list, R"("fetched_at":5)", R"("fetched_at":5,"fetched_at":6)"),
             good_list + " x",
             std::string("not json"),
         })
        EXPECT_FALSE(list_reads(broken)) << broken;
    for (const std::string& broken : {
             // 4294967296 is 2^32, one more than an unsigned 32-bit rule can hold. It must be
             // rejected, since cutting it to 32 bits would give 0.
             with(good_prices, R"("rule":2)", R"("rule":4294967296)"),
             with(good_prices, R"("rule":2,)", ""),
             with(good_prices, R"("candidates":[])", R"("candidates":null)"),
             with(good_prices, R"("blend_input_weight":3)", R"("blend_input_weight":null)"),
             with(good_prices, R"("file_input":false})", "}"),
         })
        EXPECT_FALSE(prices_read(broken)) << broken;
    EXPECT_FALSE(read_model_list_file(dir / "missing.json"));
    EXPECT_FALSE(read_price_cache(dir / "missing.json"));

    // The older form, a bare list, reads without a fetch time.
    ASSERT_TRUE(list_reads(std::string("[") + kModel + "]"));
    // Without a time the list can't be judged fresh, so callers fetch before relying on it.
    EXPECT_FALSE(read_model_list_file(dir / "models.json")->fetched_at);

    // A price that isn't a number is written as null and the file no longer reads back.
    ASSERT_TRUE(write_model_list_file(
        dir / "nan.json", {test_model("n", 0, std::numeric_limits<double>::quiet_NaN())}, 1));
    EXPECT_NE(testutil::read_file(dir / "nan.json")->find(R"("prompt_price":null)"),
              std::string::npos);
    EXPECT_FALSE(read_model_list_file(dir / "nan.json"));
}

TEST(ModelCacheClock, FreshMeansLessThanADayOldAndNotInTheFuture) {
    const std::int64_t now = 1800000000;
    // An age of 0 to 86399 seconds is fresh; 86400, a full day, is not.
    EXPECT_TRUE(is_fresh(now, now));
    EXPECT_TRUE(is_fresh(now - 86399, now));
    EXPECT_FALSE(is_fresh(now - 86400, now));
    // A time in the future isn't fresh, so a file written under a clock that ran ahead doesn't
    // stay valid until that time arrives.
    EXPECT_FALSE(is_fresh(now + 1, now));
    // The fetch time is unsigned and `now` is signed; the largest value must not wrap round into a
    // recent one.
    EXPECT_FALSE(is_fresh(std::numeric_limits<std::uint64_t>::max(), now));
    EXPECT_TRUE(is_fresh(0, 0));
    // With a clock before 1970, a fetch time of 0 already lies in the future.
    EXPECT_FALSE(is_fresh(0, -1));
}

TEST(ModelCacheClock, NowComesFromQuorbelNowWhenItIsADecimalInteger) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> now;  // none: the system clock
    };
    // One sign and then digits only, over the whole text: spaces, a lone sign, two signs or a
    // trailing letter are refused. The smallest 64-bit value is accepted, while
    // 9223372036854775808 is one too large and isn't clamped.
    const Case cases[] = {
        {"1800000000", 1800000000},
        {"-5", -5},
        {"+7", 7},
        {"0", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"+-5", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        testutil::ScopedEnv env("QUORBEL_NOW", c.value);
        const std::int64_t now = now_unix_seconds();
        // The system clock can't be predicted, so a refused value is only checked to give a time
        // after 1700000000, in November 2023.
        if (c.now)
            EXPECT_EQ(now, *c.now) << c.value;
        else
            EXPECT_GT(now, 1700000000) << c.value;
    }
}

TEST(ModelCacheClock, FormatsTheUtcDate) {
    struct Case {
        std::int64_t seconds;
        const char* date;
    };
    // Seconds before 1970 round down to the earlier day, so -1 is 1969-12-31. Years from -9999 to
    // 9999 have a date, and one second beyond either end gives the fixed text instead. The
    // smallest integer is there to catch overflow in the calculation.
    const Case cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {1800000000, "2027-01-15"},
        {951782400, "2000-02-29"},
        {253402300799, "9999-12-31"},
        {253402300800, "an unknown date"},
        {-377705116800, "-9999-01-01"},
        {-377705116801, "an unknown date"},
        {-62135596800, "0001-01-01"},
        {std::numeric_limits<std::int64_t>::min(), "an unknown date"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_date(c.seconds), c.date) << c.seconds;
}

// A fresh directory for each test, with the names fetch_model_list gives its two files.
class FetchModelList : public testing::Test {
  protected:
    testutil::TempDir dir;
    std::filesystem::path models() const { return dir / "models.json"; }
    std::filesystem::path prices() const { return dir / "prices.json"; }
};

TEST_F(FetchModelList, WritesBothCachesWithTheChoiceAndItsCandidates) {
    const Provider provider = mock_with_models(R"({"data": [
        {"id": "anthropic/claude-sonnet-5", "created": 2, "pricing": {"prompt": "3", "completion": "15"}},
        {"id": "openai/gpt-6-sol", "created": 1, "pricing": {"prompt": "2", "completion": "12"}},
        {"id": "other/model"}]})");
    // The weights are 3 and 1 and the time is 1000. Claude blends to (9 + 15) / 4 = 6 and GPT to
    // (6 + 12) / 4 = 4.5, so GPT is the choice.
    auto list = fetch_model_list(provider, dir.path(), 3, 1, 1000);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->size(), 3u);
    const auto stored = read_model_list_file(models());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fetched_at, 1000u);
    // The list file keeps all three models, while the price file holds only the two that Auto may
    // pick from.
    EXPECT_EQ(stored->list, *list);
    const auto cache = read_price_cache(prices());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->fetched_at, 1000u);
    ASSERT_TRUE(cache->choice);
    EXPECT_EQ(cache->choice->id, "openai/gpt-6-sol");
    ASSERT_EQ(cache->candidates.size(), 2u);
    // The candidates stand with Claude first, even though GPT is the cheaper one.
    EXPECT_EQ(cache->candidates[0].id, "anthropic/claude-sonnet-5");
    EXPECT_EQ(cache->candidates[1].id, "openai/gpt-6-sol");
    EXPECT_EQ(cache->rule, 2u);

    // A list without candidates stores a null choice.
    ASSERT_TRUE(
        fetch_model_list(mock_with_models(R"({"data": [{"id": "x/y"}]})"), dir.path(), 3, 1, 2000));
    // The earlier GPT choice is gone: a list that has models but no candidate replaces it.
    const auto without = read_price_cache(prices());
    ASSERT_TRUE(without);
    EXPECT_EQ(without->fetched_at, 2000u);
    EXPECT_FALSE(without->choice);
    EXPECT_TRUE(without->candidates.empty());
}

TEST_F(FetchModelList, AnEmptyListKeepsThePreviousChoice) {
    ASSERT_TRUE(
        fetch_model_list(mock_with_models(R"({"data": [{"id": "anthropic/claude-sonnet-5"}]})"),
                         dir.path(), 3, 1, 1000));
    const auto before = testutil::read_file(prices());
    // Makes sure there is a file to compare with; two failed reads would also be equal.
    ASSERT_TRUE(before);

    // `data` isn't an array, so the list is empty, yet the fetch counts as a success.
    auto list = fetch_model_list(mock_with_models(R"({"data": {}})"), dir.path(), 3, 1, 5000);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_TRUE(list->empty());
    // Unlike a list without candidates, an empty one leaves prices.json untouched to the byte.
    // Only models.json is rewritten, with the new time and no entries.
    EXPECT_EQ(testutil::read_file(prices()), before);
    const auto stored = read_model_list_file(models());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fetched_at, 5000u);
    EXPECT_TRUE(stored->list.empty());

    // Without an earlier choice there is nothing to keep, and no prices.json is made.
    testutil::TempDir fresh;
    ASSERT_TRUE(fetch_model_list(mock_with_models(R"({"data": []})"), fresh.path(), 3, 1, 1));
    EXPECT_FALSE(std::filesystem::exists(fresh / "prices.json"));
    EXPECT_TRUE(std::filesystem::exists(fresh / "models.json"));
}

TEST_F(FetchModelList, AFailedFetchLeavesBothFilesAlone) {
    // Contents that a successful fetch would replace, so an unchanged file shows that nothing was
    // written.
    testutil::write_file(models(), "[]");
    auto list = fetch_model_list(mock_with_models(std::nullopt), dir.path(), 3, 1, 1000);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "The mock script has no model list.");
    EXPECT_EQ(testutil::read_file(models()), "[]");
    EXPECT_FALSE(std::filesystem::exists(prices()));
}

// refresh_model_list takes no arguments, so the fixture steers it through the environment.
// `config` must be declared before `config_env`, whose initialiser reads its path.
class RefreshModelList : public testing::Test {
  protected:
    testutil::TempDir config;
    testutil::TempDir scripts;
    testutil::ScopedEnv config_env{"QUORBEL_CONFIG_DIR", config.path().string()};
    testutil::ScopedEnv now_env{"QUORBEL_NOW", "1800000000"};
    // Empty until a test chooses its script, because the variable names a file that has to be
    // written first.
    std::optional<testutil::ScopedEnv> mock_env;

    void use_script(const std::string& text) {
        testutil::write_file(scripts / "script.json", text);
        // emplace destroys the previous override before it sets the new one, so a test can change
        // scripts midway.
        mock_env.emplace("QUORBEL_AI_MOCK", (scripts / "script.json").string());
    }
    void store_list(std::int64_t fetched_at) {
        ASSERT_TRUE(write_model_list_file(config / "models.json", {test_model("stored/model")},
                                          fetched_at));
    }
    // Folds the three outcomes, an error, an empty list and a list, into one string, so a test can
    // compare any of them directly.
    std::string first_id() {
        auto list = refresh_model_list();
        if (!list) return "error: " + list.error().message();
        return list->empty() ? "(empty)" : list->front().id;
    }
};

TEST_F(RefreshModelList, AnswersFromAFreshFileAndFetchesOtherwise) {
    use_script(R"({"models": {"data": [{"id": "fetched/model"}]}})");
    // The last second in which the file is fresh; one second more, below, leads to a fetch.
    store_list(1800000000 - 86399);
    EXPECT_EQ(first_id(), "stored/model");
    store_list(1800000000 - 86400);
    EXPECT_EQ(first_id(), "fetched/model");
    // The fetch also renewed the file, so each later step must store its own list again.
    EXPECT_EQ(read_model_list_file(config / "models.json")->fetched_at, 1800000000u);
    store_list(1800000000 + 1);
    EXPECT_EQ(first_id(), "fetched/model");
    // The bare list has no fetch time. Its model is "x", so getting "fetched/model" shows that it
    // wasn't used.
    testutil::write_file(config / "models.json", std::string("[") + kModel + "]");
    EXPECT_EQ(first_id(), "fetched/model");
}

TEST_F(RefreshModelList, HasNoStaleFallback) {
    use_script("{}");
    // A readable but very old list. The failed fetch is reported as an error, whereas
    // resolve_conversation_model would still serve a named model from such a file.
    store_list(1);
    EXPECT_EQ(first_id(), "error: The mock script has no model list.");
    // A script cut off in the middle is an error of its own, with a message about the script and
    // not about a missing list.
    use_script("{\"models\": ");
    auto list = refresh_model_list();
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().message().find("isn't valid") != std::string::npos);
}

}  // namespace
