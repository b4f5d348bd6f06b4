// TEMPORARY: see engine_stubs.h.
#include "ai/engine_stubs.h"

#include "discovery.h"
#include "unicode.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {
// The error is dropped here, so a missing file and an unreadable one both come back as no text.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return *text;
}
// A missing key, a value that isn't a string and arguments that aren't an object give the same
// empty string. `contains` has to come before `[]`, because indexing a const Json by an absent key
// is undefined.
std::string string_arg(const Json& arguments, const char* key) {
    if (arguments.is_object() && arguments.contains(key) && arguments[key].is_string())
        return arguments[key].get<std::string>();
    return {};
}
}  // namespace

// Reads the disk anew on each call, so `changed_on_disk` describes the moment of the call and not
// the moment of staging.
std::vector<ReviewFile> build_review(const StagedMap& staged, const fs::path& root) {
    std::vector<ReviewFile> files;
    for (const auto& [path, file] : staged) {
        // A proposal equal to its base has nothing to review. A file without a base is kept even
        // when its proposal is empty.
        if (file.base && *file.base == file.proposed) continue;
        const auto disk = read_text(root / path_from_utf8(path));
        // With a base, a file that has vanished or differs counts as changed: base "a" and disk
        // "b" give true. Without one, a file that exists by now counts, unless `type_folder` is
        // set.
        const bool changed =
            file.base ? (!disk || *disk != *file.base) : (disk.has_value() && !file.type_folder);
        // The whole proposal goes into a single '+' line, line breaks included, under hunk index
        // 0.
        files.push_back({.path = path,
                         .hunks = {{.header = "@@", .lines = {{'+', file.proposed}}, .index = 0}},
                         .proposed = file.proposed,
                         .is_new = !file.base,
                         .changed_on_disk = changed});
    }
    return files;
}

// Builds the review again rather than taking one from the caller, so the disk is compared with the
// base shortly before writing.
ReviewOutcome apply_review(StagedMap taken, const Repo& repo,
                           std::span<const ReviewDecision> decisions) {
    ReviewOutcome outcome;
    for (const ReviewFile& file : build_review(taken, repo.root())) {
        bool accepted = false;
        // One decision with the same path and at least one index is enough; a later decision with
        // an empty list doesn't take that back.
        for (const auto& decision : decisions)
            if (decision.path == file.path && !decision.accepted.empty()) accepted = true;
        // This test precedes the disk check, so a declined file that also changed on disk is
        // reported as skipped.
        if (!accepted) {
            outcome.skipped.push_back(file.path);
        } else if (file.changed_on_disk) {
            outcome.changed_on_disk.push_back(file.path);
        } else if (auto written =
                       write_atomic(repo.root() / path_from_utf8(file.path), file.proposed);
                   written) {
            outcome.written.push_back(file.path);
        } else {
            // The first failed write ends the loop. Files written before it stay written, and
            // those after it in path order aren't tried.
            outcome.failed = FailedFile{file.path, written.error()};
            break;
        }
    }
    return outcome;
}

// `try_emplace` leaves an entry already staged under the same path as it is, so a newer proposal
// wins over the one being put back.
void restage_unwritten(StagedMap& staged, StagedMap unwritten) {
    for (auto& [path, file] : unwritten) staged.try_emplace(path, std::move(file));
}

// Proposals go into `context.staged` and not to disk. An unknown name or a failed read is reported
// as ordinary text beginning with "Error:".
ToolCallResult run_tool(ToolContext& context, std::string_view name, const Json& arguments) {
    const fs::path root = context.root_path;
    if (name == "read_file") {
        const std::string path = string_arg(arguments, "path");
        // A staged proposal hides the file on disk, so reading after a write returns the proposed
        // content.
        if (auto found = context.staged.find(path); found != context.staged.end())
            return ToolOutcome{found->second.proposed, {}};
        auto text = read_text_file(root / path_from_utf8(path));
        if (!text) return ToolOutcome{"Error: " + text.error().message, {}};
        return ToolOutcome{*text, {}};
    }
    if (name == "write_file" || name == "edit_file") {
        const std::string path = string_arg(arguments, "path");
        // `[]` creates an empty entry for a new path, and that emptiness triggers the disk read.
        // Once a base is held, later writes keep it: disk "a", then proposals "b" and "c", leave
        // base "a" and proposal "c".
        auto& entry = context.staged[path];
        if (entry.proposed.empty() && !entry.base)
            entry.base = read_text(root / path_from_utf8(path));
        entry.proposed = string_arg(arguments, "content");
        return ToolOutcome{"Proposed new content for " + path + ".", {}};
    }
    if (name == "read_attachment") {
        return ToolOutcome{"a.png is an image; it follows in the next message.",
                           {Json{{"type", "image_url"},
                                 {"image_url", {{"url", "data:image/png;base64,AA=="}}},
                                 {"_name", "a.png"}}}};
    }
    // Returns the other alternative of the variant, the question list, so the caller has to test
    // which one it holds.
    if (name == "ask_user") {
        std::vector<Question> questions;
        if (!arguments.is_object() || !arguments.contains("questions") ||
            !arguments["questions"].is_array())
            return ToolOutcome{"Error: `questions` must be a list.", {}};
        for (const Json& q : arguments["questions"]) {
            // A question object without the text key gives an empty question; options that aren't
            // strings are dropped.
            Question question{q.value("question", std::string()), {}};
            for (const Json& o : q.value("options", Json::array()))
                if (o.is_string()) question.options.push_back(o.get<std::string>());
            questions.push_back(std::move(question));
        }
        return questions;
    }
    if (name == "list_dir" || name == "search" || name == "new_item")
        return ToolOutcome{"(empty)", {}};
    return ToolOutcome{"Error: There is no tool named " + std::string(name) + ".", {}};
}

// Each name listed here has a branch in `run_tool`; one without a branch would be answered as an
// unknown tool.
Json build_tool_schemas() {
    Json tools = Json::array();
    for (const char* name : {"list_dir", "read_file", "search", "read_attachment", "write_file",
                             "edit_file", "new_item", "ask_user"})
        tools.push_back({{"type", "function"},
                         {"function", {{"name", name}, {"description", ""}, {"parameters", {}}}}});
    return tools;
}

