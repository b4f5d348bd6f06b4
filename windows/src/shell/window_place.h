// Where the main window opens and how small it may get: a saved rectangle brought back onto a
// visible monitor, or the default size at the monitor's DPI inside its work area.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "plan/prefs.h"
#include "shell/layout.h"

/// The rectangle the window opens at. A saved one, wider and taller than 200 and not in ui-test
/// mode, keeps its place unless it meets none of the `work_areas`: then it is moved (and shrunk
/// to fit) into the first one. Otherwise 1400 × 900 at 96 dpi scaled to `dpi`, no larger than
/// the first work area and centred in it (at 0, 0 without work areas).
WindowRect initial_window_rect(const std::optional<WindowRect>& saved, bool ui_test,
                               const std::vector<LayoutRect>& work_areas, std::uint32_t dpi);
/// The smallest size the window may be dragged to: 900 × 560 at 96 dpi scaled to `dpi`, but no
/// larger than the work area of its monitor.
LayoutRect min_window_size(std::uint32_t dpi, const LayoutRect& work_area);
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
