/*
 * Drains the assistant's event channel and turns events into changes of the panel: transcript
 * entries, the model header, the cost, the error link, question blocks or the review dialog.
 * poll_assistant_run takes the waiting events and hands them one by one to show_assistant_event,
 * which writes entries through append_transcript_entry. That function splits an entry into pieces,
 * and append_transcript_text formats and inserts them at the end. State carried between events
 * includes app.last_role, which decides whether a reply chunk continues the current entry, and
 * app.busy, which spans a run from RunStarted to RunFinished.
 */
#include "assistant/assistant_transcript.h"

#include <algorithm>
#include <cstdio>

#include "assistant/assistant_panel.h"
#include "assistant/assistant_questions.h"
#include "assistant/review.h"
#include "base/utf16.h"
#include "state/app.h"
#include "ui/theme.h"
#include "ui/win32.h"

namespace {

constexpr std::string_view kPickedModelTip =
    "This model was picked in Settings › AI. Choose Auto there to let Quorbel pick the cheaper of "
    "the newest Claude Sonnet and GPT Sol models.";

// Reads the palette at each call, so a piece takes the colours in force when it is appended.
COLORREF piece_color(TranscriptColor color) {
    const Palette palette = theme_palette();
    switch (color) {
        case TranscriptColor::DimText:
            return palette.dim_text;
        case TranscriptColor::Accent:
            return palette.accent;
        case TranscriptColor::Error:
            return palette.error;
        case TranscriptColor::Text:
            break;
    }
    return palette.text;
}

std::string link(std::string_view href, std::string_view text) {
    return "<a href=\"" + std::string(href) + "\">" + std::string(text) + "</a>";
}

}  // namespace

// No separator follows the body, so later reply chunks can be appended straight onto the last
// entry. With text already present, a user entry "Hi" gives a blank line and "You" in bold accent,
// then "Hi"; in an empty transcript the blank line is left out. A role that matches none of the
// four names falls through to the bold error style, which is how "error" is handled.
std::vector<TranscriptPiece> transcript_entry_pieces(std::string_view role, std::string_view text,
                                                     bool has_text) {
    const std::string sep = has_text ? "\n\n" : "";
    const std::string body(text);
    using C = TranscriptColor;
    if (role == "user") return {{sep + "You\n", C::Accent, true, false}, {body, C::Text}};
    if (role == "assistant")
        return {{sep + "Assistant\n", C::Accent, true, false}, {body, C::Text}};
    if (role == "tool") return {{"\n• " + body, C::DimText}};
    if (role == "notice") return {{sep + body, C::DimText, false, true}};
    return {{sep + "⚠ " + body, C::Error, true, false}};
}

// A total of 0.01234 becomes "Cost: $0.0123". snprintf is given the buffer's size, so a huge total
// is cut off rather than written past the end.
std::string cost_label_text(double total) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", total);
    return "Cost: $" + std::string(buffer);
}

// Kinds with advice of their own are matched first. The others fall back in order: the help link
// if there is one, the retry sentence if the error is retryable, and last the error's own message.
// A retryable error with a help link therefore shows the link.
std::string error_link_markup(const AiError& error) {
    switch (error.kind()) {
        case AiErrorKind::KeyRejected:
            return "Key rejected. " + link("settings", "Open Settings") +
                   " to check your OpenRouter key.";
        case AiErrorKind::OutOfCredit:
            return "Out of credit. " + link(error.help_link(), "Add credits on OpenRouter") + ".";
        case AiErrorKind::NoKey:
            return "No API key. " + link("settings", "Open Settings") + " to add one.";
        default:
            break;
    }
    if (!error.help_link().empty()) return link(error.help_link(), "More information");
    if (error.retryable())
        return "Something went wrong; your conversation is kept. Retry when ready.";
    return error.message();
}

std::string review_ready_text(std::size_t files) {
    return "Proposed changes to " + std::to_string(files) + " file(s) are ready for review.";
}

CHARFORMAT2W transcript_char_format(COLORREF color, bool bold, bool italic) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_COLOR | CFM_FACE;
    format.dwEffects = (bold ? CFE_BOLD : 0) | (italic ? CFE_ITALIC : 0);
    // The height is in twips, twentieths of a point: 180 / 20 = 9 pt.
    format.yHeight = 180;
    format.crTextColor = color;
    const std::wstring face = widen(current_theme().face);
    // szFaceName holds 32 units, so at most 31 are copied, and the terminator is added by hand
    // because wstring::copy writes none.
    const std::size_t units = std::min<std::size_t>(face.size(), 31);
    face.copy(format.szFaceName, units);
    format.szFaceName[units] = L'\0';
    return format;
}

void append_transcript_text(HWND transcript, std::string_view text, COLORREF color, bool bold,
                            bool italic) {
    if (!transcript) return;
    CHARRANGE end{-1, -1};
    const auto length = static_cast<LONG>(GetWindowTextLengthW(transcript));
    // An empty selection at the end marks where the new text goes. A position past the last
    // character is clamped to the end by the control.
    end.cpMin = end.cpMax = length + 1;
    SendMessageW(transcript, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMAT2W format = transcript_char_format(color, bold, italic);
    // With nothing selected this sets the format for the text inserted next, so it has to come
    // after the selection is moved and before EM_REPLACESEL.
    SendMessageW(transcript, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    const std::wstring wide = widen(text);
    SendMessageW(transcript, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    SendMessageW(transcript, WM_VSCROLL, SB_BOTTOM, 0);
}

// Whether text is present is measured once, before the first piece goes in, since that piece would
// change the answer. With a null transcript nothing is written, but the role is still remembered.
void append_transcript_entry(App& app, std::string_view role, std::string_view text) {
    HWND transcript = app.controls.get(control::transcript);
    const bool has_text = transcript && GetWindowTextLengthW(transcript) != 0;
    for (const TranscriptPiece& piece : transcript_entry_pieces(role, text, has_text))
        append_transcript_text(transcript, piece.text, piece_color(piece.color), piece.bold,
                               piece.italic);
    app.last_role = std::string(role);
}

namespace {

void show_assistant_event(App& app, AssistantEvent event) {
    if (std::get_if<RunStarted>(&event)) {
        app.busy = true;
        update_assistant_controls(app);
        layout_assistant_panel(app);
    } else if (auto* resolved = std::get_if<ModelResolved>(&event)) {
        update_model_header(app, resolved->status);
    } else if (auto* label = std::get_if<ModelLabel>(&event)) {
        set_model_header(app, label->label,
                         label->is_auto ? auto_choice_explanation() : std::string(kPickedModelTip));
    } else if (auto* notice = std::get_if<Notice>(&event)) {
        append_transcript_entry(app, "notice", notice->text);
    } else if (auto* reply = std::get_if<ReplyText>(&event)) {
        // A chunk that follows assistant text is added without a heading. After a tool line or a
        // notice last_role differs, so the reply starts a new Assistant entry.
        if (app.last_role == "assistant")
            append_transcript_text(app.controls.get(control::transcript), reply->text,
                                   theme_palette().text, false, false);
        else
            append_transcript_entry(app, "assistant", reply->text);
    } else if (auto* tool = std::get_if<ToolActivity>(&event)) {
        append_transcript_entry(app, "tool", tool->line);
    } else if (auto* asked = std::get_if<QuestionsAsked>(&event)) {
        show_questions(app, asked->questions, asked->id);
    } else if (auto* cost = std::get_if<CostUpdate>(&event)) {
        set_window_text(app.controls.get(control::cost), cost_label_text(cost->total));
    } else if (auto* review = std::get_if<ReviewReady>(&event)) {
        // The count is read here, before the files are moved into the dialog below.
        append_transcript_entry(app, "notice", review_ready_text(review->files.size()));
        // A dialog still open is discarded; the new one takes the list over. When it can't be
        // made the changes stay staged in the assistant.
        if (review_dialog_open()) close_review_dialog(std::nullopt);
        open_review_dialog(app.main_window, std::move(review->files));
    } else if (auto* failed = std::get_if<RunError>(&event)) {
        // app.busy stays set after an error; RunFinished is what clears it.
        append_transcript_entry(app, "error", failed->error.message());
        set_window_text(app.controls.get(control::error_link), error_link_markup(failed->error));
        app.error = failed->error;
        layout_assistant_panel(app);
    } else if (auto* finished = std::get_if<RunFinished>(&event)) {
        if (finished->stopped) append_transcript_entry(app, "notice", "Stopped.");
        // Cleared before the updates below, so that they see the run as ended.
        app.busy = false;
        clear_question_controls(app);
        update_assistant_controls(app);
        layout_assistant_panel(app);
    }
}

}  // namespace

void poll_assistant_run(App& app) {
    if (!app.events) return;
    // Emptying the channel first fixes the batch: an event that arrives while these are being
    // shown waits for the next poll.
    std::vector<AssistantEvent> waiting;
    while (auto event = app.events->try_recv()) waiting.push_back(std::move(*event));
    for (AssistantEvent& event : waiting) show_assistant_event(app, std::move(event));
}
