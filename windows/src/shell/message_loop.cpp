/*
 * Runs the UI thread's messages until WM_QUIT, offering each first to the open dialogs, then to
 * the navigation keys and accelerators. The first taker ends the handling, so a key used by a
 * dialog cannot also trigger a command.
 */
#include "shell/message_loop.h"

#include "assistant/review.h"
#include "shell/keyboard.h"

namespace {
thread_local HWND find_dialog = nullptr;
}  // namespace

void set_find_dialog_window(HWND dialog) {
    find_dialog = dialog;
}
HWND find_dialog_window() {
    return find_dialog;
}

bool accelerators_apply(const MSG& msg, const LoopWindows& windows) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && windows.composer &&
        msg.hwnd == windows.composer)
        return false;
    return windows.main_window && msg.hwnd && GetAncestor(msg.hwnd, GA_ROOT) == windows.main_window;
}

bool pre_translate_message(MSG& msg, const LoopWindows& windows) {
    // IsWindow guards against a handle whose dialog was destroyed before the copy was cleared.
    if (find_dialog && IsWindow(find_dialog) && IsDialogMessageW(find_dialog, &msg)) return true;
    if (HWND review = review_dialog_window(); review && IsDialogMessageW(review, &msg)) return true;
    if (handle_navigation_key(msg, windows.main_window)) return true;
    return windows.accelerators && accelerators_apply(msg, windows) &&
           TranslateAcceleratorW(windows.main_window, windows.accelerators, &msg);
}

std::uint32_t run_message_loop(const LoopWindows& windows) {
    MSG msg{};
    // GetMessageW returns 0 for WM_QUIT and -1 for an error, and either ends the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (pre_translate_message(msg, windows)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<std::uint32_t>(msg.wParam);
}
