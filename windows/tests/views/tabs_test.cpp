/*
 * Exercises the tab strip at two levels: pure rectangle arithmetic on a made-up tab, and a real
 * control driven by window messages. Strip makes a host window and a strip in it, and tests then
 * fill it through sync_tab_strip, send mouse messages straight to it and read back the selection.
 * Close requests come back through the UI event queue, which outlives a single Strip, so the queue
 * is emptied before a test begins.
 */
#include "views/tabs.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include "state/ui_events.h"
#include "ui/theme.h"
#include "win_test_util.h"

namespace {

struct Strip {
    Window host = wintest::make_host_window(600, 200);
    HWND strip = nullptr;
    explicit Strip(bool with_close) {
        strip = create_tab_strip(host.get(), with_close ? 131 : 140, with_close,
                                 with_close ? "Open documents" : "Document pages");
        // The fixed size matters later: x = 590 must lie past the last tab, and pixel rows 29 and
        // 31 must be near the bottom of a 32-pixel strip.
        MoveWindow(strip, 0, 0, 600, 32, TRUE);
        // Events left from earlier work would otherwise be taken for this strip's by closed().
        while (pop_ui_event()) {
        }
    }
    int selected() const { return static_cast<int>(SendMessageW(strip, TCM_GETCURSEL, 0, 0)); }
    RECT tab(int i) const {
        RECT r{};
        SendMessageW(strip, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // Empties the whole queue, dropping other events, and returns the index of the last CloseTab,
    // or nullopt if there was none. Each call therefore covers only what happened since the one
    // before.
    std::optional<int> closed() const {
        std::optional<int> index;
        while (auto event = pop_ui_event())
            if (auto* c = std::get_if<CloseTab>(&*event)) index = static_cast<int>(c->index);
        return index;
    }
};

LPARAM point(int x, int y) {
    return MAKELPARAM(x, y);
}

}  // namespace

TEST(TabStrip, GeometryOfTextAndCloseGlyph) {
    const RECT tab{100, 2, 220, 30};
    // With a glyph the text ends 2 short of it (200 - 2 = 198); without one it ends 6 short of the
    // tab's edge (220 - 6 = 214).
    const RECT text = tab_text_rect(tab, true, 96);
    EXPECT_EQ(text.left, 110);
    EXPECT_EQ(text.right, 198);
    EXPECT_EQ(tab_text_rect(tab, false, 96).right, 214);
    // A 16-pixel square, 4 in from the right edge and centred in the 28-pixel height: 2 + (28 -
    // 16) / 2 = 8.
    const RECT glyph = close_glyph_rect(tab, 96);
    EXPECT_EQ(glyph.right, 216);
    EXPECT_EQ(glyph.left, 200);
    EXPECT_EQ(glyph.top, 8);
    EXPECT_EQ(glyph.bottom, 24);
    // Left and top edges count as hits; right (216) and bottom (24) don't.
    EXPECT_TRUE(hits_close_glyph(tab, {200, 8}, 96));
    EXPECT_FALSE(hits_close_glyph(tab, {216, 10}, 96));
    EXPECT_FALSE(hits_close_glyph(tab, {205, 24}, 96));
    EXPECT_EQ(close_glyph_rect(tab, 192).right - close_glyph_rect(tab, 192).left, 32);
}

TEST(TabStrip, SyncKeepsMatchingTabsAndRebuildsOnAnyChange) {
    Strip s(false);
    ASSERT_TRUE(s.strip);
    EXPECT_EQ(GetDlgCtrlID(s.strip), 140);
    sync_tab_strip(s.strip, {"Item", "Attachments"}, 0);
    EXPECT_EQ(tab_strip_labels(s.strip), (std::vector<std::string>{"Item", "Attachments"}));
    {
        wintest::MessageCounter deletes(s.strip, TCM_DELETEALLITEMS);
        sync_tab_strip(s.strip, {"Item", "Attachments"}, 1);
        EXPECT_EQ(deletes.count(), 0);
        EXPECT_EQ(s.selected(), 1);
        // The tab count is unchanged, so the new label alone must cause the one rebuild.
        sync_tab_strip(s.strip, {"Item", "Attachments (2)"}, 7);
        EXPECT_EQ(deletes.count(), 1);
        EXPECT_EQ(s.selected(), 1);  // clamped to the last tab
    }
    {
        wintest::MessageCounter selects(s.strip, TCM_SETCURSEL);
        sync_tab_strip(s.strip, {}, 0);
        EXPECT_EQ(selects.count(), 0);  // no selection call for an empty list
    }
    EXPECT_TRUE(tab_strip_labels(s.strip).empty());
}

TEST(TabStrip, TheGlyphAndTheMiddleButtonCloseDocumentTabs) {
    Strip s(true);
    ASSERT_TRUE(s.strip);
    sync_tab_strip(s.strip, {"First document", "Second document", "Third"}, 0);
    const RECT second = s.tab(1);
    const RECT glyph = close_glyph_rect(second, theme_dpi());
    SendMessageW(s.strip, WM_LBUTTONDOWN, MK_LBUTTON, point(glyph.left + 3, glyph.top + 3));
    SendMessageW(s.strip, WM_LBUTTONUP, 0, point(glyph.left + 3, glyph.top + 3));
    EXPECT_EQ(s.closed(), 1);
    EXPECT_EQ(s.selected(), 0);  // the press didn't select the tab it closed
    // A press on the text selects as usual.
    SendMessageW(s.strip, WM_LBUTTONDOWN, MK_LBUTTON, point(second.left + 12, second.top + 10));
    SendMessageW(s.strip, WM_LBUTTONUP, 0, point(second.left + 12, second.top + 10));
    EXPECT_EQ(s.closed(), std::nullopt);
    EXPECT_EQ(s.selected(), 1);
    // Closing only queues an event: all three tabs are still there, so the third keeps index 2.
    const RECT third = s.tab(2);
    SendMessageW(s.strip, WM_MBUTTONDOWN, MK_MBUTTON, point(third.left + 5, third.top + 5));
    SendMessageW(s.strip, WM_MBUTTONUP, 0, point(third.left + 5, third.top + 5));
    EXPECT_EQ(s.closed(), 2);
    // Outside every tab nothing closes.
    SendMessageW(s.strip, WM_MBUTTONUP, 0, point(590, 5));
    EXPECT_EQ(s.closed(), std::nullopt);
}

TEST(TabStrip, PageTabsIgnoreTheMiddleButtonAndPaint) {
    Strip s(false);
    ASSERT_TRUE(s.strip);
    sync_tab_strip(s.strip, {"Item", "Attachments"}, 0);
    const RECT second = s.tab(1);
    SendMessageW(s.strip, WM_MBUTTONUP, 0, point(second.left + 5, second.top + 5));
    const RECT glyph = close_glyph_rect(second, theme_dpi());
    SendMessageW(s.strip, WM_LBUTTONDOWN, MK_LBUTTON, point(glyph.left + 3, glyph.top + 3));
    SendMessageW(s.strip, WM_LBUTTONUP, 0, point(glyph.left + 3, glyph.top + 3));
    // Covers both the middle release and the left click above, as neither was drained before.
    EXPECT_EQ(s.closed(), std::nullopt);
    EXPECT_EQ(s.selected(), 1);  // without glyphs the press is an ordinary selection
    // The strip paints itself: an accent bar under the selected tab, the border line below.
    RedrawWindow(s.strip, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(s.strip);
    const COLORREF bar = GetPixel(dc, second.left + 10, 29);
    const COLORREF unselected = GetPixel(dc, s.tab(0).left + 10, 29);
    const COLORREF line = GetPixel(dc, 300, 31);
    ReleaseDC(s.strip, dc);
    // GetPixel gives CLR_INVALID when the pixel can't be read, and the colours then go unchecked.
    if (bar != CLR_INVALID) {
        EXPECT_EQ(bar, theme_palette().accent);
        EXPECT_EQ(unselected, theme_palette().panel);
        EXPECT_EQ(line, theme_palette().border);
    }
}
