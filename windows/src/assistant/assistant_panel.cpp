/*
 * Turns clicks in the assistant panel into runs of the assistant and keeps the panel's controls in
 * step with the state held in `App`. Requests pass through `prepare_run`, which can refuse them;
 * an accepted one is written to the transcript, started and marked busy, and Retry alone skips
 * that gate. Nothing watches `App` for changes, so code that alters the key, the busy flag, the
 * error or the questions must then refresh the controls and lay the panel out again. Decisions
 * such as enablement, the target folder and link actions are made by functions on plain values,
 * apart from the code that touches windows.
 */
#include "assistant/assistant_panel.h"

#include <array>

#include "ai/assistant.h"
#include "assistant/assistant_composer.h"
#include "assistant/assistant_layout.h"
#include "assistant/assistant_questions.h"
#include "assistant/assistant_transcript.h"
#include "base/env.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/keystore.h"
#include "plan/settings.h"
#include "state/app.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

constexpr std::array<int, 6> kAttachButtons = {control::attach_image,    control::attach_zip,
                                               control::attach_office,   control::attach_pdf,
                                               control::attach_markdown, control::attach_log};

void place(HWND window, const LayoutRect& r) {
    move_window(window, r.x, r.y, r.width, r.height);
}

// Calls `ShowWindow` only on a difference, and with SW_SHOWNA, which does not activate the window.
void show(HWND window, bool visible) {
    if (window && (IsWindowVisible(window) != FALSE) != visible)
        ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
}

void enable(HWND window, bool enabled) {
    if (window && (IsWindowEnabled(window) != FALSE) != enabled) EnableWindow(window, enabled);
}

// Keeps the check mark and the label together. BM_SETCHECK sends no click notification, so this
// does not lead back into `toggle_web_access`.
void set_web_toggle(App& app, bool on) {
    HWND toggle = app.controls.get(control::web_toggle);
    SendMessageW(toggle, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    set_text_if_changed(toggle, on ? "Web on" : "Web off");
}

// A request that passed its own check: the user's entry, the run, and the busy state.
void start_request(App& app, std::string_view entry, AssistantAction action) {
    // Comes before the transcript entry, so a refused request leaves no entry behind.
    const Assistant* assistant = prepare_run(app);
    if (!assistant) return;
    append_transcript_entry(app, "user", entry);
    start_run(*assistant, std::move(action));
    // From here `prepare_run` refuses further requests, and the two calls below swap Send for
    // Stop.
    app.busy = true;
    update_assistant_controls(app);
    layout_assistant_panel(app);
}

// Takes the button's check state as the wanted value. With an assistant the change goes to it;
// without one it goes into the settings, which `update_model_header` reads when there is no
// assistant to ask.
void toggle_web_access(App& app) {
    const bool on =
        SendMessageW(app.controls.get(control::web_toggle), BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (app.assistant) {
        set_web_access(*app.assistant, on);
    } else {
        Settings settings = load_settings();
        settings.web_access = on;
        (void)save_settings(settings);
    }
    set_web_toggle(app, on);
    assistant_status(
        app, on ? "Web access on: requests include OpenRouter's web search." : "Web access off.");
}

// Can be used during a run, since New Chat is enabled whenever there is an assistant; that is why
// the busy flag is cleared here as well. The controls are refreshed last, once questions, error
// and busy flag all have their new values.
void new_chat(App& app) {
    if (app.assistant) new_conversation(*app.assistant);
    set_window_text(app.controls.get(control::transcript), "");
    app.last_role.clear();
    clear_question_controls(app);
    app.error.reset();
    set_window_text(app.controls.get(control::cost), "Cost: $0.0000");
    app.busy = false;
    update_model_header(app, std::nullopt);
    update_assistant_controls(app);
    layout_assistant_panel(app);
}

// Starts the run directly instead of through `prepare_run`: no user entry is added, the documents
// are not saved and the current document is not set again.
void retry(App& app) {
    if (!app.assistant) return;
    // Must be gone before the layout below, which shows the error row for as long as an error is
    // set.
    app.error.reset();
    start_run(*app.assistant, AssistantAction{ActionKind::Retry, {}});
    app.busy = true;
    update_assistant_controls(app);
    layout_assistant_panel(app);
}

void save_key(App& app) {
    HWND box = app.controls.get(control::key_edit);
    std::string typed = window_text(box);
    auto saved = save_api_key(typed);
    // Wipes the local copy on success and failure alike, so it stands before the early return.
    wipe_secret(typed.data(), typed.size());
    if (!saved) {
        message_box(app.main_window, saved.error().message, MB_ICONWARNING);
        // The box keeps its text after a failed save, so the user can correct it and try again.
        return;
    }
    set_window_text(box, "");
    // Updates `app.has_key`, which the two calls below read; in the other order they would still
    // show the key group.
    refresh_key_state(app);
    update_assistant_controls(app);
    layout_assistant_panel(app);
    assistant_status(app, "Saved the API key in Windows Credential Manager.");
}

}  // namespace

// Send and Stop exclude each other, and without a key neither is shown: with a key and a run
// going, Stop is shown and Send is hidden and disabled. The two shown flags follow the same
// conditions as `compute_assistant_layout`, so the refresh and the layout can run in either order.
// Attaching needs just an open document, whatever the key or the run.
AssistantControlStates assistant_control_states(const AssistantControlInputs& in) {
    const bool ready = in.has_assistant && in.has_key && !in.busy;
    AssistantControlStates s;
    s.complete_with_ai = ready && in.document_open;
    s.check_progress = ready && in.document_open && !in.document_is_spec;
    s.check_folder = ready && in.repo_open;
    s.send_enabled = ready;
    s.send_shown = in.has_key && !in.busy;
    s.stop_shown = in.has_key && in.busy;
    s.new_chat = in.has_assistant;
    s.attach = in.document_open;
    s.expand_spec = in.document_open && ready;
    return s;
}

AssistantTarget assistant_target(const App& app) {
    AssistantTarget target;
    // An index past the end of the list counts as no open document.
    if (app.current_document && *app.current_document < app.documents.size()) {
        const OpenDocument& document = app.documents[*app.current_document];
        target.document = document.path;
        target.document_is_spec = document.is_spec;
        if (document.item && !document.is_spec)
            target.item_plans_folder = document.item->plans_folder;
    }
    if (const auto* folder = std::get_if<SidebarFolder>(&app.selected_folder);
        folder && folder->is_plans_folder)
        target.selected_plans_folder = folder->path;
    return target;
}

// The sidebar wins: with one plans folder selected there and an item of another open, the selected
// one is checked. An open spec gives no folder of its own.
std::optional<std::string> check_folder_target(const AssistantTarget& target) {
    if (target.selected_plans_folder) return target.selected_plans_folder;
    if (target.document && !target.document_is_spec && target.item_plans_folder)
        return target.item_plans_folder;
    return std::nullopt;
}

std::string picked_model_tooltip() {
    return "This model was picked in Settings › AI. Choose Auto there to let Quorbel pick the "
           "cheaper of the newest Claude Sonnet and GPT Sol models.";
}

// A resolved status describes the model in use; without one the text comes from the setting alone.
// The explanation of the automatic choice appears only when the choice was automatic.
ModelHeader model_header(const std::optional<ModelStatus>& status, std::string_view model_setting) {
    if (status) {
        ModelHeader header{status->label,
                           status->is_auto ? status->explanation : picked_model_tooltip()};
        // The note becomes a second line of the label; the layout gives the header a height of at
        // least two text lines.
        if (status->note) header.label += "\n" + *status->note;
        return header;
    }
    return {model_setting_label(model_setting),
            is_auto_model(model_setting) ? auto_choice_explanation() : picked_model_tooltip()};
}

std::string expand_spec_tooltip(bool has_key) {
    return has_key ? "Expand Spec (Ctrl+Alt+E): sends the instruction from Settings › AI about "
                     "this item or spec. The assistant asks its questions here and proposes "
                     "edits for review."
                   : "Add an OpenRouter key in Settings › AI";
}

void assistant_status(App& app, std::string_view text) {
    set_status_message(app.main_window, app.controls.get(control::status_message), text);
}

void handle_assistant_command(App& app, int id, int code) {
    if (code != BN_CLICKED) return;
    switch (id) {
        case control::web_toggle:
            toggle_web_access(app);
            break;
        case control::new_chat:
            new_chat(app);
            break;
        case control::complete_with_ai:
            request_complete_with_ai(app);
            break;
        case control::check_progress:
            request_check_progress(app);
            break;
        case control::check_folder:
            request_check_folder(app);
            break;
        case control::send:
            send_composer_message(app);
            break;
        case control::stop:
            // Only asks the run to stop; the busy flag is not cleared here, so Stop stays in place
            // for now.
            if (app.assistant) stop_run(*app.assistant);
            break;
        case control::retry:
            retry(app);
            break;
        case control::save_key:
            save_key(app);
            break;
        case control::submit_answers:
            submit_answers(app);
            break;
        default:
            break;
    }
}

// Works in a fixed order: reveal the panel, check for refusals, then change state. The panel is
// revealed first so that the key box can be seen even when the request is refused. Documents are
// saved, and the old error and questions dropped, only after every check has passed, so a refusal
// leaves them as they were. The caller still has to start the run, set the busy flag and refresh
// the panel.
const Assistant* prepare_run(App& app) {
    if (!app.prefs.assistant_visible) {
        app.prefs.assistant_visible = true;
        app.hooks.relayout(app);
        app.hooks.refresh_toolbar(app);
    }
    if (!app.has_key) {
        assistant_status(app,
                         "Add your OpenRouter API key in the assistant panel or in Settings "
                         "first.");
        set_focus(app.controls.get(control::key_edit));
        return nullptr;
    }
    if (app.busy) {
        assistant_status(app,
                         "The assistant is still working. Stop it first, or wait for it to "
                         "finish.");
        return nullptr;
    }
    if (!app.assistant) return nullptr;
    app.hooks.save_all_documents(app);
    set_current_document(*app.assistant, assistant_target(app).document);
    app.error.reset();
    clear_question_controls(app);
    // Points into `app.assistant`, so it is good only while that object stays in place; callers
    // use it at once and do not keep it.
    return &*app.assistant;
}

// Does the steps of `start_request` itself because the box must be emptied in between. Text made
// of nothing but white space is ignored without a message.
void send_composer_message(App& app) {
    HWND box = app.controls.get(control::message_box);
    // Copied in the same statement that reads the window, so the text does not depend on that
    // temporary string afterwards.
    const std::string text(trim_unicode_space(window_text(box)));
    if (text.empty()) return;
    const Assistant* assistant = prepare_run(app);
    if (!assistant) return;
    append_transcript_entry(app, "user", text);
    // Emptied only once the request is accepted; after a refusal the typed message is still there.
    set_window_text(box, "");
    set_focus(box);
    start_run(*assistant, AssistantAction{ActionKind::Chat, text});
    app.busy = true;
    update_assistant_controls(app);
    layout_assistant_panel(app);
}

void request_complete_with_ai(App& app) {
    // Checked ahead of `prepare_run`, so without a document the panel is not revealed and nothing
    // is saved.
    if (!document_open(app)) {
        assistant_status(app, "Open an item or a spec to complete it with AI.");
        return;
    }
    start_request(app, "Complete with AI", AssistantAction{ActionKind::Complete, {}});
}

void request_check_progress(App& app) {
    if (!document_open(app) || assistant_target(app).document_is_spec) {
        assistant_status(app, "Open an approved item to check its progress.");
        return;
    }
    start_request(app, "Check Progress", AssistantAction{ActionKind::CheckProgress, {}});
}

void request_check_folder(App& app) {
    const auto folder = check_folder_target(assistant_target(app));
    // Can happen with the button enabled, because Check Folder is enabled by an open repository
    // and not by a folder to check.
    if (!folder) {
        assistant_status(app, "Select a quorbel folder in the sidebar to check it.");
        return;
    }
    start_request(app, "Check Folder: " + *folder,
                  AssistantAction{ActionKind::CheckFolder, *folder});
}

void request_expand_spec(App& app) {
    if (!document_open(app)) {
        assistant_status(app, "Open an item or a spec to expand it.");
        return;
    }
    // The instruction is what the transcript shows as the user's entry; the action itself carries
    // no text.
    const std::string instruction = expand_instruction_text(load_settings().expand_instruction);
    start_request(app, instruction, AssistantAction{ActionKind::Expand, {}});
}

// Reads everything afresh from `app`, so it can be called at any time and gives the same result
// for the same state. It does not move controls; that is left to `layout_assistant_panel`.
void update_assistant_controls(App& app) {
    AssistantControlInputs in;
    in.has_assistant = app.assistant.has_value();
    in.has_key = app.has_key;
    in.busy = app.busy;
    in.repo_open = repo_open(app);
    in.document_open = document_open(app);
    in.document_is_spec = assistant_target(app).document_is_spec;
    const AssistantControlStates s = assistant_control_states(in);
    const MainControls& c = app.controls;
    enable(c.get(control::complete_with_ai), s.complete_with_ai);
    enable(c.get(control::check_progress), s.check_progress);
    enable(c.get(control::check_folder), s.check_folder);
    enable(c.get(control::send), s.send_enabled);
    show(c.get(control::send), s.send_shown);
    show(c.get(control::stop), s.stop_shown);
    enable(c.get(control::new_chat), s.new_chat);
    for (int id : kAttachButtons) enable(c.get(id), s.attach);
    enable(c.get(control::expand_spec), s.expand_spec);
    set_composer_busy(app.busy);
    // Set again on each refresh because its text depends on whether there is a key.
    if (c.editor_actions_tooltip)
        add_tooltip(c.editor_actions_tooltip, c.get(control::editor_actions),
                    c.get(control::expand_spec), expand_spec_tooltip(app.has_key));
}

// A non-empty QUORBEL_AI_MOCK counts as a key when none is stored. Enablement is not refreshed
// here, so `save_key` and `apply_ai_settings` call `update_assistant_controls` afterwards.
void refresh_key_state(App& app) {
    bool has = api_key_status().present;
    if (!has) {
        const auto mock = env_utf8("QUORBEL_AI_MOCK");
        has = mock && !mock->empty();
    }
    if (has == app.has_key) return;
    // Stored before the layout, which reads it to choose between the key group and the message
    // box.
    app.has_key = has;
    if (app.prefs.assistant_visible) layout_assistant_panel(app);
}

void set_model_header(App& app, std::string_view label, std::string_view tooltip) {
    set_window_text(app.controls.get(control::model_header), label);
    if (app.controls.assistant_tooltip)
        add_tooltip(app.controls.assistant_tooltip, app.controls.get(control::assistant_panel),
                    app.controls.get(control::model_header), tooltip);
}

// Also sets the web toggle: from the assistant when there is one, since its value can differ from
// the saved setting, otherwise from the settings.
void update_model_header(App& app, const std::optional<ModelStatus>& status) {
    const Settings settings = load_settings();
    const ModelHeader header = model_header(status, settings.model);
    set_model_header(app, header.label, header.tooltip);
    set_web_toggle(app, app.assistant ? web_access_enabled(*app.assistant) : settings.web_access);
}

// With an assistant, web access is passed on only if it differs and a model switch is started,
// while the header text is left alone here. Without one, header and toggle are rebuilt from the
// settings.
void apply_ai_settings(App& app) {
    refresh_key_state(app);
    const Settings settings = load_settings();
    if (app.assistant) {
        if (web_access_enabled(*app.assistant) != settings.web_access)
            set_web_access(*app.assistant, settings.web_access);
        spawn_model_switch(*app.assistant);
        set_web_toggle(app, settings.web_access);
    } else {
        update_model_header(app, std::nullopt);
    }
    update_assistant_controls(app);
    if (app.prefs.assistant_visible) layout_assistant_panel(app);
}

// Passes the size of the `szUrl` array as the limit for reading it.
std::string link_href(const NMLINK& link) {
    return string_from_wide_buffer(link.item.szUrl, L_MAX_URL_LENGTH);
}

LinkAction assistant_link_action(int id, std::string_view href) {
    if (id == control::error_link && href == "settings") return LinkAction::Settings;
    if (href.starts_with("https://")) return LinkAction::Open;
    return LinkAction::None;
}

void handle_assistant_link(App& app, int id, std::string_view href) {
    switch (assistant_link_action(id, href)) {
        case LinkAction::Settings:
            // The sheet refreshes the assistant when it closes.
            app.hooks.show_settings(app);
            break;
        case LinkAction::Open:
            shell_open(href);
            break;
        case LinkAction::None:
            break;
    }
}

// Gathers sizes and state, lets `compute_assistant_layout` decide, then shows and places each
// control accordingly. Sizes come from the live window, theme and fonts, so it has to run again
// after a change to one of them.
void layout_assistant_panel(App& app) {
    const MainControls& c = app.controls;
    HWND panel = c.get(control::assistant_panel);
    const RECT client = client_rect(panel);
    // Without a client area there is nothing to divide, so the controls keep their last places.
    if (client.right <= 0 || client.bottom <= 0) return;
    AssistantLayoutInput in;
    in.width = client.right;
    in.height = client.bottom;
    in.dpi = theme_dpi();
    in.has_key = app.has_key;
    in.busy = app.busy;
    in.error = app.error.has_value();
    in.retryable = app.error && app.error->retryable();
    // Counts the buttons that were created, not the options that were asked for, so the places
    // match the controls one to one.
    if (app.questions)
        for (const QuestionControls& block : app.questions->blocks)
            in.question_options.push_back(static_cast<int>(block.option_buttons.size()));
    in.composer_height = app.prefs.composer_height;
    const Theme& theme = current_theme();
    in.title_text = text_width("Assistant", theme.ui_semibold_font.get());
    in.new_chat_text = text_width("New Chat", theme.ui_font.get());
    // Measures both labels and takes the wider, so the button keeps its width when it is toggled.
    in.web_text = std::max(text_width("Web on", theme.ui_font.get()),
                           text_width("Web off", theme.ui_font.get()));
    in.line_height = font_line_height(theme.ui_font.get());
    if (in.error)
        in.error_text_height =
            link_ideal_height(c.get(control::error_link), error_link_width(in.width, in.dpi));
    const AssistantLayout l = compute_assistant_layout(in);

    place(c.get(control::assistant_heading), l.title);
    place(c.get(control::new_chat), l.new_chat);
    place(c.get(control::web_toggle), l.web_toggle);
    place(c.get(control::model_header), l.model_header);
    place(c.get(control::cost), l.cost);
    for (int id : {control::no_key_text, control::key_link, control::key_edit, control::save_key})
        show(c.get(id), l.key_group);
    if (l.key_group) {
        place(c.get(control::no_key_text), l.key_text);
        place(c.get(control::key_link), l.key_link);
        place(c.get(control::key_edit), l.key_edit);
        place(c.get(control::save_key), l.key_save);
    }
    for (int id : {control::message_box, control::composer_caption, control::composer_splitter})
        show(c.get(id), l.composer_group);
    show(c.get(control::send), l.send_shown);
    show(c.get(control::stop), l.stop_shown);
    if (l.composer_group) {
        place(c.get(control::send), l.send);
        // Stop takes Send's rectangle; only one of the two is visible at a time.
        place(c.get(control::stop), l.send);
        // Both are 96-dpi values, like the preference. The preference itself is not changed, so a
        // box squeezed by a low panel grows back: with 200 preferred and room for 140 it shows
        // 140, and 200 again once there is room.
        max_composer_height = l.max_composer_height;
        shown_composer_height = l.shown_composer_height;
        place(c.get(control::message_box), l.message_box);
        place(c.get(control::composer_caption), l.caption);
        place(c.get(control::composer_splitter), l.splitter);
        // Runs after the box has been given its new size.
        update_composer_scrollbar(c.get(control::message_box));
    }
    place_question_controls(app, l.blocks);
    show(c.get(control::submit_answers), l.submit_shown);
    if (l.submit_shown) place(c.get(control::submit_answers), l.submit);
    show(c.get(control::error_link), l.error_shown);
    show(c.get(control::retry), l.retry_shown);
    if (l.error_shown) {
        place(c.get(control::retry), l.retry);
        place(c.get(control::error_link), l.error_link);
    }
    HWND transcript = c.get(control::transcript);
    place(transcript, l.transcript);
    if (transcript) {
        // The text rectangle is derived from the client area, so it is set again after each
        // placement. At 96 dpi a client area of 400 by 300 gives text from 6, 6 to 394, 294.
        RECT inner = client_rect(transcript);
        InflateRect(&inner, -scale_px(6), -scale_px(6));
        SendMessageW(transcript, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&inner));
    }
}
