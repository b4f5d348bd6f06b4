/*
 * Runs two modal dialogs and supplies the theming, placement and scrolling helpers that dialogs
 * and pages share. `prompt_text` and `show_licenses` build a template and block in
 * DialogBoxIndirectParamW while a dialog procedure creates the controls and handles the commands.
 * Messages a procedure has no case for go to `themed_dialog_message`. The prompt's answer travels
 * back in a record on the caller's stack, reached through the window's user data. For scrolling,
 * `enable_page_scrolling` must run first: it stores the content height as a window property,
 * without which `page_scroll_message` answers nothing.
 */
#include "ui/dialogs.h"

#include <algorithm>

#include "base/utf16.h"
#include "ui/licenses.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

constexpr int kPromptLabelId = 100;
constexpr int kPromptEditId = 101;
// May equal the prompt label's id, because GetDlgItem looks only among the children of the dialog
// it is given.
constexpr int kLicensesTextId = 100;

/// What `prompt_text` hands to its dialog procedure.
struct InputDialogRecord {
    std::string prompt;
    std::string initial_text;
    std::string ok_label;
    std::string automation_id;
    // Filled by OK alone, so a confirmed empty text stays distinct from a cancelled dialog.
    std::optional<std::string> result;
};

// Appends the text as UTF-16 units with the terminating zero that ends each string in a dialog
// template.
void append_text(std::vector<uint16_t>& units, std::string_view text) {
    for (const wchar_t unit : widen(text)) units.push_back(static_cast<uint16_t>(unit));
    units.push_back(0);
}

// The template's font reaches only controls listed in the template, so controls created later are
// given theirs here. The window does not take ownership: the font must outlive it.
void set_font(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Places everything from the client size `w` × `h`. Before scaling, OK spans 220 to 310 and Cancel
// 318 to 408 of the 420 width, which leaves a gap of 8 and a right margin of 12.
void init_input_dialog(HWND dialog, InputDialogRecord& record) {
    apply_title_bar_theme(dialog, theme_is_dark());
    const int w = scale_px(420);
    const int h = scale_px(128);
    center_dialog(dialog, w, h);
    const HFONT font = current_theme().ui_font.get();

    const HWND label = create_child(L"STATIC", record.prompt, 0, 0, dialog, kPromptLabelId);
    move_window(label, scale_px(12), scale_px(12), w - scale_px(24), scale_px(20));
    const HWND edit =
        create_child(L"EDIT", record.initial_text, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                     dialog, kPromptEditId);
    move_window(edit, scale_px(12), scale_px(36), w - scale_px(24), scale_px(26));
    set_accessible_name(edit, prompt_accessible_name(record.prompt), record.automation_id);
    apply_control_theme(edit, ControlThemeKind::Field);
    const HWND ok =
        create_child(L"BUTTON", record.ok_label, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, dialog, IDOK);
    move_window(ok, w - scale_px(200), h - scale_px(42), scale_px(90), scale_px(30));
    const HWND cancel = create_child(L"BUTTON", "Cancel", WS_TABSTOP, 0, dialog, IDCANCEL);
    move_window(cancel, w - scale_px(102), h - scale_px(42), scale_px(90), scale_px(30));
    for (const HWND control : {label, edit, ok, cancel}) set_font(control, font);
    apply_control_theme(ok, ControlThemeKind::Explorer);
    apply_control_theme(cancel, ControlThemeKind::Explorer);

    // Selecting the whole initial text lets the first keystroke replace it.
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
}

// The record pointer is null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT, so
// it is tested before use.
INT_PTR CALLBACK input_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* record = reinterpret_cast<InputDialogRecord*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            // Stored before the controls are made, since later messages can find the record only
            // through the window.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lparam);
            init_input_dialog(dialog, *reinterpret_cast<InputDialogRecord*>(lparam));
            return FALSE;  // the focus is set already
        case WM_COMMAND:
            // Enter arrives here too, through the default button.
            if (LOWORD(wparam) == IDOK && record) {
                record->result = window_text(GetDlgItem(dialog, kPromptEditId));
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            // Escape and the title bar's close button also arrive as IDCANCEL; the record's result
            // stays empty.
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            return FALSE;
        default:
            return themed_dialog_message(dialog, message, wparam).value_or(FALSE);
    }
}

// Recomputes both places from the current client area, so it serves the first layout and every
// resize alike.
void layout_licenses(HWND dialog) {
    const RECT client = client_rect(dialog);
    const LicensesLayout layout =
        licenses_layout(client.right - client.left, client.bottom - client.top, theme_dpi());
    const auto place = [](HWND control, const ControlPlace& p) {
        move_window(control, p.x, p.y, p.width, p.height);
    };
    place(GetDlgItem(dialog, kLicensesTextId), layout.text);
    place(GetDlgItem(dialog, IDOK), layout.close);
}

void init_licenses_dialog(HWND dialog) {
    apply_title_bar_theme(dialog, theme_is_dark());
    center_dialog(dialog, scale_px(760), scale_px(560));
    const Theme& theme = current_theme();

    const HWND text = create_child(
        L"EDIT", "",
        WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, 0,
        dialog, kLicensesTextId);
    // Zero asks for the largest limit the control supports, not for an empty text.
    SendMessageW(text, EM_LIMITTEXT, 0, 0);
    // A multiline edit control breaks lines at CR LF, so bare line feeds have to be converted
    // first.
    set_window_text(text, with_crlf_line_ends(licenses_markdown()));
    set_accessible_name(text, "Third-party licenses", "LicensesText");
    set_font(text, theme.mono_font.get());
    apply_control_theme(text, ControlThemeKind::Explorer);

    const HWND close =
        create_child(L"BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, dialog, IDOK);
    set_font(close, theme.ui_font.get());
    apply_control_theme(close, ControlThemeKind::Explorer);
    // Needed here because a WM_SIZE caused by the centring above came before the controls existed.
    layout_licenses(dialog);
    // The default focus selects the whole text, which scrolls to its end; these run after it, so
    // the document opens at its beginning.
    PostMessageW(text, EM_SETSEL, 0, 0);
    PostMessageW(text, EM_SCROLLCARET, 0, 0);
}

INT_PTR CALLBACK licenses_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            init_licenses_dialog(dialog);
            // TRUE leaves the focus to the dialog manager, unlike the prompt, which sets its own.
            return TRUE;
        case WM_SIZE:
            layout_licenses(dialog);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wparam));
                return TRUE;
            }
            return FALSE;
        default:
            return themed_dialog_message(dialog, message, wparam).value_or(FALSE);
    }
}

}  // namespace

std::optional<INT_PTR> themed_dialog_message(HWND dialog, UINT message, WPARAM wparam) {
    switch (message) {
        case WM_ERASEBKGND:
            fill_rect_color(reinterpret_cast<HDC>(wparam), client_rect(dialog),
                            theme_palette().window);
            // A dialog procedure's return value only says that the message was handled; the erase
            // result proper is read from DWLP_MSGRESULT.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            // The WM_CTLCOLOR messages are an exception to that rule: the brush is the return
            // value itself.
            return reinterpret_cast<INT_PTR>(
                control_colors(message, reinterpret_cast<HDC>(wparam), PanelKind::Window));
        default:
            return std::nullopt;
    }
}

// A style of 0 or WS_THICKFRAME becomes a captioned pop-up and keeps the bits it came with. One
// that already names WS_CHILD or WS_POPUP gets DS_CONTROL, which lets the dialog work as a page
// inside another. DS_SETFONT is set in both cases because the template always carries a font, and
// without the flag Windows would not read it.
DWORD dialog_template_style(DWORD style) {
    if ((style & (WS_CHILD | WS_POPUP)) == 0)
        return style | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    return style | DS_CONTROL | DS_SETFONT;
}

// Writes the fields in the exact order of DLGTEMPLATE, followed by the menu, class, title and
// font. Nothing in the data names a field, so a unit added, dropped or moved shifts the meaning of
// all that follow.
DialogTemplate build_dialog_template(std::string_view title, int16_t width, int16_t height,
                                     DWORD style) {
    DialogTemplate result;
    std::vector<uint16_t>& units = result.units;
    const DWORD stored = dialog_template_style(style);
    // 32-bit values go in low half first, as they lie in memory.
    units.push_back(static_cast<uint16_t>(stored & 0xFFFF));
    units.push_back(static_cast<uint16_t>(stored >> 16));
    units.push_back(0);  // extended style
    units.push_back(0);
    units.push_back(0);  // no items: the controls are made at WM_INITDIALOG
    units.push_back(0);  // x
    units.push_back(0);  // y
    units.push_back(static_cast<uint16_t>(width));
    units.push_back(static_cast<uint16_t>(height));
    units.push_back(0);  // no menu
    units.push_back(0);  // the standard dialog class
    append_text(units, title);
    units.push_back(9);  // point size
    append_text(units, current_theme().face);
    // Pads to a whole 32-bit word. The units before this come to 14 plus the lengths of title and
    // face, so a zero is added when those two lengths add up to an odd number.
    if (units.size() % 2 != 0) units.push_back(0);
    return result;
}

// Puts half of the spare width to the left and a third of the spare height above. A 400 × 300
// dialog over a 1200 × 900 reference at 0,0 lands at 400,200. A dialog larger than the reference
// starts outside it, which `center_dialog` leaves to `place_in_work_area`.
POINT dialog_origin(const RECT& reference, int width, int height) {
    return POINT{reference.left + (reference.right - reference.left - width) / 2,
                 reference.top + (reference.bottom - reference.top - height) / 3};
}

namespace {

// Names the window property with the content height in pixels. It is set only when that height
// exceeds the visible one, so it is never zero, which GetPropW could not tell from a missing
// property.
constexpr wchar_t kPageExtent[] = L"QuorbelPageExtent";

// The scroll functions require `cbSize`; the mask selects which fields they read or fill.
SCROLLINFO scroll_info(UINT mask) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    return info;
}

int scroll_position(HWND page) {
    SCROLLINFO info = scroll_info(SIF_POS);
    return GetScrollInfo(page, SB_VERT, &info) ? info.nPos : 0;
}

// Clamps to the range from 0 to extent minus visible height, then moves bar and content together.
// With an extent of 900 and 600 visible, a request for 350 stops at 300; coming from 250, the
// children move up by 50.
void scroll_page_to(HWND page, int position) {
    const auto extent = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(page, kPageExtent)));
    const int visible = static_cast<int>(client_rect(page).bottom);
    const int wanted = std::clamp(position, 0, std::max(0, extent - visible));
    const int old = scroll_position(page);
    if (wanted == old) return;
    SCROLLINFO info = scroll_info(SIF_POS);
    info.nPos = wanted;
    SetScrollInfo(page, SB_VERT, &info, TRUE);
    // SW_SCROLLCHILDREN moves the controls themselves, so their window positions afterwards
    // include the scroll offset.
    ScrollWindowEx(page, 0, old - wanted, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

}  // namespace

// Looks at direct children only, hidden ones included; a page without any yields just the margin.
int page_content_bottom(HWND page) {
    int bottom = 0;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        // Window rectangles are in screen coordinates; both corners are mapped into the page's
        // client area.
        MapWindowPoints(HWND_DESKTOP, page, reinterpret_cast<POINT*>(&r), 2);
        bottom = std::max(bottom, static_cast<int>(r.bottom));
    }
    return bottom + scale_px(12);
}

void enable_page_scrolling(HWND page) {
    const int extent = page_content_bottom(page);
    const int visible = static_cast<int>(client_rect(page).bottom);
    const bool scrolls = extent > visible;
    if (scrolls)
        SetPropW(page, kPageExtent, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(extent)));
    else
        RemovePropW(page, kPageExtent);
    SCROLLINFO info = scroll_info(SIF_RANGE | SIF_PAGE | SIF_POS);
    // The range is inclusive and the last reachable position is nMax - nPage + 1. For an extent of
    // 900 and 600 visible that is 899 - 600 + 1 = 300, the same limit `scroll_page_to` clamps to.
    // The position is reset to 0.
    info.nMax = scrolls ? extent - 1 : 0;
    info.nPage = scrolls ? static_cast<UINT>(visible) : 0;
    SetScrollInfo(page, SB_VERT, &info, TRUE);
    ShowScrollBar(page, SB_VERT, scrolls);
}

std::optional<INT_PTR> page_scroll_message(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!GetPropW(page, kPageExtent)) return std::nullopt;
    const int line = scale_px(24);
    const int visible = static_cast<int>(client_rect(page).bottom);
    switch (message) {
        case WM_VSCROLL: {
            SCROLLINFO info = scroll_info(SIF_ALL);
            GetScrollInfo(page, SB_VERT, &info);
            int position = info.nPos;
            switch (LOWORD(wparam)) {
                case SB_LINEUP:
                    position -= line;
                    break;
                case SB_LINEDOWN:
                    position += line;
                    break;
                case SB_PAGEUP:
                    position -= visible;
                    break;
                case SB_PAGEDOWN:
                    position += visible;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The track position is taken from the scroll info because the message itself
                    // carries only 16 bits of it.
                    position = info.nTrackPos;
                    break;
                case SB_TOP:
                    position = 0;
                    break;
                case SB_BOTTOM:
                    // Lies beyond the last reachable position; `scroll_page_to` clamps it.
                    position = info.nMax;
                    break;
                default:
                    break;
            }
            scroll_page_to(page, position);
            return TRUE;
        }
        case WM_MOUSEWHEEL:
            // One notch scrolls three lines, and turning the wheel forward moves up. Multiplying
            // before dividing keeps partial notches: a delta of 30 with a line of 24 gives 30 * 24
            // * 3 / 120 = 18 pixels.
            scroll_page_to(page, scroll_position(page) -
                                     GET_WHEEL_DELTA_WPARAM(wparam) * line * 3 / WHEEL_DELTA);
            return TRUE;
        case WM_COMMAND: {
            const UINT code = HIWORD(wparam);
            const auto control = reinterpret_cast<HWND>(lparam);
            // Commands from menus and accelerators carry no control window.
            if (!control || (code != EN_SETFOCUS && code != LBN_SETFOCUS && code != CBN_SETFOCUS &&
                             code != BN_SETFOCUS))
                return std::nullopt;
            RECT r{};
            GetWindowRect(control, &r);
            MapWindowPoints(HWND_DESKTOP, page, reinterpret_cast<POINT*>(&r), 2);
            const int margin = scale_px(8);
            const int position = scroll_position(page);
            // Scrolls by just enough to leave the margin. At position 100 with 600 visible and a
            // margin of 8, a control ending at 650 leads to position 158, which puts its end at
            // 592.
            if (r.top < margin)
                scroll_page_to(page, position + r.top - margin);
            else if (r.bottom > visible - margin)
                scroll_page_to(page, position + r.bottom - visible + margin);
            // The notification is only observed, so the page can still act on it.
            return std::nullopt;
        }
        case WM_NCDESTROY:
            // A window's properties have to be removed before it is gone, and this is its last
            // message.
            RemovePropW(page, kPageExtent);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void center_dialog(HWND dialog, int width, int height) {
    RECT frame{0, 0, width, height};
    const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE));
    UINT dpi = GetDpiForWindow(dialog);
    if (dpi == 0) dpi = 96;
    // Grows the client rectangle by the borders and caption for this window's DPI. Its left and
    // top turn negative, so the frame size is taken from differences.
    AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
    const int frame_width = frame.right - frame.left;
    const int frame_height = frame.bottom - frame.top;

    RECT reference{};
    const HWND owner = GetWindow(dialog, GW_OWNER);
    if (!owner || !GetWindowRect(owner, &reference))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &reference, 0);
    const POINT origin = dialog_origin(reference, frame_width, frame_height);
    place_in_work_area(dialog, {origin.x, origin.y, frame_width, frame_height});
}

// Only colons at the very end go: "Name::" becomes "Name", while "a: b" stays whole.
std::string prompt_accessible_name(std::string_view prompt) {
    while (!prompt.empty() && prompt.back() == ':') prompt.remove_suffix(1);
    return std::string(prompt);
}

std::string with_crlf_line_ends(std::string_view text) {
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of an existing CR LF, because the LF that follows writes its own; otherwise
        // the pair would become CR CR LF. A lone CR is copied unchanged.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') result += '\r';
        result += text[i];
    }
    return result;
}

std::optional<std::string> prompt_text(HWND owner, std::string_view title, std::string_view prompt,
                                       std::string_view initial_text, std::string_view ok_label,
                                       std::string_view automation_id) {
    // Can live on the stack, since the modal call below returns only after the dialog has ended.
    InputDialogRecord record{std::string(prompt), std::string(initial_text), std::string(ok_label),
                             std::string(automation_id), std::nullopt};
    // The size in dialog units is provisional; `center_dialog` sets the real one in pixels during
    // initialisation.
    const DialogTemplate dialog = build_dialog_template(title, 260, 70, 0);
    DialogBoxIndirectParamW(module_handle(), dialog.get(), owner, input_dialog_proc,
                            reinterpret_cast<LPARAM>(&record));
    // Also empty when the dialog could not be created, which callers therefore see as a cancel.
    return record.result;
}

void show_licenses(HWND owner) {
    const DialogTemplate dialog =
        build_dialog_template("Third-Party Licenses", 400, 300, WS_THICKFRAME);
    DialogBoxIndirectParamW(module_handle(), dialog.get(), owner, licenses_dialog_proc, 0);
}

// Depends on its arguments alone. Before scaling, a 760 × 560 client gives a text box of 740 × 500
// at 10,10 and a button at 660,518: 8 below the text and 12 above the bottom edge.
LicensesLayout licenses_layout(int client_width, int client_height, uint32_t dpi) {
    const auto s = [dpi](int length) { return scale_px_at(length, dpi); };
    return LicensesLayout{
        ControlPlace{s(10), s(10), client_width - s(20), client_height - s(60)},
        ControlPlace{client_width - s(100), client_height - s(42), s(90), s(30)},
    };
}
