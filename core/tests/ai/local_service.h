// A model service on the loopback address for the network tests: a cpp-httplib server on
// 127.0.0.1 at a port the system picks, and a listener that never completes a connection.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace testsvc {

/// Unsets the proxy variables for its lifetime, so that requests go straight to 127.0.0.1.
class NoProxies {
  public:
    NoProxies();

  private:
    std::vector<std::unique_ptr<testutil::ScopedEnv>> unset_;
};

/// A latch that handlers wait on until the test opens it; every gate opens when its service stops.
class Gate {
  public:
    void open();
    /// Blocks until the gate is open.
    void wait();
    /// Whether the gate opened within `seconds`.
    bool wait_for(double seconds);
    bool is_open();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

/// An HTTP server on 127.0.0.1; add routes to `server()`, then `start()`.
class LocalService {
  public:
    LocalService();
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    httplib::Server& server() { return server_; }
    /// Starts serving on a thread of its own.
    void start();
    /// "http://127.0.0.1:PORT".
    std::string url() const;
    /// A gate that is also opened when the service stops, so that no handler outlives it.
    std::shared_ptr<Gate> gate();

  private:
    NoProxies no_proxies_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex gates_mutex_;
    std::vector<std::shared_ptr<Gate>> gates_;
};

/// A socket listening on 127.0.0.1 whose queue of connections is full, so a client's connect
/// to it neither succeeds nor fails until it gives up.
class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::string url() const;

  private:
    NoProxies no_proxies_;
    struct Sockets;
    std::unique_ptr<Sockets> sockets_;
    int port_ = 0;
};

/// "http://127.0.0.1:PORT" for a port that nothing listens on.
std::string closed_port_url();

}  // namespace testsvc
