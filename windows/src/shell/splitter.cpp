/*
 * Paints the themed panels and turns splitter input into UI events. Neither procedure moves a
 * window itself: a drag captures the mouse on press, posts a position for each move, and posts a
 * final position and a release event when the button comes up. Both procedures read GWLP_USERDATA,
 * but as a colour kind for a panel and as the orientation for a splitter, so it must be set to
 * suit the window's class.
 */
#include "shell/splitter.h"

#include <windowsx.h>

#include "assistant/composer_splitter_provider.h"
#include "shell/app.h"
#include "state/ui_events.h"
#include "ui/theme.h"

namespace {

// Where inside the splitter the mouse went down, along the drag axis; subtracting it keeps the bar
// from jumping to the cursor.
thread_local int splitter_drag_offset = 0;

// Values outside 0 to 4 fall back to Window, so a stray number is never cast to the enum.
PanelKind panel_kind(HWND window) {
    const LONG_PTR kind = GetWindowLongPtrW(window, GWLP_USERDATA);
    return kind >= 0 && kind < 5 ? static_cast<PanelKind>(kind) : PanelKind::Window;
}

HBRUSH panel_brush(PanelKind kind) {
    const Theme& theme = current_theme();
    switch (kind) {
        case PanelKind::Panel:
            return theme.panel_brush.get();
        case PanelKind::Sidebar:
            return theme.sidebar_brush.get();
        case PanelKind::Banner:
            return theme.banner_brush.get();
        case PanelKind::Divider:
            return theme.border_brush.get();
        default:
            return theme.window_brush.get();
    }
}

// A user data value of 1 marks the horizontal bar that is dragged up and down; any other value
// means a vertical bar dragged sideways.
bool is_composer(HWND window) {
    return GetWindowLongPtrW(window, GWLP_USERDATA) == 1;
}

// Measures in the parent's coordinates, because the splitter's own shift as it is moved. With the
// bar grabbed 3 pixels in and the cursor at x = 303 in the parent, the position posted is 300, the
// bar's left edge. Without the capture there is no drag, so plain hovering posts nothing.
void track(HWND window, bool release) {
    if (GetCapture() != window) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(GetParent(window), &cursor);
    const int id = GetDlgCtrlID(window);
    const int position = (is_composer(window) ? cursor.y : cursor.x) - splitter_drag_offset;
    post_ui_event(SplitterMoved{id, position});
    if (release) {
        ReleaseCapture();
        post_ui_event(SplitterReleased{id});
    }
}

void press(HWND window, LPARAM lparam) {
    splitter_drag_offset = is_composer(window) ? GET_Y_LPARAM(lparam) : GET_X_LPARAM(lparam);
    if (is_composer(window)) SetFocus(window);
    SetCapture(window);
}

}  // namespace

LRESULT CALLBACK panel_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT rect = client_rect(window);
            FillRect(reinterpret_cast<HDC>(wparam), &rect, panel_brush(panel_kind(window)));
            return 1;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(
                control_colors(message, reinterpret_cast<HDC>(wparam), panel_kind(window)));
        // Controls notify their direct parent, which is this panel; passing the messages on
        // unchanged lets the main window handle them all in one place.
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CONTEXTMENU:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
            return SendMessageW(main_window_handle(), message, wparam, lparam);
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT CALLBACK splitter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const bool composer = is_composer(window);
    switch (message) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // The line's thickness and colour depend on the focus and are drawn while erasing, so
            // the background has to be erased again.
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND: {
            const HDC dc = reinterpret_cast<HDC>(wparam);
            const RECT rect = client_rect(window);
            const Palette palette = theme_palette();
            fill_rect_color(dc, rect, composer ? palette.panel : palette.window);
            if (composer) {
                const bool focused = GetFocus() == window;
                const int y = rect.bottom / 2;
                const RECT line{0, y, rect.right, y + (focused ? 2 : 1)};
                fill_rect_color(dc, line, focused ? palette.accent : palette.border);
            } else {
                const int x = rect.right / 2;
                fill_rect_color(dc, RECT{x, 0, x + 1, rect.bottom}, palette.border);
            }
            return 1;
        }
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, composer ? IDC_SIZENS : IDC_SIZEWE));
            return 1;
        case WM_GETDLGCODE:
            // Keeps dialog-style keyboard navigation from taking the arrow keys before WM_KEYDOWN
            // can use them.
            if (composer) return DLGC_WANTARROWS;
            break;
        case WM_GETOBJECT:
            if (composer && static_cast<LONG>(lparam) == kUiaRootObjectId)
                return composer_splitter_object(window, wparam, lparam);
            break;
        case WM_KEYDOWN:
            if (composer && (wparam == VK_UP || wparam == VK_DOWN)) {
                const int id = GetDlgCtrlID(window);
                // Up posts +10 and Down -10; the release event follows at once, so a key press
                // ends the way a drag does.
                post_ui_event(SplitterNudged{id, wparam == VK_UP ? 10 : -10});
                post_ui_event(SplitterReleased{id});
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            press(window, lparam);
            return 0;
        case WM_MOUSEMOVE:
            track(window, false);
            return 0;
        case WM_LBUTTONUP:
            track(window, true);
            return 0;
        // The second press of a double click arrives as this message instead of WM_LBUTTONDOWN, so
        // a vertical bar must start its drag here too. The composer's bar takes no capture, and
        // track ignores the button-up that follows.
        case WM_LBUTTONDBLCLK:
            if (composer)
                post_ui_event(SplitterReset{GetDlgCtrlID(window)});
            else
                press(window, lparam);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
