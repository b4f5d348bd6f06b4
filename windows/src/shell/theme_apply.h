// Giving the main window's controls the current theme: fonts, colours, visual styles, icon
// images, the menu bar and the toolbar's image lists. Run after every `build_theme`.
#pragma once

#include <span>
#include <string_view>

struct App;

/// The control id of the table row with `automation_id`; 0 when no row has it.
int control_id_for(std::string_view automation_id);
/// The control ids of the attachments page's buttons, in table order.
std::span<const int> attachment_page_button_ids();

/// Re-themes every control of the main window, rebuilds the menu bar, then deletes the icon
/// bitmaps of the previous theme and redraws the window.
void apply_theme_to_children(App& app);
