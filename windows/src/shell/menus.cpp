/*
 * Holds the menu bar as constant tables, builds Win32 menus from them and brings those menus up to
 * date. build_menu_bar turns each table into a popup, with submenus filled according to the
 * entry's kind. menu_state derives enabled and checked flags from plain inputs without touching a
 * window, and apply_menu_state writes them to the bar. Submenus have no command id and are found
 * by position, so the order of the tables is part of the contract between building and updating.
 */
#include "shell/menus.h"

#include <array>

#include "base/utf16.h"
#include "plan/items.h"
#include "state/commands.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace {

using E = MenuEntry;
using MK = MenuEntryKind;

constexpr E kSep{MK::Separator, ""};

// Opening a repository refills the recents through position 1 of this menu, so Recent Repositories
// must stay second. The array size must also match the entries: one too large would compile and
// add an empty command with id 0.
constexpr std::array<E, 11> kFile = {{
    {MK::Command, "&Open Repository…\tCtrl+O", command::open_repository},
    {MK::Recents, "Recent &Repositories"},
    {MK::Command, "Add to &Favorites\tCtrl+D", command::add_favorite},
    {MK::Command, "Show Repository in &Explorer", command::open_in_explorer},
    kSep,
    {MK::Command, "&Save\tCtrl+S", command::save},
    {MK::Command, "&Close Tab\tCtrl+W", command::close_tab},
    kSep,
    {MK::Command, "Se&ttings…\tCtrl+,", command::settings},
    kSep,
    {MK::Command, "E&xit", command::exit_app},
}};

// An ampersand marks the access key and the text after the tab is the shortcut shown at the right.
// That text is display only; the message loop translates keys through a separate accelerator
// table.
constexpr std::array<E, 14> kEdit = {{
    {MK::Command, "&Undo\tCtrl+Z", command::undo},
    {MK::Command, "&Redo\tCtrl+Y", command::redo},
    kSep,
    {MK::Command, "Cu&t\tCtrl+X", command::cut},
    {MK::Command, "&Copy\tCtrl+C", command::copy},
    {MK::Command, "&Paste\tCtrl+V", command::paste},
    {MK::Command, "Select &All\tCtrl+A", command::select_all},
    kSep,
    {MK::Command, "&Find…\tCtrl+F", command::find},
    {MK::Command, "Find &Next\tF3", command::find_next},
    {MK::Command, "R&eplace…\tCtrl+H", command::replace},
    kSep,
    {MK::Command, "Toggle Check&box\tCtrl+Enter", command::toggle_checkbox},
    {MK::Command, "Add Attac&hment…", command::attach_files},
}};

constexpr std::array<E, 12> kView = {{
    {MK::Command, "&Source", command::view_source},
    {MK::Command, "S&plit\tCtrl+Shift+/", command::view_split},
    {MK::Command, "Pre&view\tCtrl+/", command::view_preview},
    kSep,
    {MK::Command, "&Document", command::document_page},
    {MK::Command, "&Attachments\tCtrl+Shift+A", command::attachments_page},
    kSep,
    {MK::Command, "&Hide Done Items\tCtrl+Alt+D", command::hide_done},
    {MK::Filter, "&Filter"},
    kSep,
    {MK::Command, "A&ssistant\tCtrl+Shift+L", command::assistant},
    {MK::Command, "&Refresh\tF5", command::refresh},
}};

// Status and Priority are reached by position, and separators count: three New commands, a
// separator, three approval commands and another separator put Status at 8 and Priority at 9.
// Inserting an entry above them means changing the constants below.
constexpr std::array<E, 18> kItem = {{
    {MK::Command, "New &Feature\tCtrl+N", command::new_feature},
    {MK::Command, "New &Bug\tCtrl+Shift+B", command::new_bug},
    {MK::Command, "New &Task\tCtrl+Shift+T", command::new_task},
    kSep,
    {MK::Command, "&Approve for Implementation\tCtrl+Alt+A", command::approve},
    {MK::Command, "&Revoke Approval", command::revoke},
    {MK::Command, "Mark as &Verified\tCtrl+Alt+V", command::mark_verified},
    kSep,
    {MK::Status, "&Status"},
    {MK::Priority, "&Priority"},
    kSep,
    {MK::Command, "&Complete with AI\tCtrl+Alt+I", command::complete_with_ai},
    {MK::Command, "E&xpand Spec\tCtrl+Alt+E", command::expand_spec},
    {MK::Command, "Check &Progress\tCtrl+Alt+P", command::check_progress},
    {MK::Command, "Check F&older", command::check_folder},
    kSep,
    {MK::Command, "New &ID for Newer Duplicates…", command::renumber_duplicates},
    {MK::Command, "Show in &Explorer", command::reveal_document},
}};

constexpr std::array<E, 3> kRepository = {{
    {MK::Command, "&Set Up…", command::set_up},
    {MK::Command, "&Move plans/ to .plans/", command::move_plans},
    {MK::Command, "Open &Spec", command::open_spec},
}};

constexpr std::array<E, 2> kHelp = {{
    {MK::Command, "&Third-Party Licenses", command::licenses},
    {MK::Command, "&About Quorbel", command::about},
}};

// Order matters here as well: File is reached at position 0 when the recents are refilled, and
// Item at position 3 when the state is applied.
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
                append_menu_item(sub, command::filter_all, "&All");
                append_menu_item(sub, command::filter_open, "&Open");
                append_menu_item(sub, command::filter_done, "&Done");
                append_submenu(menu, sub, entry.text, kFilterIcon);
                break;
            }
            case MK::Status:
                // The feature statuses are a first filling; apply_menu_state replaces this submenu
                // with one for the kind in the menu state.
                append_submenu(menu, build_status_menu(ItemKind::Feature), entry.text, kNoIcon);
                break;
            case MK::Priority: {
                HMENU sub = create_popup_menu();
                // Priorities take consecutive ids in the order of default_priorities(), so a
                // word's id is the first id plus its index: the third word gets priority_first +
                // 2.
                std::uint16_t id = command::priority_first;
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

// Commands missing from `enabled`, such as Settings, Exit and the clipboard commands, are not
// touched by apply_menu_state and keep the state they have.
MenuState menu_state(const CommandInputs& in) {
    MenuState state;
    for (std::uint16_t id :
         {command::new_feature, command::new_bug, command::new_task, command::set_up,
          command::open_spec, command::refresh, command::add_favorite, command::open_in_explorer,
          command::renumber_duplicates, command::hide_done, command::check_folder})
        state.enabled[id] = in.repo_open;
    state.enabled[command::move_plans] = in.repo_open && in.legacy_plans;
    for (std::uint16_t id :
         {command::save, command::close_tab, command::find, command::replace, command::find_next,
          command::toggle_checkbox, command::attach_files, command::reveal_document,
          command::complete_with_ai, command::expand_spec, command::attachments_page,
          command::document_page})
        state.enabled[id] = in.document_open;
    for (std::uint16_t id : {command::approve, command::revoke, command::check_progress})
        state.enabled[id] = in.action_targets;
    state.enabled[command::mark_verified] = in.verifiable_bugs;
    state.checked[command::view_source] = in.view == ViewMode::Source;
    state.checked[command::view_split] = in.view == ViewMode::Split;
    state.checked[command::view_preview] = in.view == ViewMode::Preview;
    // Hide Done Items and the filter's Open entry are two views of one setting, so they are
    // checked together.
    state.checked[command::hide_done] = in.filter == ItemFilter::Open;
    state.checked[command::filter_all] = in.filter == ItemFilter::All;
    state.checked[command::filter_open] = in.filter == ItemFilter::Open;
    state.checked[command::filter_done] = in.filter == ItemFilter::Done;
    state.checked[command::assistant] = in.assistant_visible;
    state.checked[command::add_favorite] = in.repo_open && in.favorite;
    state.status_priority_enabled = in.item_kind != ItemKind::Unknown;
    // An unknown kind disables both submenus but still falls back to the feature statuses, so the
    // Status submenu is built from a definite kind.
    state.status_kind = in.item_kind == ItemKind::Unknown ? ItemKind::Feature : in.item_kind;
    return state;
}

HMENU build_menu_bar(const std::vector<std::string>& recents) {
    HMENU bar = CreateMenu();
    if (!bar) return nullptr;
    for (const MenuDef& def : kBar) {
        HMENU popup = build_popup(def, recents);
        if (popup) append_menu_text(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), def.title);
    }
    return bar;
}

bool is_status_submenu(HMENU bar, HMENU popup) {
    // The handle is looked up on each call because apply_menu_state replaces the submenu, which
    // makes a remembered handle stale. `popup` is tested for null because GetSubMenu also returns
    // null, and two nulls would otherwise compare equal.
    HMENU item_menu = bar ? GetSubMenu(bar, kItemMenuPosition) : nullptr;
    return item_menu && popup && popup == GetSubMenu(item_menu, kStatusPosition);
}

void apply_menu_state(HMENU bar, const MenuState& state) {
    if (!bar) return;
    // MF_BYCOMMAND also searches the submenus, so the bar's handle is enough to reach a command at
    // any depth.
    for (const auto& [id, enabled] : state.enabled)
        EnableMenuItem(bar, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    for (const auto& [id, checked] : state.checked) set_menu_check(bar, id, checked);
    HMENU item_menu = GetSubMenu(bar, kItemMenuPosition);
    if (!item_menu) return;
    if (HMENU status = build_status_menu(state.status_kind)) {
        // The old handle is fetched before the insertion, since afterwards position 8 holds the
        // new submenu and the old one sits at 9.
        HMENU old = GetSubMenu(item_menu, kStatusPosition);
        const std::wstring text = L"&Status";
        if (InsertMenuW(item_menu, kStatusPosition, MF_BYPOSITION | MF_POPUP,
                        reinterpret_cast<UINT_PTR>(status), text.c_str())) {
            // RemoveMenu detaches the submenu without destroying it, so the old handle is
            // destroyed separately. If the insertion fails, the old submenu stays in place and the
            // new one, which no menu owns, is destroyed.
            RemoveMenu(item_menu, kStatusPosition + 1, MF_BYPOSITION);
            if (old) DestroyMenu(old);
        } else {
            DestroyMenu(status);
        }
    }
    const UINT flag = state.status_priority_enabled ? MF_ENABLED : MF_GRAYED;
    // Comes after the replacement because the newly inserted Status entry starts out enabled.
    EnableMenuItem(item_menu, kStatusPosition, MF_BYPOSITION | flag);
    EnableMenuItem(item_menu, kPriorityPosition, MF_BYPOSITION | flag);
}
