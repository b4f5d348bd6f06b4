// One ReadDirectoryChangesW on the root with the subtree flag covers the whole tree. Reads are
// overlapped so that a stop can interrupt the wait.
#include <windows.h>

#include <thread>
#include <vector>

#include "base/syserror.h"
#include "plan/watch.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                          FILE_NOTIFY_CHANGE_SECURITY;
// 64 KB is the most a read of a folder on a network share may ask for.
constexpr DWORD kBufferBytes = 64 * 1024;
// The pause after a failed read is spent waiting on the stop event, so a stop cuts it short. While
// a failure lasts, the reader gets about one Error notice a second instead of a flood.
constexpr DWORD kRetryMs = 1000;

std::string error_text(DWORD code) {
    return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    // Both values have to be tested: CreateEventW reports failure with null, CreateFileW with
    // INVALID_HANDLE_VALUE.
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The calls go open(), start(), then stop(), which the destructor also makes. No lock guards the
// read state: the caller's thread uses buffer_, overlapped_ and reading_ until start(), the worker
// uses them in run(), and stop() touches them only when no worker is left to join.
class DirectoryWatcher final : public TreeWatcher {
  public:
    DirectoryWatcher(fs::path root, std::shared_ptr<Channel<WatchNotice>> notices)
        : root_(std::move(root)),
          notices_(std::move(notices)),
          buffer_(kBufferBytes / sizeof(DWORD)) {}
    ~DirectoryWatcher() override { stop(); }

    std::expected<void, std::string> open() {
        const DWORD attributes = GetFileAttributesW(root_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fail(GetLastError());
        // FILE_FLAG_BACKUP_SEMANTICS below would let CreateFileW open a plain file as well, so
        // that case is turned down here with a fitting error.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_DIRECTORY);
        folder_ = std::make_unique<OwnedHandle>(
            CreateFileW(root_.c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!folder_->valid()) return fail(GetLastError());
        io_event_ = std::make_unique<OwnedHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Both events are manual-reset. The stop event is never reset, so it is seen whether the
        // worker is waiting for a read or sitting out a retry pause.
        stop_event_ = std::make_unique<OwnedHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!io_event_->valid() || !stop_event_->valid()) return fail(GetLastError());
        // The first read is issued before returning, so no change after the start is missed.
        if (!issue_read()) return fail(GetLastError());
        return {};
    }

    std::expected<void, std::string> start() {
        return start_thread([this] { run(); });
    }

    // The order matters. The system writes into buffer_ and overlapped_ while a read is pending,
    // so the read has to end before the handles and the object go. A running worker cancels its
    // own read on the way out; without a worker, as when start() failed, the read left by open()
    // is cancelled here. The channel closes last, after the worker's final send.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        if (thread_.joinable()) {
            SetEvent(stop_event_->get());
            thread_.join();
        } else if (reading_) {
            cancel_read();
        }
        folder_.reset();
        io_event_.reset();
        stop_event_.reset();
        notices_->close();
    }

  private:
    std::unexpected<std::string> fail(DWORD code) const {
        return std::unexpected(path_to_string(root_) + ": " + error_text(code));
    }

    // Starts the next read. On an overlapped handle a true result means that the read was queued,
    // not that it has finished. The event is manual-reset, so without the ResetEvent the next wait
    // would return at once for the previous read.
    bool issue_read() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = io_event_->get();
        ResetEvent(io_event_->get());
        reading_ = ReadDirectoryChangesW(folder_->get(), buffer_.data(), kBufferBytes, TRUE,
                                         kFilter, nullptr, &overlapped_, nullptr);
        return reading_;
    }

    void cancel_read() {
        CancelIoEx(folder_->get(), &overlapped_);
        DWORD ignored = 0;
        // CancelIoEx only asks for the cancellation. Waiting here makes sure that the system has
        // let go of buffer_ and overlapped_; whatever the read had gathered is dropped.
        GetOverlappedResult(folder_->get(), &overlapped_, &ignored, TRUE);
        reading_ = false;
    }

    // Waits for the stop event for a while; true when it was set.
    bool stop_requested_within(DWORD ms) const {
        return WaitForSingleObject(stop_event_->get(), ms) == WAIT_OBJECT_0;
    }

    void run() {
        for (;;) {
            // False on the first pass, because open() has already issued a read, and again after a
            // wait that was cut short by nothing but its own completion; later passes issue their
            // own.
            if (!reading_) {
                if (!issue_read()) {
                    notices_->send({WatchNotice::Kind::Error, {}, error_text(GetLastError())});
                    if (stop_requested_within(kRetryMs)) return;
                    continue;
                }
            }
            const HANDLE events[2] = {io_event_->get(), stop_event_->get()};
            // With both events set, the lowest index is returned, so a finished read is still
            // delivered before the stop is noticed. A failed wait ends the thread just as a stop
            // does.
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                cancel_read();
                return;
            }
            reading_ = false;
            DWORD bytes = 0;
            if (!GetOverlappedResult(folder_->get(), &overlapped_, &bytes, FALSE)) {
                const DWORD code = GetLastError();
                if (code == ERROR_OPERATION_ABORTED) return;
                // More changed than the read could report. The notice has no paths, and the next
                // read follows without a pause.
                if (code == ERROR_NOTIFY_ENUM_DIR) {
                    notices_->send({WatchNotice::Kind::Overflow, {}, {}});
                } else {
                    notices_->send({WatchNotice::Kind::Error, {}, error_text(code)});
                    if (stop_requested_within(kRetryMs)) return;
                }
                continue;
            }
            // Nothing returned means the system's own buffer overflowed and the changes are lost.
            if (bytes == 0) {
                notices_->send({WatchNotice::Kind::Overflow, {}, {}});
                continue;
            }
            notices_->send(parse(bytes));
        }
    }

    // Walks the chain of variable-length records, each giving the distance to the next and the
    // last giving 0. FileNameLength counts bytes and the name has no terminator: 18 bytes are the
    // 9 characters of src\a.txt. The action isn't looked at, so a rename adds the old and the new
    // path, and repeated paths are kept.
    WatchNotice parse(DWORD bytes) const {
        WatchNotice notice;
        const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
        for (DWORD offset = 0; offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
            notice.paths.push_back(root_ / name);
            if (info->NextEntryOffset == 0) break;
            offset += info->NextEntryOffset;
        }
        return notice;
    }

    fs::path root_;
    std::shared_ptr<Channel<WatchNotice>> notices_;
    // DWORD elements give the alignment that ReadDirectoryChangesW demands; 65536 / 4 makes 16384
    // of them.
    std::vector<DWORD> buffer_;
    std::unique_ptr<OwnedHandle> folder_;
    std::unique_ptr<OwnedHandle> io_event_;
    std::unique_ptr<OwnedHandle> stop_event_;
    OVERLAPPED overlapped_{};
    bool reading_ = false;
    bool stopped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<TreeWatcher>, std::string> watch_tree(
    const fs::path& root, std::shared_ptr<Channel<WatchNotice>> notices) {
    auto watcher = std::make_unique<DirectoryWatcher>(root, std::move(notices));
    // An early return destroys the watcher, and its destructor runs stop(), so a failure here also
    // cancels any pending read and closes `notices`.
    if (auto opened = watcher->open(); !opened) return std::unexpected(opened.error());
    if (auto started = watcher->start(); !started) return std::unexpected(started.error());
    return watcher;
}
