// The assistant panel in the real main window under Wine, driven by a scripted provider: a run
// from Send to its end, questions answered through their controls, Stop, errors, the key entry
// and the message box's keys and height.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/mock.h"
#include "assistant/assistant_composer.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_questions.h"
#include "assistant/assistant_transcript.h"
#include "assistant/composer_splitter_provider.h"
#include "assistant/review.h"
#include "plan/keystore.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "shell/app.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "win_test_util.h"

namespace {

using Json = nlohmann::json;

// One model is enough for the header to have something to show. open() adds this list to each
// script that brings none of its own.
Json model_list() {
    return Json::parse(R"({"data":[
        {"id":"anthropic/claude-sonnet-5","name":"Claude Sonnet 5","created":200,
         "pricing":{"prompt":"0.000003","completion":"0.000015"},"context_length":200000,
         "architecture":{"input_modalities":["text","image","file"]}}]})");
}

// Three options per question, so each block has option ids 1 to 3 above its start and the fourth
// slot stays free, which the test relies on.
Json ask_two_questions() {
    Json questions = Json::array();
    questions.push_back({{"question", "Ship it now?"}, {"options", {"Yes", "No", "Maybe"}}});
    questions.push_back({{"question", "When?"}, {"options", {"Today", "Monday", "Never"}}});
    return {{"name", "ask_user"}, {"arguments", {{"questions", questions}}}};
}

using wintest::pump;

// IsWindowVisible also looks at the parents, so a control in a hidden panel counts as not shown
// whatever its own state is.
bool shown(HWND window) {
    return IsWindowVisible(window) != FALSE;
}

// Starts the real app for each test and wraps its state in small helpers. Most helpers borrow the
// app for the length of their call, so a test that borrows it too closes that block before it
// calls one of them.
class AssistantPanelUi : public testing::Test {
  protected:
    void SetUp() override {
        // Saved preferences would carry over from an earlier test. Without the file the message
        // box starts at its default height of 120, which the splitter test counts on.
        std::filesystem::remove(prefs_path());
        window_ = start_app(std::nullopt, true);
        ASSERT_TRUE(window_);
        AppBorrow app;
        ASSERT_TRUE(app);
        app->prefs.assistant_visible = true;
        layout_main_window(*app);
        // The key state comes first, because both the controls and the layout depend on whether
        // there is a key: it decides between the key entry and the message box.
        refresh_key_state(*app);
        update_assistant_controls(*app);
        layout_assistant_panel(*app);
    }

    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed, so the app may not be there. The
        // borrow ends with this if statement, before the window is closed.
        if (AppBorrow app; app) {
            app->assistant.reset();
            app->events.reset();
        }
        wintest::close_main_window(window_);
    }

    // Gives the app a repository with a spec and an assistant that answers from `script`. A failed
    // assertion in here leaves just this helper, not the test that called it.
    void open(Json script) {
        testutil::write_file(repo_.path() / "spec.md", "# Shop\n\nSell things.\n");
        // A script of {} is a null value: contains() is false for it, and the assignment turns it
        // into an object.
        if (!script.contains("models")) script["models"] = model_list();
        auto parsed = parse_mock_script(script.dump());
        ASSERT_TRUE(parsed) << parsed.error();
        // The assistant's sink and the app share this one channel, which is how events of a run
        // get to the code that polls for them.
        auto channel = std::make_shared<EventChannel>();
        auto opened =
            open_assistant(path_to_string(repo_.path()), new_mock_provider(std::move(*parsed)),
                           event_channel_sink(channel));
        ASSERT_TRUE(opened) << opened.error().message;
        AppBorrow app;
        app->assistant.emplace(std::move(*opened));
        app->events = channel;
        app->repo = *open_repo(repo_.path());
        // The same order as in SetUp, repeated because the controls also depend on the assistant
        // that has just been put in place.
        refresh_key_state(*app);
        update_model_header(*app, std::nullopt);
        update_assistant_controls(*app);
        layout_assistant_panel(*app);
    }

    /// Polls the run as timer 4 does until `done` holds; false after 20 s.
    bool poll_until(const std::function<bool(App&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The borrow lasts for one poll and ends before the sleep. `done` runs inside it,
                // so it has to use the App it is given and not helpers such as transcript(), which
                // borrow for themselves.
                AppBorrow app;
                poll_assistant_run(*app);
                if (done(*app)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // This also holds at once when no run was started, so a test has to check separately that its
    // message was accepted.
    bool poll_until_finished() {
        return poll_until([](App& app) { return !app.busy; });
    }

    // Calls the command handler directly instead of clicking. The button's enabled state is passed
    // over, which lets a test send during a run and see the handler's own refusal.
    void send(std::string_view text) {
        AppBorrow app;
        set_window_text(app->controls.get(control::message_box), text);
        handle_assistant_command(*app, control::send, 0);
    }
    void command(int id) {
        AppBorrow app;
        handle_assistant_command(*app, id, 0);
    }

    HWND control(int id) {
        AppBorrow app;
        return app->controls.get(id);
    }
    // Question controls come and go with each set, so they are looked up in the panel by id. The
    // result is null when there is no such control, and tests use that to check that a control is
    // gone.
    HWND question_control(int id) { return GetDlgItem(control(control::assistant_panel), id); }
    std::string transcript() {
        return wintest::with_line_feeds(window_text(control(control::transcript)));
    }
    std::string status() { return window_text(control(control::status_message)); }
    bool busy() {
        AppBorrow app;
        return app->busy;
    }

    // As members, both variables are set before SetUp and restored after TearDown. The mock
    // setting makes the app count as having a key; unsetting the other keeps a real key on the
    // machine from having any influence.
    testutil::ScopedEnv mock_{"QUORBEL_AI_MOCK", "scripted"};
    testutil::ScopedEnv key_{"OPENROUTER_API_KEY", std::nullopt};
    testutil::TempDir repo_;
    HWND window_ = nullptr;
};

TEST_F(AssistantPanelUi, ASentMessageRunsToItsEndAndShowsTheReplyAndCost) {
    open({{"responses", {{{"text", "Hello there, friend."}, {"cost", 0.0123456}}}}});
    ASSERT_TRUE(control(control::transcript)) << "RICHEDIT50W is missing";
    EXPECT_TRUE(shown(control(control::message_box)));
    EXPECT_FALSE(shown(control(control::no_key_text)));
    EXPECT_TRUE(IsWindowEnabled(control(control::send)));

    // The text is trimmed before it is sent, as the transcript below shows. The box is emptied as
    // soon as the message is accepted, not when the reply arrives.
    send("  Say hello  ");
    EXPECT_TRUE(busy());
    EXPECT_EQ(window_text(control(control::message_box)), "");
    EXPECT_TRUE(shown(control(control::stop)));
    EXPECT_FALSE(shown(control(control::send)));
    EXPECT_FALSE(IsWindowEnabled(control(control::check_folder)));

    ASSERT_TRUE(poll_until_finished());
    EXPECT_EQ(transcript(), "You\nSay hello\n\nAssistant\nHello there, friend.");
    EXPECT_EQ(window_text(control(control::cost)), "Cost: $0.0123");
    EXPECT_TRUE(shown(control(control::send)));
    EXPECT_FALSE(shown(control(control::stop)));
    EXPECT_TRUE(IsWindowEnabled(control(control::send)));
    EXPECT_TRUE(IsWindowEnabled(control(control::check_folder)));
    EXPECT_NE(window_text(control(control::model_header)), "");

    // A second request while one runs is refused and keeps the text.
    send("Again");
    // The refusal leaves the box alone, unlike an accepted message, so nothing typed is lost. The
    // script has a single response, already used up, so for the run of "Again" the test just waits
    // for the end.
    send("Once more");
    EXPECT_EQ(status(), "The assistant is still working. Stop it first, or wait for it to finish.");
    EXPECT_EQ(window_text(control(control::message_box)), "Once more");
    ASSERT_TRUE(poll_until_finished());

    // New Chat empties the transcript and the cost.
    command(164);
    EXPECT_EQ(transcript(), "");
    EXPECT_EQ(window_text(control(control::cost)), "Cost: $0.0000");
    // New Chat clears the conversation but not the unsent text.
    EXPECT_EQ(window_text(control(control::message_box)), "Once more");
}

TEST_F(AssistantPanelUi, QuestionsAreAnsweredThroughTheirControls) {
    open({{"responses",
           {{{"text", ""}, {"tool_calls", Json::array({ask_two_questions()})}},
            {{"text", "Thanks."}}}}});
    send("Plan the launch");
    // Waiting for the end would time out here: the run stays busy until the questions are
    // answered.
    ASSERT_TRUE(poll_until([](App& app) { return app.questions.has_value(); }));

    for (int id :
         {2000, 2001, 2002, 2003, 2010, 2011, 2015, 2020, 2021, 2022, 2023, 2030, 2031, 2035})
        EXPECT_TRUE(question_control(id)) << id;
    // 2004 would be a fourth option of the first block, which has three.
    EXPECT_FALSE(question_control(2004));
    EXPECT_EQ(window_text(question_control(2000)), "Question 1 of 2");
    EXPECT_EQ(window_text(question_control(2020)), "Question 2 of 2");
    EXPECT_EQ(window_text(question_control(2015)), "Ship it now?");
    EXPECT_EQ(window_text(question_control(2022)), "Monday");
    EXPECT_TRUE(shown(control(control::submit_answers)));
    EXPECT_TRUE(busy());
    EXPECT_TRUE(transcript().ends_with("The assistant has questions. Answer them below."));
    const RECT submit = wintest::window_place(control(control::submit_answers));
    const RECT last = wintest::window_place(question_control(2020));
    EXPECT_GE(submit.top, last.bottom);

    // The second block has no answer yet: nothing is sent.
    SendMessageW(question_control(2002), BM_SETCHECK, BST_CHECKED, 0);
    // Blanks next to Other count as no answer. The first block has "No" checked, but one open
    // block is enough to hold back the whole set, and the controls stay up.
    set_window_text(question_control(2031), "   ");
    command(181);
    EXPECT_EQ(status(), "Answer each question, or type an answer next to Other.");
    EXPECT_TRUE(question_control(2000));

    // Typed text answers the block without the test checking Other's radio button. The blanks
    // around it are trimmed away.
    set_window_text(question_control(2031), " After lunch ");
    command(181);
    EXPECT_FALSE(question_control(2000));
    EXPECT_FALSE(shown(control(control::submit_answers)));
    ASSERT_TRUE(poll_until_finished());
    const std::string text = transcript();
    // The answers go into the transcript as one message of the user, a line for each block, in the
    // order of the blocks.
    EXPECT_NE(text.find("You\nNo\nAfter lunch"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("Assistant\nThanks.")) << text;
    // Borrowed last, after the helpers above have finished with their own borrows.
    AppBorrow app;
    const auto log = mock_request_log(*app->assistant);
    // One request brought the questions and one carried the answers; the incomplete attempt in
    // between sent nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("After lunch"), std::string::npos);
}

TEST_F(AssistantPanelUi, AtMostFourQuestionsOfFourOptionsShowAndANewSetReplacesThem) {
    std::vector<Question> five;
    for (int i = 1; i <= 5; ++i)
        five.push_back({"Q" + std::to_string(i) + "?", {"a", "b", "c", "d", "e"}});
    {
        AppBorrow app;
        // Called without a run, since just the controls matter here. Of five questions four are
        // kept, and of five options four: 2064 is the fourth option of the fourth block, 2080
        // would start a fifth block and 2005 would be a fifth option.
        show_questions(*app, five, 7);
        ASSERT_TRUE(app->questions);
        EXPECT_EQ(app->questions->blocks.size(), 4u);
        EXPECT_EQ(app->questions->id, 7u);
    }
    EXPECT_TRUE(question_control(2064));
    EXPECT_FALSE(question_control(2080));
    EXPECT_FALSE(question_control(2005));
    EXPECT_EQ(window_text(question_control(2060)), "Question 4 of 4");
    EXPECT_EQ(GetFocus(), question_control(2001));
    // Text in each Other box, at 2011, 2031, 2051 and 2071, and a checked option leave traces in
    // the old set. The next set uses the same ids from 2000 up, so a control that was kept instead
    // of made anew would show its old text.
    for (int block = 0; block < 4; ++block)
        set_window_text(question_control(2011 + 20 * block), "x" + std::to_string(block));
    SendMessageW(question_control(2024), BM_SETCHECK, BST_CHECKED, 0);
    {
        AppBorrow app;
        show_questions(*app, {{"Only?", {"yes", "no"}}}, 8);
    }
    EXPECT_FALSE(question_control(2020));
    EXPECT_EQ(window_text(question_control(2000)), "Question 1 of 1");
    EXPECT_EQ(window_text(question_control(2011)), "");
    {
        AppBorrow app;
        EXPECT_EQ(app->questions->blocks.size(), 1u);
        // Clearing has to drop both the stored questions and the windows that belong to them.
        clear_question_controls(*app);
        EXPECT_FALSE(app->questions);
    }
    EXPECT_FALSE(question_control(2000));
}

TEST_F(AssistantPanelUi, TheScrollBarShowsOnlyWhenTheLinesDontFit) {
    HWND box = control(control::message_box);
    auto has_scroll_bar = [&] { return (GetWindowLongPtrW(box, GWL_STYLE) & WS_VSCROLL) != 0; };
    RECT rect{};
    // The formatting rectangle is the area the text really gets, smaller than the window by border
    // and margins.
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    TEXTMETRICW metrics{};
    HDC dc = GetDC(box);
    // A fresh device context has the system font selected. The box's own font has to go in before
    // measuring, or the line height would be that of another font; the old one goes back before
    // the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    // The division drops a partly visible line. A height of 100 with lines of 16 gives 6, and the
    // sixth line must still fit without a scroll bar.
    const int fit = (rect.bottom - rect.top) / metrics.tmHeight;
    ASSERT_GT(fit, 1);
    std::string lines = "1";
    for (int i = 2; i <= fit; ++i) lines += "\r\n" + std::to_string(i);
    set_window_text(box, lines);
    EXPECT_FALSE(has_scroll_bar());
    set_window_text(box, lines + "\r\nmore");
    EXPECT_TRUE(has_scroll_bar());
    set_window_text(box, "");
    EXPECT_FALSE(has_scroll_bar());
}

TEST_F(AssistantPanelUi, RefusedRequestsLeaveAHiddenPanelHiddenUnlessOnlyTheKeyIsMissing) {
    {
        AppBorrow app;
        app->prefs.assistant_visible = false;
        layout_main_window(*app);
        // No document is open yet, so the request fails for a reason the panel can't help with:
        // the status line tells why and the panel stays hidden.
        request_complete_with_ai(*app);
        EXPECT_FALSE(app->prefs.assistant_visible);
    }
    EXPECT_EQ(status(), "Open an item or a spec to complete it with AI.");
    EXPECT_FALSE(shown(control(control::assistant_panel)));
    {
        AppBorrow app;
        request_expand_spec(*app);
        // Both requests are refused and the later one overwrites the status, so the text checked
        // below is that of the folder check.
        request_check_folder(*app);
        EXPECT_FALSE(app->prefs.assistant_visible);
    }
    EXPECT_EQ(status(), "Select a quorbel folder in the sidebar to check it.");

    testutil::ScopedEnv no_mock("QUORBEL_AI_MOCK", std::nullopt);
    {
        AppBorrow app;
        refresh_key_state(*app);
        // With a spec open the missing key is the last obstacle. That is something the user can
        // mend in the panel, so this time it opens and puts the focus in the key box.
        app->documents.emplace_back().is_spec = true;
        app->current_document = 0;
        request_complete_with_ai(*app);
        EXPECT_TRUE(app->prefs.assistant_visible);
    }
    EXPECT_TRUE(shown(control(control::assistant_panel)));
    EXPECT_EQ(status(), "Add your OpenRouter API key in the assistant panel or in Settings first.");
    EXPECT_EQ(GetFocus(), control(control::key_edit));
}

TEST_F(AssistantPanelUi, TheWebToggleSavesTheSettingWithOrWithoutAnAssistant) {
    HWND toggle = control(control::web_toggle);
    // BM_SETCHECK changes the mark without notifying the parent, so the command has to follow by
    // hand.
    SendMessageW(toggle, BM_SETCHECK, BST_UNCHECKED, 0);
    command(162);
    EXPECT_FALSE(load_settings().web_access);
    EXPECT_EQ(window_text(toggle), "Web off");
    EXPECT_EQ(status(), "Web access off.");

    open({});
    SendMessageW(toggle, BM_SETCHECK, BST_CHECKED, 0);
    command(162);
    {
        AppBorrow app;
        // With an assistant open the switch must reach it as well as the saved settings, or the
        // change would not count for this conversation.
        EXPECT_TRUE(web_access_enabled(*app->assistant));
    }
    EXPECT_TRUE(load_settings().web_access);
    EXPECT_EQ(window_text(toggle), "Web on");
    EXPECT_EQ(status(), "Web access on: requests include OpenRouter's web search.");
}

TEST_F(AssistantPanelUi, StopEndsTheRunWithANotice) {
    // The delay between chunks stretches the reply, so there is time to stop it halfway.
    open({{"chunk_delay_ms", 300},
          {"responses", {{{"text", "one two three four five six seven eight nine ten"}}}}});
    send("Talk slowly");
    // Waits for the first words of the reply to show, so that Stop hits a run in the middle of its
    // answer and not one that has yet to begin.
    ASSERT_TRUE(poll_until([](App& app) { return app.last_role == "assistant"; }));
    command(173);
    ASSERT_TRUE(poll_until_finished());
    EXPECT_TRUE(transcript().ends_with("\n\nStopped.")) << transcript();
    EXPECT_TRUE(shown(control(control::send)));
}

TEST_F(AssistantPanelUi, ARefusedProposalIsShownAsRefusedAndAStagedOneAsProposed) {
    const std::string item = ".plans/features/FEAT-brave-otter-7K2M-login.md";
    const std::string text =
        "---\nid: FEAT-brave-otter-7K2M\ntype: feature\ntitle: Login\nstatus: planned\n---\n"
        "\n- [ ] form\n";
    testutil::write_file(repo_.path() / item, text);
    std::string ticked = text;
    // The tick is the sole difference from the file on disk, so the refusal can have no other
    // cause than the item's status, which is planned and not approved.
    ticked.replace(ticked.find("[ ]"), 3, "[x]");
    Json checked = {{"name", "write_file"}, {"arguments", {{"path", item}, {"content", ticked}}}};
    Json spec = {{"name", "write_file"},
                 {"arguments", {{"path", "spec.md"}, {"content", "# Shop\n\nSell more.\n"}}}};
    // Both changes come in one reply, which shows that refusing the first doesn't stop the second
    // from being staged.
    open({{"responses",
           {{{"text", ""}, {"tool_calls", Json::array({checked, spec})}}, {{"text", "Done."}}}}});
    send("Tick the box");
    ASSERT_TRUE(poll_until_finished());
    const std::string shown_text = transcript();
    EXPECT_NE(shown_text.find("\n\u2022 Refused a change to " + item +
                              ": this item isn't approved for implementation, so no checklist "
                              "box may be checked. Ask the user to approve it first."),
              std::string::npos)
        << shown_text;
    EXPECT_EQ(shown_text.find("Proposed a change to " + item), std::string::npos) << shown_text;
    EXPECT_NE(shown_text.find("\n\u2022 Proposed a change to spec.md"), std::string::npos)
        << shown_text;
    EXPECT_EQ(testutil::read_file(repo_.path() / item).value_or(""), text);
    // Closes the review of the staged change before the main window goes.
    close_review_dialog(std::nullopt);
}

TEST_F(AssistantPanelUi, AnErrorShowsItsLinkAndRetryOnlyWhenRetryable) {
    // The responses are used in order: 401 for the first message, 500 for the second, and the text
    // for the retry. A rejected key would fail again, so it gets no Retry; a server error does.
    open({{"responses", {{{"status", 401}}, {{"status", 500}}, {{"text", "Back again."}}}}});
    send("Hello");
    ASSERT_TRUE(poll_until_finished());
    EXPECT_TRUE(shown(control(control::error_link)));
    EXPECT_FALSE(shown(control(control::retry)));
    EXPECT_NE(transcript().find("⚠ "), std::string::npos);

    send("Hello again");
    ASSERT_TRUE(poll_until_finished());
    EXPECT_TRUE(shown(control(control::error_link)));
    EXPECT_TRUE(shown(control(control::retry)));
    EXPECT_EQ(window_text(control(control::error_link)),
              "Something went wrong; your conversation is kept. Retry when ready.");
    // The strip is as tall as its text needs at its width: nothing of it is cut off.
    RECT link{};
    GetClientRect(control(control::error_link), &link);
    EXPECT_GE(link.bottom, link_ideal_height(control(control::error_link), link.right));
    // Guards the check before it, which would hold for any strip if the measured height were 0.
    EXPECT_GT(link_ideal_height(control(control::error_link), link.right), 0);

    // Link and button go away as soon as the retry starts, before there is any reply.
    command(174);
    EXPECT_FALSE(shown(control(control::error_link)));
    EXPECT_FALSE(shown(control(control::retry)));
    ASSERT_TRUE(poll_until_finished());
    EXPECT_TRUE(transcript().ends_with("Assistant\nBack again.")) << transcript();
}

TEST_F(AssistantPanelUi, WithoutAKeyTheKeyEntryShowsAndSaveKeyStoresIt) {
    // This local setting hides the fixture's own and is undone when the test body ends, before
    // TearDown.
    testutil::ScopedEnv no_mock("QUORBEL_AI_MOCK", std::nullopt);
    {
        AppBorrow app;
        refresh_key_state(*app);
        update_assistant_controls(*app);
        layout_assistant_panel(*app);
        EXPECT_FALSE(app->has_key);
    }
    // The key entry and the message box exclude each other: without a key the first is shown and
    // the second hidden, and saving a key swaps them.
    for (int id : {176, 177, 178, 179}) EXPECT_TRUE(shown(control(id))) << id;
    for (int id : {169, 170, 173, 183, 194}) EXPECT_FALSE(shown(control(id))) << id;

    {
        AppBorrow app;
        app->documents.emplace_back().is_spec = true;
        app->current_document = 0;
        request_complete_with_ai(*app);
    }
    EXPECT_EQ(status(), "Add your OpenRouter API key in the assistant panel or in Settings first.");

    // A blank box is refused in a warning box.
    std::string warning;
    {
        // The warning box is modal, so command() doesn't return until it is closed. The driver has
        // to be in place beforehand to read the text and press OK.
        wintest::DialogDriver driver([&](HWND dialog) {
            // 0xFFFF is the id a standard message box gives its text.
            warning = window_text(GetDlgItem(dialog, 0xFFFF));
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        set_window_text(control(control::key_edit), "   ");
        command(179);
    }
    EXPECT_EQ(warning, "Paste an OpenRouter API key first.");
    EXPECT_EQ(window_text(control(control::key_edit)), "   ");

    // The Wine prefix's own Credential Manager takes the key.
    testutil::ScopedEnv store("QUORBEL_KEYRING", std::nullopt);
    // Starts from an empty store, so that a key found later can only be the one saved here. The
    // last line of the test removes it again.
    ASSERT_TRUE(remove_api_key());
    set_window_text(control(control::key_edit), "  sk-or-v1-panel-test  ");
    command(179);
    EXPECT_EQ(status(), "Saved the API key in Windows Credential Manager.");
    EXPECT_EQ(window_text(control(control::key_edit)), "");
    EXPECT_TRUE(api_key_status().present);
    for (int id : {176, 177, 178, 179}) EXPECT_FALSE(shown(control(id))) << id;
    EXPECT_TRUE(shown(control(control::message_box)));
    EXPECT_TRUE(shown(control(control::send)));
    EXPECT_TRUE(remove_api_key());
}

TEST_F(AssistantPanelUi, ReturnSendsAndShiftOrAltReturnBreakTheLine) {
    HWND box = control(control::message_box);
    set_window_text(box, "");
    // Takes all waiting command messages out of the queue, so each call tells just about the keys
    // since the one before. The box posts its command instead of running it, and as nobody handles
    // it here no run starts.
    auto posted_send = [&] {
        MSG msg;
        bool found = false;
        while (PeekMessageW(&msg, window_, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            found = found || (LOWORD(msg.wParam) == 170 && HIWORD(msg.wParam) == 0);
        return found;
    };
    BYTE keys[256]{};
    // Sets the key table of this thread, starting with all keys up, so that the real keyboard has
    // no influence on the Shift check.
    SetKeyboardState(keys);
    SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    // Messages sent directly don't pass through TranslateMessage, so the character after the key
    // has to be sent by hand. If it weren't swallowed, the box would hold a line break.
    SendMessageW(box, WM_CHAR, '\r', 0);
    EXPECT_TRUE(posted_send());
    EXPECT_EQ(window_text(box), "");

    // The break is inserted on the key message, so the character after it must be dropped: one
    // press gives one "\r\n", not two.
    SendMessageW(box, WM_SYSKEYDOWN, VK_RETURN, 0);
    SendMessageW(box, WM_SYSCHAR, '\r', 0);
    EXPECT_EQ(window_text(box), "\r\n");
    SendMessageW(box, WM_CHAR, '\n', 0);
    EXPECT_EQ(window_text(box), "\r\n");

    // The high bit marks a key as held down. Here the control itself breaks the line on the
    // character, which makes two breaks in all.
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(box, WM_CHAR, '\r', 0);
    EXPECT_FALSE(posted_send());
    EXPECT_EQ(window_text(box), "\r\n\r\n");
    // The key table outlasts the test, so Shift is let go again for the tests that follow.
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);

    set_composer_busy(true);
    SendMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_FALSE(posted_send());
    // The busy state is set without naming a window and would otherwise stay on for later tests.
    set_composer_busy(false);
}

TEST_F(AssistantPanelUi, TheSplitterAndUiAutomationSetTheHeightWithinItsBounds) {
    HWND panel = control(control::assistant_panel);
    const RECT before = wintest::window_place(control(control::message_box));
    // Heights are kept in units of 96 dpi and windows are measured in pixels. At 144 dpi the
    // default of 120 would be 180 pixels.
    EXPECT_EQ(before.bottom - before.top, scale_px(120));

    // A nudge changes the height and the release saves it: 120 + 10 = 130. Events are queued, so
    // nothing happens before pump().
    post_ui_event(SplitterNudged{194, 10});
    post_ui_event(SplitterReleased{194});
    pump();
    EXPECT_EQ(load_prefs().composer_height, 130);
    const RECT taller = wintest::window_place(control(control::message_box));
    EXPECT_EQ(taller.bottom - taller.top, scale_px(130));

    // A height asked for from outside is left in this variable and picked up on the wake message.
    // The value is clamped there, saved, and the variable goes back to -1, which means that
    // nothing is waiting.
    pending_composer_height = 100000;
    post_message(window_, kWakeMessage, 0, 0);
    pump();
    EXPECT_EQ(load_prefs().composer_height, max_composer_height.load());
    EXPECT_EQ(shown_composer_height.load(), max_composer_height.load());
    EXPECT_EQ(pending_composer_height.load(), -1);

    // -5 becomes 0 first and so still counts as a request; the clamp then lifts it to the minimum
    // of 56.
    pending_composer_height = composer_height_from_automation(-5);
    post_message(window_, kWakeMessage, 0, 0);
    pump();
    EXPECT_EQ(load_prefs().composer_height, 56);

    post_ui_event(SplitterReset{194});
    pump();
    EXPECT_EQ(load_prefs().composer_height, 120);

    // A drag to 40 pixels above the default place makes the box 40 taller, not yet saved.
    const RECT splitter = wintest::window_place(control(control::composer_splitter));
    // The position is a y in pixels and y grows downward, so a smaller one makes the box taller:
    // 120 + 40 = 160. No release follows, so the saved height stays at 120 while the one in memory
    // changes.
    post_ui_event(SplitterMoved{194, splitter.top - scale_px(40)});
    pump();
    {
        AppBorrow app;
        EXPECT_EQ(app->prefs.composer_height, 160);
    }
    EXPECT_EQ(load_prefs().composer_height, 120);
    (void)panel;
}

}  // namespace

namespace {

// Takes the getter as a member pointer, so one helper serves all the properties of type double.
// The start value of -1 gives away a getter that reports success without writing anything.
double range_value(IRangeValueProviderTable* range,
                   HRESULT (STDMETHODCALLTYPE IRangeValueProviderTable::*get)(double*)) {
    double value = -1;
    EXPECT_EQ((range->*get)(&value), S_OK);
    return value;
}

TEST_F(AssistantPanelUi, TheSplitterIsASliderForUiAutomation) {
    HWND splitter = control(control::composer_splitter);
    // The new provider comes with one reference, which belongs to the test and is given back at
    // the end.
    IRawElementProviderSimple* provider = new_composer_splitter_provider(splitter);
    ASSERT_TRUE(provider);
    ProviderOptions options{};
    EXPECT_EQ(provider->get_ProviderOptions(&options), S_OK);
    EXPECT_EQ(options, ProviderOptions_ServerSideProvider);

    VARIANT value;
    ASSERT_EQ(provider->GetPropertyValue(30003, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 50015);
    ASSERT_EQ(provider->GetPropertyValue(30005, &value), S_OK);
    // The type is asserted before the string is read, because the union holds a valid pointer just
    // for that type. Strings belong to the caller and are freed with VariantClear before the
    // variant is used again; numbers and flags need no freeing.
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), L"Resize message box");
    VariantClear(&value);
    ASSERT_EQ(provider->GetPropertyValue(30011, &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(value.bstrVal), L"ComposerSplitter");
    VariantClear(&value);
    ASSERT_EQ(provider->GetPropertyValue(30009, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    // VARIANT_TRUE is -1, so a plain TRUE in the variant would fail here.
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
    ASSERT_EQ(provider->GetPropertyValue(30000, &value), S_OK);
    // A property the provider doesn't answer is a success with an empty variant, not an error, and
    // UI Automation then falls back on its own value.
    EXPECT_EQ(value.vt, VT_EMPTY);

    // Starts from a value that isn't null, so the check passes only if the provider itself writes
    // null for a pattern it doesn't support.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(provider->GetPatternProvider(10002, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    IUnknown* pattern = nullptr;
    ASSERT_EQ(provider->GetPatternProvider(10003, &pattern), S_OK);
    ASSERT_TRUE(pattern);
    IRangeValueProviderTable* range = nullptr;
    ASSERT_EQ(pattern->QueryInterface(kRangeValueProviderIid, reinterpret_cast<void**>(&range)),
              S_OK);
    // QueryInterface took a reference of its own for `range`, so this one can go at once.
    pattern->Release();

    using R = IRangeValueProviderTable;
    EXPECT_EQ(range_value(range, &R::get_Value), shown_composer_height.load());
    EXPECT_EQ(range_value(range, &R::get_Maximum), max_composer_height.load());
    // The bounds and steps are in the same units as the saved height, not in pixels: 56 is the
    // minimum of the clamp.
    EXPECT_EQ(range_value(range, &R::get_Minimum), 56);
    EXPECT_EQ(range_value(range, &R::get_LargeChange), 40);
    EXPECT_EQ(range_value(range, &R::get_SmallChange), 10);
    BOOL read_only = TRUE;
    EXPECT_EQ(range->get_IsReadOnly(&read_only), S_OK);
    EXPECT_FALSE(read_only);

    // SetValue hands the rounded value to the drain, which clamps it and saves it.
    EXPECT_EQ(range->SetValue(99.5), S_OK);
    // SetValue just leaves the request; the height changes when the queue is pumped. 99.5 is
    // rounded up to 100 on the way.
    EXPECT_EQ(pending_composer_height.load(), 100);
    pump();
    EXPECT_EQ(pending_composer_height.load(), -1);
    EXPECT_EQ(load_prefs().composer_height, 100);
    EXPECT_EQ(range_value(range, &R::get_Value), 100);
    range->Release();
    // Zero means that the pattern, the range interface and the provider have all been given back
    // and no reference is left over.
    EXPECT_EQ(provider->Release(), 0u);
}

}  // namespace
