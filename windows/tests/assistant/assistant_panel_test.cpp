// The assistant panel's decisions as plain functions: transcript entries, labels, enablement,
// answers, message-box keys and heights, and the panel's layout.
#include <gtest/gtest.h>

#include "assistant/assistant_composer.h"
#include "assistant/assistant_layout.h"
#include "assistant/assistant_panel.h"
#include "assistant/assistant_questions.h"
#include "assistant/assistant_transcript.h"
#include "state/control_table.h"

namespace {

using C = TranscriptColor;
using Pieces = std::vector<TranscriptPiece>;

// The flag says whether the transcript already holds text, and it decides the gap in front of an
// entry. "user" gets "\n\n" when text precedes it and nothing when it is first, while "tool" gets
// a single "\n" in both states. Roles match by exact spelling: "User" with a capital falls through
// to the error form, warning sign and all.
TEST(TranscriptEntries, BlankLineBeforeEveryEntryButToolLinesAndTheFirst) {
    struct Case {
        const char* role;
        bool has_text;
        Pieces pieces;
    };
    const Case cases[] = {
        {"user", false, {{"You\n", C::Accent, true, false}, {"hi", C::Text, false, false}}},
        {"user", true, {{"\n\nYou\n", C::Accent, true, false}, {"hi", C::Text, false, false}}},
        {"assistant",
         true,
         {{"\n\nAssistant\n", C::Accent, true, false}, {"hi", C::Text, false, false}}},
        {"tool", true, {{"\n• hi", C::DimText, false, false}}},
        {"tool", false, {{"\n• hi", C::DimText, false, false}}},
        {"notice", false, {{"hi", C::DimText, false, true}}},
        {"notice", true, {{"\n\nhi", C::DimText, false, true}}},
        {"error", true, {{"\n\n⚠ hi", C::Error, true, false}}},
        {"User", false, {{"⚠ hi", C::Error, true, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcript_entry_pieces(c.role, "hi", c.has_text), c.pieces) << c.role;
}

// The cost is rounded to four places, so 0.0123456 shows as 0.0123, and whole amounts keep their
// zeros. The file count isn't inflected, hence "file(s)" for any number.
TEST(TranscriptEntries, CostHasFourDecimalsAndReviewCountsFiles) {
    EXPECT_EQ(cost_label_text(0.0123456), "Cost: $0.0123");
    EXPECT_EQ(cost_label_text(3), "Cost: $3.0000");
    EXPECT_EQ(cost_label_text(0), "Cost: $0.0000");
    EXPECT_EQ(review_ready_text(2), "Proposed changes to 2 file(s) are ready for review.");
}

// Key and credit errors swap the error's own message for fixed text with a link. RateLimited has
// no text of its own here and takes the general retry sentence. NotApproved is the case that
// passes its message through unchanged, because that message already tells the user what to do.
TEST(TranscriptEntries, ErrorLinkByKind) {
    using K = AiErrorKind;
    EXPECT_EQ(error_link_markup(AiError(K::KeyRejected, "401")),
              "Key rejected. <a href=\"settings\">Open Settings</a> to check your OpenRouter key.");
    EXPECT_EQ(error_link_markup(AiError(K::OutOfCredit, "402")),
              "Out of credit. <a href=\"https://openrouter.ai/settings/credits\">Add credits on "
              "OpenRouter</a>.");
    EXPECT_EQ(error_link_markup(AiError(K::NoKey, "none")),
              "No API key. <a href=\"settings\">Open Settings</a> to add one.");
    EXPECT_EQ(error_link_markup(AiError(K::RateLimited, "slow down")),
              "Something went wrong; your conversation is kept. Retry when ready.");
    EXPECT_EQ(error_link_markup(AiError(K::NotApproved, "Approve it first.")), "Approve it first.");
}

// The ready, busy and keyless cases compare the whole struct, so a control that is wrongly on
// fails the test as surely as one that is wrongly off. Each later case copies the ready inputs and
// changes one of them, which ties the difference in the result to that input.
TEST(AssistantControls, ReadyNeedsAnAssistantAKeyAndNoRun) {
    AssistantControlInputs in;
    in.has_assistant = in.has_key = in.repo_open = in.document_open = true;
    AssistantControlStates all;
    all.complete_with_ai = all.check_progress = all.check_folder = all.send_enabled = true;
    all.send_shown = all.new_chat = all.attach = all.expand_spec = true;
    EXPECT_EQ(assistant_control_states(in), all);

    AssistantControlInputs spec = in;
    spec.document_is_spec = true;
    EXPECT_FALSE(assistant_control_states(spec).check_progress);
    EXPECT_TRUE(assistant_control_states(spec).complete_with_ai);

    // While a run goes on, Stop takes the place of Send and the AI requests go off; New Chat and
    // attaching stay available.
    AssistantControlInputs busy = in;
    busy.busy = true;
    AssistantControlStates running;
    running.stop_shown = running.new_chat = running.attach = true;
    EXPECT_EQ(assistant_control_states(busy), running);

    AssistantControlInputs keyless = in;
    keyless.has_key = false;
    AssistantControlStates no_key;
    no_key.new_chat = no_key.attach = true;
    EXPECT_EQ(assistant_control_states(keyless), no_key);

    // Without an assistant Send is still shown but disabled, unlike the keyless case, where it is
    // hidden because the key entry stands in its place.
    AssistantControlInputs no_assistant = in;
    no_assistant.has_assistant = false;
    const auto states = assistant_control_states(no_assistant);
    EXPECT_TRUE(states.send_shown);
    EXPECT_FALSE(states.send_enabled);
    EXPECT_FALSE(states.new_chat);
}

// The folder is looked for in order: the one selected in the sidebar, then the one the open item
// lies in, then none. The target is built up step by step, so the last check has both folders set
// and shows that the selection wins.
TEST(AssistantRequests, CheckFolderPrefersTheSelectedPlansFolder) {
    AssistantTarget target;
    EXPECT_EQ(check_folder_target(target), std::nullopt);
    target.document = ".plans/bugs/BUG-a.md";
    target.item_plans_folder = ".plans/bugs";
    EXPECT_EQ(check_folder_target(target), ".plans/bugs");
    target.selected_plans_folder = "src/.plans/features";
    EXPECT_EQ(check_folder_target(target), "src/.plans/features");
    // A spec has no plans folder of its own, so an open spec without a selected folder gives no
    // target.
    AssistantTarget spec;
    spec.document = "spec.md";
    spec.document_is_spec = true;
    EXPECT_EQ(check_folder_target(spec), std::nullopt);
}

// The action depends on which link was clicked as well as on its target: "settings" works from the
// error link and does nothing from the key link. Targets are compared with their case, so
// "Settings" is refused, and so are http and file addresses.
TEST(AssistantLinks, OnlyTheErrorLinkOpensSettingsAndOnlyHttpsOpens) {
    EXPECT_EQ(assistant_link_action(control::error_link, "settings"), LinkAction::Settings);
    EXPECT_EQ(assistant_link_action(control::key_link, "settings"), LinkAction::None);
    EXPECT_EQ(assistant_link_action(control::error_link, "https://openrouter.ai/keys"),
              LinkAction::Open);
    EXPECT_EQ(assistant_link_action(control::key_link, "https://openrouter.ai/keys"),
              LinkAction::Open);
    EXPECT_EQ(assistant_link_action(control::error_link, "http://example.com"), LinkAction::None);
    EXPECT_EQ(assistant_link_action(control::error_link, "file:///C:/x.exe"), LinkAction::None);
    EXPECT_EQ(assistant_link_action(control::error_link, "Settings"), LinkAction::None);
}

TEST(ModelHeaderText, StatusLabelWithNoteOrTheSetting) {
    ModelStatus status;
    status.label = "Claude Sonnet 5 · $6.00/M";
    status.note = "Auto picked it";
    status.is_auto = true;
    status.explanation = "Auto explains";
    EXPECT_EQ(model_header(status, "auto"),
              (ModelHeader{"Claude Sonnet 5 · $6.00/M\nAuto picked it", "Auto explains"}));
    // Without a note the header is the label alone, with no trailing line break. is_auto picks the
    // tooltip: the status's own explanation when set, the general text for a picked model
    // otherwise.
    status.note.reset();
    status.is_auto = false;
    EXPECT_EQ(model_header(status, "x/y"),
              (ModelHeader{"Claude Sonnet 5 · $6.00/M", picked_model_tooltip()}));
    // With no status yet, the setting itself decides. It is trimmed and compared without case, so
    // " AUTO " still counts as the automatic choice.
    EXPECT_EQ(model_header(std::nullopt, " AUTO ").tooltip, auto_choice_explanation());
    EXPECT_EQ(model_header(std::nullopt, "acme/model"),
              (ModelHeader{model_setting_label("acme/model"), picked_model_tooltip()}));
}

// Each input pairs a block's chosen options with the text typed next to Other. A chosen option
// beats typed text, and of two chosen options the last one counts, so "a", "b" and "typed" give
// "b". Typed text is trimmed, and if only blanks remain the block is unanswered, which makes the
// whole result nullopt. No blocks at all is a different case: an empty list of answers, not
// nullopt.
TEST(QuestionAnswers, OptionWinsOverOtherAndEveryBlockNeedsOne) {
    using In = std::vector<BlockAnswerInput>;
    using Out = std::optional<std::vector<std::string>>;
    struct Case {
        In blocks;
        Out answers;
    };
    const Case cases[] = {
        {{{{"Yes"}, ""}, {{}, " Later "}}, Out{{"Yes", "Later"}}},
        {{{{"Yes"}, ""}, {{}, " \t "}}, std::nullopt},
        {{{{}, ""}}, std::nullopt},
        {{{{"a", "b"}, "typed"}}, Out{{"b"}}},
        {{}, Out{std::vector<std::string>{}}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect_answers(c.blocks), c.answers);
    // Each block owns 20 ids starting at 2000 + 20 * block, so block 1 starts at 2020. Its options
    // follow from 2021, and Other's radio, Other's edit and the prompt lie 10, 11 and 15 above the
    // start. Options must stay below the tenth slot or they would collide with Other.
    EXPECT_EQ(question_group_id(1), 2020);
    EXPECT_EQ(question_option_id(1, 0), 2021);
    EXPECT_EQ(question_other_radio_id(1), 2030);
    EXPECT_EQ(question_other_edit_id(1), 2031);
    EXPECT_EQ(question_prompt_id(1), 2035);
}

// One press of Return reaches the box twice, as a key message and then as a character. The key
// message decides what happens, and the character has to be swallowed afterwards or the edit
// control would still insert a line break. With Shift both go to the control, which breaks the
// line itself. Alt+Return arrives as the WM_SYS messages and breaks the line even while busy. A
// '\n' character, which Ctrl+Return produces, is dropped even with Shift down.
TEST(ComposerKeys, ReturnSendsShiftAndAltReturnBreakTheLine) {
    using K = ComposerKey;
    struct Case {
        UINT message;
        WPARAM key;
        bool shift;
        bool busy;
        K action;
    };
    const Case cases[] = {
        {WM_KEYDOWN, VK_RETURN, false, false, K::Send},
        {WM_KEYDOWN, VK_RETURN, false, true, K::Swallow},
        {WM_KEYDOWN, VK_RETURN, true, false, K::Default},
        {WM_KEYDOWN, 'A', false, false, K::Default},
        {WM_CHAR, '\r', false, false, K::Swallow},
        {WM_CHAR, '\r', true, false, K::Default},
        {WM_CHAR, '\n', true, false, K::Swallow},
        {WM_CHAR, 'a', false, false, K::Default},
        {WM_SYSKEYDOWN, VK_RETURN, false, false, K::NewLine},
        {WM_SYSKEYDOWN, VK_RETURN, false, true, K::NewLine},
        {WM_SYSCHAR, '\r', false, false, K::Swallow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composer_key_action(c.message, c.key, c.shift, c.busy), c.action)
            << c.message << " " << c.key;
}

// The lower bound of 56 beats the upper one: with a maximum of 40, a wish for 200 still gives 56.
TEST(ComposerHeight, ClampsRoundsAndInvertsTheDrag) {
    EXPECT_EQ(clamp_composer_height(1000, 300), 300);
    EXPECT_EQ(clamp_composer_height(-5, 300), 56);
    EXPECT_EQ(clamp_composer_height(200, 40), 56);
    EXPECT_EQ(clamp_composer_height(130, 300), 130);
    // Halves round up, and negative values become 0 rather than 56, because the clamp to the real
    // bounds is a separate step. The floor at 0 also keeps a request apart from -1, which stands
    // for no pending height.
    EXPECT_EQ(composer_height_from_automation(99.5), 100);
    EXPECT_EQ(composer_height_from_automation(99.4), 99);
    EXPECT_EQ(composer_height_from_automation(-5), 0);
    // The arguments are lines, line height and visible height. Five lines of 16 need 80 of 64 and
    // scroll; four need exactly 64 and still fit.
    EXPECT_TRUE(composer_scrollbar_wanted(5, 16, 64));
    EXPECT_FALSE(composer_scrollbar_wanted(4, 16, 64));
    EXPECT_FALSE(composer_scrollbar_wanted(0, 0, 0));

    // Dragging the splitter to where the layout put it gives back the same height.
    for (std::uint32_t dpi : {96u, 144u}) {
        AssistantLayoutInput in{360, 800, dpi, true, false, false, false, {}, 150};
        const AssistantLayout l = compute_assistant_layout(in);
        // The drag is measured up from the bottom, so a smaller y means a taller box. At 96 dpi
        // the splitter for 150 lies at y 578 and 728 - 578 gives 150 again; 144 dpi checks that
        // scaling and unscaling cancel out.
        EXPECT_EQ(composer_height_from_drag(800, l.splitter.y, dpi), 150) << dpi;
    }
}

TEST(AssistantLayoutTest, HeaderKeyGroupAndMessageBoxAt96Dpi) {
    // The four flags after the dpi are: a key is there, a run is going on, an error is shown, and
    // the error can be retried. The question blocks follow as option counts, then the wanted
    // height of the message box.
    AssistantLayoutInput in{360, 800, 96, false, false, false, false, {}, 120};
    AssistantLayout l = compute_assistant_layout(in);
    // The header is laid out from the right edge inward. New Chat starts at 360 - 10 - 104 = 246,
    // and the title gets what is left after a gap of 8: 246 - 8 - 10 = 228.
    EXPECT_EQ(l.title, (LayoutRect{10, 13, 228, 20}));
    EXPECT_EQ(l.new_chat, (LayoutRect{246, 8, 104, 28}));
    EXPECT_EQ(l.web_toggle, (LayoutRect{266, 42, 84, 28}));
    EXPECT_EQ(l.model_header, (LayoutRect{10, 42, 248, 34}));
    EXPECT_EQ(l.cost, (LayoutRect{10, 80, 340, 18}));
    EXPECT_TRUE(l.key_group);
    EXPECT_FALSE(l.composer_group);
    EXPECT_EQ(l.key_edit, (LayoutRect{10, 200, 236, 26}));
    EXPECT_EQ(l.key_save, (LayoutRect{254, 199, 96, 28}));
    EXPECT_EQ(l.transcript, (LayoutRect{10, 234, 340, 556}));

    in.has_key = true;
    l = compute_assistant_layout(in);
    EXPECT_FALSE(l.key_group);
    EXPECT_TRUE(l.send_shown);
    // With a key the lower part is stacked from the bottom up: Send ends at 790, 10 above the
    // edge, the box at 754, the caption at 632, the splitter touches the caption at 614, and the
    // transcript takes the rest down to 606.
    EXPECT_EQ(l.send, (LayoutRect{254, 760, 96, 30}));
    EXPECT_EQ(l.message_box, (LayoutRect{10, 634, 340, 120}));
    EXPECT_EQ(l.caption, (LayoutRect{10, 614, 340, 18}));
    EXPECT_EQ(l.splitter, (LayoutRect{0, 608, 360, 6}));
    EXPECT_EQ(l.transcript, (LayoutRect{10, 104, 340, 502}));
    EXPECT_EQ(l.shown_composer_height, 120);
    // 754 is the bottom of the box. Taken off are the transcript's top, splitter, caption, two
    // gaps and the 120 the transcript keeps at full drag, which leaves 502.
    EXPECT_EQ(l.max_composer_height, 754 - (104 + 6 + 18 + 2 + 2 + 120));
}

TEST(AssistantLayoutTest, TheHeaderMakesRoomForItsMeasuredTexts) {
    AssistantLayoutInput in{800, 800, 192, true, false, false, false, {}, 120};
    in.title_text = 150;
    in.new_chat_text = 230;
    in.web_text = 160;
    in.line_height = 40;
    const AssistantLayout l = compute_assistant_layout(in);
    // A button is as wide as its text plus 24 on each side at this dpi, 230 + 48 = 278, but not
    // narrower than its scaled default of 208 as long as there is room.
    EXPECT_EQ(l.new_chat, (LayoutRect{800 - 20 - 278, 16, 278, 56}));
    EXPECT_EQ(l.web_toggle, (LayoutRect{800 - 20 - 208, 84, 208, 56}));
    EXPECT_EQ(l.title.x + l.title.width + 16, l.new_chat.x) << "no overlap with New Chat";
    EXPECT_EQ(l.model_header.x + l.model_header.width + 16, l.web_toggle.x);
    EXPECT_EQ(l.title.height, 40);
    EXPECT_EQ(l.model_header.height, 80) << "two lines of the font";
    EXPECT_EQ(l.cost.y, 84 + 80 + 8);
    EXPECT_EQ(l.transcript.y, l.cost.y + 40 + 12);
    // Narrow: New Chat gives up its spare width, down to its label, before the heading is cut.
    in.width = 400;
    in.new_chat_text = 100;
    AssistantLayout narrow = compute_assistant_layout(in);
    // New Chat would like 208, but then the title would get 136 of the 150 it needs. The button
    // gives up 14 and ends at 194.
    EXPECT_EQ(narrow.new_chat.width, 400 - 40 - 16 - 150);
    EXPECT_EQ(narrow.title.width, 150);
    in.width = 300;
    narrow = compute_assistant_layout(in);
    // Here the title's full width would leave the button 94, less than the 148 its label takes.
    // The button stops at 148 and the title is cut instead.
    EXPECT_EQ(narrow.new_chat.width, 100 + 48);
    // Too narrow for both: the texts shrink to nothing rather than run under the buttons.
    in.width = 150;
    narrow = compute_assistant_layout(in);
    EXPECT_EQ(narrow.title.width, 0);
    EXPECT_EQ(narrow.model_header.width, 0);
}

TEST(AssistantLayoutTest, ShortPanelKeepsTheMinimumsEvenWhenControlsOverlap) {
    AssistantLayoutInput in{300, 200, 96, true, true, true, true, {2}, 300};
    const AssistantLayout l = compute_assistant_layout(in);
    EXPECT_TRUE(l.stop_shown);
    EXPECT_FALSE(l.send_shown);
    // The bottom of the box is at 154 here, so the height left for it is negative even before the
    // question and the error take their share. The minimum of 56 is used both as the shown height
    // and as the maximum, and the controls are allowed to overlap.
    EXPECT_EQ(l.message_box.height, 56);
    EXPECT_EQ(l.max_composer_height, 56);
    EXPECT_EQ(l.shown_composer_height, 56);
    EXPECT_EQ(l.transcript.height, 40);
    ASSERT_EQ(l.blocks.size(), 1u);
    EXPECT_EQ(l.blocks[0].group_box.y, 104 + 60);  // the transcript keeps 60 above the blocks
    EXPECT_TRUE(l.retry_shown);
}

TEST(AssistantLayoutTest, QuestionBlocksStackAboveTheBoxWithSubmitBelow) {
    AssistantLayoutInput in{360, 900, 96, true, true, false, false, {3, 2}, 120};
    const AssistantLayout l = compute_assistant_layout(in);
    // The last factor is the number of rows: three options and the Other row, 26 each. That makes
    // 180 for this block and 154 for one with two options.
    EXPECT_EQ(question_block_height(3, 96), 30 + 36 + 10 + 26 * 4);
    // The extra 40 is the room for Submit, a button of 30 with 10 below it. Blocks and button are
    // placed upward from b, so the transcript ends where the first block starts.
    const int q = 40 + question_block_height(3, 96) + question_block_height(2, 96);
    const int b = l.splitter.y - 2;
    ASSERT_EQ(l.blocks.size(), 2u);
    const int top = b - q;
    EXPECT_EQ(l.blocks[0].group_box, (LayoutRect{10, top, 340, question_block_height(3, 96) - 6}));
    EXPECT_EQ(l.blocks[0].prompt, (LayoutRect{20, top + 20, 320, 36}));
    ASSERT_EQ(l.blocks[0].options.size(), 3u);
    EXPECT_EQ(l.blocks[0].options[2], (LayoutRect{22, top + 58 + 52, 316, 24}));
    EXPECT_EQ(l.blocks[0].other_radio, (LayoutRect{22, top + 58 + 78, 70, 24}));
    EXPECT_EQ(l.blocks[0].other_edit, (LayoutRect{96, top + 58 + 78, 242, 24}));
    const int second = top + question_block_height(3, 96);
    EXPECT_EQ(l.blocks[1].group_box.y, second);
    EXPECT_TRUE(l.submit_shown);
    EXPECT_EQ(l.submit, (LayoutRect{220, second + question_block_height(2, 96), 130, 30}));
    EXPECT_EQ(l.transcript.y + l.transcript.height, top);
}

TEST(AssistantLayoutTest, ErrorAreaSitsAboveTheBoxAndRetryOnlyWhenRetryable) {
    AssistantLayoutInput in{360, 800, 96, true, false, true, false, {}, 120};
    AssistantLayout l = compute_assistant_layout(in);
    const int b = l.splitter.y - 2;
    EXPECT_TRUE(l.error_shown);
    EXPECT_FALSE(l.retry_shown);
    EXPECT_EQ(l.error_link, (LayoutRect{10, b - 26, 248, 22}));
    // The retry button gets its place even while it is hidden, and the link's width of 248 already
    // leaves room for it, so the text doesn't wrap anew when retry appears.
    EXPECT_EQ(l.retry, (LayoutRect{266, b - 30, 84, 28}));
    EXPECT_EQ(l.transcript.y + l.transcript.height, b - 36);
    in.retryable = true;
    EXPECT_TRUE(compute_assistant_layout(in).retry_shown);
}

TEST(AssistantLayoutTest, ALongErrorTakesTheLinesItWrapsToUpToFour) {
    struct Case {
        std::int32_t text_height;
        std::int32_t link_height;
    };
    // The link is at least 22 high and at most four lines, here 4 * 16 = 64, so a text of 400 is
    // cut to 64. It grows upward from a fixed bottom edge: the transcript gives up the space, and
    // the retry button stays where it was.
    for (const Case c : {Case{0, 22}, Case{16, 22}, Case{48, 48}, Case{400, 64}}) {
        AssistantLayoutInput in{360, 800, 96, true, false, true, true, {}, 120};
        in.line_height = 16;
        in.error_text_height = c.text_height;
        const AssistantLayout l = compute_assistant_layout(in);
        const int b = l.splitter.y - 2;
        EXPECT_EQ(l.error_link,
                  (LayoutRect{10, b - 4 - c.link_height, error_link_width(360, 96), c.link_height}))
            << c.text_height;
        EXPECT_EQ(l.transcript.y + l.transcript.height, b - c.link_height - 14) << c.text_height;
        EXPECT_EQ(l.retry, (LayoutRect{266, b - 30, 84, 28}));
    }
}

}  // namespace
