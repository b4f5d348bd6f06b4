// The application's window road.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Runs the user interface until it closes; the exit code: 0 after a normal close, 2 when the
/// main window can't be created.
std::uint32_t run_app(const std::optional<std::string>& repo, bool ui_test);
