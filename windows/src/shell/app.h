// The UI thread's state record App, its slot, and the application's window road run_app.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/assistant.h"
#include "ai/events.h"
#include "plan/item_list.h"
#include "plan/prefs.h"
#include "plan/repo.h"
#include "plan/watch.h"
#include "shell/controls.h"
#include "shell/layout.h"
#include "shell/toolbar.h"
#include "state/assistant_state.h"
#include "state/ui_events.h"
#include "state/view_mode.h"
#include "views/attachments.h"
#include "views/docs.h"
#include "views/sidebar.h"

/// The main window's timers.
enum MainTimer : UINT_PTR {
    kHighlightTimer = 1,
    kRenderPreviewTimer = 2,
    kAutosaveTimer = 3,
    kAssistantPollTimer = 4,
    kDrainTimer = 5,
    kScrollSyncTimer = 6,
    kStatusReadyTimer = 7,
};

enum class BannerKind { None, SetUp, MovePlans, WebViewMissing, Notice };

/// The main window's state. Windows are owned by the main window's tree; App owns the menu bar's
/// replacement copies, the accelerator table and the Find/Replace buffers.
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
    /// Document views and the assistant panel keep their state here when they arrive; the
    /// repository and document hooks below say what is open.
    bool repo_open = false;
    bool document_open = false;
    // The open repository and its watcher (replaced together with the assistant when one is
    // opened).
    std::optional<Repo> repo;
    std::optional<RepoWatcher> watcher;
    /// Why the assistant couldn't start, for the transcript.
    std::optional<std::string> assistant_start_error;
    // The item list's rows and the folder tree's nodes, selection and icons.
    std::vector<Item> items;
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

    ~App();
};

/// The main window, readable from any thread once it exists.
HWND main_window_handle();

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

/// 0 not started, 1 requested, 2 ready, 3 missing or failed.
std::uint8_t webview_state();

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
/// Posts WM_CLOSE to `window`; a failed post is ignored.
void post_close(HWND window);
/// Whether every path of a change batch lies inside ".git/", so the views needn't reload.
bool batch_only_in_git(const ChangeBatch& batch);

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
