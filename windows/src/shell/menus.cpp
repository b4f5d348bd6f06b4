#include "shell/menus.h"

#include <array>

#include "base/utf16.h"
#include "plan/items.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace {

using E = MenuEntry;
using MK = MenuEntryKind;

constexpr E kSep{MK::Separator, ""};

constexpr std::array<E, 11> kFile = {{
    {MK::Command, "&Open Repository…\tCtrl+O", 1001},
    {MK::Recents, "Recent &Repositories"},
    {MK::Command, "Add to &Favorites\tCtrl+D", 1006},
    {MK::Command, "Show Repository in &Explorer", 1008},
    kSep,
    {MK::Command, "&Save\tCtrl+S", 1002},
    {MK::Command, "&Close Tab\tCtrl+W", 1003},
    kSep,
    {MK::Command, "Se&ttings…\tCtrl+,", 1004},
    kSep,
    {MK::Command, "E&xit", 1005},
}};

constexpr std::array<E, 14> kEdit = {{
    {MK::Command, "&Undo\tCtrl+Z", 1201},
    {MK::Command, "&Redo\tCtrl+Y", 1202},
    kSep,
    {MK::Command, "Cu&t\tCtrl+X", 1203},
    {MK::Command, "&Copy\tCtrl+C", 1204},
    {MK::Command, "&Paste\tCtrl+V", 1205},
    {MK::Command, "Select &All\tCtrl+A", 1206},
    kSep,
    {MK::Command, "&Find…\tCtrl+F", 1207},
    {MK::Command, "Find &Next\tF3", 1209},
    {MK::Command, "R&eplace…\tCtrl+H", 1208},
    kSep,
    {MK::Command, "Toggle Check&box\tCtrl+Enter", 1210},
    {MK::Command, "Add Attac&hment…", 1211},
}};

constexpr std::array<E, 12> kView = {{
    {MK::Command, "&Source", 1301},
    {MK::Command, "S&plit\tCtrl+Shift+/", 1302},
    {MK::Command, "Pre&view\tCtrl+/", 1303},
    kSep,
    {MK::Command, "&Document", 1312},
    {MK::Command, "&Attachments\tCtrl+Shift+A", 1311},
    kSep,
    {MK::Command, "&Hide Done Items\tCtrl+Alt+D", 1306},
    {MK::Filter, "&Filter"},
    kSep,
    {MK::Command, "A&ssistant\tCtrl+Shift+L", 1310},
    {MK::Command, "&Refresh\tF5", 1007},
}};

constexpr std::array<E, 18> kItem = {{
    {MK::Command, "New &Feature\tCtrl+N", 1401},
    {MK::Command, "New &Bug\tCtrl+Shift+B", 1402},
    {MK::Command, "New &Task\tCtrl+Shift+T", 1403},
    kSep,
    {MK::Command, "&Approve for Implementation\tCtrl+Alt+A", 1404},
    {MK::Command, "&Revoke Approval", 1405},
    {MK::Command, "Mark as &Verified\tCtrl+Alt+V", 1406},
    kSep,
    {MK::Status, "&Status"},
    {MK::Priority, "&Priority"},
    kSep,
    {MK::Command, "&Complete with AI\tCtrl+Alt+I", 1410},
    {MK::Command, "E&xpand Spec\tCtrl+Alt+E", 1414},
    {MK::Command, "Check &Progress\tCtrl+Alt+P", 1411},
    {MK::Command, "Check F&older", 1412},
    kSep,
    {MK::Command, "New &ID for Newer Duplicates…", 1409},
    {MK::Command, "Show in &Explorer", 1408},
}};

constexpr std::array<E, 3> kRepository = {{
    {MK::Command, "&Set Up…", 1501},
    {MK::Command, "&Move plans/ to .plans/", 1502},
    {MK::Command, "Open &Spec", 1407},
}};

constexpr std::array<E, 2> kHelp = {{
    {MK::Command, "&Third-Party Licenses", 1601},
    {MK::Command, "&About Quorbel", 1602},
}};

constexpr std::array<MenuDef, 6> kBar = {{
    {"&File", kFile},
    {"&Edit", kEdit},
    {"&View", kView},
    {"&Item", kItem},
    {"&Repository", kRepository},
    {"&Help", kHelp},
}};

constexpr std::uint8_t kFilterIcon = 6;
constexpr int kItemMenuPosition = 3;
constexpr int kStatusPosition = 8;
constexpr int kPriorityPosition = 9;

void append_text(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) {
    const std::wstring wide = widen(text);
    AppendMenuW(menu, flags, id, wide.c_str());
}

HMENU build_popup(const MenuDef& def, const std::vector<std::string>& recents) {
    HMENU menu = create_popup_menu();
    if (!menu) return nullptr;
    for (const MenuEntry& entry : def.entries) {
        switch (entry.kind) {
            case MK::Command:
                append_menu_item(menu, entry.id, entry.text);
                break;
            case MK::Separator:
                append_menu_separator(menu);
                break;
            case MK::Recents: {
                HMENU sub = create_popup_menu();
                fill_recents_menu(sub, recents);
                append_submenu(menu, sub, entry.text, kNoIcon);
                break;
            }
            case MK::Filter: {
                HMENU sub = create_popup_menu();
                append_menu_item(sub, 1307, "&All");
                append_menu_item(sub, 1308, "&Open");
                append_menu_item(sub, 1309, "&Done");
                append_submenu(menu, sub, entry.text, kFilterIcon);
                break;
            }
            case MK::Status:
                append_submenu(menu, build_status_menu(ItemKind::Feature), entry.text, kNoIcon);
                break;
            case MK::Priority: {
                HMENU sub = create_popup_menu();
                std::uint16_t id = 1480;
                for (std::string_view word : default_priorities())
                    append_menu_item(sub, id++, word);
                append_submenu(menu, sub, entry.text, kNoIcon);
                break;
            }
        }
    }
    return menu;
}

}  // namespace

std::span<const MenuDef> menu_bar_table() {
    return kBar;
}

std::uint8_t command_icon(std::uint16_t id) {
    switch (id) {
        case 1400:
        case 1401:
        case 1402:
        case 1403:
            return 0;
        case 1404:
        case 1701:
            return 1;
        case 1406:
            return 2;
        case 1301:
            return 3;
        case 1302:
            return 4;
        case 1303:
            return 5;
        case 1306:
            return 6;
        case 1310:
        case 1410:
        case 1414:
            return 7;
        case 151:
        case 1211:
            return 8;
        case 153:
        case 1001:
        case 1008:
        case 1408:
            return 11;
        case 1002:
            return 12;
        case 1004:
            return 13;
        case 1201:
            return 14;
        case 1202:
            return 15;
        case 1203:
            return 16;
        case 1204:
            return 17;
        case 1205:
            return 18;
        case 1207:
        case 1208:
        case 1209:
            return 19;
        case 1007:
        case 1411:
        case 1412:
            return 20;
        case 1006:
            return 21;
        case 1601:
        case 1602:
            return 22;
        default:
            return kNoIcon;
    }
}

MenuState menu_state(const MenuInputs& in) {
    MenuState state;
    for (std::uint16_t id : {1401, 1402, 1403, 1501, 1407, 1007, 1006, 1008, 1409, 1306, 1412})
        state.enabled[id] = in.repo_open;
    state.enabled[1502] = in.repo_open && in.legacy_plans;
    for (std::uint16_t id :
         {1002, 1003, 1207, 1208, 1209, 1210, 1211, 1408, 1410, 1414, 1311, 1312})
        state.enabled[id] = in.document_open;
    for (std::uint16_t id : {1404, 1405, 1411}) state.enabled[id] = in.action_targets;
    state.enabled[1406] = in.verifiable_bugs;
    state.checked[1301] = in.view == ViewMode::Source;
    state.checked[1302] = in.view == ViewMode::Split;
    state.checked[1303] = in.view == ViewMode::Preview;
    state.checked[1306] = in.filter == ItemFilter::Open;
    state.checked[1307] = in.filter == ItemFilter::All;
    state.checked[1308] = in.filter == ItemFilter::Open;
    state.checked[1309] = in.filter == ItemFilter::Done;
    state.checked[1310] = in.assistant_visible;
    state.checked[1006] = in.repo_open && in.favorite;
    state.status_priority_enabled = in.item_kind != ItemKind::Unknown;
    state.status_kind = in.item_kind == ItemKind::Unknown ? ItemKind::Feature : in.item_kind;
    return state;
}

HMENU build_menu_bar(const std::vector<std::string>& recents) {
    HMENU bar = CreateMenu();
    if (!bar) return nullptr;
    for (const MenuDef& def : kBar) {
        HMENU popup = build_popup(def, recents);
        if (popup) append_text(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), def.title);
    }
    return bar;
}

void apply_menu_state(HMENU bar, const MenuState& state) {
    if (!bar) return;
    for (const auto& [id, enabled] : state.enabled)
        EnableMenuItem(bar, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    for (const auto& [id, checked] : state.checked) set_menu_check(bar, id, checked);
    HMENU item_menu = GetSubMenu(bar, kItemMenuPosition);
    if (!item_menu) return;
    if (HMENU status = build_status_menu(state.status_kind)) {
        HMENU old = GetSubMenu(item_menu, kStatusPosition);
        const std::wstring text = L"&Status";
        if (InsertMenuW(item_menu, kStatusPosition, MF_BYPOSITION | MF_POPUP,
                        reinterpret_cast<UINT_PTR>(status), text.c_str())) {
            RemoveMenu(item_menu, kStatusPosition + 1, MF_BYPOSITION);
            if (old) DestroyMenu(old);
        } else {
            DestroyMenu(status);
        }
    }
    const UINT flag = state.status_priority_enabled ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(item_menu, kStatusPosition, MF_BYPOSITION | flag);
    EnableMenuItem(item_menu, kPriorityPosition, MF_BYPOSITION | flag);
}

HMENU create_popup_menu() {
    return CreatePopupMenu();
}

void append_menu_item(HMENU menu, std::uint16_t id, std::string_view text) {
    if (!menu) return;
    append_text(menu, MF_STRING, id, text);
    set_menu_item_icon(menu, command_icon(id));
}

void append_menu_separator(HMENU menu) {
    if (menu) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void append_submenu(HMENU menu, HMENU submenu, std::string_view text, std::uint8_t icon) {
    if (!menu || !submenu) return;
    append_text(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), text);
    set_menu_item_icon(menu, icon);
}

HMENU build_new_item_menu() {
    HMENU menu = create_popup_menu();
    append_menu_item(menu, 1401, "New &Feature\tCtrl+N");
    append_menu_item(menu, 1402, "New &Bug\tCtrl+Shift+B");
    append_menu_item(menu, 1403, "New &Task\tCtrl+Shift+T");
    return menu;
}

void set_menu_item_icon(HMENU menu, std::uint8_t icon) {
    if (!menu || icon == kNoIcon) return;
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
    std::string text = "&" + std::to_string(position < 9 ? position + 1 : 0) + " ";
    for (char c : path) {
        if (c == '&') text += '&';
        text += c;
    }
    return text;
}

void fill_recents_menu(HMENU menu, const std::vector<std::string>& recents) {
    if (!menu) return;
    while (GetMenuItemCount(menu) > 0) DeleteMenu(menu, 0, MF_BYPOSITION);
    if (recents.empty()) {
        append_text(menu, MF_STRING | MF_GRAYED, 0, "(none)");
        return;
    }
    for (std::size_t i = 0; i < recents.size() && i < 10; ++i)
        append_text(menu, MF_STRING, 1100 + i, recent_menu_text(i, recents[i]));
}

HMENU build_status_menu(ItemKind kind) {
    HMENU menu = create_popup_menu();
    if (!menu) return nullptr;
    std::uint16_t id = 1450;
    for (std::string_view word : status_list(kind == ItemKind::Unknown ? ItemKind::Feature : kind))
        append_text(menu, MF_STRING, id++, word);
    return menu;
}

void set_menu_check(HMENU menu, std::uint16_t id, bool checked) {
    if (!menu) return;
    CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    const std::uint8_t icon = command_icon(id);
    if (icon == kNoIcon) return;
    HBITMAP bitmap = nullptr;
    if (checked) {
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
            const auto inner = collect_menu_icons(info.hSubMenu);
            records.insert(records.end(), inner.begin(), inner.end());
            continue;
        }
        const auto id = static_cast<std::uint16_t>(info.wID);
        if (command_icon(id) != kNoIcon) records.push_back({id, info.hbmpItem != nullptr});
    }
    return records;
}
