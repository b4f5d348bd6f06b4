#include "views/item_view.h"

#include <algorithm>

#include "base/utf16.h"
#include "state/app.h"
#include "state/commands.h"
#include "ui/win32.h"
#include "views/docs.h"

namespace {

// The custom-draw handler runs without App, so the row colours live beside it.
thread_local std::vector<ItemRowColors> row_colors;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

void set_cell(HWND list, int row, int column, std::string_view text) {
    std::wstring wide = widen(text);
    LVITEMW cell{};
    cell.iSubItem = column;
    cell.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
}

void set_row_selected(HWND list, int row, bool selected) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

std::vector<int> selected_rows(HWND list) {
    std::vector<int> rows;
    if (!list) return rows;
    int row = -1;
    while ((row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0)
        rows.push_back(row);
    return rows;
}

}  // namespace

std::array<std::string, kItemColumnCount> item_row_cells(const Item& item) {
    std::array<std::string, kItemColumnCount> cells;
    cells[0] = item.id.value_or("\u2014");
    cells[1] = item.title;
    cells[2] = item.status.value_or("");
    cells[3] = item.priority.value_or("");
    cells[4] = item.approved.value_or(false) ? "\u2713 yes" : "";
    if (item.total > 0) cells[5] = std::to_string(item.checked) + "/" + std::to_string(item.total);
    return cells;
}

COLORREF priority_color_for(std::optional<std::string_view> priority, bool dark,
                            const Palette& palette) {
    if (priority == "high") return dark ? RGB(0xFF, 0xAA, 0x50) : RGB(0xC4, 0x62, 0x00);
    if (priority == "critical") return dark ? RGB(0xFF, 0x6E, 0x6E) : RGB(0xC4, 0x1B, 0x2B);
    if (priority == "low") return palette.dim_text;
    return palette.text;
}

ItemRowColors item_row_colors(const Item& item) {
    ItemRowColors colors;
    colors.status_color = status_color(item.status.value_or(""));
    std::optional<std::string_view> priority;
    if (item.priority) priority = *item.priority;
    colors.priority_color = priority_color_for(priority, theme_is_dark(), theme_palette());
    colors.approved = item.approved.value_or(false);
    return colors;
}

COLORREF item_cell_color(int column, const ItemRowColors* row, const Palette& palette,
                         COLORREF done_color) {
    if (!row) return palette.text;
    switch (column) {
        case 0:
        case 5:
            return palette.dim_text;
        case 2:
            return row->status_color;
        case 3:
            return row->priority_color;
        case 4:
            return row->approved ? done_color : palette.dim_text;
        default:
            return palette.text;
    }
}

std::vector<Item> keep_items_for_selection(std::vector<Item> all,
                                           const SidebarSelection& selection) {
    if (const auto* folder = std::get_if<SidebarFolder>(&selection)) {
        if (folder->is_plans_folder) return all;
        const std::string prefix = folder->path + "/";
        std::erase_if(all,
                      [&](const Item& item) { return !starts_with(item.plans_folder, prefix); });
    } else if (const auto* spec = std::get_if<SidebarSpec>(&selection)) {
        const auto slash = spec->path.rfind('/');
        if (slash == std::string::npos) return all;
        const std::string prefix = spec->path.substr(0, slash + 1);
        std::erase_if(all, [&](const Item& item) { return !starts_with(item.path, prefix); });
    }
    return all;
}

std::vector<Item> items_for_selection(const RepoIndex& index, const SidebarSelection& selection,
                                      ItemFilter filter) {
    std::vector<Item> items;
    const auto* folder = std::get_if<SidebarFolder>(&selection);
    const bool one_folder = folder && folder->is_plans_folder;
    for (const Item& item : index.items()) {
        if (one_folder && item.plans_folder != folder->path) continue;
        if (item_matches_filter(filter, item)) items.push_back(item);
    }
    return one_folder ? items : keep_items_for_selection(std::move(items), selection);
}

std::string item_count_text(std::size_t count, ItemFilter filter) {
    std::string_view noun = "items";
    if (filter == ItemFilter::Open) noun = "open items";
    if (filter == ItemFilter::Done) noun = "done items";
    return std::to_string(count) + " " + std::string(noun);
}

std::vector<PopupEntry> item_context_menu_entries(const std::vector<Item>& selected) {
    std::vector<PopupEntry> entries;
    const std::size_t n = selected.size();
    if (n == 1) {
        entries.push_back(popup_command(command::open_selected_item, "&Open"));
        entries.push_back(popup_separator());
        entries.push_back(popup_command(command::approve, "&Approve for Implementation"));
        entries.push_back(popup_command(command::revoke, "&Revoke Approval"));
    } else if (n > 1) {
        const std::string count = std::to_string(n);
        entries.push_back(popup_command(command::approve, "&Approve " + count + " Items"));
        entries.push_back(
            popup_command(command::revoke, "&Revoke Approval of " + count + " Items"));
    }
    if (n >= 1) {
        if (std::any_of(selected.begin(), selected.end(),
                        [](const Item& item) { return item.kind == ItemKind::Bug; }))
            entries.push_back(popup_command(command::mark_verified, "Mark as &Verified"));
        entries.push_back(popup_separator());
        if (n == 1) {
            entries.push_back(popup_command(command::complete_with_ai, "&Complete with AI"));
            entries.push_back(popup_command(command::check_progress, "Check &Progress"));
            entries.push_back(popup_command(command::reveal_document, "Show in &Explorer"));
            entries.push_back(popup_separator());
        }
    }
    entries.push_back(popup_new_submenu());
    return entries;
}

void reread_repo_index(App& app) {
    if (!app.repo) return;
    // The reading under way may have read a file before the change; it is read again after.
    if (app.index_load) {
        app.reread_after_load = true;
        return;
    }
    if (app.index)
        app.index->refresh(*app.repo, {}, true);
    else
        app.index = RepoIndex::read(*app.repo);
}

void fill_item_list(App& app) {
    reread_repo_index(app);
    show_item_list(app);
}

void show_item_list(App& app) {
    HWND list = app.controls.get(control::item_list);
    if (!app.repo || !app.index) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        app.items.clear();
        row_colors.clear();
        return;
    }
    std::vector<std::string> was_selected;
    for (int row : selected_rows(list))
        if (static_cast<std::size_t>(row) < app.items.size())
            was_selected.push_back(app.items[static_cast<std::size_t>(row)].path);

    std::vector<Item> items = items_for_selection(*app.index, app.selected_folder, app.filter);

    // The same rows in the same order (a reload after edits): only the cells that changed are
    // written, so the selection and the scroll position stay as they are.
    const bool same_rows =
        items.size() == app.items.size() && row_colors.size() == items.size() &&
        SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == static_cast<LRESULT>(items.size()) &&
        std::equal(items.begin(), items.end(), app.items.begin(),
                   [](const Item& a, const Item& b) { return a.path == b.path; });
    if (same_rows) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto before = item_row_cells(app.items[i]);
            const auto after = item_row_cells(items[i]);
            for (int column = 0; column < kItemColumnCount; ++column)
                if (before[static_cast<std::size_t>(column)] !=
                    after[static_cast<std::size_t>(column)])
                    set_cell(list, static_cast<int>(i), column,
                             after[static_cast<std::size_t>(column)]);
            row_colors[i] = item_row_colors(items[i]);
        }
        app.items = std::move(items);
        InvalidateRect(list, nullptr, FALSE);
        set_window_text(app.controls.get(control::item_count),
                        item_count_text(app.items.size(), app.filter));
        return;
    }

    std::vector<ItemRowColors> colors;
    colors.reserve(items.size());
    const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    const int per_page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));

    RedrawPause redraw(list);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto cells = item_row_cells(items[i]);
        std::wstring id = widen(cells[0]);
        LVITEMW row{};
        row.mask = LVIF_TEXT | LVIF_PARAM;
        row.iItem = static_cast<int>(i);
        row.pszText = id.data();
        row.lParam = static_cast<LPARAM>(i);
        const int index = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
        for (int column = 1; column < kItemColumnCount; ++column)
            set_cell(list, index, column, cells[static_cast<std::size_t>(column)]);
        colors.push_back(item_row_colors(items[i]));
        if (std::find(was_selected.begin(), was_selected.end(), items[i].path) !=
            was_selected.end())
            set_row_selected(list, index, true);
    }
    row_colors = std::move(colors);
    const std::size_t count = items.size();
    app.items = std::move(items);
    // Back to the rows that were at the top: the last of that page first, then the first.
    if (top > 0 && count > 0) {
        const int last = static_cast<int>(count) - 1;
        SendMessageW(list, LVM_ENSUREVISIBLE, std::min(top + std::max(per_page, 1) - 1, last),
                     FALSE);
        SendMessageW(list, LVM_ENSUREVISIBLE, std::min(top, last), FALSE);
    }
    redraw.resume();
    if (list) InvalidateRect(list, nullptr, TRUE);

    set_window_text(app.controls.get(control::item_count), item_count_text(count, app.filter));
}

std::vector<Item> selected_items(const App& app) {
    std::vector<Item> items;
    for (int row : selected_rows(app.controls.get(control::item_list)))
        if (static_cast<std::size_t>(row) < app.items.size())
            items.push_back(app.items[static_cast<std::size_t>(row)]);
    return items;
}

void select_item_row(App& app, std::string_view path) {
    HWND list = app.controls.get(control::item_list);
    const auto found = std::find_if(app.items.begin(), app.items.end(),
                                    [&](const Item& item) { return item.path == path; });
    if (!list || found == app.items.end()) return;
    const int row = static_cast<int>(found - app.items.begin());
    if (selected_rows(list) == std::vector<int>{row}) return;
    // Called while App is held, so these changes open nothing.
    set_row_selected(list, -1, false);
    set_row_selected(list, row, true);
    LVITEMW focus{};
    focus.stateMask = LVIS_FOCUSED;
    focus.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&focus));
    SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
}

void open_selected_item(App& app) {
    const std::vector<Item> selected = selected_items(app);
    if (selected.size() != 1) return;
    open_document(app, selected.front().path);
}

std::optional<LRESULT> on_item_list_notify(App& app, UINT code, NMHDR* header) {
    HWND list = app.controls.get(control::item_list);
    switch (code) {
        case LVN_KEYDOWN: {
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
            // Rows selected here notify while App is held, so no document opens.
            if (key->wVKey == 'A' && GetKeyState(VK_CONTROL) < 0) set_row_selected(list, -1, true);
            return std::nullopt;
        }
        case LVN_ITEMACTIVATE:
            open_selected_item(app);
            return 0;
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
            const bool became_selected = (change->uChanged & LVIF_STATE) &&
                                         (change->uNewState & LVIS_SELECTED) &&
                                         !(change->uOldState & LVIS_SELECTED);
            if (became_selected && SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1) {
                open_selected_item(app);
                set_focus(list);
            }
            app.hooks.refresh_toolbar(app);
            return 0;
        }
        case NM_RCLICK: {
            const POINT at = cursor_position();
            show_item_context_menu(app, at.x, at.y);
            return 1;
        }
        default:
            return std::nullopt;
    }
}

LRESULT custom_draw_item_list(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const std::size_t row = draw->nmcd.dwItemSpec;
            const ItemRowColors* colors = row < row_colors.size() ? &row_colors[row] : nullptr;
            draw->clrText =
                item_cell_color(draw->iSubItem, colors, theme_palette(), status_color("done"));
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

void show_item_context_menu(App& app, int x, int y) {
    HMENU menu = build_popup_menu(item_context_menu_entries(selected_items(app)));
    const std::uint16_t chosen = run_popup_menu(menu, app.main_window, x, y);
    if (chosen == 0) return;
    // These act on the open document, so the selected item is opened first.
    if (chosen == command::reveal_document || chosen == command::complete_with_ai ||
        chosen == command::check_progress)
        open_selected_item(app);
    post_message(app.main_window, WM_COMMAND, chosen, 0);
}
