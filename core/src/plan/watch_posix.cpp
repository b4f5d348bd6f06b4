// inotify watches one folder each, so the tree is covered by a watch per folder, and folders
// that appear later get theirs when their creation is reported.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "base/syserror.h"
#include "plan/watch.h"

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes a watch on anything but a folder fail, and IN_DONT_FOLLOW keeps a link from
// being followed. The two SELF events concern the watched folder itself and arrive without a name.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string errno_text(int code) {
    return system_error_text(std::error_code(code, std::system_category()));
}

// Owns the three descriptors from construction on. watch_root must run before start: it fills
// folders_ on the calling thread, and afterwards only the watch thread touches the map, which is
// why it has no lock.
class InotifyWatcher final : public TreeWatcher {
  public:
    InotifyWatcher(int inotify, int wake_read, int wake_write, fs::path root,
                   std::shared_ptr<Channel<WatchNotice>> notices)
        : inotify_(inotify),
          wake_read_(wake_read),
          wake_write_(wake_write),
          root_(std::move(root)),
          notices_(std::move(notices)) {}
    // Stops here because the thread uses this class's members, while thread_ belongs to the base
    // class and would be joined only after they are gone.
    ~InotifyWatcher() override { stop(); }

    /// Watches the root (failing with the system's text) and, as far as possible, every folder
    /// below it.
    std::expected<void, std::string> watch_root() {
        const int wd = inotify_add_watch(inotify_, root_.c_str(), kWatchMask);
        if (wd < 0) return std::unexpected(path_to_string(root_) + ": " + errno_text(errno));
        folders_[wd] = root_;
        root_wd_ = wd;
        // Passes no list, since what exists at the start is not a change.
        watch_below(root_, nullptr);
        return {};
    }

    std::expected<void, std::string> start() {
        return start_thread([this] { run(); });
    }

    // The order matters: the byte wakes poll, the join waits until run has returned, and only then
    // are the descriptors closed that run reads from. The channel closes last, after the final
    // possible send. When the thread was never started, only the closing is done.
    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        if (thread_.joinable()) {
            const char byte = 1;
            while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        close(inotify_);
        close(wake_read_);
        close(wake_write_);
        notices_->close();
    }

  private:
    // A failure is tolerated, for example when the folder has vanished again. inotify returns the
    // same descriptor for a folder already watched, so watching one twice only refreshes its
    // stored path.
    void watch_folder(const fs::path& folder) {
        const int wd = inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
        if (wd >= 0) folders_[wd] = folder;
    }

    // Watches every folder below `folder`; with `found`, also lists everything below it, which
    // may have been created before the watch was in place.
    void watch_below(const fs::path& folder, std::vector<fs::path>* found) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (found) found->push_back(it->path());
            std::error_code kind_error;
            // is_directory follows links, so the second test is needed to leave out a link to a
            // folder.
            if (it->is_directory(kind_error) && !it->is_symlink(kind_error))
                watch_folder(it->path());
        }
    }

    // A watch follows its folder when that is moved, so its later events would be reported under
    // the old path. Paths are compared by component: forgetting "/r/a" drops "/r/a" and "/r/a/b"
    // but keeps "/r/ab".
    void forget_below(const fs::path& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            const auto [mismatch, rest] =
                std::mismatch(folder.begin(), folder.end(), it->second.begin(), it->second.end());
            if (mismatch == folder.end()) {
                inotify_rm_watch(inotify_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                notices_->send({WatchNotice::Kind::Error, {}, errno_text(errno)});
                return;
            }
            // Looked at before the events, so a stop doesn't wait for queued changes to be
            // handled.
            if (fds[1].revents) return;
            WatchNotice changed;
            bool overflow = false;
            // Reads until the queue is empty, so that the events of one wake-up go out as a single
            // notice.
            for (;;) {
                const ssize_t length = read(inotify_, buffer, sizeof buffer);
                // EAGAIN means the queue is drained. After EINTR the outer loop polls again, which
                // returns at once if events are left.
                if (length <= 0) {
                    if (length < 0 && errno != EAGAIN && errno != EINTR)
                        notices_->send({WatchNotice::Kind::Error, {}, errno_text(errno)});
                    break;
                }
                for (ssize_t offset = 0; offset < length;) {
                    inotify_event event;
                    std::memcpy(&event, buffer + offset, sizeof event);
                    const char* name = buffer + offset + sizeof(inotify_event);
                    // Records vary in size: len counts the name with its padding of null bytes and
                    // is 0 when there is no name. A read returns whole records only, so none is
                    // split between two reads.
                    offset += sizeof(inotify_event) + event.len;
                    handle(event, event.len ? name : nullptr, changed.paths, overflow);
                }
            }
            if (!changed.paths.empty()) notices_->send(std::move(changed));
            if (overflow) notices_->send({WatchNotice::Kind::Overflow, {}, {}});
        }
    }

    void handle(const inotify_event& event, const char* name, std::vector<fs::path>& paths,
                bool& overflow) {
        // Must come before the lookup, because an overflow event has the descriptor -1 and belongs
        // to no folder.
        if (event.mask & IN_Q_OVERFLOW) {
            overflow = true;
            return;
        }
        const auto folder = folders_.find(event.wd);
        // Events of a watch dropped by forget_below can still be queued, among them the IN_IGNORED
        // that its removal causes.
        if (folder == folders_.end()) return;
        // The system has ended this watch, as it does when the folder is deleted, so the entry
        // goes too.
        if (event.mask & IN_IGNORED) {
            folders_.erase(folder);
            return;
        }
        if (!name) {
            // A watched folder itself changed; below the root its parent reports it as well.
            if (event.wd == root_wd_) paths.push_back(folder->second);
            return;
        }
        fs::path path = folder->second / name;
        if (event.mask & IN_ISDIR) {
            if (event.mask & IN_MOVED_FROM) forget_below(path);
            // The watch is set before the folder is listed, so an item created in between is
            // either listed or reported. With "a/b" created in one go, b may exist before a is
            // watched; the listing finds it and gives it a watch. An item seen both ways is merged
            // when the batch is collected.
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                paths.push_back(path);
                watch_folder(path);
                watch_below(path, &paths);
                return;
            }
        }
        paths.push_back(std::move(path));
    }

    int inotify_;
    int wake_read_;
    int wake_write_;
    fs::path root_;
    int root_wd_ = -1;
    std::shared_ptr<Channel<WatchNotice>> notices_;
    // Folder path by watch descriptor. Events carry only the descriptor and a name, so this map is
    // what turns them into full paths.
    std::unordered_map<int, fs::path> folders_;
    bool stopped_ = false;
};

}  // namespace

std::expected<std::unique_ptr<TreeWatcher>, std::string> watch_tree(
    const fs::path& root, std::shared_ptr<Channel<WatchNotice>> notices) {
    // Non-blocking because run reads until nothing is left; a blocking read would hang there and
    // miss the wake-up byte.
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return std::unexpected(errno_text(errno));
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        // Saved first because close may change errno.
        const int code = errno;
        close(inotify);
        return std::unexpected(errno_text(code));
    }
    // From here the watcher owns the descriptors, so the early returns below close them, and the
    // channel, through its destructor.
    auto watcher = std::make_unique<InotifyWatcher>(inotify, wake[0], wake[1], root, notices);
    if (auto watched = watcher->watch_root(); !watched) return std::unexpected(watched.error());
    if (auto started = watcher->start(); !started) return std::unexpected(started.error());
    return watcher;
}
