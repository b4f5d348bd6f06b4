/*
 * Builds the main toolbar from one table of rows and keeps its buttons in step with the
 * application's state. `create_toolbar` makes the windows, sets the image lists, adds a button per
 * row and then puts the toolbar into the rebar's band. Afterwards `toolbar_state` works out the
 * enabled and pressed flags without touching a window, and `apply_toolbar_state` sends them. The
 * table's row order ties the parts together: the image lists and the buttons' image indexes both
 * come from walking it.
 */
#include "shell/toolbar.h"

#include <commctrl.h>

#include <string>

#include "base/utf16.h"
#include "state/commands.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

// Source, Split and Preview stand side by side because a check group is a run of adjacent buttons,
// of which one is pressed at a time. A new row that isn't a separator also needs an entry in
// `toolbar_state`, whose array holds eight, to have its state updated.
const std::array<ToolbarButtonSpec, 12> kButtons = {{
    {"New", BTNS_WHOLEDROPDOWN, command::new_menu, 0},
    {"", BTNS_SEP, 0, kNoIcon},
    {"Approve", BTNS_BUTTON, command::approve_toggle, 1},
    {"Verify", BTNS_BUTTON, command::mark_verified, 2},
    {"", BTNS_SEP, 0, kNoIcon},
    {"Source", BTNS_CHECKGROUP, command::view_source, 3},
    {"Split", BTNS_CHECKGROUP, command::view_split, 4},
    {"Preview", BTNS_CHECKGROUP, command::view_preview, 5},
    {"", BTNS_SEP, 0, kNoIcon},
    {"Hide Done", BTNS_CHECK, command::hide_done, 6},
    {"", BTNS_SEP, 0, kNoIcon},
    {"Assistant", BTNS_CHECK, command::assistant, 7},
}};

}  // namespace

std::span<const ToolbarButtonSpec> toolbar_table() {
    return kButtons;
}

ToolbarState toolbar_state(const CommandInputs& in) {
    ToolbarState state{};
    // An open item file or a document that is neither item nor spec enables Approve; without a
    // document, or with a spec, only a selected row does.
    const bool approved = in.document_is_item && in.item_approved;
    const bool approve_enabled = (in.document_open && !in.document_is_spec) || in.list_selection;
    state.approve_label = approved ? "Approved" : "Approve";
    state.buttons = {{
        {command::new_menu, in.repo_open, false},
        {command::approve_toggle, approve_enabled, approved},
        {command::mark_verified, in.repo_open, false},
        {command::view_source, true, in.view == ViewMode::Source},
        {command::view_split, true, in.view == ViewMode::Split},
        {command::view_preview, true, in.view == ViewMode::Preview},
        {command::hide_done, in.repo_open, in.filter == ItemFilter::Open},
        {command::assistant, true, in.assistant_visible},
    }};
    // The enum's value doubles as the combo's entry index, so both must keep the same order.
    state.filter_index = static_cast<int>(in.filter);
    return state;
}

void toolbar_image_lists(HWND toolbar) {
    if (!toolbar || !detect_icon_font()) return;
    const int size = scale_px(20);
    for (bool disabled : {false, true}) {
        HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, 12, 0);
        if (!list) continue;
        const IconColor color = icon_color(disabled);
        for (const ToolbarButtonSpec& row : kButtons) {
            if (row.icon == kNoIcon) continue;
            HBITMAP bitmap = icon_bitmap(row.icon, size, color.color, color.alpha);
            if (bitmap) {
                ImageList_Add(list, bitmap, nullptr);
            } else {
                // A bitmap that couldn't be made still takes a slot. Without the placeholder the
                // later images would move down by one: if icon 2 were missing, Source would show
                // Split's image.
                Bitmap empty(CreateBitmap(size, size, 1, 32, nullptr));
                ImageList_Add(list, empty.get(), nullptr);
            }
        }
        const UINT message = disabled ? TB_SETDISABLEDIMAGELIST : TB_SETIMAGELIST;
        auto old = reinterpret_cast<HIMAGELIST>(
            SendMessageW(toolbar, message, 0, reinterpret_cast<LPARAM>(list)));
        // The toolbar doesn't destroy its image lists. The message hands back the list it
        // replaced, null on the first call, and that one is freed here.
        if (old && old != list) ImageList_Destroy(old);
    }
}

void size_toolbar_band(HWND rebar, HWND toolbar) {
    if (!rebar || !toolbar) return;
    const int button_height = HIWORD(SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0));
    SIZE ideal{};
    SendMessageW(toolbar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
    const auto bands = SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0);
    // Index 0 is deleted each time because the remaining bands move down; with two bands, index 1
    // would no longer exist on the second pass.
    for (LRESULT i = 0; i < bands; ++i) SendMessageW(rebar, RB_DELETEBAND, 0, 0);
    REBARBANDINFOW band{};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
    band.fStyle = RBBS_NOGRIPPER | RBBS_TOPALIGN;
    band.hwndChild = toolbar;
    band.cxMinChild = ideal.cx;
    band.cx = ideal.cx;
    band.cyMinChild = button_height + scale_px(6);
    SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

ToolbarWindows create_toolbar(HWND parent) {
    ToolbarWindows w;
    w.rebar = create_child(REBARCLASSNAMEW, "", 0x600024C, 0, parent, 100);
    if (w.rebar) set_accessible_name(w.rebar, "Toolbar area", "Rebar");
    w.toolbar = create_child(TOOLBARCLASSNAMEW, "", 0x994C, 0, w.rebar ? w.rebar : parent, 101);
    if (!w.toolbar) return w;
    set_accessible_name(w.toolbar, "Toolbar", "Toolbar");
    // The toolbar must know the structure's size before any button is added.
    SendMessageW(w.toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(w.toolbar, TB_SETEXTENDEDSTYLE, 0, 0x81);
    toolbar_image_lists(w.toolbar);
    SendMessageW(w.toolbar, TB_SETPADDING, 0, MAKELPARAM(scale_px(12), scale_px(8)));
    const bool icons = detect_icon_font().has_value();
    int icon_count = 0;
    for (const ToolbarButtonSpec& row : kButtons) {
        TBBUTTON button{};
        button.iString = -1;
        if (!row.label.empty()) {
            std::wstring text = widen(row.label);
            // TB_ADDSTRINGW reads a list of strings that ends with an empty one, so the text needs
            // two terminators: this one and `c_str`'s own.
            text.push_back(L'\0');
            button.iString =
                SendMessageW(w.toolbar, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        if (row.style == BTNS_SEP) {
            // For a separator this field is its width in pixels, not an image index.
            button.iBitmap = scale_px(8);
            button.fsStyle = BTNS_SEP;
        } else {
            // Counts images in the order `toolbar_image_lists` adds them, skipping separators:
            // counted from 0, Source is row 5 but image 3.
            button.iBitmap = icons && row.icon != kNoIcon ? icon_count++ : I_IMAGENONE;
            button.fsStyle = static_cast<BYTE>(row.style | BTNS_AUTOSIZE | BTNS_SHOWTEXT);
        }
        button.idCommand = row.command;
        button.fsState = TBSTATE_ENABLED;
        SendMessageW(w.toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    }
    SendMessageW(w.toolbar, TB_AUTOSIZE, 0, 0);
    size_toolbar_band(w.rebar, w.toolbar);
    return w;
}

void apply_toolbar_state(HWND toolbar, HWND filter_combo, const ToolbarState& state) {
    if (toolbar) {
        for (const ToolbarButtonState& b : state.buttons) {
            const BYTE flags =
                (b.enabled ? TBSTATE_ENABLED : 0) | (b.pressed ? TBSTATE_CHECKED : 0);
            // TB_SETSTATE replaces the whole state, so both flags go in one message; sending one
            // alone would clear the other.
            SendMessageW(toolbar, TB_SETSTATE, b.command, MAKELPARAM(flags, 0));
        }
        std::wstring label = widen(state.approve_label);
        TBBUTTONINFOW info{};
        info.cbSize = sizeof(info);
        info.dwMask = TBIF_TEXT;
        info.pszText = label.data();
        SendMessageW(toolbar, TB_SETBUTTONINFOW, command::approve_toggle,
                     reinterpret_cast<LPARAM>(&info));
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so this doesn't come back as a choice by the user.
    if (filter_combo && SendMessageW(filter_combo, CB_GETCURSEL, 0, 0) != state.filter_index)
        SendMessageW(filter_combo, CB_SETCURSEL, state.filter_index, 0);
}
