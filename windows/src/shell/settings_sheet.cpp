/*
 * Builds and runs a two-page Windows property sheet for the assistant's settings and a few
 * preferences. Both pages share one SettingsSheetState, which reaches them through the page record
 * and is kept as a pointer in the page's window data. Controls are filled from it when a page is
 * made and read back when the sheet sends its apply notification. The model list and the key test
 * are left to workers, whose answers arrive as a message to the page. The AI page saves its
 * settings while applying, whereas the preferences are stored after the sheet has closed. The
 * sheet is also resized once to suit its pages.
 */
#include "shell/settings_sheet.h"

#include <commctrl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

#include "ai/ai_error.h"
#include "ai/model_choice.h"
#include "assistant/assistant_panel.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "shell/app.h"
#include "shell/settings_workers.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

// The page size goes into the dialog templates, so it is in dialog units; fit_sheet_to_pages
// learns its pixels from a probe dialog of the same size.
constexpr int16_t kPageWidth = 300;
// Marks a sheet whose page area has been fitted to the pages.
constexpr wchar_t kSheetFitted[] = L"QuorbelSheetFitted";
constexpr int16_t kPageHeight = 340;

constexpr std::string_view kAutoLabel =
    "Auto (recommended): the cheaper of the newest Claude Sonnet and GPT Sol";
constexpr std::string_view kWebLabel =
    "Web access: let the assistant search the web (OpenRouter web plugin)";
constexpr std::string_view kRemoveQuestion =
    "Remove the OpenRouter API key from Windows Credential Manager?";
constexpr std::string_view kGeneralNote =
    "Light and dark mode follow Windows (Settings › Personalization › Colors).\r\n"
    "Settings are stored in %APPDATA%\\Marnivex\\Quorbel\\config; the API key in Windows "
    "Credential Manager.";

int s(int length) {
    return scale_px(length);
}

// Null until settings_page_init has stored the pointer, and after it when the page came without a
// record, so callers test the result.
SettingsSheetState* page_state(HWND page) {
    return reinterpret_cast<SettingsSheetState*>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

HWND item(HWND page, int id) {
    return GetDlgItem(page, id);
}

bool is_checked(HWND page, int id) {
    return SendMessageW(item(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_checked(HWND page, int id, bool checked) {
    SendMessageW(item(page, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void set_text(HWND page, int id, std::string_view text) {
    set_window_text(item(page, id), text);
}

// An empty `look` skips the theme call, as the static texts do. Returns null when the control
// couldn't be made.
HWND add_themed(HWND page, const wchar_t* class_name, std::string_view text, DWORD style, int id,
                const ControlPlace& place, std::string_view name,
                std::optional<ControlThemeKind> look) {
    const HWND control = add_page_control(page, class_name, text, style, id, place, name);
    if (control && look) apply_control_theme(control, *look);
    return control;
}

std::string lower(std::string_view text) {
    return unicode_lower(text);
}

// Rounds to two decimals, so 0.004 reads "0.00".
std::string dollars(double amount) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", amount);
    return buffer;
}

// A secret read out of an edit control, wiped when it goes.
struct TypedKey {
    std::string text;
    ~TypedKey() { wipe_secret(text.data(), text.size()); }
};

// Places the controls from top to bottom in scaled pixels. The y values build on one another, so
// changing one row's height moves the rows below it. With a client width of 524 and no scaling, x
// is 12, W is 500 and R, the right edge, is 512.
void init_ai_page(HWND page, SettingsSheetState& state) {
    using K = ControlThemeKind;
    const RECT client = client_rect(page);
    const int W = static_cast<int>(client.right - client.left) - s(24);
    const int R = s(12) + W;
    const int x = s(12);
    const DWORD TS = WS_TABSTOP;

    add_themed(page, L"STATIC", "OpenRouter API key", 0, kHeading, {x, s(10), W, s(18)}, "", {});
    add_themed(page, L"STATIC", key_status_text(), 0, kKeyStatus, {x, s(10) + s(20), W, s(18)},
               "Key status", {});
    // In that unscaled example the key box ends at 262 and the buttons start at 268, 350 and 432:
    // 76 wide with gaps of 6. The 250 taken off the box's width is what makes room for them.
    const int yK = s(10) + s(20) + s(22);
    add_themed(page, L"EDIT", "", WS_BORDER | TS | ES_PASSWORD | ES_AUTOHSCROLL, kKeyEdit,
               {x, yK, W - s(250), s(24)}, "API key", K::Field);
    add_themed(page, L"BUTTON", "Save", TS, kSaveKey, {R - s(244), yK - s(1), s(76), s(26)},
               "Save key", K::Explorer);
    add_themed(page, L"BUTTON", "Test", TS, kTestKey, {R - s(244) + s(82), yK - s(1), s(76), s(26)},
               "Test key", K::Explorer);
    add_themed(page, L"BUTTON", "Remove", TS, kRemoveKey,
               {R - s(244) + s(164), yK - s(1), s(76), s(26)}, "Remove key", K::Explorer);
    add_themed(page, L"STATIC", "", 0, kKeyResult, {x, yK + s(30), W, s(36)}, "Key test result",
               {});

    const int yA = yK + s(30) + s(42);
    // WS_GROUP starts the radio group here and the next radio button continues it, so Windows
    // clears one when the user clicks the other.
    add_themed(page, L"BUTTON", kAutoLabel, TS | WS_GROUP | BS_AUTORADIOBUTTON, kAutoRadio,
               {x, yA, W, s(22)}, "Auto model", K::Plain);
    const int yS = yA + s(24);
    add_themed(page, L"BUTTON", "Use this model:", TS | BS_AUTORADIOBUTTON, kSpecificRadio,
               {x, yS, s(130), s(22)}, "Use a specific model", K::Plain);
    add_themed(page, L"EDIT", "", WS_BORDER | TS | ES_AUTOHSCROLL, kSearchEdit,
               {x + s(136), yS, W - s(136), s(24)}, "Search models", K::Field);
    add_themed(page, L"STATIC", "Loading OpenRouter's model list…", 0, kModelListStatus,
               {x, yS + s(28), W, s(18)}, "Model list status", {});
    const int yL = yS + s(28) + s(20);
    // LBS_NOTIFY is needed for the LBN_SELCHANGE that ai_page_command waits for. There is no
    // LBS_SORT: the lines must stay in the order of `shown_models`.
    add_themed(page, L"LISTBOX", "",
               WS_VSCROLL | WS_BORDER | TS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, kModelList,
               {x, yL, W, s(100)}, "Models", K::Explorer);
    add_themed(page, L"STATIC", "Model id:", 0, kModelIdLabel,
               {x, yL + s(104) + s(3), s(70), s(20)}, "", {});
    const int yM = yL + s(104);
    // Starts disabled and is enabled when the model list fails to load; chosen_model ignores its
    // text while it is disabled.
    add_themed(page, L"EDIT", is_auto_model(state.model) ? "" : state.model,
               WS_BORDER | TS | ES_AUTOHSCROLL | WS_DISABLED, kModelIdEdit,
               {x + s(74), yM, W - s(74), s(24)}, "Model id", K::Field);
    add_themed(page, L"BUTTON", kWebLabel, TS | BS_AUTOCHECKBOX, kWebAccess,
               {x, yM + s(30), W, s(22)}, "Web access", K::Plain);
    const int yB = yM + s(30) + s(28);
    add_themed(page, L"STATIC", "Blend weights (input : output) for the auto price comparison:", 0,
               kModelListStatus, {x, yB + s(3), W - s(150), s(20)}, "", {});
    add_themed(page, L"EDIT", format_weight(state.blend_input_weight), WS_BORDER | TS, kInputWeight,
               {R - s(140), yB, s(60), s(24)}, "Input weight", K::Field);
    add_themed(page, L"EDIT", format_weight(state.blend_output_weight), WS_BORDER | TS,
               kOutputWeight, {R - s(70), yB, s(60), s(24)}, "Output weight", K::Field);
    // The explanation gets the lines it needs at this width and DPI; what follows moves down.
    const std::string explanation = auto_choice_explanation();
    // Unscaled, an explanation 70 pixels high gives 70 here and leaves the instruction box 88 -
    // (70 - 48) = 66. Beyond 96 the box stays at its minimum of 40 and the page grows instead.
    const int rule_height =
        std::max(s(48), wrapped_text_height(explanation, current_theme().ui_font.get(), W));
    add_themed(page, L"STATIC", explanation, 0, kAutoRule, {x, yB + s(30), W, rule_height},
               "Auto rule", {});
    const int yE = yB + s(30) + rule_height + s(6);
    // The instruction box (it scrolls) gives up what the explanation took, so the page keeps
    // its height.
    const int instruction_height = std::max(s(40), s(88) - (rule_height - s(48)));
    add_themed(page, L"STATIC", "Expand Spec instruction", 0, kInstructionHeading,
               {x, yE, W, s(18)}, "", {});
    // A multi-line edit control breaks lines at CR LF, hence the conversion; applied_instruction
    // undoes it. ES_WANTRETURN makes Enter start a new line instead of pressing the sheet's
    // default button.
    add_themed(page, L"EDIT",
               with_crlf_line_ends(expand_instruction_text(state.expand_instruction)),
               WS_VSCROLL | WS_BORDER | TS | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE,
               kInstructionEdit, {x, yE + s(20), W, instruction_height}, "Expand Spec instruction",
               K::Explorer);
    const int yN = yE + s(20) + instruction_height + s(4);
    add_themed(page, L"STATIC",
               "Sent when you click Expand Spec. The file name and the editing rules are added "
               "automatically.",
               0, kInstructionNote, {x, yN, W - s(140), s(34)}, "", {});
    add_themed(page, L"BUTTON", "Reset to Default", TS, kResetInstruction,
               {R - s(130), yN, s(130), s(26)}, "Reset to Default", K::Explorer);

    const bool automatic = is_auto_model(state.model);
    // BM_SETCHECK doesn't clear the other radio button as a click does, so both are set.
    set_checked(page, kAutoRadio, automatic);
    set_checked(page, kSpecificRadio, !automatic);
    set_checked(page, kWebAccess, state.web_access);
    // Started last because the handler of its answer uses the controls and check marks made above.
    start_model_list_worker(page);
}

// On failure the typed key stays in the box to be corrected; after a save the box is emptied. The
// status line is read again in either case.
void save_key(HWND page) {
    TypedKey typed{window_text(item(page, kKeyEdit))};
    if (auto saved = save_api_key(typed.text)) {
        set_text(page, kKeyEdit, "");
        set_text(page, kKeyResult, "Saved.");
    } else {
        set_text(page, kKeyResult, saved.error().message);
    }
    set_text(page, kKeyStatus, key_status_text());
}

void remove_key(HWND page) {
    // MB_DEFBUTTON2 makes Cancel the default button, so pressing Enter keeps the key.
    if (message_box(page, kRemoveQuestion, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK)
        return;
    const auto removed = remove_api_key();
    set_text(page, kKeyResult, removed ? std::string("Removed.") : removed.error().message);
    set_text(page, kKeyStatus, key_status_text());
}

// Notification codes mean different things for different control classes, so the search box and
// the list are dealt with by id before the code is compared with BN_CLICKED. That test also drops
// the focus notifications that BS_NOTIFY makes the buttons send.
void ai_page_command(HWND page, SettingsSheetState& state, int id, int code) {
    if (id == kSearchEdit) {
        if (code == EN_CHANGE) refilter_models(page, state);
        return;
    }
    if (id == kModelList) {
        // Picking a line means a specific model, so the radio buttons follow. LB_SETCURSEL sent by
        // the program doesn't raise this notification, so refilter_models and the Auto button
        // don't lead back here.
        if (code == LBN_SELCHANGE) {
            set_checked(page, kSpecificRadio, true);
            set_checked(page, kAutoRadio, false);
        }
        return;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
        case kSaveKey:
            save_key(page);
            break;
        case kRemoveKey:
            remove_key(page);
            break;
        case kTestKey: {
            set_text(page, kKeyResult, "Testing…");
            // The text in the box is what gets tested, so a key can be tried before it is saved.
            TypedKey typed{window_text(item(page, kKeyEdit))};
            start_key_test_worker(typed.text, page);
            break;
        }
        case kAutoRadio:
            // An index of -1 clears the selection. This is needed because chosen_model prefers a
            // selected line to the Auto button.
            SendMessageW(item(page, kModelList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            break;
        case kResetInstruction:
            // Changes just the box; the setting itself follows when the sheet is applied.
            set_text(page, kInstructionEdit, with_crlf_line_ends(kDefaultExpandInstruction));
            break;
        default:
            break;
    }
}

// Handles two kinds of result. What isn't a model list is taken as a key test by std::get, which
// throws on another type, so a new kind of result needs its own branch before that.
void ai_page_worker_result(HWND page, SettingsSheetState& state, WorkerResult& result) {
    if (auto* list = std::get_if<ModelListLoaded>(&result)) {
        if (list->outcome) {
            // The indices in `shown_models` refer to the old list from here until refilter_models
            // rebuilds them, so the two steps belong together.
            state.models = std::move(*list->outcome);
            set_text(page, kModelListStatus, model_list_loaded_text(state.models.size()));
            EnableWindow(item(page, kModelIdEdit), FALSE);
            refilter_models(page, state);
        } else {
            // The list box and `shown_models` are emptied together to stay in step. Enabling the
            // id box below is what lets chosen_model accept a typed id.
            SendMessageW(item(page, kModelList), LB_RESETCONTENT, 0, 0);
            state.shown_models.clear();
            set_text(page, kModelListStatus, model_list_failed_text(list->outcome.error()));
            EnableWindow(item(page, kModelIdEdit), TRUE);
        }
        return;
    }
    auto& tested = std::get<KeyTested>(result);
    set_text(page, kKeyResult,
             tested.outcome ? key_test_text(*tested.outcome)
                            : key_test_failed_text(tested.outcome.error()));
}

// Gathers the controls into a Settings value, saves it, copies it into the shared state and tells
// the main window.
void apply_ai_page(HWND page, SettingsSheetState& state) {
    ModelChoiceInput choice;
    const LRESULT selected = SendMessageW(item(page, kModelList), LB_GETCURSEL, 0, 0);
    if (selected != LB_ERR && selected >= 0 &&
        static_cast<std::size_t>(selected) < state.shown_models.size() &&
        state.shown_models[selected] < state.models.size())
        choice.selected_id = state.models[state.shown_models[selected]].id;
    choice.auto_checked = is_checked(page, kAutoRadio);
    choice.id_box_enabled = IsWindowEnabled(item(page, kModelIdEdit)) != FALSE;
    choice.id_box_text = window_text(item(page, kModelIdEdit));
    choice.previous = state.model;

    Settings settings;
    settings.model = chosen_model(choice);
    settings.web_access = is_checked(page, kWebAccess);
    settings.expand_instruction = applied_instruction(window_text(item(page, kInstructionEdit)));
    // The weights in the state are the fallback for boxes whose text isn't a usable number.
    std::tie(settings.blend_input_weight, settings.blend_output_weight) = applied_weights(
        state.blend_input_weight, state.blend_output_weight, window_text(item(page, kInputWeight)),
        window_text(item(page, kOutputWeight)));
    if (auto saved = save_settings(settings); !saved)
        message_box(page, saved.error().message, MB_OK | MB_ICONWARNING);

    // A later apply takes its fallback model and weights from these fields, and refilter_models
    // looks for the configured model here.
    state.model = settings.model;
    state.web_access = settings.web_access;
    state.expand_instruction = settings.expand_instruction;
    state.blend_input_weight = settings.blend_input_weight;
    state.blend_output_weight = settings.blend_output_weight;
    state.applied = true;
    // Posted rather than sent, so the page finishes its apply without waiting for the main window
    // to act on it.
    post_message(main_window_handle(), kAiSettingsAppliedMessage, 0, 0);
}

void init_general_page(HWND page, const SettingsSheetState& state) {
    const RECT client = client_rect(page);
    const int W = static_cast<int>(client.right - client.left) - s(24);
    const int x = s(12);
    add_themed(page, L"BUTTON", "Reopen the last repository at startup",
               WS_TABSTOP | BS_AUTOCHECKBOX, kReopenLast, {x, s(12), W, s(22)},
               "Reopen last repository", ControlThemeKind::Plain);
    add_themed(page, L"STATIC", "Default view:", 0, kHeading, {x, s(48), s(100), s(20)}, "", {});
    // For a drop-down combo box the height of 200 includes the opened list, not just the closed
    // field.
    const HWND combo =
        add_themed(page, L"COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST, kDefaultView,
                   {x + s(104), s(44), s(140), s(200)}, "Default view", ControlThemeKind::Field);
    // The order fixes the indices 0, 1 and 2 that view_combo_index and view_from_combo_index rely
    // on; change all three together.
    for (const wchar_t* label : {L"Source", L"Split", L"Preview"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    add_themed(page, L"STATIC", kGeneralNote, 0, kModelListStatus, {x, s(84), W, s(60)}, "", {});

    set_checked(page, kReopenLast, state.reopen_last_repo);
    SendMessageW(combo, CB_SETCURSEL, view_combo_index(state.view), 0);
}

// Notification structures begin with an NMHDR, so the code can be read before the kind of
// notification is known.
bool is_apply_notification(LPARAM lparam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    return header && header->code == static_cast<UINT>(PSN_APPLY);
}

// A dialog procedure's TRUE only says that the message was handled; the answer itself goes into
// DWLP_MSGRESULT. PSNRET_NOERROR accepts the apply and lets the sheet close.
INT_PTR answer_applied(HWND page) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
}

// "#32770" is the window class of dialogs. It tells the pages, which are child dialogs of the
// sheet, from its tab control and buttons.
bool is_dialog_window(HWND window) {
    wchar_t name[16]{};
    return GetClassNameW(window, name, 16) && std::wstring_view(name) == L"#32770";
}

// The page area of the sheet, in the sheet's client coordinates.
RECT page_area(HWND sheet) {
    // TCM_ADJUSTRECT with FALSE shrinks the tab control's window rectangle to the part below its
    // tabs. The result is still in screen coordinates, so it is mapped to the sheet. Without a tab
    // control the rectangle stays empty.
    RECT area{};
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    if (!tab) return area;
    GetWindowRect(tab, &area);
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

// The sheet sizes its page area in its own dialog font, smaller than the pages' font, and the
// pages' controls are placed in pixels at the DPI, which may reach below the template; so the
// sheet grows to the pages' size, as far as the work area allows, and a page taller than that
// scrolls.
void fit_sheet_to_pages(HWND sheet) {
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    // The sheet's callback and both pages' WM_INITDIALOG call this function; the property lets the
    // work be done once per sheet.
    if (!tab || GetPropW(sheet, kSheetFitted)) return;
    // Windows makes the first page before the sheet's callback, Wine after it.
    bool page_made = false;
    // A child dialog counts as a made page once it has controls, because its content is measured
    // below.
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        page_made = page_made || (is_dialog_window(child) && GetWindow(child, GW_CHILD));
    if (!page_made) return;
    const DialogTemplate probe_template =
        build_dialog_template("", kPageWidth, kPageHeight, WS_CHILD);
    // Creating a dialog makes Windows turn the template's units into pixels. The probe has no
    // WS_VISIBLE and is destroyed before the loop below, which would otherwise take it for a page.
    const HWND probe = CreateDialogIndirectParamW(
        module_handle(), probe_template.get(), sheet,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (!probe) return;
    RECT wanted = client_rect(probe);
    DestroyWindow(probe);
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (is_dialog_window(child))
            wanted.bottom = std::max<LONG>(wanted.bottom, page_content_bottom(child));

    // The differences are cut off at 0, so a page area that is already large enough isn't made
    // smaller here.
    const RECT display = page_area(sheet);
    int dx = std::max(0, static_cast<int>(wanted.right - (display.right - display.left)));
    int dy = std::max(0, static_cast<int>(wanted.bottom - (display.bottom - display.top)));
    RECT frame{};
    GetWindowRect(sheet, &frame);
    const LayoutRect area = work_area_of(GetWindow(sheet, GW_OWNER));
    // With a frame 700 high, dy 150 and a work area of 800, overflow is 50: the sheet grows by 100
    // and the page scrolls for the rest. A frame that is too tall by itself makes dy negative,
    // which shrinks the sheet.
    const int overflow = static_cast<int>(frame.bottom - frame.top) + dy - area.height;
    if (overflow > 0) {
        // The scroll bar takes its width from the page, so the sheet grows by it.
        dy -= overflow;
        dx += GetSystemMetricsForDpi(SM_CXVSCROLL, theme_dpi());
    }

    if (dx != 0 || dy != 0) {
        // Taken before the children move, because the loop compares them with the tab control's
        // old bottom edge. The tab control is stretched, children below it shift by dx and dy, and
        // others stay where they are.
        RECT tab_place{};
        GetWindowRect(tab, &tab_place);
        MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&tab_place), 2);
        for (HWND child = GetWindow(sheet, GW_CHILD); child;
             child = GetWindow(child, GW_HWNDNEXT)) {
            RECT place{};
            GetWindowRect(child, &place);
            MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&place), 2);
            if (child == tab) {
                move_window(child, place.left, place.top, place.right - place.left + dx,
                            place.bottom - place.top + dy);
            } else if (place.top >= tab_place.bottom) {
                move_window(child, place.left + dx, place.top + dy, place.right - place.left,
                            place.bottom - place.top);
            }
        }
        SetWindowPos(sheet, nullptr, 0, 0, frame.right - frame.left + dx,
                     frame.bottom - frame.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Measured again, since the tab control may have a new size. The pages are its siblings, not
    // its children, so they don't follow it and are moved one by one.
    const RECT fitted = page_area(sheet);
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!is_dialog_window(child)) continue;
        move_window(child, fitted.left, fitted.top, fitted.right - fitted.left,
                    fitted.bottom - fitted.top);
        enable_page_scrolling(child);
    }
    // Growing kept the top left corner in place, so the right or bottom edge may now lie outside
    // the work area.
    GetWindowRect(sheet, &frame);
    place_in_work_area(sheet,
                       {frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top});
    // Set at the very end, so a call that returned early, such as one before a page was made,
    // leaves the next call free to try again. The value just has to differ from null, which
    // GetPropW returns for a missing property.
    SetPropW(sheet, kSheetFitted, reinterpret_cast<HANDLE>(1));
}

int CALLBACK settings_sheet_callback(HWND sheet, UINT message, LPARAM) {
    if (message == PSCB_INITIALIZED) fit_sheet_to_pages(sheet);
    return 0;
}

}  // namespace

// The sheet edits this copy, so cancelling it leaves `settings` and `prefs` as they were.
SettingsSheetState settings_sheet_state(const Settings& settings, const Prefs& prefs) {
    SettingsSheetState state;
    state.model = settings.model;
    state.expand_instruction = settings.expand_instruction;
    state.blend_input_weight = settings.blend_input_weight;
    state.blend_output_weight = settings.blend_output_weight;
    state.web_access = settings.web_access;
    state.view = prefs.view;
    state.reopen_last_repo = prefs.reopen_last_repo;
    return state;
}

// Of the key itself, just the last four characters are shown: a status text "Stored" with "ab12"
// gives "Stored · ends in ••••ab12".
std::string key_status_text(const KeyStatus& status) {
    if (status.present) return status.text + " · ends in ••••" + status.last_four;
    return "No key yet. Get one at " + std::string(kKeysPage) + " and paste it below.";
}

std::string key_status_text() {
    return key_status_text(api_key_status());
}

// std::to_chars writes the shortest text that reads back as the same number, whatever the locale:
// 3.0 gives "3" and 0.1 gives "0.1".
std::string format_weight(double weight) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, weight);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

// The whole trimmed text must be one number: "3x" and "3,5" are refused because reading stops
// early, and "+3" because std::from_chars takes no plus sign. It does accept "inf" and "nan",
// hence the isfinite test.
std::optional<double> parse_weight(std::string_view text) {
    text = trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// The boxes fall back separately: with 3 and 1 before, "x" and "2" give {3, 2}. Two zeros would
// leave a blend without any weight, so they give {3, 1}.
std::pair<double, double> applied_weights(double previous_input, double previous_output,
                                          std::string_view input_text,
                                          std::string_view output_text) {
    const double input = parse_weight(input_text).value_or(previous_input);
    const double output = parse_weight(output_text).value_or(previous_output);
    if (!(input + output > 0)) return {3.0, 1.0};
    return {input, output};
}

// Drops a CR that stands before an LF and keeps a lone one, so "a\r\nb" becomes "a\nb". A box with
// nothing but white space brings back the default instruction.
std::string applied_instruction(std::string_view box_text) {
    std::string text;
    text.reserve(box_text.size());
    for (std::size_t i = 0; i < box_text.size(); ++i) {
        if (box_text[i] == '\r' && i + 1 < box_text.size() && box_text[i + 1] == '\n') continue;
        text.push_back(box_text[i]);
    }
    const std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return std::string(kDefaultExpandInstruction);
    return std::string(trimmed);
}

// Prices are held per token and shown per million: 0.000003 reads "$3.00".
std::string model_list_line(const ModelInfo& model) {
    return model.name + " — " + model.id + " — $" + dollars(model.prompt_price * 1'000'000) +
           " / $" + dollars(model.completion_price * 1'000'000) + " per M tokens";
}

// Matches the search text in the id or the name, ignoring case; an empty search shows the whole
// list. `shown` links a line to its model: if models 3 and 7 match and 7 is the configured one,
// `shown` is {3, 7} and `configured_line` is 1.
ModelListView model_list_view(const std::vector<ModelInfo>& models, std::string_view search,
                              std::string_view configured_model) {
    ModelListView view;
    const std::string needle = lower(search);
    for (std::size_t i = 0; i < models.size(); ++i) {
        const ModelInfo& model = models[i];
        if (!needle.empty() && lower(model.id).find(needle) == std::string::npos &&
            lower(model.name).find(needle) == std::string::npos)
            continue;
        // Before the line is added, the size of `lines` is the index it will get, so this must
        // come ahead of push_back.
        if (!view.configured_line && model.id == configured_model)
            view.configured_line = view.lines.size();
        view.lines.push_back(model_list_line(model));
        view.shown.push_back(i);
    }
    return view;
}

// The order of the tests is the order of precedence: a selected line, the Auto button, then a
// typed id. An id must contain a '/', as in "vendor/model", and its box must be enabled. Otherwise
// the previous choice stays, which may itself be "auto".
std::string chosen_model(const ModelChoiceInput& input) {
    if (input.selected_id) return *input.selected_id;
    if (input.auto_checked) return "auto";
    const std::string_view typed = trim_unicode_space(input.id_box_text);
    if (input.id_box_enabled && typed.find('/') != std::string_view::npos)
        return std::string(typed);
    return input.previous;
}

std::string model_list_loaded_text(std::size_t count) {
    return std::to_string(count) + " models on OpenRouter.";
}

// The message is followed directly by another sentence, so it should end with its own full stop.
std::string model_list_failed_text(std::string_view message) {
    return "Couldn't load OpenRouter's model list: " + std::string(message) +
           " Type a model id below instead.";
}

// A missing limit reads "no credit limit", while a limit of 0 reads "$0.00 credit left".
std::string key_test_text(const KeyReport& report) {
    const std::string limit = report.limit_remaining
                                  ? "$" + dollars(*report.limit_remaining) + " credit left"
                                  : std::string("no credit limit");
    return "✓ Key works: " + (report.label.empty() ? std::string("(no label)") : report.label) +
           " · " + limit + " · $" + dollars(report.usage) + " used";
}

std::string key_test_failed_text(std::string_view message) {
    return "✗ " + std::string(message);
}

// An unknown name selects Source, and view_from_combo_index likewise turns any other index into
// "source", including the -1 of a combo box without a selection.
int view_combo_index(std::string_view view) {
    if (view == "preview") return 2;
    if (view == "split") return 1;
    return 0;
}

std::string view_from_combo_index(LRESULT index) {
    if (index == 2) return "preview";
    if (index == 1) return "split";
    return "source";
}

// For a property page, the lParam of WM_INITDIALOG is its page record, and that record's lParam is
// the state set in prepare_settings_sheet. The page keeps a bare pointer, so the state must
// outlive it.
SettingsSheetState* settings_page_init(HWND page, const PROPSHEETPAGEW* record) {
    auto* state = record ? reinterpret_cast<SettingsSheetState*>(record->lParam) : nullptr;
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    if (const HWND sheet = GetParent(page)) {
        apply_title_bar_theme(sheet, theme_is_dark());
        // A page made after the sheet was fitted takes the fitted page area.
        if (const RECT area = page_area(sheet); GetPropW(sheet, kSheetFitted))
            move_window(page, area.left, area.top, area.right - area.left, area.bottom - area.top);
    }
    return state;
}

HWND add_page_control(HWND page, const wchar_t* class_name, std::string_view text, DWORD style,
                      int id, const ControlPlace& place, std::string_view name) {
    // Buttons tell of their focus too, so that a scrolling page can bring them into view.
    const bool button = std::wstring_view(class_name) == L"BUTTON";
    const HWND control =
        create_child(class_name, text, style | (button ? BS_NOTIFY : 0), 0, page, id);
    if (!control) return nullptr;
    move_window(control, place.x, place.y, place.width, place.height);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(current_theme().ui_font.get()),
                 TRUE);
    // The automation id is the name without its spaces: "Save key" gives "Savekey". Labels that
    // pass an empty name get neither.
    if (!name.empty()) {
        std::string automation_id(name);
        std::erase(automation_id, ' ');
        set_accessible_name(control, name, automation_id);
    }
    return control;
}

// Rebuilds the list box and `shown_models` from one view, so that line n of the box is entry n of
// `shown_models`; apply_ai_page depends on that.
void refilter_models(HWND page, SettingsSheetState& state) {
    const HWND list = item(page, kModelList);
    const ModelListView view =
        model_list_view(state.models, window_text(item(page, kSearchEdit)), state.model);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : view.lines) {
        const std::wstring wide = widen(line);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    state.shown_models = view.shown;
    // Emptying the box also cleared its selection. The configured model is selected again unless
    // Auto is checked, since a selected line would win over Auto in chosen_model.
    if (!is_checked(page, kAutoRadio) && view.configured_line) {
        const auto line = static_cast<WPARAM>(*view.configured_line);
        SendMessageW(list, LB_SETCURSEL, line, 0);
        SendMessageW(list, LB_SETTOPINDEX, line >= 2 ? line - 2 : 0, 0);
    }
}

INT_PTR CALLBACK ai_settings_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    // Scrolling gets the first look at a message; the switch runs for what it leaves unanswered.
    if (auto scrolled = page_scroll_message(page, message, wparam, lparam)) return *scrolled;
    switch (message) {
        case WM_INITDIALOG:
            // The controls must exist before fit_sheet_to_pages runs, as it looks for a page with
            // controls and measures how far down they reach.
            if (SettingsSheetState* state =
                    settings_page_init(page, reinterpret_cast<const PROPSHEETPAGEW*>(lparam)))
                init_ai_page(page, *state);
            enable_page_scrolling(page);
            fit_sheet_to_pages(GetParent(page));
            return TRUE;
        case WM_COMMAND:
            if (SettingsSheetState* state = page_state(page))
                ai_page_command(page, *state, LOWORD(wparam), HIWORD(wparam));
            return TRUE;
        case kWorkerResultMessage: {
            // The result is taken before the state is looked at, so it is collected even when the
            // page has no state.
            auto result = take_worker_result(lparam);
            if (SettingsSheetState* state = page_state(page); state && result)
                ai_page_worker_result(page, *state, *result);
            return TRUE;
        }
        case WM_NOTIFY:
            if (!is_apply_notification(lparam)) return FALSE;
            if (SettingsSheetState* state = page_state(page)) apply_ai_page(page, *state);
            return answer_applied(page);
        case WM_DESTROY:
            // Results still waiting for this page have no window to go to any more. The property
            // is removed because Windows expects a window's properties to be gone before it is
            // destroyed.
            discard_worker_results(page);
            RemovePropW(GetParent(page), kSheetFitted);
            return FALSE;
        default:
            return themed_dialog_message(page, message, wparam).value_or(FALSE);
    }
}

INT_PTR CALLBACK general_settings_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (auto scrolled = page_scroll_message(page, message, wparam, lparam)) return *scrolled;
    switch (message) {
        case WM_INITDIALOG:
            if (SettingsSheetState* state =
                    settings_page_init(page, reinterpret_cast<const PROPSHEETPAGEW*>(lparam)))
                init_general_page(page, *state);
            enable_page_scrolling(page);
            fit_sheet_to_pages(GetParent(page));
            return TRUE;
        case WM_NOTIFY: {
            if (!is_apply_notification(lparam)) return FALSE;
            if (SettingsSheetState* state = page_state(page)) {
                // The values go into the shared state here; apply_sheet_outcome carries them to
                // the preferences once the sheet has closed. Windows makes a page when it is first
                // shown, so if this one was never opened the fields keep their loaded values.
                state->reopen_last_repo = is_checked(page, kReopenLast);
                state->view = view_from_combo_index(
                    SendMessageW(item(page, kDefaultView), CB_GETCURSEL, 0, 0));
                state->applied = true;
            }
            return answer_applied(page);
        }
        default:
            return themed_dialog_message(page, message, wparam).value_or(FALSE);
    }
}

// The header points to `sheet.pages`, the pages point to the templates' data and to `state`. Both
// `sheet` and `state` must therefore stay in place until the sheet has closed, which for a
// modeless one is after PropertySheetW returns.
void prepare_settings_sheet(SettingsSheet& sheet, HWND owner, SettingsSheetState& state,
                            bool modeless) {
    // The templates are built before the page records because those take a pointer to the template
    // data.
    sheet.ai_template = build_dialog_template("AI", kPageWidth, kPageHeight, WS_CHILD);
    sheet.general_template = build_dialog_template("General", kPageWidth, kPageHeight, WS_CHILD);
    const auto page = [&](PROPSHEETPAGEW& p, const DialogTemplate& tmpl, const wchar_t* title,
                          DLGPROC proc) {
        p = PROPSHEETPAGEW{};
        p.dwSize = sizeof(PROPSHEETPAGEW);
        p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
        p.hInstance = module_handle();
        p.pResource = tmpl.get();
        p.pszTitle = title;
        p.pfnDlgProc = proc;
        p.lParam = reinterpret_cast<LPARAM>(&state);
    };
    page(sheet.pages[0], sheet.ai_template, L"AI", ai_settings_page_proc);
    page(sheet.pages[1], sheet.general_template, L"General", general_settings_page_proc);

    sheet.header = PROPSHEETHEADERW{};
    sheet.header.dwSize = sizeof(PROPSHEETHEADERW);
    // PSH_PROPSHEETPAGE says that `ppsp` is an array of page records, and PSH_USECALLBACK turns on
    // the callback that fits the sheet. PSH_NOAPPLYNOW leaves out the Apply button.
    sheet.header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP |
                           PSH_USECALLBACK | (modeless ? PSH_MODELESS : 0);
    sheet.header.pfnCallback = settings_sheet_callback;
    sheet.header.hwndParent = owner;
    sheet.header.hInstance = module_handle();
    sheet.header.pszCaption = L"Settings";
    sheet.header.nPages = static_cast<UINT>(sheet.pages.size());
    sheet.header.nStartPage = 0;
    sheet.header.ppsp = sheet.pages.data();
}

// `applied` is set by the pages' apply handlers, so a cancelled sheet changes nothing here. Under
// a UI test the preferences change in memory but aren't saved.
void apply_sheet_outcome(const SettingsSheetState& state, Prefs& prefs, bool ui_test) {
    if (!state.applied) return;
    prefs.reopen_last_repo = state.reopen_last_repo;
    prefs.view = state.view;
    if (!ui_test) save_prefs(prefs);
}

// The sheet is modal: PropertySheetW returns after it has closed, which is why `state` and `sheet`
// can be local variables.
void show_settings(App& app) {
    SettingsSheetState state = settings_sheet_state(load_settings(), app.prefs);
    SettingsSheet sheet;
    prepare_settings_sheet(sheet, app.main_window, state, false);
    PropertySheetW(&sheet.header);
    apply_sheet_outcome(state, app.prefs, app.ui_test);
    apply_ai_settings(app);
}
