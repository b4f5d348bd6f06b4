// The item list: which items it shows for the sidebar's selection and the filter, the texts and
// colours of its rows, its notifications, and its context menu.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/item_index.h"
#include "plan/item_list.h"
#include "ui/theme.h"
#include "views/popup_menu.h"
#include "views/sidebar.h"

struct App;

/// The colours of one row, kept for the custom-draw handler.
struct ItemRowColors {
    COLORREF status_color = 0;
    COLORREF priority_color = 0;
    bool approved = false;
    bool operator==(const ItemRowColors&) const = default;
};

inline constexpr int kItemColumnCount = 6;

/// The texts of a row: id ("—" without one), title, status, priority, "✓ yes" when approved,
/// and the checked and total boxes ("2/5", empty without boxes).
std::array<std::string, kItemColumnCount> item_row_cells(const Item& item);
/// high and critical in their own colours, low in dim text, anything else in the text colour.
COLORREF priority_color_for(std::optional<std::string_view> priority, bool dark,
                            const Palette& palette);
/// The row's colours in the current look.
ItemRowColors item_row_colors(const Item& item);
/// The text colour of a cell; `row` null for a row without colours.
COLORREF item_cell_color(int column, const ItemRowColors* row, const Palette& palette,
                         COLORREF done_color);
/// The items of `all` that a folder (not a plans folder) or a spec selection keeps; the root and
/// plans folders keep every one.
std::vector<Item> keep_items_for_selection(std::vector<Item> all,
                                           const SidebarSelection& selection);
/// The items the list shows for a selection and filter, in listing order.
std::vector<Item> items_for_selection(const RepoIndex& index, const SidebarSelection& selection,
                                      ItemFilter filter);
/// "12 open items": the count and "items", "open items" or "done items".
std::string item_count_text(std::size_t count, ItemFilter filter);
/// The item list's context menu for the selected items.
std::vector<PopupEntry> item_context_menu_entries(const std::vector<Item>& selected);

/// Reads the open repository again into its index, taking unchanged files from the index.
void reread_repo_index(App& app);
/// Refills the list from the index for the sidebar's selection and the filter, keeping the
/// selected rows selected; empties it without a repository.
void show_item_list(App& app);
/// `reread_repo_index`, then `show_item_list`: after the program changed files itself.
void fill_item_list(App& app);
/// Copies of the items of the selected rows, in row order.
std::vector<Item> selected_items(const App& app);
/// Makes the row of the item at `path` the only selected one and scrolls it into view; nothing
/// when no row shows it or it is already the only selection.
void select_item_row(App& app, std::string_view path);
/// Opens the document of the only selected row.
void open_selected_item(App& app);
/// WM_NOTIFY of the list; none when not handled, else the result.
std::optional<LRESULT> on_item_list_notify(App& app, UINT code, NMHDR* header);
/// NM_CUSTOMDRAW of the list: the per-cell text colours. Needs no App.
LRESULT custom_draw_item_list(NMLVCUSTOMDRAW* draw);
/// Shows the list's context menu at a screen point and carries out the choice.
void show_item_context_menu(App& app, int x, int y);
