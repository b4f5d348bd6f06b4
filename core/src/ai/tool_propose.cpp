/*
 * Turns tool-call arguments into staged proposals: a proposing tool checks its arguments, builds
 * the full new text of one file and puts it into `context.staged` under its path below the repo
 * root. That map is the shared state. Later calls look there before the disk, so edits build on
 * one another and a new item can be refined before it exists. A refusal comes back as error text
 * for the model. run_ask_user stands apart: it touches no staged state and only turns JSON into
 * checked questions.
 */
#include "ai/tool_propose.h"

#include <system_error>

#include "ai/item_rules.h"
#include "ai/staging.h"
#include "base/unicode.h"
#include "plan/classify.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/ids_in_use.h"
#include "plan/newitem.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string in_quotes(std::string_view text) {
    return "\u201C" + std::string(text) + "\u201D";
}

// Occurrences of `needle` (not empty) found from left to right without overlap.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // The search resumes after the whole match, so "aa" in "aaaa" is found at 0 and 2 and counts
    // twice. An empty needle would never move `at` forward and the loop wouldn't end, which is why
    // run_edit_file refuses an empty `old` first.
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// A missing or blank body gives the template of the kind. Otherwise the text is trimmed and ends
// in one line feed, with the title as heading unless it brings its own: title "Login" and body
// "Steps" give "# Login\n\nSteps\n".
std::string new_item_body(ItemKind kind, std::string_view title,
                          const std::optional<std::string>& body) {
    const std::string_view trimmed = body ? trim_unicode_space(*body) : std::string_view();
    if (trimmed.empty()) return item_body_template(kind, title);
    // Only a top-level heading counts as the body's own; "## Steps" doesn't start with "# " and
    // still gets the title above it.
    if (trimmed.starts_with("# ")) return std::string(trimmed) + "\n";
    return "# " + std::string(title) + "\n\n" + std::string(trimmed) + "\n";
}

}  // namespace

ToolResult run_write_file(const ToolContext& context, const json& arguments) {
    const std::string path = string_arg(arguments, "path").value_or("");
    std::string content = string_arg(arguments, "content").value_or("");
    const fs::path& root = context.repo.root();
    const auto key = check_editable_path(context.repo, context.staged, path);
    if (!key) return std::unexpected(key.error());
    // A staged key needs no file on disk: an item proposed earlier in the run exists only in the
    // map and may still be rewritten.
    if (!context.staged.contains(*key)) {
        const RepoResult<fs::path> file = safe_join(root, *key);
        // With an error code `exists` doesn't throw, and a failed lookup counts as a file that
        // isn't there.
        std::error_code ec;
        if (!file || !fs::exists(*file, ec))
            return std::unexpected(in_quotes(*key) +
                                   " doesn't exist. Use new_item to propose a new item.");
    }
    if (RuleCheck staged = stage_change(context.staged, root, *key, std::move(content)); !staged)
        return std::unexpected(staged.error());
    return "Proposed new content for " + *key +
           ". It will be shown to the user for review when you finish.";
}

// Finds the current text, demands exactly one match of `old`, and stages the complete edited text,
// just as run_write_file stages a complete text.
ToolResult run_edit_file(const ToolContext& context, const json& arguments) {
    const std::string path = string_arg(arguments, "path").value_or("");
    const std::string old_text = string_arg(arguments, "old").value_or("");
    const std::string new_text = string_arg(arguments, "new").value_or("");
    const fs::path& root = context.repo.root();
    const auto key = check_editable_path(context.repo, context.staged, path);
    if (!key) return std::unexpected(key.error());

    std::string current;
    // An earlier proposal is the starting point when there is one; starting from the disk would
    // drop the edits it holds.
    if (const auto staged = context.staged.find(*key); staged != context.staged.end()) {
        current = staged->second.proposed;
    } else {
        const RepoResult<fs::path> file = safe_join(root, *key);
        // A refused path is wrapped in the type of a failed read, so the one check below handles
        // both.
        RepoResult<std::string> text =
            file ? read_text_file(*file) : RepoResult<std::string>(std::unexpected(file.error()));
        if (!text) return std::unexpected(in_quotes(*key) + " doesn't exist.");
        current = std::move(*text);
    }
    if (old_text.empty()) return std::unexpected("`old` is empty. Give the exact text to replace.");
    const std::size_t count = count_occurrences(current, old_text);
    if (count == 0)
        return std::unexpected("`old` wasn't found in " + *key +
                               ". Read the file again and copy the text exactly.");
    // Several matches are refused rather than the first one taken, since the model may have meant
    // another.
    if (count > 1)
        return std::unexpected("`old` appears " + std::to_string(count) + " times in " + *key +
                               ". Include more surrounding text so it appears once.");
    // The count is exactly 1 here, so `find` can't return npos. An empty `new` deletes the text.
    current.replace(current.find(old_text), old_text.size(), new_text);
    if (RuleCheck staged = stage_change(context.staged, root, *key, std::move(current)); !staged)
        return std::unexpected(staged.error());
    return "Proposed the edit to " + *key +
           ". It will be shown to the user for review when you finish.";
}

ToolResult run_new_item(const ToolContext& context, const json& arguments) {
    const std::string type = string_arg(arguments, "type").value_or("");
    const std::string title_arg = string_arg(arguments, "title").value_or("");
    const std::optional<std::string> body = string_arg(arguments, "body");
    const std::optional<ItemKind> kind = parse_item_type(type);
    if (!kind)
        return std::unexpected(in_quotes(type) + " isn't an item type. Use feature, bug or task.");
    // Trimmed once here, because the title goes into the folder name, the front matter and the
    // heading.
    const std::string title(trim_unicode_space(title_arg));
    if (title.empty()) return std::unexpected("Give the new item a title.");

    const fs::path& root = context.repo.root();
    const NewItemTarget target = new_item_target(root, context.current_document, *kind);
    IdAllocator allocator = collect_used_ids(context.repo);
    // Ids of items proposed but not yet on disk count as used too; without this, two new items in
    // one run could get the same id.
    for (const auto& [key, file] : context.staged) {
        // A type folder is set on entries staged as new items below; entries without one are
        // passed over.
        if (!file.type_folder) continue;
        if (const auto id = front_matter_string(parse_front_matter(file.proposed), "id"))
            allocator.used.insert(unicode_upper(*id));
    }
    const std::string id = generate_item_id(allocator, *kind);
    const std::string key = target.type_folder + "/" + item_folder_name(id, title) + "/README.md";
    std::string text =
        new_item_front_matter(id, *kind, title, today()) + new_item_body(*kind, title, body);
    // There is no earlier text to compare with, hence nullopt. Checking before the insert leaves
    // the map unchanged when the rules refuse the item.
    if (RuleCheck rules = check_item_rules(std::nullopt, text); !rules)
        return std::unexpected(rules.error());
    // The empty second member, `base`, marks a file that is new; run_list_dir and run_search rely
    // on it to show proposals the disk doesn't have.
    context.staged.insert_or_assign(
        key, StagedFile{std::move(text), std::nullopt, target.type_folder, *kind});
    return "Proposed new item " + id + " at " + key +
           ". It will be created only if the user accepts it in the review. You can refine it "
           "with edit_file on that path.";
}

ToolCallResult run_ask_user(const json& arguments) {
    // Stays null when the arguments aren't an object, the member is missing or it isn't a list, so
    // one check covers all three.
    const json* questions = nullptr;
    if (arguments.is_object())
        if (const auto found = arguments.find("questions");
            found != arguments.end() && found->is_array())
            questions = &*found;
    if (!questions) return text_outcome("Error: `questions` must be a list.");
    std::vector<Question> asked;
    for (const json& element : *questions) {
        // Questions past the fourth are ignored before they are checked, so a malformed fifth
        // doesn't fail the call.
        if (asked.size() == 4) break;
        Question question;
        // An element that isn't an object leaves the question empty and fails the check below.
        if (element.is_object()) {
            if (const auto text = element.find("question");
                text != element.end() && text->is_string())
                question.question = trim_unicode_space(text->get_ref<const std::string&>());
            if (const auto options = element.find("options"); options != element.end())
                question.options = trimmed_strings(*options, 4);
        }
        // One bad question refuses the whole set, including good ones before it.
        if (question.question.empty() || question.options.size() < 2)
            return text_outcome("Error: each question needs text and 2\u20134 options.");
        asked.push_back(std::move(question));
    }
    // Reached with nothing only for an empty list, since a first element is either added or
    // refused.
    if (asked.empty()) return text_outcome("Error: ask at least one question.");
    return asked;
}
