// Starting Chromium from a Windows program under Wine. Wine starts a Linux program through
// CreateProcessW on its Z:\ path but hands back no process handle and passes it none of ours,
// so Chromium runs under a small bash script that connects back to a loopback socket of this
// process: it says there when Chromium ends, and ends Chromium when the socket closes, which
// it also does when this process dies.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace standin {

/// Why Chromium isn't there: it didn't start (missing, refused, ended early) or its DevTools
/// endpoint didn't answer.
struct ChromiumFailure {
    enum class Stage { Launch, Connect } stage;
    std::string message;
};

/// A running Chromium; ends it when destroyed.
class ChromiumProcess {
  public:
    ChromiumProcess(SOCKET lifeline, std::filesystem::path profile);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    /// Waits for the DevTools endpoint Chromium writes into its profile: its port and path.
    std::expected<std::pair<int, std::string>, ChromiumFailure> wait_for_devtools(
        std::chrono::milliseconds timeout);

  private:
    SOCKET lifeline_;
    std::filesystem::path profile_;
    std::string said_;
};

/// The Linux path of a Windows path (Wine's own mapping); empty outside Wine or on failure.
std::string unix_path(const std::filesystem::path& path);
/// Whether this process runs as the Linux root user (Chromium then needs --no-sandbox).
bool running_as_root();
/// The arguments Chromium gets: headless, quiet, its DevTools port chosen by itself, and the
/// profile folder (a Linux path).
std::vector<std::string> chromium_arguments(const std::string& profile, bool root);
/// One Windows command line of `arguments` that splits back into exactly them.
std::wstring windows_command_line(const std::vector<std::string>& arguments);

/// Starts Chromium (QUORBEL_CHROMIUM, a Linux path, else /usr/bin/chromium) with its profile in
/// `profile` (a Windows path, created when missing).
std::expected<std::unique_ptr<ChromiumProcess>, ChromiumFailure> start_chromium(
    const std::filesystem::path& profile);

}  // namespace standin
