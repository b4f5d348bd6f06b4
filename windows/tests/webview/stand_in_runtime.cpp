#include "stand_in_runtime.h"

#include <objbase.h>

#include "base/files.h"
#include "shell/app.h"
#include "views/preview.h"
#include "webview/webview.h"
#include "webview/webview2_backend.h"
#include "win_test_util.h"

namespace fs = std::filesystem;

namespace wintest {
namespace {

constexpr wchar_t kVersion[] = L"120.0.2210.91";

HKEY root_of(RegistryPlace place) {
    return place == RegistryPlace::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Creation and deletion of the keys both take their registry view from here. With differing views
// the destructor would look in the other half of the registry and leave the keys behind.
REGSAM view_of(RegistryPlace place) {
    return place == RegistryPlace::Machine32 ? KEY_WOW64_32KEY
           : place == RegistryPlace::Machine ? KEY_WOW64_64KEY
                                             : 0;
}

bool set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
    // REG_SZ data is measured in bytes with its terminator: the 13 characters of kVersion give (13
    // + 1) * 2 = 28.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

bool set_values(RegistryPlace place, const wchar_t* subkey,
                std::initializer_list<std::pair<const wchar_t*, std::wstring>> values) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_of(place), subkey, 0, nullptr, 0, KEY_SET_VALUE | view_of(place),
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    // After one failed write the remaining values are skipped, but the key is still closed below.
    for (const auto& [name, value] : values) ok = ok && set_string(key, name, value);
    RegCloseKey(key);
    return ok;
}

// Registers as an Evergreen installation does: the client key with the version and the folder
// of versions, the client state key with the version's own folder.
bool register_runtime(RegistryPlace place, const fs::path& location) {
    return set_values(place, kWebView2ClientKey,
                      {{L"pv", kVersion}, {L"location", location.wstring()}}) &&
           set_values(place, kWebView2ClientStateKey,
                      {{L"EBWebView", (location / kVersion).wstring()}});
}

bool put_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // An error from creating the folders is not looked at separately, because the copy then fails
    // too and returns false.
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

}  // namespace

fs::path built_stand_in() {
    return program_folder() / L"webview2_stand_in.dll";
}

HWND start_main_window_over_runtime(const fs::path& root) {
    set_webview_state(0);
    set_webview_backend(make_system_webview2_backend());
    HWND window = start_main_window_on(root);
    if (!window) return nullptr;
    AppBorrow app;
    map_repo_host(*app);
    return window;
}

StandInRuntime::StandInRuntime(Install how, RegistryPlace place) : how_(how), place_(place) {
    switch (how) {
        case Install::Evergreen: {
            const fs::path location = dir_.path() / L"EdgeWebView" / L"Application";
            dll_ = runtime_client_dll(location / kVersion);
            if (!put_copy(built_stand_in(), dll_) || !register_runtime(place, location)) return;
            break;
        }
        case Install::LoaderBesideProgram:
            dll_ = program_folder() / L"WebView2Loader.dll";
            if (!put_copy(built_stand_in(), dll_)) return;
            break;
        case Install::FixedVersion: {
            const fs::path folder = dir_.path() / L"FixedRuntime";
            dll_ = runtime_client_dll(folder);
            if (!put_copy(built_stand_in(), dll_)) return;
            fixed_folder_.emplace("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_to_string(folder));
            break;
        }
    }
    // Windows keeps one module per loaded path, so commands sent here reach the same state that
    // the program's own load of this DLL uses.
    module_ = LoadLibraryW(dll_.c_str());
    if (module_)
        call_ = reinterpret_cast<char*(__cdecl*)(const char*)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "quorbel_stand_in")));
}

StandInRuntime::~StandInRuntime() {
    // A loaded DLL can't be deleted, so the test side lets go first.
    unload();
    if (how_ == Install::Evergreen) {
        RegDeleteKeyExW(root_of(place_), kWebView2ClientKey, view_of(place_), 0);
        RegDeleteKeyExW(root_of(place_), kWebView2ClientStateKey, view_of(place_), 0);
    }
    std::error_code ec;
    if (!dll_.empty()) fs::remove(dll_, ec);
}

nlohmann::json StandInRuntime::call(const nlohmann::json& command) const {
    if (!call_) return {{"error", "the stand-in is not loaded"}};
    char* answer = call_(command.dump().c_str());
    if (!answer) return {{"error", "no answer"}};
    // With exceptions off, an answer that isn't JSON becomes a discarded value instead of
    // throwing.
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    CoTaskMemFree(answer);
    return parsed;
}

nlohmann::json StandInRuntime::fire(std::size_t page, nlohmann::json event) const {
    event["op"] = "fire";
    event["page"] = page;
    return call(event);
}

void StandInRuntime::unload() {
    // Cleared before the library goes, so a later call() gives an error object. The exchange lets
    // the destructor run this again after a test has.
    call_ = nullptr;
    if (module_) FreeLibrary(std::exchange(module_, nullptr));
}

}  // namespace wintest
