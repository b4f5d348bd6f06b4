// The UI thread's message loop: dialog messages for the Find/Replace and review dialogs first,
// then the main window's navigation keys and accelerators, then translation and dispatch.
#pragma once

#include <windows.h>

#include <cstdint>

/// What the loop takes from App before it starts.
struct LoopWindows {
    HWND main_window = nullptr;
    HACCEL accelerators = nullptr;
    /// The assistant's message box, where Return never reaches the accelerators.
    HWND composer = nullptr;
};

/// The loop's copy of the open Find or Replace dialog; null when none is open.
void set_find_dialog_window(HWND dialog);
HWND find_dialog_window();

/// Whether the accelerator table may see `msg`: its window's root is the main window, and it is
/// not Return pressed in the message box.
bool accelerators_apply(const MSG& msg, const LoopWindows& windows);
/// Steps 1 to 4 of one message: whether a dialog, a navigation key or an accelerator took it.
bool pre_translate_message(MSG& msg, const LoopWindows& windows);
/// Runs until WM_QUIT; its wParam.
std::uint32_t run_message_loop(const LoopWindows& windows);
