// The assistant's questions as blocks of radio buttons above the transcript, and Submit Answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai/tools.h"

struct App;

/// At most this many questions, and options per question, are shown.
inline constexpr std::size_t kMaxShownQuestions = 4;
inline constexpr std::size_t kMaxShownOptions = 4;

/// The control ids of block `block` (from 0).
int question_group_id(int block);
int question_option_id(int block, int option);
int question_other_radio_id(int block);
int question_other_edit_id(int block);
int question_prompt_id(int block);

/// What one block's controls hold when Submit Answers is pressed.
struct BlockAnswerInput {
    /// The texts of the checked options, in option order.
    std::vector<std::string> selected;
    std::string other_text;
};
/// One answer per block: the last checked option, else the trimmed Other text; none when a
/// block has neither.
std::optional<std::vector<std::string>> collect_answers(
    const std::vector<BlockAnswerInput>& blocks);

/// Replaces the shown blocks by the first four of `questions`, asked under `id`.
void show_questions(App& app, const std::vector<Question>& questions, std::uint64_t id);
/// Destroys every block's controls and forgets the questions.
void clear_question_controls(App& app);
/// Submit Answers: sends one answer per block, or refuses with a status message.
void submit_answers(App& app);
/// Places the blocks' controls (from the panel's layout) and gives them the theme's font.
struct QuestionBlockPlace;
void place_question_controls(App& app, const std::vector<QuestionBlockPlace>& places);
