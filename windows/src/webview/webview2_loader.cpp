/*
 * Chooses a WebView2 runtime and wraps it behind one interface that reports a version, supplies a
 * module and starts environments. The choice runs from a loader DLL in the given folder, to a
 * named fixed folder, to registry entries, and works on facts gathered beforehand, so the search
 * itself touches no registry. Two implementations differ in when they load: one receives an
 * already loaded loader DLL, the other loads the client DLL when its module is first asked for.
 * Modules are shared by reference count, and the last owner's release decides whether the DLL is
 * unloaded.
 */
#include "webview/webview2_loader.h"

#include <cstdio>
#include <vector>

#include "base/env.h"
#include "base/utf16.h"

namespace fs = std::filesystem;

namespace {

// Reads a string value in two calls, the first for the size and the second for the text. A missing
// key, a missing value or a value of another type gives none, while a value that exists but is
// empty gives an empty string.
std::optional<std::wstring> registry_string(HKEY root, REGSAM view, const wchar_t* subkey,
                                            const wchar_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> result;
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        bytes >= sizeof(wchar_t)) {
        // The size is in bytes and counts the terminator: "1.2" takes 8 bytes, so the buffer gets
        // 4 characters.
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
            ERROR_SUCCESS) {
            // Cuts the text at the first null, so the terminator doesn't become part of the string
            // and upset later comparisons and paths.
            text.resize(wcsnlen(text.c_str(), text.size()));
            result = std::move(text);
        }
    }
    RegCloseKey(key);
    return result;
}

std::optional<RuntimeRegistration> registration_in(RegistryPlace place) {
    HKEY root = place == RegistryPlace::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // The view flag picks the 32-bit or 64-bit side of the machine's registry whatever the bitness
    // of this process; the user's place uses the default view.
    REGSAM view = place == RegistryPlace::Machine32 ? KEY_WOW64_32KEY
                  : place == RegistryPlace::Machine ? KEY_WOW64_64KEY
                                                    : 0;
    auto version = registry_string(root, view, kWebView2ClientKey, L"pv");
    // Only the version is required. The two folders fall back to empty strings, which the search
    // skips.
    if (!version) return std::nullopt;
    return RuntimeRegistration{
        std::move(*version),
        registry_string(root, view, kWebView2ClientKey, L"location").value_or(L""),
        registry_string(root, view, kWebView2ClientStateKey, L"EBWebView").value_or(L"")};
}

// Formats the four 16-bit halves of the fixed version block: 0x00780001 and 0x08A00020 give
// "120.1.2208.32". Any failed query gives none.
std::optional<std::wstring> dll_file_version(const fs::path& dll) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(dll.c_str(), 0, size, data.data())) return std::nullopt;
    // Points into `data` after the query, so it is valid only as long as that buffer lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    wchar_t text[64];
    std::swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS),
                  LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                  LOWORD(info->dwFileVersionLS));
    return std::wstring(text);
}

HMODULE load_runtime_dll(const fs::path& dll) {
    // The full path, with the DLL's own folder first for what it needs in turn.
    return LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Leaves finding the runtime to the loader DLL. Holding the module keeps the DLL loaded, which the
// stored function pointer depends on.
class LoaderDllRuntime final : public WebView2Runtime {
  public:
    LoaderDllRuntime(std::shared_ptr<RuntimeModule> module,
                     GetAvailableCoreWebView2BrowserVersionStringFn version)
        : module_(std::move(module)), version_(version) {}

    std::optional<std::wstring> version() override {
        LPWSTR text = nullptr;
        // The null folder lets the loader search by itself. The string it returns is allocated for
        // the caller and must go back through CoTaskMemFree.
        const HRESULT hr = version_(nullptr, &text);
        std::optional<std::wstring> result;
        if (SUCCEEDED(hr) && text) result = std::wstring(text);
        if (text) CoTaskMemFree(text);
        return result;
    }

    std::shared_ptr<RuntimeModule> module() override { return module_; }

    HRESULT create_environment(
        const RuntimeModule& module, const fs::path& user_data,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) override {
        auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
            module.symbol("CreateCoreWebView2EnvironmentWithOptions"));
        if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return create(nullptr, user_data.c_str(), nullptr, handler);
    }

  private:
    std::shared_ptr<RuntimeModule> module_;
    GetAvailableCoreWebView2BrowserVersionStringFn version_;
};

// Starts environments straight from a client DLL that was already found. The version comes from
// the search, so asking for it loads nothing.
class ClientDllRuntime final : public WebView2Runtime {
  public:
    explicit ClientDllRuntime(RuntimeClient client) : client_(std::move(client)) {}

    std::optional<std::wstring> version() override { return client_.version; }

    std::shared_ptr<RuntimeModule> module() override {
        // A failed load leaves `module_` null, so the next call tries again; after a success every
        // call returns the same module.
        if (!module_) {
            if (HMODULE loaded = load_runtime_dll(client_.dll))
                module_ = std::make_shared<RuntimeModule>(loaded);
        }
        return module_;
    }

    HRESULT create_environment(
        const RuntimeModule& module, const fs::path& user_data,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) override {
        auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
            module.symbol("CreateWebViewEnvironmentWithOptionsInternal"));
        if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        // The enum's number goes to the entry point as it is, so the values of RuntimeKind must
        // not be renumbered.
        return create(true, static_cast<int>(client_.kind), user_data.c_str(), nullptr, handler);
    }

  private:
    RuntimeClient client_;
    std::shared_ptr<RuntimeModule> module_;
};

}  // namespace

fs::path runtime_client_dll(const fs::path& runtime_folder) {
    return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

bool is_runtime_version(std::wstring_view version) {
    return !version.empty() && version != L"0.0.0.0";
}

std::optional<RuntimeClient> find_runtime_client(const RuntimeFacts& facts) {
    // A named fixed folder settles the search: if its DLL or version is unusable the result is
    // none, and the registrations are not tried.
    if (facts.fixed_folder) {
        const fs::path dll = runtime_client_dll(*facts.fixed_folder);
        if (!facts.file_exists(dll)) return std::nullopt;
        auto version = facts.file_version(dll);
        if (!version || !is_runtime_version(*version)) return std::nullopt;
        return RuntimeClient{dll, std::move(*version), RuntimeKind::FixedVersion};
    }
    for (const auto& registration : facts.registrations) {
        if (!registration || !is_runtime_version(registration->version)) continue;
        std::vector<fs::path> folders;
        if (!registration->version_folder.empty())
            folders.emplace_back(registration->version_folder);
        if (!registration->location.empty())
            folders.push_back(fs::path(registration->location) / registration->version);
        for (const fs::path& folder : folders) {
            const fs::path dll = runtime_client_dll(folder);
            if (facts.file_exists(dll))
                return RuntimeClient{dll, registration->version, RuntimeKind::Installed};
        }
    }
    return std::nullopt;
}

// The environment variable and the registry are read here once, while the two file functions
// consult the disk each time the search calls them.
RuntimeFacts system_runtime_facts() {
    RuntimeFacts facts;
    if (auto folder = env_utf8("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); folder && !folder->empty())
        facts.fixed_folder = fs::path(widen(*folder));
    for (std::size_t i = 0; i < kRegistryPlaces.size(); ++i)
        facts.registrations[i] = registration_in(kRegistryPlaces[i]);
    facts.file_exists = [](const fs::path& path) {
        // The error code overload turns a failed query into false instead of an exception.
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    };
    facts.file_version = dll_file_version;
    return facts;
}

std::optional<fs::path> loader_beside(const fs::path& folder) {
    const fs::path dll = folder / L"WebView2Loader.dll";
    std::error_code ec;
    if (fs::is_regular_file(dll, ec)) return dll;
    return std::nullopt;
}

fs::path program_folder() {
    // A return equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and so on, until the length is smaller. A failed call gives an empty path.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

RuntimeModule::~RuntimeModule() {
    // A module that can't say whether its objects are gone stays loaded for the process.
    auto can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(symbol("DllCanUnloadNow"));
    // S_OK is the only answer that permits unloading; S_FALSE means the DLL still has objects or
    // locks in use.
    if (can_unload && can_unload() == S_OK) FreeLibrary(module_);
}

void* RuntimeModule::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

std::unique_ptr<WebView2Runtime> loader_dll_runtime(const fs::path& dll) {
    HMODULE loaded = load_runtime_dll(dll);
    if (!loaded) return nullptr;
    auto module = std::make_shared<RuntimeModule>(loaded);
    auto version = reinterpret_cast<GetAvailableCoreWebView2BrowserVersionStringFn>(
        module->symbol("GetAvailableCoreWebView2BrowserVersionString"));
    // Checks both exports up front, so a DLL lacking either one never becomes a runtime. Returning
    // here drops the only reference to the module.
    if (!version || !module->symbol("CreateCoreWebView2EnvironmentWithOptions")) return nullptr;
    return std::make_unique<LoaderDllRuntime>(std::move(module), version);
}

std::unique_ptr<WebView2Runtime> client_dll_runtime(RuntimeClient client) {
    return std::make_unique<ClientDllRuntime>(std::move(client));
}

std::unique_ptr<WebView2Runtime> find_webview2_runtime(const fs::path& folder,
                                                       const RuntimeFacts& facts) {
    // A loader DLL that exists decides the outcome: when it can't be used the result is null,
    // without turning to `facts`.
    if (auto loader = loader_beside(folder)) return loader_dll_runtime(*loader);
    if (auto client = find_runtime_client(facts)) return client_dll_runtime(std::move(*client));
    return nullptr;
}
