/*
 * Fills a native list view with the items that match the sidebar's selection and the filter, and
 * answers its notifications. A fill works out the places of the matching items in the index,
 * reuses the rows already in the list and inserts a first slice. `continue_item_list` then adds
 * the others, one wake message at a time, with `app.item_rows` recording how far it has come. The
 * list stores no texts or colours: both are worked out from the row's item when the control asks.
 * Rows, places and selection flags share one numbering, so they are replaced together.
 */
#include "views/item_view.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>

#include "base/threads.h"
#include "base/utf16.h"
#include "state/app.h"
#include "state/commands.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/index_jobs.h"

namespace {

// At least this many rows go in per slice, and more while a slice has taken less than the
// time below, so that the UI thread takes its messages in between.
constexpr std::size_t kSliceRows = 64;
constexpr auto kSliceTime = std::chrono::milliseconds(30);
// While rows go in, the list shows them at least this often.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Only the selected bit is in the mask, so focus and other states stay as they are. Row -1 applies
// the change to every row, which callers use to select or clear the whole list.
void set_row_selected(HWND list, int row, bool selected) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

// Row numbers come back in ascending order, and a null list gives none.
std::vector<int> selected_rows(HWND list) {
    std::vector<int> rows;
    if (!list) return rows;
    // Each search for the next selected row may walk the rows one by one: stop at the last one.
    const auto count = static_cast<std::size_t>(
        std::max<LRESULT>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0));
    // The search starts after the row it is given, so -1 lets row 0 be found.
    int row = -1;
    while (rows.size() < count &&
           (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0)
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
    // No recorded approval and a recorded refusal look the same: an empty cell.
    cells[4] = item.approved.value_or(false) ? "\u2713 yes" : "";
    // An item with five open boxes shows "0/5", while one without boxes keeps an empty cell.
    if (item.total > 0) cells[5] = std::to_string(item.checked) + "/" + std::to_string(item.total);
    return cells;
}

COLORREF priority_color_for(std::optional<std::string_view> priority, bool dark,
                            const Palette& palette) {
    // An empty optional equals none of these words, so an item without a priority falls through to
    // the plain text colour. The match is exact, including case.
    if (priority == "high") return dark ? RGB(0xFF, 0xAA, 0x50) : RGB(0xC4, 0x62, 0x00);
    if (priority == "critical") return dark ? RGB(0xFF, 0x6E, 0x6E) : RGB(0xC4, 0x1B, 0x2B);
    if (priority == "low") return palette.dim_text;
    return palette.text;
}

ItemRowColors item_row_colors(const Item& item) {
    ItemRowColors colors;
    colors.status_color = status_color(item.status.value_or(""));
    // This view borrows the item's string and is used only for the call below; the result holds
    // plain colour values and nothing that points into the item.
    std::optional<std::string_view> priority;
    if (item.priority) priority = *item.priority;
    colors.priority_color = priority_color_for(priority, theme_is_dark(), theme_palette());
    colors.approved = item.approved.value_or(false);
    return colors;
}

COLORREF item_cell_color(int column, const ItemRowColors* row, const Palette& palette,
                         COLORREF done_color) {
    // Without a row there are no stored colours to read, so each column falls back to the text
    // colour.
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

bool selection_keeps_item(const SidebarSelection& selection, const Item& item) {
    if (const auto* folder = std::get_if<SidebarFolder>(&selection)) {
        // An exact match on a plans folder is made by `item_places_for_selection`, not here; this
        // function alone does not narrow such a selection.
        if (folder->is_plans_folder) return true;
        const std::string_view path = folder->path;
        // The slash test keeps siblings with a longer name out: for "a/b", the plans folder
        // "a/b/plans" passes and "a/bc/plans" does not. The size test comes first so that the
        // character after the prefix exists; it also leaves out a plans folder equal to the path
        // itself.
        return item.plans_folder.size() > path.size() && starts_with(item.plans_folder, path) &&
               item.plans_folder[path.size()] == '/';
    }
    if (const auto* spec = std::get_if<SidebarSpec>(&selection)) {
        // The prefix keeps its slash: "docs/x/spec.md" gives "docs/x/", which matches items beside
        // the spec and deeper. A spec path without a slash lies at the top, so every item is kept.
        const auto slash = spec->path.rfind('/');
        return slash == std::string::npos ||
               starts_with(item.path, std::string_view(spec->path).substr(0, slash + 1));
    }
    return true;
}

std::vector<std::uint32_t> item_places_for_selection(const RepoIndex& index,
                                                     const SidebarSelection& selection,
                                                     ItemFilter filter) {
    std::vector<std::uint32_t> places;
    const auto* folder = std::get_if<SidebarFolder>(&selection);
    // A plans folder takes only the items whose `plans_folder` equals its path, not those nested
    // below it; other selections go through `selection_keeps_item`.
    const bool one_folder = folder && folder->is_plans_folder;
    const std::vector<Item>& items = index.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (one_folder ? item.plans_folder != folder->path : !selection_keeps_item(selection, item))
            continue;
        // What is stored is the position in `index.items()`, not a copy, so the result is
        // meaningful only together with this index, and for as long as its items keep their order.
        if (item_matches_filter(filter, item)) places.push_back(static_cast<std::uint32_t>(i));
    }
    return places;
}

std::string item_count_text(std::size_t count, ItemFilter filter) {
    std::string_view noun = "items";
    if (filter == ItemFilter::Open) noun = "open items";
    if (filter == ItemFilter::Done) noun = "done items";
    return std::to_string(count) + " " + std::string(noun);
}

std::vector<PopupEntry> item_context_menu_entries(const std::vector<Item>& selected) {
    std::vector<PopupEntry> entries;
    // With nothing selected, only the submenu added at the end remains. Commands that work on a
    // single document are offered for exactly one item.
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
        // One bug among the selected items is enough to offer this, even when the others are of
        // another kind.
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

void fill_item_list(App& app) {
    if (!app.repo) return show_item_list(app);
    // The full-reload flag rules out the in-place path in `refresh_repo_index`, whatever the
    // number of paths. The list is not filled on return: the refresh asks for a refill, which
    // `continue_item_list` carries out on a later wake message, or it is held until the running
    // job ends.
    refresh_repo_index(app, ChangeBatch{{}, true});
}

namespace {

/// Turns the list's redrawing off, unless it is off already.
void pause_item_list(App& app, HWND list, std::chrono::steady_clock::time_point now) {
    // An existing pause keeps its starting time, so a refill in the middle of a long fill does not
    // put off the next redraw.
    if (app.item_list_pause) return;
    app.item_list_pause.emplace(list);
    app.item_list_paused_at = now;
}

/// Inserts the list's next rows, selecting those that were selected, until the slice begun at
/// `start` has taken its time. The caller has paused the list's redrawing.
void insert_rows(HWND list, ItemRows& shown, std::chrono::steady_clock::time_point start) {
    const std::size_t total = shown.size();
    if (!list) return;
    std::size_t done = 0;
    while (shown.inserted < total) {
        // The clock is first read after 64 rows and then every 16, at 80, 96 and so on, so a slice
        // may run slightly over its time but always makes progress.
        if (done >= kSliceRows && done % 16 == 0 &&
            std::chrono::steady_clock::now() - start > kSliceTime)
            break;
        const std::size_t i = shown.inserted;
        LVITEMW row{};
        row.mask = LVIF_TEXT | LVIF_PARAM;
        row.iItem = static_cast<int>(i);
        // The control asks for each cell's text when it needs it, and `item_list_display_info`
        // answers. This is why kept rows can show other items without being inserted again.
        row.pszText = LPSTR_TEXTCALLBACKW;
        row.lParam = static_cast<LPARAM>(i);
        // A refused row ends the slice before `inserted` moves on, so that count never runs ahead
        // of the rows in the list.
        if (SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)) < 0) break;
        if (shown.select[i]) set_row_selected(list, static_cast<int>(i), true);
        ++shown.inserted;
        ++done;
    }
}

}  // namespace

void show_item_list(App& app) {
    // The selected paths are read while `app.item_rows` still describes the rows on screen; after
    // the swap the same row numbers would name other items.
    show_item_list_keeping(app, selected_item_paths(app));
}

void show_item_list_keeping(App& app, std::vector<std::string> was_selected) {
    const auto start = std::chrono::steady_clock::now();
    // This fill uses the current index, selection and filter, so it also satisfies any refill
    // asked for earlier.
    app.item_list_refill = false;
    HWND list = app.controls.get(control::item_list);
    if (!app.repo || !app.index) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        destroy_elsewhere(std::exchange(app.item_rows, {}));
        // Dropping the pause and the pending flag also ends a fill that was under way; a wake
        // message still in the queue then finds nothing to do.
        app.item_list_pause.reset();
        app.item_rows_pending = false;
        return;
    }
    // Sorted for the binary search below, which would miss paths in an unsorted list.
    std::sort(was_selected.begin(), was_selected.end());

    ItemRows next;
    // The places below are positions in this index, so the two are kept side by side in the same
    // `ItemRows`.
    next.index = app.index;
    next.places = item_places_for_selection(*app.index, app.selected_folder, app.filter);
    next.select.reserve(next.size());
    for (const std::uint32_t place : next.places)
        next.select.push_back(!was_selected.empty() &&
                              std::binary_search(was_selected.begin(), was_selected.end(),
                                                 app.index->items()[place].path));

    // The rows the list already holds stay and show the new texts; only the difference in
    // count is inserted or deleted, so the scroll position stays where it was. A list that
    // shrinks to less than half is emptied instead, as deleting rows one by one costs more.
    const std::size_t count = next.size();
    std::size_t kept =
        static_cast<std::size_t>(std::max<LRESULT>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0));
    pause_item_list(app, list, start);
    // From 1,000 rows, a new count of 499 empties the list and inserts afresh, while 500 deletes
    // 500 rows from the end.
    if (count < kept / 2) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        kept = 0;
    }
    while (kept > count) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(--kept), 0);
    // This only lets the control reserve room for the final count; the rows themselves are still
    // inserted one by one.
    if (count > kept) SendMessageW(list, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL);
    // Rows selected for other items are cleared first; the kept rows' own follow.
    for (int row : selected_rows(list))
        if (static_cast<std::size_t>(row) >= kept || !next.select[static_cast<std::size_t>(row)])
            set_row_selected(list, row, false);
    for (std::size_t i = 0; i < kept; ++i)
        if (next.select[i]) set_row_selected(list, static_cast<int>(i), true);
    // Insertion resumes after the kept rows. The new rows must be in `app.item_rows` before the
    // first slice, as `insert_rows` reads the flags and advances the count there.
    next.inserted = kept;
    destroy_elsewhere(std::exchange(app.item_rows, std::move(next)));
    insert_rows(list, app.item_rows, start);
    // The rest, and the redrawing, follow in messages of their own.
    app.item_rows_pending = true;
    // Posted even when the first slice took every row, because the list is still paused and a
    // later pass has to turn its redrawing on.
    post_message(app.main_window, kWakeMessage, 0, 0);
    // The text gives the full count at once, including rows not yet inserted.
    set_window_text(app.controls.get(control::item_count), item_count_text(count, app.filter));
}

void continue_item_list(App& app) {
    if (!app.item_rows_pending) return;
    // The flag is cleared as it is read, and the refill posts its own wake message, so this pass
    // ends here.
    if (std::exchange(app.item_list_refill, false)) {
        show_item_list(app);
        app.hooks.refresh_toolbar(app);
        return;
    }
    HWND list = app.controls.get(control::item_list);
    const auto now = std::chrono::steady_clock::now();
    const bool all_in = app.item_rows.inserted >= app.item_rows.size();
    // A pass either redraws or inserts, not both. After 250 ms of pause the list is released and
    // repainted, and the next pass pauses it again if rows are left.
    if (app.item_list_pause && (all_in || now - app.item_list_paused_at >= kRedrawEvery)) {
        app.item_list_pause.reset();
        InvalidateRect(list, nullptr, FALSE);
    } else if (!all_in) {
        pause_item_list(app, list, now);
        insert_rows(list, app.item_rows, now);
    }
    // The pause counts as work left: after the last row goes in, one more pass releases the list,
    // and only then does the chain of wake messages stop.
    app.item_rows_pending = app.item_list_pause || app.item_rows.inserted < app.item_rows.size();
    if (app.item_rows_pending) post_message(app.main_window, kWakeMessage, 0, 0);
}

LRESULT item_list_display_info(NMLVDISPINFOW* info) {
    LVITEMW& item = info->item;
    // The structure may ask for something other than text, or bring no room for it; then there is
    // nothing to write.
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return 0;
    const auto row = static_cast<std::size_t>(item.iItem);
    const auto column = static_cast<std::size_t>(item.iSubItem);
    std::wstring text;
    const ItemRows* shown = shown_item_rows(info->hdr.hwndFrom);
    if (const Item* shown_item = shown ? shown->item(row) : nullptr;
        shown_item && column < kItemColumnCount)
        text = widen(item_row_cells(*shown_item)[column]);
    // One character is held back for the terminator: a buffer of 10 takes at most 9 characters.
    // Longer text is cut, and a row or column without an item gives an empty string.
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::wmemcpy(item.pszText, text.data(), length);
    item.pszText[length] = L'\0';
    return 0;
}

std::vector<Item> selected_items(const App& app) {
    std::vector<Item> items;
    for (int row : selected_rows(app.controls.get(control::item_list)))
        if (const Item* item = app.item_rows.item(static_cast<std::size_t>(row)))
            items.push_back(*item);
    return items;
}

std::vector<std::string> selected_item_paths(const App& app) {
    std::vector<std::string> paths;
    for (int row : selected_rows(app.controls.get(control::item_list)))
        if (const Item* item = app.item_rows.item(static_cast<std::size_t>(row)))
            paths.push_back(item->path);
    return paths;
}

void select_item_row(App& app, std::string_view path) {
    HWND list = app.controls.get(control::item_list);
    std::size_t found = 0;
    for (; found < app.item_rows.size(); ++found)
        if (const Item* item = app.item_rows.item(found); item && item->path == path) break;
    if (!list || found == app.item_rows.size()) return;
    const int row = static_cast<int>(found);
    // Returning early avoids clearing and setting the same selection again, with the notifications
    // that would cause; it also leaves the scroll position alone.
    if (selected_rows(list) == std::vector<int>{row}) return;
    // Called while App is held, so these changes open nothing.
    set_row_selected(list, -1, false);
    set_row_selected(list, row, true);
    // Focus is a state separate from selection; moving it too makes keyboard navigation go on from
    // this row.
    LVITEMW focus{};
    focus.stateMask = LVIS_FOCUSED;
    focus.state = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&focus));
    SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
}

void open_selected_item(App& app) {
    const std::vector<Item> selected = selected_items(app);
    // No selection and several selected rows both do nothing, so callers need not check the count
    // first.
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
            // Only a change from unselected to selected counts; focus changes and deselections do
            // not open a document.
            const bool became_selected = (change->uChanged & LVIF_STATE) &&
                                         (change->uNewState & LVIS_SELECTED) &&
                                         !(change->uOldState & LVIS_SELECTED);
            // A row added to an existing selection makes the count two or more, so extending a
            // selection opens nothing. Focus goes back to the list afterwards, so the arrow keys
            // keep working there.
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
            // A nonzero result tells the control that the click was handled and its default
            // processing is not wanted.
            return 1;
        }
        default:
            return std::nullopt;
    }
}

LRESULT custom_draw_item_list(NMLVCUSTOMDRAW* draw) {
    // The control asks in steps: each answer requests the next finer stage, from list to row to
    // cell. Without the first two answers the cell stage would not arrive.
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const ItemRows* shown = shown_item_rows(draw->nmcd.hdr.hwndFrom);
            std::optional<ItemRowColors> row_colors;
            if (const Item* item = shown ? shown->item(draw->nmcd.dwItemSpec) : nullptr)
                row_colors = item_row_colors(*item);
            const ItemRowColors* colors = row_colors ? &*row_colors : nullptr;
            draw->clrText =
                item_cell_color(draw->iSubItem, colors, theme_palette(), status_color("done"));
            // Tells the control that the drawing attributes were changed, so that it uses the
            // colour set above.
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

void show_item_context_menu(App& app, int x, int y) {
    HMENU menu = build_popup_menu(item_context_menu_entries(selected_items(app)));
    const std::uint16_t chosen = run_popup_menu(menu, app.main_window, x, y);
    // Zero means that the menu was closed without a choice.
    if (chosen == 0) return;
    // These act on the open document, so the selected item is opened first.
    if (chosen == command::reveal_document || chosen == command::complete_with_ai ||
        chosen == command::check_progress)
        open_selected_item(app);
    // Posted rather than sent, so the command runs from the message loop after this handler has
    // returned, by which time the opening above has been done.
    post_message(app.main_window, WM_COMMAND, chosen, 0);
}
