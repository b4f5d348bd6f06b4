/*
 * Builds Win32 menus from plain entry lists, shows them as popups and edits the items of menus
 * that already exist. Item text is UTF-8 and gets widened in append_menu_text, while bitmaps are
 * attached in a second step to an item already in the menu. A context menu goes through
 * build_popup_menu and then run_popup_menu, which destroys the handle, so each built menu can be
 * shown once. A failed menu creation travels through as a null handle, which most of the helpers
 * accept and ignore.
 */
#include "views/popup_menu.h"

#include "base/utf16.h"
#include "plan/items.h"
#include "state/commands.h"
#include "ui/icons.h"
#include "ui/theme.h"

PopupEntry popup_command(std::uint16_t id, std::string text) {
    return {PopupEntry::Kind::Command, id, std::move(text)};
}

PopupEntry popup_separator() {
    return {PopupEntry::Kind::Separator, 0, ""};
}

PopupEntry popup_new_submenu() {
    return {PopupEntry::Kind::NewSubmenu, 0, "&New"};
}

HMENU build_popup_menu(const std::vector<PopupEntry>& entries) {
    HMENU menu = create_popup_menu();
    if (!menu) return nullptr;
    for (const PopupEntry& entry : entries) {
        switch (entry.kind) {
            case PopupEntry::Kind::Command:
                append_menu_item(menu, entry.id, entry.text);
                break;
            case PopupEntry::Kind::Separator:
                append_menu_separator(menu);
                break;
            case PopupEntry::Kind::NewSubmenu:
                if (HMENU sub = build_new_item_menu()) {
                    // A submenu belongs to its parent only once it is attached, and append_submenu
                    // reports nothing back. An unchanged item count means the append failed, so
                    // the submenu has to be destroyed here or its handle would leak.
                    const int before = GetMenuItemCount(menu);
                    append_submenu(menu, sub, entry.text, kNoIcon);
                    if (GetMenuItemCount(menu) == before) DestroyMenu(sub);
                }
                break;
        }
    }
    return menu;
}

std::uint16_t run_popup_menu(HMENU menu, HWND owner, int x, int y) {
    if (!menu) return 0;
    // With TPM_RETURNCMD the result is the chosen item's id rather than a true/false value, and 0
    // when the menu is dismissed. The owner gets no WM_COMMAND from the menu, so the caller must
    // act on the id itself.
    const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y,
                                       0, owner, nullptr);
    // Destroying the menu also destroys the submenus attached to it, so `menu` must not be used
    // after this call.
    DestroyMenu(menu);
    return static_cast<std::uint16_t>(chosen);
}

POINT cursor_position() {
    POINT point{};
    GetCursorPos(&point);
    return point;
}

void append_menu_text(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) {
    const std::wstring wide = widen(text);
    AppendMenuW(menu, flags, id, wide.c_str());
}

HMENU create_popup_menu() {
    return CreatePopupMenu();
}

void append_menu_item(HMENU menu, std::uint16_t id, std::string_view text) {
    if (!menu) return;
    append_menu_text(menu, MF_STRING, id, text);
    // The icon goes to whichever item is last, so this has to follow the append directly.
    set_menu_item_icon(menu, command_icon(id));
}

void append_menu_separator(HMENU menu) {
    if (menu) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void append_submenu(HMENU menu, HMENU submenu, std::string_view text, std::uint8_t icon) {
    if (!menu || !submenu) return;
    // For MF_POPUP the id parameter carries the submenu's handle instead of a command id.
    append_menu_text(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), text);
    set_menu_item_icon(menu, icon);
}

HMENU build_new_item_menu() {
    HMENU menu = create_popup_menu();
    append_menu_item(menu, command::new_feature, "New &Feature\tCtrl+N");
    append_menu_item(menu, command::new_bug, "New &Bug\tCtrl+Shift+B");
    append_menu_item(menu, command::new_task, "New &Task\tCtrl+Shift+T");
    return menu;
}

void set_menu_item_icon(HMENU menu, std::uint8_t icon) {
    if (!menu || icon == kNoIcon) return;
    // The target is found by position, count - 1, because separators and submenus have no command
    // id to look up.
    const int count = GetMenuItemCount(menu);
    if (count <= 0) return;
    HBITMAP bitmap = small_icon_bitmap(icon);
    if (!bitmap) return;
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = bitmap;
    SetMenuItemInfoW(menu, count - 1, TRUE, &info);
}

std::string recent_menu_text(std::size_t position, std::string_view path) {
    // Positions 0 to 8 give "&1 " to "&9 " and position 9 gives "&0 ", so ten entries each have a
    // digit as their access key.
    std::string text = "&" + std::to_string(position < 9 ? position + 1 : 0) + " ";
    for (char c : path) {
        // A single '&' in menu text marks an access key and isn't drawn; "a&b" becomes "a&&b" and
        // shows as "a&b".
        if (c == '&') text += '&';
        text += c;
    }
    return text;
}

void fill_recents_menu(HMENU menu, const std::vector<std::string>& recents) {
    if (!menu) return;
    while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
    if (recents.empty()) {
        append_menu_text(menu, MF_STRING | MF_GRAYED, 0, "(none)");
        return;
    }
    // The id is recent_first plus the index, so an item's id minus recent_first is its index in
    // `recents`. The limit of ten matches the digits recent_menu_text can give.
    for (std::size_t i = 0; i < recents.size() && i < 10; ++i)
        append_menu_text(menu, MF_STRING, command::recent_first + i,
                         recent_menu_text(i, recents[i]));
}

HMENU build_status_menu(ItemKind kind) {
    HMENU menu = create_popup_menu();
    if (!menu) return nullptr;
    std::uint16_t id = command::status_first;
    // An unknown kind borrows the Feature statuses. Ids simply count up from status_first, so an
    // id maps back to a status only through the same kind's list in the same order.
    for (std::string_view word : status_list(kind == ItemKind::Unknown ? ItemKind::Feature : kind))
        append_menu_text(menu, MF_STRING, id++, word);
    return menu;
}

void set_menu_check(HMENU menu, std::uint16_t id, bool checked) {
    if (!menu) return;
    CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    const std::uint8_t icon = command_icon(id);
    // Commands without an icon are done here: the check mark set above is their whole checked
    // state.
    if (icon == kNoIcon) return;
    HBITMAP bitmap = nullptr;
    if (checked) {
        // High contrast uses the system highlight color for the badge in place of the theme's
        // accent.
        const COLORREF badge =
            high_contrast_on() ? GetSysColor(COLOR_HIGHLIGHT) : theme_palette().accent;
        const IconColor color = icon_color(false);
        bitmap = badge_icon_bitmap(icon, scale_px(16), color.color, badge);
    } else {
        bitmap = small_icon_bitmap(icon);
    }
    if (!bitmap) return;
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = bitmap;
    // FALSE makes the lookup go by command id, which also finds items inside submenus;
    // set_menu_item_icon passes TRUE and goes by position.
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

std::vector<MenuIconRecord> collect_menu_icons(HMENU menu) {
    std::vector<MenuIconRecord> records;
    const int count = menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
        if (!GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
        if (info.hSubMenu) {
            // An item that opens a submenu yields no record itself; the records of its contents
            // take its place, so the result is flat and in menu order.
            const auto inner = collect_menu_icons(info.hSubMenu);
            records.insert(records.end(), inner.begin(), inner.end());
            continue;
        }
        const auto id = static_cast<std::uint16_t>(info.wID);
        if (command_icon(id) != kNoIcon) records.push_back({id, info.hbmpItem != nullptr});
    }
    return records;
}
