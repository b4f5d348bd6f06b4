/*
 * Checks how a model setting becomes the model of a conversation, from the pure rule up to the
 * full resolver. The first tests feed hand-built lists to the family search, the price blend and
 * the pick between families, then check the texts shown for a setting. The Resolve tests run the
 * whole path: cache files in a temporary directory, a scripted service and a fixed time go in, and
 * a model with its status or an error comes out. Fetches are counted on the provider object, so a
 * test that compares counts must reuse one provider.
 */
#include "ai/model_choice.h"

#include <gtest/gtest.h>

#include "ai/mock.h"
#include "ai/model_fixtures.h"
#include "test_util.h"

namespace {

using testsvc::mock_with_models;
using testsvc::test_model;
using Json = nlohmann::json;

// Turns a price per million tokens into the price per token that ModelInfo holds: 3 * kPerMillion
// is 0.000003.
constexpr double kPerMillion = 1e-6;

// The scripted service list of the self-test: the rule must pick openai/gpt-6.1-sol.
const char* const kServiceList = R"({"data": [
    {"id": "anthropic/claude-sonnet-5.5", "name": "Claude Sonnet 5.5", "created": 300,
     "pricing": {"prompt": "0.000003", "completion": "0.000015"},
     "architecture": {"input_modalities": ["text", "image", "file"]}},
    {"id": "anthropic/claude-sonnet-5", "name": "Claude Sonnet 5", "created": 200,
     "pricing": {"prompt": "0.000001", "completion": "0.000001"}},
    {"id": "openai/gpt-6.1-sol", "name": "GPT 6.1 Sol", "created": 310,
     "pricing": {"prompt": "0.000002", "completion": "0.000012"},
     "architecture": {"input_modalities": ["text", "image"]}},
    {"id": "openai/gpt-6.1-sol:online", "name": "GPT 6.1 Sol online", "created": 320,
     "pricing": {"prompt": "0", "completion": "0"}},
    {"id": "anthropic/claude-opus-5.5", "name": "Claude Opus 5.5", "created": 330,
     "pricing": {"prompt": "0.0000001", "completion": "0.0000001"}},
    {"id": "openai/gpt-6.1-astra", "name": "GPT 6.1 Astra", "created": 340,
     "pricing": {"prompt": "0.0000001", "completion": "0.0000001"}}]})";

// Everything but the model keeps its default, including the blend weights, which the expected
// prices and texts below take to be 3 and 1.
Settings settings_for(std::string model_setting) {
    Settings settings = default_settings();
    settings.model = std::move(model_setting);
    return settings;
}

// Each decoy carries `created` 900, above the real entries, so an id accepted by mistake would win
// and fail the test. The decoys cover a variant suffix, a preview, a missing or non-numeric
// version, text before or after the pattern, and a capital letter.
TEST(AutoChoice, FindsTheNewestOfEachFamilyWithoutVariants) {
    const std::vector<ModelInfo> list = {
        test_model("anthropic/claude-sonnet-4.5", 100),
        test_model("anthropic/claude-sonnet-5", 200),
        test_model("anthropic/claude-sonnet-5:thinking", 900),
        test_model("anthropic/claude-sonnet-6-preview", 900),
        test_model("anthropic/claude-sonnet-latest", 900),
        test_model("anthropic/claude-sonnet-5.x", 900),
        test_model("xanthropic/claude-sonnet-9", 900),
        test_model("openai/gpt-6-sol", 50),
        test_model("openai/gpt-6.1-sol", 50),
        test_model("openai/gpt-sol", 900),
        test_model("openai/gpt-6.1-sol-mini", 900),
        test_model("Openai/gpt-7-sol", 900),
    };
    EXPECT_EQ(newest_family_model(list, ModelFamily::ClaudeSonnet)->id,
              "anthropic/claude-sonnet-5");
    // On equal `created` the later one wins.
    EXPECT_EQ(newest_family_model(list, ModelFamily::GptSol)->id, "openai/gpt-6.1-sol");
    // The pair holds Claude first and GPT second, and each half is empty when its family has no
    // match.
    const auto [claude, gpt] = newest_family_models({test_model("other/x")});
    EXPECT_FALSE(claude);
    EXPECT_FALSE(gpt);
    // A negative creation time still counts, so the search can't start from a "newest so far" of
    // 0.
    EXPECT_EQ(newest_family_model({test_model("anthropic/claude-sonnet-1", -5)},
                                  ModelFamily::ClaudeSonnet)
                  ->id,
              "anthropic/claude-sonnet-1");
}

TEST(AutoChoice, BlendsThePricesByTheWeights) {
    // With prices 2 and 12 and weights 3 and 1 the blend is (3 * 2 + 1 * 12) / 4 = 4.5.
    const ModelInfo m = test_model("m", 0, 2, 12);
    EXPECT_DOUBLE_EQ(blended_price(m, 3, 1), 4.5);
    // Weights that add up to 0 can't divide the sum, so the blend becomes the plain average, (2 +
    // 12) / 2 = 7.
    EXPECT_DOUBLE_EQ(blended_price(m, 0, 0), 7);
    // A negative weight gives the same average; used as it stands it would yield (2 - 24) / -1 =
    // 22.
    EXPECT_DOUBLE_EQ(blended_price(m, 1, -2), 7);
    // A single zero weight is valid and leaves only the other price: 12 / 1.
    EXPECT_DOUBLE_EQ(blended_price(m, 0, 1), 12);
}

TEST(AutoChoice, PicksTheCheaperFamilyAndClaudeOnATie) {
    // At weights 3 and 1 this blends to (9 + 15) / 4 = 6 per million, against (6 + 12) / 4 = 4.5
    // for cheaper_gpt and 6 again for same_gpt.
    const ModelInfo claude =
        test_model("anthropic/claude-sonnet-5", 1, 3 * kPerMillion, 15 * kPerMillion);
    const ModelInfo cheaper_gpt =
        test_model("openai/gpt-6-sol", 1, 2 * kPerMillion, 12 * kPerMillion);
    const ModelInfo same_gpt = test_model("openai/gpt-6-sol", 1, 3 * kPerMillion, 15 * kPerMillion);
    // A NaN price makes the blend NaN, and comparisons such as "less than" are false for NaN. GPT
    // therefore has to prove itself cheaper to win; testing the other way round would hand it the
    // pick.
    const ModelInfo nan_gpt = test_model("openai/gpt-6-sol", 1, std::nan(""), 0);
    struct Case {
        std::vector<ModelInfo> list;
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {{claude, cheaper_gpt}, "openai/gpt-6-sol"},
        {{claude, same_gpt}, "anthropic/claude-sonnet-5"},
        {{claude, nan_gpt}, "anthropic/claude-sonnet-5"},
        {{cheaper_gpt}, "openai/gpt-6-sol"},
        {{claude}, "anthropic/claude-sonnet-5"},
        {{test_model("other/x")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto picked = pick_auto_model(c.list, 3, 1);
        // Reduces the pick to an optional id, so the cases without a candidate compare as nullopt
        // and nothing empty is dereferenced.
        EXPECT_EQ(picked ? std::optional(picked->id) : std::nullopt, c.picked);
    }
}

TEST(ModelStatus, LabelsTheModelWithItsBlendedPrice) {
    const ModelInfo gpt = test_model("openai/gpt-6.1-sol", 1, 2 * kPerMillion, 12 * kPerMillion);
    // The setting is recognised as Auto despite the spaces and capitals.
    const ModelStatus auto_status = model_status(gpt, settings_for(" AUTO "), std::nullopt);
    EXPECT_EQ(auto_status.label,
              "Auto \u00B7 openai/gpt-6.1-sol \u00B7 $4.50 / M tokens (blended)");
    ASSERT_TRUE(auto_status.price_per_million);
    // The price goes from per token to per million, which can leave a rounding error, hence the
    // tolerance.
    EXPECT_NEAR(*auto_status.price_per_million, 4.5, 1e-9);
    EXPECT_TRUE(auto_status.is_auto);
    EXPECT_EQ(auto_status.explanation, auto_choice_text(3, 1));

    // With both prices 0 the label is the bare id and there is no price per million, rather than a
    // "$0.00".
    ModelInfo named_model = test_model("x/y", 0, 0, 0);
    named_model.name = "X Y";
    named_model.image_input = true;
    const ModelStatus named = model_status(named_model, settings_for("x/y"), "a note");
    EXPECT_EQ(named.label, "x/y");
    EXPECT_FALSE(named.price_per_million);
    EXPECT_FALSE(named.is_auto);
    EXPECT_EQ(named.name, "X Y");
    EXPECT_EQ(named.note, "a note");
    EXPECT_TRUE(named.image_input);
    EXPECT_FALSE(named.file_input);
    // The explanation of Auto is filled in for a named model as well.
    EXPECT_EQ(named.explanation, auto_choice_text(3, 1));
}

// These texts come from the setting alone, before a model list is read. Surrounding spaces are
// dropped, and an empty setting means Auto.
TEST(ModelStatus, LabelsAndExplainsTheSettingBeforeResolving) {
    EXPECT_EQ(model_setting_label("  openai/gpt-6.1-sol "), "openai/gpt-6.1-sol");
    EXPECT_EQ(model_setting_label("AUTO"), "Auto \u00B7 chosen when you send");
    EXPECT_EQ(model_setting_label(""), "Auto \u00B7 chosen when you send");

    // The divisor in the text is the sum of the weights: 3 + 1 gives 4 here, and 2.5 + 0.5 gives 3
    // below. Whole numbers appear without decimals.
    const std::string with_defaults = auto_choice_text(3, 1);
    EXPECT_NE(with_defaults.find("(3 \u00D7 prompt price + 1 \u00D7 completion price) / 4, and "),
              std::string::npos)
        << with_defaults;
    EXPECT_TRUE(with_defaults.starts_with("Auto picks between the newest Claude Sonnet model"));
    EXPECT_TRUE(
        with_defaults.ends_with("Pick a model in Settings \u203A AI to use a larger one, "
                                "such as Claude Opus."));
    EXPECT_NE(auto_choice_text(2.5, 0.5).find("(2.5 \u00D7 prompt price + 0.5 \u00D7 completion "
                                              "price) / 3, "),
              std::string::npos);

    testutil::TempDir config;
    // Points the configuration at the temporary directory before anything is saved, because
    // save_settings and auto_choice_explanation take no path.
    testutil::ScopedEnv env("QUORBEL_CONFIG_DIR", config.path().string());
    Settings stored = default_settings();
    stored.blend_input_weight = 2.5;
    stored.blend_output_weight = 0.5;
    ASSERT_TRUE(save_settings(stored));
    // The weights must come from the stored settings; the defaults would give the text for 3 and
    // 1.
    EXPECT_EQ(auto_choice_explanation(), auto_choice_text(2.5, 0.5));
}

// Gives each test its own empty cache directory and one fixed "now", so the age of a cache file is
// exact.
class Resolve : public testing::Test {
  protected:
    static constexpr std::int64_t kNow = 1800000000;
    testutil::TempDir dir;

    // Writes a cached Auto choice of the given age. Its model, claude-sonnet-4, isn't in
    // kServiceList, so the resulting id tells whether the cache or the service answered. The
    // default rule, 2, is the one the resolver accepts.
    void store_prices(std::uint64_t fetched_at, std::uint32_t rule = 2) {
        PriceCache cache{.fetched_at = fetched_at,
                         .choice = test_model("anthropic/claude-sonnet-4", 1, 1e-6, 1e-6),
                         .rule = rule};
        ASSERT_TRUE(write_price_cache(dir / "prices.json", cache));
    }
};

TEST_F(Resolve, AutoPicksFromTheServiceAndKeepsTheChoiceForADay) {
    const Provider provider = mock_with_models(kServiceList);
    const Settings settings = default_settings();

    auto first = resolve_conversation_model(provider, dir.path(), settings, kNow);
    ASSERT_TRUE(first) << first.error().message();
    // Sol blends to $4.50 and Sonnet 5.5 to (9 + 15) / 4 = $6.00. Sonnet 5 would cost only $1.00
    // but is older than 5.5, and price is compared only between the newest of each family.
    EXPECT_EQ(first->info.id, "openai/gpt-6.1-sol");
    EXPECT_TRUE(
        first->status.label.starts_with("Auto \u00B7 openai/gpt-6.1-sol \u00B7 $4.50 / M tokens"))
        << first->status.label;
    EXPECT_TRUE(first->info.image_input);
    EXPECT_FALSE(first->status.note);
    EXPECT_FALSE(first->refusal);
    EXPECT_EQ(mock_model_list_fetches(provider), 1u);

    // 23 hours is 82800 seconds, under the 86400 of a day, so the stored choice answers and the
    // fetch count stays at 1.
    auto cached = resolve_conversation_model(provider, dir.path(), settings, kNow + 23 * 3600);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->info.id, "openai/gpt-6.1-sol");
    EXPECT_FALSE(cached->status.note);
    EXPECT_EQ(mock_model_list_fetches(provider), 1u);

    // 25 hours is past the limit: the service is asked again and the cache gets the new time.
    auto refreshed = resolve_conversation_model(provider, dir.path(), settings, kNow + 25 * 3600);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(mock_model_list_fetches(provider), 2u);
    EXPECT_EQ(read_price_cache(dir / "prices.json")->fetched_at,
              static_cast<std::uint64_t>(kNow + 25 * 3600));
}

TEST_F(Resolve, AutoFallsBackOnAStaleChoiceOnlyWhenTheServiceFails) {
    // 25 hours old, so too old to be used without asking the service first.
    store_prices(kNow - 25 * 3600);
    auto stale = resolve_conversation_model(mock_with_models(std::nullopt), dir.path(),
                                            default_settings(), kNow);
    ASSERT_TRUE(stale) << stale.error().message();
    EXPECT_EQ(stale->info.id, "anthropic/claude-sonnet-4");
    // The date is that of the fetch, not of today: kNow falls on 2027-01-15 and 25 hours earlier
    // is the 14th, in UTC.
    EXPECT_EQ(stale->status.note, "Using cached model choice from 2027-01-14");

    // The stale file is still there, but a service that answers takes precedence and no note is
    // shown.
    auto reachable = resolve_conversation_model(mock_with_models(kServiceList), dir.path(),
                                                default_settings(), kNow);
    ASSERT_TRUE(reachable);
    EXPECT_EQ(reachable->info.id, "openai/gpt-6.1-sol");
    EXPECT_FALSE(reachable->status.note);
}

TEST_F(Resolve, AutoIgnoresACacheOfAnotherRule) {
    // The file is fresh by time but was made under rule 1, so it serves neither as a current
    // choice nor as a fallback. The error of the failed fetch comes through unchanged.
    store_prices(kNow, 1);
    const Provider provider = mock_with_models(std::nullopt);
    auto result = resolve_conversation_model(provider, dir.path(), default_settings(), kNow);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AiErrorKind::Unreachable);
    EXPECT_EQ(result.error().message(), "The mock script has no model list.");
    EXPECT_EQ(mock_model_list_fetches(provider), 1u);
}

TEST_F(Resolve, AutoFailsWhenTheServiceListsNoCandidate) {
    // A stale choice exists, yet it isn't used: the service did answer, and the fallback is for
    // failed fetches only.
    store_prices(kNow - 25 * 3600);
    auto result =
        resolve_conversation_model(mock_with_models(R"({"data": [{"id": "other/model"}]})"),
                                   dir.path(), default_settings(), kNow);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AiErrorKind::Other);
    EXPECT_EQ(result.error().message(),
              "OpenRouter lists no Claude Sonnet or GPT Sol model, so Auto can't pick one. Choose "
              "a model in Settings.");
}

TEST_F(Resolve, ANamedModelComesFromTheListOrAPlaceholder) {
    // Auto would not consider this model, but naming it is enough. Its blend is (3 * 0.1 + 0.1) /
    // 4 = $0.10 per million.
    const Settings named = settings_for("  openai/gpt-6.1-astra ");
    const Provider reachable = mock_with_models(kServiceList);
    auto listed = resolve_conversation_model(reachable, dir.path(), named, kNow);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->info.name, "GPT 6.1 Astra");
    EXPECT_EQ(listed->status.label, "openai/gpt-6.1-astra \u00B7 $0.10 / M tokens (blended)");
    EXPECT_FALSE(listed->status.note);
    EXPECT_FALSE(listed->refusal);
    // Now models.json is fresh and holds it: no second fetch.
    ASSERT_TRUE(resolve_conversation_model(reachable, dir.path(), named, kNow + 60));
    EXPECT_EQ(mock_model_list_fetches(reachable), 1u);

    const std::string note =
        "Couldn't load details for some/model; prices and attachment support are unknown.";
    // An unlisted model still resolves, to a placeholder with the id as its name and defaults
    // elsewhere. Callers must look at `refusal`, since the result itself reports success.
    auto missing =
        resolve_conversation_model(reachable, dir.path(), settings_for("some/model"), kNow);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->info, (ModelInfo{.id = "some/model", .name = "some/model"}));
    EXPECT_EQ(missing->status.note, note);
    EXPECT_EQ(missing->status.label, "some/model");
    EXPECT_EQ(missing->refusal, "OpenRouter's model list doesn't include it.");

    // A new directory, because `dir` now holds a list that would answer. The note is the same as
    // above; only the refusal tells the two causes apart.
    testutil::TempDir empty;
    auto unreachable = resolve_conversation_model(mock_with_models(std::nullopt), empty.path(),
                                                  settings_for("some/model"), kNow);
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->info.id, "some/model");
    EXPECT_EQ(unreachable->status.note, note);
    EXPECT_EQ(unreachable->refusal, "The mock script has no model list.");
}

TEST_F(Resolve, ANamedModelInAnOldListServesWhenTheServiceFails) {
    ModelInfo old = test_model("x/old", 1, 1e-6, 2e-6);
    old.file_input = true;
    // Two days old, so a fetch is tried first; when it fails, the old entry is used in full and
    // without a note, unlike a stale Auto choice.
    ASSERT_TRUE(write_model_list_file(dir / "models.json", {old}, kNow - 2 * 86400));
    auto result = resolve_conversation_model(mock_with_models(std::nullopt), dir.path(),
                                             settings_for("x/old"), kNow);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->info, old);
    EXPECT_FALSE(result->status.note);
    EXPECT_FALSE(result->refusal);
    // A failed fetch leaves the old list in place.
    EXPECT_EQ(read_model_list_file(dir / "models.json")->fetched_at,
              static_cast<std::uint64_t>(kNow - 2 * 86400));

    // The older form counts too.
    testutil::write_file(dir / "models.json",
                         R"([{"id":"x/older","name":"Older","created":0,"prompt_price":0,)"
                         R"("completion_price":0,"context_length":0,"image_input":false,)"
                         R"("file_input":false}])");
    auto older = resolve_conversation_model(mock_with_models(std::nullopt), dir.path(),
                                            settings_for("x/older"), kNow);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->info.name, "Older");
    EXPECT_FALSE(older->refusal);
}

}  // namespace
