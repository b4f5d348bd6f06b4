// The main window's keyboard: Tab and Shift+Tab through the tab stops in a fixed order, F6
// between the panes, Ctrl+Tab between the open documents, Return in the lists and the question
// blocks, arrows inside a question's options, and the focus kept while the window is inactive.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

struct App;

/// What a key pressed in the main window does.
enum class KeyAction {
    None,
    NextStop,
    PreviousStop,
    NextPane,
    PreviousPane,
    NextDocument,
    PreviousDocument,
    OpenListRow,
    SelectTreeNode,
    NextInGroup,
    PreviousInGroup,
    SubmitAnswers,
};

/// Where the focus is, as far as the keys care.
enum class FocusRole {
    Other,
    /// The editor or the message box, where Tab is text.
    Text,
    ItemList,
    FolderTree,
    /// An option or the "Other:" radio of a question block.
    QuestionChoice,
    /// The Other box of a question block.
    QuestionOtherBox,
};

struct KeyInput {
    UINT key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    FocusRole focus = FocusRole::Other;
};

/// The action of a key; None leaves the key to the control and the accelerators.
KeyAction key_action(const KeyInput& in);
/// The stop after (or before) `current` among `available`, wrapping around; from no stop, the
/// first (or last) available one; none when nothing is available.
std::optional<std::size_t> next_available(const std::vector<bool>& available,
                                          std::optional<std::size_t> current, bool forward);

/// The main window's tab stops in order, every control id of each stop; a question block's
/// options and its "Other:" radio make one stop, its Other box the next.
std::vector<std::vector<HWND>> tab_stops(const App& app);
/// The window of the stop that takes the focus: the checked member of a radio group, else its
/// first; null when no member is visible and enabled.
HWND stop_target(std::span<const HWND> stop);
/// The panes F6 moves between (sidebar, items, document, assistant) and the window each gives
/// the focus to; null for a pane that has nothing to focus now.
std::vector<HWND> pane_targets(const App& app);

/// Handles a navigation key of the message loop for the main window; whether it took the key.
bool handle_navigation_key(const MSG& msg, HWND main_window);

/// Remembers the focused control when the main window is deactivated.
void remember_focus(HWND main_window);
/// Gives the focus back when the main window is activated: the remembered control while it can
/// still take it, else the editor with a document shown, the message box with the assistant
/// panel shown, else the item list; whether it set the focus.
bool restore_focus(HWND main_window);
/// Moves the focus to where `restore_focus` would put it when it sits on a hidden or disabled
/// control, a panel or the frame of the active main window.
void rescue_focus(HWND main_window);
