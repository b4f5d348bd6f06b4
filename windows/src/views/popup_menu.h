// Context menus as data: the entries a menu shows, the menu built from them with the commands'
// icons, and showing it at a point.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

/// One entry of a popup menu; `NewSubmenu` stands for the "&New" submenu of new items.
struct PopupEntry {
    enum class Kind { Command, Separator, NewSubmenu };
    Kind kind = Kind::Command;
    std::uint16_t id = 0;
    std::string text;
    bool operator==(const PopupEntry&) const = default;
};

/// A command entry.
PopupEntry popup_command(std::uint16_t id, std::string text);
PopupEntry popup_separator();
/// The "&New" submenu (no icon of its own).
PopupEntry popup_new_submenu();

/// A new popup menu holding the entries, commands with their icons; null when none can be made.
HMENU build_popup_menu(const std::vector<PopupEntry>& entries);
/// Shows the menu at a screen point owned by `owner`, returning the chosen command without
/// notifications, then destroys the menu; 0 for none (and for a null menu).
std::uint16_t run_popup_menu(HMENU menu, HWND owner, int x, int y);
/// The pointer's screen position.
POINT cursor_position();
