/*
 * Shows a warning and returns 2, whatever the arguments are.
 */
#include "app.h"

#include <windows.h>

#include "util.h"

std::uint32_t run_app(const std::optional<std::string>&, bool) {
    message_box(nullptr, "The main window isn't built yet.", MB_OK | MB_ICONWARNING);
    return 2;
}
