// The review dialog: the staged changes of a run, hunk by hunk, each accepted or rejected before
// Apply hands the decisions to the shell. Its texts, rows, decisions and layout are plain
// functions; the window side gathers their inputs and applies their results.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/review.h"
#include "assistant/review_page.h"

/// Control ids of the dialog.
enum ReviewControlId : int {
    kReviewHunkList = 10,
    kReviewAcceptHunk = 11,
    kReviewRejectHunk = 12,
    kReviewAcceptAll = 13,
    kReviewRejectAll = 14,
    kReviewApply = 15,
    kReviewDiscard = 16,
    kReviewNote = 17,
    kReviewDiffText = 18,
};

/// One list row: a hunk of a file, or (file, 0) for a file shown whole.
struct ReviewRow {
    std::size_t file = 0;
    std::size_t hunk = 0;
    bool operator==(const ReviewRow&) const = default;
};

/// The review page once it shows: runs a script without waiting, takes the bounds the diff box
/// would have, and closes its controller.
struct ReviewPage {
    std::function<void(const std::string& script)> execute_script;
    std::function<void(RECT bounds)> set_bounds;
    std::function<void()> close;
};

/// The open dialog's state; lives in a UI-thread slot while the dialog exists.
struct ReviewDialogState {
    std::array<HWND, 6> buttons{};
    std::vector<ReviewFile> files;
    ReviewDecisions decisions;
    std::vector<ReviewRow> rows;
    std::optional<ReviewPage> page;
    HWND dialog = nullptr;
    HWND owner = nullptr;
    HWND hunk_list = nullptr;
    HWND note = nullptr;
    HWND diff_text = nullptr;
};

/// A control's rectangle in the dialog's client area.
struct ReviewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ReviewRect&) const = default;
};

/// Where the dialog's controls go; buttons in control-id order (Accept Hunk … Discard).
struct ReviewLayout {
    ReviewRect note;
    ReviewRect hunk_list;
    ReviewRect diff;
    std::array<ReviewRect, 6> buttons;
};

// ---- decisions ----

/// Every hunk accepted, except that every hunk of a file changed on disk starts rejected.
ReviewDecisions initial_review_decisions(const std::vector<ReviewFile>& files);
/// One row per hunk, or one row (file, 0) for a file without hunks.
std::vector<ReviewRow> review_rows(const std::vector<ReviewFile>& files);
/// Stores one decision; false (nothing stored) when it would accept a hunk of a file changed on
/// disk or the indices are out of range.
bool store_hunk_decision(ReviewDecisions& decisions, const std::vector<ReviewFile>& files,
                         std::size_t file, std::size_t hunk, bool accepted);
/// Accept All (changed files stay rejected) or Reject All.
void store_all_decisions(ReviewDecisions& decisions, const std::vector<ReviewFile>& files,
                         bool accepted);
/// Per file in order its path and the indices of its accepted hunks ([0] for a file without hunks
/// whose single decision is true).
std::vector<ReviewDecision> review_decision_list(const std::vector<ReviewFile>& files,
                                                 const ReviewDecisions& decisions);

// ---- texts ----

/// The File, Change and Decision texts of a row.
std::array<std::string, 3> review_row_texts(const std::vector<ReviewFile>& files,
                                            const ReviewDecisions& decisions, ReviewRow row);
/// The note above the list: the changed files, or how many files there are.
std::string review_note_text(const std::vector<ReviewFile>& files);
/// The plain-text diff shown when the review page isn't available: its text (CR LF line ends,
/// each change's line ending in its decision) and, for each list row in order, the 0-based line
/// where that row's change begins.
struct ReviewPlainDiff {
    std::string text;
    std::vector<int> row_lines;
};
ReviewPlainDiff review_diff_text(const std::vector<ReviewFile>& files,
                                 const ReviewDecisions& decisions);
/// The review page for the dialog's files and current decisions.
std::string build_review_page(const ReviewDialogState& state, bool dark);
/// The page's scripts for one decision, for all, and for showing a hunk.
std::string set_state_script(std::size_t file, std::size_t hunk, bool accepted);
std::string set_all_script(bool accepted);
std::string show_script(std::size_t file, std::size_t hunk);

// ---- layout ----

/// The layout of a client area of `width` × `height` pixels at `dpi`.
ReviewLayout review_layout(int width, int height, std::uint32_t dpi);
/// The File, Change and Decision column widths for a list `list_width` pixels wide inside: the
/// Decision column keeps its width and the others share the rest, so every decision shows.
std::array<int, 3> review_column_widths(int list_width, std::uint32_t dpi);
/// The smallest window size the dialog can be dragged to at `dpi`.
POINT review_min_track_size(std::uint32_t dpi);

// ---- the dialog ----

/// Builds and shows the dialog over `owner` (disabled while it is open) and takes `files` over;
/// false when the window can't be created (then nothing shows and `files` is dropped).
bool open_review_dialog(HWND owner, std::vector<ReviewFile> files);
/// The dialog's window while it is open and its state isn't in use; null otherwise. The message
/// loop gives it IsDialogMessageW.
HWND review_dialog_window();
/// Whether a review dialog is open.
bool review_dialog_open();
/// The (file, hunk) of the selected list row, or none.
std::optional<ReviewRow> selected_review_row();
/// Stores one decision (see `store_hunk_decision`), tells the page, refreshes the list.
void set_hunk_decision(std::size_t file, std::size_t hunk, bool accepted);
/// The decision list that Apply hands on; empty when no dialog is open.
std::vector<ReviewDecision> build_review_decisions();
/// Closes the dialog (enabling its owner) and queues `ReviewClosed` with `decisions` (none:
/// discard), then wakes the main window; does nothing when no dialog is open.
void close_review_dialog(std::optional<std::vector<ReviewDecision>> decisions);
/// Refills the list from the rows and decisions, keeping the selection.
void refresh_review_list();
/// Places the controls, and the page when it shows, for the dialog's client size.
void layout_review_dialog();
/// Fills and shows the plain-text diff box.
void fill_review_diff_text();
/// Scrolls the page to a hunk when the page shows.
void show_hunk_in_page(std::size_t file, std::size_t hunk);
/// A web message of the review page: a well-formed hunk message becomes `set_hunk_decision`;
/// anything else is ignored.
void handle_review_page_message(std::string_view json);
/// The page of the open dialog as it stands; none when no dialog is open.
std::optional<std::string> review_page_document();
/// Installs the page once its controller has arrived: hides the plain-text diff box and lays out;
/// closes `page` at once when no dialog is open any more.
void set_review_page(ReviewPage page);

LRESULT CALLBACK review_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
