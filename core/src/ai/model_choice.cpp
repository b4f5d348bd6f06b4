/*
 * Turns the model setting into the model a conversation uses, with the label, price and notes the
 * panel shows for it. For Auto, a fresh cached choice wins, then a fetched list judged by blended
 * price, then a stale cached choice. A named model is looked up in the stored list, then in a
 * fetched one, and ends as a bare placeholder when neither knows it. The fetch in models.cpp calls
 * back into pick_auto_model, so the choice it caches and the one made here follow the same rule.
 */
#include "ai/model_choice.h"

#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/unicode.h"

namespace fs = std::filesystem;

namespace {

const re2::RE2& family_pattern(ModelFamily family) {
    // Both patterns are compiled once, on the first call, and the returned reference stays valid
    // afterwards. Only digits, dots and hyphens may stand where the version goes:
    // "anthropic/claude-sonnet-4.5" matches, while an id with a word after the version doesn't.
    static const re2::RE2 claude_sonnet("^anthropic/claude-sonnet-[0-9.\\-]+$");
    static const re2::RE2 gpt_sol("^openai/gpt-[0-9.\\-]+-sol$");
    return family == ModelFamily::ClaudeSonnet ? claude_sonnet : gpt_sol;
}

bool is_variant_id(std::string_view id) {
    return id.find(':') != std::string_view::npos || id.ends_with("-preview");
}

// The shortest decimal text that reads back to the same number: 3 for 3.0, 0.5 for 0.5.
std::string shortest_number(double value) {
    // The shortest form of a double takes at most 24 characters, so 64 leave ample room.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (error != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, end);
}

// Prices stay at their defaults and the id doubles as the name, so the panel has something to show
// for a model without details.
ModelInfo placeholder_model(const std::string& id) {
    return ModelInfo{.id = id, .name = id};
}

}  // namespace

// With weights 3 and 1 and prices of 0.000003 and 0.000015 per token, the result is (0.000009 +
// 0.000015) / 4 = 0.000006. The test on the sum also keeps a zero sum from being divided by.
double blended_price(const ModelInfo& model, double input_weight, double output_weight) {
    const double weights = input_weight + output_weight;
    if (weights > 0)
        return (input_weight * model.prompt_price + output_weight * model.completion_price) /
               weights;
    return (model.prompt_price + model.completion_price) * 0.5;
}

std::optional<ModelInfo> newest_family_model(const std::vector<ModelInfo>& list,
                                             ModelFamily family) {
    const re2::RE2& pattern = family_pattern(family);
    // Points into `list`, so a model is copied only once, on return.
    const ModelInfo* newest = nullptr;
    for (const ModelInfo& model : list) {
        if (is_variant_id(model.id) || !re2::RE2::FullMatch(model.id, pattern)) continue;
        // A model whose creation time couldn't be read carries 0 and loses to a dated one.
        if (!newest || model.created >= newest->created) newest = &model;
    }
    if (!newest) return std::nullopt;
    return *newest;
}

std::pair<std::optional<ModelInfo>, std::optional<ModelInfo>> newest_family_models(
    const std::vector<ModelInfo>& list) {
    return {newest_family_model(list, ModelFamily::ClaudeSonnet),
            newest_family_model(list, ModelFamily::GptSol)};
}

std::optional<ModelInfo> pick_auto_model(const std::vector<ModelInfo>& list, double input_weight,
                                         double output_weight) {
    auto [claude, gpt] = newest_family_models(list);
    // When both are missing this returns `gpt`, which is empty too, so the caller sees no choice.
    if (!claude || !gpt) return claude ? claude : gpt;
    // With weights 3 and 1, Claude at 3 and 15 dollars per million blends to 6 and GPT at 2 and 16
    // to 5.5, so GPT is picked although its completions cost more.
    if (blended_price(*gpt, input_weight, output_weight) <
        blended_price(*claude, input_weight, output_weight))
        return gpt;
    return claude;
}

std::string auto_choice_text(double input_weight, double output_weight) {
    return "Auto picks between the newest Claude Sonnet model and the newest OpenAI GPT Sol model "
           "on OpenRouter. It uses the one with the lower blended price per token, (" +
           shortest_number(input_weight) + " \u00D7 prompt price + " +
           shortest_number(output_weight) + " \u00D7 completion price) / " +
           shortest_number(input_weight + output_weight) +
           ", and Claude when they cost the same. The choice is checked when a conversation "
           "starts, at most once every 24 hours. Pick a model in Settings \u203A AI to use a "
           "larger one, such as Claude Opus.";
}

std::string auto_choice_explanation() {
    const Settings settings = load_settings();
    return auto_choice_text(settings.blend_input_weight, settings.blend_output_weight);
}

ModelStatus model_status(const ModelInfo& model, const Settings& settings,
                         std::optional<std::string> note) {
    const double input_weight = settings.blend_input_weight;
    const double output_weight = settings.blend_output_weight;
    ModelStatus status;
    std::string suffix;
    // One price above 0 is enough to show a blend. With neither, the label has no price part and
    // price_per_million stays empty, so an unknown price isn't shown as $0.00.
    if (model.prompt_price > 0 || model.completion_price > 0) {
        // A blended 0.000006 per token becomes 6 here and "$6.00 / M tokens (blended)" in the
        // label.
        status.price_per_million = blended_price(model, input_weight, output_weight) * 1'000'000;
        suffix = fmt::format(" \u00B7 ${:.2f} / M tokens (blended)", *status.price_per_million);
    }
    // Taken from the setting, not the model: the same model is labelled differently when Auto
    // chose it.
    status.is_auto = is_auto_model(settings.model);
    status.label = (status.is_auto ? "Auto \u00B7 " + model.id : model.id) + suffix;
    status.explanation = auto_choice_text(input_weight, output_weight);
    status.note = std::move(note);
    status.id = model.id;
    status.name = model.name;
    status.image_input = model.image_input;
    status.file_input = model.file_input;
    return status;
}

std::string model_setting_label(std::string_view model_setting) {
    if (is_auto_model(model_setting)) return "Auto \u00B7 chosen when you send";
    return std::string(trim_unicode_space(model_setting));
}

AiResult<ModelResolution> resolve_conversation_model(const Provider& provider,
                                                     const fs::path& folder,
                                                     const Settings& settings, std::int64_t now,
                                                     std::stop_token stop) {
    // Both files are read before a fetch can rewrite them, so `models` still holds the older list
    // when the last lookup below needs it.
    const std::optional<PriceCache> prices = read_price_cache(folder / kPriceCacheFileName);
    const std::optional<ModelListFile> models = read_model_list_file(folder / kModelListFileName);
    const auto resolved = [&](const ModelInfo& model, std::optional<std::string> note,
                              std::optional<std::string> refusal = std::nullopt) {
        return ModelResolution{.status = model_status(model, settings, std::move(note)),
                               .info = model,
                               .refusal = std::move(refusal)};
    };

    if (is_auto_model(settings.model)) {
        // A choice stored under another rule number counts as no cache at all, neither as a fresh
        // answer nor as a fallback.
        const bool cached = prices && prices->rule == kPriceRule && prices->choice;
        if (cached && is_fresh(prices->fetched_at, now)) return resolved(*prices->choice, {});
        auto fetched = fetch_model_list(provider, folder, settings.blend_input_weight,
                                        settings.blend_output_weight, now, std::move(stop));
        if (!fetched) {
            // A stale choice is preferred to an error, and the note tells the user how old it is.
            if (!cached) return std::unexpected(std::move(fetched.error()));
            const std::uint64_t at = prices->fetched_at;
            // The stored time is unsigned and may exceed the signed range. Clamping it keeps the
            // cast from turning negative, and format_date then answers "an unknown date".
            const std::int64_t seconds =
                at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? std::numeric_limits<std::int64_t>::max()
                    : static_cast<std::int64_t>(at);
            return resolved(*prices->choice,
                            "Using cached model choice from " + format_date(seconds));
        }
        // The fetch stored its own pick from this list with these weights, so the result here
        // agrees with the cache.
        auto choice =
            pick_auto_model(*fetched, settings.blend_input_weight, settings.blend_output_weight);
        if (!choice)
            return std::unexpected(new_ai_error(
                AiErrorKind::Other,
                "OpenRouter lists no Claude Sonnet or GPT Sol model, so Auto can't pick one. "
                "Choose a model in Settings."));
        return resolved(*choice, {});
    }

    const std::string id(trim_unicode_space(settings.model));
    // A list file without a time is never fresh, but it still serves as the last resort below. A
    // fresh list that lacks the id falls through to a fetch, which finds a model listed since.
    if (models && models->fetched_at && is_fresh(*models->fetched_at, now)) {
        if (auto model = find_model(models->list, id)) return resolved(*model, {});
    }
    auto fetched = fetch_model_list(provider, folder, settings.blend_input_weight,
                                    settings.blend_output_weight, now, std::move(stop));
    if (fetched) {
        if (auto model = find_model(*fetched, id)) return resolved(*model, {});
    }
    // Reached when the fetch failed or its list lacks the id; an older entry still supplies prices
    // and attachment support, without a refusal.
    if (models) {
        if (auto model = find_model(models->list, id)) return resolved(*model, {});
    }
    // This still counts as success, so a conversation can go on with the bare id. The refusal lets
    // switch_conversation_model turn the same result down.
    return resolved(
        placeholder_model(id),
        "Couldn't load details for " + id +
            "; prices and attachment support are "
            "unknown.",
        fetched ? "OpenRouter's model list doesn't include it." : fetched.error().message());
}
