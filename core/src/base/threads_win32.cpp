#include <windows.h>

#include "base/threads.h"
#include "base/utf16.h"

void set_current_thread_name(std::string_view name) {
    // Looked up at run time: older systems and Wine versions lack the function.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), widen(name).c_str());
}
