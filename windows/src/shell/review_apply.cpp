/*
 * Turns the end of a review into written files and messages for the user. A closed review leaves
 * the staged changes to another open dialog, drops them, or applies them between the call that
 * saves the open documents and the one that reloads their views. The outcome is first made into a
 * plain report, without touching a window, and that report is then shown as notices, a status
 * message, an opened document and perhaps a question. A Yes to the question starts another run on
 * the same assistant.
 */
#include "shell/review_apply.h"

#include <fmt/format.h>

#include "ai/assistant.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_transcript.h"
#include "assistant/review.h"
#include "shell/app.h"
#include "shell/commands_items.h"
#include "state/control_table.h"
#include "ui/win32.h"
#include "views/docs.h"

namespace {

// The separator goes in only once `out` holds text, so {"a", "b"} with ", " gives "a, b" and an
// empty list gives "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

void save_all_open_documents(App& app) {
    save_all_documents(app);
}
void reload_open_views(App& app) {
    reload_views(app);
}
void open_created_item(App& app, const std::string& path) {
    open_document(app, path);
}
void add_notice(App& app, std::string_view text) {
    append_transcript_entry(app, "notice", text);
}
void mark_assistant_busy(App& app) {
    app.busy = true;
    update_assistant_controls(app);
}

void show_status(App& app, std::string_view text) {
    set_status_message(app.main_window, app.controls.get(control::status_message), text);
}

}  // namespace

// A count of 0 makes its `if` false and leaves the piece out: 2 written and 1 refused give "Wrote
// 2 files, refused 1.".
std::string review_summary(const ReviewOutcome& outcome) {
    std::vector<std::string> pieces;
    const auto plural = [](std::size_t n) { return n == 1 ? "" : "s"; };
    if (const std::size_t n = outcome.written.size())
        pieces.push_back(fmt::format("Wrote {} file{}", n, plural(n)));
    if (const std::size_t n = outcome.created.size())
        pieces.push_back(fmt::format("created {} item{}", n, plural(n)));
    if (const std::size_t n = outcome.skipped.size())
        pieces.push_back(fmt::format("skipped {}", n));
    if (const std::size_t n = outcome.refused.size())
        pieces.push_back(fmt::format("refused {}", n));
    if (pieces.empty()) return "No changes written.";
    return join(pieces, ", ") + ".";
}

ReviewReport review_report(const ReviewOutcome& outcome) {
    ReviewReport report;
    report.summary = review_summary(outcome);
    for (const RefusedFile& refused : outcome.refused)
        report.refusals.push_back("Not written: " + refused.path + ". " + refused.reason);
    // Just the first created item is opened; the others show up in the summary's count.
    if (!outcome.created.empty()) report.open_item = outcome.created.front();
    // The notice and the question come from the same list, so a report has both or neither.
    if (!outcome.changed_on_disk.empty()) {
        report.changed_notice = "Not written because they changed on disk during the run: " +
                                join(outcome.changed_on_disk, ", ") +
                                ". Run the request again to start from the new text.";
        report.retry_question =
            "These files changed on disk after the assistant started, so they weren't "
            "written:\n\n" +
            join(outcome.changed_on_disk, "\n") +
            "\n\nRun the assistant again on the current text?";
    }
    return report;
}

void handle_review_closed(App& app, const Assistant* assistant, const ReviewClosed& closed) {
    if (!assistant) return;
    if (!closed.apply) {
        // A newer review replaced the closed one and shows the same staged changes: they are
        // that dialog's to apply or discard.
        if (review_dialog_open()) return;
        discard_review(*assistant);
        add_notice(app, kReviewDiscardedNotice);
        return;
    }
    save_all_open_documents(app);
    const ReviewOutcome outcome = apply_review(*assistant, closed.decisions);
    // A failed step ends here with the error box: no report is built, so neither a summary nor the
    // retry question is shown.
    if (outcome.failed) {
        // What was written before the failure must reach the editors, or a later save would
        // overwrite it with the old text.
        if (!outcome.written.empty()) reload_open_views(app);
        message_box(app.main_window, outcome.failed->error.message, MB_OK | MB_ICONWARNING);
        return;
    }
    reload_open_views(app);
    const ReviewReport report = review_report(outcome);
    add_notice(app, report.summary);
    show_status(app, report.summary);
    for (const std::string& refusal : report.refusals) add_notice(app, refusal);
    if (report.open_item) open_created_item(app, *report.open_item);
    if (report.changed_notice) add_notice(app, *report.changed_notice);
    // The notices are in the transcript before this box waits for an answer. Any answer but Yes
    // leaves the assistant idle.
    if (report.retry_question &&
        message_box(app.main_window, *report.retry_question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        start_run(*assistant, AssistantAction{ActionKind::Retry, {}});
        mark_assistant_busy(app);
    }
}
