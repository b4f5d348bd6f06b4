// The process entry: the command line chooses the window road or the self-test in the console.
#pragma once

/// Reads the command line, takes its road and ends the process with the road's exit code.
[[noreturn]] void app_main();
