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
#include "state/view_mode.h"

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
/// The icon of a command (an index of the glyph table), or kNoIcon.
std::uint8_t command_icon(std::uint16_t id);

/// What the menu rules look at.
struct MenuInputs {
    bool repo_open = false;
    bool legacy_plans = false;
    bool document_open = false;
    bool action_targets = false;
    bool verifiable_bugs = false;
    ViewMode view = ViewMode::Source;
    ItemFilter filter = ItemFilter::All;
    bool assistant_visible = false;
    bool favorite = false;
    /// The kind of the open item; Unknown when no item of a known kind is open.
    ItemKind item_kind = ItemKind::Unknown;
};

/// The state the bar's commands get when a menu opens.
struct MenuState {
    std::map<std::uint16_t, bool> enabled;
    std::map<std::uint16_t, bool> checked;
    /// Whether the Status and Priority submenus of the Item menu are enabled.
    bool status_priority_enabled = false;
    /// The kind whose statuses the Status submenu lists.
    ItemKind status_kind = ItemKind::Feature;
};
MenuState menu_state(const MenuInputs& inputs);

/// The menu bar for the recents; null when CreateMenu fails. The caller owns it.
HMENU build_menu_bar(const std::vector<std::string>& recents);
/// Applies `state` to the bar (enable, check, the Item menu's Status submenu).
void apply_menu_state(HMENU bar, const MenuState& state);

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
