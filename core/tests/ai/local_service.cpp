/*
 * Gives network tests something local to connect to: a working HTTP server, a listener whose queue
 * is kept full, and the address of a port that was just released. The server's port is bound on
 * construction, so its URL is known before it serves; routes are added next, and `start` then runs
 * the listening loop on its own thread. Shutdown opens the gates first, because a handler still
 * waiting on one would keep the server from finishing.
 */
#include "ai/local_service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace testsvc {

namespace {

// Ends the whole test process, not just one test. Callers rely on it not returning and use the
// socket afterwards without another check.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "local service: %s\n", what);
    std::abort();
}

void close_socket(socket_t socket) {
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

void set_nonblocking(socket_t socket) {
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
#else
    // Reads the current flags first, so that setting the new one keeps the others.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
#endif
}

// Port 0 asks `bind` to pick a free port, which callers then read back with `getsockname`.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether a non-blocking connect completed within the wait.
bool connected_within(socket_t socket, int milliseconds) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    // The wait is given in microseconds alone, so 300 becomes 300000; it must stay below 1000
    // milliseconds, where a full second would begin.
    timeval wait{0, milliseconds * 1000};
    return select(static_cast<int>(socket + 1), nullptr, &writable, nullptr, &wait) == 1;
}

}  // namespace

NoProxies::NoProxies() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        unset_.push_back(std::make_unique<testutil::ScopedEnv>(name, std::nullopt));
}

void Gate::open() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard guard(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(mutex_);
    // The condition covers spurious wake-ups and returns at once if the gate is already open.
    changed_.wait(lock, [&] { return open_; });
}

bool Gate::wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return open_; });
}

bool Gate::is_open() {
    std::lock_guard guard(mutex_);
    return open_;
}

LocalService::LocalService() {
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) fail("can't bind to 127.0.0.1");
}

LocalService::~LocalService() {
    {
        std::lock_guard guard(gates_mutex_);
        for (auto& gate : gates_) gate->open();
    }
    // Must come after the gates open and before the join, since the thread leaves its listening
    // loop only once the server stops.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LocalService::start() {
    // `listen_after_bind` blocks until the server stops, hence the thread. Waiting for
    // `is_running` keeps an early `stop` from coming before the loop has begun.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LocalService::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// The service keeps a share of its own, so it can open the gate even after the test has let go of
// it.
std::shared_ptr<Gate> LocalService::gate() {
    auto gate = std::make_shared<Gate>();
    std::lock_guard guard(gates_mutex_);
    gates_.push_back(gate);
    return gate;
}

struct StalledListener::Sockets {
    socket_t listener = INVALID_SOCKET;
    std::vector<socket_t> fillers;
};

StalledListener::StalledListener() : sockets_(std::make_unique<Sockets>()) {
    sockets_->listener = socket(AF_INET, SOCK_STREAM, 0);
    if (sockets_->listener == INVALID_SOCKET) fail("can't make a socket");
    sockaddr_in address = loopback(0);
    if (bind(sockets_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        fail("can't bind the stalled listener");
    // A backlog of 0 asks for the shortest queue, but a system may still complete some
    // connections, so the loop below measures instead of assuming.
    if (listen(sockets_->listener, 0) != 0) fail("can't listen");
    socklen_t length = sizeof(address);
    getsockname(sockets_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    // Connections nobody accepts fill the queue; the first one that stays pending shows it full.
    for (int attempt = 0; attempt < 16; ++attempt) {
        socket_t filler = socket(AF_INET, SOCK_STREAM, 0);
        if (filler == INVALID_SOCKET) fail("can't make a socket");
        set_nonblocking(filler);
        sockaddr_in target = loopback(port_);
        connect(filler, reinterpret_cast<sockaddr*>(&target), sizeof(target));
        // Stored before the check so that the pending socket is closed by the destructor too. The
        // fillers stay open to keep the queue full.
        sockets_->fillers.push_back(filler);
        if (!connected_within(filler, 300)) return;
    }
    fail("the listener's queue never filled");
}

StalledListener::~StalledListener() {
    for (auto filler : sockets_->fillers) close_socket(filler);
    close_socket(sockets_->listener);
}

// The port is bound but never listened on, then released, so a connection is refused as long as
// nothing else takes it.
std::string closed_port_url() {
    socket_t probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe == INVALID_SOCKET) fail("can't make a socket");
    sockaddr_in address = loopback(0);
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        fail("can't bind a probe socket");
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close_socket(probe);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string StalledListener::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace testsvc
