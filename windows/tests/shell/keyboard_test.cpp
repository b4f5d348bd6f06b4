// The keyboard's decisions as plain functions: which key does what where, and which stop is next.
#include "shell/keyboard.h"

#include <gtest/gtest.h>

namespace {

// Each row is one key press with its modifiers and focus role, and the single action expected for
// it. The rows that expect None matter as much as the rest: plain Tab in Text, Down in ItemList
// and Ctrl+Return in a list must choose no action.
TEST(Keyboard, KeysActByWhereTheFocusIs) {
    using F = FocusRole;
    using A = KeyAction;
    // Modifiers are matched exactly, not as a minimum. Ctrl+Page Down gives NextDocument, but
    // adding Shift gives None, and F6 takes Shift but not Ctrl.
    const struct {
        UINT key;
        bool ctrl, shift, alt;
        F focus;
        A action;
    } cases[] = {
        {VK_TAB, false, false, false, F::Other, A::NextStop},
        {VK_TAB, false, true, false, F::ItemList, A::PreviousStop},
        {VK_TAB, false, false, false, F::Text, A::None},
        {VK_TAB, false, true, false, F::Text, A::None},
        {VK_TAB, true, false, false, F::Text, A::NextDocument},
        {VK_TAB, true, true, false, F::Other, A::PreviousDocument},
        {VK_NEXT, true, false, false, F::Text, A::NextDocument},
        {VK_PRIOR, true, false, false, F::Other, A::PreviousDocument},
        {VK_NEXT, false, false, false, F::Other, A::None},
        {VK_NEXT, true, true, false, F::Other, A::None},
        {VK_F6, false, false, false, F::Text, A::NextPane},
        {VK_F6, false, true, false, F::Other, A::PreviousPane},
        {VK_F6, true, false, false, F::Other, A::None},
        {VK_RETURN, false, false, false, F::ItemList, A::OpenListRow},
        {VK_RETURN, false, false, false, F::FolderTree, A::SelectTreeNode},
        {VK_RETURN, false, false, false, F::QuestionChoice, A::SubmitAnswers},
        {VK_RETURN, false, false, false, F::QuestionOtherBox, A::SubmitAnswers},
        {VK_RETURN, true, false, false, F::ItemList, A::None},
        {VK_RETURN, false, false, false, F::Text, A::None},
        {VK_RETURN, false, false, false, F::Other, A::None},
        {VK_DOWN, false, false, false, F::QuestionChoice, A::NextInGroup},
        {VK_RIGHT, false, false, false, F::QuestionChoice, A::NextInGroup},
        {VK_UP, false, false, false, F::QuestionChoice, A::PreviousInGroup},
        {VK_LEFT, false, false, false, F::QuestionChoice, A::PreviousInGroup},
        {VK_DOWN, false, false, false, F::ItemList, A::None},
        {VK_DOWN, false, false, false, F::QuestionOtherBox, A::None},
        {VK_TAB, false, false, true, F::Other, A::None},
        {'A', false, false, false, F::Other, A::None},
    };
    for (const auto& c : cases) {
        KeyInput in;
        in.key = c.key;
        in.ctrl = c.ctrl;
        in.shift = c.shift;
        in.alt = c.alt;
        in.focus = c.focus;
        // Ctrl+Tab prints as "9 100" and then the role's number, which is enough to find the
        // failing row.
        EXPECT_EQ(key_action(in), c.action)
            << c.key << " " << c.ctrl << c.shift << c.alt << " " << static_cast<int>(c.focus);
    }
}

TEST(Keyboard, TheNextStopSkipsWhatIsUnavailableAndWraps) {
    // Only 1, 2 and 4 can take the focus. Forward from 4 runs off the end, skips 0 and lands on 1;
    // backward from 1 skips 0 and lands on 4. A start that is itself unavailable still counts as a
    // position, so 3 backward gives 2, while 9, past the end, gives 1 as if there were no start.
    const std::vector<bool> stops = {false, true, true, false, true};
    const struct {
        std::optional<std::size_t> from;
        bool forward;
        std::optional<std::size_t> next;
    } cases[] = {
        {std::nullopt, true, 1},
        {std::nullopt, false, 4},
        {1, true, 2},
        {2, true, 4},
        {4, true, 1},
        {1, false, 4},
        {0, true, 1},
        {3, false, 2},
        {9, true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_available(stops, c.from, c.forward), c.next)
            << (c.from ? static_cast<int>(*c.from) : -1) << " " << c.forward;
    EXPECT_EQ(next_available({false, true}, 1, true), 1u) << "the only stop keeps the focus";
    // With nothing available the answer is nullopt, not an index, so a caller has to test it
    // before use.
    EXPECT_EQ(next_available({false, false}, 0, true), std::nullopt);
    EXPECT_EQ(next_available({}, std::nullopt, false), std::nullopt);
}

}  // namespace
