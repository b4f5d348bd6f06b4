/*
 * Exercises the Win32 helper functions on live windows and reads the results back through plain
 * Win32 calls, so a helper isn't checked by its own twin. The fixture supplies a host window;
 * tests create their controls inside it, act on them through the helpers and then query styles,
 * text, focus, image lists or counted messages. Modal message boxes are answered by a driver set
 * up before the blocking call. The tests without the fixture cover string conversion, path rules
 * and handle ownership, which need no host.
 */
#include "ui/win32.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <cstring>

#include "base/utf16.h"
#include "ui/theme.h"
#include "win_test_util.h"

namespace {

// The pointer to the pixel bits is dropped, because these tests look at the size of an image and
// not at its content.
Bitmap make_dib(int width, int height) {
    void* bits = nullptr;
    return make_dib_section(width, height, &bits);
}

// The struct starts zeroed, so himl reads as null when the button has no image list. The handle
// inside belongs to the button; callers look at it and don't destroy it.
BUTTON_IMAGELIST button_image_list(HWND button) {
    BUTTON_IMAGELIST info{};
    SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

class Win32Helpers : public testing::Test {
  protected:
    // gtest builds a new fixture object for every test, so a host never carries children over from
    // the test before. Control ids may therefore repeat between tests.
    Window host = wintest::make_host_window();
};

TEST_F(Win32Helpers, CreateChildMakesAVisibleChildWithItsIdStylesAndText) {
    // The bytes are UTF-8 for an ellipsis and a check mark. Reading the same bytes back below
    // shows that the text went through UTF-16 and not through a code page that lacks the check
    // mark.
    const HWND button =
        create_child(L"BUTTON", "Add \xE2\x80\xA6 \xE2\x9C\x93", BS_PUSHBUTTON | WS_TABSTOP,
                     WS_EX_CLIENTEDGE, host.get(), 3001);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(GetParent(button), host.get());
    EXPECT_EQ(GetDlgCtrlID(button), 3001);
    const auto style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
    // WS_CHILD and WS_VISIBLE weren't passed in, so finding them shows that create_child adds them
    // to the caller's styles.
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_TABSTOP),
              static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP));
    EXPECT_TRUE(GetWindowLongW(button, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(wintest::class_name(button), "Button");
    EXPECT_EQ(window_text(button), "Add \xE2\x80\xA6 \xE2\x9C\x93");
    // A new child has no area until something places it; a control that is created but not laid
    // out stays invisible despite WS_VISIBLE.
    const RECT rect = client_rect(button);
    EXPECT_EQ(rect.right - rect.left, 0);
    EXPECT_EQ(rect.bottom - rect.top, 0);
}

TEST_F(Win32Helpers, CreateChildOfAnUnknownClassGivesNull) {
    EXPECT_EQ(create_child(L"QuorbelNoSuchClass", "x", 0, 0, host.get(), 1), nullptr);
}

TEST_F(Win32Helpers, ClientRectOfNoWindowIsAllZeros) {
    // OR-ing the four edges gives 0 only if each edge is 0, so one comparison covers the whole
    // rectangle.
    const RECT rect = client_rect(nullptr);
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
}

TEST_F(Win32Helpers, MoveWindowPlacesWithoutReorderingAndClampsNegativeSizes) {
    const HWND first = create_child(L"STATIC", "", 0, 0, host.get(), 1);
    const HWND second = create_child(L"STATIC", "", 0, 0, host.get(), 2);
    // The neighbour in the z-order is noted before the moves. Z-order also sets the tab order of a
    // dialog-style window, so moving a control must not change it.
    const HWND after_first = GetWindow(first, GW_HWNDNEXT);
    struct Case {
        int x, y, width, height;
        RECT expected;
    };
    // The expected values are edges, not sizes. x 10 with width 100 ends at 110; width -5 counts
    // as 0, so right equals left at 5; height -1 likewise leaves bottom at top, 6.
    const Case cases[] = {
        {10, 20, 100, 30, {10, 20, 110, 50}},
        {5, 6, -5, 30, {5, 6, 5, 36}},
        {5, 6, 40, -1, {5, 6, 45, 6}},
    };
    for (const Case& c : cases) {
        move_window(first, c.x, c.y, c.width, c.height);
        const RECT place = wintest::window_place(first);
        EXPECT_EQ(place.left, c.expected.left);
        EXPECT_EQ(place.top, c.expected.top);
        EXPECT_EQ(place.right, c.expected.right);
        EXPECT_EQ(place.bottom, c.expected.bottom);
        EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), after_first);
    }
    // Shows that the neighbour compared in the loop was the real sibling and not null both times.
    EXPECT_EQ(after_first, second);
}

TEST_F(Win32Helpers, WindowTextReplacesLoneSurrogatesAndIsEmptyWithoutText) {
    const HWND label = create_child(L"STATIC", "", 0, 0, host.get(), 1);
    EXPECT_EQ(window_text(label), "");
    // A high surrogate without its partner has no UTF-8 form and comes back as U+FFFD, the bytes
    // EF BF BD. The literals are split because a hex escape would otherwise swallow the following
    // b as another digit.
    SetWindowTextW(label,
                   L"a\xD800"
                   L"b");
    EXPECT_EQ(window_text(label),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(window_text(nullptr), "");
}

TEST_F(Win32Helpers, SetTextIfChangedSendsNothingForTheSameText) {
    const HWND label = create_child(L"STATIC", "Ready", 0, 0, host.get(), 1);
    // The counter is attached after creation, so the text that create_child set isn't counted. The
    // same text must leave it at 0, and the one real change must bring it to 1.
    wintest::MessageCounter counter(label, WM_SETTEXT);
    set_text_if_changed(label, "Ready");
    EXPECT_EQ(counter.count(), 0);
    set_text_if_changed(label, "Saved");
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(window_text(label), "Saved");
}

TEST_F(Win32Helpers, ButtonImageIsACopyAlignedByTheButtonText) {
    const HWND button = create_child(L"BUTTON", "Send", 0, 0, host.get(), 170);
    {
        Bitmap bitmap = make_dib(16, 16);
        set_button_image(button, bitmap.get());
    }  // the button keeps its own copy
    // The button is asked after the bitmap's scope has ended, so the image list found here can't
    // depend on the bitmap still being alive.
    BUTTON_IMAGELIST info = button_image_list(button);
    ASSERT_NE(info.himl, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(info.himl), 1);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(info.himl, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    // An image beside text goes to the left; centring it would put it behind the caption.
    EXPECT_EQ(info.uAlign, static_cast<UINT>(BUTTON_IMAGELIST_ALIGN_LEFT));

    // Emptying the text has to realign the image that is already there, without a second
    // set_button_image. The struct is a snapshot, so it is fetched again.
    set_button_text(button, "");
    info = button_image_list(button);
    EXPECT_EQ(window_text(button), "");
    EXPECT_EQ(info.uAlign, static_cast<UINT>(BUTTON_IMAGELIST_ALIGN_CENTER));
    ASSERT_NE(info.himl, nullptr);

    // A null bitmap takes the image away again.
    set_button_image(button, nullptr);
    EXPECT_EQ(button_image_list(button).himl, nullptr);
}

TEST_F(Win32Helpers, IconOnlyButtonGetsACentredImage) {
    const HWND button = create_child(L"BUTTON", "", 0, 0, host.get(), 106);
    Bitmap bitmap = make_dib(20, 20);
    // Here the text is empty before the image arrives, so set_button_image itself has to pick the
    // alignment; in the test above the later text change did.
    set_button_image(button, bitmap.get());
    EXPECT_EQ(button_image_list(button).uAlign, static_cast<UINT>(BUTTON_IMAGELIST_ALIGN_CENTER));
}

TEST_F(Win32Helpers, SetButtonTextLeavesAnUnchangedTextAlone) {
    const HWND button = create_child(L"BUTTON", "Retry", 0, 0, host.get(), 174);
    wintest::MessageCounter counter(button, WM_SETTEXT);
    set_button_text(button, "Retry");
    EXPECT_EQ(counter.count(), 0);
}

// A tooltip control finds a tool by the pair of hwnd and uId, so both must match what add_tooltip
// registered: the owner window and the tool's own handle. The 256 passed along limits the copy to
// the buffer, and the zeroed buffer gives an empty string for an unknown tool.
std::string tip_text(HWND tooltip, HWND owner, HWND tool) {
    wchar_t buffer[256] = {};
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = buffer;
    SendMessageW(tooltip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&info));
    return narrow(buffer);
}

TEST_F(Win32Helpers, TooltipWrapsAndASecondAddChangesTheText) {
    const HWND tooltip = create_tooltip(host.get());
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(wintest::class_name(tooltip), "tooltips_class32");
    EXPECT_EQ(GetWindow(tooltip, GW_OWNER), host.get());
    // A tooltip control breaks lines only once a maximum width is set, so this value is what makes
    // long tips wrap.
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETMAXTIPWIDTH, 0, 0), scale_px(420));
    const auto style = static_cast<DWORD>(GetWindowLongW(tooltip, GWL_STYLE));
    EXPECT_EQ(style & (TTS_NOPREFIX | TTS_ALWAYSTIP),
              static_cast<DWORD>(TTS_NOPREFIX | TTS_ALWAYSTIP));

    const HWND button = create_child(L"BUTTON", "Send", 0, 0, host.get(), 170);
    add_tooltip(tooltip, host.get(), button, "Send (Ctrl+Enter).");
    EXPECT_EQ(tip_text(tooltip, host.get(), button), "Send (Ctrl+Enter).");
    add_tooltip(tooltip, host.get(), button, "Stop");
    EXPECT_EQ(tip_text(tooltip, host.get(), button), "Stop");
    // Still one tool: the second add replaced the text of the first instead of registering the
    // button twice.
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 1);
    DestroyWindow(tooltip);
}

// The flags decide which buttons the box has; press is both the button the driver clicks and the
// result expected from message_box.
struct MessageBoxCase {
    UINT flags;
    int press;
};

TEST_F(Win32Helpers, MessageBoxIsCaptionedQuorbelAndReturnsThePressedButton) {
    const MessageBoxCase cases[] = {{MB_OK | MB_ICONWARNING, IDOK},
                                    {MB_YESNO | MB_ICONQUESTION, IDYES},
                                    {MB_YESNO | MB_ICONQUESTION, IDNO}};
    for (const MessageBoxCase& c : cases) {
        std::string caption, texts;
        // message_box blocks until the box is closed, so the callback has to be in place first. It
        // runs during that call and fills the two strings captured by reference.
        wintest::DialogDriver driver([&](HWND box) {
            caption = window_text(box);
            // The texts of all children are joined, so the search below needn't know which child
            // holds the message.
            for (HWND child = GetWindow(box, GW_CHILD); child;
                 child = GetWindow(child, GW_HWNDNEXT))
                texts += window_text(child) + "\n";
            wintest::click(GetDlgItem(box, c.press));
        });
        const int pressed =
            message_box(host.get(), "Couldn't open C:\\r\xC3\xA9po: Access is denied.", c.flags);
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.timed_out());
        EXPECT_EQ(pressed, c.press);
        EXPECT_EQ(caption, "Quorbel");
        EXPECT_NE(texts.find("Couldn't open C:\\r\xC3\xA9po: Access is denied."), std::string::npos)
            << texts;
    }
}

TEST_F(Win32Helpers, PostMessageReportsWhetherItWasPosted) {
    EXPECT_TRUE(post_message(host.get(), WM_APP + 1, 7, 9));
    MSG msg{};
    // The filter takes just this message from the queue and leaves others alone. The values 7 and
    // 9 show that wParam and lParam aren't swapped.
    ASSERT_TRUE(PeekMessageW(&msg, host.get(), WM_APP + 1, WM_APP + 1, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 9);
    // This handle names no window, so posting fails and the helper has to pass the failure on.
    EXPECT_FALSE(
        post_message(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0001)), WM_APP + 1, 0, 0));
}

TEST_F(Win32Helpers, SetFocusMovesTheKeyboardFocus) {
    const HWND edit = create_child(L"EDIT", "", WS_TABSTOP, 0, host.get(), 5);
    SetForegroundWindow(host.get());
    set_focus(edit);
    // GetFocus reports the focus of the calling thread, which is the thread that created the edit
    // control.
    EXPECT_EQ(GetFocus(), edit);
}

TEST_F(Win32Helpers, TextWidthGrowsWithTheTextAndIsZeroForNone) {
    const HFONT font = current_theme().ui_font.get();
    EXPECT_EQ(text_width("", font), 0);
    const int one = text_width("W", font);
    EXPECT_GT(one, 0);
    // Four letters must be wider than three times one letter, which fails if just part of the
    // string is measured and still leaves room for rounding.
    EXPECT_GT(text_width("WWWW", font), 3 * one);
}

TEST(RevealInExplorer, QuotesThePathAfterSelect) {
    // Without the quotes the blanks in the path would split the argument.
    EXPECT_EQ(reveal_parameters("C:\\My Repo\\spec assets\\a b.png"),
              L"/select,\"C:\\My Repo\\spec assets\\a b.png\"");
    EXPECT_EQ(reveal_parameters("C:\\r\xC3\xA9po"), L"/select,\"C:\\r\x00E9po\"");
}

TEST(CoTaskString, ConvertsFreesAndGivesEmptyForNullOrIllFormed) {
    EXPECT_EQ(take_co_task_string(nullptr), "");
    // The memory comes from CoTaskMemAlloc because the function under test takes ownership and
    // frees it. A string_view has no terminator to copy, hence the extra element and the nul
    // written by hand.
    const auto allocate = [](std::wstring_view text) {
        auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
        copy[text.size()] = L'\0';
        return copy;
    };
    EXPECT_EQ(take_co_task_string(allocate(L"C:\\r\x00E9po")), "C:\\r\xC3\xA9po");
    // An ill-formed string gives an empty result here, unlike window_text, which puts U+FFFD in
    // its place.
    EXPECT_EQ(take_co_task_string(allocate(L"a\xDC00")), "");
}

TEST(WideBuffer, StopsAtTheFirstNulOrTheCapacity) {
    const wchar_t with_nul[8] = L"ab\0cd";
    EXPECT_EQ(string_from_wide_buffer(with_nul, 8), "ab");
    // This array has no terminator, so the capacity of 3 alone stops the read.
    const wchar_t full[3] = {L'x', L'y', L'z'};
    EXPECT_EQ(string_from_wide_buffer(full, 3), "xyz");
    const wchar_t broken[3] = {L'a', 0xD800, L'\0'};
    EXPECT_EQ(string_from_wide_buffer(broken, 3), "a\xEF\xBF\xBD");
}

TEST(FileDialogTitle, SetsTheTitleOfAPicker) {
    ComPtr<IFileOpenDialog> dialog;
    // CoCreateInstance needs COM to be initialised on this thread already.
    ASSERT_TRUE(
        SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))));
    EXPECT_EQ(set_dialog_title(dialog.get(), "Open Repository"), S_OK);
}

// Wine's IAccPropServices exists but answers E_NOTIMPL for SetHwndPropStr, so the names can
// only be read back on Windows; under Wine the test shows that the calls reach the service and
// that nothing else breaks.
TEST_F(Win32Helpers, AccessibleNameReachesTheAccessibilityService) {
    IAccPropServices* service = accessibility_service();
    ASSERT_NE(service, nullptr);
    // Repeated calls give the same pointer, so callers share one service object and don't release
    // it.
    EXPECT_EQ(accessibility_service(), service);
    const HWND edit = create_child(L"EDIT", "", WS_BORDER, 0, host.get(), 101);
    const HRESULT name = set_hwnd_prop_str(service, edit, kAccNameProperty, "New name");
    const HRESULT id = set_hwnd_prop_str(service, edit, kAutomationIdProperty, "AttachmentName");
    if (name == E_NOTIMPL) {
        EXPECT_EQ(id, E_NOTIMPL);
        // Neither call returns a result, so it is enough that both come back before the test is
        // skipped.
        set_accessible_name(edit, "New name", "AttachmentName");
        set_automation_id(edit, "AttachmentName");
        GTEST_SKIP() << "IAccPropServices::SetHwndPropStr is not implemented here";
    }
    EXPECT_EQ(name, S_OK);
    EXPECT_EQ(id, S_OK);
    // A different name than before, so the text read back below must come from set_accessible_name
    // and not from the direct call.
    set_accessible_name(edit, "Description of a.png", "AttachmentDescription");
    ComPtr<IAccessible> accessible;
    ASSERT_EQ(
        AccessibleObjectFromWindow(edit, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(accessible.put())),
        S_OK);
    // CHILDID_SELF asks for the name of the control itself and not of an element inside it.
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    ASSERT_EQ(accessible->get_accName(self, &text), S_OK);
    EXPECT_EQ(narrow(text ? text : L""), "Description of a.png");
    // The program itself never frees a BSTR, so it does not link oleaut32.
    using SysFreeStringFn = void(WINAPI*)(BSTR);
    // The caller owns the BSTR that get_accName returned, and SysFreeString is looked up at run
    // time to free it.
    if (auto free_string = reinterpret_cast<SysFreeStringFn>(reinterpret_cast<void*>(
            GetProcAddress(LoadLibraryW(L"oleaut32.dll"), "SysFreeString"))))
        free_string(text);
}

TEST(AccessibleProperties, NameIsTheMsaaNameProperty) {
    EXPECT_TRUE(IsEqualGUID(kAccNameProperty, PROPID_ACC_NAME));
}

TEST(UniqueHandleOwners, ReleaseOnceAndMoveOwnership) {
    Brush first(CreateSolidBrush(RGB(1, 2, 3)));
    const HBRUSH handle = first.get();
    // GetObjectType gives 0 for a handle that is no longer a GDI object, so it serves here as a
    // test of whether the brush still exists.
    EXPECT_NE(GetObjectType(handle), 0u);
    Brush second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), handle);
    // The handle value was saved earlier because the owner forgets it on reset; the probe needs
    // the old value.
    second.reset();
    EXPECT_EQ(GetObjectType(handle), 0u);
}

}  // namespace

TEST(ShellTypes, ProgramsScriptsAndShortcutsAreKnownWhateverTheirCase) {
    // The last extension of the file name decides. A bare "bat" has no extension, and the dot in
    // "folder.exe/readme" belongs to a folder, so neither counts. "run.exe . " loses its trailing
    // blanks and dots first and then ends in exe.
    const std::pair<const char*, bool> cases[] = {
        {"payload.bat", true},
        {"C:\\repo\\notes\\Run.HTA", true},
        {"notes/tool.PS1", true},
        {"app.appref-ms", true},
        {"link.lnk", true},
        {"site.url", true},
        {"tool.pyw", true},
        {"sandbox.WSB", true},
        {"run.bat.", true},  // Windows drops trailing dots and blanks
        {"run.exe . ", true},
        {"notes.txt", false},
        {"picture.png", false},
        {"archive.tar.gz", false},
        {"bat", false},
        {"folder.exe/readme", false},
        {"", false},
    };
    for (const auto& [path, program] : cases) EXPECT_EQ(is_program_type(path), program) << path;
    EXPECT_TRUE(opens_as_program("payload.CMD"));
    EXPECT_FALSE(opens_as_program("notes.md"));
}
