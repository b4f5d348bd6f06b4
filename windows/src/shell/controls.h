// The main window's child controls as a table (class, text, style, id, parent, accessible Name
// and AutomationId) and their creation in table order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "state/control_table.h"
#include "ui/theme.h"

/// Creates every control of the table under `main_window` with its settings; a control that
/// can't be created stays null.
MainControls create_main_controls(HWND main_window);
/// A QuorbelPanel child whose window data is `kind`, named `name` (AutomationId without blanks).
HWND create_panel(HWND parent, int id, PanelKind kind, std::string_view name);
/// A QuorbelSplitter child named "Splitter" with the AutomationId "Splitter" and its id.
HWND create_splitter(HWND parent, int id);
