// The main window's child controls as a table (class, text, style, id, parent, accessible Name
// and AutomationId), their ids by name, and the windows made from it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "ui/theme.h"

/// The id of every child control of the main window (the rebar and toolbar included), by name.
namespace control {
enum Id : int {
    rebar = 100,
    toolbar = 101,
    status_bar = 102,
    status_message = 1102,
    preview_status = 1103,
    item_count = 1104,
    banner = 103,
    banner_text = 104,
    banner_action = 105,
    banner_dismiss = 106,
    sidebar = 110,
    sidebar_tabs = 111,
    folder_tree = 112,
    favorites_list = 113,
    recents_list = 114,
    items_panel = 120,
    filter_label = 121,
    filter_combo = 122,
    item_list = 123,
    complete_with_ai = 165,
    check_progress = 166,
    check_folder = 167,
    items_divider = 3011,
    document_panel = 130,
    document_tabs = 131,
    item_id = 132,
    item_title = 133,
    status_label = 134,
    status_combo = 135,
    priority_label = 136,
    priority_combo = 137,
    approval = 138,
    progress = 139,
    page_tabs = 140,
    editor = 141,
    empty_message = 143,
    webview_link = 144,
    preview_splitter = 193,
    editor_actions = 3000,
    attach_image = 3001,
    attach_zip = 3002,
    attach_office = 3003,
    attach_pdf = 3004,
    attach_markdown = 3005,
    attach_log = 3006,
    expand_spec = 3007,
    editor_actions_separator = 3008,
    editor_actions_divider = 3009,
    attachments_panel = 159,
    attachment_list = 150,
    add_attachment = 151,
    open_attachment = 152,
    reveal_attachment = 153,
    insert_link = 154,
    edit_description = 155,
    rename_attachment = 156,
    remove_attachment = 157,
    attachments_hint = 158,
    assistant_panel = 160,
    model_header = 161,
    web_toggle = 162,
    cost = 163,
    new_chat = 164,
    transcript = 168,
    message_box = 169,
    send = 170,
    stop = 173,
    retry = 174,
    error_link = 175,
    no_key_text = 176,
    key_link = 177,
    key_edit = 178,
    save_key = 179,
    assistant_heading = 180,
    submit_answers = 181,
    composer_caption = 183,
    sidebar_splitter = 190,
    list_splitter = 191,
    assistant_splitter = 192,
    composer_splitter = 194,
    /// The last id of the assistant panel's own range (161 on).
    assistant_last = 182,
    /// The question blocks' controls: 20 ids per block from the first.
    question_first = 2000,
    question_last = 2999,
};
}  // namespace control

enum class ControlKind { Panel, Child, TabStrip, Splitter, ComposerSplitter, Tooltip };

/// One row of the table. `parent` is a control id, 0 for the main window. An empty `name` with
/// an `automation_id` sets only the AutomationId; both empty set neither.
struct ControlSpec {
    ControlKind kind;
    const wchar_t* class_name;
    std::string_view text;
    DWORD style;
    int id;
    int parent;
    PanelKind panel = PanelKind::Window;
    std::string_view name = {};
    std::string_view automation_id = {};
    bool hidden = false;
};

/// One attach button: its id, label, AutomationId, file kind, extensions, icon and folder.
struct AttachKindRow {
    int id;
    std::string_view label;
    std::string_view automation_id;
    std::string_view kind_name;
    std::span<const std::string_view> extensions;
    std::uint8_t icon;
    std::string_view folder;
};

/// Every child control in creation order (the rebar and toolbar come before it).
std::span<const ControlSpec> main_control_table();
/// The six attach buttons in id order.
std::span<const AttachKindRow> attach_kind_rows();
/// An attach button's tip and accessible Help: the label, up to eight extensions and the folder.
std::string attach_tip(const AttachKindRow& row);
/// The AutomationId a panel gets from its Name: the Name without blanks.
std::string panel_automation_id(std::string_view name);

/// Where the links of the panels lead.
inline constexpr std::string_view webview2_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view api_key_page = "https://openrouter.ai/keys";
/// The SysLink markup of the WebView2 link and of the key link, and the key link's Name.
std::string webview_link_markup();
std::string key_link_markup();
std::string key_link_name();

/// The windows made from the table, by control id, plus the three tooltips that have none.
struct MainControls {
    std::map<int, HWND> by_id;
    HWND items_tooltip = nullptr;
    HWND editor_actions_tooltip = nullptr;
    HWND assistant_tooltip = nullptr;
    /// The control's window; null when it wasn't created.
    HWND get(int id) const;
};

/// The rebar (100) and its toolbar (101).
struct ToolbarWindows {
    HWND rebar = nullptr;
    HWND toolbar = nullptr;
};
