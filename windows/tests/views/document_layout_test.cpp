/*
 * Checks the pixel arithmetic of the document header and panel without a window. Each test fills
 * an input struct with sizes, measured text widths and mode flags, passes it to a compute function
 * and compares the rectangles and visibility flags that come back. The widths are made-up numbers,
 * so the results don't depend on fonts or the screen. Narrowing the same input step by step shows
 * the order in which the layout gives things up: captions first, then places on the type row, at
 * last visibility.
 */
#include "views/document_layout.h"

#include <gtest/gtest.h>

namespace {

// The text widths stay the same for every panel width, so tests that differ in width alone show
// what the layout does with the room. A label's rectangle is 6 wider than its text: 200 becomes
// 206 and 90 becomes 96.
HeaderLayoutInput item_header(int width) {
    HeaderLayoutInput in;
    in.width = width;
    in.item = true;
    in.type_text = 200;
    in.approval_text = 90;
    in.progress_text = 60;
    in.status_caption = 38;
    in.priority_caption = 44;
    in.widest_status = 70;
    in.widest_priority = 50;
    return in;
}

// The six attach labels have different widths, so a button placed with a neighbour's width would
// miss its expected rectangle.
PanelLayoutInput document_panel(int width, int height) {
    PanelLayoutInput in;
    in.width = width;
    in.height = height;
    in.document = true;
    in.icon_font = true;
    in.attach_labels = {70, 60, 75, 62, 95, 62};
    in.expand_label = 70;
    return in;
}

}  // namespace

TEST(DocumentHeaderLayout, AWideHeaderKeepsEverythingOnTheTypeRowWithCaptions) {
    const HeaderLayout l = compute_header_layout(item_header(1000));
    EXPECT_TRUE(l.captions_visible);
    EXPECT_TRUE(l.pickers_visible);
    EXPECT_EQ(l.type_line, (LayoutRect{14, 40, 206, 20}));
    EXPECT_EQ(l.title, (LayoutRect{14, 58, 1000 - 14 - 14, 30}));
    // From the right edge (986) leftwards, 8 apart: progress, approval, priority, its caption,
    // status, its caption.
    EXPECT_EQ(l.progress, (LayoutRect{986 - 66, 42, 66, 20}));
    // Each x is the left edge of the item before it, less the gap of 8 and the item's own width.
    // Progress starts at 920, so approval starts at 816 and priority at 708.
    EXPECT_EQ(l.approval, (LayoutRect{920 - 8 - 96, 42, 96, 20}));
    // The height of 300 is that of the combo box with its list open, not of the closed field; the
    // y of 37 puts the field 3 above the type line's 40.
    EXPECT_EQ(l.priority, (LayoutRect{816 - 8 - 100, 37, 100, 300}));
    EXPECT_EQ(l.priority_caption.width, 50);
    EXPECT_EQ(l.status.width, 118);
    EXPECT_EQ(l.status_caption.x + l.status_caption.width + 8, l.status.x);
}

TEST(DocumentHeaderLayout, ANarrowHeaderNarrowsThenMovesTheRowToTheTitle) {
    // Room for pickers and labels only after narrowing the pickers: no captions, nothing moves.
    HeaderLayout l = compute_header_layout(item_header(650));
    EXPECT_FALSE(l.captions_visible);
    // At 650 the right edge is 636. Labels and narrowed pickers take 66, 96, 84 and 104 with three
    // gaps of 8, together 374, so they reach down to 262 and clear the type line, which ends at
    // 220.
    EXPECT_EQ(l.status.width, 70 + 34);
    EXPECT_EQ(l.priority.width, 50 + 34);
    EXPECT_EQ(l.progress.y, 42);
    // Narrower: labels move to the title row, the pickers stay; the title makes room for labels.
    l = compute_header_layout(item_header(500));
    // At 500 the same 374 would reach down to 112, into the type line. The pickers alone take 196
    // and start at 290, so they keep the type row while the labels drop to the title row.
    EXPECT_EQ(l.progress.y, 32 + 30 + 2);
    EXPECT_EQ(l.priority.y, 32 + 8 - 3);
    EXPECT_EQ(l.priority.x + l.priority.width, 500 - 14);
    // The title gives up 178 for the two labels and their gaps, which leaves 294 between the
    // margins of 14.
    EXPECT_EQ(l.title.width, 500 - 14 - (8 + 66 + 8 + 96) - 14);
    // Narrower still: the pickers follow to the title row, left of the labels, and the title
    // ends a gap before the first of them.
    l = compute_header_layout(item_header(400));
    // At 400 even the pickers alone would start at 190, left of the type line's end at 220, so
    // they have to leave that row too.
    EXPECT_EQ(l.priority.y, 32 + 30 - 3);
    EXPECT_EQ(l.priority.x + l.priority.width + 8, l.approval.x);
    // The leftmost picker bounds the title. Taking the smaller x keeps the check independent of
    // which picker that is.
    EXPECT_EQ(l.title.x + l.title.width + 8, std::min(l.priority.x, l.status.x));
    EXPECT_TRUE(l.status_visible && l.priority_visible);
}

TEST(DocumentHeaderLayout, AVeryNarrowHeaderStaysInsideAndKeepsItsLabelsWhole) {
    HeaderLayoutInput in = item_header(294);
    in.type_text = 150;
    in.title_text = 300;
    in.approval_text = 127;
    in.progress_text = 30;
    const HeaderLayout l = compute_header_layout(in);
    // The label keeps its full text width of 127 plus 6 even here. The position is printed on
    // failure because it tells which row the layout had chosen.
    EXPECT_EQ(l.approval.width, 133) << l.approval.x << "," << l.approval.y;
    EXPECT_EQ(l.progress.width, 36) << l.progress.x << "," << l.progress.y;
    for (const LayoutRect& r :
         {l.type_line, l.title, l.approval, l.progress, l.status, l.priority}) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 294);
    }
    EXPECT_GE(l.title.width, 120);
    EXPECT_TRUE(l.pickers_visible);
    // Nothing at all fits beside a long type line: the labels and pickers hide, nothing spills.
    in.width = 120;
    // The type line would end at 14 + 156 = 170, past the panel's 120, so it has to be cut. The
    // title's width may fall to zero but must not turn negative.
    const HeaderLayout tiny = compute_header_layout(in);
    EXPECT_FALSE(tiny.status_visible || tiny.priority_visible);
    EXPECT_LE(tiny.type_line.x + tiny.type_line.width, 120);
    EXPECT_GE(tiny.title.width, 0);
}

TEST(DocumentHeaderLayout, ASpecHasNoPickersAndEmptyLabelsHide) {
    // The item flag and the label widths are left unset, as for a spec: no item means no pickers,
    // and a label without text hides instead of taking an empty place.
    HeaderLayoutInput in;
    in.width = 800;
    in.type_text = 30;
    const HeaderLayout l = compute_header_layout(in);
    EXPECT_FALSE(l.pickers_visible);
    EXPECT_FALSE(l.captions_visible);
    EXPECT_FALSE(l.approval_visible);
    EXPECT_FALSE(l.progress_visible);
    // With nothing beside it, the title spans the panel between its two margins of 14.
    EXPECT_EQ(l.title.width, 800 - 28);
}

TEST(DocumentPanelLayout, NoDocumentShowsOnlyTheEmptyMessage) {
    PanelLayoutInput in;
    in.width = 700;
    in.height = 500;
    const PanelLayout l = compute_panel_layout(in);
    EXPECT_FALSE(l.document);
    // The message keeps 24 from each side, so its width is 700 - 48 = 652.
    EXPECT_EQ(l.empty_message, (LayoutRect{24, 24, 652, 80}));
    EXPECT_FALSE(l.editor_visible);
    EXPECT_FALSE(l.preview_visible);
}

TEST(DocumentPanelLayout, ViewModesShareTheBodyBetweenEditorAndPreview) {
    PanelLayoutInput in = document_panel(1000, 700);
    // The body starts at 130, under the tabs, the header and the page tabs that end there, and
    // stops above the actions bar of 31. That leaves a height of 539.
    const LayoutRect body{0, 130, 1000, 700 - 31 - 130};
    PanelLayout l = compute_panel_layout(in);
    EXPECT_EQ(l.body, body);
    EXPECT_EQ(l.tabs, (LayoutRect{0, 0, 1000, 32}));
    EXPECT_EQ(l.page_tabs, (LayoutRect{0, 100, 1000, 30}));
    EXPECT_EQ(l.actions_bar, (LayoutRect{0, 669, 1000, 31}));
    EXPECT_EQ(l.editor, body);
    EXPECT_FALSE(l.preview_visible);
    EXPECT_FALSE(l.notice_visible);

    in.view = ViewMode::Split;
    in.split_fraction = 0.4;
    l = compute_panel_layout(in);
    // The fraction is taken of the full width: 0.4 of 1000 gives the editor 400. The divider's 6
    // comes off the preview, so the three widths add up to 1000 again.
    EXPECT_EQ(l.editor, (LayoutRect{0, 130, 400, body.height}));
    EXPECT_EQ(l.divider, (LayoutRect{400, 130, 6, body.height}));
    EXPECT_EQ(l.preview, (LayoutRect{406, 130, 594, body.height}));

    in.view = ViewMode::Preview;
    // Without the web view the preview has no window to place: its rectangle is empty, and a
    // notice 16 inside the body takes its place.
    in.webview_missing = true;
    l = compute_panel_layout(in);
    EXPECT_FALSE(l.editor_visible);
    EXPECT_FALSE(l.preview_visible);
    EXPECT_EQ(l.preview, LayoutRect{});
    EXPECT_EQ(l.notice, (LayoutRect{16, 146, 968, 40}));

    // The view is still Preview with the web view missing, yet the notice goes: the page is
    // decided before the view mode.
    in.page = DocumentPage::Attachments;
    l = compute_panel_layout(in);
    EXPECT_TRUE(l.attachments_visible);
    EXPECT_FALSE(l.editor_visible);
    EXPECT_FALSE(l.notice_visible);
    EXPECT_EQ(l.attachments, body);
    // These rectangles count from the top left of the attachments panel, not of the document
    // panel, hence y 8 instead of 138. With a body of 539 the list ends at 509 and the note starts
    // at 515.
    EXPECT_EQ(l.attachment_buttons[2], (LayoutRect{10 + 2 * 80, 8, 130, 28}));
    EXPECT_EQ(l.attachment_list, (LayoutRect{10, 44, 980, body.height - 74}));
    EXPECT_EQ(l.attachment_note, (LayoutRect{12, body.height - 24, 976, 20}));
}

TEST(DocumentPanelLayout, TheActionsBarDropsLabelsThenHidesButtons) {
    PanelLayout l = compute_panel_layout(document_panel(1000, 600));
    EXPECT_TRUE(l.attach_labels);
    EXPECT_TRUE(l.expand_label);
    // A labelled button is its text plus 42. The six widths and five gaps of 4 end at 704, well
    // before the separator at 868.
    EXPECT_EQ(l.attach_buttons[0], (LayoutRect{8, 4, 22 + 70 + 20, 24}));
    EXPECT_EQ(l.expand, (LayoutRect{1000 - 116 - 8, 4, 116, 24}));
    EXPECT_EQ(l.separator, (LayoutRect{876 - 8, 7, 1, 18}));
    for (bool v : l.attach_visible) EXPECT_TRUE(v);

    l = compute_panel_layout(document_panel(500, 600));
    // At 500 the "Expand Spec" button starts at 376, and 704 doesn't fit before it. Icon buttons
    // of 34 with gaps of 4 end at 232, so dropping the attach labels is enough.
    EXPECT_FALSE(l.attach_labels);
    EXPECT_TRUE(l.expand_label);
    EXPECT_EQ(l.attach_buttons[1], (LayoutRect{8 + 34 + 4, 4, 34, 24}));

    // Too narrow even for the icons: "Expand Spec" loses its label too, and buttons that would
    // run into it are hidden while the following ones still advance.
    l = compute_panel_layout(document_panel(240, 600));
    EXPECT_FALSE(l.expand_label);
    EXPECT_EQ(l.expand.width, 22 + 16);
    // The limit is 182. Buttons 0 to 3 end at 42, 80, 118 and 156 and show; button 4 would end at
    // 194 and hides.
    const int limit = 240 - 38 - 8 - 12;
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(l.attach_visible[k], 8 + static_cast<int>(k) * 38 + 34 <= limit) << k;
    // A hidden button still has its place in the row, so x depends on the index alone.
    EXPECT_EQ(l.attach_buttons[5].x, 8 + 5 * 38);
}

TEST(DocumentPanelLayout, LengthsScaleWithTheDpi) {
    PanelLayoutInput in = document_panel(2000, 1400);
    in.dpi = 192;
    const PanelLayout l = compute_panel_layout(in);
    EXPECT_EQ(l.body.y, 260);
    // The bar is 61 high, not 62: this fits 30 doubled plus one pixel that doesn't grow with the
    // dpi. Doubling the 31 seen at 96 dpi would be wrong.
    EXPECT_EQ(l.actions_bar, (LayoutRect{0, 1400 - 61, 2000, 61}));
    // With false as the last argument, no room is taken off for tabs, header or bar, and the body
    // is the whole panel.
    EXPECT_EQ(document_body(2000, 1400, 192, false), (LayoutRect{0, 0, 2000, 1400}));
}
