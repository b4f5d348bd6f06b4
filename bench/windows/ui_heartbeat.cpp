// Opens a generated repository of 10,000 items in the real main window and reloads it after the
// watcher's batches, while a second thread asks the window for an answer every 5 ms; the
// longest wait for an answer is the longest stretch the UI thread was busy. Also times Open to
// the full item list against reading the same files' bytes. The last lines are the ratios of the
// longest waits to 100 ms and of Open to the reading.
//
//   bench_ui_heartbeat [FOLDER]   (FOLDER: where to build the repository; a temporary one if none)
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/utf16.h"
#include "plan/watch.h"
#include "plan_repo_generator.h"
#include "shell/app.h"
#include "shell/open_repository.h"
#include "state/app.h"
#include "state/control_table.h"
#include "state/ui_events.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

/// Asks the window for an answer every 5 ms and keeps the longest wait.
class Heartbeat {
  public:
    explicit Heartbeat(HWND window)
        : thread_([this, window](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto start = Clock::now();
                  DWORD_PTR result = 0;
                  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
                  const double waited = ms_between(start, Clock::now());
                  double seen = longest_.load();
                  while (waited > seen && !longest_.compare_exchange_weak(seen, waited)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    /// The longest wait since the last call, then starts over.
    double take_longest() { return longest_.exchange(0); }

  private:
    std::atomic<double> longest_{0};
    std::jthread thread_;
};

void pump_once() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

/// Runs the window's messages until `done()` holds, checking between messages.
template <typename Done>
void pump_until(Done done) {
    while (!done()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        pump_once();
    }
}

bool index_loaded() {
    AppBorrow app;
    return app && app->index && !app->index_load;
}

void set_scratch_environment(const fs::path& scratch) {
    for (const char* name : {"config", "appdata", "localappdata", "temp"})
        fs::create_directories(scratch / name);
    SetEnvironmentVariableW(L"QUORBEL_CONFIG_DIR", (scratch / "config").c_str());
    SetEnvironmentVariableW(L"APPDATA", (scratch / "appdata").c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", (scratch / "localappdata").c_str());
    SetEnvironmentVariableW(L"TEMP", (scratch / "temp").c_str());
    SetEnvironmentVariableW(L"TMP", (scratch / "temp").c_str());
    SetEnvironmentVariableW(L"QUORBEL_KEYRING", L"off");
}

void change_item(const fs::path& file, const char* priority) {
    std::string text = read_text_file(file).value_or("");
    const std::size_t at = text.find("\npriority: ");
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, std::string("priority: ") + priority);
    bench::must(write_atomic(file, text));
}

}  // namespace

int main(int argc, char** argv) {
    const bool temporary = argc < 2;
    const fs::path folder =
        temporary ? fs::temp_directory_path() / "quorbel-bench-ui-heartbeat" : fs::path(argv[1]);
    std::error_code ec;
    fs::remove_all(folder, ec);
    set_scratch_environment(folder / "scratch");
    std::printf("building the repository in %s\n", folder.string().c_str());
    const bench::GeneratedRepo generated = bench::generate_plan_repo(folder / "repo");

    std::string buffer;
    for (const auto& file : generated.item_files)  // warm the cache
        (void)read_file_bytes(file, std::numeric_limits<std::size_t>::max(), buffer);
    auto start = Clock::now();
    for (const auto& file : generated.item_files)
        (void)read_file_bytes(file, std::numeric_limits<std::size_t>::max(), buffer);
    const double read_ms = ms_between(start, Clock::now());

    HWND window = start_app(std::nullopt, true);
    if (!window) {
        std::fprintf(stderr, "the main window couldn't be made\n");
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    pump_once();
    Heartbeat heartbeat(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pump_once();
    heartbeat.take_longest();

    start = Clock::now();
    {
        AppBorrow app;
        open_repository(*app, path_to_string(generated.root));
    }
    pump_until(index_loaded);
    const double open_ms = ms_between(start, Clock::now());
    pump_once();
    const double open_gap = heartbeat.take_longest();
    std::size_t rows = 0;
    {
        AppBorrow app;
        rows = static_cast<std::size_t>(
            SendMessageW(app->controls.get(control::item_list), LVM_GETITEMCOUNT, 0, 0));
    }

    // Reloads: one changed item, then a thousand, each as one batch the drain takes.
    const auto reload = [&](std::size_t count, const char* priority) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path& file =
                generated.item_files[(i * 7 + count) % generated.item_files.size()];
            change_item(file, priority);
            paths.push_back(repo_relative_path(generated.root, file));
        }
        // The writes above kept the UI thread from its messages; that wait isn't the reload's.
        const auto settle = Clock::now() + std::chrono::milliseconds(200);
        pump_until([&] { return Clock::now() > settle; });
        heartbeat.take_longest();
        const auto begin = Clock::now();
        {
            ChangeListGuard pending = lock_pending_changes();
            pending.batches().push_back(ChangeBatch{paths});
        }
        PostMessageW(window, kWakeMessage, 0, 0);
        pump_until([&] {
            ChangeListGuard pending = lock_pending_changes();
            return pending.batches().empty();
        });
        pump_once();
        const double took = ms_between(begin, Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pump_once();
        return std::make_pair(took, heartbeat.take_longest());
    };
    const auto [one_ms, one_gap] = reload(1, "high");
    const auto [many_ms, many_gap] = reload(1000, "low");

    DestroyWindow(window);
    pump_once();
    std::printf("items listed: %zu\n", rows);
    std::printf("read every item file: %.1f ms\n", read_ms);
    std::printf("Open to the full item list: %.1f ms\n", open_ms);
    std::printf("longest UI wait while opening: %.1f ms\n", open_gap);
    std::printf("reload after one changed item: %.1f ms, longest UI wait %.1f ms\n", one_ms,
                one_gap);
    std::printf("reload after 1,000 changed items: %.1f ms, longest UI wait %.1f ms\n", many_ms,
                many_gap);
    if (temporary) fs::remove_all(folder, ec);
    std::printf("ratio open wait to 100 ms: %.2f\n", open_gap / 100);
    std::printf("ratio reload wait to 100 ms: %.2f\n", std::max(one_gap, many_gap) / 100);
    std::printf("ratio open to reading: %.2f\n", open_ms / read_ms);
    return 0;
}
