/*
 * Subclasses a common tab control so that its painting and its close gestures are handled here,
 * while the control keeps the items, the selection and the layout. The drawing code asks the
 * control for each tab's rectangle and text, and presses are tested against the same glyph
 * rectangle that was drawn. A close gesture doesn't remove the tab: it queues an event for the
 * main window. The set of tabs changes only through sync_tab_strip, which compares the wanted
 * labels with those in the control.
 */
#include "views/tabs.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "base/utf16.h"
#include "state/app.h"
#include "state/ui_events.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

int px(int length, std::uint32_t dpi) {
    return scale_px_at(length, dpi);
}

int tab_count(HWND strip) {
    return static_cast<int>(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0));
}

// The rectangle stays all zeros when the control rejects the index.
RECT item_rect(HWND strip, int index) {
    RECT rect{};
    SendMessageW(strip, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

std::wstring item_text(HWND strip, int index) {
    wchar_t buffer[261]{};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    // One less than the buffer, so its last unit stays zero.
    item.cchTextMax = 260;
    if (!SendMessageW(strip, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item))) return {};
    // The control may hand back its own buffer instead of filling ours.
    const wchar_t* text = item.pszText ? item.pszText : buffer;
    // The length is bounded because the text may lie in the control's memory rather than in the
    // local buffer.
    return std::wstring(text, wcsnlen(text, 260));
}

// Gives -1 when the point is on no tab. The macros keep the sign of the coordinates, which can be
// negative on a captured mouse.
int tab_at(HWND strip, LPARAM lparam) {
    TCHITTESTINFO hit{};
    hit.pt = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    return static_cast<int>(SendMessageW(strip, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

void queue_close(int index) {
    // Must come before the cast, which would turn -1 into 4294967295.
    if (index < 0) return;
    push_ui_event(CloseTab{static_cast<std::uint32_t>(index)});
    // Posted after the push, so the event is already queued when the main window handles the
    // message.
    post_message(main_window_handle(), kWakeMessage, 0, 0);
}

// Draws everything into a bitmap and copies it in one step, so no half-drawn state shows. The
// order matters: the panel colour and bottom line first, then each tab over them.
void paint(HWND strip, bool with_close) {
    PAINTSTRUCT ps;
    HDC target = BeginPaint(strip, &ps);
    if (!target) return;
    RECT client = client_rect(strip);
    const int width = std::max<int>(client.right, 1);
    const int height = std::max<int>(client.bottom, 1);
    MemoryDc dc(CreateCompatibleDC(target));
    Bitmap bitmap(CreateCompatibleBitmap(target, width, height));
    if (!dc || !bitmap) {
        // BeginPaint succeeded, so this early exit needs its EndPaint as well.
        EndPaint(strip, &ps);
        return;
    }
    const std::uint32_t dpi = theme_dpi();
    {
        // The enclosing block ends these selection objects before the bitmap and the device
        // context they refer to are destroyed.
        SelectedObject bitmap_in(dc.get(), bitmap.get());
        const Palette palette = theme_palette();
        const RECT all{0, 0, width, height};
        fill_rect_color(dc.get(), all, palette.panel);
        const int line_top = height - 1;
        fill_rect_color(dc.get(), RECT{0, line_top, width, height}, palette.border);
        SelectedObject font_in(dc.get(), current_theme().ui_font.get());
        SetBkMode(dc.get(), TRANSPARENT);
        const int selected = static_cast<int>(SendMessageW(strip, TCM_GETCURSEL, 0, 0));
        const int count = tab_count(strip);
        for (int i = 0; i < count; ++i) {
            const RECT tab = item_rect(strip, i);
            if (i == selected) {
                // Stops at line_top, leaving the border line visible under the selected tab.
                fill_rect_color(dc.get(), RECT{tab.left, tab.top, tab.right, line_top},
                                palette.edit);
                const RECT bar{tab.left + px(4, dpi), line_top - px(3, dpi), tab.right - px(4, dpi),
                               line_top};
                fill_rect_color(dc.get(), bar, palette.accent);
            }
            SetTextColor(dc.get(), i == selected ? palette.text : palette.dim_text);
            std::wstring text = item_text(strip, i);
            RECT text_rect = tab_text_rect(tab, with_close, dpi);
            DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &text_rect,
                      DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            // The focus cue on the selected tab, once the keyboard has been used.
            if (i == selected && GetFocus() == strip &&
                !(SendMessageW(strip, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
                // Ends 4 units above the line while the accent bar starts 3 above it, so the two
                // don't touch.
                RECT cue{tab.left + px(2, dpi), tab.top + px(2, dpi), tab.right - px(2, dpi),
                         line_top - px(4, dpi)};
                SetTextColor(dc.get(), palette.text);
                DrawFocusRect(dc.get(), &cue);
            }
            if (with_close) {
                RECT glyph = close_glyph_rect(tab, dpi);
                SetTextColor(dc.get(), palette.dim_text);
                DrawTextW(dc.get(), L"\u00D7", 1, &glyph,
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            }
        }
        BitBlt(target, 0, 0, width, height, dc.get(), 0, 0, SRCCOPY);
    }
    EndPaint(strip, &ps);
}

}  // namespace

// At a scale of 1, a tab from 0 to 100 has its text from 10 to 78 with a glyph, which itself spans
// 80 to 96, or from 10 to 94 without one.
RECT tab_text_rect(const RECT& tab, bool with_close, std::uint32_t dpi) {
    return RECT{tab.left + px(10, dpi), tab.top, tab.right - px(with_close ? 22 : 6, dpi),
                tab.bottom};
}

RECT close_glyph_rect(const RECT& tab, std::uint32_t dpi) {
    const int size = px(16, dpi);
    const int right = tab.right - px(4, dpi);
    // Half the spare height goes above: a tab 30 high and a glyph of 16 give a top of 7.
    const int top = tab.top + (tab.bottom - tab.top - size) / 2;
    return RECT{right - size, top, right, top + size};
}

bool hits_close_glyph(const RECT& tab, POINT point, std::uint32_t dpi) {
    const RECT glyph = close_glyph_rect(tab, dpi);
    return point.x >= glyph.left && point.x < glyph.right && point.y >= glyph.top &&
           point.y < glyph.bottom;
}

HWND create_tab_strip(HWND parent, int id, bool with_close, std::string_view name,
                      std::string_view automation_id) {
    HWND strip = create_child(WC_TABCONTROLW, "",
                              WS_CLIPSIBLINGS | WS_TABSTOP | TCS_FOCUSONBUTTONDOWN, 0, parent, id);
    if (!strip) return nullptr;
    // The reference value hands with_close to tab_strip_proc on every message, so no other
    // per-strip state is kept.
    SetWindowSubclass(strip, tab_strip_proc, kTabStripSubclass, with_close ? 1 : 0);
    // Declared outside the branch because automation_id may become a view of it and is read after
    // the branch ends.
    std::string derived;
    if (automation_id.empty()) {
        for (char c : name)
            if (c != ' ') derived += c;
        automation_id = derived;
    }
    set_accessible_name(strip, name, automation_id);
    // The wider padding makes the control size its tabs with room for the glyph.
    SendMessageW(strip, TCM_SETPADDING, 0, MAKELPARAM(scale_px(with_close ? 14 : 10), scale_px(5)));
    return strip;
}

std::vector<std::string> tab_strip_labels(HWND strip) {
    std::vector<std::string> labels;
    const int count = tab_count(strip);
    for (int i = 0; i < count; ++i) labels.push_back(narrow(item_text(strip, i)));
    return labels;
}

void sync_tab_strip(HWND strip, const std::vector<std::string>& labels, int selected) {
    if (!strip) return;
    // Tabs that already read the same are left alone. Otherwise all are deleted and inserted
    // again, which loses the selection, so it is set afterwards.
    if (tab_strip_labels(strip) != labels) {
        SendMessageW(strip, TCM_DELETEALLITEMS, 0, 0);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::wstring text = widen(labels[i]);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            // The control copies the text on insertion, so the string need only live for this
            // pass.
            item.pszText = text.data();
            SendMessageW(strip, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        }
    }
    // Without labels, last would be -1 and std::clamp would get a lower bound above its upper one.
    // With three labels, a selection of 7 becomes 2 and -1 becomes 0.
    if (!labels.empty()) {
        const int last = static_cast<int>(labels.size()) - 1;
        SendMessageW(strip, TCM_SETCURSEL, std::clamp(selected, 0, last), 0);
    }
    // No erase is requested, since paint covers the whole client area.
    InvalidateRect(strip, nullptr, FALSE);
}

LRESULT CALLBACK tab_strip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR id, DWORD_PTR with_close) {
    switch (message) {
        case WM_ERASEBKGND:
            // Tells Windows the background is done. Erasing it before paint would flicker.
            return 1;
        case WM_PAINT:
            paint(window, with_close != 0);
            return 0;
        case WM_LBUTTONDOWN:
            if (with_close) {
                const int index = tab_at(window, lparam);
                const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
                if (index >= 0 && hits_close_glyph(item_rect(window, index), point, theme_dpi())) {
                    queue_close(index);
                    // Returning here keeps the press from the control, so closing a tab doesn't
                    // select it first. A press elsewhere on the tab falls through to the default
                    // handling.
                    return 0;
                }
            }
            break;
        // Acts on release, anywhere on the tab and not just on the glyph.
        case WM_MBUTTONUP:
            if (with_close) {
                const int index = tab_at(window, lparam);
                if (index >= 0) {
                    queue_close(index);
                    return 0;
                }
            }
            break;
        case WM_NCDESTROY:
            // The subclass must be removed before the window is gone. The message still goes on to
            // the control below.
            RemoveWindowSubclass(window, tab_strip_proc, id);
            break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}
