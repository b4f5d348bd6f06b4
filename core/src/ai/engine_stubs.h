// TEMPORARY: stand-ins for the tools, staging and item-operation interfaces that the assistant
// engine calls, with the names and shapes those modules declare. Removed once they are merged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ids.h"
#include "attachments.h"
#include "item_list.h"
#include "items.h"
#include "repo.h"

// A whole-file proposal that stays in memory until `apply_review` writes it.
struct StagedFile {
    std::string proposed;
    // The disk content read when the path was staged; without a value, the review treats the file
    // as new.
    std::optional<std::string> base;
    // When set on a file without a base, a file already at that path doesn't count as changed on
    // disk.
    std::optional<std::string> type_folder;
    ItemKind kind = ItemKind::Unknown;
};
using StagedMap = std::map<std::string, StagedFile>;

struct ReviewLine {
    char marker = ' ';
    std::string text;
};
struct ReviewHunk {
    std::string header;
    std::vector<ReviewLine> lines;
    std::uint32_t index = 0;
};
// A snapshot made by `build_review`; a set `changed_on_disk` keeps `apply_review` from writing the
// file.
struct ReviewFile {
    std::string path;
    std::vector<ReviewHunk> hunks;
    std::string proposed;
    bool is_new = false;
    bool changed_on_disk = false;
};
// An empty `accepted` declines the file, just as having no decision for its path does.
struct ReviewDecision {
    std::string path;
    std::vector<std::uint32_t> accepted;
};
struct RefusedFile {
    std::string path;
    std::string reason;
};
struct FailedFile {
    std::string path;
    RepoError error;
};
// `apply_review` puts each file it reaches into one of `written`, `skipped`, `changed_on_disk` or
// `failed`. `failed` holds a single file because the loop stops there.
struct ReviewOutcome {
    std::vector<std::string> written;
    std::vector<std::string> skipped;
    std::vector<std::string> changed_on_disk;
    std::vector<std::string> created;
    std::vector<RefusedFile> refused;
    std::optional<FailedFile> failed;
    StagedMap unwritten;
};
std::vector<ReviewFile> build_review(const StagedMap& staged, const std::filesystem::path& root);
ReviewOutcome apply_review(StagedMap taken, const Repo& repo,
                           std::span<const ReviewDecision> decisions);
void restage_unwritten(StagedMap& staged, StagedMap unwritten);

struct Question {
    std::string question;
    std::vector<std::string> options;
};
// `text` is the tool's answer; `parts` carries JSON content beside it, such as an image, and is
// empty for plain answers.
struct ToolOutcome {
    std::string text;
    std::vector<nlohmann::json> parts;
};
struct ToolContext {
    std::optional<std::string> current_document;
    std::filesystem::path root_path;
    std::string root;
    // A reference, so the map must outlive the context, and what a tool stages is seen at once by
    // the map's owner.
    StagedMap& staged;
    bool image_input = false;
    bool file_input = false;
};
using ToolCallResult = std::variant<ToolOutcome, std::vector<Question>>;
ToolCallResult run_tool(ToolContext& context, std::string_view name,
                        const nlohmann::json& arguments);
nlohmann::json build_tool_schemas();

