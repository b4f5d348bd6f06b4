/*
 * Drives the program's windows from tests: it starts and closes the main window, pumps messages,
 * fakes keyboard and mouse input, answers modal dialogs and records side effects. A global test
 * environment sets up OLE, common controls and the host window class before the first test.
 * Helpers that must act while a modal loop runs (DialogDriver, Steps, the loop watchdog) hang on
 * thread timers, which that loop dispatches; their callbacks get no context, so they find their
 * object through a global. Hooks, timers, subclasses and the registry value are undone by
 * destructors, so those objects must live as long as their effect is needed.
 */
#include "win_test_util.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "assistant/assistant_composer.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan/repo.h"
#include "shell/app.h"
#include "state/app.h"
#include "state/ui_events.h"
#include "test_font.h"
#include "ui/icons.h"
#include "views/clipboard.h"

namespace wintest {

// The body runs before the time is checked, so 0 ms still drains the queue once, without sleeping.
// A longer time keeps dispatching what arrives, looking about every 10 ms.
void pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (ms) Sleep(10);
    } while (GetTickCount64() < end);
}

bool wait_for_index(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        pump();
        // The borrow ends with this if statement, before the next pump runs handlers that may need
        // the app themselves.
        if (AppBorrow app; app && app->index && !app->index_load) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(10);
    }
}

void close_main_window(HWND window) {
    if (IsWindow(window)) DestroyWindow(window);
    pump();
    MSG msg;
    // A WM_QUIT left behind would end the next message loop that reads it, in a later test.
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

HWND start_main_window_on(const std::filesystem::path& root) {
    std::error_code ec;
    // Preferences left by an earlier run must be gone before start_app, or they could shape this
    // one. A missing file is no error here.
    std::filesystem::remove(prefs_path(), ec);
    HWND window = start_app(std::nullopt, true);
    if (!window) return nullptr;
    pump();
    AppBorrow app;
    auto repo = open_repo(root);
    if (!app || !repo) return nullptr;
    app->repo = *repo;
    return window;
}

void close_started_window(HWND window) {
    // The borrow is confined to this block, because destroying the window below runs its message
    // handlers.
    if (AppBorrow app; app) {
        app->assistant.reset();
        app->events.reset();
        app->watcher.reset();
    }
    close_main_window(window);
    // What the message box's last layout allowed outlives the window.
    shown_composer_height = kDefaultComposerHeight;
    max_composer_height = kDefaultComposerHeight;
}

// Turns CR LF pairs and lone CRs into one LF each: "a\r\nb\rc" becomes "a\nb\nc", while "\r\r\n"
// gives two line feeds.
std::string with_line_feeds(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
namespace {

constexpr wchar_t kHostClass[] = L"QuorbelTestHost";

// Guards g_debug_lines, since the handler runs on whichever thread writes the debug line. Both are
// defined above the handler's registration so that they exist before it can be called.
std::mutex g_debug_mutex;
std::vector<std::string> g_debug_lines;

// OutputDebugString raises this exception with the length and the address of the text as its
// parameters. The handler only copies the text and passes the exception on.
LONG CALLBACK capture_debug_output(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (text && length > 0) {
            std::lock_guard lock(g_debug_mutex);
            // The reported length counts the terminating null, which is left out.
            g_debug_lines.emplace_back(text, length - 1);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Registered before main, so that no debugger line of any test is missed.
const PVOID g_debug_handler = AddVectoredExceptionHandler(1, capture_debug_output);

// The test program has no manifest of its own: activate common controls 6 from one written at
// start, as the program's manifest does.
constexpr char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency><dependentAssembly>
    <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
      processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
  </dependentAssembly></dependency>
</assembly>
)";

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

// Process-wide state shared by the tests: googletest calls SetUp before the first one and TearDown
// after the last.
class WindowsTestEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // The queue is the UI thread's: an event pushed elsewhere would only be handed over.
        set_foreign_thread_event_hook(
            [] { ADD_FAILURE() << "a UI event was pushed on a thread other than the UI thread"; });
        OleInitialize(nullptr);
        // The activation context must be in force before the controls are initialised and windows
        // are created, or their classes resolve to the older common controls.
        activate_common_controls_6();
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW host{};
        host.cbSize = sizeof(host);
        host.lpfnWndProc = host_proc;
        host.hInstance = GetModuleHandleW(nullptr);
        host.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        host.lpszClassName = kHostClass;
        RegisterClassExW(&host);
        // Wine keeps the face it picked for a font description, so the stand-in fonts must be
        // there before anything asks for their names.
        if (stand_in_fonts_child()) {
            std::vector<uint32_t> glyphs = {'A', 'a'};
            for (uint8_t i = 0; i < kIconCount; ++i) glyphs.push_back(icon_glyph(i));
            std::string families = std::getenv("QUORBEL_TEST_FONTS");
            // Splits the list at semicolons and skips empty names. For "Ab;Cd" the pieces are 0 to
            // 2 and 3 to 5; start then becomes 6, past the size of 5, and the loop ends.
            for (std::size_t start = 0; start <= families.size();) {
                const std::size_t end = std::min(families.find(';', start), families.size());
                if (end > start)
                    fonts_.push_back(std::make_unique<MemoryFont>(
                        std::string_view(families).substr(start, end - start), glyphs));
                start = end + 1;
            }
        }
    }

    void TearDown() override {
        fonts_.clear();
        // The cookie stays 0 unless activation succeeded. Deactivating comes before releasing the
        // context it refers to.
        if (context_cookie_) DeactivateActCtx(0, context_cookie_);
        if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
        OleUninitialize();
    }

  private:
    void activate_common_controls_6() {
        const auto path = std::filesystem::temp_directory_path() / "windows_tests.manifest";
        // The temporary stream closes at the end of this statement, so the manifest is complete on
        // disk when CreateActCtxW reads it.
        std::ofstream(path, std::ios::binary) << kManifest;
        const std::wstring wide = path.wstring();
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.lpSource = wide.c_str();
        context_ = CreateActCtxW(&context);
        if (context_ != INVALID_HANDLE_VALUE) ActivateActCtx(context_, &context_cookie_);
    }

    HANDLE context_ = INVALID_HANDLE_VALUE;
    ULONG_PTR context_cookie_ = 0;
    std::vector<std::unique_ptr<MemoryFont>> fonts_;
};

// Registered during static initialisation, before the tests run. googletest owns the object and
// deletes it.
testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new WindowsTestEnvironment);

// The driver that on_timer serves. There is one slot, so only one DialogDriver may live at a time.
DialogDriver* t_driver = nullptr;

BOOL CALLBACK find_dialog_proc(HWND window, LPARAM found) {
    // "#32770" is the system's window class for dialogs, message boxes included.
    if (IsWindowVisible(window) && class_name(window) == "#32770") {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// The window class is registered in the environment's SetUp, so this can't be used before the
// tests start.
Window make_host_window(int width, int height) {
    Window window(CreateWindowExW(
        0, kHostClass, L"Quorbel test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
        100, 80, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    return window;
}

HWND find_thread_dialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_dialog_proc, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string message_box_text(HWND dialog) {
    std::string text;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (class_name(child) == "Static" && !window_text(child).empty())
            text += window_text(child);
    return text;
}

std::string class_name(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    // A failed call gives length 0 and so an empty name.
    return narrow(std::wstring_view(name, length > 0 ? static_cast<std::size_t>(length) : 0));
}

// Gives a child's rectangle in its parent's client coordinates and other windows' in screen
// coordinates. With the parent's client area at (108, 111), a child at screen (150, 120) is at
// (42, 9).
RECT window_place(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    if (const HWND parent = GetParent(window);
        parent && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Must be built before the call that opens the dialog: that call blocks, and its own message loop
// then dispatches the timer every 30 ms or so.
DialogDriver::DialogDriver(std::function<void(HWND)> action) : action_(std::move(action)) {
    t_driver = this;
    timer_ = SetTimer(nullptr, 0, 30, on_timer);
}

DialogDriver::~DialogDriver() {
    KillTimer(nullptr, timer_);
    t_driver = nullptr;
}

void CALLBACK DialogDriver::on_timer(HWND, UINT, UINT_PTR, DWORD) {
    if (t_driver) t_driver->tick();
}

void DialogDriver::tick() {
    if (!acted_) {
        dialog_ = find_thread_dialog();
        if (!dialog_) return;
        // Set before the action runs, because the action may dispatch messages and bring another
        // tick in here; it must not act twice.
        acted_ = true;
        acted_at_ = GetTickCount();
        action_(dialog_);
        return;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    if (!timed_out_ && IsWindow(dialog_) && GetTickCount() - acted_at_ > 5000) {
        timed_out_ = true;
        // A dialog still open after five seconds is asked to close in two ways, once, so that a
        // test fails instead of hanging. Posting leaves the work to the dialog's own loop.
        PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
        PostMessageW(dialog_, WM_CLOSE, 0, 0);
    }
}

// Replaces opening and revealing with a record of the verb and the last path component: opening
// "C:\\a\\b.txt" adds "open b.txt". The hooks hold this object's address, so the destructor must
// clear them.
ShellCalls::ShellCalls() {
    const auto record = [this](std::string_view verb) {
        return [this, verb](std::string_view target) {
            const auto slash = target.find_last_of("/\\");
            calls.push_back(
                std::string(verb) + " " +
                std::string(target.substr(slash == std::string_view::npos ? 0 : slash + 1)));
        };
    };
    set_shell_open_hook(record("open"));
    set_reveal_hook(record("reveal"));
}

ShellCalls::~ShellCalls() {
    set_shell_open_hook(nullptr);
    set_reveal_hook(nullptr);
}

// Sends the parent the notification a pressed button would send, and returns once it is handled.
// Neither the mouse nor the focus is involved.
void click(HWND button) {
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void type_text(HWND control, std::string_view text) {
    // One message per UTF-16 unit: a character outside the basic plane arrives as two, its
    // surrogates in order.
    for (const wchar_t unit : widen(text)) SendMessageW(control, WM_CHAR, unit, 1);
}

// Presses the keys in order and releases them in reverse, so Ctrl and A give Ctrl down, A down, A
// up, Ctrl up. The input goes to whatever window has the keyboard focus.
void send_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *--it;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    // A single call keeps other input from slipping in between these events.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

namespace {

// Carries no position, so the button event happens where the cursor is; click_screen moves it
// first.
void send_mouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

Steps* t_steps = nullptr;

}  // namespace

void click_screen(POINT point) {
    SetCursorPos(point.x, point.y);
    send_mouse(MOUSEEVENTF_LEFTDOWN);
    send_mouse(MOUSEEVENTF_LEFTUP);
}

void drag_screen(POINT from, POINT to) {
    // Each event carries its own point, so the press is where the drag starts even though the
    // queue is read later.
    auto at = [](POINT point, DWORD button) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        // Absolute mouse input measures the primary screen in 65536 steps: x 960 on a 1920 pixel
        // wide screen becomes 32768.
        input.mi.dx = MulDiv(point.x, 65536, GetSystemMetrics(SM_CXSCREEN));
        input.mi.dy = MulDiv(point.y, 65536, GetSystemMetrics(SM_CYSCREEN));
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | button;
        SendInput(1, &input, sizeof(input));
    };
    at(from, 0);
    at(from, MOUSEEVENTF_LEFTDOWN);
    // Moves with the button still down, so the target sees a drag before the release.
    at(to, 0);
    at(to, MOUSEEVENTF_LEFTUP);
}

namespace {

HWND t_watched_window = nullptr;

// At the deadline a menu or a move or size loop may still be running inside a dispatch, where
// the loop below can't see the time: end it from a timer, which those loops dispatch.
void CALLBACK end_modal_loops(HWND, UINT, UINT_PTR timer, DWORD) {
    // Thread timers repeat until killed; this one is needed once.
    KillTimer(nullptr, timer);
    EndMenu();
    // Escape cancels a move or size loop. It is posted because that loop takes its input from the
    // queue.
    if (t_watched_window) PostMessageW(t_watched_window, WM_KEYDOWN, VK_ESCAPE, 0);
}

}  // namespace

// Runs messages the way the program does, with pre_translate_message getting each one first, until
// done() holds or the time is up. done() is asked before the clock, so success right at the
// deadline still counts.
bool run_program_loop(const LoopWindows& loop, const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    t_watched_window = loop.main_window;
    const UINT_PTR watchdog = SetTimer(nullptr, 0, ms, end_modal_loops);
    MSG msg;
    // Stops the watchdog on either return, so that it can't fire into a later loop.
    struct EndWatch {
        UINT_PTR timer;
        ~EndWatch() { KillTimer(nullptr, timer); }
    } end_watch{watchdog};
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(5);
            continue;
        }
        if (pre_translate_message(msg, loop)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

// Runs the steps one at a time from a timer, so they go on while a modal loop has control. Like
// DialogDriver, only one may live at a time.
Steps::Steps(std::vector<std::function<bool()>> steps, UINT interval_ms)
    : steps_(std::move(steps)) {
    t_steps = this;
    timer_ = SetTimer(nullptr, 0, interval_ms, on_timer);
}

Steps::~Steps() {
    KillTimer(nullptr, timer_);
    t_steps = nullptr;
}

void CALLBACK Steps::on_timer(HWND, UINT, UINT_PTR, DWORD) {
    Steps* self = t_steps;
    // A step may run a message loop of its own, whose ticks arrive here; running_ keeps them from
    // starting the same step again.
    if (!self || self->done() || self->running_) return;
    self->running_ = true;
    // A step that returns false is tried again at the next tick, which lets it wait for a
    // condition.
    if (self->steps_[self->next_]()) ++self->next_;
    self->running_ = false;
}

namespace {
constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
}  // namespace

// Remembers the user's setting so that the destructor can put it back. had_ is true only if a
// DWORD was read; otherwise the destructor deletes the value.
PersonalizeValue::PersonalizeValue() {
    DWORD size = sizeof(old_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                        nullptr, &old_, &size) == ERROR_SUCCESS;
}

PersonalizeValue::~PersonalizeValue() {
    if (had_)
        set_dword(old_);
    else
        remove();
}

void PersonalizeValue::set_dword(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_DWORD, &value,
                    sizeof(value));
}

void PersonalizeValue::set_string(const wchar_t* value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_SZ, value,
                    static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

void PersonalizeValue::remove() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
}

MessageCounter::MessageCounter(HWND window, UINT message) : window_(window), message_(message) {
    // Its own subclass id, so that several counters can watch one window.
    SetWindowSubclass(window_, subclass_proc, reinterpret_cast<UINT_PTR>(this),
                      reinterpret_cast<DWORD_PTR>(this));
}

MessageCounter::~MessageCounter() {
    // The procedure and id must match those given at installation, or the window would keep
    // calling a destroyed counter.
    RemoveWindowSubclass(window_, subclass_proc, reinterpret_cast<UINT_PTR>(this));
}

LRESULT CALLBACK MessageCounter::subclass_proc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<MessageCounter*>(data);
    if (message == self->message_) ++self->count_;
    // Passing every message on leaves the window's behaviour as it was.
    return DefSubclassProc(window, message, wparam, lparam);
}

// Returns a copy made under the lock, so the caller can read it while further lines arrive.
std::vector<std::string> debug_output_lines() {
    std::lock_guard lock(g_debug_mutex);
    return g_debug_lines;
}

bool stand_in_fonts_child() {
    const char* families = std::getenv("QUORBEL_TEST_FONTS");
    return families && *families;
}

ChildRun run_with_stand_in_fonts(const std::string& filter) {
    ChildRun run;
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + widen(filter);
    const std::wstring log_path =
        (std::filesystem::temp_directory_path() / "stand-in-fonts.log").wstring();
    // The log handle must be inheritable, and CreateProcessW told to inherit, for the child to
    // write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Handle log(CreateFileW(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log.get();
    startup.hStdError = log.get();
    PROCESS_INFORMATION process{};
    // The child gets a copy of this process's environment, so the variable is set just around the
    // start and cleared whether or not it succeeded.
    SetEnvironmentVariableW(L"QUORBEL_TEST_FONTS", widen(kStandInFonts).c_str());
    // CreateProcessW may write to the command line, hence the mutable buffer.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableW(L"QUORBEL_TEST_FONTS", nullptr);
    if (!started) return run;
    Handle child(process.hProcess);
    Handle thread(process.hThread);
    // A child that hasn't ended after two minutes is killed with exit code 1.
    if (WaitForSingleObject(child.get(), 120000) != WAIT_OBJECT_0) TerminateProcess(child.get(), 1);
    GetExitCodeProcess(child.get(), &run.exit_code);
    log.reset();
    std::ifstream in(std::filesystem::path(log_path), std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Copies the window's rectangle from the screen, so whatever covers the window is in the picture
// too.
bool save_screenshot(HWND window, std::string_view name) {
    RECT r{};
    if (!GetWindowRect(window, &r) || r.right <= r.left || r.bottom <= r.top) return false;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    Bitmap bitmap = make_dib_section(width, height, &bits);
    std::string rgba;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap.get());
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // The bitmap has to leave the device context before that is deleted.
        SelectObject(memory, old);
        const auto* bgra = static_cast<const unsigned char*>(bits);
        rgba.resize(static_cast<std::size_t>(width) * height * 4);
        // GDI stores blue first and doesn't keep a useful alpha: bytes 10, 20, 30, 0 become 30,
        // 20, 10, 255.
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = static_cast<char>(bgra[i + 2]);
            rgba[i + 1] = static_cast<char>(bgra[i + 1]);
            rgba[i + 2] = static_cast<char>(bgra[i]);
            rgba[i + 3] = static_cast<char>(0xFF);
        }
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rgba.empty()) return false;
    const auto png = encode_png_rgba(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height), rgba);
    if (!png) return false;
    const auto folder = std::filesystem::path(QUORBEL_SOURCE_DIR) / "build" / "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / (std::string(name) + ".png"), std::ios::binary);
    out.write(png->data(), static_cast<std::streamsize>(png->size()));
    // A folder that couldn't be created shows up here, as the stream then fails to open.
    return static_cast<bool>(out);
}

}  // namespace wintest
