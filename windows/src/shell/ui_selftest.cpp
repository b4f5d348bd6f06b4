/*
 * Runs three icon checks against real menus and a real toolbar, and prints one line for each.
 * `run_ui_self_test` first registers the common controls, whose window classes the toolbar check
 * needs, and builds the theme, then walks the table of checks in order. Each check returns success
 * or a message, which `ui_check_line` turns into the printed text.
 */
#include "shell/ui_selftest.h"

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <vector>

#include "selftest/selftest.h"
#include "shell/menus.h"
#include "shell/toolbar.h"
#include "state/commands.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

constexpr std::array<UiCheck, 3> kUiChecks = {{
    {1, "Icon font present", check_icon_font},
    {2, "Menu items show icons", check_menu_icons},
    {3, "Toolbar buttons show icons", check_toolbar_icons},
}};

constexpr std::uint16_t kShowInExplorer = command::reveal_document;

template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        if (!text.empty()) text += ", ";
        text += std::to_string(value);
    }
    return text;
}

}  // namespace

std::string ui_check_line(const UiCheck& check, const UiCheckOutcome& outcome) {
    std::string line = outcome ? "PASS W" : "FAIL W";
    line += std::to_string(check.number) + " " + std::string(check.title);
    // `error()` may only be read on a failed outcome, hence the test.
    if (!outcome) line += ": " + outcome.error();
    return line;
}

UiCheckOutcome check_icon_font() {
    if (detect_icon_font()) return {};
    return std::unexpected(
        std::string("neither Segoe Fluent Icons nor Segoe MDL2 Assets is installed"));
}

UiCheckOutcome check_menu_icons() {
    std::vector<MenuIconRecord> records;
    const auto collect = [&](HMENU built) {
        // Takes over the handle, which is why the popup below is passed with `release`; otherwise
        // two wrappers would hold the same menu.
        Menu menu(built);
        const std::vector<MenuIconRecord> found = collect_menu_icons(menu.get());
        records.insert(records.end(), found.begin(), found.end());
    };
    collect(build_menu_bar({"C:\\repo"}));
    collect(build_new_item_menu());
    Menu popup(create_popup_menu());
    if (popup) append_menu_item(popup.get(), kShowInExplorer, "Show in Explorer");
    collect(popup.release());

    // Without this floor, menus that yielded no records at all would pass, since no command would
    // be listed as bare.
    if (records.size() < 20)
        return std::unexpected("only " + std::to_string(records.size()) +
                               " items with icons found");
    std::vector<unsigned> bare;
    for (const MenuIconRecord& record : records)
        if (!record.has_bitmap) bare.push_back(record.id);
    if (!bare.empty()) return std::unexpected("no bitmap on commands " + joined(bare));
    return {};
}

UiCheckOutcome check_toolbar_icons() {
    // A message-only parent keeps the trial toolbar off the screen.
    Window parent(create_child(L"STATIC", "", 0, 0, HWND_MESSAGE, 0));
    const ToolbarWindows bar = create_toolbar(parent.get());
    // Without a toolbar there would be no button to miss an image.
    if (!bar.toolbar) {
        if (bar.rebar) DestroyWindow(bar.rebar);
        return std::unexpected(std::string("the toolbar couldn't be created"));
    }
    std::vector<int> bare;
    const auto count = static_cast<int>(SendMessageW(bar.toolbar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TBBUTTON button{};
        if (!SendMessageW(bar.toolbar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&button)))
            continue;
        // A separator's `iBitmap` is a width, so it is skipped. A button without an image carries
        // I_IMAGENONE, which is negative, while image indexes start at 0.
        if ((button.fsStyle & BTNS_SEP) || button.iBitmap >= 0) continue;
        bare.push_back(button.idCommand);
    }
    // Destroying the rebar takes the toolbar, its child, with it.
    if (bar.rebar) DestroyWindow(bar.rebar);
    if (!bare.empty()) return std::unexpected("no image on commands " + joined(bare));
    return {};
}

bool run_ui_self_test() {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xC4FF};
    InitCommonControlsEx(&controls);
    build_theme(96, false);
    bool passed = true;
    for (const UiCheck& check : kUiChecks) {
        // The check runs before `passed` is looked at, so one failure doesn't keep the later
        // checks from running.
        const UiCheckOutcome outcome = check.run();
        passed = passed && outcome.has_value();
        print_self_test_line(ui_check_line(check, outcome));
    }
    if (!passed) print_self_test_line("Windows UI self-test FAILED.");
    return passed;
}
