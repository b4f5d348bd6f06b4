/*
 * Gives tests scratch folders, byte-exact file access, environment variables that restore
 * themselves, and symbolic links. TempDir and ScopedEnv do their work in the constructor and undo
 * it in the destructor, so scope order is the order of cleanup. Links likewise removes what its
 * make() recorded, and has to be destroyed before the TempDir that holds the links, which means
 * declaring it after that folder. Under Wine both making and removing a link can fall back to a
 * host program, whose success is judged by looking at the file system.
 */
#include "test_util.h"

#include "base/env.h"
#include "base/fileio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "base/utf16.h"
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testutil {

namespace {

long process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

// The name joins process id, clock reading and a counter shared by all instances, so parallel
// programs and several folders in one test stay apart.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        path_ =
            fs::temp_directory_path() / ("qtest-" + std::to_string(process_id()) + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        // create_directories returns false without an error when the folder already exists. The
        // loop then tries again with the next counter value, so a folder left by someone else is
        // never adopted; only a real error aborts.
        if (fs::create_directories(path_, ec)) break;
        if (ec) {
            std::fprintf(stderr, "can't create %s: %s\n", path_.string().c_str(),
                         ec.message().c_str());
            std::abort();
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // folder then simply stays.
    fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const std::string& relative) const {
    fs::path result = path_;
    std::stringstream parts(relative);
    std::string part;
    // Empty parts are skipped, so "a//b/" gives a/b, and a leading slash can't replace the scratch
    // folder with an absolute path. The bytes are taken as UTF-8.
    while (std::getline(parts, part, '/'))
        if (!part.empty()) result /= fs::path(std::u8string(part.begin(), part.end()));
    return result;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    // An error here is ignored because opening the file below then fails and is reported.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "can't write %s\n", path.string().c_str());
        std::abort();
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    // An empty file inserts nothing and sets the buffer's failbit, yet str() still returns "",
    // which keeps it distinct from an unreadable file.
    buffer << in.rdbuf();
    return buffer.str();
}

fs::path source_file(const std::string& relative) {
    const std::string root = QUORBEL_SOURCE_DIR;
    return fs::path(std::u8string(root.begin(), root.end())) /
           fs::path(std::u8string(relative.begin(), relative.end()));
}

void set_env(const char* name, const std::optional<std::string>& value) {
    set_env_utf8(name, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, since getenv's pointer may not survive it. A
    // variable that was unset leaves old_ empty, and the destructor then removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(name_.c_str(), old_);
}

namespace {

#ifdef _WIN32
using UnixName = char*(CDECL*)(LPCWSTR);

// Wine's own export that maps a Windows path to the host's; none on Windows itself.
UnixName wine_unix_name() {
    return reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
}
#endif

}  // namespace

std::vector<std::error_code> write_failures() {
#ifdef _WIN32
    const int codes[] = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
#else
    const int codes[] = {ENOSPC, EACCES, EBUSY};
#endif
    std::vector<std::error_code> errors;
    // Win32 codes on Windows and errno values elsewhere are both what system_category expects on
    // that platform.
    for (const int code : codes) errors.emplace_back(code, std::system_category());
    return errors;
}

bool under_wine() {
#ifdef _WIN32
    return wine_unix_name() != nullptr;
#else
    return false;
#endif
}

#ifdef _WIN32
namespace {

// Runs one of the host's programs (its arguments host paths without blanks: the command line
// reaches it split at blanks, without quotes) and waits until `done` holds: Wine neither waits
// for a host process nor gives its exit code.
bool run_host_tool(const wchar_t* program, const std::wstring& arguments,
                   const std::function<bool()>& done) {
    // CreateProcessW may write into its command line, so it gets a mutable string of its own.
    std::wstring command = std::wstring(program) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Up to 100 checks 50 ms apart, about five seconds; after that the result is false, though the
    // tool may still be running.
    for (int tries = 0; tries < 100; ++tries) {
        if (done()) return true;
        Sleep(50);
    }
    return false;
}

std::wstring host_path(const fs::path& path) {
    const UnixName unix_name = wine_unix_name();
    char* name = unix_name ? unix_name(path.c_str()) : nullptr;
    std::wstring text = name ? widen(name) : L"";
    // The converted name is allocated on the process heap and belongs to the caller.
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return text;
}

}  // namespace
#endif

// Wine shows a link to a file made by the host's ln as the file itself.
bool make_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // Windows distinguishes folder links from file links. A target that doesn't exist counts as a
    // file.
    if (fs::is_directory(target, ec))
        fs::create_directory_symlink(target, link, ec);
    else
        fs::create_symlink(target, link, ec);
    if (!ec) return true;
#ifdef _WIN32
    if (!under_wine()) return false;
    // The link doesn't exist yet, so its parent folder is converted and the file name appended.
    return run_host_tool(L"Z:\\bin\\ln",
                         L"-s " + host_path(target) + L" " + host_path(link.parent_path()) + L"/" +
                             link.filename().wstring(),
                         [&] { return is_link(link) || fs::exists(link, ec); });
#else
    return false;
#endif
}

Links::~Links() {
    for (const fs::path& link : links_) {
        std::error_code ec;
        fs::remove(link, ec);
#ifdef _WIN32
        // Wine removes a link to a folder that isn't empty only by the host's own call.
        if (under_wine() && (is_link(link) || fs::exists(link, ec)))
            run_host_tool(L"Z:\\bin\\rm", host_path(link),
                          [&] { return !is_link(link) && !fs::exists(link, ec); });
#endif
    }
}

bool Links::make(const fs::path& target, const fs::path& link) {
    // Only links made here are recorded, so a failed call never leads to the removal of something
    // that was already at that path.
    if (!make_link(target, link)) return false;
    links_.push_back(link);
    return true;
}

}  // namespace testutil
