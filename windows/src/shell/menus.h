// The menu bar as data, its enable and check rules as a plain function, and the helpers that
// build popup menus whose commands carry their icons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan/ids.h"
#include "plan/item_list.h"
#include "shell/command_state.h"
#include "state/view_mode.h"
#include "views/popup_menu.h"

enum class MenuEntryKind { Command, Separator, Recents, Filter, Status, Priority };

/// One entry of a menu of the bar; submenus are named by their kind.
struct MenuEntry {
    MenuEntryKind kind;
    std::string_view text;
    std::uint16_t id = 0;
};

struct MenuDef {
    std::string_view title;
    std::span<const MenuEntry> entries;
};

/// File, Edit, View, Item, Repository, Help.
std::span<const MenuDef> menu_bar_table();

/// The state the bar's commands get when a menu opens.
struct MenuState {
    std::map<std::uint16_t, bool> enabled;
    std::map<std::uint16_t, bool> checked;
    /// Whether the Status and Priority submenus of the Item menu are enabled.
    bool status_priority_enabled = false;
    /// The kind whose statuses the Status submenu lists.
    ItemKind status_kind = ItemKind::Feature;
};
MenuState menu_state(const CommandInputs& inputs);

/// The menu bar for the recents; null when CreateMenu fails. The caller owns it.
HMENU build_menu_bar(const std::vector<std::string>& recents);
/// Whether `popup` is the Item menu's Status submenu of `bar`.
bool is_status_submenu(HMENU bar, HMENU popup);
/// Applies `state` to the bar (enable, check, the Item menu's Status submenu).
void apply_menu_state(HMENU bar, const MenuState& state);
