// The application's window road: the main window's procedure, its layout, the drain of the UI
// event queue, the command dispatch and start-up and shut-down.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "plan/watch.h"
#include "shell/layout.h"
#include "shell/message_loop.h"
#include "state/app.h"

/// What views and panel ask of the shell, as App's hooks.
AppHooks shell_hooks();

/// The layout inputs of App's window, preferences, banner and toolbar.
LayoutInput layout_input(const App& app);
/// Computes the layout and moves every child of the main window accordingly.
void layout_main_window(App& app);
/// Recomputes the banner from the repository and the WebView2 state; lays out again when it
/// changed.
void update_banner(App& app);
/// The toolbar's buttons and the filter combo from App.
void update_toolbar_state(App& app);
/// Handles what the UI event queue holds: an owed layout, then every event in order.
void drain_ui_events(App& app);
/// The single entry of every command and child-control notification of the main window.
void dispatch_command(App& app, std::uint16_t id, std::uint16_t code, HWND control);
/// The shut-down: saves the documents and the preferences (not in ui-test mode), stops the
/// assistant's run and the watcher, and destroys the main window.
void shut_down(App& app);
/// Closes the preview's page and forgets its controller; nothing without one.
void close_preview_controller(App& app);
/// Posts WM_CLOSE to `window`; a failed post is ignored.
void post_close(HWND window);
/// Whether every path of a change batch lies inside ".git/", so the views needn't reload.
bool batch_only_in_git(const ChangeBatch& batch);

/// What the message loop takes from App: the main window, its accelerators and the message box.
LoopWindows loop_windows(const App& app);

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/// Registers the four window classes; results are ignored.
void register_window_classes();
/// Creates and installs App with its main window and children, opens the first repository and
/// starts the assistant poll, without running the message loop; the main window, or null when
/// it can't be created.
HWND start_app(const std::optional<std::string>& repo, bool ui_test);
/// Runs the user interface until it closes; the exit code: 0 after a normal close, 2 when the
/// main window can't be created.
std::uint32_t run_app(const std::optional<std::string>& repo, bool ui_test);
