/*
 * Builds the fonts, brushes and palette of one look and keeps them in a thread-local slot that the
 * other functions read through `theme_slot`. The slot fills itself with a 96-dpi theme on first
 * use; `build_theme` replaces its content, which ends the life of the handles that controls
 * borrowed from the look before. Choices such as scaling, palette and background colour sit in
 * functions that take the DPI, darkness or theme as arguments, and thin wrappers pass them the
 * slot's values. Windows settings and undocumented uxtheme exports are read with fallbacks that
 * lead to the light look or to no effect.
 */
#include "ui/theme.h"

#include <dwmapi.h>
#include <uxtheme.h>

#include <cassert>

#include "base/utf16.h"
#include "ui/icons.h"

namespace {

// COLORREF keeps red in its low byte, the reverse of the usual notation: 0x4CC2C2 splits into 4C,
// C2, C2 and is stored as 0x00C2C24C.
constexpr COLORREF hex(uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The values are matched to `Palette` fields by position alone. Since the fields share one type,
// moving one there without moving it in both tables shifts colours and still compiles.
constexpr Palette kDarkPalette = {
    hex(0x202020), hex(0x272727), hex(0x1F1F1F), hex(0x1E1E1E), hex(0xE8E8E8), hex(0xA8A8A8),
    hex(0x3C3C3C), hex(0x4CC2C2), hex(0x2A4A50), hex(0x4A3A20), hex(0xFF6B6B),
};

constexpr Palette kLightPalette = {
    hex(0xF9F9F9), hex(0xFFFFFF), hex(0xF3F3F3), hex(0xFFFFFF), hex(0x1B1B1B), hex(0x666666),
    hex(0xE0E0E0), hex(0x1C8C8C), hex(0xCCE6F0), hex(0xFFF2D9), hex(0xC41B2B),
};

struct StatusColorRow {
    std::string_view word;
    COLORREF dark;
    COLORREF light;
};

// Words of like meaning repeat the same pair of colours. Lookup runs from the top and stops at the
// first match, so a second row for a word would have no effect.
constexpr StatusColorRow kStatusColors[] = {
    {"done", hex(0x6ED278), hex(0x107C10)},        {"fixed", hex(0x6ED278), hex(0x107C10)},
    {"verified", hex(0x6ED278), hex(0x107C10)},    {"planned", hex(0x6EAAFF), hex(0x005FB8)},
    {"confirmed", hex(0x6EAAFF), hex(0x005FB8)},   {"partial", hex(0xE6C85A), hex(0x967300)},
    {"in-progress", hex(0xFFAA50), hex(0xC46200)}, {"dropped", hex(0x8C8C8C), hex(0x828282)},
    {"wont-fix", hex(0x8C8C8C), hex(0x828282)},    {"duplicate", hex(0x8C8C8C), hex(0x828282)},
};

constexpr WORD kAllowDarkModeForWindow = 133;
using AllowDarkModeForWindowFn = bool(WINAPI*)(HWND, bool);

// Empty until the first read or `build_theme` on this thread. Another thread that asks gets a slot
// and GDI objects of its own.
thread_local std::optional<Theme> t_theme;
// True while a theme is being created, so the asserts catch code that would re-enter the slot and
// build a second theme inside the first.
thread_local bool t_replacing = false;

Brush solid_brush(COLORREF color) {
    return Brush(CreateSolidBrush(color));
}

// Does nothing where the export can't be looked up, so callers need no version check of their own.
void allow_dark_mode(HWND window, bool dark) {
    if (auto allow = reinterpret_cast<AllowDarkModeForWindowFn>(
            reinterpret_cast<void*>(uxtheme_proc(kAllowDarkModeForWindow))))
        allow(window, dark);
}

// The look needs no `effective_dark` here, because `system_prefers_dark` already answers false
// under high contrast.
Theme& theme_slot() {
    if (!t_theme) {
        assert(!t_replacing);
        t_replacing = true;
        t_theme.emplace(create_theme(96, system_prefers_dark()));
        t_replacing = false;
    }
    return *t_theme;
}

}  // namespace

// The order is a contract with `create_theme`, which assigns the results to the theme's fonts by
// index.
std::array<FontSpec, 6> theme_font_specs(std::string_view ui_face, std::string_view mono_face,
                                         std::string_view icon_face) {
    const std::string ui(ui_face);
    const std::string heading =
        ui_face == "Segoe UI Variable Text" ? "Segoe UI Variable Display" : ui;
    return {{
        {ui, 9, FW_NORMAL},
        {ui, 9, FW_SEMIBOLD},
        {heading, 13, FW_SEMIBOLD},
        {ui, 8, FW_NORMAL},
        {std::string(mono_face), 10, FW_NORMAL},
        {std::string(icon_face), 10, FW_NORMAL},
    }};
}

Palette palette_for(bool dark) {
    return dark ? kDarkPalette : kLightPalette;
}

// Both factors are widened to signed 64 bits, as multiplying by the unsigned DPI directly would
// turn a negative length into a huge one. At 120 dpi a length of 5 gives 600 / 96 = 6, and -5
// gives -6.
int32_t scale_px_at(int32_t length, uint32_t dpi) {
    return static_cast<int32_t>(static_cast<int64_t>(length) * static_cast<int64_t>(dpi) / 96);
}

// The minus sign tells GDI to match the character height and not the taller cell height. Nine
// points at 96 dpi give 864 / 72, so -12; at 120 dpi they give -15.
int font_height(int points, uint32_t dpi) {
    return -static_cast<int>(static_cast<int64_t>(points) * dpi / 72);
}

bool effective_dark(bool dark_wanted, bool high_contrast) {
    return dark_wanted && !high_contrast;
}

DWORD title_bar_backdrop(bool high_contrast) {
    return high_contrast ? 0 : 2;
}

COLORREF status_color_for(std::string_view word, bool dark, COLORREF dim_text) {
    for (const StatusColorRow& row : kStatusColors) {
        if (row.word == word) return dark ? row.dark : row.light;
    }
    return dim_text;
}

// Edit and list box messages are decided before the panel kind, so such a control keeps the edit
// background on a sidebar or banner too. The brush stays the theme's and must not be deleted by
// the receiver.
std::pair<COLORREF, HBRUSH> control_background(const Theme& theme, UINT message, PanelKind kind) {
    const Palette& p = theme.palette;
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX)
        return {p.edit, theme.edit_brush.get()};
    switch (kind) {
        case PanelKind::Panel:
            return {p.panel, theme.panel_brush.get()};
        case PanelKind::Sidebar:
            return {p.sidebar, theme.sidebar_brush.get()};
        case PanelKind::Banner:
            return {p.banner, theme.banner_brush.get()};
        case PanelKind::Divider:
            return {p.border, theme.border_brush.get()};
        // Leaves the switch to share the final return with values outside the enumeration, which
        // can occur as the kind is kept as a plain number.
        case PanelKind::Window:
            break;
    }
    return {p.window, theme.window_brush.get()};
}

// Light fields and plain controls get two nulls, with which SetWindowTheme returns to the class's
// default style and so undoes the dark names given earlier.
ControlThemeNames control_theme_names(ControlThemeKind kind, bool dark) {
    switch (kind) {
        case ControlThemeKind::Explorer:
            return {dark ? L"DarkMode_Explorer" : L"Explorer", nullptr};
        case ControlThemeKind::Field:
            return dark ? ControlThemeNames{L"DarkMode_CFD", nullptr}
                        : ControlThemeNames{nullptr, nullptr};
        case ControlThemeKind::ItemsView:
            return {dark ? L"DarkMode_ItemsView" : L"ItemsView", nullptr};
        case ControlThemeKind::Plain:
            return dark ? ControlThemeNames{L"", L""} : ControlThemeNames{nullptr, nullptr};
    }
    return {nullptr, nullptr};
}

// Widening first makes both lengths count UTF-16 units, so unequal sizes settle the answer early.
// Folding touches A to Z alone and doesn't depend on the locale.
bool face_matches(std::wstring_view returned, std::string_view face) {
    const std::wstring wanted = widen(face);
    if (returned.size() != wanted.size()) return false;
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (fold(returned[i]) != fold(wanted[i])) return false;
    }
    return true;
}

// CreateFontW succeeds even for a face that doesn't exist, since GDI substitutes another one. The
// test therefore selects the font and reads back which face was really chosen.
bool font_installed(std::string_view face) {
    Font font = make_font(face, 9, FW_NORMAL, 96);
    if (!font) return false;
    MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    // Declared after the DC and the font, so it is destroyed before either of them.
    SelectedObject selected(dc.get(), font.get());
    wchar_t chosen[64] = {};
    const int length = GetTextFaceW(dc.get(), 64, chosen);
    if (length <= 0) return false;
    return face_matches(std::wstring_view(chosen, wcsnlen(chosen, 63)), face);
}

// The second face is returned untested; if it is missing too, GDI substitutes a font when one is
// made from it.
std::string pick_font_face(std::string_view first, std::string_view second) {
    if (font_installed(first)) return std::string(first);
    return std::string(second);
}

Font make_font(std::string_view face, int points, int weight, uint32_t dpi) {
    const std::wstring wide = widen(face);
    return Font(CreateFontW(font_height(points, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, wide.c_str()));
}

Theme create_theme(uint32_t dpi, bool dark) {
    Theme theme;
    theme.face = pick_font_face("Segoe UI Variable Text", "Segoe UI");
    const std::string mono = pick_font_face("Cascadia Mono", "Consolas");
    const std::string icon = pick_font_face("Segoe Fluent Icons", "Segoe MDL2 Assets");
    const auto specs = theme_font_specs(theme.face, mono, icon);
    // Must keep the length and order of `theme_font_specs`: the loop runs to the number of specs
    // and uses the same index here.
    Font* fonts[] = {&theme.ui_font,    &theme.ui_semibold_font, &theme.heading_font,
                     &theme.small_font, &theme.mono_font,        &theme.icon_font};
    for (std::size_t i = 0; i < specs.size(); ++i)
        *fonts[i] = make_font(specs[i].face, specs[i].points, specs[i].weight, dpi);
    theme.palette = palette_for(dark);
    theme.window_brush = solid_brush(theme.palette.window);
    theme.panel_brush = solid_brush(theme.palette.panel);
    theme.sidebar_brush = solid_brush(theme.palette.sidebar);
    theme.edit_brush = solid_brush(theme.palette.edit);
    theme.banner_brush = solid_brush(theme.palette.banner);
    theme.border_brush = solid_brush(theme.palette.border);
    theme.accent_brush = solid_brush(theme.palette.accent);
    theme.dpi = dpi;
    theme.dark = dark;
    return theme;
}

// The old icons are retired first, then the new theme is completed before the slot changes, so the
// old one stays readable meanwhile. When this returns, the old fonts and brushes are gone and
// controls must be given new ones before they use them again.
void build_theme(uint32_t dpi, bool dark_wanted) {
    retire_icon_bitmaps();
    const bool dark = effective_dark(dark_wanted, high_contrast_on());
    assert(!t_replacing);
    t_replacing = true;
    Theme next = create_theme(dpi, dark);
    t_theme = std::move(next);
    t_replacing = false;
}

const Theme& current_theme() {
    return theme_slot();
}

Palette theme_palette() {
    return theme_slot().palette;
}

bool theme_is_dark() {
    return theme_slot().dark;
}

uint32_t theme_dpi() {
    return theme_slot().dpi;
}

int32_t scale_px(int32_t length) {
    return scale_px_at(length, theme_slot().dpi);
}

// The text background is painted opaque in the same colour as the returned brush, so no
// differently coloured boxes show behind the letters.
HBRUSH control_colors(UINT message, HDC dc, PanelKind kind) {
    const Theme& theme = theme_slot();
    const auto [background, brush] = control_background(theme, message, kind);
    SetTextColor(dc, theme.palette.text);
    SetBkColor(dc, background);
    SetBkMode(dc, OPAQUE);
    return brush;
}

COLORREF status_color(std::string_view word) {
    const Theme& theme = theme_slot();
    return status_color_for(word, theme.dark, theme.palette.dim_text);
}

void fill_rect_color(HDC dc, const RECT& rect, COLORREF color) {
    Brush brush = solid_brush(color);
    if (brush) FillRect(dc, &rect, brush.get());
}

// The dark opt-in comes first so that it is in force when the control takes the new style names
// and handles the closing WM_THEMECHANGED.
void apply_control_theme(HWND window, ControlThemeKind kind) {
    const bool dark = theme_is_dark();
    allow_dark_mode(window, dark);
    const ControlThemeNames names = control_theme_names(kind, dark);
    SetWindowTheme(window, names.app_name, names.id_list);
    SendMessageW(window, WM_THEMECHANGED, 0, 0);
}

// Darkness comes from the caller and not from the slot, while high contrast is read afresh.
void apply_title_bar_theme(HWND window, bool dark) {
    allow_dark_mode(window, dark);
    const BOOL value = dark ? TRUE : FALSE;
    // Attribute 19 is tried just when 20 is refused. If Windows knows neither, the title bar stays
    // as it is.
    if (FAILED(DwmSetWindowAttribute(window, 20, &value, sizeof(value))))
        DwmSetWindowAttribute(window, 19, &value, sizeof(value));
    const DWORD backdrop = title_bar_backdrop(high_contrast_on());
    DwmSetWindowAttribute(window, 38, &backdrop, sizeof(backdrop));
}

bool high_contrast_on() {
    HIGHCONTRASTW contrast{};
    // Holds for 64-bit builds: two 4-byte fields and an 8-byte pointer.
    static_assert(sizeof(contrast) == 16);
    contrast.cbSize = sizeof(contrast);
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0)) return false;
    return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

bool system_prefers_dark() {
    if (high_contrast_on()) return false;
    // Starts as light; a missing value or one that isn't a DWORD makes the read fail and also
    // counts as light.
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 0;
}

namespace {

// The dark-mode entry points are unnamed exports of Windows 10 1809 and later. Elsewhere an
// ordinal may name an unrelated function (Wine numbers all of uxtheme's exports), and calling it
// with these arguments crashes, so they are looked up only on such a Windows.
bool has_dark_mode_ordinals() {
    // Worked out once per process, on the first call.
    static const bool present = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll || GetProcAddress(ntdll, "wine_get_version")) return false;
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        // RtlGetVersion reports the real version, whereas the documented version calls depend on
        // the program's manifest.
        const auto get_version = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        return get_version && get_version(&info) == 0 && info.dwMajorVersion >= 10 &&
               info.dwBuildNumber >= 17763;
    }();
    return present;
}

}  // namespace

FARPROC uxtheme_proc(WORD ordinal) {
    if (!has_dark_mode_ordinals()) return nullptr;
    // Loaded once and never freed, so the addresses handed out stay valid.
    static const HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
    if (!uxtheme) return nullptr;
    // MAKEINTRESOURCEA puts the ordinal where a name pointer is expected; GetProcAddress tells the
    // two apart by the zero high bits.
    return GetProcAddress(uxtheme, MAKEINTRESOURCEA(ordinal));
}
