#include "test_util.h"

#include "base/env.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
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

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        path_ =
            fs::temp_directory_path() / ("qtest-" + std::to_string(process_id()) + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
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
    fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const std::string& relative) const {
    fs::path result = path_;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (!part.empty()) result /= fs::path(std::u8string(part.begin(), part.end()));
    return result;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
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
    if (const char* old = std::getenv(name)) old_ = old;
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(name_.c_str(), old_);
}

}  // namespace testutil
