// What a document view or the assistant panel asks of the rest of the window. The shell fills
// these in when it creates App, so views and panel never call each other or the shell directly.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "plan/items.h"
#include "plan/repo.h"
#include "state/view_mode.h"

struct App;

/// The shell's side of what views and panel need.
struct AppHooks {
    /// The toolbar's buttons and the filter combo follow App again, once the messages being
    /// handled are done.
    void (*refresh_toolbar)(App&) = nullptr;
    /// The banner follows the repository and the WebView2 state again.
    void (*refresh_banner)(App&) = nullptr;
    /// The main window's children are laid out again.
    void (*relayout)(App&) = nullptr;
    /// The current document changed: the assistant panel's controls follow it.
    void (*document_changed)(App&) = nullptr;
    /// Switches the document panel's view mode (and stores it in the preferences).
    void (*set_view_mode)(App&, ViewMode) = nullptr;
    /// Writes every open document that has edits.
    void (*save_all_documents)(App&) = nullptr;
    /// Shows the modal Settings sheet.
    void (*show_settings)(App&) = nullptr;
};

/// The current document as the attach operations see it.
struct AttachDocument {
    Repo repo;
    std::string path;  // repository-relative, '/' separators
    bool is_spec = false;
    bool dirty = false;
    std::optional<Item> item;   // none for a spec
    bool document_page = true;  // the Document page (not Attachments) is shown
    HWND editor = nullptr;
    /// The window that last took the focus from the editor (the editor's focus memory).
    HWND focus_taker = nullptr;
};

/// What the attachments page needs of the open documents, the editor and the shell, supplied by
/// their owners. A hook left empty does nothing (`save_current_document` then succeeds).
struct AttachmentHost {
    std::optional<AttachDocument> (*current_document)(App&) = nullptr;
    /// Writes the current document when it has unsaved edits; false when that failed (shown).
    bool (*save_current_document)(App&) = nullptr;
    /// Rebuilds the views; without it only the attachment list is refreshed.
    void (*reload_views)(App&) = nullptr;
    void (*mark_document_edited)(App&) = nullptr;
    /// Leaves the Attachments page and turns Preview into Split.
    void (*reveal_editor)(App&) = nullptr;
    /// The page tab shows the list's count.
    void (*refresh_page_tabs)(App&) = nullptr;
    /// Closes the current document and opens `path` in its place (after a conversion).
    void (*reopen_document)(App&, std::string_view path) = nullptr;
    void (*request_expand_spec)(App&) = nullptr;
    /// Without it the status text window (1102) shows the text.
    void (*set_status_message)(App&, std::string_view text) = nullptr;
};
