// The console that the self-test prints to.
#pragma once

#include <windows.h>

/// What `prepare_self_test_console` changed, for `restore_console`.
struct ConsoleState {
    UINT output_code_page = 0;
};

/// When standard output is unusable, attaches to the parent's console (or makes one), makes
/// CONOUT$ standard output and error and prints an empty line. Then switches standard output to
/// UTF-8 without line-end translation. Failures are ignored: the output may then be lost.
ConsoleState prepare_self_test_console();
/// Gives the console back the output code page it had.
void restore_console(const ConsoleState& state);
