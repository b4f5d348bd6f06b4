// The main window's child controls as a table (class, text, style, id, parent, accessible Name
// and AutomationId) and their creation in table order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "ui/theme.h"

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
    std::string_view name;
    std::string_view automation_id;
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

/// Creates every control of the table under `main_window` with its settings; a control that
/// can't be created stays null.
MainControls create_main_controls(HWND main_window);
/// A QuorbelPanel child whose window data is `kind`, named `name` (AutomationId without blanks).
HWND create_panel(HWND parent, int id, PanelKind kind, std::string_view name);
/// A QuorbelSplitter child named "Splitter" with the AutomationId "Splitter" and its id.
HWND create_splitter(HWND parent, int id);
