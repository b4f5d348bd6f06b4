/*
 * Runs the checks of a fixed table in order, prints a PASS or FAIL line for each and reports
 * whether all passed. The common controls and the theme are set up before the first check.
 */
#include "ui_selftest.h"

#include <windows.h>

#include <commctrl.h>

#include <array>

#include "icons.h"
#include "selftest.h"
#include "theme.h"

namespace {

constexpr std::array<UiCheck, 1> kUiChecks = {{
    {1, "Icon font present", check_icon_font},
}};

}  // namespace

std::string ui_check_line(const UiCheck& check, const UiCheckOutcome& outcome) {
    std::string line = outcome ? "PASS W" : "FAIL W";
    line += std::to_string(check.number) + " " + std::string(check.title);
    if (!outcome) line += ": " + outcome.error();
    return line;
}

UiCheckOutcome check_icon_font() {
    if (detect_icon_font()) return {};
    return std::unexpected(
        std::string("neither Segoe Fluent Icons nor Segoe MDL2 Assets is installed"));
}

bool run_ui_self_test() {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xC4FF};
    InitCommonControlsEx(&controls);
    build_theme(96, false);
    bool passed = true;
    for (const UiCheck& check : kUiChecks) {
        const UiCheckOutcome outcome = check.run();
        // The check has already run here, so the short circuit skips none; it only keeps an
        // earlier failure from being overwritten by a later pass.
        passed = passed && outcome.has_value();
        print_self_test_line(ui_check_line(check, outcome));
    }
    if (!passed) print_self_test_line("Windows UI self-test FAILED.");
    return passed;
}
