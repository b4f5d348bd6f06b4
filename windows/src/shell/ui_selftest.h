// The Windows UI checks that follow the self-test's checks: the icon font, and the icons of the
// menus' commands and of the toolbar's buttons.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

/// A UI check's outcome: success, or the failure message.
using UiCheckOutcome = std::expected<void, std::string>;

struct UiCheck {
    std::uint32_t number;
    std::string_view title;
    UiCheckOutcome (*run)();
};

/// "PASS W<n> <title>", or "FAIL W<n> <title>: <message>", without a line break.
std::string ui_check_line(const UiCheck& check, const UiCheckOutcome& outcome);
/// W1: one of the two icon fonts is installed.
UiCheckOutcome check_icon_font();
/// W2: the menu bar, the New menu and a popup hold at least 20 commands with icons, each with
/// its bitmap.
UiCheckOutcome check_menu_icons();
/// W3: every toolbar button but the separators has an image.
UiCheckOutcome check_toolbar_icons();
/// Initialises the common controls and the light 96-dpi theme, runs and prints each UI check,
/// then "Windows UI self-test FAILED." when one failed. Returns whether all passed.
bool run_ui_self_test();
