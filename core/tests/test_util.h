// Helpers shared by the test programs: scratch folders, files and environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

/// The system's own errors for a full disk, a denied access and a file that another program
/// holds open, as the tests make writes fail with them.
std::vector<std::error_code> write_failures();

/// Whether the program runs under Wine.
bool under_wine();
/// Makes a symbolic link to a folder or file: by the system's own call, or under Wine (which
/// can't make one) by the host's ln, which Wine then shows as a reparse point. False when
/// neither works.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link);

/// The links a test made, removed before its folders are: removing a folder must never meet
/// one (under Wine that doesn't end).
class Links {
  public:
    Links() = default;
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    /// `make_link`, remembered for removal.
    bool make(const std::filesystem::path& target, const std::filesystem::path& link);

  private:
    std::vector<std::filesystem::path> links_;
};

}  // namespace testutil
