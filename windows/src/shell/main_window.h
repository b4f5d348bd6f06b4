// Parts of the main window's procedure that are more than a call: the toolbar's drawing, the
// colour-scheme test, the context menus' point and the Find/Replace notifications.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <optional>

struct App;

/// The toolbar's custom drawing for the prepaint and item-prepaint stages; none for the other
/// stages, which keep the default drawing.
std::optional<LRESULT> draw_toolbar_item(NMTBCUSTOMDRAW& draw);
/// The folder tree's custom drawing: in the dark look its selected row gets the palette's text
/// on the highlight, since the light system colours would show it light on white; none in the
/// light look and for other stages.
std::optional<LRESULT> draw_folder_tree_item(NMTVCUSTOMDRAW& draw);
/// Draws the header of a list view in the palette while the look is dark, from a subclass of the
/// list that its header notifies; idempotent.
void draw_list_header_in_palette(HWND list);
/// Whether a WM_SETTINGCHANGE's text says the colour scheme may have changed.
bool is_color_scheme_change(const wchar_t* text);
/// The menu point of a WM_CONTEXTMENU: the pointer's position for the keyboard's −1, else the
/// signed coordinates of lParam.
POINT context_menu_point(LPARAM lparam);
/// A notification of the Find or Replace dialog.
void handle_find_replace(App& app);
