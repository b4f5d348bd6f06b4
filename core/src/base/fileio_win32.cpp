/*
 * Wraps the Win32 file calls in functions that take std::filesystem paths and report failure as a
 * std::error_code, or as false where the question is a yes or no. A file handle is owned by a
 * Handle while it's needed, and the helpers at the top work on what the public functions have
 * opened or queried. Functions that change the disk ask count_file_operation first and stop before
 * touching anything when it returns an error; those that read don't. GetLastError has to be read
 * before another call can overwrite it.
 */
#include "base/fileio.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// Owns one file handle; INVALID_HANDLE_VALUE, which CreateFileW returns on failure, means there is
// none. Callers compare get() with it before using the handle.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // Two owners would close one handle twice. open_for_reading can still return a Handle by value
    // because the result is built directly in the caller's variable.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    /// Closes now, so that an error of the close is reported.
    std::error_code close() {
        const HANDLE handle = handle_;
        // Cleared before the close, so the destructor does nothing afterwards even when
        // CloseHandle fails.
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) ? std::error_code() : last_error();
    }

  private:
    HANDLE handle_;
};

std::error_code write_all(Handle& file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so a larger size would be cut by the cast. At 1 GiB a
        // call, 2.5 GiB goes out as 1, 1 and 0.5.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file.get(), bytes.data(), want, &put, nullptr)) return last_error();
        // Moves on by what was really written, so a short write continues where it stopped.
        bytes.remove_prefix(put);
    }
    return file.close();
}

Handle open_for_reading(const std::filesystem::path& path) {
    // Sharing all three kinds of access lets the open succeed while another program writes the
    // file, and lets others rename or delete it during the read.
    return Handle(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Reads from the handle's current position up to `limit` bytes or the end of the file. After an
// error `out` holds what was read so far, so the error has to be looked at first.
std::error_code read_open_file(const Handle& file, std::size_t limit, std::string& out) {
    out.clear();
    char buffer[65536];
    while (out.size() < limit) {
        // The last request shrinks to what the limit leaves: with a limit of 100000 and 65536
        // bytes read, it asks for 34464.
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - out.size()));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return last_error();
        if (got == 0) break;
        out.append(buffer, got);
    }
    return {};
}

FileStamp stamp_of(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    FileStamp stamp;
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. A high half of
    // 1 and a low half of 5 give 4294967301.
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // FILETIME counts 100 ns from 1601-01-01.
    constexpr std::int64_t kUnixEpoch = 116444736000000000;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    // The result is in nanoseconds: 116444736010000000 ticks less the epoch leave 10000000, which
    // times 100 is one second after 1970 began.
    stamp.modified = (ticks - kUnixEpoch) * 100;
    return stamp;
}

/// The path of an open file as the system names it; empty when it can't be asked.
std::wstring final_path(const Handle& file, DWORD flags) {
    std::wstring name(MAX_PATH, L'\0');
    while (true) {
        // On success the call returns the length without the terminator, so it's below the buffer
        // size; a buffer that is too small gets the size needed with the terminator. A name of 300
        // characters first returns 301, the buffer grows to that, and the next round returns 300.
        const DWORD length = GetFinalPathNameByHandleW(file.get(), name.data(),
                                                       static_cast<DWORD>(name.size()), flags);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length);
    }
}

}  // namespace

std::error_code read_file_bytes(const std::filesystem::path& path, std::size_t limit,
                                std::string& out) {
    out.clear();
    const Handle file = open_for_reading(path);
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    return read_open_file(file, limit, out);
}

bool read_exact_file(const std::filesystem::path& path, FileStamp& stamp, std::string* out) {
    // Asking for attributes takes Wine no round trip to its server; opening takes one, and
    // the name and the bytes one each, against five for listing the folder.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // The attributes are those of a link itself, so links are turned away here, before the open
    // below would follow them.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Filled in before the remaining checks, so `stamp` may have changed even when the result is
    // false.
    stamp = stamp_of(data);
    const Handle file = open_for_reading(path);
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    // The normalized name carries each part as it is stored, whatever spelling opened it.
    const std::wstring stored = final_path(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    // Only the last component is compared, and by exact spelling: asking for "readme.md" where
    // "README.md" is stored may open the file but gives false.
    const std::size_t slash = stored.find_last_of(L"\\/");
    if (stored.empty() || slash == std::wstring::npos ||
        std::wstring_view(stored).substr(slash + 1) != path.filename().native())
        return false;
    return !out || !read_open_file(file, std::numeric_limits<std::size_t>::max(), *out);
}

bool is_absent(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    // Just these two codes show that nothing is there. Any other failure, such as denied access,
    // gives false.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::error_code write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    if (const std::error_code fault = count_file_operation()) return fault;
    // CREATE_ALWAYS empties an existing file on opening, so its old content is gone even when the
    // write then fails.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    return write_all(file, bytes);
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    if (const std::error_code fault = count_file_operation()) return fault;
    // CREATE_NEW fails on anything already there; the reparse-point flag keeps a link in that
    // place from being followed should the system ever open one.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    if (const std::error_code error = write_all(file, bytes)) {
        DeleteFileW(path.c_str());
        return error;
    }
    return {};
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than becoming a copy and
    // a delete.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code()
                                                                            : last_error();
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    // With no flags an existing target is an error, unlike in replace_file.
    return MoveFileExW(from.c_str(), to.c_str(), 0) ? std::error_code() : last_error();
}

std::error_code canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    // No access is asked for, so folders and files that deny reading still resolve; the
    // backup flag lets a folder be opened at all.
    Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return last_error();
    std::wstring name = final_path(file, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (name.empty()) return last_error();
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    // The longer prefix is tested first because it also begins with the shorter one.
    // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\a" becomes "C:\a".
    if (name.starts_with(kUnc))
        name = L"\\\\" + name.substr(kUnc.size());
    else if (name.starts_with(kLocal))
        name.erase(0, kLocal.size());
    out = std::filesystem::path(std::move(name));
    return {};
}

std::error_code list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& out) {
    out.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An empty folder has no entry at all, not even "." on some file systems.
        if (error == ERROR_FILE_NOT_FOUND) return {};
        return {static_cast<int>(error), std::system_category()};
    }
    do {
        const std::wstring_view name = data.cFileName;
        // In a do-while loop `continue` goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        FolderEntry item{data.cFileName, EntryKind::File};
        // Tested before the folder bit because a junction carries both and has to be listed as
        // Other.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            item.kind = EntryKind::Other;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = EntryKind::Folder;
        out.push_back(std::move(item));
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which could replace it. The loop ends on any failure, and only
    // ERROR_NO_MORE_FILES means the listing is complete.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return {static_cast<int>(error), std::system_category()};
    return {};
}

std::error_code file_stamp(const std::filesystem::path& path, FileStamp& out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_error();
    out = stamp_of(data);
    return {};
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Any reparse point counts, junctions included. A path whose attributes can't be read, such as
    // a missing one, gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::error_code copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
        return last_error();
    // The copy takes the source's attributes; a read-only copy could not be removed later.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return last_error();
    return {};
}
