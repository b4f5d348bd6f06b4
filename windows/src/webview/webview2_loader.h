// Finding the WebView2 runtime the way the published loader does, and starting environments from
// it: WebView2Loader.dll beside the program when there is one, else the fixed-version folder
// named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the Evergreen runtime's registration. The
// decisions are plain functions of what the registry and the file system answer.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webview/webview2_com.h"

/// The registry keys under which the Evergreen WebView2 runtime registers (in each place below):
/// its client key and its client state key.
inline constexpr wchar_t kWebView2ClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

/// The places the runtime registers in, in the order they are looked at: the machine's 32-bit
/// view (WOW6432Node), the machine's own view, the user's.
enum class RegistryPlace { Machine32, Machine, User };
inline constexpr std::array<RegistryPlace, 3> kRegistryPlaces{
    RegistryPlace::Machine32, RegistryPlace::Machine, RegistryPlace::User};

/// The values of one registration: the client key's `pv` (the version) and `location` (the
/// folder that holds a folder per version), and the client state key's `EBWebView` (the folder
/// of the version in use; empty when missing).
struct RuntimeRegistration {
    std::wstring version;
    std::wstring location;
    std::wstring version_folder;
};

/// What finding a runtime needs to know of the system.
struct RuntimeFacts {
    /// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; none when unset or empty.
    std::optional<std::filesystem::path> fixed_folder;
    /// The registration in each of `kRegistryPlaces`, in that order; none where there is none.
    std::array<std::optional<RuntimeRegistration>, 3> registrations;
    std::function<bool(const std::filesystem::path&)> file_exists;
    /// The version in a DLL's version resource ("a.b.c.d"); none when it has none.
    std::function<std::optional<std::wstring>(const std::filesystem::path&)> file_version;
};

/// 0 for an installed runtime, 1 for a fixed-version one (the entry point's `runtime_kind`).
enum class RuntimeKind : int { Installed = 0, FixedVersion = 1 };

/// A runtime found: its client DLL (EmbeddedBrowserWebView.dll), version and kind.
struct RuntimeClient {
    std::filesystem::path dll;
    std::wstring version;
    RuntimeKind kind;
};

/// The client DLL of a runtime folder (a version folder or a fixed-version folder) for this
/// program's architecture: folder\EBWebView\x64\EmbeddedBrowserWebView.dll.
std::filesystem::path runtime_client_dll(const std::filesystem::path& runtime_folder);
/// Whether `version` names an installed runtime: not empty and not "0.0.0.0".
bool is_runtime_version(std::wstring_view version);
/// The runtime the facts describe: a fixed-version folder when one is named (none when its DLL
/// is missing or has no version), else the first registration with a runtime version whose DLL
/// exists (in its version folder, else in `location`\`pv`); none when there is none.
std::optional<RuntimeClient> find_runtime_client(const RuntimeFacts& facts);

/// The facts of this system: the environment variable, the registry, the disk.
RuntimeFacts system_runtime_facts();
/// WebView2Loader.dll in `program_folder`, when it exists.
std::optional<std::filesystem::path> loader_beside(const std::filesystem::path& program_folder);
/// The folder of the running program.
std::filesystem::path program_folder();

/// A loaded runtime module, unloaded when the last owner lets go and the module agrees
/// (DllCanUnloadNow), so that nothing it handed out outlives it.
class RuntimeModule {
  public:
    explicit RuntimeModule(HMODULE module) : module_(module) {}
    ~RuntimeModule();
    RuntimeModule(const RuntimeModule&) = delete;
    RuntimeModule& operator=(const RuntimeModule&) = delete;

    /// The export `name`; null when missing.
    void* symbol(const char* name) const;

  private:
    HMODULE module_;
};

/// What the web view backend starts environments from.
class WebView2Runtime {
  public:
    virtual ~WebView2Runtime() = default;
    /// The runtime's version; none or empty when it is missing.
    virtual std::optional<std::wstring> version() = 0;
    /// The module that creates environments, loaded on first use; null when it can't be.
    virtual std::shared_ptr<RuntimeModule> module() = 0;
    /// Asks `module` for an environment with `user_data` as its profile folder; `handler` gets
    /// it later. The call's own result.
    virtual HRESULT create_environment(
        const RuntimeModule& module, const std::filesystem::path& user_data,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = 0;
};

/// The runtime behind WebView2Loader.dll at `dll`; null when it can't be loaded or lacks the
/// two exports.
std::unique_ptr<WebView2Runtime> loader_dll_runtime(const std::filesystem::path& dll);
/// Our own loader over the client DLL of `client`.
std::unique_ptr<WebView2Runtime> client_dll_runtime(RuntimeClient client);
/// The runtime this program uses from `folder`: the loader beside it, else our own loader over
/// the runtime `facts` describe; null when there is neither.
std::unique_ptr<WebView2Runtime> find_webview2_runtime(const std::filesystem::path& folder,
                                                       const RuntimeFacts& facts);
