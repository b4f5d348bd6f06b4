// Where the main window opens: a saved rectangle brought back onto a visible monitor.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "plan/prefs.h"
#include "shell/layout.h"

/// The rectangle the window opens at, or none for 1400 × 900 at the default position: none in
/// ui-test mode or when no rectangle is saved or its width or height is 200 or less. A rectangle
/// that meets none of the `work_areas` is moved (and shrunk to fit) into the first one.
std::optional<WindowRect> initial_window_rect(const std::optional<WindowRect>& saved, bool ui_test,
                                              const std::vector<LayoutRect>& work_areas);
/// The window's restored rectangle and whether it is maximised, as its placement reports them
/// (workspace coordinates); none when the placement can't be read.
struct SavedPlacement {
    WindowRect normal;
    bool maximized = false;
};
std::optional<SavedPlacement> read_window_placement(HWND window);
/// Gives a hidden window `normal` as its restored rectangle, in the coordinates
/// `read_window_placement` reports, and leaves it hidden.
void restore_window_placement(HWND window, const WindowRect& normal);
/// The work areas of every monitor, the primary one first.
std::vector<LayoutRect> monitor_work_areas();
