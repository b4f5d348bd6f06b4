// The modal Settings sheet with its AI and General pages: the decisions behind the pages' fields
// as plain functions, and the Win32 side that builds the pages and applies them.
#pragma once

#include <windows.h>

#include <prsht.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/models.h"
#include "ai/provider.h"
#include "plan/keystore.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "state/ui_events.h"
#include "ui/dialogs.h"

struct App;

/// The page's message for a worker's result (lParam owns a heap `WorkerResult`).
inline constexpr UINT kWorkerResultMessage = WM_APP + 4;

/// The pages' control ids.
// AI page.
inline constexpr int kKeyStatus = 100;
inline constexpr int kKeyEdit = 101;
inline constexpr int kSaveKey = 102;
inline constexpr int kRemoveKey = 103;
inline constexpr int kTestKey = 104;
inline constexpr int kKeyResult = 105;
inline constexpr int kAutoRadio = 106;
inline constexpr int kSpecificRadio = 107;
inline constexpr int kSearchEdit = 108;
inline constexpr int kModelList = 109;
inline constexpr int kWebAccess = 110;
inline constexpr int kInputWeight = 111;
inline constexpr int kOutputWeight = 112;
inline constexpr int kAutoRule = 113;
inline constexpr int kHeading = 114;
inline constexpr int kModelListStatus = 115;
inline constexpr int kModelIdEdit = 116;
inline constexpr int kModelIdLabel = 117;
inline constexpr int kInstructionHeading = 118;
inline constexpr int kInstructionEdit = 119;
inline constexpr int kInstructionNote = 120;
inline constexpr int kResetInstruction = 121;
// General page.
inline constexpr int kReopenLast = 200;
inline constexpr int kDefaultView = 201;

/// What both pages share while the sheet is open.
struct SettingsSheetState {
    std::string model = "auto";
    std::string expand_instruction;
    double blend_input_weight = 3.0;
    double blend_output_weight = 1.0;
    bool web_access = true;
    std::vector<ModelInfo> models;
    std::vector<std::size_t> shown_models;
    std::string view = "source";
    bool reopen_last_repo = true;
    bool applied = false;
};

/// The state for the stored settings and the window's preferences.
SettingsSheetState settings_sheet_state(const Settings& settings, const Prefs& prefs);

/// The key line of the AI page for a key status.
std::string key_status_text(const KeyStatus& status);
/// The same for the key as stored now.
std::string key_status_text();

/// A weight in shortest decimal form ("3" for 3.0).
std::string format_weight(double weight);
/// A weight typed into a box: the trimmed text as a finite decimal number that isn't negative.
std::optional<double> parse_weight(std::string_view text);
/// The weights applied from the two boxes: an unreadable box keeps its previous weight, and a
/// pair adding up to 0 or less becomes 3 and 1.
std::pair<double, double> applied_weights(double previous_input, double previous_output,
                                          std::string_view input_text,
                                          std::string_view output_text);
/// The instruction applied from its box: CR LF made LF, trimmed; the default when blank.
std::string applied_instruction(std::string_view box_text);

/// The list box's line for a model: name, id and both prices per million tokens.
std::string model_list_line(const ModelInfo& model);
/// The lines of the model list for a search.
struct ModelListView {
    std::vector<std::string> lines;
    /// Indices into the models, one per line.
    std::vector<std::size_t> shown;
    /// The line whose model id equals the configured model exactly.
    std::optional<std::size_t> configured_line;
};
/// The models whose id or name holds `search` regardless of case (all for an empty search).
ModelListView model_list_view(const std::vector<ModelInfo>& models, std::string_view search,
                              std::string_view configured_model);

/// What the AI page's model controls say when it applies.
struct ModelChoiceInput {
    /// The model id of the selected list line, if a line is selected.
    std::optional<std::string> selected_id;
    bool auto_checked = false;
    bool id_box_enabled = false;
    std::string id_box_text;
    std::string previous;
};
/// The model setting applied: the selected line, else "auto" with Auto checked, else a typed id
/// holding "/" (trimmed) from the enabled id box, else the previous setting.
std::string chosen_model(const ModelChoiceInput& input);

/// The status line after the model list loaded, and after it failed.
std::string model_list_loaded_text(std::size_t count);
std::string model_list_failed_text(std::string_view message);
/// The key test result line for a working key, and for a failure.
std::string key_test_text(const KeyReport& report);
std::string key_test_failed_text(std::string_view message);

/// The Default view combo's index for a view setting (Source for anything unknown), and back.
int view_combo_index(std::string_view view);
std::string view_from_combo_index(LRESULT index);

/// The two page templates and records a sheet needs for as long as it is open.
struct SettingsSheet {
    DialogTemplate ai_template;
    DialogTemplate general_template;
    std::array<PROPSHEETPAGEW, 2> pages{};
    PROPSHEETHEADERW header{};
};
/// Prepares the sheet over `owner` for `state`; PSH_MODELESS added when `modeless`.
void prepare_settings_sheet(SettingsSheet& sheet, HWND owner, SettingsSheetState& state,
                            bool modeless);

/// Runs the modal sheet and applies the outcome to the window's preferences.
void show_settings(App& app);
/// The sheet's outcome for the preferences: the General page's values once applied; the
/// preferences are saved unless `ui_test`.
void apply_sheet_outcome(const SettingsSheetState& state, Prefs& prefs, bool ui_test);

INT_PTR CALLBACK ai_settings_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK general_settings_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
/// Keeps the state of the page's PROPSHEETPAGEW in the page and gives the sheet its title bar.
SettingsSheetState* settings_page_init(HWND page, const PROPSHEETPAGEW* record);
/// A page control: `create_child`, placed, in the UI font, named (AutomationId without blanks)
/// when `name` isn't empty; null when it can't be created.
HWND add_page_control(HWND page, const wchar_t* class_name, std::string_view text, DWORD style,
                      int id, const ControlPlace& place, std::string_view name);
/// Rebuilds the model list box from the state and the search box.
void refilter_models(HWND page, SettingsSheetState& state);
