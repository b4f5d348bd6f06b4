// A repository after Set Up for the tool tests, with a staged map and calls by tool name.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/tools.h"
#include "plan/repo.h"
#include "plan/setup.h"
#include "test_util.h"

namespace testutil {

class ToolRepo : public testing::Test {
  protected:
    void SetUp() override {
        repo_ = *open_repo(dir_.path());
        ASSERT_TRUE(set_up_repo(*repo_, std::nullopt));
    }

    const std::filesystem::path& root() const { return repo_->root(); }
    std::filesystem::path file(const std::string& relative) const {
        return *safe_join(root(), relative);
    }
    void write(const std::string& relative, const std::string& text) const {
        write_file(file(relative), text);
    }

    /// The whole result of one call.
    ToolCallResult call_result(const std::string& name, const nlohmann::json& arguments) {
        const ToolContext context{document_, *repo_, staged_, image_input_, file_input_};
        return run_tool(context, name, arguments);
    }
    /// The outcome of one call; fails the test for questions.
    ToolOutcome call_outcome(const std::string& name, const nlohmann::json& arguments) {
        ToolCallResult result = call_result(name, arguments);
        if (auto* outcome = std::get_if<ToolOutcome>(&result)) return std::move(*outcome);
        ADD_FAILURE() << name << " asked questions";
        return {};
    }
    /// The text of one call's outcome.
    std::string call(const std::string& name, const nlohmann::json& arguments) {
        return call_outcome(name, arguments).text;
    }

    TempDir dir_;
    std::optional<Repo> repo_;
    StagedMap staged_;
    std::optional<std::string> document_;
    bool image_input_ = false;
    bool file_input_ = false;
};

}  // namespace testutil
