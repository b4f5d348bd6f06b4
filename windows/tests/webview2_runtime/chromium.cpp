/*
 * Runs a Linux Chromium from a Windows program under Wine and ties its life to a loopback socket.
 * start_chromium listens on a local port, starts bash with the watch script and hands the script's
 * connection to a ChromiumProcess. wait_for_devtools then polls two sources: the socket, for word
 * that Chromium has ended, and the profile folder, for the file that gives its DevTools port. The
 * destructor closes its half of the socket, which makes the script kill Chromium, and waits for
 * the script's "exited" line. Both methods gather what the script says in said_, so an exit seen
 * by one is known to the other.
 */
#include "chromium.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "base/utf16.h"

namespace fs = std::filesystem;

namespace standin {
namespace {

// $1 is the profile folder, $2 the port to connect back to, the rest Chromium's command. A
// Windows program's TMPDIR may be a Windows path, which Chromium can't use. Once Chromium has
// ended, its profile lock goes too: Wine hangs looking at the socket that lock points to.
constexpr char kWatchScript[] =
    "profile=$1; port=$2; shift 2; exec </dev/null >\"$profile/chromium.log\" 2>&1; "
    "[ -d \"${TMPDIR:-/tmp}\" ] || unset TMPDIR; "
    "exec 3<>\"/dev/tcp/127.0.0.1/$port\" || exit 1; "
    "\"$@\" & c=$!; { cat <&3 >/dev/null; kill $c 2>/dev/null; } & "
    "wait $c; status=$?; lock=$(readlink \"$profile/SingletonSocket\"); "
    "case $lock in */org.chromium.Chromium.*/SingletonSocket) rm -rf \"${lock%/*}\";; esac; "
    "rm -f \"$profile/SingletonLock\" \"$profile/SingletonSocket\" \"$profile/SingletonCookie\"; "
    "echo \"exited $status\" >&3";

// Wine maps drive Z: to the Unix root by default, so "/proc/self/status" becomes
// "Z:\proc\self\status". The path must be absolute.
fs::path linux_file(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return path_from_utf8(windows);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Only Wine's kernel32 exports this function, so an empty result also tells start_chromium that it
// isn't running under Wine.
std::string unix_path(const fs::path& path) {
    using Convert = char*(__cdecl*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return {};
    char* converted = convert(path.c_str());
    if (!converted) return {};
    std::string result = converted;
    // Wine allocates the string on the process heap and leaves freeing it to the caller, hence the
    // copy first.
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// Takes the first number after "Uid:", the real user id: "Uid: 1000 1000 ..." gives false. An
// unreadable file also counts as not root, which leaves Chromium's sandbox on.
bool running_as_root() {
    std::ifstream status(linux_file("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        int uid = -1;
        fields >> uid;
        return uid == 0;
    }
    return false;
}

// `profile` must be a Unix path, since Chromium reads it. Port 0 lets Chromium pick a free port,
// which it writes to DevToolsActivePort in the profile for wait_for_devtools to find.
std::vector<std::string> chromium_arguments(const std::string& profile, bool root) {
    std::vector<std::string> arguments{"--headless",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--disable-crash-reporter",
                                       "--mute-audio",
                                       "--remote-debugging-port=0",
                                       "--user-data-dir=" + profile};
    // Chromium refuses to start as root with its sandbox on.
    if (root) arguments.push_back("--no-sandbox");
    arguments.push_back("about:blank");
    return arguments;
}

// Quotes by the rules Windows programs commonly use to split a command line, so each argument
// arrives whole: `say "hi"` becomes `"say \"hi\""`.
std::wstring windows_command_line(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += L' ';
        const std::wstring wide = widen(argument);
        // An empty argument needs quotes too, or it would vanish and shift those after it.
        // Backslashes alone need none: they are literal unless a quote follows.
        if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
            line += wide;
            continue;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : wide) {
            // Held back until the next character shows whether they must be doubled.
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count double before a quote, which itself is escaped.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        // The closing quote follows these, so they double: `C:\my dir\` ends as `dir\\"`.
        // Otherwise the last backslash would escape that quote.
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

// Takes over the socket and one WSAStartup, both released in the destructor.
ChromiumProcess::ChromiumProcess(SOCKET lifeline, fs::path profile)
    : lifeline_(lifeline), profile_(std::move(profile)) {}

// Only the sending half closes, so "exited" can still arrive. The script says it after removing
// the profile's locks, so a normal return means the profile can be used again. After ten seconds
// the wait is given up.
ChromiumProcess::~ChromiumProcess() {
    // The script ends Chromium when it reads the end of the socket, and says when it is done.
    shutdown(lifeline_, SD_SEND);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said_.find("exited") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(lifeline_, &readable);
        timeval wait{0, 100000};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
        char chunk[256];
        const int got = recv(lifeline_, chunk, sizeof(chunk), 0);
        if (got <= 0) break;
        said_.append(chunk, static_cast<std::size_t>(got));
    }
    closesocket(lifeline_);
    WSACleanup();
}

// Port file text of "9222\n/devtools/browser/abc" gives {9222, "/devtools/browser/abc"}.
std::expected<std::pair<int, std::string>, ChromiumFailure> ChromiumProcess::wait_for_devtools(
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const fs::path port_file = profile_ / "DevToolsActivePort";
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(lifeline_, &readable);
        timeval none{0, 0};
        // A zero timeout makes this a poll, so the port file gets its turn in each round.
        if (select(0, &readable, nullptr, nullptr, &none) == 1) {
            char chunk[256];
            const int got = recv(lifeline_, chunk, sizeof(chunk), 0);
            if (got > 0) said_.append(chunk, static_cast<std::size_t>(got));
            // A connection that ends without a word counts as an exit too, which stops the wait at
            // once.
            if (got <= 0 && said_.empty()) said_ = "exited (the script ended)";
        }
        if (said_.find("exited") != std::string::npos) {
            std::string log = read_file_head(profile_ / "chromium.log", 600).value_or("");
            return std::unexpected(ChromiumFailure{
                ChromiumFailure::Stage::Launch,
                "Chromium ended at its start (" + trimmed(said_) + "): " + trimmed(log)});
        }
        if (auto text = read_file_head(port_file, 4096)) {
            // Chromium may still be writing the file. A missing newline, a bad number or an empty
            // path just means another try in the next round.
            const std::size_t line_end = text->find('\n');
            if (line_end != std::string::npos) {
                const std::string path = trimmed(text->substr(line_end + 1));
                int port = 0;
                try {
                    port = std::stoi(text->substr(0, line_end));
                } catch (const std::exception&) {
                }
                if (port > 0 && !path.empty()) return std::pair{port, path};
            }
        }
        // Checked last, so even a zero timeout gets one look at the file.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(ChromiumFailure{
                ChromiumFailure::Stage::Launch,
                "Chromium wrote no DevTools port into " + path_to_string(port_file) + " in time"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::expected<std::unique_ptr<ChromiumProcess>, ChromiumFailure> start_chromium(
    const fs::path& profile) {
    auto failure = [](std::string message) {
        return std::unexpected(ChromiumFailure{ChromiumFailure::Stage::Launch, std::move(message)});
    };
    const std::string chromium = env_utf8("QUORBEL_CHROMIUM").value_or("/usr/bin/chromium");
    std::error_code ec;
    if (!fs::exists(linux_file(chromium), ec)) return failure(chromium + " isn't installed");
    fs::create_directories(profile, ec);
    // A port file left by an earlier run would otherwise be taken for the new Chromium's.
    fs::remove(profile / "DevToolsActivePort", ec);
    const std::string linux_profile = unix_path(profile);
    if (linux_profile.empty()) return failure("not running under Wine");

    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return failure("Winsock didn't start");
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // The address's port is still 0, so bind picks a free one and getsockname reads it back for
    // the script.
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener != INVALID_SOCKET) closesocket(listener);
        WSACleanup();
        return failure("no loopback socket for the launcher");
    }

    // After -c and the script, bash takes the next word as $0, so the profile lands in $1, the
    // port in $2 and Chromium's command from $3 on.
    std::vector<std::string> command{"Z:\\bin\\bash", "-c",
                                     kWatchScript,    "quorbel-chromium",
                                     linux_profile,   std::to_string(ntohs(address.sin_port)),
                                     chromium};
    for (std::string& argument : chromium_arguments(linux_profile, running_as_root()))
        command.push_back(std::move(argument));
    // CreateProcessW may write into its command line, so it needs a buffer of its own.
    std::wstring line = windows_command_line(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Read before CloseHandle can change it.
    const DWORD error = GetLastError();
    // Closing the handles doesn't end the process; from here on the socket alone tracks it.
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    SOCKET lifeline = INVALID_SOCKET;
    if (started) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{10, 0};
        if (select(0, &readable, nullptr, nullptr, &wait) == 1)
            lifeline = accept(listener, nullptr, nullptr);
    }
    // One connection is all that's needed. The accepted socket stays open without the listener.
    closesocket(listener);
    if (lifeline == INVALID_SOCKET) {
        WSACleanup();
        return failure(started
                           ? "the launcher script never connected back"
                           : "/bin/bash couldn't be started (error " + std::to_string(error) + ")");
    }
    // No WSACleanup here: the ChromiumProcess now owes it.
    return std::make_unique<ChromiumProcess>(lifeline, profile);
}

}  // namespace standin
