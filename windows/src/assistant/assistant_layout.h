// The assistant panel's layout as a plain function: the header, the key group, the message box
// with its splitter, the question blocks, the error link and the transcript.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/geometry.h"

/// The places of one question block's controls.
struct QuestionBlockPlace {
    LayoutRect group_box;
    LayoutRect prompt;
    std::vector<LayoutRect> options;
    LayoutRect other_radio;
    LayoutRect other_edit;
};

/// What the panel's layout depends on; `composer_height` is in 96-dpi pixels.
struct AssistantLayoutInput {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t dpi = 96;
    bool has_key = false;
    bool busy = false;
    bool error = false;
    bool retryable = false;
    /// The number of shown options of each question block, in block order.
    std::vector<int> question_options;
    std::int32_t composer_height = 120;
    /// Measured at the DPI, 0 when unknown: "Assistant" in the semibold UI font, "New Chat",
    /// the wider of "Web on" and "Web off", and the UI font's line height.
    std::int32_t title_text = 0;
    std::int32_t new_chat_text = 0;
    std::int32_t web_text = 0;
    std::int32_t line_height = 0;
    /// The error link's text wrapped to `error_link_width`, in pixels; 0 when unknown.
    std::int32_t error_text_height = 0;
};

struct AssistantLayout {
    LayoutRect title, new_chat, web_toggle, model_header, cost;
    bool key_group = false;
    LayoutRect key_text, key_link, key_edit, key_save;
    /// The message box, its caption and splitter, and Send or Stop (one place); with a key only.
    bool composer_group = false;
    bool send_shown = false;
    bool stop_shown = false;
    LayoutRect send, message_box, caption, splitter;
    /// 96-dpi pixels; meaningful with `composer_group` only.
    std::int32_t max_composer_height = 0;
    std::int32_t shown_composer_height = 0;
    std::vector<QuestionBlockPlace> blocks;
    bool submit_shown = false;
    LayoutRect submit;
    bool error_shown = false;
    bool retry_shown = false;
    LayoutRect retry, error_link;
    LayoutRect transcript;
};

/// The width the error link gets beside Retry in a panel `width` pixels wide.
std::int32_t error_link_width(std::int32_t width, std::uint32_t dpi);
/// A question block's height in pixels at `dpi` for `options` options (the Other row added).
std::int32_t question_block_height(int options, std::uint32_t dpi);
/// Every control's place; lengths are 96-dpi values scaled one by one.
AssistantLayout compute_assistant_layout(const AssistantLayoutInput& in);
