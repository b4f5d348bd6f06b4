/*
 * Computes the main window's rectangles as x, y, width and height from the client size, the DPI
 * and the wanted column widths, without touching a window. The toolbar and the optional banner
 * take height from the top and the status bar from the bottom; the columns then share what is
 * left, from left to right. Rectangles of controls inside a bar or panel count from that parent's
 * corner.
 */
#include "shell/layout.h"

#include <algorithm>

#include "ui/theme.h"

std::int32_t clamp_column(std::int32_t width96, std::uint32_t dpi, std::int32_t min,
                          std::int32_t limit) {
    // Multiplies in 64 bits so a large width can't overflow: 200 at 144 DPI gives 300.
    const auto scaled = static_cast<std::int32_t>(static_cast<std::int64_t>(width96) * dpi / 96);
    // std::clamp needs its upper bound to be no less than the lower, so min wins in a narrow
    // window: with min 225 and limit 200 the result is 225.
    return std::clamp(scaled, min, std::max(limit, min));
}

MainLayout compute_main_layout(const LayoutInput& in) {
    MainLayout out;
    const std::int32_t W = in.width;
    const std::int32_t H = in.height;
    if (W < 1 || H < 1) return out;
    out.laid_out = true;
    auto s = [&](std::int32_t n) { return scale_px_at(n, in.dpi); };

    // Without a measured toolbar height, 40 scaled units stand in.
    const std::int32_t bar = in.bar_height > 0 ? in.bar_height : s(40);
    out.rebar = {0, 0, W, bar};
    std::int32_t top = bar;

    if (in.banner) {
        out.banner_visible = true;
        out.banner_action_visible = in.banner_action;
        out.banner = {0, top, W, s(40)};
        out.banner_text = {s(12), s(10), W - s(236), s(22)};
        out.banner_action = {W - s(212), s(5), s(160), s(30)};
        out.banner_dismiss = {W - s(46), s(5), s(34), s(30)};
        top += s(40);
    }

    const std::int32_t status_h = s(24);
    out.status_bar = {0, H - status_h, W, status_h};
    const auto third = static_cast<std::int32_t>(static_cast<std::uint32_t>(W) / 3);
    const auto sixth = static_cast<std::int32_t>(static_cast<std::uint32_t>(W) / 6);
    // The preview's report ("Preview: 12 diagrams rendered as SVG") needs a third even at the
    // least window width; the message takes what is left.
    out.status_message = {s(10), s(4), W - sixth - third - s(20), s(18)};
    out.preview_status = {W - sixth - third, s(4), third, s(18)};
    out.item_count = {W - sixth, s(4), sixth - s(10), s(18)};

    const std::int32_t work_h = H - status_h - top;
    const std::int32_t gap = s(6);
    const std::int32_t sidebar = clamp_column(in.sidebar_width, in.dpi, s(150), W / 3);
    const std::int32_t list = clamp_column(in.list_width, in.dpi, s(220), W / 2);
    const std::int32_t assistant =
        in.assistant_visible ? clamp_column(in.assistant_width, in.dpi, s(280), W / 2) : 0;

    out.sidebar = {0, top, sidebar, work_h};
    out.sidebar_tabs = {0, 0, sidebar, s(32)};
    out.sidebar_list = {s(4), s(36), sidebar - s(4) - s(2), work_h - s(36) - s(4)};
    out.sidebar_splitter = {sidebar, top, gap, work_h};

    out.items = {sidebar + gap, top, list, work_h};
    const std::int32_t cw = list;
    const std::int32_t ch = work_h;
    // Three equal buttons with two outer margins of 8 and two gaps of 6: at 96 DPI a 300 wide list
    // gives (300 - 28) / 3 = 90, and labels wider than 50 then switch to icons if there is an icon
    // font.
    const std::int32_t bw = std::max((cw - 2 * (s(6) + s(8))) / 3, s(32));
    for (int i = 0; i < 3; ++i) out.action_buttons[i] = {s(8) + i * (bw + s(6)), s(6), bw, s(30)};
    out.action_icons_only = in.icon_font && bw < in.widest_action_label + s(16) + s(24);
    out.items_divider = {0, s(6) + s(30) + s(6), cw, std::max(s(1), 1)};
    const std::int32_t y2 = s(6) + s(30) + s(6) + s(1);
    out.filter_label = {s(10), y2 + s(10), s(40), s(20)};
    // A combo box's height includes its drop-down list, hence 300.
    out.filter_combo = {s(52), y2 + s(5), s(140), s(300)};
    out.item_list = {0, y2 + s(36), cw, ch - s(36) - y2};

    out.list_splitter = {sidebar + gap + list, top, gap, work_h};
    const std::int32_t left = sidebar + gap + list + gap;
    const std::int32_t doc_w =
        std::max(W - left - (in.assistant_visible ? assistant + gap : 0), s(200));
    out.document = {left, top, doc_w, work_h};
    out.assistant_visible = in.assistant_visible;
    if (in.assistant_visible) {
        out.assistant_splitter = {left + doc_w, top, gap, work_h};
        // Takes the rest up to the right edge, so it gives way when the document is held at its
        // minimum.
        out.assistant = {left + doc_w + gap, top, W - (left + doc_w + gap), work_h};
    }
    return out;
}
