#include "shell/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void open_console_output() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!usable(output)) return;
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, output);
    // The C runtime took its streams from the handles at start-up, when there were none.
    FILE* ignored = nullptr;
    _wfreopen_s(&ignored, L"CONOUT$", L"w", stdout);
    _wfreopen_s(&ignored, L"CONOUT$", L"w", stderr);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace

ConsoleState prepare_self_test_console() {
    if (!usable(GetStdHandle(STD_OUTPUT_HANDLE))) open_console_output();
    ConsoleState state{GetConsoleOutputCP()};
    // The check names and messages are UTF-8 and each line ends in a line feed alone.
    if (state.output_code_page != 0) SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    return state;
}

void restore_console(const ConsoleState& state) {
    std::fflush(stdout);
    if (state.output_code_page != 0) SetConsoleOutputCP(state.output_code_page);
}
