// The browser engine: one headless Chromium per environment, driven over the DevTools protocol,
// each page a target of its own browser context, shown in a child window from its screencast
// and fed that window's input. Everything the program sees arrives on the UI thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "chromium.h"
#include "page_engine.h"

namespace standin {

class Browser;

/// How many browsers are running in this process.
int running_browsers();

/// Starts Chromium with its profile under `user_data`; `done` gets the browser, or the reason
/// there is none, on the UI thread.
void start_browser(
    const std::filesystem::path& user_data,
    std::function<void(std::shared_ptr<Browser>, std::optional<ChromiumFailure>)> done);

/// Creates a page in a child window of `parent`; `done` gets its engine (null on failure) on the
/// UI thread. The page raises its events through `host`.
void create_browser_page(std::shared_ptr<Browser> browser, HWND parent,
                         std::weak_ptr<PageHost> host,
                         std::function<void(std::unique_ptr<PageEngine>)> done);

}  // namespace standin
