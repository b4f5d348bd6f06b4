/*
 * Carries out the file operations with POSIX calls, turning errno into an error code right where a
 * call fails. Functions that change the disk ask count_file_operation first, so a planned fault
 * leaves everything untouched. Fd closes descriptors on every return path, and the read and write
 * loops carry on after short transfers and interrupted calls.
 */
#include "base/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Must run before any other call that could overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Sole owner of a descriptor; a negative one, from a failed open, is held but never closed by the
// destructor. Copying is deleted because two owners would close the same number twice, by which
// time it might belong to another file.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    /// Closes now, so that an error of the close is reported.
    std::error_code close() {
        const int fd = fd_;
        // Cleared first, so the destructor doesn't close again even when this close fails.
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code() : last_error();
    }

  private:
    int fd_;
};

// Writes everything and closes. write() may take only part: if 6 of 10 bytes go out, the next
// round offers the last 4. After a write error the descriptor stays open for the destructor.
std::error_code write_all(Fd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    return fd.close();
}

}  // namespace

// A longer file is cut at `limit` without an error. With a limit of 100000 the first read asks for
// 65536 bytes and the next for at most 34464. When a read fails, `out` keeps what came before it.
std::error_code read_file_bytes(const std::filesystem::path& path, std::size_t limit,
                                std::string& out) {
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    char buffer[65536];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - out.size());
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return {};
}

bool read_exact_file(const std::filesystem::path&, FileStamp&, std::string*) {
    // Telling a name's stored spelling on a case-insensitive file system takes a listing here;
    // listing is cheap on these systems.
    return false;
}

bool is_absent(const std::filesystem::path& path) {
    struct stat info;
    // ENOTDIR means that a parent in the path is a file, so nothing can exist below it.
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::error_code write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    if (const std::error_code fault = count_file_operation()) return fault;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return last_error();
    return write_all(fd, bytes);
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    if (const std::error_code fault = count_file_operation()) return fault;
    // O_EXCL makes the existence test and the creation one step.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return last_error();
    // Reached only when this call created the file, so the unlink can't remove one that was there
    // before.
    if (const std::error_code error = write_all(fd, bytes)) {
        ::unlink(path.c_str());
        return error;
    }
    return {};
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    struct stat info;
    // rename() would silently replace an existing file. lstat also notices a broken link at `to`.
    if (::lstat(to.c_str(), &info) == 0) return std::make_error_code(std::errc::file_exists);
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code canonical_path(const std::filesystem::path& path, std::filesystem::path& out) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
    // free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return last_error();
    out = resolved.get();
    return {};
}

std::error_code list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& out) {
    out.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return last_error();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{entry->d_name, EntryKind::Other};
        unsigned char type = entry->d_type;
        // Some file systems leave the type out of the listing, and then the entry itself is asked.
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::lstat((folder / name).c_str(), &info) != 0) continue;
            // DT_LNK stands here for everything that is neither folder nor regular file; such
            // entries keep the kind Other.
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) item.kind = EntryKind::Folder;
        if (type == DT_REG) item.kind = EntryKind::File;
        out.push_back(std::move(item));
    }
    const std::error_code error = errno ? last_error() : std::error_code();
    ::closedir(dir);
    return error;
}

std::error_code file_stamp(const std::filesystem::path& path, FileStamp& out) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return last_error();
    out.size = static_cast<std::uint64_t>(info.st_size);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    out.modified =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return {};
}

bool is_link(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::error_code copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code fault = count_file_operation()) return fault;
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return last_error();
    struct stat info;
    if (::fstat(source.get(), &info) != 0) return last_error();
    // Only the owner has access while the copy is incomplete; the final mode is set after the last
    // byte.
    Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0) return last_error();
    // The error arrives as an argument, so errno has been read before close and unlink can change
    // it. Only failures after the target's creation come here, which keeps an existing `to` from
    // being deleted.
    const auto fail = [&](std::error_code error) {
        target.close();
        ::unlink(to.c_str());
        return error;
    };
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (got == 0) break;
        std::string_view rest(buffer, static_cast<std::size_t>(got));
        while (!rest.empty()) {
            const ssize_t put = ::write(target.get(), rest.data(), rest.size());
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail(last_error());
            }
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
    }
    // The mask drops the file type bits and keeps the permissions; a read-only 0444 source gives a
    // 0644 copy. Unlike the mode given to open, fchmod isn't reduced by the umask.
    if (::fchmod(target.get(), (info.st_mode & 07777) | S_IWUSR) != 0) return fail(last_error());
    if (const std::error_code error = target.close()) {
        ::unlink(to.c_str());
        return error;
    }
    return {};
}
