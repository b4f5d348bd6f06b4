// The assistant panel: its commands and requests, the model header, the web toggle, the key
// entry, the enablement of every assistant control, its links and its layout.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/model_choice.h"

struct App;
class Assistant;

/// What enablement depends on.
struct AssistantControlInputs {
    bool has_assistant = false;
    bool has_key = false;
    bool busy = false;
    bool repo_open = false;
    bool document_open = false;
    bool document_is_spec = false;
};

/// The enabled and shown states of the assistant's controls in the window.
struct AssistantControlStates {
    bool complete_with_ai = false;
    bool check_progress = false;
    bool check_folder = false;
    bool send_enabled = false;
    bool send_shown = false;
    bool stop_shown = false;
    bool new_chat = false;
    bool attach = false;
    bool expand_spec = false;

    bool operator==(const AssistantControlStates&) const = default;
};
AssistantControlStates assistant_control_states(const AssistantControlInputs& in);

/// What the requests need of the open document and the sidebar.
struct AssistantTarget {
    /// The current document, repository-relative.
    std::optional<std::string> document;
    bool document_is_spec = false;
    /// The plans folder of the current document when it is an item.
    std::optional<std::string> item_plans_folder;
    /// The sidebar's selection when it is a plans folder.
    std::optional<std::string> selected_plans_folder;
};
/// The open document and sidebar selection as the requests see them.
AssistantTarget assistant_target(const App& app);
/// The folder Check Folder checks: the selected plans folder, else the open item's; none.
std::optional<std::string> check_folder_target(const AssistantTarget& target);

/// The model header's text and tooltip.
struct ModelHeader {
    std::string label;
    std::string tooltip;

    bool operator==(const ModelHeader&) const = default;
};
/// From a resolved status, or without one from the model setting.
ModelHeader model_header(const std::optional<ModelStatus>& status, std::string_view model_setting);
/// The tooltip of a model picked in the settings.
std::string picked_model_tooltip();
/// The Expand Spec button's tooltip with and without a key.
std::string expand_spec_tooltip(bool has_key);

/// Shows `text` in the status bar for a while.
void assistant_status(App& app, std::string_view text);

/// WM_COMMAND of the panel's controls (ids 161 to 182 and 2000 to 2999); BN_CLICKED only.
void handle_assistant_command(App& app, int id, int code);
/// The shared start of every request; the assistant to start on, or null when refused.
const Assistant* prepare_run(App& app);
void send_composer_message(App& app);
void request_complete_with_ai(App& app);
void request_check_progress(App& app);
void request_check_folder(App& app);
void request_expand_spec(App& app);
/// Enablement and visibility of every assistant control.
void update_assistant_controls(App& app);
/// Recomputes whether a key is known; lays the panel out when that changed while it is shown.
void refresh_key_state(App& app);
void update_model_header(App& app, const std::optional<ModelStatus>& status);
void set_model_header(App& app, std::string_view label, std::string_view tooltip);
/// Brings the assistant up to date after Settings › AI were applied.
void apply_ai_settings(App& app);
/// The href of a SysLink notification's item, at most 2,084 characters.
std::string link_href(const NMLINK& link);
/// What a click on a panel link does: the error link's "settings" opens Settings, an https
/// address opens in the browser, anything else does nothing.
enum class LinkAction { None, Settings, Open };
LinkAction assistant_link_action(int id, std::string_view href);
/// A link of the panel (the error link 175 or the key link 177) was clicked.
void handle_assistant_link(App& app, int id, std::string_view href);
void layout_assistant_panel(App& app);
