/*
 * Takes one of two roads, each ending in ExitProcess: the window app on the system WebView2
 * backend, or both self-tests between preparing and restoring the console.
 */
#include "shell/entry.h"

#include <windows.h>

#include <cstdio>

#include "selftest/selftest.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/console.h"
#include "shell/ui_selftest.h"
#include "webview/webview.h"
#include "webview/webview2_backend.h"

void app_main() {
    const CommandLine command = parse_command_line(process_arguments());
    if (!command.self_test) {
        // Without a runtime the backend stays "none", whose paths show the download notice.
        set_webview_backend(make_system_webview2_backend());
        ExitProcess(run_app(command.folder, command.ui_test));
    }

    const ConsoleState console = prepare_self_test_console();
    const bool checks_passed = run_self_test(command.repo);
    // Runs even after failed checks, so one run reports on both; exit code 0 needs both.
    const bool ui_passed = run_ui_self_test();
    restore_console(console);
    ExitProcess(checks_passed && ui_passed ? 0 : 1);
}
