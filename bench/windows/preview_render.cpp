// Times an edit of a 200 KB item in the editor until the preview's "rendered" report has come
// back to the program (shown in the status bar), in the real main window under Wine over the
// stand-in runtime's browser mode, against the page's own render of the same text in the same
// headless Chromium with no host around it. tools/bench runs it under Wine. The last line is
// the ratio of the two: what the program adds, its 150 ms debounce of typing and the editor's
// highlighting (run in the same pause after the last key) included; both are shown too.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "test_util.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/preview.h"
#include "webview/stand_in_runtime.h"
#include "webview/webview.h"
#include "webview/webview2_backend.h"
#include "win_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRounds = 5;
constexpr std::size_t kItemBytes = 200 * 1024;
constexpr double kDebounceMs = 150;

// A plan item as people write them: sections of prose, task lists, code, a table and formulas,
// and one diagram, so that the page reports its render.
std::string item_text() {
    std::string text =
        "---\nid: FEAT-bench\ntype: feature\ntitle: Big\n---\n# Big\n\n```mermaid\ngraph TD\n"
        "  A[Start] --> B{Ready?}\n  B -->|yes| C[Ship]\n  B -->|no| A\n```\n\n";
    for (int section = 1; text.size() < kItemBytes; ++section) {
        const std::string n = std::to_string(section);
        text += "## Section " + n + "\n\nThe reading " + n +
                " is kept for a week; **stale** readings are greyed out and the *trend* uses "
                "the mean $\\bar{p} = \\frac{1}{n}\\sum p_i$ of the last readings.\n\n"
                "- [ ] Check step " +
                n + "\n- [x] Wrote step " + n + "\n\n| reading | unit |\n|---|---|\n| " + n +
                " | hPa |\n\n"
                "```cpp\nint reading_" +
                n + "() { return " + n + "; }\n```\n\n";
    }
    return text;
}

/// Handles messages until `done` holds, waking as soon as a message arrives.
template <typename Done>
bool pump_until(Done done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    return true;
}

HWND main_control(int id) {
    AppBorrow app;
    return app ? app->controls.get(id) : nullptr;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_preview_render: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    testutil::TempDir scratch;
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "QUORBEL_CONFIG_DIR"}) {
        std::filesystem::create_directories(scratch / name);
        testutil::set_env(name, path_to_string(scratch / name));
    }
    testutil::set_env("QUORBEL_STAND_IN_ENGINE", "browser");
    testutil::TempDir repo;
    const std::string text = item_text();
    testutil::write_file(repo / "big.md", text);

    wintest::StandInRuntime runtime(wintest::StandInRuntime::Install::Evergreen);
    if (!runtime.ready()) return fail("the stand-in runtime couldn't be installed");
    HWND window = wintest::start_main_window_over_runtime(repo.path());
    if (!window) return fail("the main window didn't open");
    if (!pump_until([] { return current_webview_state() >= 2; }, 60000) ||
        current_webview_state() != 2)
        return fail(
            ("Chromium didn't start: " + runtime.report()["browser_failure"].dump()).c_str());
    SendMessageW(window, WM_COMMAND, command::view_split, 0);
    double opening_ms = 0;
    {
        AppBorrow app;
        const auto start = Clock::now();
        open_document(*app, "big.md");
        opening_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    HWND status = main_control(control::preview_status);
    const auto rendered = [&] { return window_text(status).find("rendered") != std::string::npos; };
    if (!pump_until(rendered, 60000)) return fail("the preview never rendered the item");

    // The host: a character typed into the editor, until the page's report is in the status bar.
    std::vector<double> host;
    HWND editor = main_control(control::editor);
    for (int round = 0; round < kRounds; ++round) {
        set_window_text(status, "");
        const auto start = Clock::now();
        SendMessageW(editor, WM_CHAR, L'x', 1);
        if (!pump_until(rendered, 60000)) return fail("an edit was never rendered");
        host.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    // What of that is the editor's highlighting of the item after a character typed, which the
    // same pause runs.
    std::vector<double> highlighting;
    for (int round = 0; round < 3; ++round) {
        SendMessageW(editor, WM_CHAR, L'y', 1);
        const auto start = Clock::now();
        highlight_editor(editor);
        highlighting.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    // The page alone: the same render request run in the page, until its diagram is drawn.
    const json request{{"text", text},     {"theme", "light"},
                       {"noteFolder", ""}, {"assetBase", "https://quorbel-repo.local/"},
                       {"scrollLine", 0},  {"showFrontMatter", true}};
    const std::string measure =
        "new Promise((done) => { const t0 = performance.now(); MD.render(" + request.dump() +
        "); const check = () => document.querySelector('#content pre.mermaid svg') ? "
        "done(performance.now() - t0) : requestAnimationFrame(check); check(); })";
    std::vector<double> page;
    for (int round = 0; round < kRounds; ++round) {
        const json answer = runtime.call({{"op", "evaluate"}, {"page", 0}, {"script", measure}});
        if (!answer.contains("value") || !answer["value"].is_number())
            return fail(("the page's own render failed: " + answer.dump()).c_str());
        page.push_back(answer["value"].get<double>());
    }

    SendMessageW(window, WM_CLOSE, 0, 0);
    wintest::close_main_window(window);
    set_webview_backend(nullptr);
    set_webview_state(0);
    pump_until([&] { return runtime.report()["browsers"] == 0; }, 15000);

    const double host_ms = median(host);
    const double page_ms = median(page);
    std::printf("item: %zu bytes, %d rounds each\n", text.size(), kRounds);
    std::printf("edit to rendered in the program:  %.1f ms (median)\n", host_ms);
    std::printf("  of which the typing debounce:    %.1f ms\n", kDebounceMs);
    std::printf("the editor's highlighting alone:  %.1f ms (median)\n", median(highlighting));
    std::printf("opening the item, coloured:       %.1f ms\n", opening_ms);
    std::printf("the page's own render:            %.1f ms (median)\n", page_ms);
    std::printf("ratio (program / page): %.2f\n", host_ms / page_ms);
    return 0;
}
