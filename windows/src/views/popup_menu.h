// Context menus as data: the entries a menu shows, the menu built from them with the commands'
// icons, and showing it at a point.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plan/items.h"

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

/// Appends an entry of the given flags and id whose text is UTF-8.
void append_menu_text(HMENU menu, UINT flags, UINT_PTR id, std::string_view text);
/// CreatePopupMenu; null on failure.
HMENU create_popup_menu();
/// Appends a command and gives it its icon.
void append_menu_item(HMENU menu, std::uint16_t id, std::string_view text);
void append_menu_separator(HMENU menu);
/// Appends a submenu, with an icon unless `icon` is kNoIcon.
void append_submenu(HMENU menu, HMENU submenu, std::string_view text, std::uint8_t icon);
/// New Feature, New Bug, New Task.
HMENU build_new_item_menu();
/// Gives the menu's last item the icon's bitmap; nothing for kNoIcon or without a bitmap.
void set_menu_item_icon(HMENU menu, std::uint8_t icon);
/// Replaces the items with the first ten recents ("&1 path"…), or a greyed "(none)".
void fill_recents_menu(HMENU menu, const std::vector<std::string>& recents);
/// The text of a recents entry: "&" n " " and the path with "&" doubled; n is 1..9, then 0.
std::string recent_menu_text(std::size_t position, std::string_view path);
/// One entry per status of the kind, ids 1450 + position.
HMENU build_status_menu(ItemKind kind);
/// Checks or unchecks a command; an icon becomes its accent badge while checked.
void set_menu_check(HMENU menu, std::uint16_t id, bool checked);

struct MenuIconRecord {
    std::uint16_t id;
    bool has_bitmap;
    bool operator==(const MenuIconRecord&) const = default;
};
/// Every command of the menu and its submenus that has an icon, and whether a bitmap is set.
std::vector<MenuIconRecord> collect_menu_icons(HMENU menu);
