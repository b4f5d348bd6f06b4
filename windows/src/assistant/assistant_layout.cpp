/*
 * Works out every rectangle of the assistant panel from plain numbers, without touching a window.
 * The layout closes in from both ends: the header and key group move the top edge down, while the
 * message box, question blocks and error row move the bottom edge up, and the transcript gets what
 * is left between them. The same height function sizes the total for the question blocks and each
 * block in turn, so the two always agree.
 */
#include "assistant/assistant_layout.h"

#include <algorithm>

#include "ui/theme.h"

// The 76 fixed units cover frame, prompt and padding; each row adds 26. Three options at 96 dpi
// give 76 + 26 * 4 = 180.
std::int32_t question_block_height(int options, std::uint32_t dpi) {
    const auto s = [dpi](std::int32_t v) { return scale_px_at(v, dpi); };
    return s(30) + s(36) + s(10) + s(26) * (options + 1);
}

// Takes off both margins, Retry's 84 and a gap of 8, and never goes below 0. A 300 pixel panel at
// 96 dpi gives 300 - 20 - 92 = 188. The panel measures the wrapped error text with this width too,
// so the measured height fits the link.
std::int32_t error_link_width(std::int32_t width, std::uint32_t dpi) {
    const auto s = [dpi](std::int32_t v) { return scale_px_at(v, dpi); };
    return std::max(width - 2 * s(10) - s(92), 0);
}

AssistantLayout compute_assistant_layout(const AssistantLayoutInput& in) {
    const auto s = [&](std::int32_t v) { return scale_px_at(v, in.dpi); };
    const std::int32_t W = in.width;
    const std::int32_t H = in.height;
    const std::int32_t m = s(10);
    const std::int32_t w = W - 2 * m;
    // At least 1, because the composer heights are divided by it below.
    const std::int32_t dpi = in.dpi < 1 ? 1 : static_cast<std::int32_t>(in.dpi);
    AssistantLayout out;
    // The buttons take what their labels need; the texts beside them take the rest.
    const std::int32_t line = std::max(in.line_height, 0);
    // In a narrow panel New Chat gives up its spare width to the heading first.
    const std::int32_t chat =
        std::max(std::min(s(104), W - 2 * m - s(8) - in.title_text), in.new_chat_text + s(24));
    const std::int32_t web = std::max(s(84), in.web_text + s(24));
    out.new_chat = {W - m - chat, s(8), chat, s(28)};
    out.title = {m, s(8) + s(5), std::max(0, out.new_chat.x - s(8) - m), std::max(s(20), line)};
    out.web_toggle = {W - m - web, s(8) + s(34), web, s(28)};
    out.model_header = {m, s(8) + s(34), std::max(0, out.web_toggle.x - s(8) - m),
                        std::max(s(34), 2 * line)};
    out.cost = {m, out.model_header.y + out.model_header.height + s(4), W - 2 * m,
                std::max(s(18), line)};
    const std::int32_t y = out.cost.y + out.cost.height + s(6);

    // From here on `t` is the first free pixel below the header, or below the key group when that
    // is shown.
    std::int32_t t = y;
    out.key_group = !in.has_key;
    if (out.key_group) {
        out.key_text = {m, y, w, s(70)};
        out.key_link = {m, y + s(72), w, s(20)};
        out.key_edit = {m, y + s(72) + s(24), w - s(104), s(26)};
        out.key_save = {W - m - s(96), out.key_edit.y - s(1), s(96), s(28)};
        t = out.key_edit.y + s(34);
    }

    std::int32_t q = 0;
    for (int options : in.question_options) q += question_block_height(options, in.dpi);
    if (!in.question_options.empty()) q += s(40);
    // A long error wraps onto more lines (up to four) rather than being cut after the first.
    const std::int32_t line_cap = std::max(in.line_height, s(16)) * 4;
    // With a 15 pixel line at 96 dpi the cap is 64: a text of 100 gets 64, one of 40 gets 40, and
    // an unknown height of 0 gets 22.
    const std::int32_t link_height =
        std::max(s(22), std::min(in.error_text_height, std::max(line_cap, s(22))));
    const std::int32_t e = in.error ? link_height + s(14) : 0;
    std::int32_t b = H - m;

    out.composer_group = in.has_key;
    out.stop_shown = in.has_key && in.busy;
    out.send_shown = in.has_key && !in.busy;
    if (in.has_key) {
        out.send = {W - m - s(96), b - s(30), s(96), s(30)};
        const std::int32_t bottom = out.send.y - s(6);
        // What the message box may take once the questions, the error row, its own caption and
        // splitter and 120 units of transcript are set aside. It can be negative in a low panel.
        const std::int32_t room = bottom - (q + t + e + s(6) + s(18) + s(2) + s(2) + s(120));
        // The floor of 56 also keeps the upper bound of `std::clamp` from falling below the lower
        // one, which would be undefined behaviour.
        const std::int32_t largest = std::max(room, s(56));
        const std::int32_t height = std::clamp(s(in.composer_height), s(56), largest);
        // Converted back to 96-dpi pixels, rounding down: 300 pixels at 144 dpi become 200.
        out.max_composer_height = largest * 96 / dpi;
        out.shown_composer_height = height * 96 / dpi;
        out.message_box = {m, bottom - height, w, height};
        out.caption = {m, out.message_box.y - (s(2) + s(18)), w, s(18)};
        out.splitter = {0, out.caption.y - s(6), W, s(6)};
        b = out.splitter.y - s(2);
    }

    if (!in.question_options.empty()) {
        // In a low panel the blocks keep 60 units of distance from `t` and may run past `b` at the
        // bottom.
        const std::int32_t top = std::max(b - q, t + s(60));
        std::int32_t at = top;
        for (int n : in.question_options) {
            const std::int32_t block = question_block_height(n, in.dpi);
            QuestionBlockPlace place;
            place.group_box = {m, at, w, block - s(6)};
            place.prompt = {m + s(10), at + s(20), w - s(20), s(36)};
            for (int j = 0; j < n; ++j)
                place.options.push_back({m + s(12), at + s(58) + s(26) * j, w - s(24), s(24)});
            const std::int32_t other_y = at + s(58) + s(26) * n;
            place.other_radio = {m + s(12), other_y, s(70), s(24)};
            place.other_edit = {m + s(86), other_y, w - s(98), s(24)};
            out.blocks.push_back(std::move(place));
            at += block;
        }
        out.submit_shown = true;
        out.submit = {W - m - s(130), at, s(130), s(30)};
        b = top;
    }

    out.error_shown = in.error;
    out.retry_shown = in.error && in.retryable;
    if (in.error) {
        out.retry = {W - m - s(84), b - s(30), s(84), s(28)};
        out.error_link = {m, b - s(4) - link_height, error_link_width(W, in.dpi), link_height};
        // `e` is the link's height plus 14, which leaves 10 units between the transcript and the
        // link.
        b -= e;
    }
    out.transcript = {m, t, w, std::max(b - t, s(40))};
    return out;
}
