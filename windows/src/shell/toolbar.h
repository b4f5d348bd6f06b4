// The toolbar in its rebar: the twelve buttons as data, their state as a plain function of the
// application's state, and the Win32 side that builds and updates them.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "plan/item_list.h"
#include "shell/command_state.h"
#include "state/control_table.h"
#include "state/view_mode.h"

struct ToolbarButtonSpec {
    std::string_view label;
    BYTE style;
    std::uint16_t command;
    std::uint8_t icon;
};

/// The twelve rows, left to right (separators have an empty label and command 0).
std::span<const ToolbarButtonSpec> toolbar_table();

struct ToolbarButtonState {
    std::uint16_t command;
    bool enabled;
    bool pressed;
};

struct ToolbarState {
    std::array<ToolbarButtonState, 8> buttons;
    std::string_view approve_label;
    int filter_index;
};
ToolbarState toolbar_state(const CommandInputs& inputs);

/// Creates the rebar (100) and its toolbar (101) in `parent`; null handles where creation failed.
ToolbarWindows create_toolbar(HWND parent);
/// Makes the toolbar the rebar's only band.
void size_toolbar_band(HWND rebar, HWND toolbar);
/// Sets the enabled and disabled image lists; nothing without an icon font.
void toolbar_image_lists(HWND toolbar);
/// Applies a state to the buttons and to the filter combo.
void apply_toolbar_state(HWND toolbar, HWND filter_combo, const ToolbarState& state);
