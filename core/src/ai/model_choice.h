// Which model a conversation talks to: the Auto choice between the newest Claude Sonnet and the
// newest GPT Sol model by blended price, kept for 24 hours in prices.json, or the model the
// settings name, with its details from the model list when the service lists it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai_error.h"
#include "ai/models.h"
#include "ai/provider.h"
#include "plan/settings.h"

/// The resolved model as the assistant panel's header shows it.
struct ModelStatus {
    /// US dollars per million tokens; none when the model lists no price.
    std::optional<double> price_per_million{};
    std::string id{};
    std::string name{};
    std::string label{};
    std::string explanation{};
    std::optional<std::string> note{};
    /// The setting asks for the automatic choice.
    bool is_auto = false;
    bool image_input = false;
    bool file_input = false;
};

struct ModelResolution {
    ModelStatus status{};
    ModelInfo info{};
    /// Why a named model can't be confirmed; the model switch refuses with it.
    std::optional<std::string> refusal{};
};

/// The two families Auto chooses from.
enum class ModelFamily { ClaudeSonnet, GptSol };

/// The weighted average of the two prices, per token; the plain average when the weights don't
/// sum to more than 0.
double blended_price(const ModelInfo& model, double input_weight, double output_weight);
/// The family's model with the greatest `created` (the later one in the list on a tie), variant
/// ids (holding ":" or ending in "-preview") left out.
std::optional<ModelInfo> newest_family_model(const std::vector<ModelInfo>& list,
                                             ModelFamily family);
/// The newest Claude Sonnet and the newest GPT Sol model.
std::pair<std::optional<ModelInfo>, std::optional<ModelInfo>> newest_family_models(
    const std::vector<ModelInfo>& list);
/// GPT Sol when it blends strictly cheaper than Claude Sonnet, else Claude; whichever exists
/// when only one does.
std::optional<ModelInfo> pick_auto_model(const std::vector<ModelInfo>& list, double input_weight,
                                         double output_weight);
/// The header's view of `model` under `settings`.
ModelStatus model_status(const ModelInfo& model, const Settings& settings,
                         std::optional<std::string> note);
/// The model the conversation uses under `settings`, from the caches in `folder` while they are
/// fresh at `now`, else from a fetch (which rewrites them). Auto fails only when the service
/// lists no candidate, or the fetch fails and no cached choice exists; a named model never fails.
AiResult<ModelResolution> resolve_conversation_model(const Provider& provider,
                                                     const std::filesystem::path& folder,
                                                     const Settings& settings, std::int64_t now,
                                                     std::stop_token stop = {});
/// The header label before a model is resolved.
std::string model_setting_label(std::string_view model_setting);
/// The text that explains Auto, with the stored settings' weights.
std::string auto_choice_explanation();
/// The same text with the given weights.
std::string auto_choice_text(double input_weight, double output_weight);
