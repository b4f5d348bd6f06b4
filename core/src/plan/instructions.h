// The three instruction files of a plans folder that tell coding agents the rules of the plan:
// `.quorbel.toml` (the folder's kind and the format), the managed block of `AGENTS.md` with
// room for a team's own notes around it, and `CLAUDE.md`, which points Claude Code at
// `AGENTS.md`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "plan/discovery.h"
#include "plan/folders.h"
#include "plan/repo.h"

/// The version written as `format` and as the version of the managed block.
constexpr std::uint32_t kInstructionsFormat = 6;
constexpr std::string_view kAgentsBeginMarker = "<!-- quorbel:begin";
constexpr std::string_view kAgentsEndMarker = "<!-- quorbel:end -->";

/// The four lines of `.quorbel.toml` for a kind.
std::string quorbel_toml_text(FolderKind kind);
/// The managed block of `AGENTS.md` for a kind, from its begin marker to its end marker line.
std::string agents_block(FolderKind kind);
/// The two lines of a new `CLAUDE.md`.
std::string_view claude_default_text();

/// Writes the folder's three files for the kind: `.quorbel.toml` always, the others only when
/// they change. A present `AGENTS.md` or `CLAUDE.md` that can't be read as UTF-8 text is left
/// alone and its error returned before anything is written; otherwise the first failed write.
RepoResult<void> write_folder_instructions(const std::filesystem::path& folder, FolderKind kind);
/// Rewrites a plans folder's files unless its block is of this format or later and its
/// `.quorbel.toml` names the record's kind; `safe_join`'s or the writes' error.
RepoResult<void> refresh_instructions(const std::filesystem::path& root, const PlansFolder& folder);
