/*
 * Turns keys in the message box into sending or new lines, and keeps the box's height within
 * limits. The subclass procedure asks composer_key_action what to do and posts the send command to
 * the main window. Drags, nudges and automation requests all end in set_composer_height, which
 * clamps, stores and lays out. Heights are kept in 96-dpi pixels, and only the automation path
 * saves them.
 */
#include "assistant/assistant_composer.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "assistant/assistant_panel.h"
#include "state/app.h"
#include "ui/theme.h"
#include "ui/win32.h"

// -1 can mean "none" because composer_height_from_automation never yields less than 0.
std::atomic<std::int32_t> pending_composer_height{-1};
std::atomic<std::int32_t> shown_composer_height{kDefaultComposerHeight};
std::atomic<std::int32_t> max_composer_height{kDefaultComposerHeight};

namespace {

// Each thread has its own copy, so set_composer_busy has to be called on the thread that runs the
// box's subclass procedure.
thread_local bool composer_busy = false;

constexpr std::wstring_view kPlaceholder =
    L"Type your own instruction for the assistant, or use Expand Spec below the editor\u2026";

void paint_placeholder(HWND box) {
    if (SendMessageW(box, WM_GETTEXTLENGTH, 0, 0) != 0) return;
    HDC dc = GetDC(box);
    if (!dc) return;
    RECT rect{};
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    {
        // The inner block ends the font's selection before the device context is released.
        SelectedObject font(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
        SetTextColor(dc, theme_palette().dim_text);
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, kPlaceholder.data(), static_cast<int>(kPlaceholder.size()), &rect,
                  DT_WORDBREAK | DT_NOPREFIX);
    }
    ReleaseDC(box, dc);
}

}  // namespace

void set_composer_busy(bool busy) {
    composer_busy = busy;
}

// One Return press arrives as a key-down and then a character, and both need an answer. Plain
// Return acts on WM_KEYDOWN, and its '\r' is swallowed so the edit control adds no line; with
// Shift both pass through and the control breaks the line itself. Alt+Return comes as the WM_SYS
// pair: the first inserts the line, the second is dropped.
ComposerKey composer_key_action(UINT message, WPARAM key, bool shift, bool busy) {
    switch (message) {
        case WM_KEYDOWN:
            if (key != VK_RETURN) break;
            if (shift) return ComposerKey::Default;
            return busy ? ComposerKey::Swallow : ComposerKey::Send;
        case WM_CHAR:
            if (key == '\n' || (key == '\r' && !shift)) return ComposerKey::Swallow;
            break;
        case WM_SYSKEYDOWN:
            if (key == VK_RETURN) return ComposerKey::NewLine;
            break;
        case WM_SYSCHAR:
            if (key == '\r') return ComposerKey::Swallow;
            break;
    }
    return ComposerKey::Default;
}

std::int32_t clamp_composer_height(std::int32_t h, std::int32_t largest) {
    // Raising the upper limit to the minimum keeps the range valid in a tiny panel: with largest
    // 40, every height becomes 56.
    const std::int32_t upper = std::max(largest, kMinComposerHeight);
    return h < kMinComposerHeight ? kMinComposerHeight : std::min(h, upper);
}

std::int32_t composer_height_from_drag(std::int32_t panel_height, std::int32_t position,
                                       std::uint32_t dpi) {
    const auto s = [dpi](std::int32_t v) { return scale_px_at(v, dpi); };
    // What lies below the splitter, less the fixed rows and gaps, is left for the box. At 96 dpi a
    // panel of 600 with the splitter at 400 gives 600 - 400 - 72 = 128. The result can be
    // negative; set_composer_height clamps it.
    const std::int32_t px = panel_height - position - (s(6) + s(18) + s(2) + s(10) + s(30) + s(6));
    return px * 96 / static_cast<std::int32_t>(dpi < 1 ? 1 : dpi);
}

std::int32_t composer_height_from_automation(double value) {
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    const double rounded = std::round(value);
    // Saturates first, because casting a double beyond the int32 range is undefined.
    return rounded >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(rounded);
}

bool composer_scrollbar_wanted(int lines, int line_height, int rect_height) {
    // Only whole lines count: a height of 50 with lines of 16 shows 3, so a fourth needs the bar.
    // The minimum of 1 keeps a single line from ever asking for it.
    const int visible = std::max(rect_height / std::max(line_height, 1), 1);
    return visible < std::max(lines, 1);
}

LRESULT CALLBACK composer_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (message) {
        case WM_KEYDOWN:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSCHAR:
            switch (composer_key_action(message, wparam, shift, composer_busy)) {
                case ComposerKey::Send:
                    post_message(main_window_handle(), WM_COMMAND, control::send, 0);
                    return 0;
                case ComposerKey::Swallow:
                    return 0;
                case ComposerKey::NewLine:
                    SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"\r\n"));
                    return 0;
                case ComposerKey::Default:
                    break;
            }
            break;
        case WM_SETTEXT: {
            // The control takes the text first, so the line count is current. The full repaint
            // then clears or draws the placeholder.
            const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
            update_composer_scrollbar(window);
            InvalidateRect(window, nullptr, TRUE);
            return result;
        }
        case WM_PAINT: {
            // The placeholder goes on after the control's own painting, which would otherwise
            // cover it.
            const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
            paint_placeholder(window);
            return result;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, composer_edit_proc, kComposerSubclassId);
            break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

void install_composer_subclass(HWND box) {
    if (box) SetWindowSubclass(box, composer_edit_proc, kComposerSubclassId, 0);
}

void update_composer_scrollbar(HWND box) {
    if (!box) return;
    const int lines = static_cast<int>(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    const int line_height =
        std::max(font_line_height(reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0))), 1);
    RECT rect{};
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    const bool wanted = composer_scrollbar_wanted(lines, line_height, rect.bottom - rect.top);
    const bool has = (GetWindowLongPtrW(box, GWL_STYLE) & WS_VSCROLL) != 0;
    // Called only on a change, as toggling the bar alters the text width and makes the control lay
    // out again.
    if (wanted != has) ShowScrollBar(box, SB_VERT, wanted);
}

void set_composer_height(App& app, std::int32_t height, bool save) {
    app.prefs.composer_height = clamp_composer_height(height, max_composer_height.load());
    if (app.prefs.assistant_visible) layout_assistant_panel(app);
    if (save) save_prefs(app.prefs);
}

void composer_splitter_moved(App& app, std::int32_t position) {
    const RECT client = client_rect(app.controls.get(control::assistant_panel));
    set_composer_height(app, composer_height_from_drag(client.bottom, position, theme_dpi()),
                        false);
}

void composer_splitter_nudged(App& app, std::int32_t step) {
    // Steps from the stored, already clamped height, so nudges past a limit don't add up.
    set_composer_height(app, app.prefs.composer_height + step, false);
}

void apply_pending_composer_height(App& app) {
    // Reading and clearing in one step means a request is applied once, and one that arrives later
    // waits for the next call. Of several requests in between, the last wins.
    const std::int32_t pending = pending_composer_height.exchange(-1);
    if (pending >= 0) set_composer_height(app, pending, true);
}
