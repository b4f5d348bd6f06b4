/*
 * Shows the assistant's questions as blocks of radio buttons and sends the user's answers back.
 * `show_questions` creates the controls and stores their handles in `app.questions`; the panel's
 * layout then counts them and calls `place_question_controls` with their rectangles.
 * `submit_answers` reads the buttons, lets `collect_answers` decide whether every block is
 * answered, and removes the controls after sending. Blocks, options and places are matched by
 * index throughout, so their order must not change in between.
 */
#include "assistant/assistant_questions.h"

#include <string_view>

#include "assistant/assistant_layout.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_transcript.h"
#include "base/unicode.h"
#include "state/app.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

std::string trimmed(std::string_view text) {
    return std::string(trim_unicode_space(text));
}

// Gives back null when the window cannot be created. The handle is stored all the same, and
// `destroy` skips nulls later.
HWND make(const wchar_t* cls, std::string_view text, DWORD style, HWND parent, int id,
          ControlThemeKind theme, bool themed) {
    HWND window = create_child(cls, text, style, 0, parent, id);
    if (!window) return nullptr;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(current_theme().ui_font.get()), TRUE);
    if (themed) apply_control_theme(window, theme);
    return window;
}

void destroy(HWND window) {
    if (window) DestroyWindow(window);
}

}  // namespace

// Each block has a range of 20 ids, so block 1 starts 20 above block 0.
int question_group_id(int block) {
    return control::question_first + 20 * block;
}
// Block 1, option 2 gives 2001 + 20 + 2 = 2023. The option index must stay below 9, since index 9
// would yield 2010, the id of the block's Other button.
int question_option_id(int block, int option) {
    return 2001 + 20 * block + option;
}
int question_other_radio_id(int block) {
    return 2010 + 20 * block;
}
int question_other_edit_id(int block) {
    return 2011 + 20 * block;
}
int question_prompt_id(int block) {
    return 2015 + 20 * block;
}

// Gives one answer per block, in block order, or nothing at all as soon as one block has neither a
// choice nor text. A chosen option wins over typed text.
std::optional<std::vector<std::string>> collect_answers(
    const std::vector<BlockAnswerInput>& blocks) {
    std::vector<std::string> answers;
    for (const BlockAnswerInput& block : blocks) {
        if (!block.selected.empty()) {
            answers.push_back(block.selected.back());
            continue;
        }
        // The text alone decides; whether the Other button is checked is not asked. Text of only
        // white space counts as no answer.
        std::string other = trimmed(block.other_text);
        if (other.empty()) return std::nullopt;
        answers.push_back(std::move(other));
    }
    return answers;
}

void show_questions(App& app, const std::vector<Question>& questions, std::uint64_t id) {
    clear_question_controls(app);
    HWND panel = app.controls.get(control::assistant_panel);
    const std::size_t shown = std::min(questions.size(), kMaxShownQuestions);
    QuestionSet set;
    set.id = id;
    // Counts the questions shown, not those received, so the titles end at "Question n of n".
    const std::string of = " of " + std::to_string(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const int b = static_cast<int>(i);
        const std::string k = std::to_string(i + 1);
        const Question& question = questions[i];
        QuestionControls block;
        block.group_box = make(L"BUTTON", "Question " + k + of, BS_GROUPBOX, panel,
                               question_group_id(b), ControlThemeKind::Plain, true);
        block.prompt = make(L"STATIC", question.question, SS_NOTIFY, panel, question_prompt_id(b),
                            ControlThemeKind::Plain, false);
        set_accessible_name(block.prompt, question.question, "Question" + k);
        const std::size_t options = std::min(question.options.size(), kMaxShownOptions);
        for (std::size_t j = 0; j < options; ++j) {
            const std::string& text = question.options[j];
            // WS_GROUP on the first option starts a new radio group. The block's later buttons,
            // Other included, lack it and so belong to the same group, where checking one clears
            // the rest.
            HWND option = make(
                L"BUTTON", text, BS_AUTORADIOBUTTON | WS_TABSTOP | (j == 0 ? WS_GROUP : 0), panel,
                question_option_id(b, static_cast<int>(j)), ControlThemeKind::Plain, true);
            set_accessible_name(option, text, "Question" + k + "Option" + std::to_string(j + 1));
            // Button and text are added as a pair; `submit_answers` uses the button's index to
            // find the text.
            block.option_buttons.push_back(option);
            block.option_texts.push_back(text);
        }
        block.other_radio = make(L"BUTTON", "Other:", BS_AUTORADIOBUTTON | WS_TABSTOP, panel,
                                 question_other_radio_id(b), ControlThemeKind::Plain, true);
        set_accessible_name(block.other_radio, "Other", "Question" + k + "Other");
        block.other_edit = make(L"EDIT", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, panel,
                                question_other_edit_id(b), ControlThemeKind::Field, true);
        set_accessible_name(block.other_edit, "Other answer", "Question" + k + "OtherText");
        set.blocks.push_back(std::move(block));
    }
    // Must be stored before the layout below, which reads the blocks from `app.questions`.
    app.questions = std::move(set);
    // The tab order follows the z-order, so moving Submit to the bottom puts it after the newly
    // created question controls.
    SetWindowPos(app.controls.get(control::submit_answers), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    append_transcript_entry(app, "notice", "The assistant has questions. Answer them below.");
    layout_assistant_panel(app);
    if (!app.questions->blocks.empty() && !app.questions->blocks.front().option_buttons.empty())
        set_focus(app.questions->blocks.front().option_buttons.front());
}

// Does not lay the panel out; the callers do that once their other changes are made.
void clear_question_controls(App& app) {
    if (!app.questions) return;
    // Taken out of `app` first, so code that runs while the windows are being destroyed finds no
    // questions instead of dead handles.
    QuestionSet set = std::move(*app.questions);
    app.questions.reset();
    for (QuestionControls& block : set.blocks) {
        for (HWND option : block.option_buttons) destroy(option);
        destroy(block.group_box);
        destroy(block.prompt);
        destroy(block.other_radio);
        destroy(block.other_edit);
    }
}

void place_question_controls(App& app, const std::vector<QuestionBlockPlace>& places) {
    if (!app.questions) return;
    const auto put = [](HWND window, const LayoutRect& r) {
        move_window(window, r.x, r.y, r.width, r.height);
    };
    // Stops at the shorter of the two lists; a control without a place stays where it is.
    for (std::size_t i = 0; i < app.questions->blocks.size() && i < places.size(); ++i) {
        const QuestionControls& block = app.questions->blocks[i];
        const QuestionBlockPlace& place = places[i];
        put(block.group_box, place.group_box);
        put(block.prompt, place.prompt);
        for (std::size_t j = 0; j < block.option_buttons.size() && j < place.options.size(); ++j)
            put(block.option_buttons[j], place.options[j]);
        put(block.other_radio, place.other_radio);
        put(block.other_edit, place.other_edit);
    }
}

void submit_answers(App& app) {
    if (!app.questions) return;
    std::vector<BlockAnswerInput> inputs;
    for (const QuestionControls& block : app.questions->blocks) {
        BlockAnswerInput input;
        for (std::size_t j = 0; j < block.option_buttons.size(); ++j)
            if (SendMessageW(block.option_buttons[j], BM_GETCHECK, 0, 0) == BST_CHECKED)
                input.selected.push_back(block.option_texts[j]);
        input.other_text = window_text(block.other_edit);
        inputs.push_back(std::move(input));
    }
    auto answers = collect_answers(inputs);
    if (!answers) {
        // The controls and the choices made so far stay, so the user only has to fill the gap.
        assistant_status(app, "Answer each question, or type an answer next to Other.");
        return;
    }
    // Built before the answers are moved away below. "Yes" and "Later" become one transcript entry
    // of two lines.
    std::string joined;
    for (std::size_t i = 0; i < answers->size(); ++i) joined += (i ? "\n" : "") + (*answers)[i];
    // The id tells the assistant which set is being answered; it is read here because the set is
    // gone after the clearing below.
    if (app.assistant) answer_questions(*app.assistant, app.questions->id, std::move(*answers));
    append_transcript_entry(app, "user", joined);
    clear_question_controls(app);
    layout_assistant_panel(app);
}
