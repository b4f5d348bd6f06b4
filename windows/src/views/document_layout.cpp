/*
 * Turns measured text widths into rectangles and visibility flags for the header and the panel; it
 * touches no windows and keeps no state between calls. The header is first planned by comparing
 * widths with the room beside the type line, then built by a trial function that also reports what
 * the result hides or cuts. When that loss isn't zero, other splits of the four movable elements
 * over the two rows are tried and the cheapest is kept, with RowFill packing each row. The panel
 * function sets the bottom bar and tab strips first, takes the page area from `document_body`, and
 * divides it by page and view.
 */
#include "views/document_layout.h"

#include <algorithm>

#include "ui/theme.h"

namespace {

// Places elements on one row from its right edge leftwards, a gap after each, never left of
// `limit`: an element is narrowed down to `least` to fit, and once one finds no room, it and
// every later one are left out (an empty rectangle).
struct RowFill {
    // Where the next element's right side goes; after a placement it already lies one gap left of
    // that element.
    std::int32_t edge;
    std::int32_t gap;
    std::int32_t limit;
    bool full = false;
    LayoutRect place(std::int32_t width, std::int32_t y, std::int32_t height, std::int32_t least) {
        // An absent element returns before `edge` moves, so it costs no gap.
        if (width <= 0 || full) return {};
        if (edge - width < limit) {
            // Passing an element's own width as `least` makes it all or nothing: any shortfall
            // closes the row instead of narrowing it.
            if (edge - limit < least || edge - limit <= 0) {
                full = true;
                return {};
            }
            width = edge - limit;
        }
        const std::int32_t x = edge - width;
        edge = x - gap;
        return {x, y, width, height};
    }
    /// Where the row's elements begin.
    std::int32_t left() const { return edge + gap; }
};

}  // namespace

HeaderLayout compute_header_layout(const HeaderLayoutInput& in) {
    auto s = [&](std::int32_t n) { return scale_px_at(n, in.dpi); };
    // An empty text stays 0 rather than becoming bare padding, which is how the code below
    // recognises an absent element.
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

    // Counts an element together with its gap, so an absent one adds nothing to the sums.
    auto term = [&](std::int32_t w) { return w > 0 ? gap + w : 0; };
    const std::int32_t labels = term(p) + term(a);
    std::int32_t pickers = term(priority) + term(status);
    const std::int32_t captions = term(cr) + term(cs);
    // With lengths unscaled, a width of 600 and `t` 66, this is 586 - 66 - 14 - 16 = 490. Full
    // pickers need 8 + 100 + 8 + 118 = 234; labels needing 198 still fit, but captions needing 110
    // more don't and are dropped.
    const std::int32_t room = right - t - s(14) - s(16);

    // Narrowing the pickers to their widest entry comes before moving anything. `std::min` keeps
    // this from ever widening them, and the narrowed widths hold for all placements tried later.
    if (in.item && room < pickers + labels) {
        status = std::min(status, in.widest_status + s(34));
        priority = std::min(priority, in.widest_priority + s(34));
        pickers = term(priority) + term(status);
    }
    bool labels_moved = false;
    bool pickers_moved = false;
    bool captions_shown = false;
    if (room < pickers + labels) {
        labels_moved = true;
        // Labels give way first; the pickers follow only when they wouldn't fit on the row even
        // alone.
        pickers_moved = room < pickers;
    } else {
        captions_shown = room >= pickers + labels + captions;
    }

    // Where the rows are too narrow for the places above, the other placements are tried too,
    // and the one that hides and narrows the least is taken (the places above on a tie).
    const std::int32_t type_width = std::min(t, std::max(0, right - s(14)));
    const std::int32_t row1 = top + s(8);
    const std::int32_t title_row = top + s(30);
    // The title keeps at least this much of its row; a label narrower than `least` says nothing.
    const std::int32_t title_least = std::min(in.title_text, s(120));
    const std::int32_t least = s(40);
    // `below` says per element (progress, approval, priority, status) whether it goes to the
    // title's row.
    auto place = [&](std::array<bool, 4> below, std::int64_t& loss) {
        HeaderLayout out;
        out.type_line = {s(14), top + s(8), type_width, s(20)};
        RowFill first{right, gap, s(14) + type_width + gap};
        RowFill second{right, gap, s(14) + title_least + gap};
        auto row = [&](bool down) -> RowFill& { return down ? second : first; };
        auto y = [&](bool down) { return down ? title_row : row1; };
        const bool any_below = below[0] || below[1] || below[2] || below[3];
        const bool captions = captions_shown && !any_below;
        // The order of these calls is the order from right to left, and the priority: progress
        // takes the right end, and status is the first to go when a row runs out.
        out.progress = row(below[0]).place(p, y(below[0]) + s(2), s(20), least);
        out.approval = row(below[1]).place(a, y(below[1]) + s(2), s(20), least);
        if (in.item) {
            out.priority = row(below[2]).place(priority, y(below[2]) - s(3), s(300), priority);
            // Placed straight after its picker, so it lands directly to the picker's left.
            if (captions) out.priority_caption = first.place(cr, row1 + s(2), s(20), cr);
            out.status = row(below[3]).place(status, y(below[3]) - s(3), s(300), status);
            if (captions) out.status_caption = first.place(cs, row1 + s(2), s(20), cs);
        }
        // The title ends one gap before the leftmost element on its row. If nothing found room
        // there, `left()` is still `right + gap` and the title gets the full width.
        const std::int32_t title_right = any_below ? second.left() - gap : right;
        out.title = {s(14), top + s(26), std::max(0, title_right - s(14)), s(30)};
        out.pickers_visible = in.item;
        out.status_visible = in.item && out.status.width > 0;
        out.priority_visible = in.item && out.priority.width > 0;
        out.captions_visible =
            in.item && captions && out.status_caption.width > 0 && out.priority_caption.width > 0;
        out.approval_visible = out.approval.width > 0;
        out.progress_visible = out.progress.width > 0;
        // A picker left out costs one step; a label cut short costs as much and its lost
        // pixels, one left out two steps: a cut text is the fault this placement avoids.
        constexpr std::int64_t step = 1'000'000;
        loss = 0;
        for (const auto [wanted, got] :
             {std::pair{p, out.progress.width}, std::pair{a, out.approval.width}}) {
            // Cutting a 136 pixel label to 100 costs 1,000,036 and dropping it 2,000,000, so a cut
            // is preferred to a loss, while hiding one picker at 1,000,000 is cheaper than either.
            if (wanted > 0 && got == 0) loss += 2 * step;
            if (got > 0 && got < wanted) loss += step + (wanted - got);
        }
        for (const auto [wanted, got] :
             {std::pair{priority, out.priority.width}, std::pair{status, out.status.width}})
            if (wanted > 0 && got == 0) loss += step;
        return out;
    };
    std::int64_t best_loss = 0;
    HeaderLayout best =
        place({labels_moved, labels_moved, pickers_moved, pickers_moved}, best_loss);
    // Bits 1, 2, 4 and 8 send progress, approval, priority and status to the title's row; mask 5
    // moves progress and priority. The search ends at the first placement without loss, and
    // doesn't start if the planned one has none.
    for (unsigned mask = 0; mask < 16 && best_loss > 0; ++mask) {
        std::int64_t loss = 0;
        HeaderLayout other =
            place({(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0}, loss);
        if (loss < best_loss) {
            best = other;
            best_loss = loss;
        }
    }
    return best;
}

LayoutRect document_body(std::int32_t width, std::int32_t height, std::uint32_t dpi,
                         bool below_header) {
    if (!below_header) return {0, 0, width, height};
    // Each part is scaled separately, as in `compute_panel_layout`, so rounding can't open a gap
    // between the page tabs and the body. Unscaled, a height of 600 gives top 130 and height 439.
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
    // This line and the buttons below are measured from the bar's own corner, not the panel's.
    out.actions_line = {0, 0, W, 1};
    const std::int32_t icon = in.icon_font ? s(22) : 0;
    std::int32_t expand = icon + in.expand_label + s(24);
    const std::int32_t icon_only = icon + s(12);
    const std::int32_t room = W - expand - s(8) - s(12) - s(8);
    std::int32_t labelled_total = 0;
    for (std::int32_t label : in.attach_labels) labelled_total += icon + label + s(20) + s(4);
    const std::int32_t icons_total =
        static_cast<std::int32_t>(in.attach_labels.size()) * (icon_only + s(4));
    // Without icons a button without its label would be an empty box: the labels stay, and
    // what doesn't fit is hidden below.
    out.attach_labels = room >= labelled_total || !in.icon_font;
    // The expand button loses its label last, and before `expand_x` is computed, so the freed
    // width goes to the attach buttons.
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
        // `x` advances past hidden buttons too, so once one doesn't fit, none after it can
        // reappear.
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
            // Relative to the attachments page, hence no `body.y`. Unscaled, the last button ends
            // at 684, so all seven show from a body width of 694.
            out.attachment_buttons[k] = {bx, s(8), s(widths[k]), s(28)};
            out.attachment_buttons_visible[k] = bx + s(widths[k]) <= body.width - s(10);
            bx += s(widths[k]) + s(6);
        }
        out.attachment_list = {s(10), s(44), body.width - s(20), body.height - s(30) - s(44)};
        out.attachment_note = {s(12), body.height - s(24), body.width - s(24), s(20)};
        return out;
    }

    // What is left for the preview or its notice: the whole body, or in Split the part right of
    // the divider.
    LayoutRect area = body;
    switch (in.view) {
        case ViewMode::Source:
            out.editor_visible = true;
            out.editor = body;
            return out;
        case ViewMode::Split: {
            const double fraction = std::clamp(in.split_fraction, 0.0, 1.0);
            // The fraction is cut to whole pixels and the preview takes the remainder, so the
            // three parts add up to the body's width: 901 at 0.5 gives 450, 6 and 445.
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
    // The notice replaces the preview, so at most one of them is visible; Source has already
    // returned with neither.
    if (in.webview_missing) {
        out.notice_visible = true;
        out.notice = {area.x + s(16), area.y + s(16), area.width - s(32), s(40)};
    } else {
        out.preview_visible = true;
        out.preview = area;
    }
    return out;
}
