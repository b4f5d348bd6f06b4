#include "views/document_layout.h"

#include <algorithm>

#include "ui/theme.h"

namespace {

// Places elements on one row from its right edge leftwards, a gap after each.
struct RowFill {
    std::int32_t edge;
    std::int32_t gap;
    LayoutRect place(std::int32_t width, std::int32_t y, std::int32_t height) {
        if (width <= 0) return {};
        const std::int32_t x = edge - width;
        edge = x - gap;
        return {x, y, width, height};
    }
};

}  // namespace

HeaderLayout compute_header_layout(const HeaderLayoutInput& in) {
    auto s = [&](std::int32_t n) { return scale_px_at(n, in.dpi); };
    auto padded = [&](std::int32_t text) { return text > 0 ? text + s(6) : 0; };
    const std::int32_t top = s(32);
    const std::int32_t gap = s(8);
    const std::int32_t right = in.width - s(14);

    const std::int32_t t = padded(in.type_text);
    const std::int32_t a = padded(in.approval_text);
    const std::int32_t p = padded(in.progress_text);
    std::int32_t status = in.item ? s(118) : 0;
    std::int32_t priority = in.item ? s(100) : 0;
    const std::int32_t cs = in.item ? padded(in.status_caption) : 0;
    const std::int32_t cr = in.item ? padded(in.priority_caption) : 0;

    auto term = [&](std::int32_t w) { return w > 0 ? gap + w : 0; };
    const std::int32_t labels = term(p) + term(a);
    std::int32_t pickers = term(priority) + term(status);
    const std::int32_t captions = term(cr) + term(cs);
    const std::int32_t room = right - t - s(14) - s(16);

    if (in.item && room < pickers + labels) {
        status = std::min(status, in.widest_status + s(34));
        priority = std::min(priority, in.widest_priority + s(34));
        pickers = term(priority) + term(status);
    }
    bool labels_moved = false;
    bool pickers_moved = false;
    bool captions_shown = false;
    std::int32_t reserved = 0;
    if (room < pickers + labels) {
        labels_moved = true;
        pickers_moved = room < pickers;
        reserved = pickers_moved ? pickers + labels : labels;
    } else {
        captions_shown = room >= pickers + labels + captions;
    }

    HeaderLayout out;
    out.type_line = {s(14), top + s(8), t, s(20)};
    out.title = {s(14), top + s(26), std::max(0, right - reserved - s(14)), s(30)};
    const std::int32_t row1 = top + s(8);
    const std::int32_t title_row = top + s(30);
    RowFill first{right, gap};
    RowFill second{right, gap};
    RowFill& label_row = labels_moved ? second : first;
    RowFill& picker_row = pickers_moved ? second : first;
    const std::int32_t label_y = labels_moved ? title_row : row1;
    const std::int32_t picker_y = pickers_moved ? title_row : row1;
    out.progress = label_row.place(p, label_y + s(2), s(20));
    out.approval = label_row.place(a, label_y + s(2), s(20));
    if (in.item) {
        out.priority = picker_row.place(priority, picker_y - s(3), s(300));
        if (captions_shown) out.priority_caption = picker_row.place(cr, row1 + s(2), s(20));
        out.status = picker_row.place(status, picker_y - s(3), s(300));
        if (captions_shown) out.status_caption = picker_row.place(cs, row1 + s(2), s(20));
    }
    out.pickers_visible = in.item;
    out.captions_visible = in.item && captions_shown;
    out.approval_visible = a > 0;
    out.progress_visible = p > 0;
    return out;
}

LayoutRect document_body(std::int32_t width, std::int32_t height, std::uint32_t dpi,
                         bool below_header) {
    if (!below_header) return {0, 0, width, height};
    const std::int32_t top = scale_px_at(32, dpi) + scale_px_at(68, dpi) + scale_px_at(30, dpi);
    const std::int32_t bottom = height - (scale_px_at(30, dpi) + 1);
    return {0, top, width, bottom - top};
}

PanelLayout compute_panel_layout(const PanelLayoutInput& in) {
    auto s = [&](std::int32_t n) { return scale_px_at(n, in.dpi); };
    const std::int32_t W = in.width;
    const std::int32_t H = in.height;
    PanelLayout out;
    out.document = in.document;
    if (!in.document) {
        out.empty_message = {s(24), s(24), W - s(48), s(80)};
        return out;
    }

    out.actions_bar = {0, H - s(30) - 1, W, s(30) + 1};
    out.actions_line = {0, 0, W, 1};
    const std::int32_t icon = in.icon_font ? s(22) : 0;
    std::int32_t expand = icon + in.expand_label + s(24);
    const std::int32_t icon_only = icon + s(12);
    const std::int32_t room = W - expand - s(8) - s(12) - s(8);
    std::int32_t labelled_total = 0;
    for (std::int32_t label : in.attach_labels) labelled_total += icon + label + s(20) + s(4);
    const std::int32_t icons_total =
        static_cast<std::int32_t>(in.attach_labels.size()) * (icon_only + s(4));
    out.attach_labels = room >= labelled_total;
    if (!out.attach_labels && room < icons_total) {
        out.expand_label = false;
        expand = icon + s(12) + s(4);
    }
    const std::int32_t button_y = s(3) + 1;
    const std::int32_t expand_x = std::max(0, W - expand - s(8));
    const std::int32_t limit = expand_x - s(12);
    std::int32_t x = s(8);
    for (std::size_t k = 0; k < in.attach_labels.size(); ++k) {
        const std::int32_t w = out.attach_labels ? icon + in.attach_labels[k] + s(20) : icon_only;
        out.attach_buttons[k] = {x, button_y, w, s(24)};
        out.attach_visible[k] = x + w <= limit;
        x += w + s(4);
    }
    out.expand = {expand_x, button_y, expand, s(24)};
    out.separator = {expand_x - s(8), button_y + s(3), 1, s(24) - 2 * s(3)};

    out.tabs = {0, 0, W, s(32)};
    out.page_tabs = {0, s(32) + s(68), W, s(30)};
    out.body = document_body(W, H, in.dpi, true);
    const LayoutRect& body = out.body;

    if (in.page == DocumentPage::Attachments) {
        out.attachments_visible = true;
        out.attachments = body;
        constexpr std::array<std::int32_t, 7> widths = {74, 74, 130, 92, 120, 74, 74};
        std::int32_t bx = s(10);
        for (std::size_t k = 0; k < widths.size(); ++k) {
            out.attachment_buttons[k] = {bx, s(8), s(widths[k]), s(28)};
            bx += s(widths[k]) + s(6);
        }
        out.attachment_list = {s(10), s(44), body.width - s(20), body.height - s(30) - s(44)};
        out.attachment_note = {s(12), body.height - s(24), body.width - s(24), s(20)};
        return out;
    }

    LayoutRect area = body;
    switch (in.view) {
        case ViewMode::Source:
            out.editor_visible = true;
            out.editor = body;
            return out;
        case ViewMode::Split: {
            const double fraction = std::clamp(in.split_fraction, 0.0, 1.0);
            const auto left = static_cast<std::int32_t>(body.width * fraction);
            out.editor_visible = true;
            out.editor = {body.x, body.y, left, body.height};
            out.divider_visible = true;
            out.divider = {body.x + left, body.y, s(6), body.height};
            area = {body.x + left + s(6), body.y, body.width - left - s(6), body.height};
            break;
        }
        case ViewMode::Preview:
            break;
    }
    if (in.webview_missing) {
        out.notice_visible = true;
        out.notice = {area.x + s(16), area.y + s(16), area.width - s(32), s(40)};
    } else {
        out.preview_visible = true;
        out.preview = area;
    }
    return out;
}
