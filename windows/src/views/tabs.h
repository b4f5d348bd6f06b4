// The flat tab strip: a common tab control that the program paints itself in the theme's
// colours, optionally with a close glyph on every tab that closes it through the UI event queue.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The subclass id of every tab strip; its reference value is 1 with close glyphs, else 0.
inline constexpr UINT_PTR kTabStripSubclass = 31413;

/// Where a tab's text is drawn: from its left + 10 to its right − 22 (with close glyphs) or − 6.
RECT tab_text_rect(const RECT& tab, bool with_close, std::uint32_t dpi);
/// The close glyph's 16-pixel square, its right edge 4 pixels inside the tab, centred vertically.
RECT close_glyph_rect(const RECT& tab, std::uint32_t dpi);
/// Whether a press at `point` lies on the glyph (left and top inclusive, right and bottom not).
bool hits_close_glyph(const RECT& tab, POINT point, std::uint32_t dpi);

/// Creates the strip (SysTabControl32 with WS_CLIPSIBLINGS, WS_TABSTOP and
/// TCS_FOCUSONBUTTONDOWN), installs its subclass, names it (the AutomationId is `automation_id`,
/// or `name` without blanks when that is empty) and sets its padding; null when it can't be made.
HWND create_tab_strip(HWND parent, int id, bool with_close, std::string_view name,
                      std::string_view automation_id = {});
/// Shows `labels`, keeping the tabs when they already read so, and selects `selected` clamped to
/// the tabs (no selection call for an empty list; no TCN_SELCHANGE either way).
void sync_tab_strip(HWND strip, const std::vector<std::string>& labels, int selected);
/// The texts of the strip's tabs in order (at most 260 UTF-16 units each).
std::vector<std::string> tab_strip_labels(HWND strip);

/// The subclass procedure: painting, and closing a tab by its glyph or a middle click.
LRESULT CALLBACK tab_strip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR id, DWORD_PTR with_close);
