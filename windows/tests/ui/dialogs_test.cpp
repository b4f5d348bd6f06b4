/*
 * Checks the dialog template, the placement arithmetic and the text helpers as plain functions,
 * then drives real dialogs. prompt_text and show_licenses return once their dialog has closed, so
 * those tests set up a DialogDriver first; its callback gets the dialog's window, acts on it and
 * closes it. What a callback saw is kept in locals and compared afterwards, when the windows are
 * gone.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/utf16.h"
#include "ui/licenses.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "win_test_util.h"

namespace {

// Leaves at just past the terminator. If there is none, at ends at size() + 1, which the caller's
// bounds checks turn into a failure.
std::u16string units_text(const std::vector<uint16_t>& units, std::size_t& at) {
    std::u16string text;
    while (at < units.size() && units[at] != 0) text += static_cast<char16_t>(units[at++]);
    ++at;
    return text;
}

// Walks the packed units in the order Windows reads them. A 32-bit field takes two units, low half
// first. After the face at most one padding unit may follow, and the template must start on a
// 4-byte boundary.
TEST(DialogTemplate, HoldsTheHeaderTitleAndThemeFaceAt9Points) {
    const DialogTemplate dialog = build_dialog_template("Rename Attachment", 260, 70, 0);
    const std::vector<uint16_t>& u = dialog.units;
    ASSERT_GE(u.size(), 11u);
    const DWORD style = u[0] | (static_cast<DWORD>(u[1]) << 16);
    EXPECT_EQ(style,
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(u[2] | u[3], 0);  // extended style
    EXPECT_EQ(u[4], 0);         // no items
    EXPECT_EQ(u[5] | u[6], 0);  // x, y
    EXPECT_EQ(u[7], 260);
    EXPECT_EQ(u[8], 70);
    EXPECT_EQ(u[9] | u[10], 0);  // no menu, the standard class
    std::size_t at = 11;
    EXPECT_EQ(units_text(u, at), u"Rename Attachment");
    ASSERT_LT(at, u.size());
    EXPECT_EQ(u[at++], 9);
    EXPECT_EQ(utf16_to_utf8(units_text(u, at)), current_theme().face);
    EXPECT_GE(u.size(), at);
    EXPECT_LE(u.size(), at + 1);
    EXPECT_EQ(u.size() % 2, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dialog.get()) % 4, 0u);
}

// The titles differ by one unit, so whatever the face's length, one case is odd and the other
// even. With an 8-unit face the contents are 24 and 25 units, and the second grows to 26.
TEST(DialogTemplate, AnOddLengthEndsWithOneExtraZeroUnit) {
    // 11 header units, the title and its NUL, the point size, the face and its NUL.
    const std::size_t face = widen(current_theme().face).size();
    for (const char* title : {"Ab", "Abc"}) {
        const std::size_t content = 11 + std::string_view(title).size() + 1 + 1 + face + 1;
        const DialogTemplate dialog = build_dialog_template(title, 10, 10, 0);
        EXPECT_EQ(dialog.units.size(), content + content % 2) << title;
        if (content % 2) {
            EXPECT_EQ(dialog.units.back(), 0);
        }
    }
}

// In these cases a style without WS_CHILD or WS_POPUP gains the captioned popup set, while one
// that names either keeps its own frame and gains DS_CONTROL. DS_SETFONT is in both, since without
// it Windows would not read the template's font.
TEST(DialogTemplate, StylesAddThePopupOrTheControlStyles) {
    const DWORD popup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    EXPECT_EQ(dialog_template_style(0), popup);
    EXPECT_EQ(dialog_template_style(WS_THICKFRAME), popup | WS_THICKFRAME);
    EXPECT_EQ(dialog_template_style(WS_CHILD),
              static_cast<DWORD>(WS_CHILD | DS_CONTROL | DS_SETFONT));
    EXPECT_EQ(dialog_template_style(WS_POPUP | WS_BORDER),
              static_cast<DWORD>(WS_POPUP | WS_BORDER | DS_CONTROL | DS_SETFONT));
}

// The first case gives 100 + (800 - 400) / 2 = 300 across and 100 + (600 - 300) / 3 = 200 down.
// Fractions are cut toward zero, so 279.67 becomes 279 and -66.67 becomes -66. A dialog larger
// than its owner isn't clamped to it.
TEST(DialogPlacement, CentresAcrossAndAThirdDown) {
    struct Case {
        RECT reference;
        int width, height;
        POINT expected;
    };
    const Case cases[] = {
        {{100, 100, 900, 700}, 400, 300, {300, 200}},
        {{0, 0, 1600, 1000}, 437, 161, {581, 279}},
        {{0, 0, 200, 100}, 400, 300, {-100, -66}},  // larger than its owner
    };
    for (const Case& c : cases) {
        const POINT p = dialog_origin(c.reference, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

// Colons inside the prompt stay, and a run of them at the end goes as a whole, even if nothing is
// left.
TEST(PromptName, IsThePromptWithoutTrailingColons) {
    EXPECT_EQ(prompt_accessible_name("New name:"), "New name");
    EXPECT_EQ(prompt_accessible_name("Title:"), "Title");
    EXPECT_EQ(prompt_accessible_name("Description of a: b.png:"), "Description of a: b.png");
    EXPECT_EQ(prompt_accessible_name("Ratio::"), "Ratio");
    EXPECT_EQ(prompt_accessible_name("Name"), "Name");
    EXPECT_EQ(prompt_accessible_name(":"), "");
}

// A line feed gains a carriage return unless it has one already, so mixed ends aren't doubled.
TEST(LineEnds, AllBecomeCrLf) {
    EXPECT_EQ(with_crlf_line_ends("a\nb\r\nc"), "a\r\nb\r\nc");
    EXPECT_EQ(with_crlf_line_ends("\r\n\n\n"), "\r\n\r\n\r\n");
    EXPECT_EQ(with_crlf_line_ends("lone\rcr"), "lone\rcr");
    EXPECT_EQ(with_crlf_line_ends(""), "");
}

// At 96 DPI the button stays 10 pixels from the right edge, 12 from the bottom and 8 below the
// text: 10 + 500 + 8 = 518. At 144 DPI these distances grow by 1.5: 15 + 750 + 12 = 777.
TEST(LicensesLayout, KeepsTheCloseButtonAtTheBottomRight) {
    const LicensesLayout small = licenses_layout(760, 560, 96);
    EXPECT_EQ(small.text, (ControlPlace{10, 10, 740, 500}));
    EXPECT_EQ(small.close, (ControlPlace{660, 518, 90, 30}));
    const LicensesLayout large = licenses_layout(1200, 900, 96);
    EXPECT_EQ(large.text, (ControlPlace{10, 10, 1180, 840}));
    EXPECT_EQ(large.close, (ControlPlace{1100, 858, 90, 30}));
    const LicensesLayout scaled = licenses_layout(1140, 840, 144);
    EXPECT_EQ(scaled.text, (ControlPlace{15, 15, 1110, 750}));
    EXPECT_EQ(scaled.close, (ControlPlace{990, 777, 135, 45}));
}

// Rebuilding the theme for each test fixes the 96 DPI that the pixel values below depend on, and
// undoes the palette switch made by DialogColoursComeFromTheTheme.
class InMemoryDialogs : public testing::Test {
  protected:
    void SetUp() override { build_theme(96, false); }
    Window owner = wintest::make_host_window(900, 600);
};

// Holds copies, since the prompt's windows no longer exist when the expectations run. The
// selection starts at values that would fail, so a query that wrote nothing is noticed;
// fonts_are_ui_font starts true and is cleared by a control that differs.
struct PromptSeen {
    std::string title, label, edit, ok, cancel;
    DWORD selection_start = 1, selection_end = 0;
    bool edit_has_focus = false;
    bool fonts_are_ui_font = true;
    RECT client{};
    RECT label_place{}, edit_place{}, ok_place{}, cancel_place{};
    RECT frame{};
    bool ok_is_default = false;
};

PromptSeen look_at_prompt(HWND dialog) {
    PromptSeen seen;
    seen.title = window_text(dialog);
    const HWND label = GetDlgItem(dialog, 100);
    const HWND edit = GetDlgItem(dialog, 101);
    const HWND ok = GetDlgItem(dialog, IDOK);
    const HWND cancel = GetDlgItem(dialog, IDCANCEL);
    seen.label = window_text(label);
    seen.edit = window_text(edit);
    seen.ok = window_text(ok);
    seen.cancel = window_text(cancel);
    // The pointers receive full 32-bit positions, whereas the message's return value packs them
    // into 16 bits each.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&seen.selection_start),
                 reinterpret_cast<LPARAM>(&seen.selection_end));
    seen.edit_has_focus = GetFocus() == edit;
    for (const HWND control : {label, edit, ok, cancel}) {
        if (reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) !=
            current_theme().ui_font.get())
            seen.fonts_are_ui_font = false;
    }
    seen.client = client_rect(dialog);
    seen.label_place = wintest::window_place(label);
    seen.edit_place = wintest::window_place(edit);
    seen.ok_place = wintest::window_place(ok);
    seen.cancel_place = wintest::window_place(cancel);
    GetWindowRect(dialog, &seen.frame);
    seen.ok_is_default = (GetWindowLongW(ok, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
    return seen;
}

void expect_place(const RECT& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    EXPECT_EQ(r.right - r.left, w);
    EXPECT_EQ(r.bottom - r.top, h);
}

// The snapshot comes first because typing changes both text and selection. Typing without clearing
// the box proves that the old name was selected; the outer spaces and non-ASCII characters prove
// that the text comes back unchanged as UTF-8.
TEST_F(InMemoryDialogs, PromptTextShowsItsControlsAndReturnsTheTypedText) {
    PromptSeen seen;
    wintest::DialogDriver driver([&](HWND dialog) {
        seen = look_at_prompt(dialog);
        wintest::type_text(GetDlgItem(dialog, 101), "  Caf\xC3\xA9 \xE2\x9C\x93 list  ");
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    const std::optional<std::string> result = prompt_text(
        owner.get(), "Rename Attachment", "New name:", "old name.png", "Rename", "AttachmentName");
    // Stops here if the callback never ran, as seen would then hold just its defaults.
    ASSERT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timed_out());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "  Caf\xC3\xA9 \xE2\x9C\x93 list  ");  // replaced the selection, not trimmed

    EXPECT_EQ(seen.title, "Rename Attachment");
    EXPECT_EQ(seen.label, "New name:");
    EXPECT_EQ(seen.edit, "old name.png");
    EXPECT_EQ(seen.ok, "Rename");
    EXPECT_EQ(seen.cancel, "Cancel");
    EXPECT_EQ(seen.selection_start, 0u);
    EXPECT_EQ(seen.selection_end, 12u);
    EXPECT_TRUE(seen.edit_has_focus);
    EXPECT_TRUE(seen.fonts_are_ui_font);
    EXPECT_TRUE(seen.ok_is_default);
    // The places follow from 12-pixel margins: 420 - 24 = 396 for the label and edit box, and
    // Cancel ends at 318 + 90 = 408, 12 short of the edge.
    EXPECT_EQ(seen.client.right, 420);
    EXPECT_EQ(seen.client.bottom, 128);
    expect_place(seen.label_place, 12, 12, 396, 20);
    expect_place(seen.edit_place, 12, 36, 396, 26);
    expect_place(seen.ok_place, 220, 86, 90, 30);
    expect_place(seen.cancel_place, 318, 86, 90, 30);

    // Uses the dialog's measured outer size, because the thickness of its borders and caption
    // depends on the system.
    RECT reference{};
    GetWindowRect(owner.get(), &reference);
    const POINT origin = dialog_origin(reference, seen.frame.right - seen.frame.left,
                                       seen.frame.bottom - seen.frame.top);
    EXPECT_EQ(seen.frame.left, origin.x);
    EXPECT_EQ(seen.frame.top, origin.y);
}

struct CloseCase {
    const char* name;
    std::function<void(HWND)> close;
    std::optional<std::string> expected;
};

TEST_F(InMemoryDialogs, OnlyOkOrEnterGiveAText) {
    // Posted keys pass through the dialog's message loop, which turns Enter and Esc into commands;
    // sent ones would bypass it. vk is captured by value because the returned lambda outlives this
    // call. The top two bits of the key-up value mark a key that was down and is being released.
    const auto key = [](WPARAM vk) {
        return [vk](HWND dialog) {
            const HWND edit = GetDlgItem(dialog, 101);
            PostMessageW(edit, WM_KEYDOWN, vk, 1);
            PostMessageW(edit, WM_KEYUP, vk, 0xC0000001);
        };
    };
    const CloseCase cases[] = {
        {"OK", [](HWND d) { wintest::click(GetDlgItem(d, IDOK)); }, "Login fails"},
        {"Enter", key(VK_RETURN), "Login fails"},
        {"Cancel", [](HWND d) { wintest::click(GetDlgItem(d, IDCANCEL)); }, std::nullopt},
        {"Esc", key(VK_ESCAPE), std::nullopt},
        {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, std::nullopt},
    };
    for (const CloseCase& c : cases) {
        wintest::DialogDriver driver(c.close);
        const auto result =
            prompt_text(owner.get(), "New Bug", "Title:", "Login fails", "Create", "NewItemTitle");
        EXPECT_TRUE(driver.acted()) << c.name;
        EXPECT_FALSE(driver.timed_out()) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

// Keeps an empty answer apart from a cancelled prompt, which gives nullopt.
TEST_F(InMemoryDialogs, OkOnAnEmptyBoxGivesAnEmptyText) {
    wintest::DialogDriver driver([](HWND dialog) {
        SetWindowTextW(GetDlgItem(dialog, 101), L"");
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    const auto result =
        prompt_text(owner.get(), "New Task", "Title:", "", "Create", "NewItemTitle");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "");
}

// Sends the colour messages itself with a memory DC, so the returned brushes and the text colour
// left on the DC can be read without painting. Brushes are compared as handles, so the theme must
// not be rebuilt before the expectations.
TEST_F(InMemoryDialogs, DialogColoursComeFromTheTheme) {
    build_theme(96, true);
    HBRUSH static_brush = nullptr, edit_brush = nullptr;
    COLORREF text = 0;
    wintest::DialogDriver driver([&](HWND dialog) {
        MemoryDc dc(CreateCompatibleDC(nullptr));
        static_brush = reinterpret_cast<HBRUSH>(
            SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, 100))));
        edit_brush = reinterpret_cast<HBRUSH>(
            SendMessageW(dialog, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc.get()),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, 101))));
        text = GetTextColor(dc.get());
        wintest::click(GetDlgItem(dialog, IDCANCEL));
    });
    prompt_text(owner.get(), "Edit Description", "Description of a.png:", "", "Save",
                "AttachmentDescription");
    EXPECT_EQ(static_brush, current_theme().window_brush.get());
    EXPECT_EQ(edit_brush, current_theme().edit_brush.get());
    EXPECT_EQ(text, palette_for(true).text);
}

// The state on opening is read before the resize. Selection and first line start at values that
// would fail if the queries gave nothing.
TEST_F(InMemoryDialogs, LicensesShowTheWholeTextAndFollowTheSize) {
    std::string title, text, close;
    bool mono = false, thick = false, focused = false;
    DWORD selection_start = 1, selection_end = 1;
    LRESULT first_line = -1;
    RECT text_place{}, close_place{}, client{};
    wintest::DialogDriver driver([&](HWND dialog) {
        title = window_text(dialog);
        const HWND box = GetDlgItem(dialog, 100);
        focused = GetFocus() == box;
        SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&selection_start),
                     reinterpret_cast<LPARAM>(&selection_end));
        first_line = SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0);
        text = window_text(box);
        close = window_text(GetDlgItem(dialog, IDOK));
        mono = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)) ==
               current_theme().mono_font.get();
        thick = (GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME) != 0;
        RECT frame{};
        GetWindowRect(dialog, &frame);
        // The borders keep their thickness, so the client area grows by the same 200 by 150, from
        // 760 by 560 to 960 by 710. The size message is handled before SetWindowPos returns, so
        // the places read next are the new ones.
        SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left + 200,
                     frame.bottom - frame.top + 150, SWP_NOMOVE | SWP_NOZORDER);
        client = client_rect(dialog);
        text_place = wintest::window_place(box);
        close_place = wintest::window_place(GetDlgItem(dialog, IDOK));
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    show_licenses(owner.get());
    ASSERT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timed_out());
    EXPECT_EQ(title, "Third-Party Licenses");
    EXPECT_EQ(close, "Close");
    EXPECT_TRUE(mono);
    EXPECT_TRUE(thick);
    EXPECT_TRUE(focused);
    EXPECT_EQ(selection_start, 0u);  // opens at the top, nothing selected
    EXPECT_EQ(selection_end, 0u);
    EXPECT_EQ(first_line, 0);
    EXPECT_EQ(text, with_crlf_line_ends(licenses_markdown()));
    // Gives the comparison above its force, since a short text would also fit in a box that still
    // had its default limit.
    EXPECT_GT(text.size(), 32767u) << "the box has no length limit";
    EXPECT_EQ(client.right, 760 + 200);
    EXPECT_EQ(client.bottom, 560 + 150);
    expect_place(text_place, 10, 10, client.right - 20, client.bottom - 60);
    expect_place(close_place, client.right - 100, client.bottom - 42, 90, 30);
}

// The key goes to the text box, not the dialog, so Esc has to work from inside the control that
// holds the focus.
TEST_F(InMemoryDialogs, LicensesCloseWithEsc) {
    wintest::DialogDriver driver(
        [](HWND dialog) { PostMessageW(GetDlgItem(dialog, 100), WM_KEYDOWN, VK_ESCAPE, 1); });
    show_licenses(owner.get());
    EXPECT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timed_out());
}

}  // namespace
