// Models and scripted services that the model-list and model-choice tests build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/mock.h"
#include "ai/models.h"

namespace testsvc {

/// A model named by its id, with the given creation time and prices per token.
inline ModelInfo test_model(std::string id, std::int64_t created = 0, double prompt = 0,
                            double completion = 0) {
    return ModelInfo{.id = id,
                     .name = id,
                     .created = created,
                     .prompt_price = prompt,
                     .completion_price = completion};
}

/// A scripted provider whose model list is the JSON `models`; none: it has no list.
inline Provider mock_with_models(std::optional<std::string_view> models) {
    MockScript script;
    if (models) script.models = nlohmann::json::parse(*models);
    return new_mock_provider(std::move(script));
}

}  // namespace testsvc
