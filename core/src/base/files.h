// The error every repository operation returns, and the file, path and name utilities that the
// rest of the program shares.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

enum class RepoErrorKind { Io = 0, InvalidName = 1, NotFound = 2, AlreadyExists = 3, Invalid = 4 };

/// The failure of a repository operation; `message` is shown to the user word for word.
struct RepoError {
    RepoErrorKind kind = RepoErrorKind::Io;
    std::string message;
};

template <typename T>
using RepoResult = std::expected<T, RepoError>;

/// An `Io` error: the path, ": " and the system's text for `error` with its os error code.
RepoError io_error(const std::filesystem::path& path, std::error_code error);
/// An `Invalid` error carrying `text` as its message.
RepoError invalid_error(std::string text);
/// The text shown for an error: exactly its message.
const std::string& display_repo_error(const RepoError& error);

/// Joins an untrusted relative path ('/' or '\' separators) under `root`; `Invalid` for "..",
/// drives, rooted paths and any component holding ':'. Never touches the disk.
RepoResult<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                            std::string_view relative);
/// A path from UTF-8 text (the platform's narrow encoding is never used).
std::filesystem::path path_from_utf8(std::string_view text);
/// A path as UTF-8 text; sequences that aren't valid Unicode become U+FFFD.
std::string path_to_string(const std::filesystem::path& path);
/// `path_to_string` of a path in the system's form.
std::string native_to_string(const std::filesystem::path::string_type& native);
/// The '/'-joined plain name components of `path` below `root` (all of them when it lies outside).
std::string repo_relative_path(const std::filesystem::path& root,
                               const std::filesystem::path& path);

/// Reads a whole file; any failure, invalid UTF-8 included, is an `Io` error for the path.
RepoResult<std::string> read_text_file(const std::filesystem::path& path);
/// The longest valid UTF-8 prefix of the first `limit` bytes; none when the file can't be read.
std::optional<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit);
/// Writes through a temporary created exclusively beside the target (".NAME.quorbel-tmp", or
/// ".NAME.RANDOM.quorbel-tmp" when that name is taken) and a rename, creating missing folders;
/// on failure the target is untouched and the temporary removed. `Invalid` without a parent.
RepoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
/// `Invalid` when `path`, or a folder between `root` and it, is a link or junction: nothing is
/// listed, read or written through one. `path` must lie below `root` (`Invalid` otherwise).
RepoResult<void> refuse_links_below(const std::filesystem::path& root,
                                    const std::filesystem::path& path);

/// `folder/name` when free, else the first free `stem-N.ext` for N = 2, 3, ...
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);
/// A safe file name made from any text: no separators, controls, reserved device names.
std::string sanitize_file_name(std::string_view name);
