// The few whole-file operations that need the operating system's own error codes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

/// Reads up to `limit` bytes from the start of a file into `out`; the OS error on failure.
std::error_code read_file_bytes(const std::filesystem::path& path, std::size_t limit,
                                std::string& out);
/// Creates or truncates a file and writes all of `bytes`; the OS error on failure.
std::error_code write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
/// Renames `from` to `to`, replacing an existing file at `to`; the OS error on failure.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
/// Whether the path itself is a symbolic link or, on Windows, any reparse point (a junction too).
bool is_link(const std::filesystem::path& path);
/// Copies a file's content and attributes to `to`, which must not exist yet; the copy is left
/// writable (never read-only) and a partial copy is removed. The OS error on failure.
std::error_code copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);
/// The absolute path as the system names it with every link (on Windows also every junction)
/// resolved; the OS error when it doesn't exist or can't be opened.
std::error_code canonical_path(const std::filesystem::path& path, std::filesystem::path& out);
