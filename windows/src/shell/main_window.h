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
/// Whether a WM_SETTINGCHANGE's text says the colour scheme may have changed.
bool is_color_scheme_change(const wchar_t* text);
/// The menu point of a WM_CONTEXTMENU: the pointer's position for the keyboard's −1, else the
/// signed coordinates of lParam.
POINT context_menu_point(LPARAM lparam);
/// A notification of the Find or Replace dialog.
void handle_find_replace(App& app);
