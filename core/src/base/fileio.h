// The few whole-file operations that need the operating system's own error codes, and the test
// seam that makes the operations that change the disk fail on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

/// What changes when a file is written: its size and its last modification time.
struct FileStamp {
    std::uint64_t size = 0;
    // nanoseconds since 1970-01-01 UTC
    std::int64_t modified = 0;

    bool operator==(const FileStamp&) const = default;
};

/// What a folder entry is by itself: links (on Windows every reparse point, junctions too) are
/// neither folders nor files.
enum class EntryKind { Folder, File, Other };

/// One entry of a folder listing.
struct FolderEntry {
    // the entry's own name, in the system's form: a path is made only for the entries used
    std::filesystem::path::string_type name;
    EntryKind kind = EntryKind::Other;
};

/// The entries of `folder` in the system's order, without "." and "..", each with the kind the
/// listing itself reports (no entry is asked about again); the OS error when the folder can't
/// be read.
std::error_code list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& out);

/// Reads up to `limit` bytes from the start of a file into `out`; the OS error on failure.
std::error_code read_file_bytes(const std::filesystem::path& path, std::size_t limit,
                                std::string& out);
/// Reads the regular file at `path` (its stamp first, then its bytes into `out` when given) if its
/// name on disk is spelled exactly as `path`'s last part; true when it did. False for anything
/// else, a link, another spelling that a case-insensitive file system would open, an error, and
/// on systems where this isn't told without listing the folder: the caller then lists it.
bool read_exact_file(const std::filesystem::path& path, FileStamp& stamp, std::string* out);
/// Whether nothing at all is at `path` (a broken link is something); false when that can't be
/// asked.
bool is_absent(const std::filesystem::path& path);
/// Creates or truncates a file and writes all of `bytes`; the OS error on failure.
std::error_code write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
/// Creates a file that must not exist yet (a link in its place counts as existing and is never
/// followed) and writes all of `bytes`; a partial file is removed. The OS error on failure.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes);
/// Renames `from` to `to`, replacing an existing file at `to`; the OS error on failure.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
/// The stamp of the file or folder at `path` itself (a link is not followed); the OS error when
/// it can't be asked.
std::error_code file_stamp(const std::filesystem::path& path, FileStamp& out);
/// Renames a file or folder to `to`, which must not exist; the OS error on failure.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
/// Creates a folder with every missing ancestor (nothing when it exists); the OS error on failure.
std::error_code create_folders(const std::filesystem::path& path);
/// Whether the path itself is a symbolic link or, on Windows, any reparse point (a junction too).
bool is_link(const std::filesystem::path& path);
/// Copies a file's content and attributes to `to`, which must not exist yet; the copy is left
/// writable (never read-only) and a partial copy is removed. The OS error on failure.
std::error_code copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);
/// The absolute path as the system names it with every link (on Windows also every junction)
/// resolved; the OS error when it doesn't exist or can't be opened.
std::error_code canonical_path(const std::filesystem::path& path, std::filesystem::path& out);

/// For tests: the `nth` (from 1) write, rename, copy or folder creation of the calling thread
/// from now on fails with `error` before it touches the disk; 0 cancels. Counting restarts.
void plan_file_fault(std::uint64_t nth, std::error_code error);
/// For tests: how many writes, renames, copies and folder creations the calling thread ran
/// since the last `plan_file_fault`.
std::uint64_t file_operations_counted();
/// Counts one operation that changes the disk; the planned fault's error when it is this one.
std::error_code count_file_operation();
