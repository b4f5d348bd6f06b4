// Attachments of items and specs, and telling a spec from an item document.
#pragma once

#include <filesystem>
#include <string_view>

/// Whether the file is a spec: named spec.md in any ASCII case and lying in no plans folder of
/// the repository (a fresh scan on every call).
bool is_spec_file(const std::filesystem::path& root, const std::filesystem::path& path);
/// `is_spec_file` for a repository-relative path joined with `safe_join`; false when that fails.
bool is_spec_path(const std::filesystem::path& root, std::string_view relative);
