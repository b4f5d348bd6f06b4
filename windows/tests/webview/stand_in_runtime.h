// The stand-in WebView2 runtime (windows/tests/webview2_runtime) installed for one test: as the
// Evergreen runtime in the test prefix's registry, as WebView2Loader.dll beside the test program,
// or as a fixed-version folder; and its test side, JSON commands to the installed copy.
//
// Commands: {"op":"configure","fail":[step...],"version":"...","script_results":["3",...]},
// {"op":"report"}, {"op":"fire","page":i,"event":E,...} (E: WebMessageReceived with "json";
// NavigationStarting or NewWindowRequested with "uri"; AcceleratorKeyPressed with "kind", "key",
// "ctrl", "shift", "alt"), {"op":"error_info_pending"},
// {"op":"request","page":i,"uri":U} (the page asks for U: {"by":"handler"|"folder"|"network",
// "status", "body" in Base64, "content_type"}: the program's WebResourceRequested handler when a
// filter covers U, else the page's mapped folders, served whole as the runtime serves them), and
// for a browser page {"op":"evaluate","page":i,"script":S} ({"value":...} of S, promises
// awaited, or {"error":...}). Each page reports its "resource_filters" and the requests its
// handler was asked about ("intercepted": "uri" and the "status" answered, null for none).
// In the browser mode (QUORBEL_STAND_IN_ENGINE=browser) the report also has "browsers" (running
// Chromiums) and "browser_failure" ({"stage": "launch" or "connect", "message"} when Chromium
// couldn't be had), and each page its "window", "frames_received", "frames_painted",
// "frame_size" and the addresses its mapped folders "served" and "refused". A step named in "fail"
// fails each time it is reached: "version", "environment", "environment_completion",
// "CreateCoreWebView2Controller", "controller_completion", "get_CoreWebView2", "get_Settings",
// "put_<setting>", "add_<event>", a method's name, "ICoreWebView2_3" or
// "ICoreWebView2Controller2" (the interface is missing).
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "test_util.h"
#include "webview/webview2_loader.h"

namespace wintest {

class StandInRuntime {
  public:
    enum class Install { Evergreen, LoaderBesideProgram, FixedVersion };

    explicit StandInRuntime(Install how, RegistryPlace place = RegistryPlace::Machine32);
    ~StandInRuntime();
    StandInRuntime(const StandInRuntime&) = delete;
    StandInRuntime& operator=(const StandInRuntime&) = delete;

    /// Whether the copy is in place and its test side loaded.
    bool ready() const { return call_ != nullptr; }
    /// Runs one command; {"error":...} when the stand-in isn't loaded.
    nlohmann::json call(const nlohmann::json& command) const;
    nlohmann::json report() const { return call({{"op", "report"}}); }
    void fail(const std::vector<std::string>& steps) const {
        call({{"op", "configure"}, {"fail", steps}});
    }
    /// Fires `event` (a "fire" command without its op and page) on page `page`.
    nlohmann::json fire(std::size_t page, nlohmann::json event) const;
    /// Unloads the test side, so that the copy goes once the program lets go of it too.
    void unload();

  private:
    Install how_;
    RegistryPlace place_;
    testutil::TempDir dir_;
    std::filesystem::path dll_;
    std::optional<testutil::ScopedEnv> fixed_folder_;
    HMODULE module_ = nullptr;
    char*(__cdecl* call_)(const char*) = nullptr;
};

/// The stand-in DLL the build puts beside the test program.
std::filesystem::path built_stand_in();

/// Starts the main window on the repository at `root` over the runtime installed now, as the
/// program finds it at start-up, with the repository host mapped; null when it didn't open.
HWND start_main_window_over_runtime(const std::filesystem::path& root);

}  // namespace wintest
