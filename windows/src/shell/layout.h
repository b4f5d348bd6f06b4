// The main window's layout as a plain function of its inputs: every rectangle of the toolbar
// band, banner, status bar, sidebar, items panel, document panel, assistant panel and splitters.
#pragma once

#include <array>
#include <cstdint>

#include "ui/geometry.h"

/// What the layout depends on; widths are the 96-dpi values of the preferences.
struct LayoutInput {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t dpi = 96;
    std::int32_t bar_height = 0;
    std::int32_t sidebar_width = 240;
    std::int32_t list_width = 360;
    std::int32_t assistant_width = 360;
    bool assistant_visible = false;
    bool banner = false;
    bool banner_action = false;
    bool icon_font = false;
    std::int32_t widest_action_label = 0;
};

/// Where everything goes. Inner rectangles are in their panel's client coordinates.
struct MainLayout {
    bool laid_out = false;
    LayoutRect rebar;
    bool banner_visible = false;
    bool banner_action_visible = false;
    LayoutRect banner, banner_text, banner_action, banner_dismiss;
    LayoutRect status_bar, status_message, preview_status, item_count;
    LayoutRect sidebar, sidebar_tabs, sidebar_list;
    LayoutRect sidebar_splitter;
    LayoutRect items;
    std::array<LayoutRect, 3> action_buttons;
    bool action_icons_only = false;
    LayoutRect items_divider, filter_label, filter_combo, item_list;
    LayoutRect list_splitter;
    LayoutRect document;
    bool assistant_visible = false;
    LayoutRect assistant_splitter, assistant;
};

/// The layout for `input`; `laid_out` is false (nothing to move) when the client area is empty.
MainLayout compute_main_layout(const LayoutInput& input);
/// A stored column width at the layout's DPI, clamped between `min` and max(`limit`, `min`).
std::int32_t clamp_column(std::int32_t width96, std::uint32_t dpi, std::int32_t min,
                          std::int32_t limit);
