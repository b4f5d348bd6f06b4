/*
 * Works out where the main window opens, and reads and writes its placement. `monitor_work_areas`
 * lists the screens with the primary one first, and `initial_window_rect` relies on that order
 * when it falls back to the front entry. The size and position arithmetic works on plain
 * rectangles, apart from the calls that ask Windows.
 */
#include "shell/window_place.h"

#include <windows.h>

#include <algorithm>

#include "ui/theme.h"

namespace {

// A title bar strip this tall must be on a screen for the user to grab the window.
constexpr int kGrabHeight = 32;

// Tests the window's top strip, not its whole area. With y = -40 and height 900 the strip ends at
// -8, so an area starting at y = 0 isn't met, though most of the window lies inside it. Edges that
// only touch don't count.
bool meets(const WindowRect& r, const LayoutRect& area) {
    const int top = std::max(r.y, area.y);
    const int bottom = std::min(r.y + std::min(r.height, kGrabHeight), area.y + area.height);
    const int left = std::max(r.x, area.x);
    const int right = std::min(r.x + r.width, area.x + area.width);
    return right > left && bottom > top;
}

WindowRect centred_in(WindowRect r, const LayoutRect& area) {
    // Shrinking comes first, so the margins can't be negative. A 1400 × 900 window in a 1920 ×
    // 1040 area at 0, 0 lands at 260, 70.
    r.width = std::min(r.width, area.width);
    r.height = std::min(r.height, area.height);
    r.x = area.x + (area.width - r.width) / 2;
    r.y = area.y + (area.height - r.height) / 2;
    return r;
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* areas = reinterpret_cast<std::vector<LayoutRect>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& w = info.rcWork;
        const LayoutRect area{w.left, w.top, w.right - w.left, w.bottom - w.top};
        if (info.dwFlags & MONITORINFOF_PRIMARY)
            areas->insert(areas->begin(), area);
        else
            areas->push_back(area);
    }
    return TRUE;
}

}  // namespace

WindowRect initial_window_rect(const std::optional<WindowRect>& saved, bool ui_test,
                               const std::vector<LayoutRect>& work_areas, std::uint32_t dpi) {
    const bool use_saved = !ui_test && saved && saved->width > 200 && saved->height > 200;
    const WindowRect r =
        use_saved ? *saved : WindowRect{0, 0, scale_px_at(1400, dpi), scale_px_at(900, dpi)};
    // Must come before `front()`, which needs at least one area.
    if (work_areas.empty()) return r;
    if (use_saved)
        for (const LayoutRect& area : work_areas)
            if (meets(r, area)) return r;
    return centred_in(r, work_areas.front());
}

LayoutRect min_window_size(std::uint32_t dpi, const LayoutRect& work_area) {
    // At 144 dpi the minimum is 1350 × 840; a work area of 1366 × 728 cuts it to 1350 × 728.
    return {0, 0, std::min(scale_px_at(900, dpi), work_area.width),
            std::min(scale_px_at(560, dpi), work_area.height)};
}

std::optional<SavedPlacement> read_window_placement(HWND window) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window, &placement)) return std::nullopt;
    const RECT& r = placement.rcNormalPosition;
    return SavedPlacement{WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top},
                          placement.showCmd == SW_SHOWMAXIMIZED};
}

void restore_window_placement(HWND window, const WindowRect& normal) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    // Reading the current placement first keeps the fields that aren't set below.
    if (!GetWindowPlacement(window, &placement)) return;
    // The placement's rectangle is in workspace coordinates, which leave out a taskbar at the
    // top or left; CreateWindow's are screen coordinates, so the saved one goes back this way.
    placement.flags = 0;
    placement.showCmd = SW_HIDE;
    placement.rcNormalPosition =
        RECT{normal.x, normal.y, normal.x + normal.width, normal.y + normal.height};
    SetWindowPlacement(window, &placement);
}

std::vector<LayoutRect> monitor_work_areas() {
    std::vector<LayoutRect> areas;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&areas));
    return areas;
}
