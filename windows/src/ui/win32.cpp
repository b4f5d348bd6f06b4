/*
 * Wraps Win32 window, GDI, shell and accessibility calls so that callers pass narrow strings and
 * get an empty or zero result on failure in place of an error code. Text is widened just before a
 * call and narrowed on the way back. Button images, text and alignment depend on one another, so
 * the button functions read the control's present state before they change it. Paths given to
 * `open_unless_program` are either opened or shown in Explorer, and both routes hand the path to a
 * process-wide hook when one is installed. The accessibility service is created on demand and kept
 * per thread.
 */
#include "ui/win32.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <vector>

#include "base/unicode.h"
#include "base/utf16.h"
#include "ui/theme.h"

// The control starts visible but with zero size, so it shows once the caller has placed it, for
// example with `move_window`. For a child window the menu argument carries the control id, widened
// to pointer size first.
HWND create_child(const wchar_t* class_name, std::string_view text, DWORD style, DWORD ex_style,
                  HWND parent, int id) {
    const std::wstring wide = widen(text);
    return CreateWindowExW(ex_style, class_name, wide.c_str(), style | WS_CHILD | WS_VISIBLE, 0, 0,
                           0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           module_handle(), nullptr);
}

HINSTANCE module_handle() {
    return GetModuleHandleW(nullptr);
}

namespace {

// Falls back to the primary monitor's work area when there is no monitor or it can't be queried.
// Edges become sizes: left 1920 and right 3840 give x 1920 and width 1920.
LayoutRect monitor_work_area(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT r{};
    if (monitor && GetMonitorInfoW(monitor, &info))
        r = info.rcWork;
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

// Without a window the point (0, 0) is used, which lies on the primary monitor.
LayoutRect work_area_of(HWND window) {
    return monitor_work_area(window ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                    : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

// The monitor is chosen by the wanted rectangle and not by where the window is now. A position on
// a screen that has since been unplugged thus goes to the nearest one left and is fitted into it.
void place_in_work_area(HWND window, LayoutRect rect) {
    const RECT r{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    const LayoutRect fitted =
        fit_into(rect, monitor_work_area(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST)));
    SetWindowPos(window, nullptr, fitted.x, fitted.y, fitted.width, fitted.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT client_rect(HWND window) {
    RECT rect{};
    if (!GetClientRect(window, &rect)) rect = RECT{};
    return rect;
}

// Negative sizes, as a layout yields when space runs out, become zero: 40 - 60 is passed on as 0.
// Negative positions are kept.
void move_window(HWND window, int x, int y, int width, int height) {
    SetWindowPos(window, nullptr, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    // The length asked for earlier may exceed the real one, so the result is cut to the count that
    // was copied. The extra element in the buffer is for the terminator.
    const int copied = GetWindowTextW(window, buffer.data(), length + 1);
    if (copied <= 0) return {};
    return narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
}

void set_window_text(HWND window, std::string_view text) {
    SetWindowTextW(window, widen(text).c_str());
}

// Writing equal text would still repaint the control and, in an edit box, reset the caret and
// selection.
void set_text_if_changed(HWND window, std::string_view text) {
    if (window_text(window) != text) set_window_text(window, text);
}

UINT button_image_alignment(bool text_empty) {
    return text_empty ? BUTTON_IMAGELIST_ALIGN_CENTER : BUTTON_IMAGELIST_ALIGN_LEFT;
}

namespace {

// Buttons also use the handle -1 as a marker for showing no glyph; it is no real list and must not
// be reused or destroyed as one.
bool valid_image_list(HIMAGELIST list) {
    return list != nullptr && list != reinterpret_cast<HIMAGELIST>(static_cast<INT_PTR>(-1));
}

HIMAGELIST button_image_list(HWND button) {
    BUTTON_IMAGELIST info{};
    if (!SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&info))) return nullptr;
    return info.himl;
}

void send_button_image_list(HWND button, HIMAGELIST list, bool text_empty) {
    BUTTON_IMAGELIST info{};
    info.himl = list;
    info.uAlign = button_image_alignment(text_empty);
    SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&info));
}

}  // namespace

// Alignment depends on whether there is text, so the button's present list is sent again after a
// change. Otherwise an icon centred on an empty button would stay centred once a label appears.
void set_button_text(HWND button, std::string_view text) {
    if (window_text(button) == text) return;
    set_window_text(button, text);
    const HIMAGELIST list = button_image_list(button);
    if (valid_image_list(list)) send_button_image_list(button, list, text.empty());
}

// The old list is fetched before the new one is set and destroyed after, so the button never holds
// a deleted list. A null bitmap, or any failure on the way, removes the image.
void set_button_image(HWND button, HBITMAP bitmap) {
    const HIMAGELIST old_list = button_image_list(button);
    ImageList list;
    if (bitmap) {
        BITMAP info{};
        if (GetObjectW(bitmap, sizeof(info), &info) == sizeof(info)) {
            list.reset(ImageList_Create(info.bmWidth, info.bmHeight, ILC_COLOR32, 1, 0));
            // Adding copies the pixels, so the bitmap stays the caller's and may be deleted later
            // without harming the button.
            if (list && ImageList_Add(list.get(), bitmap, nullptr) < 0) list.reset();
        }
    }
    // Ownership passes out of the wrapper here; the next call gets the list back from the button
    // and destroys it.
    send_button_image_list(button, list.release(), GetWindowTextLengthW(button) <= 0);
    if (valid_image_list(old_list)) ImageList_Destroy(old_list);
}

HWND create_tooltip(HWND owner) {
    const HWND tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, module_handle(), nullptr);
    // Setting a maximum width is what makes a tooltip wrap its text over several lines. At 144 dpi
    // the 420 becomes 630 pixels.
    if (tooltip) SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, scale_px(420));
    return tooltip;
}

void add_tooltip(HWND tooltip, HWND owner, HWND tool, std::string_view text) {
    // The control tells versions of this structure apart by the size in `cbSize`; 72 bytes is the
    // full 64-bit layout.
    static_assert(sizeof(TOOLINFOW) == 72);
    std::wstring wide = widen(text);
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    // The tool is identified by its window handle, and the tooltip subclasses that window to see
    // the mouse itself, so no messages need relaying.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = wide.data();
    // The common controls add a second record for a tool that is registered already, and the
    // first one keeps showing: look the tool up first so a second call changes the text.
    TOOLINFOW probe = info;
    // With a text pointer set, the query would copy the registered text into that buffer, which is
    // just as long as the new text.
    probe.lpszText = nullptr;
    const bool registered =
        SendMessageW(tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&probe)) != 0;
    // The text is also updated when adding fails.
    if (registered || !SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)))
        SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

int message_box(HWND owner, std::string_view text, UINT flags) {
    return MessageBoxW(owner, widen(text).c_str(), L"Quorbel", flags);
}

// Returns before the message is handled, so whatever the parameters point to must live until then.
// False means it was not queued.
bool post_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return PostMessageW(window, message, wparam, lparam) != 0;
}

// A hidden window is left alone, because turning redraw back on sets WS_VISIBLE and would make it
// appear.
RedrawPause::RedrawPause(HWND window) {
    if (!window || !(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE)) return;
    window_ = window;
    SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
}

// Forgetting the window makes a second call harmless. No repaint is requested here.
void RedrawPause::resume() {
    if (!window_) return;
    SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    window_ = nullptr;
}

void set_focus(HWND window) {
    SetFocus(window);
}

// The length passed to GDI counts UTF-16 units of the widened text, not bytes of the original. A
// fresh memory DC maps one unit to one pixel, so the result is in pixels.
int text_width(std::string_view text, HFONT font) {
    if (text.empty()) return 0;
    MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return 0;
    SelectedObject selected(dc.get(), font);
    const std::wstring wide = widen(text);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &size))
        return 0;
    return size.cx;
}

// Covers ascent and descent but not the extra spacing a font suggests between lines.
int font_line_height(HFONT font) {
    MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return 0;
    SelectedObject selected(dc.get(), font);
    TEXTMETRICW metrics{};
    return GetTextMetricsW(dc.get(), &metrics) ? metrics.tmHeight : 0;
}

// The pixels belong to the bitmap and are valid no longer than it. Four bytes per pixel leave no
// row padding, so 16 × 16 takes 1024 bytes; `bits` is null when creation fails.
Bitmap make_dib_section(int width, int height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    return Bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0));
}

// The link control is asked to measure itself, as its text holds markup that plain text measuring
// would count.
int link_ideal_height(HWND link, int width) {
    if (!link || width <= 0) return 0;
    SIZE size{};
    const LRESULT height =
        SendMessageW(link, LM_GETIDEALHEIGHT, width, reinterpret_cast<LPARAM>(&size));
    return height > 0 ? static_cast<int>(height) : 0;
}

// DT_CALCRECT measures without drawing, and DT_NOPREFIX counts an ampersand as a visible
// character.
int wrapped_text_height(std::string_view text, HFONT font, int width) {
    if (text.empty() || width <= 0) return 0;
    MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return 0;
    SelectedObject selected(dc.get(), font);
    const std::wstring wide = widen(text);
    RECT box{0, 0, width, 0};
    const int height = DrawTextW(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &box,
                                 DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    return std::max(height, 0);
}

namespace {
// Kept inside a function so that it is constructed on first use, whatever the order in which other
// static objects start. There is no lock around it.
std::function<void(std::string_view)>& shell_open_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

std::function<void(std::string_view)>& reveal_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

// What AssocIsDangerous may not know on every system: the types that run code when opened, the
// scripts of interpreters a developer's machine has installed (Python, Perl) among them.
constexpr std::string_view kProgramTypes[] = {
    "ade",       "adp",     "app",        "application",
    "appref-ms", "bas",     "bat",        "chm",
    "cmd",       "com",     "cpl",        "csh",
    "diagcab",   "exe",     "gadget",     "hlp",
    "hta",       "inf",     "ins",        "isp",
    "jar",       "jnlp",    "js",         "jse",
    "ksh",       "lnk",     "mcf",        "mda",
    "mdb",       "mde",     "mdt",        "mdw",
    "mdz",       "msc",     "msh",        "msh1",
    "msh1xml",   "msh2",    "msh2xml",    "mshxml",
    "msi",       "msix",    "msixbundle", "msp",
    "mst",       "msu",     "pif",        "pl",
    "ps1",       "ps1xml",  "ps2",        "ps2xml",
    "psc1",      "psc2",    "psd1",       "psdm1",
    "psm1",      "py",      "pyc",        "pyo",
    "pyw",       "pyz",     "pyzw",       "reg",
    "scf",       "scr",     "sct",        "settingcontent-ms",
    "shb",       "shs",     "url",        "vb",
    "vbe",       "vbp",     "vbs",        "vsmacros",
    "vsw",       "website", "ws",         "wsb",
    "wsc",       "wsf",     "wsh",        "xbap",
    "xll",       "xnk",
};
}  // namespace

// An empty function removes the hook and brings the real shell call back.
void set_shell_open_hook(std::function<void(std::string_view)> hook) {
    shell_open_hook() = std::move(hook);
}

void set_reveal_hook(std::function<void(std::string_view)> hook) {
    reveal_hook() = std::move(hook);
}

void shell_open(std::string_view target) {
    if (auto& hook = shell_open_hook()) {
        hook(target);
        return;
    }
    ShellExecuteW(nullptr, L"open", widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Looks at the last extension of the last path part. "C:\a.d\run.bat. " is cut to "run.bat. ",
// trimmed to "run.bat" and found as "bat"; "notes.txt.exe" counts as "exe", while "src.py/readme"
// has no extension.
bool is_program_type(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Windows ignores trailing dots and blanks in a name: "run.bat." runs as "run.bat".
    const auto end = name.find_last_not_of(". ");
    // Reached with names such as ".." or with a path that ends in a separator.
    if (end == std::string_view::npos) return false;
    const std::string_view trimmed = name.substr(0, end + 1);
    const auto dot = trimmed.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = trimmed.substr(dot + 1);
    for (std::string_view type : kProgramTypes)
        if (equals_ascii_nocase(extension, type)) return true;
    return false;
}

// The fixed list is asked first; the system's own judgement is needed just for types it doesn't
// hold.
bool opens_as_program(std::string_view path) {
    return is_program_type(path) || AssocIsDangerous(widen(path).c_str());
}

// A file that would run code is selected in its folder, so starting it remains the user's own
// step.
void open_unless_program(std::string_view path) {
    if (opens_as_program(path))
        reveal_in_explorer(path);
    else
        shell_open(path);
}

// The quotes keep a path with blanks or commas in one piece: C:\a b\c.txt becomes /select,"C:\a
// b\c.txt".
std::wstring reveal_parameters(std::string_view path) {
    return L"/select,\"" + widen(path) + L"\"";
}

void reveal_in_explorer(std::string_view path) {
    if (auto& hook = reveal_hook()) {
        hook(path);
        return;
    }
    ShellExecuteW(nullptr, L"open", L"explorer.exe", reveal_parameters(path).c_str(), nullptr,
                  SW_SHOWNORMAL);
}

// Takes ownership of `text`, which must come from the COM task allocator. Malformed UTF-16, such
// as a lone surrogate, gives an empty string and not an altered one; the copy is made before the
// memory is freed.
std::string take_co_task_string(wchar_t* text) {
    if (!text) return {};
    const std::wstring_view view(text);
    std::string result = is_valid_utf16(view) ? narrow(view) : std::string();
    CoTaskMemFree(text);
    return result;
}

// Stops at the capacity when the buffer is full and has no terminator.
std::string string_from_wide_buffer(const wchar_t* buffer, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && buffer[length] != L'\0') ++length;
    return narrow(std::wstring_view(buffer, length));
}

HRESULT set_dialog_title(IFileDialog* dialog, std::string_view title) {
    return dialog->SetTitle(widen(title).c_str());
}

// COM must be initialised on the calling thread. A failed creation leaves the pointer null and is
// tried again on the next call; the caller borrows the pointer and must not release it.
IAccPropServices* accessibility_service() {
    thread_local ComPtr<IAccPropServices> service;
    if (!service) {
        CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                         reinterpret_cast<void**>(service.put()));
    }
    return service.get();
}

// The property is attached to the window's client object itself and not to a child element inside
// it.
HRESULT set_hwnd_prop_str(IAccPropServices* service, HWND window, const GUID& property,
                          std::string_view text) {
    const std::wstring wide = widen(text);
    return service->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, property,
                                   wide.c_str());
}

// Without the service the control keeps the name Windows derives for it; failures of the single
// calls are ignored as well.
void set_accessible_name(HWND window, std::string_view name, std::string_view automation_id) {
    IAccPropServices* service = accessibility_service();
    if (!service) return;
    set_hwnd_prop_str(service, window, kAccNameProperty, name);
    set_hwnd_prop_str(service, window, kAutomationIdProperty, automation_id);
}

// Leaves the accessible name untouched, for controls whose own text already serves as one.
void set_automation_id(HWND window, std::string_view automation_id) {
    IAccPropServices* service = accessibility_service();
    if (!service) return;
    set_hwnd_prop_str(service, window, kAutomationIdProperty, automation_id);
}
