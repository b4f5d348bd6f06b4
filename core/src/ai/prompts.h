// The texts a conversation sends besides the user's own words: the system prompt with the
// plans folder's AGENTS.md and the spec, the prompt of each action, the context message that
// carries the open document, and the cutting of long files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// At most this many bytes of AGENTS.md go into the system prompt.
inline constexpr std::size_t kAgentsTextLimit = 40000;
/// At most this many bytes of the spec (system prompt) and of the document (context message).
inline constexpr std::size_t kDocumentTextLimit = 60000;

/// A file shown in a prompt under its repository-relative path.
struct PromptFile {
    std::string path;
    std::string text;
};

/// `text` when it has at most `limit` bytes, else its longest prefix of whole characters within
/// `limit`, followed by "\n\n[… truncated; read the file for the rest]".
std::string truncate_for_prompt(std::string_view text, std::size_t limit);

/// The Complete with AI prompt for the item or spec at `path`.
std::string complete_prompt(std::string_view path, bool is_spec);
/// The Expand prompt: the instruction trimmed (the default one when blank), then the file.
std::string expand_prompt(std::string_view path, std::string_view instruction);
/// The Check Progress prompt for the item at `path`.
std::string check_progress_prompt(std::string_view path);
/// What Retry asks after a review could not write files that had changed on disk.
std::string changed_on_disk_prompt(std::span<const std::string> paths);

/// The fixed opening of every system prompt.
std::string_view system_prompt_rules();
/// The AGENTS.md for `document`: the nearest folder above it holding AGENTS.md and
/// .quorbel.toml, else the plans folder a new feature would go to; none when none reads.
std::optional<PromptFile> find_agents_file(const std::filesystem::path& root,
                                           std::optional<std::string_view> document);
/// The spec nearest above `document`, else the root's; none when none reads or when it is the
/// document itself.
std::optional<PromptFile> find_spec_section_file(const std::filesystem::path& root,
                                                 std::optional<std::string_view> document);
/// The system prompt: the rules, today's date, the AGENTS.md and the spec sections.
std::string build_system_prompt(const std::filesystem::path& root,
                                std::optional<std::string_view> document, std::string_view today);
/// The lead of a context message that carries a document's text ("spec" or "item").
std::string document_context_text(std::string_view kind, std::string_view path,
                                  std::string_view text);
