/*
 * Checks the editor at two levels: functions that work on plain values, such as span styles, list
 * continuation and changed ranges, and a real RichEdit control that each control test creates
 * through EditorWindow. Control tests put text in with set_editor_text, call highlight_editor, and
 * go on with continue_highlight while it returns true. The recolouring tests take no fixed
 * expectations: they edit one control step by step and compare it with a second one given the
 * final text and coloured from nothing. Positions are UTF-16 units with each line end counted as
 * one, so offsets into LF text and into the control agree.
 */
#include "views/editor.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <tuple>

#include "base/utf16.h"
#include "plan/highlight.h"
#include "win_test_util.h"

namespace {

// Turns 0xRRGGBB into a COLORREF, which keeps red in the lowest byte: 0x6EC8FF becomes RGB(0x6E,
// 0xC8, 0xFF), that is 0x00FFC86E.
constexpr COLORREF hex(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A themed RichEdit with the editor's settings and subclass on a host window.
struct EditorWindow {
    // Initialised before the constructor body runs, because the control needs it there as its
    // parent.
    Window host = wintest::make_host_window(700, 500);
    HWND editor = nullptr;
    EditorWindow() {
        // Loading the library registers the RICHEDIT50W class. Without it the creation below
        // returns null, which is why the control tests assert on `editor` first.
        LoadLibraryW(L"Msftedit.dll");
        // For a child window the menu argument carries the control's id, here 141, not a menu.
        editor = CreateWindowExW(0, L"RICHEDIT50W", L"", WS_CHILD | WS_VISIBLE | 0x211144, 0, 0,
                                 600, 400, host.get(), reinterpret_cast<HMENU>(141),
                                 GetModuleHandleW(nullptr), nullptr);
        SendMessageW(editor, EM_EXLIMITTEXT, 0, 0x4000000);
        SendMessageW(editor, EM_SETUNDOLIMIT, 200, 0);
        // RichEdit sends its parent no notifications of these kinds until the event mask asks for
        // them.
        SendMessageW(editor, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SCROLL);
        // From here on messages sent to the control pass through editor_subclass_proc first, which
        // is what press_return relies on.
        SetWindowSubclass(editor, editor_subclass_proc, kEditorSubclass, 0);
        apply_editor_theme(editor);
    }
    // Positions follow EM_EXSETSEL: 0 to -1 selects the whole text, and equal values place the
    // caret.
    void select(LONG start, LONG end) const {
        CHARRANGE r{start, end};
        SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    }
    CHARRANGE selection() const {
        CHARRANGE r{};
        SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // Selects the one character and reads the selection's format, so it moves the selection
    // although it is const. Check or save the selection before calling it.
    CHARFORMAT2W format_at(LONG position) const {
        select(position, position + 1);
        CHARFORMAT2W f{};
        // The size tells the control which version of the structure it was given; the background
        // colour exists only in the larger one.
        f.cbSize = sizeof(f);
        SendMessageW(editor, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
        return f;
    }
    // A key the way the message loop delivers it: the key-down, then its character.
    void press_return() const {
        // SendMessageW goes round the message loop, so nothing translates the key-down into a
        // character and both have to be sent. Sending both also shows that an Enter which has been
        // handled does not leave a second line break behind.
        SendMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
        SendMessageW(editor, WM_CHAR, L'\r', 0);
    }
};

// Converts the UTF-8 before the needle and counts its UTF-16 units, so a two-byte "ü" counts as
// one and a four-byte emoji as two. A needle that does not occur yields the length of the whole
// text, not an error, so callers must pass one that does.
int position_of(std::string_view text, std::string_view needle) {
    return static_cast<int>(utf8_to_utf16(text.substr(0, text.find(needle))).size());
}

}  // namespace

TEST(EditorColours, SpanKindsTakeTheirColoursAndEffectsInEachLook) {
    const Palette dark = palette_for(true);
    const Palette light = palette_for(false);
    // A colour unlike the others expected here, so the TaskDone check below shows that the
    // caller's colour is passed through.
    const COLORREF done = RGB(1, 2, 3);
    SpanStyle heading = span_style(SpanKind::Heading1, true, dark, done);
    EXPECT_EQ(heading.color, hex(0x6EC8FF));
    EXPECT_TRUE(heading.bold);
    EXPECT_FALSE(heading.background);
    SpanStyle code = span_style(SpanKind::InlineCode, false, light, done);
    EXPECT_EQ(code.color, hex(0xA31515));
    EXPECT_EQ(code.background, hex(0xF3F3F3));
    EXPECT_EQ(span_style(SpanKind::DiagramBlock, true, dark, done).background, hex(0x2D2D2D));
    EXPECT_EQ(span_style(SpanKind::TaskDone, false, light, done).color, done);
    EXPECT_EQ(span_style(SpanKind::ListMarker, false, light, done).color, light.accent);
    EXPECT_TRUE(span_style(SpanKind::Link, false, light, done).underline);
    EXPECT_TRUE(span_style(SpanKind::Strikethrough, true, dark, done).strikeout);
    EXPECT_TRUE(span_style(SpanKind::BlockQuote, true, dark, done).italic);
    EXPECT_EQ(span_style(SpanKind::ItemIdRef, false, light, done).color, hex(0x0E6E73));
    // Table rows have a span kind but no formatting of their own; the next test shows that they
    // yield no run.
    EXPECT_FALSE(span_style(SpanKind::TableRow, true, dark, done).formatted);
}

TEST(EditorColours, RunsFollowTheSpansInOrderWithoutTablesOrEmptySpans) {
    const Palette light = palette_for(false);
    // Four spans give two runs: the table row has no formatting and the emphasis from 2 to 2 is
    // empty. The inline code from 1 to 3 lies within the strong span from 0 to 4, so the order of
    // the runs decides which colour shows there.
    const std::vector<HighlightSpan> spans = {
        {0, 10, 0, 10, SpanKind::TableRow},
        {0, 4, 0, 4, SpanKind::Strong},
        {2, 2, 2, 2, SpanKind::Emphasis},
        {1, 3, 1, 3, SpanKind::InlineCode},
    };
    const auto runs = editor_runs(spans, false, light, 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 0u);
    EXPECT_TRUE(runs[0].style.bold);
    EXPECT_EQ(runs[1].start, 1u);  // painted after, so on top of the strong run
    EXPECT_EQ(runs[1].end, 3u);
}

TEST(EditorLists, EnterAtTheEndOfAListLine) {
    struct Case {
        std::string_view line;
        // No value means that the line is no list item and Enter is left to the control. Otherwise
        // the flag tells whether the item is empty and ends the list, and the string is what gets
        // inserted.
        std::optional<ListEnter> enter;
    };
    // The new item keeps the indent, the marker's style and the space or tab after it: "  9) nine"
    // goes on with "  10) ". A ticked task is followed by an open one, and a marker without a
    // space after it makes no list.
    const Case cases[] = {
        {"1. one", ListEnter{false, "\n2. "}},
        {"  9) nine", ListEnter{false, "\n  10) "}},
        {"- [x] done", ListEnter{false, "\n- [ ] "}},
        {"+\tplus", ListEnter{false, "\n+\t"}},
        {"* ", ListEnter{true, ""}},
        {"- [ ] ", ListEnter{true, ""}},
        {"plain text", std::nullopt},
        {"-no space", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(list_continuation(c.line), c.enter) << c.line;
    // This is the largest 64-bit unsigned number, so adding one would overflow; the number above
    // it in the next check does not fit at all. Both restart at 1 and keep their own delimiter.
    EXPECT_EQ(next_list_marker("18446744073709551615."), "1.");
    EXPECT_EQ(next_list_marker("99999999999999999999)"), "1)");
    EXPECT_EQ(next_list_marker("41."), "42.");
}

TEST(EditorLines, SourceLinesCountEveryLineEndAsOneUnit) {
    const std::wstring text = L"ab\rcd\n\ref";
    const SourceLine line = source_line_at(text, 4);
    EXPECT_EQ(line.number, 1);
    EXPECT_EQ(line.start, 3);
    EXPECT_EQ(line.length, 2);
    EXPECT_EQ(line.text, "cd");
    // Positions outside the text are clamped: 99 falls on the last line and -5 on the first.
    EXPECT_EQ(source_line_at(text, 99).number, 3);
    EXPECT_EQ(source_line_at(text, -5).start, 0);
    EXPECT_EQ(source_line_at(text, 6).length, 0);  // the empty third line
    EXPECT_EQ(source_line_start(text, 3), 7);
    // Line numbers are not clamped as positions are: the last line is 3, so 4 has no start.
    EXPECT_EQ(source_line_start(text, 4), std::nullopt);
    EXPECT_TRUE(seeds_find_text(L"word"));
    EXPECT_FALSE(seeds_find_text(L""));
    EXPECT_FALSE(seeds_find_text(L"two\rlines"));
    EXPECT_FALSE(seeds_find_text(std::wstring(200, L'x')));
}

TEST(EditorControl, TextRoundTripsAsLfAndSettingItEmptiesUndo) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    set_editor_text(w.editor, "a\r\nb\nc\xF0\x9F\x98\x80");
    EXPECT_EQ(get_editor_text(w.editor), "a\nb\nc\xF0\x9F\x98\x80");
    // The cases cover empty text, trailing line ends, which must not be lost or doubled, and
    // backslashes and braces, which are RTF syntax and must come back as plain characters.
    for (const std::string text : {"", "\n", "one line", "tail\n\n", "\ttab\\ {x} \xC3\xBC\n"}) {
        set_editor_text(w.editor, text);
        EXPECT_EQ(get_editor_text(w.editor), text);
    }
    set_editor_text(w.editor, "a\r\nb\nc\xF0\x9F\x98\x80");
    EXPECT_FALSE(SendMessageW(w.editor, EM_CANUNDO, 0, 0));
    // The caret stands after "a", so the control then holds "ax", a line end at 2 and "y" at 3.
    // That is why line_at is asked for position 3 below.
    w.select(1, 1);
    replace_selection(w.editor, "x\r\ny", true);
    EXPECT_EQ(get_editor_text(w.editor), "ax\ny\nb\nc\xF0\x9F\x98\x80");
    EXPECT_TRUE(SendMessageW(w.editor, EM_CANUNDO, 0, 0));
    const SourceLine line = line_at(w.editor, 3);
    EXPECT_EQ(line.number, 1);
    EXPECT_EQ(line.text, "y");
    EXPECT_EQ(top_line(w.editor), 0);
}

TEST(EditorControl, ColouringPaintsSpansAndLeavesUndoAndSelectionAlone) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    const std::string text = "# Head\n\nUse `code` and **bold** here.\n- [ ] task\n";
    set_editor_text(w.editor, text);
    // A selection that is neither empty nor at the start, so a colouring that moved it would show.
    w.select(3, 5);
    highlight_editor(w.editor);
    EXPECT_EQ(w.selection().cpMin, 3);
    EXPECT_EQ(w.selection().cpMax, 5);
    EXPECT_FALSE(SendMessageW(w.editor, EM_CANUNDO, 0, 0));

    // The control takes the look in force on the machine that runs the test, so the expected
    // colours are chosen for either one.
    const bool dark = theme_is_dark();
    const Palette palette = theme_palette();
    CHARFORMAT2W f = w.format_at(position_of(text, "Head"));
    EXPECT_EQ(f.crTextColor, dark ? hex(0x6EC8FF) : hex(0x0054A6));
    EXPECT_TRUE(f.dwEffects & CFE_BOLD);
    f = w.format_at(position_of(text, "code"));
    EXPECT_EQ(f.crTextColor, dark ? hex(0xE6A06E) : hex(0xA31515));
    EXPECT_EQ(f.crBackColor, dark ? hex(0x2D2D2D) : hex(0xF3F3F3));
    EXPECT_FALSE(f.dwEffects & CFE_BOLD);
    f = w.format_at(position_of(text, "bold"));
    EXPECT_TRUE(f.dwEffects & CFE_BOLD);
    EXPECT_EQ(f.crTextColor, palette.text);
    f = w.format_at(position_of(text, "Use"));
    EXPECT_EQ(f.crTextColor, palette.text);
    EXPECT_FALSE(f.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE));
    // The height is in twips, twenty to a point, so 200 is 10 points.
    EXPECT_EQ(f.yHeight, 200);

    // A second colouring after an edit clears what the edit's text no longer holds.
    w.select(0, 2);
    // Removes "# " without an undo step. "Head" now starts at 0 and still has the heading's format
    // until the next colouring clears it.
    replace_selection(w.editor, "", false);
    highlight_editor(w.editor);
    f = w.format_at(0);
    EXPECT_FALSE(f.dwEffects & CFE_BOLD);
    EXPECT_EQ(f.crTextColor, palette.text);
}

// Every character's colours and effects, as RichEdit holds them.
std::vector<std::tuple<COLORREF, COLORREF, DWORD, LONG>> formats_of(const EditorWindow& w) {
    // Code page 1200 is UTF-16, so the count is in the same units as the selection positions.
    GETTEXTLENGTHEX length{GTL_PRECISE | GTL_NUMCHARS, 1200};
    const auto units = static_cast<LONG>(
        SendMessageW(w.editor, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
    std::vector<std::tuple<COLORREF, COLORREF, DWORD, LONG>> formats;
    for (LONG i = 0; i < units; ++i) {
        const CHARFORMAT2W f = w.format_at(i);
        const DWORD effects = f.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT |
                                             CFE_AUTOBACKCOLOR);
        // With the automatic background the colour field carries no meaning, so 0 stands in for it
        // and two such characters compare equal.
        formats.emplace_back(f.crTextColor, (effects & CFE_AUTOBACKCOLOR) ? 0 : f.crBackColor,
                             effects, f.yHeight);
    }
    return formats;
}

TEST(EditorControl, RecolouringAfterAnEditMatchesColouringTheWholeText) {
    const std::string text =
        "---\ntitle: Plan\nstatus: open\n---\n# Head\n\nUse `code` and **bold** here, FEAT-12.\n"
        "- [ ] task\n- [x] done\n\n```\nfenced\n```\n\n> quote\n\nplain tail\n";
    // Each edit: select [start, end) of the editor's text and type `insert` (undoable, as keys
    // are), or undo the last edit.
    struct Edit {
        std::string_view what;
        // Empty stands for the start of the text.
        std::string_view at;  // the edit starts where this text starts
        // Counted in UTF-16 units; a negative number selects to the end of the text.
        int remove;
        std::string_view insert;
        bool undo = false;
    };
    const Edit edits[] = {
        {"typing just after bold text", " here", 0, "x"},
        {"typing inside inline code", "ode`", 0, "y"},
        {"opening a fence recolours all after it", "> quote", 0, "```\n"},
        {"closing it again", "```\n> quote", 4, ""},
        {"deleting a heading's marker", "# Head", 2, ""},
        {"replacing a character with another", "plain", 1, "P"},
        {"breaking the front matter", "---\n# Head", 3, "--"},
        {"a line break inside a task", "task", 0, "\n"},
        {"deleting across several runs", "`code`", 20, ""},
        {"undoing that", "", 0, "", true},
        {"emptying the text", "", -1, ""},
        {"typing into the empty editor", "", 0, "## New"},
    };
    // The edits build on each other in this one control, so each `at` is looked up in the text the
    // earlier edits left. The second control receives only the resulting text.
    EditorWindow w;
    EditorWindow fresh;
    ASSERT_TRUE(w.editor && fresh.editor);
    set_editor_text(w.editor, text);
    highlight_editor(w.editor);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        if (edit.undo) {
            SendMessageW(w.editor, EM_UNDO, 0, 0);
        } else {
            const std::string now = get_editor_text(w.editor);
            const LONG start = edit.at.empty() ? 0 : position_of(now, edit.at);
            w.select(start, edit.remove < 0 ? -1 : start + edit.remove);
            replace_selection(w.editor, edit.insert, true);
        }
        // No continue_highlight follows, so the text has to stay short enough for one call to
        // colour it all.
        highlight_editor(w.editor);
        set_editor_text(fresh.editor, get_editor_text(w.editor));
        highlight_editor(fresh.editor);
        const auto got = formats_of(w);
        const auto wanted = formats_of(fresh);
        // Stops the test on a difference, because std::mismatch below reads as many elements from
        // `wanted` as `got` has.
        ASSERT_EQ(got.size(), wanted.size());
        // Compares the index of the first difference with the length, so a failure names the
        // character where the colouring went wrong.
        EXPECT_EQ(std::mismatch(got.begin(), got.end(), wanted.begin()).first - got.begin(),
                  std::ssize(got))
            << "the first character coloured otherwise than a whole colouring does";
    }
}

// The editor's whole content with its formatting, as RTF.
std::string rtf_of(HWND editor) {
    std::string rtf;
    EDITSTREAM stream{};
    // The callback must be a plain function pointer, so the lambda cannot capture and the string
    // travels as the cookie. The message returns only once streaming is done, so the local string
    // outlives each callback.
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&rtf);
    stream.pfnCallback = [](DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written) -> DWORD {
        reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<char*>(buffer),
                                                       static_cast<std::size_t>(size));
        *written = size;
        // Zero tells the control to go on; any other value would abort the stream.
        return 0;
    };
    SendMessageW(editor, EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    return rtf;
}

// Colours an editor's text to the end.
int colour_to_the_end(HWND editor, bool started) {
    int slices = 0;
    for (bool left = started; left && slices < 100000; ++slices) left = continue_highlight(editor);
    return slices;
}

TEST(EditorControl, ALongTextIsColouredInSlicesWhatIsOnScreenFirstAndEditsMeanwhileHold) {
    // Nearly every character lies in a run, so one left uncoloured shows.
    std::string text = "---\ntitle: Long\n---\n";
    // Gives some 160 parts, enough for parts 60 and 90, which are looked up below, to exist.
    for (int i = 0; text.size() < 12000; ++i)
        text += "## Part " + std::to_string(i) +
                "\n**bold words, FEAT-12 and ~~gone~~**\n`code span` [link](a.md)\n\n";
    text += "# The end\n";
    // The line end in the needle keeps it from matching a longer number that begins with 60.
    const int middle = position_of(text, "## Part 60\n");

    EditorWindow w;
    ASSERT_TRUE(w.editor);
    set_editor_text(w.editor, text);
    w.select(middle, middle);
    SendMessageW(w.editor, EM_SCROLLCARET, 0, 0);
    // The position of the first character on the first visible line, from which the first heading
    // on screen is searched.
    const LONG top = static_cast<LONG>(SendMessageW(
        w.editor, EM_LINEINDEX, SendMessageW(w.editor, EM_GETFIRSTVISIBLELINE, 0, 0), 0));
    ASSERT_TRUE(highlight_editor(w.editor)) << "a text this long takes more than one slice";
    EXPECT_EQ(w.selection().cpMin, middle);
    // The lines on screen are coloured at once, the end of the text not yet.
    const auto on_screen =
        static_cast<LONG>(widen(text).find(L"## Part", static_cast<std::size_t>(top)));
    EXPECT_TRUE(w.format_at(on_screen).dwEffects & CFE_BOLD);
    EXPECT_FALSE(w.format_at(position_of(text, "# The end")).dwEffects & CFE_BOLD);

    // Edits while it goes on, each followed by its highlighting and a slice or two: in the part
    // already coloured (shorter, then longer), beyond it, and one that recolours all after it.
    const auto edit = [&](LONG start, LONG end, std::string_view insert, int slices) {
        // Replaces the range as an undoable edit, starts its highlighting, and then runs at most
        // `slices` further slices, so that the next edit can arrive while colouring is still under
        // way.
        w.select(start, end);
        replace_selection(w.editor, insert, true);
        bool left = highlight_editor(w.editor);
        for (int n = 0; n < slices && left; ++n) left = continue_highlight(w.editor);
    };
    // Finishes the colouring, then compares the control's RTF with that of a new control holding
    // the same text. The new one must take more than one slice, or the comparison would not cover
    // colouring in slices.
    const auto expect_coloured_as_anew = [&](std::string_view after) {
        colour_to_the_end(w.editor, true);
        EditorWindow fresh;
        set_editor_text(fresh.editor, get_editor_text(w.editor));
        EXPECT_GT(colour_to_the_end(fresh.editor, highlight_editor(fresh.editor)), 1);
        EXPECT_EQ(rtf_of(w.editor), rtf_of(fresh.editor)) << after;
    };
    // Colours a few more slices first, so that the edits at the start of the text fall in a part
    // already done.
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(continue_highlight(w.editor));
    // The title line is 12 units long and starts after "---" and its line end, hence 4 to 16.
    edit(4, 16, "", 2);  // "title: Long\n"
    edit(0, 0, "# Top\n", 1);
    // Both ends at -1 put the caret after the last character, so this appends to the text.
    edit(-1, -1, "\n**late**\n", 1);
    expect_coloured_as_anew("edits in and beyond the part coloured");
    // Looked up in the current text, because the edits above have shifted everything after them.
    const LONG fence = position_of(get_editor_text(w.editor), "## Part 90\n");
    // No other fence follows, so the rest of the text turns into fenced code and what was coloured
    // there no longer holds.
    edit(fence, fence, "```\n", 0);
    expect_coloured_as_anew("an edit that recolours all after it");
    // The edits can still be undone, so the colouring in between has not emptied the undo history.
    EXPECT_TRUE(SendMessageW(w.editor, EM_CANUNDO, 0, 0));
    EXPECT_FALSE(continue_highlight(w.editor));
}

TEST(EditorColours, OnlyWhatAnEditChangedIsRecoloured) {
    // Gets the runs from text alone, without a control, always in the light look, so two results
    // differ only where the texts do.
    const auto runs_of = [](std::wstring_view text) {
        return editor_runs(highlight_markdown(narrow(text)), false, palette_for(false), 0);
    };
    std::wstring text = L"# Head\n\n";
    for (int i = 0; i < 200; ++i)
        text += L"Line with **bold** and `code` " + std::to_wstring(i) + L"\n";
    const auto before = runs_of(text);
    const std::size_t middle = text.find(L"code` 100");

    // Finds positions in the text before the edit. They hold in the edited text too, since each
    // edit begins at the position found.
    const auto at = [&](std::wstring_view needle, std::size_t from) {
        return static_cast<std::uint32_t>(text.find(needle, from));
    };
    struct Case {
        std::string_view what;
        std::uint32_t at;
        std::size_t remove;
        std::wstring_view insert;
        std::optional<TextRange> expected;  // in the edited text
    };
    const Case cases[] = {
        {"a letter typed in plain text", at(L" and", middle - 20), 0, L"x",
         TextRange{at(L" and", middle - 20), at(L" and", middle - 20) + 1}},
        {"a letter typed inside a run", at(L"old** and `code` 100", 0), 0, L"x",
         TextRange{at(L"old** and `code` 100", 0), at(L"old** and `code` 100", 0) + 1}},
        {"a letter deleted in plain text", at(L"Line", middle - 30), 1, L"", std::nullopt},
        {"a run's marker deleted", at(L"**bold** and `code` 100", 0), 1, L"",
         TextRange{at(L"**bold** and `code` 100", 0), at(L"**bold** and `code` 100", 0) + 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring after = text;
        after.replace(c.at, c.remove, c.insert);
        EXPECT_EQ(recolour_range(text, before, after, runs_of(after)), c.expected);
    }
    // Same text and same runs: there is no range at all, rather than an empty one.
    EXPECT_FALSE(recolour_range(text, before, text, before));
    // Runs that change with the text unchanged (another look) are recoloured where they lie.
    auto other = before;
    other[3].style.bold = !other[3].style.bold;
    EXPECT_EQ(recolour_range(text, before, text, other), (TextRange{other[3].start, other[3].end}));
}

TEST(EditorControl, CheckboxesToggleOnTheCaretLineOrANumberedLine) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    // The lines start at 0, 10 and 20, so the selections below fall on the first task, the second
    // task and the plain line.
    set_editor_text(w.editor, "- [ ] one\n- [X] two\nplain\n");
    w.select(7, 7);
    EXPECT_TRUE(toggle_checkbox_at_caret(w.editor));
    EXPECT_EQ(get_editor_text(w.editor), "- [x] one\n- [X] two\nplain\n");
    EXPECT_EQ(w.selection().cpMin, 7);
    EXPECT_EQ(w.selection().cpMax, 7);
    w.select(12, 14);
    // A capital X counts as ticked and is cleared. One character replaces another, so the
    // selection can be put back at the same positions.
    EXPECT_TRUE(toggle_checkbox_at_caret(w.editor));
    EXPECT_EQ(get_editor_text(w.editor), "- [x] one\n- [ ] two\nplain\n");
    EXPECT_EQ(w.selection().cpMin, 12);
    EXPECT_EQ(w.selection().cpMax, 14);
    w.select(22, 22);
    EXPECT_FALSE(toggle_checkbox_at_caret(w.editor));
    // Lines are numbered from 0, and the caret stays on the plain line at 22. A line without a
    // checkbox and one past the end both return false.
    EXPECT_TRUE(toggle_checkbox_on_line(w.editor, 0));
    EXPECT_EQ(get_editor_text(w.editor), "- [ ] one\n- [ ] two\nplain\n");
    EXPECT_EQ(w.selection().cpMin, 22);
    EXPECT_FALSE(toggle_checkbox_on_line(w.editor, 2));
    EXPECT_FALSE(toggle_checkbox_on_line(w.editor, 9));
    // Each toggle is its own undo step.
    SendMessageW(w.editor, EM_UNDO, 0, 0);
    // Only the toggle by line number is taken back; the two made at the caret remain.
    EXPECT_EQ(get_editor_text(w.editor), "- [x] one\n- [ ] two\nplain\n");
}

TEST(EditorControl, EnterContinuesAndEndsListsOnlyAtTheLineEnd) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    set_editor_text(w.editor, "1. one");
    w.select(6, 6);
    w.press_return();
    EXPECT_EQ(get_editor_text(w.editor), "1. one\n2. ");
    // The end of the text: six units, the line end and the three of "2. ".
    w.select(10, 10);
    w.press_return();  // an empty item ends the list
    EXPECT_EQ(get_editor_text(w.editor), "1. one\n");
    // Inside the line the key is the control's own line break.
    set_editor_text(w.editor, "- item");
    w.select(3, 3);
    w.press_return();
    EXPECT_EQ(get_editor_text(w.editor), "- i\ntem");
    // With Shift held, too.
    set_editor_text(w.editor, "- item");
    w.select(6, 6);
    BYTE keys[256]{};
    // Works on the calling thread's key table, where the high bit, 0x80, marks a key as held.
    GetKeyboardState(keys);
    const BYTE shift = keys[VK_SHIFT];
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    w.press_return();
    // Puts the old state back, so that later tests on this thread do not run with Shift held.
    keys[VK_SHIFT] = shift;
    SetKeyboardState(keys);
    // The checks do not fix which break the control inserts, only that the item is intact,
    // something was added and no new marker follows.
    const std::string text = get_editor_text(w.editor);
    EXPECT_EQ(text.rfind("- item", 0), 0u);
    EXPECT_GT(text.size(), 6u);  // the control's own break
    EXPECT_EQ(text.find("\n- "), std::string::npos);
}

TEST(EditorFind, FindNextSearchesFromTheSelectionWithoutWrapping) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    // The matches lie at 0, 11 and 17, the last one within "alphabet".
    set_editor_text(w.editor, "Alpha beta alpha\nalphabet");
    FINDREPLACEW record{};
    wchar_t find_text[256] = L"alpha";
    w.select(0, 0);
    ASSERT_TRUE(find_next(record, find_text, w.editor, true));
    EXPECT_EQ(w.selection().cpMin, 0);  // case ignored without FR_MATCHCASE
    ASSERT_TRUE(find_next(record, find_text, w.editor, true));
    EXPECT_EQ(w.selection().cpMin, 11);
    // From the match at 11 only "alphabet" is left, which is no whole word. A failed search leaves
    // the selection where it was.
    record.Flags = FR_MATCHCASE | FR_WHOLEWORD;
    EXPECT_FALSE(find_next(record, find_text, w.editor, true));  // "alphabet" is no whole word
    EXPECT_EQ(w.selection().cpMin, 11);
    record.Flags = 0;
    ASSERT_TRUE(find_next(record, find_text, w.editor, true));
    EXPECT_EQ(w.selection().cpMin, 17);
    EXPECT_FALSE(find_next(record, find_text, w.editor, true));  // after the last: no wrap
    EXPECT_EQ(w.selection().cpMin, 17);
    // Searching backwards from the match at 17 returns to 11.
    ASSERT_TRUE(find_next(record, find_text, w.editor, false));
    EXPECT_EQ(w.selection().cpMin, 11);
    wchar_t empty[256]{};
    EXPECT_FALSE(find_next(record, empty, w.editor, true));
}

TEST(EditorFind, TheDialogIsSeededWithAShortSingleLineSelection) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    set_editor_text(w.editor, "one two\nthree");
    FINDREPLACEW record{};
    wchar_t find_text[256] = L"old";
    wchar_t replace_text[256]{};
    HWND dialog = nullptr;
    w.select(4, 7);
    open_find_dialog(record, find_text, replace_text, dialog, w.host.get(), w.editor, false);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(std::wstring(find_text), L"two");
    // The record points into the caller's array, so the buffers and the record must outlive the
    // dialog.
    EXPECT_EQ(record.lpstrFindWhat, find_text);
    EXPECT_EQ(record.wFindWhatLen, 256);
    // Kept because the next call overwrites `dialog`, and the check after it is that the old
    // window is gone.
    HWND first = dialog;
    w.select(4, 10);  // across a line end: the last text stays
    open_find_dialog(record, find_text, replace_text, dialog, w.host.get(), w.editor, true);
    EXPECT_FALSE(IsWindow(first));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(std::wstring(find_text), L"two");
    // Closes the dialog while the record and the buffers it uses still exist.
    DestroyWindow(dialog);
}

TEST(EditorControl, FocusTrackingRemembersTheWindowThatTookTheFocus) {
    EditorWindow w;
    ASSERT_TRUE(w.editor);
    HWND other = CreateWindowExW(0, L"BUTTON", L"x", WS_CHILD | WS_VISIBLE, 0, 420, 50, 20,
                                 w.host.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
    // WM_KILLFOCUS carries the window that gains the focus. Sending it directly makes the test
    // independent of whether its window can really take the focus.
    SendMessageW(w.editor, WM_KILLFOCUS, reinterpret_cast<WPARAM>(other), 0);
    EXPECT_EQ(editor_focus_taker(), other);
    // Regaining the focus clears the remembered window.
    SendMessageW(w.editor, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(editor_focus_taker(), nullptr);
}
