// What the assistant panel keeps in App: the question blocks on show.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

/// The controls of one shown question.
struct QuestionControls {
    std::vector<HWND> option_buttons;
    std::vector<std::string> option_texts;
    HWND group_box = nullptr;
    HWND prompt = nullptr;
    HWND other_radio = nullptr;
    HWND other_edit = nullptr;
};

/// The shown question blocks, in question order, and the id their answers go back under.
struct QuestionSet {
    std::vector<QuestionControls> blocks;
    std::uint64_t id = 0;
};
