#include "assistant/review.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ai/assistant.h"
#include "ai/mock.h"
#include "assistant/review_page.h"
#include "selftest/selftest.h"
#include "shell/app.h"
#include "shell/message_loop.h"
#include "shell/review_apply.h"
#include "shell/webview_events.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "webview/webview_scripted.h"
#include "win_test_util.h"

namespace {

ReviewHunk hunk(std::uint32_t index, std::string header, std::vector<ReviewLine> lines = {}) {
    return ReviewHunk{std::move(header), std::move(lines), index};
}

ReviewFile changed_file(std::string path, std::size_t hunks, bool changed_on_disk = false) {
    ReviewFile file;
    file.path = std::move(path);
    for (std::size_t i = 0; i < hunks; ++i)
        file.hunks.push_back(hunk(
            static_cast<std::uint32_t>(i),
            "@@ -" + std::to_string(i * 10 + 1) + ",3 +" + std::to_string(i * 10 + 1) + ",3 @@",
            {{' ', "a"}, {'-', "b"}, {'+', "B"}}));
    file.changed_on_disk = changed_on_disk;
    return file;
}

ReviewFile new_file(std::string path, std::string proposed) {
    ReviewFile file;
    file.path = std::move(path);
    file.proposed = std::move(proposed);
    file.is_new = true;
    if (!file.proposed.empty()) file.hunks.push_back(hunk(0, "@@ -1,0 +1,2 @@"));
    return file;
}

std::vector<std::uint32_t> accepted_of(const std::vector<ReviewDecision>& list, std::size_t i) {
    return list.at(i).accepted;
}

// Discards whatever earlier tests left in the UI thread's queue.
void clear_ui_events() {
    while (pop_ui_event()) {
    }
}

// The ReviewClosed events queued since the last clear, in order.
std::vector<ReviewClosed> closed_events() {
    std::vector<ReviewClosed> out;
    while (auto event = pop_ui_event())
        if (auto* closed = std::get_if<ReviewClosed>(&*event)) out.push_back(std::move(*closed));
    return out;
}

using wintest::pump;

}  // namespace

TEST(ReviewDecisions, StartAcceptedExceptChangedFilesOneRowPerHunk) {
    const std::vector<ReviewFile> files = {changed_file("a.md", 2), changed_file("b.md", 1, true),
                                           new_file("c.md", "x\n"), new_file("empty.md", "")};
    EXPECT_EQ(initial_review_decisions(files),
              (ReviewDecisions{{true, true}, {false}, {true}, {true}}));
    EXPECT_EQ(review_rows(files), (std::vector<ReviewRow>{{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}));
}

TEST(ReviewDecisions, ChangedFilesStayRejectedAndApplyNamesEveryFile) {
    std::vector<ReviewFile> files = {changed_file("a.md", 2), changed_file("b.md", 1, true),
                                     new_file("empty.md", "")};
    files[0].hunks[1].index = 7;  // decisions name hunks by their own index
    ReviewDecisions decisions = initial_review_decisions(files);

    EXPECT_FALSE(store_hunk_decision(decisions, files, 1, 0, true));
    EXPECT_FALSE(store_hunk_decision(decisions, files, 0, 2, false));
    EXPECT_FALSE(store_hunk_decision(decisions, files, 3, 0, false));
    EXPECT_TRUE(store_hunk_decision(decisions, files, 0, 0, false));
    EXPECT_TRUE(store_hunk_decision(decisions, files, 1, 0, false));
    std::vector<ReviewDecision> list = review_decision_list(files, decisions);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, "a.md");
    EXPECT_EQ(accepted_of(list, 0), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(list[1].path, "b.md");
    EXPECT_TRUE(accepted_of(list, 1).empty());
    EXPECT_EQ(accepted_of(list, 2), (std::vector<std::uint32_t>{0}));

    store_all_decisions(decisions, files, true);
    EXPECT_EQ(decisions, (ReviewDecisions{{true, true}, {false}, {true}}));
    store_all_decisions(decisions, files, false);
    list = review_decision_list(files, decisions);
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(list[i].accepted.empty()) << i;
}

TEST(ReviewTexts, RowsNoteAndPlainDiff) {
    std::vector<ReviewFile> files = {changed_file("a.md", 2), new_file("n.md", "one\r\ntwo")};
    ReviewDecisions decisions = initial_review_decisions(files);
    decisions[0][1] = false;
    EXPECT_EQ(review_row_texts(files, decisions, {0, 0}),
              (std::array<std::string, 3>{"a.md", "Change 1: @@ -1,3 +1,3 @@", "Accept"}));
    EXPECT_EQ(review_row_texts(files, decisions, {0, 1}),
              (std::array<std::string, 3>{"a.md", "Change 2: @@ -11,3 +11,3 @@", "Reject"}));
    EXPECT_EQ(review_row_texts(files, decisions, {1, 0}),
              (std::array<std::string, 3>{"n.md", "New file", "Accept"}));
    EXPECT_EQ(review_note_text(files),
              "2 file(s) with proposed changes. Accept or reject each change, then Apply. Only "
              "accepted changes are written.");
    const ReviewPlainDiff diff = review_diff_text(files, decisions);
    EXPECT_EQ(diff.text,
              "=== a.md\r\n"
              "--- Change 1: @@ -1,3 +1,3 @@ (Accept)\r\n a\r\n-b\r\n+B\r\n"
              "--- Change 2: @@ -11,3 +11,3 @@ (Reject)\r\n a\r\n-b\r\n+B\r\n"
              "\r\n"
              "=== n.md (new file) (Accept)\r\n+one\r\n+two\r\n"
              "\r\n");
    EXPECT_EQ(diff.row_lines, (std::vector<int>{1, 5, 10}));

    files.push_back(changed_file("x.md", 1, true));
    files.push_back(changed_file("y.md", 1, true));
    EXPECT_EQ(review_row_texts(files, initial_review_decisions(files), {2, 0})[2], "Conflict");
    EXPECT_EQ(review_note_text(files),
              "Changed on disk since the run started, so their changes can't be accepted (run the "
              "request again instead): x.md, y.md");
}

TEST(ReviewLayout, PlacesListDiffAndButtons) {
    struct Case {
        int width;
        int list_width;
    };
    for (const Case c : {Case{1000, 420}, Case{600, 300}, Case{700, 350}}) {
        const ReviewLayout l = review_layout(c.width, 500, 96);
        EXPECT_EQ(l.note, (ReviewRect{10, 10, c.width - 20, 36})) << c.width;
        EXPECT_EQ(l.hunk_list, (ReviewRect{10, 50, c.list_width, 402})) << c.width;
        EXPECT_EQ(l.diff, (ReviewRect{18 + c.list_width, 50, c.width - 28 - c.list_width, 402}))
            << c.width;
        EXPECT_EQ(l.buttons[0], (ReviewRect{10, 460, 104, 30}));
        EXPECT_EQ(l.buttons[3], (ReviewRect{346, 460, 104, 30}));
        EXPECT_EQ(l.buttons[5], (ReviewRect{c.width - 100, 460, 90, 30})) << c.width;
        EXPECT_EQ(l.buttons[4], (ReviewRect{c.width - 198, 460, 90, 30})) << c.width;
    }
    EXPECT_EQ(review_layout(2000, 1000, 192).hunk_list, (ReviewRect{20, 100, 840, 804}));
    const POINT min96 = review_min_track_size(96);
    const POINT min144 = review_min_track_size(144);
    EXPECT_EQ(min96.x, 700);
    EXPECT_EQ(min96.y, 420);
    EXPECT_EQ(min144.x, 1050);
    EXPECT_EQ(min144.y, 630);
}

TEST(ReviewPage, ShowsPathsAndLinesLiterally) {
    ReviewDialogState state;
    state.files = {changed_file("a<b>&\"c\".md", 1), new_file("n.md", "a\nb\r\n")};
    state.files[0].hunks[0].lines = {{'+', "</pre><script>x()</script>"}, {' ', "keep"}};
    state.decisions = initial_review_decisions(state.files);
    const std::string page = build_review_page(state, false);
    EXPECT_NE(page.find("<h2>a&lt;b&gt;&amp;&quot;c&quot;.md</h2>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"add\">+&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;</span>"
                        "<span class=\"ctx\"> keep</span></pre>"),
              std::string::npos);
    EXPECT_NE(page.find("<h2>n.md <span class=\"badge\">new file</span></h2>"), std::string::npos);
    EXPECT_NE(page.find("<span>Whole file</span>"), std::string::npos);
    EXPECT_NE(page.find("<pre><span class=\"add\">+a</span><span class=\"add\">+b</span></pre>"),
              std::string::npos);
    EXPECT_EQ(page.find("</pre><script>x()"), std::string::npos);
    EXPECT_NE(page.find("background:#ffffff"), std::string::npos);
    EXPECT_NE(build_review_page(state, true).find("background:#1e1e1e"), std::string::npos);
    EXPECT_EQ(escape_html("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

TEST(ReviewPage, CardsCarryTheirDecisionsAndConflicts) {
    ReviewDialogState state;
    state.files = {changed_file("a.md", 2), changed_file("b.md", 1, true)};
    state.decisions = initial_review_decisions(state.files);
    state.decisions[0][1] = false;
    const std::string page = build_review_page(state, false);
    EXPECT_NE(page.find("<div class=\"hunk\" id=\"h0_0\" data-file=\"0\" data-hunk=\"0\">"
                        "<div class=\"hh\"><span>Change 1 \u00b7 @@ -1,3 +1,3 @@</span>" +
                        hunk_buttons_html(true, false)),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"hunk rejected\" id=\"h0_1\""), std::string::npos);
    EXPECT_NE(page.find("<h2>b.md <span class=\"badge warn\">changed on disk</span></h2>"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"hunk rejected conflict\" id=\"h1_0\" data-file=\"1\" "
                        "data-hunk=\"0\"><div class=\"hh\"><span>Change 1 \u00b7 @@ -1,3 +1,3 "
                        "@@</span>" +
                        hunk_buttons_html(false, true)),
              std::string::npos);
    EXPECT_EQ(hunk_buttons_html(true, false),
              "<span><button data-act=\"accept\" class=\"on\">Accept</button>"
              "<button data-act=\"reject\" class=\"\">Reject</button></span>");
    EXPECT_EQ(hunk_buttons_html(false, true),
              "<span><button data-act=\"accept\" class=\"\" disabled title=\"This file changed on "
              "disk during the run. Run the request again.\">Accept</button>"
              "<button data-act=\"reject\" class=\"on\">Reject</button></span>");
    for (const char* name : {"function setState(", "function setAll(", "function show(",
                             "window.chrome.webview.postMessage"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
}

TEST(ReviewPage, TakesOnlyWellFormedHunkMessages) {
    struct Case {
        const char* json;
        std::optional<HunkMessage> expected;
    };
    const Case cases[] = {
        {R"({"type":"hunk","file":1,"hunk":2,"accept":true})", HunkMessage{1, 2, true}},
        {R"({"type":"hunk","file":0,"hunk":0,"accept":false})", HunkMessage{0, 0, false}},
        {R"({"type":"hunk","file":3.0,"hunk":1,"accept":false})", HunkMessage{3, 1, false}},
        {R"({"type":"hunk","file":-1,"hunk":0,"accept":true})", std::nullopt},
        {R"({"type":"hunk","file":1.5,"hunk":0,"accept":true})", std::nullopt},
        {R"({"type":"hunk","file":"1","hunk":0,"accept":true})", std::nullopt},
        {R"({"type":"hunk","file":1,"hunk":0,"accept":"true"})", std::nullopt},
        {R"({"type":"hunk","file":1,"accept":true})", std::nullopt},
        {R"({"type":"ready","file":1,"hunk":0,"accept":true})", std::nullopt},
        {R"({"type":7})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_review_page_message(c.json), c.expected) << c.json;
}

TEST(ReviewReport, SummaryCountsWhatWasDone) {
    struct Case {
        std::size_t written, created, skipped, refused;
        const char* summary;
    };
    const Case cases[] = {
        {1, 0, 0, 0, "Wrote 1 file."},
        {2, 1, 0, 1, "Wrote 2 files, created 1 item, refused 1."},
        {3, 2, 1, 0, "Wrote 3 files, created 2 items, skipped 1."},
        {0, 0, 2, 0, "skipped 2."},
        {0, 0, 0, 0, "No changes written."},
    };
    for (const Case& c : cases) {
        ReviewOutcome outcome;
        outcome.written.assign(c.written, "w.md");
        outcome.created.assign(c.created, "c.md");
        outcome.skipped.assign(c.skipped, "s.md");
        outcome.refused.assign(c.refused, RefusedFile{"r.md", "why"});
        EXPECT_EQ(review_summary(outcome), c.summary);
    }
}

TEST(ReviewReport, RefusalsCreatedItemsAndChangedFiles) {
    ReviewOutcome outcome;
    outcome.written = {"a.md", ".plans/bugs/BUG-x/README.md"};
    outcome.created = {".plans/bugs/BUG-x/README.md"};
    outcome.refused = {{"b.md", "The status isn't one of the kind's."}};
    outcome.changed_on_disk = {"c.md", "d.md", "e.md"};
    const ReviewReport report = review_report(outcome);
    EXPECT_EQ(report.summary, "Wrote 2 files, created 1 item, refused 1.");
    EXPECT_EQ(report.refusals,
              (std::vector<std::string>{"Not written: b.md. The status isn't one of the kind's."}));
    EXPECT_EQ(report.open_item, ".plans/bugs/BUG-x/README.md");
    EXPECT_EQ(report.changed_notice,
              "Not written because they changed on disk during the run: c.md, d.md, e.md. Run the "
              "request again to start from the new text.");
    EXPECT_EQ(report.retry_question,
              "These files changed on disk after the assistant started, so they weren't "
              "written:\n\nc.md\nd.md\ne.md\n\nRun the assistant again on the current text?");
    EXPECT_FALSE(review_report(ReviewOutcome{}).retry_question.has_value());
}

namespace {

std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

std::string replace_line(std::string text, int number, const std::string& with) {
    const std::string line = "line " + std::to_string(number) + "\n";
    const auto at = text.find(line);
    return text.replace(at, line.size(), with + "\n");
}

/// A repository with an assistant on it and a host window standing in for the main window.
class ReviewDialogUi : public testing::Test {
  protected:
    void SetUp() override {
        register_window_classes();
        clear_ui_events();
        owner_ = wintest::make_host_window(1200, 800);
        testutil::write_file(repo_ / "spec.md", "# Spec\n");
    }
    void TearDown() override {
        if (review_dialog_open()) close_review_dialog(std::nullopt);
        pump();
        clear_ui_events();
    }

    void open(Provider provider) {
        RepoResult<Assistant> opened = open_assistant(
            path_to_string(repo_.path()), std::move(provider), event_channel_sink(events_));
        ASSERT_TRUE(opened.has_value());
        assistant_ = std::make_unique<Assistant>(std::move(*opened));
    }
    void open() { open(new_mock_provider(MockScript{mock_model_list_json(), {}, {}, 0})); }

    void stage(const std::string& path, std::optional<std::string> base, std::string proposed) {
        if (base) testutil::write_file(repo_ / path, *base);
        std::lock_guard guard(assistant_->shared().state_mutex);
        assistant_->shared().state.staged[path] =
            StagedFile{std::move(proposed), std::move(base), std::nullopt, ItemKind::Unknown};
    }
    std::string on_disk(const std::string& path) {
        return testutil::read_file(repo_ / path).value_or("<missing>");
    }
    std::size_t staged_count() {
        std::lock_guard guard(assistant_->shared().state_mutex);
        return assistant_->shared().state.staged.size();
    }

    // Opens the dialog on what is staged now.
    HWND open_dialog() {
        std::optional<std::vector<ReviewFile>> review = pending_review(*assistant_);
        EXPECT_TRUE(review.has_value());
        if (!review) return nullptr;
        EXPECT_TRUE(open_review_dialog(owner_.get(), std::move(*review)));
        pump();
        return review_dialog_window();
    }
    // What the shell's drain does with the one ReviewClosed queued by the dialog.
    void handle_closed() {
        auto closed = closed_events();
        ASSERT_EQ(closed.size(), 1u);
        App app;
        app.main_window = owner_.get();
        handle_review_closed(app, assistant_.get(), closed[0]);
    }

    static void select(HWND dialog, int row) {
        HWND list = GetDlgItem(dialog, kReviewHunkList);
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    }
    static void command(HWND dialog, int id) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    static std::string cell(HWND dialog, int row, int column) {
        wchar_t buffer[512]{};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = 512;
        SendMessageW(GetDlgItem(dialog, kReviewHunkList), LVM_GETITEMTEXTW, row,
                     reinterpret_cast<LPARAM>(&item));
        return string_from_wide_buffer(buffer, 512);
    }
    static int row_count(HWND dialog) {
        return static_cast<int>(
            SendMessageW(GetDlgItem(dialog, kReviewHunkList), LVM_GETITEMCOUNT, 0, 0));
    }

    testutil::TempDir repo_;
    std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
    std::unique_ptr<Assistant> assistant_;
    Window owner_;
};

}  // namespace

TEST_F(ReviewDialogUi, ShowsEveryHunkAndThePlainDiffWhileTheOwnerWaits) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(replace_line(forty, 10, "ten"), 30, "thirty"));
    stage("b/spec.md", forty, replace_line(forty, 5, "five"));
    stage("c/spec.md", std::nullopt, "fresh\n");
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(wintest::class_name(dialog), "QuorbelReview");
    EXPECT_EQ(window_text(dialog), "Review Proposed Changes");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner_.get());
    EXPECT_FALSE(IsWindowEnabled(owner_.get()));
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);

    ASSERT_EQ(row_count(dialog), 4);
    EXPECT_EQ(cell(dialog, 0, 0), "a/spec.md");
    EXPECT_EQ(cell(dialog, 0, 1), "Change 1: @@ -7,7 +7,7 @@");
    EXPECT_EQ(cell(dialog, 1, 1), "Change 2: @@ -27,7 +27,7 @@");
    EXPECT_EQ(cell(dialog, 2, 0), "b/spec.md");
    EXPECT_EQ(cell(dialog, 3, 1), "New file");
    for (int row = 0; row < 4; ++row) EXPECT_EQ(cell(dialog, row, 2), "Accept") << row;
    EXPECT_EQ(selected_review_row(), (ReviewRow{0, 0}));
    EXPECT_EQ(window_text(GetDlgItem(dialog, kReviewNote)),
              "3 file(s) with proposed changes. Accept or reject each change, then Apply. Only "
              "accepted changes are written.");
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{{11, "&Accept Hunk"},
                                                                           {12, "&Reject Hunk"},
                                                                           {13, "Accept A&ll"},
                                                                           {14, "Re&ject All"},
                                                                           {15, "A&pply"},
                                                                           {16, "&Discard"}})
        EXPECT_EQ(window_text(GetDlgItem(dialog, id)), text) << id;

    HWND diff = GetDlgItem(dialog, kReviewDiffText);
    EXPECT_TRUE(IsWindowVisible(diff));
    const std::string text = window_text(diff);
    EXPECT_EQ(
        text.rfind("=== a/spec.md\r\n--- Change 1: @@ -7,7 +7,7 @@ (Accept)\r\n line 7\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("-line 30\r\n+thirty\r\n"), std::string::npos);
    EXPECT_NE(text.find("=== c/spec.md (new file) (Accept)\r\n+fresh\r\n\r\n"), std::string::npos);

    // The list takes the left part up to 420 px; the diff box fills the rest.
    const RECT client = client_rect(dialog);
    const RECT list = wintest::window_place(GetDlgItem(dialog, kReviewHunkList));
    EXPECT_EQ(list.right - list.left, std::min<int>(scale_px(420), client.right / 2));
    const RECT box = wintest::window_place(diff);
    EXPECT_EQ(box.right, client.right - scale_px(10));

    MINMAXINFO info{};
    SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, scale_px(700));
    EXPECT_EQ(info.ptMinTrackSize.y, scale_px(420));
}

TEST_F(ReviewDialogUi, AppliesOnlyTheAcceptedHunksOfAScriptedRun) {
    const std::string forty = numbered(40);
    testutil::write_file(repo_ / "spec.md", forty);
    const std::string proposed = replace_line(replace_line(forty, 10, "ten"), 30, "thirty");
    open(new_mock_provider(MockScript{
        mock_model_list_json(),
        {},
        {MockResponse{"", {{"write_file", {{"path", "spec.md"}, {"content", proposed}}}}, 0, {}},
         MockResponse{"Done.", {}, 0, {}}},
        0}));
    start_run(*assistant_, AssistantAction{ActionKind::Chat, "Tidy the spec."});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (auto event = events_->try_recv())
            finished = std::holds_alternative<RunFinished>(*event);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(finished);
    ASSERT_EQ(on_disk("spec.md"), forty);

    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(row_count(dialog), 2);
    select(dialog, 1);
    command(dialog, kReviewRejectHunk);
    EXPECT_EQ(cell(dialog, 1, 2), "Reject");
    EXPECT_EQ(cell(dialog, 0, 2), "Accept");
    EXPECT_EQ(selected_review_row(), (ReviewRow{0, 1}));  // the selection survives the refresh
    command(dialog, kReviewApply);
    EXPECT_FALSE(review_dialog_open());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowEnabled(owner_.get()));
    handle_closed();
    EXPECT_EQ(on_disk("spec.md"), replace_line(forty, 10, "ten"));
    EXPECT_EQ(staged_count(), 0u);
}

TEST_F(ReviewDialogUi, RejectAllThenAcceptOneAndApply) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(replace_line(forty, 10, "ten"), 30, "thirty"));
    stage("b/spec.md", forty, replace_line(forty, 5, "five"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    command(dialog, kReviewRejectAll);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(cell(dialog, row, 2), "Reject") << row;
    select(dialog, 1);
    command(dialog, kReviewAcceptHunk);
    EXPECT_EQ(build_review_decisions().at(0).accepted, (std::vector<std::uint32_t>{1}));
    command(dialog, kReviewApply);
    handle_closed();
    EXPECT_EQ(on_disk("a/spec.md"), replace_line(forty, 30, "thirty"));
    EXPECT_EQ(on_disk("b/spec.md"), forty);
}

TEST_F(ReviewDialogUi, EscapeAsksAsTheCloseBoxDoesAndAccessKeysPressButtons) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    SetForegroundWindow(dialog);
    // What the program's loop does with keys pressed while the dialog is in front.
    const auto press = [](std::initializer_list<WORD> keys) {
        wintest::send_keys(keys);
        const ULONGLONG end = GetTickCount64() + 60;
        MSG msg;
        do {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (pre_translate_message(msg, LoopWindows{})) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(5);
        } while (GetTickCount64() < end);
    };
    std::string question;
    {
        wintest::DialogDriver driver([&](HWND box) {
            question = window_text(GetDlgItem(box, 0xFFFF));
            wintest::click(GetDlgItem(box, IDCANCEL));
        });
        press({VK_ESCAPE});
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(question, "Close the review and discard the proposed changes?");
    EXPECT_TRUE(review_dialog_open());

    press({VK_MENU, 'L'});
    EXPECT_EQ(cell(dialog, 0, 2), "Accept") << "Accept All";
    press({VK_MENU, 'J'});
    EXPECT_EQ(cell(dialog, 0, 2), "Reject") << "Reject All";
    press({VK_MENU, 'P'});
    EXPECT_FALSE(review_dialog_open()) << "Apply";
    handle_closed();
    EXPECT_EQ(on_disk("a/spec.md"), forty);
}

TEST_F(ReviewDialogUi, OpensInsideTheWorkAreaOverAnOwnerNearItsEdge) {
    open();
    stage("a/spec.md", std::nullopt, "fresh\n");
    const LayoutRect area = work_area_of(owner_.get());
    SetWindowPos(owner_.get(), nullptr, area.x - 200, area.y - 150, 400, 300,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    RECT r{};
    GetWindowRect(dialog, &r);
    EXPECT_GE(r.left, area.x);
    EXPECT_GE(r.top, area.y);
    EXPECT_LE(r.right, area.x + area.width);
    EXPECT_LE(r.bottom, area.y + area.height);
}

TEST_F(ReviewDialogUi, DiscardAsksFirstAndWritesNothing) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    struct Case {
        int message;
        int answer;
    };
    // Cancel keeps the dialog and the owner waiting, for the Discard button and the close box.
    for (const Case c : {Case{WM_COMMAND, IDCANCEL}, Case{WM_CLOSE, IDCANCEL}}) {
        std::string question;
        wintest::DialogDriver driver([&](HWND box) {
            question = window_text(GetDlgItem(box, 0xFFFF));
            wintest::click(GetDlgItem(box, c.answer));
        });
        if (c.message == WM_COMMAND)
            command(dialog, kReviewDiscard);
        else
            SendMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(question, c.message == WM_COMMAND
                                ? "Discard all proposed changes? Nothing will be written."
                                : "Close the review and discard the proposed changes?");
        EXPECT_TRUE(review_dialog_open());
        EXPECT_FALSE(IsWindowEnabled(owner_.get()));
    }
    EXPECT_TRUE(closed_events().empty());

    {
        wintest::DialogDriver driver([](HWND box) { wintest::click(GetDlgItem(box, IDOK)); });
        command(dialog, kReviewDiscard);
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_FALSE(review_dialog_open());
    EXPECT_TRUE(IsWindowEnabled(owner_.get()));
    handle_closed();
    EXPECT_EQ(on_disk("a/spec.md"), forty);
    EXPECT_EQ(staged_count(), 0u);
    EXPECT_FALSE(pending_review(*assistant_).has_value());
}

TEST_F(ReviewDialogUi, AFileChangedOnDiskIsAConflictAndIsNotWritten) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    stage("b/spec.md", forty, replace_line(forty, 5, "five"));
    testutil::write_file(repo_ / "b/spec.md", "edited meanwhile\n");
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(cell(dialog, 1, 2), "Conflict");
    EXPECT_EQ(window_text(GetDlgItem(dialog, kReviewNote)),
              "Changed on disk since the run started, so their changes can't be accepted (run the "
              "request again instead): b/spec.md");
    select(dialog, 1);
    command(dialog, kReviewAcceptHunk);
    command(dialog, kReviewAcceptAll);
    EXPECT_EQ(cell(dialog, 1, 2), "Conflict");
    const std::vector<ReviewDecision> decisions = build_review_decisions();
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[1].path, "b/spec.md");
    EXPECT_TRUE(decisions[1].accepted.empty());

    command(dialog, kReviewApply);
    handle_closed();
    EXPECT_EQ(on_disk("a/spec.md"), replace_line(forty, 10, "ten"));
    EXPECT_EQ(on_disk("b/spec.md"), "edited meanwhile\n");
}

TEST_F(ReviewDialogUi, TheShellAsksToRetryForAcceptedFilesThatChangedMeanwhile) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    testutil::write_file(repo_ / "a/spec.md", "edited after the dialog opened\n");
    command(dialog, kReviewApply);
    std::string question;
    {
        wintest::DialogDriver driver([&](HWND box) {
            question = window_text(GetDlgItem(box, 0xFFFF));
            wintest::click(GetDlgItem(box, IDNO));
        });
        handle_closed();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(question,
              "These files changed on disk after the assistant started, so they weren't "
              "written:\n\na/spec.md\n\nRun the assistant again on the current text?");
    EXPECT_EQ(on_disk("a/spec.md"), "edited after the dialog opened\n");
}

TEST_F(ReviewDialogUi, ADiscardOfAReplacedReviewKeepsWhatTheNewOneShows) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    ASSERT_TRUE(open_dialog());
    close_review_dialog(std::nullopt);  // what a new review does to the old dialog
    ASSERT_TRUE(open_dialog());
    handle_closed();
    EXPECT_EQ(staged_count(), 1u);
    EXPECT_TRUE(review_dialog_open());
}

TEST_F(ReviewDialogUi, WithoutAnAssistantTheClosedReviewIsDropped) {
    open();
    stage("a/spec.md", "old\n", "new\n");
    App app;
    app.main_window = owner_.get();
    handle_review_closed(app, nullptr, ReviewClosed{true, {{"a/spec.md", {0}}}});
    EXPECT_EQ(on_disk("a/spec.md"), "old\n");
    EXPECT_EQ(staged_count(), 1u);
}

TEST_F(ReviewDialogUi, ThePageFollowsTheDecisionsAndItsMessages) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(replace_line(forty, 10, "ten"), 30, "thirty"));
    stage("b/spec.md", forty, replace_line(forty, 5, "five"));
    testutil::write_file(repo_ / "b/spec.md", "edited meanwhile\n");
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    std::vector<std::string> scripts;
    std::vector<RECT> bounds;
    bool closed = false;
    set_review_page(ReviewPage{[&](const std::string& s) { scripts.push_back(s); },
                               [&](RECT r) { bounds.push_back(r); }, [&] { closed = true; }});
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kReviewDiffText)));
    ASSERT_FALSE(bounds.empty());
    const RECT diff = wintest::window_place(GetDlgItem(dialog, kReviewDiffText));
    EXPECT_EQ(bounds.back().left, diff.left);
    EXPECT_EQ(bounds.back().right, diff.right);

    select(dialog, 1);
    for (const char* message : {R"({"type":"hunk","file":0,"hunk":0,"accept":false})",
                                R"({"type":"hunk","file":1,"hunk":0,"accept":true})",
                                R"({"type":"hunk","file":"0","hunk":1,"accept":false})"})
        handle_review_page_message(message);
    command(dialog, kReviewAcceptAll);
    EXPECT_EQ(scripts,
              (std::vector<std::string>{"show(0,1);", "setState(0,0,false);", "setAll(true);"}));
    EXPECT_EQ(cell(dialog, 0, 2), "Accept");

    close_review_dialog(std::nullopt);
    EXPECT_TRUE(closed);
    bool late_closed = false;
    set_review_page(ReviewPage{{}, {}, [&] { late_closed = true; }});
    EXPECT_TRUE(late_closed);  // a page that arrives after the dialog closed is let go
}

TEST_F(ReviewDialogUi, AReviewControllerShowsThePageAndOneArrivingLateIsClosed) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(forty, 10, "ten"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    App app;
    app.main_window = owner_.get();
    auto page = std::make_shared<ScriptedWebViewController>(WebPageKind::Review, dialog);
    on_webview_controller(app, WebViewControllerEvent{WebPageKind::Review, page});
    ASSERT_EQ(page->documents.size(), 1u);
    EXPECT_EQ(page->documents[0], review_page_document().value_or(""));
    EXPECT_TRUE(page->visible);
    EXPECT_TRUE(page->bounds.has_value());
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kReviewDiffText)));
    on_web_message(app, WebMessage{WebPageKind::Review,
                                   R"({"type":"hunk","file":0,"hunk":0,"accept":false})"});
    EXPECT_EQ(cell(dialog, 0, 2), "Reject");
    EXPECT_EQ(page->scripts, std::vector<std::string>{"setState(0,0,false);"});

    close_review_dialog(std::nullopt);
    EXPECT_TRUE(page->closed);
    auto late = std::make_shared<ScriptedWebViewController>(WebPageKind::Review, dialog);
    on_webview_controller(app, WebViewControllerEvent{WebPageKind::Review, late});
    EXPECT_TRUE(late->closed);
    EXPECT_TRUE(late->documents.empty());
}

TEST_F(ReviewDialogUi, ThePlainDiffFollowsTheSelectedRowAndShowsTheDecisions) {
    open();
    const std::string forty = numbered(40);
    stage("a/spec.md", forty, replace_line(replace_line(forty, 10, "ten"), 30, "thirty"));
    stage("b/spec.md", forty, replace_line(forty, 5, "five"));
    for (const char* more : {"c/spec.md", "d/spec.md", "e/spec.md"})
        stage(more, forty, replace_line(replace_line(forty, 10, "ten"), 30, "thirty"));
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    SetWindowPos(dialog, nullptr, 0, 0, scale_px(700), scale_px(420), SWP_NOZORDER | SWP_NOMOVE);
    HWND diff = GetDlgItem(dialog, kReviewDiffText);
    ASSERT_TRUE(IsWindowVisible(diff));
    auto first_line = [&] {
        const auto line = SendMessageW(diff, EM_GETFIRSTVISIBLELINE, 0, 0);
        wchar_t buffer[256]{};
        buffer[0] = 255;
        const auto length = SendMessageW(diff, EM_GETLINE, line, reinterpret_cast<LPARAM>(buffer));
        return string_from_wide_buffer(buffer, static_cast<std::size_t>(length));
    };
    select(dialog, 2);
    EXPECT_EQ(first_line(), "--- Change 1: @@ -2,7 +2,7 @@ (Accept)");
    select(dialog, 1);
    EXPECT_EQ(first_line(), "--- Change 2: @@ -27,7 +27,7 @@ (Accept)");
    command(dialog, kReviewRejectHunk);
    EXPECT_EQ(first_line(), "--- Change 2: @@ -27,7 +27,7 @@ (Reject)");
    command(dialog, kReviewRejectAll);
    EXPECT_NE(window_text(diff).find("@@ -7,7 +7,7 @@ (Reject)"), std::string::npos);
    EXPECT_TRUE(GetWindowLongW(diff, GWL_STYLE) & WS_TABSTOP);

    // Every column, the Decision one included, fits the list at the dialog's size.
    HWND list = GetDlgItem(dialog, kReviewHunkList);
    int total = 0;
    for (int column = 0; column < 3; ++column)
        total += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
    EXPECT_LE(total, client_rect(list).right);
    EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 2, 0), scale_px(90));
}

TEST_F(ReviewDialogUi, AtItsDefaultSizeEveryColumnAndButtonShowsAtEachDpi) {
    open();
    const std::string forty = numbered(40);
    stage("docs/a-rather-long-folder-name/spec.md", forty, replace_line(forty, 10, "ten"));
    stage("c/spec.md", std::nullopt, "fresh\n");
    const bool dark = theme_is_dark();
    for (const std::uint32_t dpi : {96u, 144u}) {
        build_theme(dpi, dark);
        HWND dialog = open_dialog();
        ASSERT_TRUE(dialog);
        const RECT client = client_rect(dialog);
        HWND list = GetDlgItem(dialog, kReviewHunkList);
        int total = 0;
        for (int column = 0; column < 3; ++column)
            total += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
        EXPECT_LE(total, client_rect(list).right) << dpi;
        for (int id = kReviewAcceptHunk; id <= kReviewDiscard; ++id) {
            const RECT button = wintest::window_place(GetDlgItem(dialog, id));
            EXPECT_GE(button.left, 0) << id << " at " << dpi;
            EXPECT_LE(button.right, client.right) << id << " at " << dpi;
            EXPECT_LE(button.bottom, client.bottom) << id << " at " << dpi;
        }
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pump(300);
        wintest::save_screenshot(dialog, "review-" + std::to_string(dpi));
        close_review_dialog(std::nullopt);
        pump();
        clear_ui_events();
        stage("docs/a-rather-long-folder-name/spec.md", forty, replace_line(forty, 10, "ten"));
        stage("c/spec.md", std::nullopt, "fresh\n");
    }
    build_theme(96, dark);
}

TEST_F(ReviewDialogUi, TabMovesFromTheListThroughTheButtons) {
    open();
    stage("a/spec.md", "old\n", "new\n");
    HWND dialog = open_dialog();
    ASSERT_TRUE(dialog);
    HWND list = GetDlgItem(dialog, kReviewHunkList);
    EXPECT_EQ(GetFocus(), list);
    std::vector<int> order;
    for (int i = 0; i < 7; ++i) {
        MSG msg{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
        EXPECT_TRUE(IsDialogMessageW(review_dialog_window(), &msg));
        order.push_back(GetDlgCtrlID(GetFocus()));
    }
    // The plain diff, shown without the page, is reached too.
    EXPECT_EQ(order, (std::vector<int>{11, 12, 13, 14, 15, 16, kReviewDiffText}));
}
