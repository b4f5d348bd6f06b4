// The window procedures of the two classes the layout arranges: the themed panel that passes
// its children's notifications up, and the splitter that turns mouse and keys into UI events.
#pragma once

#include <windows.h>

LRESULT CALLBACK panel_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK splitter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
