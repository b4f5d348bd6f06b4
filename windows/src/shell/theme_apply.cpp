/*
 * Brings the main window's controls in line with the current theme, and finds controls by
 * automation id through the control table. One pass sets the common font first, then visual
 * styles, colours, icons and special fonts control by control, and repaints everything at the end.
 * Controls that don't exist are skipped, so the pass can run with only some of them created. The
 * order matters: later steps override or rely on earlier ones.
 */
#include "shell/theme_apply.h"

#include <windows.h>

#include <commctrl.h>
#include <richedit.h>
#include <uxtheme.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assistant/assistant_composer.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_transcript.h"
#include "shell/app.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/menus.h"
#include "shell/toolbar.h"
#include "state/control_table.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/docs.h"
#include "views/editor.h"
#include "views/preview.h"
#include "views/sidebar.h"
#include "webview/webview.h"

namespace {

using K = ControlThemeKind;

// Column widths in order, before scale_px adapts them; each array's length also sets how many
// columns list_view_look sizes.
constexpr std::array<int, 6> kItemColumnWidths = {170, 240, 96, 72, 76, 70};
constexpr std::array<int, 5> kAttachmentColumnWidths = {230, 90, 80, 96, 260};

BOOL CALLBACK set_font_proc(HWND child, LPARAM font) {
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    // TRUE keeps the enumeration going; FALSE would leave the remaining children in their old
    // font.
    return TRUE;
}

// Id 0 stands for an unknown name, so both a misspelt name and a control not yet created give
// null, and the helpers below then do nothing.
HWND control_named(const App& app, std::string_view automation_id) {
    const int id = control_id_for(automation_id);
    return id ? app.controls.get(id) : nullptr;
}

void look(const App& app, std::string_view automation_id, ControlThemeKind kind) {
    if (const HWND window = control_named(app, automation_id)) apply_control_theme(window, kind);
}

void icon(const App& app, std::string_view automation_id, std::uint8_t icon_index) {
    if (const HWND window = control_named(app, automation_id))
        set_button_image(window, small_icon_bitmap(icon_index));
}

void font(const App& app, std::string_view automation_id, const Font& which) {
    if (const HWND window = control_named(app, automation_id))
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(which.get()), TRUE);
}

template <std::size_t N>
void list_view_look(const App& app, std::string_view automation_id,
                    const std::array<int, N>& widths, const Palette& palette) {
    const HWND list = control_named(app, automation_id);
    if (!list) return;
    apply_control_theme(list, K::Explorer);
    // The header is a separate child window of the list, with its own visual style and its own
    // repaint.
    if (const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0))) {
        apply_control_theme(header, K::ItemsView);
        draw_list_header_in_palette(list);
        InvalidateRect(header, nullptr, TRUE);
    }
    // A list view keeps the colour behind its text apart from its background; setting only one
    // would leave boxes of the old colour around the items.
    SendMessageW(list, LVM_SETBKCOLOR, 0, palette.panel);
    SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, palette.panel);
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, palette.text);
    // Widths are set afresh on each pass, so a column the user has dragged returns to its table
    // width when the theme is applied.
    for (std::size_t i = 0; i < N; ++i)
        SendMessageW(list, LVM_SETCOLUMNWIDTH, i, scale_px(widths[i]));
}

void theme_rebar(HWND rebar, const Palette& palette, bool dark) {
    if (!rebar) return;
    if (dark)
        // Blanks, not empty names: Wine's uxtheme takes an empty name for no name at all and
        // keeps the rebar's light visual style; Windows turns the style off for either.
        SetWindowTheme(rebar, L" ", L" ");
    else
        SetWindowTheme(rebar, nullptr, nullptr);
    SendMessageW(rebar, RB_SETBKCOLOR, 0, palette.window);
    SendMessageW(rebar, RB_SETTEXTCOLOR, 0, palette.text);
}

void replace_menu_bar(App& app) {
    HMENU next = build_menu_bar(app.prefs.recents);
    // If the new bar can't be built, the old one stays in place and in use.
    if (!next) return;
    HMENU old = app.menu_bar;
    SetMenu(app.main_window, next);
    app.menu_bar = next;
    // SetMenu doesn't free the menu it replaces, so the old one is destroyed here, and only once
    // the window has let go of it.
    if (old && old != next) DestroyMenu(old);
}

void theme_sidebar(App& app, const Palette& palette) {
    if (const HWND tree = control_named(app, "FolderTree")) {
        apply_control_theme(tree, K::Explorer);
        SendMessageW(tree, TVM_SETBKCOLOR, 0, palette.sidebar);
        SendMessageW(tree, TVM_SETTEXTCOLOR, 0, palette.text);
        SendMessageW(tree, TVM_SETITEMHEIGHT, scale_px(26), 0);
        ImageList icons(build_tree_icons());
        SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(icons.get()));
        // The tree view doesn't own its image list, so the app keeps it alive. Storing it after
        // TVM_SETIMAGELIST means the tree already uses the new list when the previous one is
        // replaced.
        app.tree_images = std::move(icons);
    }
    for (std::string_view name : {"FavoritesList", "RecentsList"}) {
        if (const HWND list = control_named(app, name)) {
            apply_control_theme(list, K::Explorer);
            SendMessageW(list, LB_SETITEMHEIGHT, 0, scale_px(24));
        }
    }
}

// The question blocks on show when the theme changes; new ones get their looks when made.
void theme_questions(const App& app) {
    if (!app.questions) return;
    for (const QuestionControls& block : app.questions->blocks) {
        for (const HWND option : block.option_buttons) apply_control_theme(option, K::Plain);
        if (block.group_box) apply_control_theme(block.group_box, K::Plain);
        if (block.other_radio) apply_control_theme(block.other_radio, K::Plain);
        if (block.other_edit) apply_control_theme(block.other_edit, K::Field);
    }
}

void theme_transcript(const App& app, const Palette& palette) {
    const HWND transcript = control_named(app, "Transcript");
    if (!transcript) return;
    SendMessageW(transcript, EM_SETBKGNDCOLOR, 0, palette.edit);
    // SCF_DEFAULT changes the control's default format rather than the current selection's.
    CHARFORMAT2W format = transcript_char_format(palette.text, false, false);
    SendMessageW(transcript, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
}

}  // namespace

int control_id_for(std::string_view automation_id) {
    for (const ControlSpec& spec : main_control_table())
        if (spec.automation_id == automation_id) return spec.id;
    return 0;
}

// The ids are gathered on the first call and kept for the life of the program, so the returned
// span stays valid, but later changes to the table wouldn't show. The class name must match
// "BUTTON" exactly, capitals included.
std::span<const int> attachment_page_button_ids() {
    static const std::vector<int> ids = [] {
        std::vector<int> found;
        for (const ControlSpec& spec : main_control_table())
            if (spec.parent == control::attachments_panel && spec.class_name &&
                std::wstring_view(spec.class_name) == L"BUTTON")
                found.push_back(spec.id);
        return found;
    }();
    return ids;
}

void apply_theme_to_children(App& app) {
    const Theme& theme = current_theme();
    const Palette& palette = theme.palette;
    const HWND main = app.main_window;

    // Comes first because it reaches every descendant window, nested ones too; the heading,
    // semibold and small fonts set further down would otherwise be overwritten.
    EnumChildWindows(main, set_font_proc, reinterpret_cast<LPARAM>(theme.ui_font.get()));
    theme_rebar(app.bars.rebar, palette, theme.dark);
    if (app.bars.toolbar) {
        // The images go in before TB_AUTOSIZE, so the toolbar works out its size with the new ones
        // in place; the rebar band is fitted to it near the end.
        toolbar_image_lists(app.bars.toolbar);
        SendMessageW(app.bars.toolbar, TB_AUTOSIZE, 0, 0);
    }
    replace_menu_bar(app);

    look(app, "BannerAction", K::Explorer);
    look(app, "BannerDismiss", K::Explorer);
    theme_sidebar(app, palette);

    // Each pair is a control and its icon index: "CheckProgress", for example, gets the Explorer
    // style and then icon 20.
    for (auto [name, index] : {std::pair<std::string_view, std::uint8_t>{"CompleteWithAI", 7},
                               {"CheckProgress", 20},
                               {"CheckFolder", 20}}) {
        look(app, name, K::Explorer);
        icon(app, name, index);
    }

    list_view_look(app, "ItemList", kItemColumnWidths, palette);
    look(app, "ItemFilter", K::Field);
    look(app, "StatusCombo", K::Field);
    look(app, "PriorityCombo", K::Field);
    look(app, "Editor", K::Explorer);
    if (const HWND editor = app.controls.get(control::editor)) {
        apply_editor_theme(editor);
        // Highlighting is redone after the editor's theme is applied, and only when a document is
        // open.
        if (app.current_document) highlight_document(app);
    }
    font(app, "ItemTitle", theme.heading_font);
    font(app, "ItemId", theme.ui_semibold_font);

    for (auto [name, index] : {std::pair<std::string_view, std::uint8_t>{"AttachImage", 23},
                               {"AttachZip", 24},
                               {"AttachOffice", 25},
                               {"AttachPdf", 26},
                               {"AttachMarkdown", 28},
                               {"AttachLog", 27},
                               {"ExpandSpec", 7}}) {
        look(app, name, K::Explorer);
        icon(app, name, index);
    }

    list_view_look(app, "AttachmentList", kAttachmentColumnWidths, palette);
    // Covers the page's buttons by their place in the table, so one added there is styled without
    // being named here; the icons above still go by name.
    for (const int id : attachment_page_button_ids())
        if (const HWND button = app.controls.get(id)) apply_control_theme(button, K::Explorer);

    for (std::string_view name :
         {"NewChat", "NoKeySave", "Retry", "Send", "Stop", "SubmitAnswers", "WebToggle"})
        look(app, name, K::Explorer);
    look(app, "NoKeyEdit", K::Field);
    look(app, "AssistantInput", K::Explorer);
    look(app, "Transcript", K::Explorer);
    font(app, "AssistantTitle", theme.ui_semibold_font);
    font(app, "ModelHeader", theme.small_font);
    font(app, "ComposerCaption", theme.small_font);
    for (auto [name, index] : {std::pair<std::string_view, std::uint8_t>{"Send", 9},
                               {"Stop", 10},
                               {"NewChat", 0},
                               {"Retry", 20},
                               {"NoKeySave", 12}})
        icon(app, name, index);
    theme_transcript(app, palette);
    theme_questions(app);
    // The preview exists only once its controller does; its background is set before the page is
    // rendered again.
    if (app.preview_controller) {
        set_preview_background(*app.preview_controller, theme.dark);
        render_preview(app);
    }
    if (const HWND composer = control_named(app, "AssistantInput"))
        update_composer_scrollbar(composer);
    refresh_key_state(app);

    if (app.bars.rebar && app.bars.toolbar) size_toolbar_band(app.bars.rebar, app.bars.toolbar);
    // Left until the icon calls above have given the buttons their new images, so none of them is
    // still being switched over when the retired bitmaps go.
    delete_retired_icon_bitmaps();
    InvalidateRect(main, nullptr, TRUE);
    // Invalidating the main window alone wouldn't reach its children or the frame; RDW_ALLCHILDREN
    // and RDW_FRAME include both, and RDW_ERASE has the backgrounds painted again in the new
    // colours.
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}
