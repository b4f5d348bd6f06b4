// The UI thread's state record App and its slot. Views, the assistant panel and the shell read
// and change it during one message; nothing else touches it.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/assistant.h"
#include "ai/events.h"
#include "plan/attachments.h"
#include "plan/item_index.h"
#include "plan/item_list.h"
#include "plan/prefs.h"
#include "plan/repo.h"
#include "plan/watch.h"
#include "state/assistant_state.h"
#include "state/control_table.h"
#include "state/documents.h"
#include "state/hooks.h"
#include "state/sidebar_state.h"
#include "state/ui_events.h"
#include "state/view_mode.h"
#include "ui/geometry.h"
#include "ui/win32.h"

class WebViewController;

/// The main window's timers.
enum MainTimer : UINT_PTR {
    kHighlightTimer = 1,
    kRenderPreviewTimer = 2,
    kAutosaveTimer = 3,
    kAssistantPollTimer = 4,
    kDrainTimer = 5,
    kScrollSyncTimer = 6,
    kStatusReadyTimer = 7,
    kHighlightSliceTimer = 8,
};

enum class BannerKind { None, SetUp, MovePlans, WebViewMissing, Notice };

/// The main window's state. Windows are owned by the main window's tree; App owns the menu bar's
/// replacement copies, the accelerator table and the Find/Replace buffers.
/// A reading of a repository's index on a thread of its own, shared by that thread and the UI
/// thread; the thread wakes the UI thread as it goes and when it has finished.
struct IndexLoad {
    // a whole reading when the repository opened, shown in the status bar
    bool shows_progress = false;
    std::mutex mutex;
    std::size_t read = 0;
    std::size_t found = 0;
    bool finished = false;
    // none when the reading was stopped
    std::optional<RepoIndex> index;
};

/// The item list's rows: each an item of `index`, by its place in `index->items()`. They keep the
/// index alive; nothing changes it under them but an in-place refresh, after which the list is
/// refilled before any other message.
struct ItemRows {
    std::shared_ptr<const RepoIndex> index;
    std::vector<std::uint32_t> places;
    // rows that were selected before the refill, selected again once they are in the list
    std::vector<char> select;
    // the rows below this are in the list, the rest still to be inserted
    std::size_t inserted = 0;

    std::size_t size() const { return places.size(); }
    bool empty() const { return places.empty(); }
    /// The item of a row; null past the last row.
    const Item* item(std::size_t row) const {
        if (row >= places.size() || places[row] >= index->items().size()) return nullptr;
        return &index->items()[places[row]];
    }
};

struct App {
    HWND main_window = nullptr;
    Prefs prefs;
    bool ui_test = false;
    ViewMode view = ViewMode::Source;
    ItemFilter filter = ItemFilter::All;
    BannerKind banner = BannerKind::None;
    std::optional<std::string> banner_notice;
    MainControls controls;
    ToolbarWindows bars;
    HMENU menu_bar = nullptr;
    HACCEL accelerators = nullptr;
    double split_fraction = 0.5;
    bool webview_available = false;
    bool preview_requested = false;
    UINT find_replace_message = 0;
    FINDREPLACEW find_replace{};
    wchar_t find_text[256]{};
    wchar_t replace_text[256]{};
    HWND find_dialog = nullptr;
    // The open repository and its watcher (replaced together with the assistant when one is
    // opened).
    std::optional<Repo> repo;
    std::optional<RepoWatcher> watcher;
    // The open repository's scan and items as last read; the folder tree and the item list
    // show what it holds. While `index_load` reads it on its thread, from a copy when it
    // brings it up to date, the changes that come wait in `held_changes`.
    std::shared_ptr<RepoIndex> index;
    std::shared_ptr<IndexLoad> index_load;
    std::jthread index_thread;
    std::vector<ChangeBatch> held_changes;
    // the item list has rows still to insert, or its redrawing to turn on (`continue_item_list`)
    bool item_rows_pending = false;
    // with it: the whole list is to be refilled first (the index changed under it)
    bool item_list_refill = false;
    // The item list's redrawing, off while its rows go in, and since when: turning it on again
    // costs as much as a slice of rows, so it is done now and then, in a message of its own.
    std::optional<RedrawPause> item_list_pause;
    std::chrono::steady_clock::time_point item_list_paused_at;
    /// Why the assistant couldn't start, for the transcript.
    std::optional<std::string> assistant_start_error;
    // The item list's rows and the folder tree's nodes, selection and icons.
    ItemRows item_rows;
    std::vector<FolderTreeNode> folder_entries;
    SidebarSelection selected_folder;
    ImageList tree_images;
    // Assistant panel: the open repository's assistant, its events, and what the panel shows.
    std::optional<Assistant> assistant;
    std::shared_ptr<EventChannel> events;
    bool busy = false;
    bool has_key = false;
    std::string last_role;
    std::optional<AiError> error;
    std::optional<QuestionSet> questions;
    // Attachments page: the current document's entries as listed, and what it needs of the rest.
    std::vector<AttachmentEntry> attachments;
    AttachmentHost attachment_host;
    // Open documents and the document panel.
    std::vector<OpenDocument> documents;
    std::optional<std::size_t> current_document;
    DocumentPage page = DocumentPage::Document;
    LayoutRect preview_area;
    // The preview page: its controller (with its web view), the kind it was made for, and
    // whether the page has said it is ready since the controller was installed.
    std::shared_ptr<WebViewController> preview_controller;
    std::optional<WebPageKind> preview_kind;
    bool preview_ready = false;

    /// What views and panel ask of the shell; filled in by the shell.
    AppHooks hooks;

    ~App();
};

/// Whether a repository is open.
inline bool repo_open(const App& app) {
    return app.repo.has_value();
}
/// Whether a document is current.
inline bool document_open(const App& app) {
    return app.current_document.has_value();
}

/// The main window, readable from any thread once it exists.
HWND main_window_handle();
/// Makes `window` the main window that `main_window_handle` answers.
void set_main_window_handle(HWND window);
/// Fills the UI thread's slot with `app`; the slot must not be borrowed.
void install_app(std::unique_ptr<App> app);
/// Empties the slot, handing back what it held (none when it was empty or is borrowed).
std::unique_ptr<App> take_app();

/// The rows of the slot's App when `list` is its item list, also while App is borrowed: for the
/// list's own requests for texts and colours, which read nothing else. Null otherwise.
const ItemRows* shown_item_rows(HWND list);

/// Borrows the slot's App for one message; empty when the slot is empty or already borrowed.
class AppBorrow {
  public:
    AppBorrow();
    ~AppBorrow();
    AppBorrow(const AppBorrow&) = delete;
    AppBorrow& operator=(const AppBorrow&) = delete;
    explicit operator bool() const { return app_ != nullptr; }
    App* operator->() const { return app_; }
    App& operator*() const { return *app_; }

  private:
    App* app_ = nullptr;
};

/// Shows `text` in the status control and (re)starts timer 7 (6 s) on the main window.
void set_status_message(HWND main_window, HWND status, std::string_view text);
/// Timer 7's end: kills the timer and shows "Ready".
void end_status_message(HWND main_window, HWND status);
