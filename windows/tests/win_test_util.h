// What the Windows UI tests share: a top-level host window, a driver for modal dialogs, a counter
// of messages a window receives, and the lines written to the debugger output.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message_loop.h"
#include "ui/win32.h"

namespace wintest {

/// Handles the waiting messages, and those that timers post within `ms` milliseconds.
void pump(DWORD ms = 0);
/// Handles messages until the repository the main window opened has its index read (on its own
/// thread) and shown in the folder tree and the item list; false after `ms` milliseconds.
bool wait_for_index(DWORD ms = 5000);
/// Destroys the main window a test started, handles what that sends, and takes the quit message
/// it posts off the queue, so the next test starts clean.
void close_main_window(HWND window);
/// Lets go of the threads of the App that the main window's start made for its repository (the
/// assistant's and the watcher's), closes the window as `close_main_window` does, and forgets
/// the message box's heights its layout left.
void close_started_window(HWND window);
/// Starts the main window in UI-test mode without saved preferences, handles what that sends,
/// and puts the repository at `root` into its App as opened, with no view filled; null when the
/// window or the repository can't be opened.
HWND start_main_window_on(const std::filesystem::path& root);
/// A control's text with each paragraph break ("\r" or "\r\n") as one line feed.
std::string with_line_feeds(std::string_view text);

/// A visible top-level window of a plain class to parent controls and own dialogs.
Window make_host_window(int width = 640, int height = 480);

/// The visible dialog (class #32770) of this thread, or null.
HWND find_thread_dialog();
/// The text of a message box: its static texts joined.
std::string message_box_text(HWND dialog);
/// The class name of a window.
std::string class_name(HWND window);
/// The window's place in its parent's client area (or on the screen for a top-level window).
RECT window_place(HWND window);

/// While it lives, runs `action` once on the first dialog of this thread that shows, from a
/// thread timer that the dialog's modal loop dispatches. A dialog still open 5 s after the action
/// is closed, and `timed_out` says so.
class DialogDriver {
  public:
    explicit DialogDriver(std::function<void(HWND)> action);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool acted() const { return acted_; }
    bool timed_out() const { return timed_out_; }

  private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD);
    void tick();

    std::function<void(HWND)> action_;
    UINT_PTR timer_ = 0;
    bool acted_ = false;
    bool timed_out_ = false;
    DWORD acted_at_ = 0;
    HWND dialog_ = nullptr;
};

/// Presses a button the way a click does for its parent: WM_COMMAND with BN_CLICKED. (BM_CLICK
/// also moves the focus, which takes Wine under Xvfb two seconds.)
void click(HWND button);
/// Types `text` into a control as WM_CHAR messages.
void type_text(HWND control, std::string_view text);
/// Presses `keys` together through the system's input (modifiers first) and lets go of them in
/// reverse order; the messages wait in the queue of the foreground window's thread.
void send_keys(std::initializer_list<WORD> keys);

/// While it lives, the shell's open and reveal calls are recorded instead of made, each as
/// "open " or "reveal " and the last component of its target.
class ShellCalls {
  public:
    ShellCalls();
    ~ShellCalls();
    ShellCalls(const ShellCalls&) = delete;
    ShellCalls& operator=(const ShellCalls&) = delete;

    std::vector<std::string> calls;
};

/// Moves the pointer to a screen point and clicks the left button there (SendInput).
void click_screen(POINT point);
/// Presses the left button at one screen point, moves the pointer to another and lets go there
/// (SendInput), as a drag does.
void drag_screen(POINT from, POINT to);

/// Handles messages the way the program's message loop does (the dialogs' messages, then the
/// main window's accelerators, then dispatch) until `done` holds or `ms` milliseconds have
/// passed; whether it held.
bool run_program_loop(const LoopWindows& loop, const std::function<bool()>& done, DWORD ms = 5000);

/// Runs steps one after another from a thread timer, which modal loops (menus, moving and
/// sizing, dialogs) dispatch as well; a step that returns false is tried again at the next tick.
/// A step starts a modal loop only by input, never by a call that runs the loop itself.
class Steps {
  public:
    explicit Steps(std::vector<std::function<bool()>> steps, UINT interval_ms = 40);
    ~Steps();
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    bool done() const { return next_ == steps_.size(); }

  private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD);

    std::vector<std::function<bool()>> steps_;
    std::size_t next_ = 0;
    bool running_ = false;
    UINT_PTR timer_ = 0;
};

/// Sets the system's AppsUseLightTheme value for one test and puts the previous one back.
class PersonalizeValue {
  public:
    PersonalizeValue();
    ~PersonalizeValue();
    PersonalizeValue(const PersonalizeValue&) = delete;
    PersonalizeValue& operator=(const PersonalizeValue&) = delete;

    void set_dword(DWORD value);
    void set_string(const wchar_t* value);
    void remove();

  private:
    bool had_ = false;
    DWORD old_ = 1;
};

/// Counts the messages of one number that a window receives while the object lives.
class MessageCounter {
  public:
    MessageCounter(HWND window, UINT message);
    ~MessageCounter();
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    int count() const { return count_; }

  private:
    static LRESULT CALLBACK subclass_proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

    HWND window_;
    UINT message_;
    int count_ = 0;
};

/// Every line written with OutputDebugString in this process since the tests started.
std::vector<std::string> debug_output_lines();

/// Writes what the screen shows of `window` as build/screenshots/`name`.png under the source
/// folder, for looking at; false when it couldn't.
bool save_screenshot(HWND window, std::string_view name);

/// The families of the stand-in fonts (QUORBEL_TEST_FONTS, separated by ";") this run adds at
/// its start.
inline constexpr char kStandInFonts[] = "Segoe MDL2 Assets;Segoe UI Variable Text";
/// Whether this run is the child that runs with the stand-in fonts installed.
bool stand_in_fonts_child();
/// Runs this test program again with the stand-in fonts and a --gtest_filter; its exit code and
/// what it printed.
struct ChildRun {
    DWORD exit_code = 1;
    std::string output;
};
ChildRun run_with_stand_in_fonts(const std::string& filter);

}  // namespace wintest
