// Dialog boxes without resources: templates assembled in memory, controls created when the dialog
// initialises, placed over their owner and drawn in the current theme.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A dialog template in memory: 16-bit units, a whole number of 32-bit words, 4-byte aligned.
struct DialogTemplate {
    std::vector<uint16_t> units;
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(units.data()); }
};

/// A template with no items, titled `title`, `width` × `height` dialog units, in the theme's UI
/// face at 9 pt; a style without WS_CHILD or WS_POPUP gets the modal pop-up styles.
DialogTemplate build_dialog_template(std::string_view title, int16_t width, int16_t height,
                                     DWORD style);
/// The style a template stores for a requested style.
DWORD dialog_template_style(DWORD style);

/// Where a window of `width` × `height` goes over `reference`: centred across, a third down.
POINT dialog_origin(const RECT& reference, int width, int height);
/// Sizes a dialog for a client area of `width` × `height` pixels and places it over its owner
/// (the primary work area without one), kept inside the work area of its monitor.
void center_dialog(HWND dialog, int width, int height);

/// How far down a page's controls reach, with a bottom margin of 12 (scaled).
int page_content_bottom(HWND page);
/// Lets a dialog page whose controls reach below its client area scroll them: a vertical scroll
/// bar over their extent, measured from where they are now (call it with the page unscrolled).
void enable_page_scrolling(HWND page);
/// A scrolling page's scroll bar and wheel messages; and, for WM_COMMAND with an EN_, LBN_,
/// CBN_ or BN_SETFOCUS notification, scrolls that control into view and answers none, as for
/// every other message.
std::optional<INT_PTR> page_scroll_message(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

/// The accessible name of an input box: its prompt without trailing colons.
std::string prompt_accessible_name(std::string_view prompt);
/// The text with every line end made CR LF.
std::string with_crlf_line_ends(std::string_view text);

/// Answers the colour and erase messages of a dialog or page in the theme (the erase result set
/// in DWLP_MSGRESULT); none for other messages.
std::optional<INT_PTR> themed_dialog_message(HWND dialog, UINT message, WPARAM wparam);

/// Runs the modal single-line input dialog; the text exactly as typed on OK or Enter, none when
/// the user cancels or closes it.
std::optional<std::string> prompt_text(HWND owner, std::string_view title, std::string_view prompt,
                                       std::string_view initial_text, std::string_view ok_label,
                                       std::string_view automation_id);
/// Runs the modal, resizable Third-Party Licenses dialog.
void show_licenses(HWND owner);

/// A control's place in its parent's client area.
struct ControlPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ControlPlace&) const = default;
};

/// Where the licences dialog's text box and Close button go in a client area at `dpi`.
struct LicensesLayout {
    ControlPlace text;
    ControlPlace close;
};
LicensesLayout licenses_layout(int client_width, int client_height, uint32_t dpi);
