// Nothing the assistant proposes is written at once: each proposed file text waits in the staged
// map until the user reviews it. Here are that map, the resolution of the paths the model
// sends, and the guards that decide which files the assistant may change at all.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/item_rules.h"
#include "plan/ids.h"
#include "plan/repo.h"

/// One proposed change, kept until review.
struct StagedFile {
    std::string proposed;
    // the file's text when the path was first staged; none for a file that didn't exist
    std::optional<std::string> base;
    // only for an item proposed by new_item: the repository-relative type folder it goes into
    std::optional<std::string> type_folder;
    // the new item's kind, meaningful only with a type folder
    ItemKind kind = ItemKind::Unknown;
};

/// Repository-relative path ('/' separators) to its staged change, in ascending byte order.
using StagedMap = std::map<std::string, StagedFile>;

/// `path` below the canonical root as '/'-joined text: the staged map's key, the name shown.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);
/// Whether a repository-relative path lies in or names a `.git` entry (ASCII case ignored).
bool is_git_path(std::string_view relative);
/// The refusal of a path in `.git`, for the reading and the proposing tools alike.
std::string inside_git_message(std::string_view path);
/// `Invalid` when the path holds a control character (a NUL among them).
RepoResult<void> refuse_control_characters(std::string_view path);
/// An absolute path inside the repository for a path the model sent (empty or "." for the
/// root); `Invalid` for control characters, absolute paths, drives, "..", device names, links
/// that lead outside and anything in `.git`, `Io` when an existing ancestor can't be resolved.
RepoResult<std::filesystem::path> resolve_tool_path(const std::filesystem::path& root,
                                                    std::string_view path);
/// The key under which the assistant may stage a change to `path` (an item or a spec.md that
/// isn't maintained by the app nor an attachment), or the refusal text.
std::expected<std::string, std::string> check_editable_path(const std::filesystem::path& root,
                                                            const StagedMap& staged,
                                                            std::string_view path);
/// Stages `proposed` under `key`, keeping the base of an earlier proposal; the refusal text when
/// the item rules refuse it or an existing file can't be read. A refused change stages nothing.
RuleCheck stage_change(StagedMap& staged, const std::filesystem::path& root, const std::string& key,
                       std::string proposed);
