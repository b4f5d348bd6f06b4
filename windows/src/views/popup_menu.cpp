#include "views/popup_menu.h"

#include "shell/menus.h"
#include "ui/icons.h"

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
    const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y,
                                       0, owner, nullptr);
    DestroyMenu(menu);
    return static_cast<std::uint16_t>(chosen);
}

POINT cursor_position() {
    POINT point{};
    GetCursorPos(&point);
    return point;
}
