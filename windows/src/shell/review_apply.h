// What happens when the review dialog has closed: the accepted hunks are written (or the staged
// changes dropped), and the user is told what was written, refused or left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/review.h"
#include "state/ui_events.h"

struct App;
class Assistant;

inline constexpr std::string_view kReviewDiscardedNotice = "The proposed changes were discarded.";
inline constexpr std::string_view kReviewNotAppliedNotice =
    "The proposed changes weren't applied because an open document couldn't be saved. They stay "
    "proposed and are shown again when the assistant next finishes.";

/// What the user is told after an apply that didn't fail, in the order it is shown.
struct ReviewReport {
    // a transcript notice and the status bar's message
    std::string summary;
    // "Not written: …" notices, one per refused file
    std::vector<std::string> refusals;
    // the first created item, opened as a document
    std::optional<std::string> open_item;
    // for files changed on disk: a notice, and the question whose Yes runs the request again
    std::optional<std::string> changed_notice;
    std::optional<std::string> retry_question;
};

/// "Wrote 2 files, created 1 item, skipped 1, refused 1." (pieces of count 0 left out), or
/// "No changes written.".
std::string review_summary(const ReviewOutcome& outcome);
/// The report of an outcome without a failed step.
ReviewReport review_report(const ReviewOutcome& outcome);

/// The drain's handling of a closed review: without an assistant nothing happens; a discard drops
/// the staged changes; Apply's decisions are applied and reported.
void handle_review_closed(App& app, const Assistant* assistant, const ReviewClosed& closed);
