/*
 * Creates the main window's child controls and gives them their starting settings.
 * create_main_controls walks the control table in order, making one window per row and recording
 * it by id, so that later rows can name earlier ones as their parent. Tooltips are kept in fields
 * of their own instead. Once every row is done, apply_settings looks the controls up by id and
 * adds columns, list entries, text limits and tips. Panels and splitters start with no size and
 * get one only from a later layout.
 */
#include "shell/controls.h"

#include <commctrl.h>
#include <richedit.h>

#include <array>

#include "ai/model_choice.h"
#include "assistant/assistant_composer.h"
#include "base/utf16.h"
#include "plan/items.h"
#include "state/control_table.h"
#include "ui/icons.h"
#include "ui/win32.h"
#include "views/editor.h"
#include "views/tabs.h"

namespace {

// The accessibility property under which each attach button also carries its tooltip text.
constexpr GUID kAccHelpProperty = {
    0xc831e11f, 0x44db, 0x4a99, {0x97, 0x68, 0xcb, 0x8f, 0x97, 0x8b, 0x72, 0x31}};

// The width is unscaled; add_columns passes it through scale_px.
struct Column {
    std::string_view title;
    int width;
};
// The position here becomes the column index in the list: ID is 0 and Progress is 5.
constexpr std::array<Column, 6> kItemColumns = {{{"ID", 170},
                                                 {"Title", 240},
                                                 {"Status", 96},
                                                 {"Priority", 72},
                                                 {"Approved", 76},
                                                 {"Progress", 70}}};
constexpr std::array<Column, 5> kAttachmentColumns = {
    {{"Name", 230}, {"Kind", 90}, {"Size", 80}, {"Added", 96}, {"Description", 260}}};

template <std::size_t N>
void add_columns(HWND list, const std::array<Column, N>& columns) {
    for (std::size_t i = 0; i < N; ++i) {
        // The title needs its own buffer because pszText points to writable text; the list view
        // copies it during the call.
        std::wstring title = widen(columns[i].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title.data();
        column.cx = scale_px(columns[i].width);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

// The results are views into the given text, which must outlive them. A final line feed adds no
// empty entry, so "a\nb\n" gives two lines, while "a\n\nb" keeps the empty one in the middle.
// Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto at = text.find('\n');
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

void add_combo_items(HWND combo, const std::vector<std::string_view>& items) {
    for (std::string_view item : items) {
        const std::wstring text = widen(item);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

// Runs after all controls have been created, since it reaches across panels by id.
void apply_settings(MainControls& c) {
    HWND tree = c.get(control::folder_tree);
    SendMessageW(tree, TVM_SETEXTENDEDSTYLE, TVS_EX_DOUBLEBUFFER, TVS_EX_DOUBLEBUFFER);
    const std::array<std::pair<int, std::string_view>, 3> action_tips = {
        {{control::complete_with_ai, "Complete with AI"},
         {control::check_progress, "Check Progress"},
         {control::check_folder, "Check Folder"}}};
    for (const auto& [id, tip] : action_tips)
        add_tooltip(c.items_tooltip, c.get(control::items_panel), c.get(id), tip);
    HWND list = c.get(control::item_list);
    // A zero mask makes the list view take the whole value as its extended style, not just
    // selected bits.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    add_columns(list, kItemColumns);
    // The order must match filter_from_combo_index, which reads 1 as Open and 2 as Done; index 0
    // is All.
    add_combo_items(c.get(control::filter_combo), split_lines("All items\nOpen items\nDone items"));
    SendMessageW(c.get(control::filter_combo), CB_SETCURSEL, 0, 0);
    add_combo_items(c.get(control::priority_combo), default_priorities());
    if (HWND editor = c.get(control::editor)) {
        // Raises the rich edit control's small default limit to 67,108,864 characters.
        SendMessageW(editor, EM_EXLIMITTEXT, 0, 0x4000000);
        // Without a target device, a line width of 0 wraps text at the window's edge.
        SendMessageW(editor, EM_SETTARGETDEVICE, 0, 0);
        SendMessageW(editor, EM_AUTOURLDETECT, FALSE, 0);
        SendMessageW(editor, EM_SETUNDOLIMIT, 200, 0);
        // A rich edit control sends its parent no change or scroll notifications until they are
        // asked for here; the EditorChanged and EditorScrolled routes depend on them.
        SendMessageW(editor, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SCROLL);
        SetWindowSubclass(editor, editor_subclass_proc, kEditorSubclass, 0);
        apply_editor_theme(editor);
    }
    IAccPropServices* service = accessibility_service();
    for (const AttachKindRow& row : attach_kind_rows()) {
        const std::string tip = attach_tip(row);
        add_tooltip(c.editor_actions_tooltip, c.get(control::editor_actions), c.get(row.id), tip);
        // When the accessibility service is unavailable, only this property is left out; the
        // tooltips still work.
        if (service && c.get(row.id))
            set_hwnd_prop_str(service, c.get(row.id), kAccHelpProperty, tip);
    }
    HWND attachments = c.get(control::attachment_list);
    SendMessageW(attachments, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    add_columns(attachments, kAttachmentColumns);
    if (HWND transcript = c.get(control::transcript)) {
        SendMessageW(transcript, EM_EXLIMITTEXT, 0, 0x1000000);
        SendMessageW(transcript, EM_SETTARGETDEVICE, 0, 0);
        // Unlike the editor, the transcript detects web addresses in its text.
        SendMessageW(transcript, EM_AUTOURLDETECT, TRUE, 0);
    }
    SetWindowLongPtrW(c.get(control::composer_splitter), GWLP_USERDATA, 1);
    SendMessageW(c.get(control::message_box), EM_LIMITTEXT, 0, 0);
    install_composer_subclass(c.get(control::message_box));

    HWND assistant = c.get(control::assistant_panel);
    // The assistant panel owns this popup, so it is destroyed along with the panel. TTS_ALWAYSTIP
    // shows tips even while the window is inactive, and TTS_NOPREFIX keeps ampersands in the text.
    c.assistant_tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, assistant, nullptr, module_handle(), nullptr);
    if (c.assistant_tooltip) {
        // Setting a maximum width is what lets a tooltip break long text over several lines.
        SendMessageW(c.assistant_tooltip, TTM_SETMAXTIPWIDTH, 0, scale_px(420));
        // Keeps a tip up for 30 seconds, as these texts are longer than a button's name.
        SendMessageW(c.assistant_tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
        add_tooltip(c.assistant_tooltip, assistant, c.get(control::model_header),
                    auto_choice_explanation());
        add_tooltip(c.assistant_tooltip, assistant, c.get(control::send),
                    "Send (Ctrl+Enter). Return also sends; Shift+Return or Alt+Return starts a "
                    "new line.");
        add_tooltip(c.assistant_tooltip, assistant, c.get(control::composer_splitter),
                    "Drag to resize the message box. Double-click for the default height.");
    }
}

}  // namespace

// WS_EX_CONTROLPARENT lets the Tab key move into the panel's children, and the id travels in the
// menu parameter, as Windows expects for child windows.
HWND create_panel(HWND parent, int id, PanelKind kind, std::string_view name) {
    HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, L"QuorbelPanel", L"",
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                                 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 module_handle(), nullptr);
    if (!panel) return nullptr;
    // The kind is stored only after creation, so messages sent during CreateWindowExW arrive
    // before it is set.
    SetWindowLongPtrW(panel, GWLP_USERDATA, static_cast<LONG_PTR>(kind));
    set_accessible_name(panel, name, panel_automation_id(name));
    return panel;
}

HWND create_splitter(HWND parent, int id) {
    HWND splitter = create_child(L"QuorbelSplitter", "", 0, 0, parent, id);
    // All splitters share one name, so the id makes the automation id distinct: id 12 gives
    // "Splitter12".
    if (splitter) set_accessible_name(splitter, "Splitter", "Splitter" + std::to_string(id));
    return splitter;
}

MainControls create_main_controls(HWND main_window) {
    MainControls c;
    // Loading this library registers the rich edit window class, so it must come before the first
    // control that uses it. It has to stay loaded while such controls exist.
    LoadLibraryW(L"Msftedit.dll");
    for (const ControlSpec& spec : main_control_table()) {
        // A parent of 0 means the main window. Any other parent must stand earlier in the table,
        // or there is no window to find yet.
        HWND parent = spec.parent == 0 ? main_window : c.get(spec.parent);
        HWND window = nullptr;
        switch (spec.kind) {
            case ControlKind::Panel:
                window = create_panel(parent, spec.id, spec.panel, spec.name);
                break;
            case ControlKind::Splitter:
                window = create_splitter(parent, spec.id);
                break;
            // Tooltips skip the recording below. A row whose parent isn't the items panel fills
            // editor_actions_tooltip, so a further tooltip row would overwrite that field.
            case ControlKind::Tooltip:
                (spec.parent == control::items_panel ? c.items_tooltip : c.editor_actions_tooltip) =
                    create_tooltip(parent);
                continue;
            case ControlKind::TabStrip: {
                window = create_tab_strip(parent, spec.id, spec.id == control::document_tabs,
                                          spec.name, spec.automation_id);
                std::vector<std::string> labels;
                for (std::string_view label : split_lines(spec.text)) labels.emplace_back(label);
                sync_tab_strip(window, labels, 0);
                break;
            }
            case ControlKind::ComposerSplitter:
            case ControlKind::Child: {
                std::string text(spec.text);
                if (spec.id == control::webview_link) text = webview_link_markup();
                if (spec.id == control::key_link) text = key_link_markup();
                // This compares characters exactly, so the table must spell the class name in
                // capitals for the combo box to start without the row's text.
                const bool combo = spec.class_name == std::wstring_view(L"COMBOBOX");
                window = create_child(spec.class_name, combo ? "" : text, spec.style, 0, parent,
                                      spec.id);
                // This leaves only the switch: the null window isn't recorded, and the loop goes
                // on with the next row.
                if (!window) break;
                // The key link takes its accessible name from key_link_name, not from the table. A
                // control without a name still gets its automation id if it has one.
                if (spec.id == control::key_link)
                    set_accessible_name(window, key_link_name(), spec.automation_id);
                else if (!spec.name.empty())
                    set_accessible_name(window, spec.name, spec.automation_id);
                else if (!spec.automation_id.empty())
                    set_automation_id(window, spec.automation_id);
                break;
            }
        }
        if (window) {
            c.by_id[spec.id] = window;
            if (spec.hidden) ShowWindow(window, SW_HIDE);
        }
    }
    apply_settings(c);
    return c;
}
