// The Markdown editor: one RichEdit control used as a plain-text editor, coloured by the
// highlighter's spans without undo entries, with list continuation on Enter, checkbox toggling
// and Find/Replace. Positions are UTF-16 offsets into the control's text, where every line end
// counts as one unit.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/highlight.h"
#include "ui/theme.h"

/// The subclass id of the editor's procedure.
inline constexpr UINT_PTR kEditorSubclass = 60695;

/// How the spans of one kind are painted. An unformatted kind keeps what the text has.
struct SpanStyle {
    bool formatted = true;
    COLORREF color = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    std::optional<COLORREF> background;

    bool operator==(const SpanStyle&) const = default;
};

/// A style for the UTF-16 range [start, end) of the text.
struct EditorRun {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    SpanStyle style;

    bool operator==(const EditorRun&) const = default;
};

/// One source line: its 0-based number, its start, its length and its text without the line end.
struct SourceLine {
    int number = 0;
    int start = 0;
    int length = 0;
    std::string text;
};

/// What Enter at the end of a list line does: end the list (clear the line up to the caret) or
/// insert `insert` at the caret.
struct ListEnter {
    bool end_list = false;
    std::string insert;

    bool operator==(const ListEnter&) const = default;
};

/// The style of a span kind in the dark or light look; `done` is the status colour of "done".
SpanStyle span_style(SpanKind kind, bool dark, const Palette& palette, COLORREF done);
/// The runs that colour a text: one per span in list order, so a later span lies on top of an
/// earlier one; empty spans and unformatted kinds give none.
std::vector<EditorRun> editor_runs(const std::vector<HighlightSpan>& spans, bool dark,
                                   const Palette& palette, COLORREF done);
/// A UTF-16 range [start, end) of a text.
struct TextRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    bool operator==(const TextRange&) const = default;
};
/// Where the colours of a text can differ once it changed from `before`, coloured by
/// `before_runs`, to `after`, to be coloured by `after_runs`: the changed text and every run that
/// isn't the same run at the same place of the unchanged text. Outside it the characters keep
/// their colours; none when no character's colours can differ.
std::optional<TextRange> recolour_range(std::wstring_view before,
                                        const std::vector<EditorRun>& before_runs,
                                        std::wstring_view after,
                                        const std::vector<EditorRun>& after_runs);
/// The line holding `position` (clamped to the text) of a text where CR and LF each end a line.
SourceLine source_line_at(std::wstring_view text, int position);
/// The start of 0-based line `number`; none when the text has fewer lines.
std::optional<int> source_line_start(std::wstring_view text, int number);
/// Enter at the end of `line`: none when it is no list item; the next item's start after an item
/// with content; the list's end after an empty item.
std::optional<ListEnter> list_continuation(std::string_view line);
/// The marker that follows `marker`: the same bullet, or the number plus one with the same
/// delimiter (1 when the number doesn't fit in 64 bits).
std::string next_list_marker(std::string_view marker);
/// `text` with every "\r\n" turned into "\n" (a lone "\r" stays).
std::string normalize_line_ends(std::string_view text);
/// Whether a selection seeds the Find dialog: not empty, under 200 units, without a line end.
bool seeds_find_text(std::wstring_view selected);

/// The editor's text as UTF-8 with LF line ends (lone surrogates become U+FFFD).
std::string get_editor_text(HWND editor);
/// Replaces the whole content (CRLF read as LF) and empties the undo history.
void set_editor_text(HWND editor, std::string_view text);
/// Replaces the selection (CRLF read as LF), as one undo step when `undoable`.
void replace_selection(HWND editor, std::string_view text, bool undoable);
/// The theme's edit background, base character format (also the default) and margins.
void apply_editor_theme(HWND editor);
/// The text rectangle: the client area inset 10, 6, 10 and 4 pixels (96 dpi).
void set_editor_margins(HWND editor);
/// Colours the text from `highlight_markdown` without undo entries, change notifications or
/// flicker, keeping the selection and the scroll position. Only what changed since the last
/// colouring is recoloured; all of it after `set_editor_text` or `apply_editor_theme`.
void highlight_editor(HWND editor);
/// The source line that holds a position.
SourceLine line_at(HWND editor, int position);
/// The source line of the first visible display line.
int top_line(HWND editor);
/// Flips the task box of the caret's line as one undo step, keeping the selection; whether the
/// text changed.
bool toggle_checkbox_at_caret(HWND editor);
/// Flips the task box of 0-based source line `line`; whether a box was flipped.
bool toggle_checkbox_on_line(HWND editor, int line);
/// Opens the Find (or Replace) dialog owned by `owner`, closing one that is open, seeded with a
/// short single-line selection; `dialog` receives its window (null when it can't be made).
void open_find_dialog(FINDREPLACEW& record, wchar_t (&find_text)[256], wchar_t (&replace_text)[256],
                      HWND& dialog, HWND owner, HWND editor, bool replace);
/// Searches from the selection (no wrap) with the record's match-case and whole-word flags and
/// selects the match; false for an empty find text or no match, then nothing changes.
bool find_next(const FINDREPLACEW& record, const wchar_t* find_text, HWND editor, bool downward);
/// The window that last took the focus from the editor; null once the editor has it again.
HWND editor_focus_taker();

/// The editor's subclass: list continuation, the context menu and focus tracking.
LRESULT CALLBACK editor_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR data);
