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
/// Whether a folder (not a plans folder) or a spec selection keeps an item: those under the
/// folder, or beside the spec and below; the root and plans folders keep every one.
bool selection_keeps_item(const SidebarSelection& selection, const Item& item);
/// The places in `index.items()` of the items the list shows for a selection and filter, in
/// listing order.
std::vector<std::uint32_t> item_places_for_selection(const RepoIndex& index,
                                                     const SidebarSelection& selection,
                                                     ItemFilter filter);
/// "12 open items": the count and "items", "open items" or "done items".
std::string item_count_text(std::size_t count, ItemFilter filter);
/// The item list's context menu for the selected items.
std::vector<PopupEntry> item_context_menu_entries(const std::vector<Item>& selected);

/// Refills the list from the index for the sidebar's selection and the filter, keeping the
/// selected rows selected and the scroll position; empties it without a repository. The rows
/// it lacks go in a slice at a time, the rest by `continue_item_list` after a wake message.
void show_item_list(App& app);
/// `show_item_list`, with the rows of the items at `was_selected` selected instead of the rows
/// selected now: for a refill after the index changed under the rows.
void show_item_list_keeping(App& app, std::vector<std::string> was_selected);
/// Inserts the next slice of rows that `show_item_list` left, or turns the list's redrawing on
/// again (now and then while rows go in, and once they all are), or refills the list first when
/// `item_list_refill` asks; nothing when none of these is left.
void continue_item_list(App& app);
/// LVN_GETDISPINFOW of the list: the text of a cell. Needs no App.
LRESULT item_list_display_info(NMLVDISPINFOW* info);
/// Reads the open repository again into its index (on its thread when there is one, taking
/// unchanged files from it), then `show_item_list`.
void fill_item_list(App& app);
/// Copies of the items of the selected rows, in row order.
std::vector<Item> selected_items(const App& app);
/// The paths of the items of the selected rows, in row order.
std::vector<std::string> selected_item_paths(const App& app);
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
