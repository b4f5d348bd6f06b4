/*
 * Paints parts of the main window in the palette and decodes some of its messages. The toolbar and
 * folder tree answer custom-draw notifications in two steps: the whole-control stage asks for item
 * notifications, and the item stage then sets colours or paints the item. A list view's header
 * notifies the list rather than the main window, so the list's window procedure is replaced to
 * catch it. Find and Replace notifications act on the editor through the dialog's flags and text
 * held in App, and keep the message loop's dialog handle in step.
 */
#include "shell/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>

#include <array>
#include <string_view>

#include "base/utf16.h"
#include "shell/app.h"
#include "shell/menus.h"
#include "shell/message_loop.h"
#include "state/control_table.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/popup_menu.h"

namespace {

// Replace All stops after this many replacements.
constexpr int kMaxReplacements = 100001;

// Paints one button in layers: background, state box, icon, label, drop-down arrow. The caller
// then suppresses the default drawing, so whatever is left out here does not appear at all.
void draw_dark_toolbar_item(NMTBCUSTOMDRAW& draw) {
    const Palette palette = theme_palette();
    HDC dc = draw.nmcd.hdc;
    const RECT item = draw.nmcd.rc;
    const UINT state = draw.nmcd.uItemState;
    const bool disabled = (state & CDIS_DISABLED) != 0;
    fill_rect_color(dc, item, palette.window);

    // The states can overlap, so their order decides: pressed wins over checked, and checked over
    // hot. A checked button under the pointer therefore keeps the highlight colour. A disabled
    // button gets no box.
    std::optional<COLORREF> box;
    if (!disabled) {
        if (state & CDIS_SELECTED)
            box = RGB(0x4A, 0x4A, 0x4A);
        else if (state & CDIS_CHECKED)
            box = palette.highlight;
        else if (state & CDIS_HOT)
            box = RGB(0x3A, 0x3A, 0x3A);
    }
    if (box) {
        // Locals are destroyed in reverse order, so the selections end before the brush and pen
        // are released; GDI objects must not be deleted while selected into a DC. The pen shares
        // the brush's colour, so the box shows no outline.
        Brush brush(CreateSolidBrush(*box));
        UniqueHandle<GdiObjectTraits<HPEN>> pen(CreatePen(PS_SOLID, 1, *box));
        SelectedObject with_brush(dc, brush.get());
        SelectedObject with_pen(dc, pen.get());
        RoundRect(dc, item.left + scale_px(1), item.top + scale_px(2), item.right - scale_px(1),
                  item.bottom - scale_px(2), scale_px(6), scale_px(6));
    }

    HWND toolbar = draw.nmcd.hdr.hwndFrom;
    const auto command = static_cast<WPARAM>(draw.nmcd.dwItemSpec);
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_IMAGE | TBIF_STYLE;
    // When the query fails, the negative image index skips the icon and its space. The style stays
    // zero from the initialisation, so no arrow is drawn either.
    if (SendMessageW(toolbar, TB_GETBUTTONINFOW, command, reinterpret_cast<LPARAM>(&info)) < 0)
        info.iImage = -1;
    int x = item.left + scale_px(6);
    if (info.iImage >= 0) {
        const auto list = reinterpret_cast<HIMAGELIST>(
            SendMessageW(toolbar, disabled ? TB_GETDISABLEDIMAGELIST : TB_GETIMAGELIST, 0, 0));
        if (list) {
            // Centres the 20-pixel icon: in a button 30 pixels high at 96 dpi it starts (30 - 20)
            // / 2 = 5 pixels below the top.
            const int y = item.top + (item.bottom - item.top - scale_px(20)) / 2;
            ImageList_Draw(list, info.iImage, dc, x, y, ILD_TRANSPARENT);
        }
        // The label moves right even if the toolbar has no image list, so labels stay aligned. At
        // 96 dpi it starts 6 + 20 + 4 = 30 pixels from the button's left edge.
        x += scale_px(20) + scale_px(4);
    }

    std::array<wchar_t, 64> text{};
    const LRESULT length =
        SendMessageW(toolbar, TB_GETBUTTONTEXTW, command, reinterpret_cast<LPARAM>(text.data()));
    const bool dropdown = (info.fsStyle & BTNS_WHOLEDROPDOWN) != 0;
    const COLORREF color = disabled ? palette.dim_text : palette.text;
    // The wider right margin keeps the label clear of the arrow. At 96 dpi the arrow is centred 10
    // pixels from the right edge and reaches 3 to each side, so it lies within the 16 reserved.
    RECT text_rect{x, item.top, item.right - scale_px(dropdown ? 16 : 2), item.bottom};
    {
        const auto font = reinterpret_cast<HFONT>(SendMessageW(toolbar, WM_GETFONT, 0, 0));
        SelectedObject with_font(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, color);
        if (length > 0)
            DrawTextW(dc, text.data(), static_cast<int>(std::min<LRESULT>(length, 63)), &text_rect,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (dropdown) {
        const int r = item.right - scale_px(10);
        const int m = (item.top + item.bottom) / 2;
        const int a = scale_px(3);
        const std::array<POINT, 3> arrow = {{{r - a, m - a / 2}, {r + a, m - a / 2}, {r, m + a}}};
        Brush brush(CreateSolidBrush(color));
        UniqueHandle<GdiObjectTraits<HPEN>> pen(CreatePen(PS_SOLID, 1, color));
        SelectedObject with_brush(dc, brush.get());
        SelectedObject with_pen(dc, pen.get());
        Polygon(dc, arrow.data(), static_cast<int>(arrow.size()));
    }
}

// A list view's header draws in the system's light colours unless its theme is dark, which Wine's
// and high contrast's aren't: in the dark look the header is drawn here.

LRESULT draw_header(NMCUSTOMDRAW& draw) {
    const Palette palette = theme_palette();
    HWND header = draw.hdr.hwndFrom;
    switch (draw.dwDrawStage) {
        case CDDS_PREPAINT:
            // Both flags are needed: without the first the header sends no item stages, and
            // without the second the strip beyond the last column would keep its default colours.
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        case CDDS_ITEMPREPAINT: {
            RECT r = draw.rc;
            fill_rect_color(draw.hdc, r, palette.panel);
            fill_rect_color(draw.hdc,
                            RECT{r.right - 1, r.top + scale_px(4), r.right, r.bottom - scale_px(4)},
                            palette.border);
            fill_rect_color(draw.hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom},
                            palette.border);
            // The header copies the caption into this buffer, so one longer than 127 characters is
            // cut. A caption too wide for its column ends in an ellipsis when drawn.
            wchar_t text[128] = {};
            HDITEMW item{};
            item.mask = HDI_TEXT;
            item.pszText = text;
            item.cchTextMax = 128;
            SendMessageW(header, HDM_GETITEMW, draw.dwItemSpec, reinterpret_cast<LPARAM>(&item));
            r.left += scale_px(8);
            r.right -= scale_px(4);
            const auto font = reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0));
            SelectedObject with_font(draw.hdc, font);
            SetBkMode(draw.hdc, TRANSPARENT);
            SetTextColor(draw.hdc, palette.text);
            DrawTextW(draw.hdc, text, -1, &r,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            return CDRF_SKIPDEFAULT;
        }
        case CDDS_POSTPAINT: {
            // Right of the last column.
            RECT rest = client_rect(header);
            const auto count = SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
            RECT last{};
            // With no columns there is no last rectangle to ask for, and `rest` stays the full
            // client area, so an empty header is still filled.
            if (count > 0 &&
                SendMessageW(header, HDM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last)))
                rest.left = last.right;
            if (rest.left < rest.right) {
                fill_rect_color(draw.hdc, rest, palette.panel);
                fill_rect_color(draw.hdc, RECT{rest.left, rest.bottom - 1, rest.right, rest.bottom},
                                palette.border);
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

// The list's own procedure is kept in its user data rather than behind SetWindowSubclass, which
// asks the window's properties for every message it passes on: under Wine each ask is a round
// trip to its server, and filling a list of 10,000 rows spent most of its time on them.
LRESULT CALLBACK list_header_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
    // The user data must hold the original procedure for as long as this one is installed; other
    // code that stored a value there would break every message to the list.
    const auto own = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(list, GWLP_USERDATA));
    if (message == WM_NOTIFY && theme_is_dark()) {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        // The sender is compared because other child windows can notify the list as well, and only
        // the header's custom drawing belongs here. Everything else goes on to the original
        // procedure.
        if (header->code == NM_CUSTOMDRAW &&
            header->hwndFrom == reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)))
            return draw_header(*reinterpret_cast<NMCUSTOMDRAW*>(lparam));
    }
    return CallWindowProcW(own, list, message, wparam, lparam);
}

}  // namespace

std::optional<LRESULT> draw_folder_tree_item(NMTVCUSTOMDRAW& draw) {
    if (!theme_is_dark()) return std::nullopt;
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return std::nullopt;
    const Palette palette = theme_palette();
    // The control still draws the text itself; CDRF_NEWFONT tells it that the colours set here
    // have changed and must be used.
    draw.clrText = palette.text;
    draw.clrTextBk = draw.nmcd.uItemState & CDIS_SELECTED ? palette.highlight : palette.sidebar;
    return CDRF_NEWFONT;
}

void draw_list_header_in_palette(HWND list) {
    if (!list) return;
    const LONG_PTR own = GetWindowLongPtrW(list, GWLP_WNDPROC);
    // A second call must stop here. Otherwise this procedure would be stored as its own
    // predecessor, and the first message passed on would recurse without end.
    if (reinterpret_cast<WNDPROC>(own) == list_header_proc) return;
    // Stored before the procedure is switched, because list_header_proc reads it for the first
    // message it receives.
    SetWindowLongPtrW(list, GWLP_USERDATA, own);
    SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_header_proc));
}

std::optional<LRESULT> draw_toolbar_item(NMTBCUSTOMDRAW& draw) {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return std::nullopt;
    // In the light look the toolbar keeps drawing its buttons and only takes these colours. The
    // returned flag makes it use the hot-track highlight colour for the button under the pointer.
    if (!theme_is_dark()) {
        const Palette palette = theme_palette();
        draw.clrText = palette.text;
        draw.clrTextHighlight = palette.text;
        draw.clrBtnFace = palette.window;
        draw.clrHighlightHotTrack = palette.highlight;
        draw.nStringBkMode = TRANSPARENT;
        return TBCDRF_HILITEHOTTRACK;
    }
    draw_dark_toolbar_item(draw);
    return CDRF_SKIPDEFAULT;
}

bool is_color_scheme_change(const wchar_t* text) {
    return text && std::wstring_view(text) == L"ImmersiveColorSet";
}

POINT context_menu_point(LPARAM lparam) {
    if (lparam == -1) return cursor_position();
    // The casts to short keep the sign, since a monitor left of or above the primary one has
    // negative coordinates: a low word of 0xFF38 is -200, not 65336.
    return {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

// The flags are tested in order, with closing first, so a closing dialog never triggers a search
// or a replacement.
void handle_find_replace(App& app) {
    const DWORD flags = app.find_replace.Flags;
    HWND editor = app.controls.get(control::editor);
    const std::wstring replace(app.replace_text, wcsnlen(app.replace_text, 256));
    const std::string replacement = narrow(replace);
    if (flags & FR_DIALOGTERM) {
        app.find_dialog = nullptr;
    } else if (flags & FR_REPLACEALL) {
        // Starts at the beginning of the text, so matches before the caret are replaced too.
        CHARRANGE start{0, 0};
        SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
        int replaced = 0;
        for (int i = 0; i < kMaxReplacements; ++i) {
            if (!find_next(app.find_replace, app.find_text, editor, true)) break;
            replace_selection(editor, replacement, true);
            ++replaced;
        }
        // Marked once after the loop rather than for each replacement, and not at all when nothing
        // matched, so a fruitless Replace All does not make the document count as edited.
        if (replaced > 0) mark_document_edited(app);
    } else if (flags & FR_REPLACE) {
        CHARRANGE selection{};
        SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
        // With an empty selection nothing is replaced and the command just searches. Each later
        // press replaces the selected match and moves to the next one.
        if (selection.cpMax != selection.cpMin) {
            replace_selection(editor, replacement, true);
            mark_document_edited(app);
        }
        (void)find_next(app.find_replace, app.find_text, editor, true);
    } else if (flags & FR_FINDNEXT) {
        (void)find_next(app.find_replace, app.find_text, editor, (flags & FR_DOWN) != 0);
    }
    // Runs for every notification, so after the dialog closes the message loop gets null and stops
    // offering messages to a window that is going away.
    set_find_dialog_window(app.find_dialog);
}
