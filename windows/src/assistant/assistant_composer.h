// The assistant's message box: Return sends, Shift+Return and Alt+Return start a new line, a
// placeholder while it is empty, a scroll bar only when needed, and its height, changed with the
// splitter above it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

struct App;

/// The smallest and the default height of the box, 96-dpi pixels.
inline constexpr std::int32_t kMinComposerHeight = 56;
inline constexpr std::int32_t kDefaultComposerHeight = 120;
/// The box's subclass id.
inline constexpr UINT_PTR kComposerSubclassId = 42321;

/// A height asked for through UI Automation and not yet applied; -1 when none.
extern std::atomic<std::int32_t> pending_composer_height;
/// The height the last layout gave the box, and the largest that fitted then (96-dpi pixels).
extern std::atomic<std::int32_t> shown_composer_height;
extern std::atomic<std::int32_t> max_composer_height;
/// A UI-thread copy of App's busy flag for the box's subclass procedure.
void set_composer_busy(bool busy);

/// What the box does with a key message.
enum class ComposerKey { Default, Send, Swallow, NewLine };
/// The decision for `message` with `key` (a virtual key or a character); Send becomes Swallow
/// while busy.
ComposerKey composer_key_action(UINT message, WPARAM key, bool shift, bool busy);
/// `h` clamped to [56, max(`largest`, 56)].
std::int32_t clamp_composer_height(std::int32_t h, std::int32_t largest);
/// The height (96-dpi) a drag of the splitter to `position` in a panel `panel_height` high asks.
std::int32_t composer_height_from_drag(std::int32_t panel_height, std::int32_t position,
                                       std::uint32_t dpi);
/// A UI Automation value as a pending height: rounded, halves away from zero, at least 0.
std::int32_t composer_height_from_automation(double value);
/// Whether `lines` of `line_height` overflow a formatting rectangle `rect_height` high.
bool composer_scrollbar_wanted(int lines, int line_height, int rect_height);

LRESULT CALLBACK composer_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR data);
/// Subclasses the message box with `composer_edit_proc`.
void install_composer_subclass(HWND box);
/// Shows the vertical scroll bar only when the box's lines don't fit.
void update_composer_scrollbar(HWND box);
/// Stores the clamped height in Prefs, lays the panel out when shown and saves when asked.
void set_composer_height(App& app, std::int32_t height, bool save);
/// The drain's handling of the splitter: a drag to `position`, a nudge by `step` (neither saves).
void composer_splitter_moved(App& app, std::int32_t position);
void composer_splitter_nudged(App& app, std::int32_t step);
/// Applies a height that UI Automation asked for; the drain calls it first.
void apply_pending_composer_height(App& app);
