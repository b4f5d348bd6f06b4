// Helpers shared by the test programs: scratch folders, files and environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testutil {

/// A fresh empty folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Joins a '/'-separated relative path under the folder.
    std::filesystem::path operator/(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

/// Writes bytes to a file, creating its parent folders; aborts the test program on failure.
void write_file(const std::filesystem::path& path, const std::string& bytes);
/// Reads a whole file as bytes; an empty optional when it can't be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

/// Sets (or, given no value, removes) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// A file of the checkout, such as "core/tests/golden/x.md", for golden files.
std::filesystem::path source_file(const std::string& relative);

/// Sets or removes an environment variable in both the C runtime and the process.
void set_env(const char* name, const std::optional<std::string>& value);

}  // namespace testutil
