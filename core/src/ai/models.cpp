/*
 * Gets the service's model list, turns it into ModelInfo values and keeps two cache files: the
 * whole list, and the Auto choice with its candidates. The service's answer is read leniently,
 * skipping bad entries and filling gaps, while the cache files are read strictly, so one misfit
 * makes a file count as absent. fetch_model_list ties this together: request, parse, pick, write
 * both files, return the list. The time functions at the end decide whether a stored file is
 * recent enough to spare a request and print its date.
 */
#include "ai/models.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ai/model_choice.h"
#include "base/env.h"
#include "base/json_io.h"
#include "plan/settings.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// An age of exactly this many seconds is already stale; see is_fresh.
constexpr std::int64_t kFreshSeconds = 86400;

// A price as the service sends it: usually a decimal text, sometimes a number.
double price_from_json(const Json* value) {
    // A price that is missing or can't be read becomes 0, which model_status treats as no price to
    // show.
    if (!value) return 0;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return 0;
    std::string_view text = value->get_ref<const std::string&>();
    // std::from_chars doesn't accept a leading plus sign, so it is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double price = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, price);
    // The whole text has to be a number: "0.000003" is read, while "0.5 USD" gives 0 rather than
    // 0.5.
    if (error != std::errc() || at != end) return 0;
    return price;
}

std::optional<std::int64_t> as_int64(const Json& value) {
    // Tested first because is_number_integer is true for unsigned values too. The parser stores
    // non-negative integers as unsigned, so ordinary timestamps come this way and need the range
    // check before the cast. Numbers with a fraction or exponent fall through to nullopt.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A ModelInfo as the cache files hold it: every field present and of its type.
std::optional<ModelInfo> model_info_from_file(const Json& value) {
    const Json* id = json_member(value, "id");
    const Json* name = json_member(value, "name");
    const Json* created = json_member(value, "created");
    const Json* prompt = json_member(value, "prompt_price");
    const Json* completion = json_member(value, "completion_price");
    const Json* context = json_member(value, "context_length");
    const Json* image = json_member(value, "image_input");
    const Json* file = json_member(value, "file_input");
    // Unlike in the service's answer, no default stands in for a missing field; the caller then
    // drops the whole file.
    if (!id || !name || !created || !prompt || !completion || !context || !image || !file)
        return std::nullopt;
    const auto created_at = as_int64(*created);
    // Prices may be whole numbers or fractions, but a negative context length is refused because
    // the field is unsigned.
    if (!id->is_string() || !name->is_string() || !created_at || !prompt->is_number() ||
        !completion->is_number() || !context->is_number_unsigned() || !image->is_boolean() ||
        !file->is_boolean())
        return std::nullopt;
    return ModelInfo{.id = id->get<std::string>(),
                     .name = name->get<std::string>(),
                     .created = *created_at,
                     .prompt_price = prompt->get<double>(),
                     .completion_price = completion->get<double>(),
                     .context_length = context->get<std::uint64_t>(),
                     .image_input = image->get<bool>(),
                     .file_input = file->get<bool>()};
}

std::optional<std::vector<ModelInfo>> model_list_from_file(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<ModelInfo> list;
    for (const Json& entry : value) {
        auto model = model_info_from_file(entry);
        // One bad entry rejects the list, so a damaged file leads to a fetch and not to a list
        // with silent gaps.
        if (!model) return std::nullopt;
        list.push_back(std::move(*model));
    }
    return list;
}

std::optional<std::string> read_cache_text(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// NaN and the infinities are no JSON numbers; they are written as null.
Json price_json(double price) {
    return std::isfinite(price) ? Json(price) : Json(nullptr);
}

// OrderedJson keeps insertion order, so the order of these statements is the order of the fields
// in the file.
OrderedJson ordered_model_json(const ModelInfo& model) {
    OrderedJson json;
    json["id"] = model.id;
    json["name"] = model.name;
    json["created"] = model.created;
    json["prompt_price"] = price_json(model.prompt_price);
    json["completion_price"] = price_json(model.completion_price);
    json["context_length"] = model.context_length;
    json["image_input"] = model.image_input;
    json["file_input"] = model.file_input;
    return json;
}

// Plain Json sorts its keys, so the order written here has no effect on the file.
Json sorted_model_json(const ModelInfo& model) {
    return Json{{"completion_price", price_json(model.completion_price)},
                {"context_length", model.context_length},
                {"created", model.created},
                {"file_input", model.file_input},
                {"id", model.id},
                {"image_input", model.image_input},
                {"name", model.name},
                {"prompt_price", price_json(model.prompt_price)}};
}

// Names come from the service and may hold invalid UTF-8, on which dump throws by default;
// `replace` writes the replacement character instead. An indent of -1 gives a single line.
std::string dump_or_empty(const auto& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before. The leap day then falls last in
    // the counted year and shifts no other month.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted first to round down.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Numbers the months from March = 0 to February = 11; adding -3 to an unsigned month wraps
    // round to the right value. (153 * m + 2) / 5 is the count of days before month m: for April,
    // m = 1 and 155 / 5 = 31.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 is the day number of 1970-01-01 counted from March 1 of year 0. For that date the
    // year is 1969, the era 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil, with the same years starting in March. Day 0 becomes 719468,
// which is era 4 and day 135080 of it, then year 369 of the era and day 306 of that year, and so
// January 1, 1970.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 can't run ahead into the next
    // year.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // Adds back the year that January and February gave up for the count.
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    return {year, month, day};
}

}  // namespace

std::optional<ModelInfo> model_info_from_json(const Json& entry) {
    const Json* id = json_member(entry, "id");
    // The id is the one field an entry can't do without, since models are found and requested by
    // it.
    if (!id || !id->is_string()) return std::nullopt;
    ModelInfo model;
    model.id = id->get<std::string>();
    const Json* name = json_member(entry, "name");
    model.name = name && name->is_string() ? name->get<std::string>() : model.id;
    // A time that is no whole number, or is too large, becomes 0, so the model ranks oldest when
    // the newest of a family is sought.
    if (const Json* created = json_member(entry, "created"))
        model.created = as_int64(*created).value_or(0);
    model.prompt_price = price_from_json(json_path(entry, {"pricing", "prompt"}));
    model.completion_price = price_from_json(json_path(entry, {"pricing", "completion"}));
    if (const Json* context = json_member(entry, "context_length");
        context && context->is_number_unsigned())
        model.context_length = context->get<std::uint64_t>();
    // The flags are only ever raised here; a missing list, or names other than these two, leaves
    // them at their defaults.
    if (const Json* modalities = json_path(entry, {"architecture", "input_modalities"});
        modalities && modalities->is_array()) {
        for (const Json& modality : *modalities) {
            if (!modality.is_string()) continue;
            const std::string& text = modality.get_ref<const std::string&>();
            if (text == "image") model.image_input = true;
            if (text == "file") model.file_input = true;
        }
    }
    return model;
}

std::vector<ModelInfo> model_list_from_json(const Json& answer) {
    std::vector<ModelInfo> list;
    const Json* data = json_member(answer, "data");
    // An answer of another shape gives an empty list, not an error, and fetch_model_list handles
    // that case.
    if (!data || !data->is_array()) return list;
    for (const Json& entry : *data)
        if (auto model = model_info_from_json(entry)) list.push_back(std::move(*model));
    return list;
}

std::optional<ModelListFile> read_model_list_file(const fs::path& path) {
    const auto text = read_cache_text(path);
    if (!text) return std::nullopt;
    const auto json = parse_json_strict(*text);
    if (!json) return std::nullopt;
    // Two layouts are accepted. A bare array carries no time, so it is never fresh, but its
    // entries can still describe a model when a fetch fails.
    if (json->is_array()) {
        auto list = model_list_from_file(*json);
        if (!list) return std::nullopt;
        return ModelListFile{.fetched_at = std::nullopt, .list = std::move(*list)};
    }
    const Json* fetched_at = json_member(*json, "fetched_at");
    const Json* list_json = json_member(*json, "list");
    if (!fetched_at || !fetched_at->is_number_unsigned() || !list_json) return std::nullopt;
    auto list = model_list_from_file(*list_json);
    if (!list) return std::nullopt;
    return ModelListFile{.fetched_at = fetched_at->get<std::uint64_t>(), .list = std::move(*list)};
}

RepoResult<void> write_model_list_file(const fs::path& path, const std::vector<ModelInfo>& list,
                                       std::int64_t fetched_at) {
    Json models = Json::array();
    for (const ModelInfo& model : list) models.push_back(sorted_model_json(model));
    const Json file{{"fetched_at", fetched_at}, {"list", std::move(models)}};
    return write_atomic(path, dump_or_empty(file, -1));
}

std::optional<PriceCache> read_price_cache(const fs::path& path) {
    const auto text = read_cache_text(path);
    if (!text) return std::nullopt;
    const auto json = parse_json_strict(*text);
    if (!json) return std::nullopt;
    const Json* fetched_at = json_member(*json, "fetched_at");
    const Json* choice = json_member(*json, "choice");
    const Json* candidates = json_member(*json, "candidates");
    const Json* input_weight = json_member(*json, "blend_input_weight");
    const Json* output_weight = json_member(*json, "blend_output_weight");
    const Json* rule = json_member(*json, "rule");
    // `choice` has to be present even when there is none, in which case it is null.
    if (!fetched_at || !choice || !candidates || !input_weight || !output_weight || !rule)
        return std::nullopt;
    // The rule must fit 32 bits before it is narrowed below; otherwise a large number could wrap
    // round to the current rule and pass for it.
    if (!fetched_at->is_number_unsigned() || !input_weight->is_number() ||
        !output_weight->is_number() || !rule->is_number_unsigned() ||
        rule->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    PriceCache cache;
    cache.fetched_at = fetched_at->get<std::uint64_t>();
    // Null records that the list held no candidate. A choice that is present but malformed rejects
    // the whole cache.
    if (!choice->is_null()) {
        cache.choice = model_info_from_file(*choice);
        if (!cache.choice) return std::nullopt;
    }
    auto candidate_list = model_list_from_file(*candidates);
    if (!candidate_list) return std::nullopt;
    cache.candidates = std::move(*candidate_list);
    cache.blend_input_weight = input_weight->get<double>();
    cache.blend_output_weight = output_weight->get<double>();
    cache.rule = static_cast<std::uint32_t>(rule->get<std::uint64_t>());
    return cache;
}

RepoResult<void> write_price_cache(const fs::path& path, const PriceCache& cache) {
    OrderedJson file;
    file["fetched_at"] = cache.fetched_at;
    file["choice"] = cache.choice ? ordered_model_json(*cache.choice) : OrderedJson(nullptr);
    // Set up as an array first, so that no candidates are written as [] and not as null, which the
    // reader would reject.
    file["candidates"] = OrderedJson::array();
    for (const ModelInfo& model : cache.candidates)
        file["candidates"].push_back(ordered_model_json(model));
    file["blend_input_weight"] = price_json(cache.blend_input_weight);
    file["blend_output_weight"] = price_json(cache.blend_output_weight);
    file["rule"] = cache.rule;
    return write_atomic(path, dump_or_empty(file, 2));
}

AiResult<std::vector<ModelInfo>> fetch_model_list(const Provider& provider, const fs::path& folder,
                                                  double blend_input_weight,
                                                  double blend_output_weight, std::int64_t now,
                                                  std::stop_token stop) {
    auto answer = request_model_list(provider, std::move(stop));
    // Returns before either file is touched, so a failed request leaves the stored list and choice
    // for callers to fall back on.
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::vector<ModelInfo> list = model_list_from_json(*answer);

    // An empty list says nothing about prices; the last choice stays for a later failure to
    // fall back on.
    if (!list.empty()) {
        // The field is unsigned, so a negative `now` is raised to 0; casting it directly would
        // wrap to a huge time.
        PriceCache cache{.fetched_at = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)),
                         .choice = pick_auto_model(list, blend_input_weight, blend_output_weight),
                         .candidates = {},
                         .blend_input_weight = blend_input_weight,
                         .blend_output_weight = blend_output_weight,
                         .rule = kPriceRule};
        // Holds at most two entries, Claude before GPT: the models the choice was made between.
        const auto [claude, gpt] = newest_family_models(list);
        if (claude) cache.candidates.push_back(*claude);
        if (gpt) cache.candidates.push_back(*gpt);
        (void)write_price_cache(folder / kPriceCacheFileName, cache);
    }
    (void)write_model_list_file(folder / kModelListFileName, list, now);
    // The results of both writes are dropped on purpose: the caller gets the list even when the
    // caches couldn't be saved, and the next call fetches again. The list file is rewritten even
    // for an empty list, unlike the price cache.
    return list;
}

AiResult<std::vector<ModelInfo>> refresh_model_list(std::stop_token stop) {
    // Created before the stored list is looked at, so a provider that can't be set up is reported
    // even when a fresh list exists.
    auto provider = create_provider();
    if (!provider) return std::unexpected(std::move(provider.error()));
    const fs::path folder = config_dir();
    const Settings settings = load_settings();
    const std::int64_t now = now_unix_seconds();
    // A file without a time counts as stale here and leads to a fetch.
    if (auto stored = read_model_list_file(folder / kModelListFileName);
        stored && stored->fetched_at && is_fresh(*stored->fetched_at, now))
        return std::move(stored->list);
    return fetch_model_list(*provider, folder, settings.blend_input_weight,
                            settings.blend_output_weight, now, std::move(stop));
}

// Ids are compared exactly, including case and surrounding space, so callers trim first. The
// result is a copy and outlives the list.
std::optional<ModelInfo> find_model(const std::vector<ModelInfo>& list, std::string_view id) {
    for (const ModelInfo& model : list)
        if (model.id == id) return model;
    return std::nullopt;
}

bool is_fresh(std::uint64_t fetched_at, std::int64_t now) {
    // Refused before the cast, which would turn such a value negative and make it look like a very
    // old time.
    if (fetched_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    const auto at = static_cast<std::int64_t>(fetched_at);
    // A time in the future isn't fresh, so a clock set back leads to a fetch and not to a cache
    // that lasts too long. A file fetched at 1000 is fresh through 87399 and stale from 87400.
    return at <= now && now - at < kFreshSeconds;
}

std::int64_t now_unix_seconds() {
    // A whole number in this variable replaces the clock; other text is ignored and the real time
    // is used.
    if (const auto text = env_utf8("QUORBEL_NOW")) {
        std::string_view digits = *text;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
        // Checked after one sign is removed, so "+5" and "-5" pass, while "+-5", "5s" and a lone
        // sign fall back to the clock.
        const bool all_digits =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (all_digits) {
            // Parsing the sign with the digits lets the most negative value through.
            const std::string signed_text = (negative ? "-" : "") + std::string(digits);
            std::int64_t value = 0;
            const char* end = signed_text.data() + signed_text.size();
            const auto [at, error] = std::from_chars(signed_text.data(), end, value);
            // Digits that overflow 64 bits fail here and also fall back to the clock. An accepted
            // value may be negative, unlike the clock's, which is held at 0 or above.
            if (error == std::errc() && at == end) return value;
        }
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return std::max<std::int64_t>(seconds, 0);
}

std::string format_date(std::int64_t seconds) {
    // The limits are the first second of year -9999 and the last of year 9999, so the year fits
    // four digits and the day arithmetic stays far from overflow.
    static const std::int64_t first = days_from_civil(-9999, 1, 1) * 86400;
    static const std::int64_t last = days_from_civil(10000, 1, 1) * 86400 - 1;
    if (seconds < first || seconds > last) return "an unknown date";
    std::int64_t days = seconds / 86400;
    // Division truncates toward zero, so times before 1970 need rounding down: -1 gives day 0 with
    // remainder -1, then day -1, which is 1969-12-31. Dates are in UTC.
    if (seconds % 86400 < 0) --days;
    const CivilDate date = civil_from_days(days);
    // The sign is written apart because a width of 4 would count it: year -44 comes out as
    // "-0044", not "-044".
    if (date.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}
