// The service's model list and the two caches kept beside the settings: models.json (the whole
// list) and prices.json (the Auto choice), each good for 24 hours by the clock of
// `now_unix_seconds`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"
#include "ai/provider.h"
#include "plan/repo.h"

/// One model the service offers. Prices are US dollars per token.
struct ModelInfo {
    std::string id{};
    std::string name{};
    std::int64_t created = 0;
    double prompt_price = 0;
    double completion_price = 0;
    std::uint64_t context_length = 0;
    bool image_input = false;
    bool file_input = false;

    bool operator==(const ModelInfo&) const = default;
};

/// models.json: the list in the service's order and when it was fetched (none in the older
/// form, a bare list, which is never fresh).
struct ModelListFile {
    std::optional<std::uint64_t> fetched_at{};
    std::vector<ModelInfo> list{};
};

/// The choice rule that prices.json is written with; a cache of another rule is never used.
inline constexpr std::uint32_t kPriceRule = 2;

/// prices.json: the Auto choice, the candidates it was made from and the weights it used.
struct PriceCache {
    std::uint64_t fetched_at = 0;
    std::optional<ModelInfo> choice{};
    std::vector<ModelInfo> candidates{};
    double blend_input_weight = 3.0;
    double blend_output_weight = 1.0;
    std::uint32_t rule = kPriceRule;
};

inline constexpr std::string_view kModelListFileName = "models.json";
inline constexpr std::string_view kPriceCacheFileName = "prices.json";

/// Fetches the model list and rewrites models.json and prices.json in `folder` (failures to
/// write are ignored; an empty list leaves prices.json as it was). Fails as the fetch does.
AiResult<std::vector<ModelInfo>> fetch_model_list(const Provider& provider,
                                                  const std::filesystem::path& folder,
                                                  double blend_input_weight,
                                                  double blend_output_weight, std::int64_t now,
                                                  std::stop_token stop = {});
/// The Settings page's list: models.json when it is fresh, else fetched with a provider from
/// the environment and the stored settings. No stale fallback.
AiResult<std::vector<ModelInfo>> refresh_model_list(std::stop_token stop = {});

/// The models of the service's answer: its "data" array's usable entries, in order; an answer
/// without one gives none.
std::vector<ModelInfo> model_list_from_json(const nlohmann::json& answer);
/// One entry of the answer; none without a text "id".
std::optional<ModelInfo> model_info_from_json(const nlohmann::json& entry);

/// models.json as written, or in its older form; none when missing, unreadable or incomplete.
std::optional<ModelListFile> read_model_list_file(const std::filesystem::path& path);
/// Writes models.json: compact, keys in alphabetical order. Fails as `write_atomic` does.
RepoResult<void> write_model_list_file(const std::filesystem::path& path,
                                       const std::vector<ModelInfo>& list, std::int64_t fetched_at);
/// prices.json; none when missing, unreadable or incomplete.
std::optional<PriceCache> read_price_cache(const std::filesystem::path& path);
/// Writes prices.json: two-space indentation, members in declared order. Fails as
/// `write_atomic` does.
RepoResult<void> write_price_cache(const std::filesystem::path& path, const PriceCache& cache);

/// The first model whose id is exactly `id`.
std::optional<ModelInfo> find_model(const std::vector<ModelInfo>& list, std::string_view id);
/// Whether a fetch at `fetched_at` is under 24 hours old at `now`; one in the future is not.
bool is_fresh(std::uint64_t fetched_at, std::int64_t now);
/// Unix seconds: QUORBEL_NOW when it is a signed decimal integer, else the system clock (0
/// before 1970).
std::int64_t now_unix_seconds();
/// The UTC date "YYYY-MM-DD" of `seconds`; "an unknown date" outside years -9999 to 9999.
std::string format_date(std::int64_t seconds);
