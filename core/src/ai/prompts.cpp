/*
 * Assembles the wording sent to the model from fixed text, caller-supplied paths and files read
 * from the repository. `build_system_prompt` starts with the rules and the date, then asks the two
 * finders for an AGENTS.md and a spec; each finder climbs from the document's folder towards the
 * root and has a fallback when the climb finds nothing. No state is kept between calls, so a later
 * prompt picks up edits on disk. A file that can't be read is no error here: its section is left
 * out.
 */
#include "ai/prompts.h"

#include <system_error>

#include "base/utf16.h"
#include "plan/attachments.h"
#include "plan/discovery.h"
#include "plan/repo.h"
#include "plan/settings.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTruncatedNote = "\n\n[\u2026 truncated; read the file for the rest]";

// The tool names here recur in the action prompts further down, so renaming a tool means changing
// both. The text speaks of "the AGENTS.md below", which holds because `build_system_prompt` puts
// the rules first.
constexpr std::string_view kRules =
    "You are the assistant in Quorbel, an app for writing a product spec (`spec.md`) and quorbel "
    "items (feature specs, bug reports and tasks stored as Markdown in `.plans/`).\n"
    "\n"
    "Your job: make the spec and the items ready for machine execution. A coding agent will later "
    "implement each approved item by following its text and checklists exactly, so every item must "
    "be unambiguous, complete and testable: concrete behaviour, edge cases, acceptance criteria as "
    "checklist boxes, and nothing left to guess.\n"
    "\n"
    "How you work:\n"
    "- Read before you write. Use list_dir, read_file and search to learn the code and the "
    "existing items. Read attachments with read_attachment.\n"
    "- When something important can't be found out by reading, ask the user with ask_user (1–4 "
    "questions, each with 2–4 short options). Ask before writing, not after.\n"
    "- Propose changes with edit_file (preferred for small changes) or write_file, and new items "
    "with new_item. Nothing is written until the user accepts your proposals in a review, hunk by "
    "hunk. Keep proposals focused; don't rewrite text that is already good.\n"
    "- Finish with a short summary of what you proposed and why.\n"
    "\n"
    "Rules the app enforces (proposals that break them are rejected):\n"
    "- You may only change items (Markdown files in quorbel folders) and spec.md files. Never "
    "AGENTS.md, CLAUDE.md, .quorbel.toml or attachments. You can't run commands or change code.\n"
    "- Never change `approved` or `approved-on`. Only people approve items.\n"
    "- On an item with `approved: no`, never check a checklist box, and never move `status` past "
    "`planned` (features), `confirmed` (bugs) or `todo` (tasks).\n"
    "- Keep the front matter keys, their order and the id exactly as they are. Set `updated:` to "
    "today's date when you change an item.\n"
    "- Paths are relative to the repo root.\n"
    "\n"
    "Quorbel conventions (the full rules are in the AGENTS.md below):\n"
    "- Spec: `spec.md` at the repo root (or in a component folder) describes the product; it has "
    "no front matter and no id.\n"
    "- Items: each item is a folder `<ID>-<slug>/` with `README.md`, `images/` and `attachments/`. "
    "Ids look like `FEAT-brave-otter-7K2M`, `BUG-…`, `TASK-…`.\n"
    "- Feature statuses: proposed, planned, in-progress, partial, done, dropped. Bug statuses: "
    "open, confirmed, in-progress, fixed, verified, wont-fix, duplicate. Task statuses: todo, "
    "in-progress, done, dropped.\n"
    "- Approved items are implemented by coding agents, which check boxes only when fully "
    "implemented and append to `## Implementation log`.";

// The `error_code` overload keeps a missing or inaccessible path from throwing; it counts as
// false. Links are followed, so a link to a regular file passes.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Drops the reason for a failure, so callers treat a missing file and an unreadable one alike.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// None for an absent or empty document and for a path that `safe_join` refuses; the finders then
// skip their climb and use the fallback.
std::optional<fs::path> document_path(const fs::path& root, std::optional<std::string_view> doc) {
    if (!doc || doc->empty()) return std::nullopt;
    auto joined = safe_join(root, *doc);
    if (!joined) return std::nullopt;
    return std::move(*joined);
}

// Whether `folder` is `root` or lies below it, compared component by component.
bool lies_within(const fs::path& root, const fs::path& folder) {
    // Whole components are compared because a text prefix would mislead: with root `/a/repo`,
    // folder `/a/repo2` fails at `repo` against `repo2`. Nothing on disk is consulted, so both
    // paths must be spelled the same way.
    auto r = root.begin();
    auto f = folder.begin();
    for (; r != root.end(); ++r, ++f) {
        if (r->empty()) continue;
        if (f == folder.end() || *f != *r) return false;
    }
    return true;
}

// The relative path serves twice: as the section's heading and as the value
// `find_spec_section_file` compares with the open document.
std::optional<PromptFile> read_prompt_file(const fs::path& root, const fs::path& file) {
    auto text = read_text(file);
    if (!text) return std::nullopt;
    return PromptFile{repo_relative_path(root, file), std::move(*text)};
}

}  // namespace

std::string truncate_for_prompt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = 0;
    while (cut < limit) {
        const Utf8Char next = decode_utf8(text, cut);
        // A character that would cross the limit is left out whole. With limit 5, `abcdé` is 6
        // bytes: the cut stands at 4, the last character needs 2, and 6 > 5 stops the loop at
        // `abcd`. Progress depends on `decode_utf8` reporting a length of at least 1.
        if (cut + next.length > limit) break;
        cut += next.length;
    }
    // The note comes on top of the limit, so a shortened result can be longer than `limit` bytes.
    std::string out(text.substr(0, cut));
    out += kTruncatedNote;
    return out;
}

// Only the spec wording asks for new items. The item wording instead forbids checking boxes and
// changing approval, things `kRules` ties to items and not to a spec.
std::string complete_prompt(std::string_view path, bool is_spec) {
    const std::string file(path);
    if (is_spec)
        return "Complete with AI: make `" + file +
               "` complete and unambiguous. First read the repo to learn what exists, then ask me "
               "clarifying questions with ask_user about anything you can't find out. Then propose "
               "the filled-in spec (Purpose, Users, Requirements, Architecture, Milestones), and "
               "suggest a first set of features with new_item, one per coherent piece of work, "
               "each with testable checklists. They are created only if I accept them.";
    return "Complete with AI: make `" + file +
           "` ready for machine execution. First read the spec and the relevant code, then ask me "
           "clarifying questions with ask_user about anything you can't find out. Then propose the "
           "filled-in item: every section concrete, edge cases covered, and acceptance criteria as "
           "checklist boxes. Don't check any boxes and don't change approval.";
}

std::string expand_prompt(std::string_view path, std::string_view instruction) {
    return expand_instruction_text(instruction) + "\n\nThe file is `" + std::string(path) +
           "`. Read it, the nearest spec.md and the relevant code first. Ask your questions with "
           "ask_user. Propose changes with edit_file. Don't check any boxes and don't change "
           "approval.";
}

// Unlike the other action prompts, this one asks for boxes to be checked. The ban in `kRules` for
// items with `approved: no` still stands beside it.
std::string check_progress_prompt(std::string_view path) {
    return "Check Progress for `" + std::string(path) +
           "`: compare each checklist box with the code. Check only the boxes that are fully "
           "implemented (read the code to confirm; don't guess). Then update `status`, `updated` "
           "and the `## Implementation log` exactly as AGENTS.md says. Propose the changes with "
           "edit_file and finish with a short summary of what is done and what is missing.";
}

// Expects at least one path, since the sentence has no wording for an empty list. Two paths `a.md`
// and `b.md` are listed as "`a.md`, `b.md`".
std::string changed_on_disk_prompt(std::span<const std::string> paths) {
    std::string list;
    for (const std::string& path : paths) {
        if (!list.empty()) list += ", ";
        list += "`" + path + "`";
    }
    return "These files changed on disk before your proposed changes to them could be written, so "
           "those changes were not applied: " +
           list + ". Read them again and propose your changes anew, on their current text.";
}

std::string_view system_prompt_rules() {
    return kRules;
}

std::optional<PromptFile> find_agents_file(const fs::path& root,
                                           std::optional<std::string_view> document) {
    if (const auto file = document_path(root, document)) {
        // The root itself is left out, so an AGENTS.md there is not picked by this climb. For
        // `.plans/features/FEAT-x/README.md` the folders tried are `FEAT-x`, `features` and
        // `.plans`, nearest first.
        for (fs::path folder = file->parent_path(); lies_within(root, folder) && folder != root;
             folder = folder.parent_path()) {
            // An AGENTS.md without .quorbel.toml beside it is passed over. Once both exist the
            // search is over: if the read then fails, the result is none and the fallback below
            // isn't tried.
            if (is_plain_file(folder / "AGENTS.md") && is_plain_file(folder / ".quorbel.toml"))
                return read_prompt_file(root, folder / "AGENTS.md");
            // The parent of a filesystem root is that root again, so this ends the climb where
            // stepping up no longer changes the folder.
            if (!folder.has_relative_path() || folder.parent_path() == folder) break;
        }
    }
    const std::string plans =
        new_item_target(root, document && !document->empty() ? document : std::nullopt,
                        ItemKind::Feature)
            .plans_folder;
    // The more specific file comes first: with `.plans`, `.plans/features/AGENTS.md` and then
    // `.plans/AGENTS.md`. No .quorbel.toml is required here, and an unreadable first candidate
    // gives way to the second.
    for (const std::string& candidate : {plans + "/features/AGENTS.md", plans + "/AGENTS.md"}) {
        auto joined = safe_join(root, candidate);
        if (!joined) continue;
        if (auto text = read_text(*joined)) return PromptFile{candidate, std::move(*text)};
    }
    return std::nullopt;
}

std::optional<PromptFile> find_spec_section_file(const fs::path& root,
                                                 std::optional<std::string_view> document) {
    std::optional<fs::path> winner;
    const auto file = document_path(root, document);
    if (file) {
        // This climb includes the root, unlike the one for AGENTS.md, which is why the root test
        // comes after the folder has been searched.
        for (fs::path folder = file->parent_path(); lies_within(root, folder);
             folder = folder.parent_path()) {
            // A spec that `is_spec_file` rejects doesn't stop the climb; the next folder up is
            // tried.
            if (auto spec = find_spec_file(folder); spec && is_spec_file(root, *spec)) {
                winner = std::move(*spec);
                break;
            }
            if (folder == root || folder.parent_path() == folder) break;
        }
    }
    if (!winner) winner = find_spec_file(root);
    if (!winner) return std::nullopt;
    auto section = read_prompt_file(root, *winner);
    // Keeps the open spec from being added here as well as in its context message. No spec further
    // up takes its place. The match is on exact text, so `document` must be spelled as
    // `repo_relative_path` spells it.
    if (section && document && section->path == *document) return std::nullopt;
    return section;
}

std::string build_system_prompt(const fs::path& root, std::optional<std::string_view> document,
                                std::string_view today) {
    std::string prompt(kRules);
    // The rules tell the model to set `updated:` to today's date, and this is where it learns it;
    // `today` is inserted unchanged.
    prompt += "\n\nToday's date is " + std::string(today) + ".";
    if (auto agents = find_agents_file(root, document))
        prompt +=
            "\n\n# " + agents->path + "\n\n" + truncate_for_prompt(agents->text, kAgentsTextLimit);
    if (auto spec = find_spec_section_file(root, document))
        prompt += "\n\n# " + spec->path + " (the spec)\n\n" +
                  truncate_for_prompt(spec->text, kDocumentTextLimit);
    return prompt;
}

// The fence has four backticks so that a three-backtick code block in the document doesn't close
// it. A truncation note lands inside the fence, and the closing blank line separates the document
// from whatever text follows.
std::string document_context_text(std::string_view kind, std::string_view path,
                                  std::string_view text) {
    return "The current " + std::string(kind) + " is `" + std::string(path) +
           "`. Its text:\n\n````markdown\n" + truncate_for_prompt(text, kDocumentTextLimit) +
           "\n````\n\n";
}
