// A scratch repository with an assistant on it, for the engine's tests: a settings folder of
// its own, repeatable dates and ids, the event channel the UI would poll, and readers of the
// conversation's state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assistant.h"
#include "ai/mock.h"
#include "test_util.h"

namespace enginetest {

/// One model list with a Claude Sonnet that takes images and files (Auto picks it) and a
/// text-only model.
nlohmann::json model_list();
/// The id Auto resolves to over `model_list`.
inline constexpr const char* kAutoModel = "anthropic/claude-sonnet-5";
inline constexpr const char* kTextModel = "acme/text-only";

/// A short, stable text for an event, for comparing sequences.
std::string describe(const AssistantEvent& event);

/// The repository every test starts with:
///   spec.md                                 the root spec
///   .plans/features/{AGENTS.md,.quorbel.toml}
///   .plans/features/FEAT-brave-otter-7K2M-approved/README.md (approved)
///   .plans/features/FEAT-calm-heron-2B4C-draft/README.md     (not approved)
///   .plans/features/FEAT-calm-heron-2B4C-draft/images/screen.png
class EngineTest : public testing::Test {
  public:
    static constexpr const char* kApproved =
        ".plans/features/FEAT-brave-otter-7K2M-approved/README.md";
    static constexpr const char* kDraft = ".plans/features/FEAT-calm-heron-2B4C-draft/README.md";

  protected:
    EngineTest();
    ~EngineTest() override;

    /// Writes a repository file.
    void write(const std::string& relative, const std::string& text);
    std::string read(const std::string& relative);

    /// A scripted provider playing `script` (its "models" defaults to `model_list`).
    Provider mock_provider(nlohmann::json script);
    /// Opens the assistant on the repository; events go to `events` and, first, to `on_event`.
    void open(Provider provider);
    /// Sets the model setting of config.toml.
    void set_model_setting(const std::string& model);

    /// Starts `action` with `document` current.
    void start(AssistantAction action, std::optional<std::string> document = std::nullopt);
    /// The events up to and including the next RunFinished (fails after 20 s).
    std::vector<AssistantEvent> wait_finished();
    /// The events up to the first that `until` accepts, that one included.
    std::vector<AssistantEvent> wait_for(const std::function<bool(const AssistantEvent&)>& until);
    /// `wait_finished`, described.
    std::vector<std::string> run(AssistantAction action,
                                 std::optional<std::string> document = std::nullopt);
    /// The events still waiting in the channel, described.
    std::vector<std::string> drain();

    std::vector<nlohmann::json> messages();
    std::vector<TranscriptEntry> transcript();
    StagedMap staged();
    /// The request bodies the scripted provider received, parsed.
    std::vector<nlohmann::json> requests();

    testutil::TempDir config_;
    testutil::TempDir repo_;
    testutil::ScopedEnv config_env_;
    testutil::ScopedEnv today_env_;
    testutil::ScopedEnv seed_env_;
    testutil::ScopedEnv now_env_;
    testutil::ScopedEnv mock_env_;
    testutil::ScopedEnv key_env_;
    std::shared_ptr<EventChannel> events = std::make_shared<EventChannel>();
    /// Called on the run's thread for every event before it is queued.
    std::function<void(const AssistantEvent&)> on_event;
    std::optional<Assistant> assistant;
};

/// An edit_file call that adds a box to the draft item, which its rules allow.
nlohmann::json edit_draft_call();

/// The text of a message's "content", or "" when it is none.
std::string content_text(const nlohmann::json& message);
/// The text of the user message that carries `needle`; "" when none does.
std::string user_message_with(const std::vector<nlohmann::json>& messages,
                              const std::string& needle);

}  // namespace enginetest
