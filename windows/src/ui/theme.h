// The UI thread's one current look: fonts, brushes and colours for one DPI, light or dark, with
// the pixel scaling, control colours, status colours and visual styles that follow from it.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/win32.h"

/// The eleven colours of a look, in this order.
struct Palette {
    COLORREF window;
    COLORREF panel;
    COLORREF sidebar;
    COLORREF edit;
    COLORREF text;
    COLORREF dim_text;
    COLORREF border;
    COLORREF accent;
    COLORREF highlight;
    COLORREF banner;
    COLORREF error;
};

/// The background kind a panel keeps in its window data.
enum class PanelKind : int { Window = 0, Panel = 1, Sidebar = 2, Banner = 3, Divider = 4 };

/// The visual style `apply_control_theme` gives a control.
enum class ControlThemeKind : int { Explorer = 0, Field = 1, ItemsView = 2, Plain = 3 };

/// One look for one DPI. Owns its fonts and brushes; controls only borrow them.
struct Theme {
    std::string face;
    Font ui_font;
    Font ui_semibold_font;
    Font heading_font;
    Font small_font;
    Font mono_font;
    Font icon_font;
    Brush window_brush;
    Brush panel_brush;
    Brush sidebar_brush;
    Brush edit_brush;
    Brush banner_brush;
    Brush border_brush;
    Brush accent_brush;
    uint32_t dpi = 96;
    Palette palette{};
    bool dark = false;
};

/// What one of the theme's fonts is made of.
struct FontSpec {
    std::string face;
    int points = 0;
    int weight = FW_NORMAL;
};

/// The six fonts in `Theme` order (ui, ui_semibold, heading, small, mono, icon) for the faces
/// chosen; the heading is "Segoe UI Variable Display" exactly when the UI face is the Variable
/// Text.
std::array<FontSpec, 6> theme_font_specs(std::string_view ui_face, std::string_view mono_face,
                                         std::string_view icon_face);

/// The dark or light palette.
Palette palette_for(bool dark);
/// `length` × `dpi` ÷ 96, computed in 64 bits and truncated toward zero.
int32_t scale_px_at(int32_t length, uint32_t dpi);
/// The height that makes a font of `points` a character height at `dpi`: −(points × dpi ÷ 72).
int font_height(int points, uint32_t dpi);
/// Whether a theme asked for the dark look is dark: never under high contrast.
bool effective_dark(bool dark_wanted, bool high_contrast);
/// The title bar's system backdrop: 2 (the main-window one), 0 (automatic) under high contrast.
DWORD title_bar_backdrop(bool high_contrast);
/// The colour of a status word (exact, case-sensitive) in a look; `dim_text` for other words.
COLORREF status_color_for(std::string_view word, bool dark, COLORREF dim_text);
/// The background colour and brush that answer a WM_CTLCOLOR* message for a panel kind.
std::pair<COLORREF, HBRUSH> control_background(const Theme& theme, UINT message, PanelKind kind);

/// SetWindowTheme's two names for a kind and look; null means the argument is absent.
struct ControlThemeNames {
    const wchar_t* app_name;
    const wchar_t* id_list;
};
ControlThemeNames control_theme_names(ControlThemeKind kind, bool dark);

/// Whether a face name returned by GDI names `face`, comparing ASCII letters case-insensitively.
bool face_matches(std::wstring_view returned, std::string_view face);
/// Whether GDI picks `face` itself when asked for it; a failed read means not installed.
bool font_installed(std::string_view face);
/// The first installed of two faces, else the second.
std::string pick_font_face(std::string_view first, std::string_view second);
/// A font of `face` at `points` and `weight` for `dpi`; empty on failure.
Font make_font(std::string_view face, int points, int weight, uint32_t dpi);

/// A theme for `dpi` and the look; it is not installed.
Theme create_theme(uint32_t dpi, bool dark);
/// Makes and installs the current theme: retires the icon cache, then replaces the slot's theme
/// (light under high contrast). The caller then gives every control the new objects.
void build_theme(uint32_t dpi, bool dark_wanted);
/// The current theme, installing the 96-dpi default of the system's look when there is none;
/// the reference lasts until the next `build_theme`.
const Theme& current_theme();
/// A copy of the current palette.
Palette theme_palette();
bool theme_is_dark();
uint32_t theme_dpi();
/// `length` in 96-dpi pixels at the current DPI.
int32_t scale_px(int32_t length);

/// Prepares `dc` for a WM_CTLCOLOR* message and returns the brush that answers it.
HBRUSH control_colors(UINT message, HDC dc, PanelKind kind);
/// The current look's colour of a status word.
COLORREF status_color(std::string_view word);
/// Fills `rect` with `color` through a brush that is deleted at once.
void fill_rect_color(HDC dc, const RECT& rect, COLORREF color);

/// Gives a control the visual style of `kind` in the current look.
void apply_control_theme(HWND window, ControlThemeKind kind);
/// Gives a top-level window the dark or light title bar and its system backdrop.
void apply_title_bar_theme(HWND window, bool dark);

/// Whether the user asked apps for the dark look: AppsUseLightTheme is 0, and no high contrast.
bool system_prefers_dark();
/// Whether Windows high contrast is on; false when it can't be read.
bool high_contrast_on();
/// An export of uxtheme.dll by ordinal; null when there is none.
FARPROC uxtheme_proc(WORD ordinal);
