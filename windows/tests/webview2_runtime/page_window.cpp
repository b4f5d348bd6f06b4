/*
 * Runs child windows that show page frames and turn mouse messages into DevTools parameters.
 * WindowThread owns a thread with a hidden control window; create() sends that window a message,
 * so the page window is made on, and belongs to, the same thread. page_proc() reaches the shared
 * PageSurface through the window's user data: it paints the latest frame under the surface's mutex
 * and passes input to the surface's callbacks. The classes are registered as the thread starts and
 * can be unregistered once their windows are gone.
 */
#include "page_window.h"

#include <windowsx.h>

#include <map>

namespace standin {
namespace {

constexpr wchar_t kPageClass[] = L"QuorbelStandInPage";
constexpr wchar_t kControlClass[] = L"QuorbelStandInPageControl";
constexpr UINT kCreateMessage = WM_APP + 1;
constexpr UINT kRepaintMessage = WM_APP + 2;

struct CreateRequest {
    HWND parent;
    std::shared_ptr<PageSurface> surface;
};

// What a window keeps: its surface, and the count of the last press for the release after it.
struct WindowData {
    std::shared_ptr<PageSurface> surface;
    int click_count = 1;
};

HINSTANCE this_module() {
    HMODULE module = nullptr;
    // Looks the module up by an address inside it, which also works in a DLL, where
    // GetModuleHandle(nullptr) would name the program. No reference is added, so none is released.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

WindowData* data_of(HWND window) {
    return reinterpret_cast<WindowData*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void paint(HWND window, PageSurface& surface) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    int width = 0;
    int height = 0;
    {
        // Held through the drawing, so a thread that takes it to set a new frame can't free the
        // pixels meanwhile.
        std::lock_guard lock(surface.mutex);
        const PageFrame& frame = surface.frame;
        if (!frame.pixels.empty()) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(info.bmiHeader);
            info.bmiHeader.biWidth = frame.width;
            // Negative height marks the rows as top-down; a positive one would show the frame
            // upside down.
            info.bmiHeader.biHeight = -frame.height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(
                dc, 0, 0, static_cast<DWORD>(frame.width), static_cast<DWORD>(frame.height), 0, 0,
                0, static_cast<UINT>(frame.height), frame.pixels.data(), &info, DIB_RGB_COLORS);
            width = frame.width;
            height = frame.height;
            ++surface.frames_painted;
        }
    }
    HBRUSH background = CreateSolidBrush(surface.background);
    // The frame isn't stretched; what it leaves uncovered is filled. In an 800x600 client, a
    // 640x480 frame leaves x 640 to 800 at full height, and y 480 to 600 below the frame. With no
    // frame, the right strip is the whole client.
    const RECT right{width, 0, client.right, client.bottom};
    const RECT below{0, height, width, client.bottom};
    if (right.left < right.right) FillRect(dc, &right, background);
    if (below.top < below.bottom) FillRect(dc, &below, background);
    DeleteObject(background);
    EndPaint(window, &ps);
}

LRESULT CALLBACK page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WindowData* data = data_of(window);
    switch (message) {
        case WM_NCCREATE: {
            auto* request = static_cast<CreateRequest*>(
                reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            // The window owns this from here; WM_NCDESTROY, the last message it gets, deletes it.
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(new WindowData{request->surface}));
            break;
        }
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            delete data;
            data = nullptr;
            break;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case kRepaintMessage:
            // Several requests before the next WM_PAINT merge into one, which draws the latest
            // frame.
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_PAINT:
            if (!data) break;
            paint(window, *data->surface);
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_ACTIVATE;
        case WM_GETDLGCODE:
            return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            if (data && data->surface->key) data->surface->key(message, wparam, lparam);
            // Alt and F10 still reach the top-level window's menu as they would.
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR) break;
            return 0;
        default:
            break;
    }
    if (data && message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
        POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) ScreenToClient(window, &at);
        if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
            message == WM_LBUTTONDBLCLK) {
            if (GetFocus() != window) SetFocus(window);
            // With the capture, a drag that leaves the window still sends its moves and release
            // here.
            SetCapture(window);
        } else if (message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP) {
            // wparam lists the buttons still down, so the capture lasts until the last one is up.
            if ((wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) ReleaseCapture();
        }
        auto params = mouse_event_params(message, wparam, at, data->surface->scale,
                                         data->click_count, GetKeyState(VK_MENU) < 0);
        if (params && data->surface->mouse) data->surface->mouse(std::move(*params));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCreateMessage) {
        auto* request = reinterpret_cast<CreateRequest*>(lparam);
        // Runs on the window thread, which thereby owns the new window and gets its input.
        // WS_EX_NOPARENTNOTIFY spares the parent a WM_PARENTNOTIFY message when the child is
        // created or destroyed.
        return reinterpret_cast<LRESULT>(CreateWindowExW(
            WS_EX_NOPARENTNOTIFY, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
            0, request->parent, nullptr, this_module(), request));
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_classes() {
    WNDCLASSW page{};
    // Without CS_DBLCLKS Windows sends no double-click messages, and a second press would count as
    // 1.
    page.style = CS_DBLCLKS;
    page.lpfnWndProc = page_proc;
    page.hInstance = this_module();
    page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page.lpszClassName = kPageClass;
    RegisterClassW(&page);
    WNDCLASSW control{};
    control.lpfnWndProc = control_proc;
    control.hInstance = this_module();
    control.lpszClassName = kControlClass;
    RegisterClassW(&control);
}

int modifiers_of(WPARAM wparam, bool alt) {
    // DevTools modifier bits: Alt 1, Control 2, Shift 8, so Control with Shift gives 10. Bit 4
    // (Meta) is never set.
    return (alt ? 1 : 0) | ((wparam & MK_CONTROL) ? 2 : 0) | ((wparam & MK_SHIFT) ? 8 : 0);
}

int buttons_of(WPARAM wparam) {
    return ((wparam & MK_LBUTTON) ? 1 : 0) | ((wparam & MK_RBUTTON) ? 2 : 0) |
           ((wparam & MK_MBUTTON) ? 4 : 0);
}

}  // namespace

std::optional<nlohmann::json> mouse_event_params(UINT message, WPARAM wparam, POINT client,
                                                 double scale, int& click_count, bool alt) {
    struct Kind {
        const char* type;
        const char* button;
        int clicks;  // 0: keeps the last press's count
    };
    static const std::map<UINT, Kind> kinds{
        {WM_MOUSEMOVE, {"mouseMoved", nullptr, 0}},
        {WM_LBUTTONDOWN, {"mousePressed", "left", 1}},
        {WM_LBUTTONDBLCLK, {"mousePressed", "left", 2}},
        {WM_LBUTTONUP, {"mouseReleased", "left", 0}},
        {WM_RBUTTONDOWN, {"mousePressed", "right", 1}},
        {WM_RBUTTONDBLCLK, {"mousePressed", "right", 2}},
        {WM_RBUTTONUP, {"mouseReleased", "right", 0}},
        {WM_MBUTTONDOWN, {"mousePressed", "middle", 1}},
        {WM_MBUTTONDBLCLK, {"mousePressed", "middle", 2}},
        {WM_MBUTTONUP, {"mouseReleased", "middle", 0}},
        {WM_MOUSEWHEEL, {"mouseWheel", "none", 0}},
        {WM_MOUSEHWHEEL, {"mouseWheel", "none", 0}},
    };
    const auto found = kinds.find(message);
    if (found == kinds.end()) return std::nullopt;
    const Kind& kind = found->second;
    // A press sets the count and the release reuses it. A double click comes as down, up,
    // double-click, up and yields 1, 1, 2, 2.
    if (kind.clicks) click_count = kind.clicks;
    const int buttons = buttons_of(wparam);
    const char* button = kind.button;
    // A move names no button itself, so it takes the first one held: left, then right, then
    // middle.
    if (!button) {
        button = (buttons & 1)   ? "left"
                 : (buttons & 2) ? "right"
                 : (buttons & 4) ? "middle"
                                 : "none";
    }
    // Dividing by the scale turns device pixels into CSS pixels: x 300 at scale 1.5 becomes 200.
    nlohmann::json params{
        {"type", kind.type},
        {"x", client.x / scale},
        {"y", client.y / scale},
        {"button", button},
        {"buttons", buttons},
        {"modifiers", modifiers_of(wparam, alt)},
        {"clickCount", std::string_view(kind.type) == "mouseMoved" ? 0 : click_count}};
    if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
        // One notch (120) scrolls 100 CSS pixels, as Chromium does on Windows.
        const double delta = GET_WHEEL_DELTA_WPARAM(wparam) * 100.0 / WHEEL_DELTA;
        // Windows counts a turn away from the user as positive, while the DOM counts scrolling
        // down as positive, hence the sign change: 120 gives deltaY -100. Turns to the right are
        // positive in both.
        params["deltaX"] = message == WM_MOUSEHWHEEL ? delta : 0.0;
        params["deltaY"] = message == WM_MOUSEWHEEL ? -delta : 0.0;
        params["clickCount"] = 0;
    }
    return params;
}

std::pair<std::string, std::string> dom_key_of(UINT key, bool shift) {
    static const std::map<UINT, std::pair<const char*, const char*>> named{
        {VK_BACK, {"Backspace", "Backspace"}},
        {VK_TAB, {"Tab", "Tab"}},
        {VK_RETURN, {"Enter", "Enter"}},
        {VK_ESCAPE, {"Escape", "Escape"}},
        {VK_SPACE, {" ", "Space"}},
        {VK_PRIOR, {"PageUp", "PageUp"}},
        {VK_NEXT, {"PageDown", "PageDown"}},
        {VK_END, {"End", "End"}},
        {VK_HOME, {"Home", "Home"}},
        {VK_LEFT, {"ArrowLeft", "ArrowLeft"}},
        {VK_UP, {"ArrowUp", "ArrowUp"}},
        {VK_RIGHT, {"ArrowRight", "ArrowRight"}},
        {VK_DOWN, {"ArrowDown", "ArrowDown"}},
        {VK_INSERT, {"Insert", "Insert"}},
        {VK_DELETE, {"Delete", "Delete"}},
        {VK_SHIFT, {"Shift", "ShiftLeft"}},
        {VK_CONTROL, {"Control", "ControlLeft"}},
        {VK_MENU, {"Alt", "AltLeft"}},
    };
    if (const auto found = named.find(key); found != named.end())
        return {found->second.first, found->second.second};
    if (key >= VK_F1 && key <= VK_F24) {
        const std::string name = "F" + std::to_string(key - VK_F1 + 1);
        return {name, name};
    }
    if (key >= 'A' && key <= 'Z') {
        // A letter's virtual key is its uppercase ASCII code: 'Q' without Shift gives "q" and
        // "KeyQ".
        const char letter = static_cast<char>(shift ? key : key - 'A' + 'a');
        return {std::string(1, letter), std::string("Key") + static_cast<char>(key)};
    }
    if (key >= '0' && key <= '9')
        return {std::string(1, static_cast<char>(key)),
                std::string("Digit") + static_cast<char>(key)};
    // The mask drops the top bit, which marks a dead key, and keeps its character. Only printable
    // ASCII passes the next check.
    const UINT character = MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) & 0x7FFF;
    if (character >= 0x20 && character < 0x7F)
        return {std::string(1, static_cast<char>(character)), ""};
    return {"Unidentified", ""};
}

WindowThread::WindowThread() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = Thread([this] { run(); });
    // Waits until run() has tried to make control_, so that create() can follow at once; after 10
    // seconds it goes on regardless.
    WaitForSingleObject(ready_, 10000);
}

void WindowThread::run() {
    register_classes();
    control_ = CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               this_module(), nullptr);
    // Signalled even when the control window failed; create() then returns null.
    SetEvent(ready_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Produces the character messages from key presses; without it page_proc() would get only
        // key downs and ups.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (control_) DestroyWindow(control_);
    control_ = nullptr;
}

HWND WindowThread::create(HWND parent, std::shared_ptr<PageSurface> surface) {
    if (!control_) return nullptr;
    // May live on the stack: SendMessageW returns only after control_proc() has used it.
    CreateRequest request{parent, std::move(surface)};
    return reinterpret_cast<HWND>(
        SendMessageW(control_, kCreateMessage, 0, reinterpret_cast<LPARAM>(&request)));
}

void WindowThread::destroy(HWND window) {
    // DestroyWindow works only on the thread that owns the window, so the window is asked to do it
    // itself.
    if (window && IsWindow(window)) SendMessageW(window, WM_CLOSE, 0, 0);
}

void WindowThread::stop() {
    if (thread_.running()) {
        // Makes GetMessageW return 0, which ends the loop in run(); windows still left go when
        // their thread ends.
        PostThreadMessageW(thread_.id(), WM_QUIT, 0, 0);
        thread_.join();
    }
    if (ready_) CloseHandle(std::exchange(ready_, nullptr));
}

void repaint_page_window(HWND window) {
    PostMessageW(window, kRepaintMessage, 0, 0);
}

void unregister_page_window_class() {
    // A class is found by name and module, so this has to be the handle it was registered with.
    UnregisterClassW(kPageClass, this_module());
    UnregisterClassW(kControlClass, this_module());
}

}  // namespace standin
