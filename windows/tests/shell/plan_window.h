// The real main window in ui-test mode on a small plan (a spec, two features of which one is
// approved, a fixed bug and a task), with what the menu, toolbar and accelerator tests do to it:
// open the repository and documents, select rows, and run the program's own message loop.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plan/prefs.h"
#include "shell/app.h"
#include "shell/open_repository.h"
#include "state/control_table.h"
#include "test_util.h"
#include "views/docs.h"
#include "win_test_util.h"

namespace plan_window {

inline constexpr char kFeature[] = ".plans/features/FEAT-quiet-river-3HJK-export.md";
inline constexpr char kApproved[] = ".plans/features/FEAT-brave-otter-7K2M-login.md";
inline constexpr char kBug[] = ".plans/bugs/BUG-red-fox-4MNP-crash.md";
inline constexpr char kTask[] = ".plans/tasks/TASK-old-tree-5QRS-cleanup.md";

/// An item file whose title is its id, with one open checkbox "- [ ] one".
inline std::string item_file(const std::string& id, const std::string& type,
                             const std::string& status, const std::string& extra = "") {
    return "---\nid: " + id + "\ntype: " + type + "\ntitle: " + id + "\nstatus: " + status +
           "\ncreated: 2026-01-02\n" + extra + "---\n\n# " + id + "\n\n- [ ] one\n";
}

/// Writes the plan under `root`, its items in the plans folder `plans` (".plans" or "plans").
inline void write_plan(const std::filesystem::path& root, const std::string& plans = ".plans") {
    testutil::write_file(root / "spec.md", "# Shop\n");
    auto under = [&](std::string_view path) {
        return root / (plans + std::string(path.substr(std::string_view(".plans").size())));
    };
    testutil::write_file(under(kFeature), item_file("FEAT-quiet-river-3HJK", "feature", "planned"));
    testutil::write_file(under(kApproved), item_file("FEAT-brave-otter-7K2M", "feature", "planned",
                                                     "approved: yes\napproved-on: 2026-01-03\n"));
    testutil::write_file(under(kBug), item_file("BUG-red-fox-4MNP", "bug", "fixed"));
    testutil::write_file(under(kTask), item_file("TASK-old-tree-5QRS", "task", "todo"));
}

/// The README.md files of the item folders under `folder`.
inline std::vector<std::filesystem::path> item_readmes(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename() == "README.md")
            out.push_back(entry.path());
    return out;
}

/// The main window, started afresh for each test (and by `restart`).
class PlanWindow : public testing::Test {
  public:
    void SetUp() override { start(); }
    void TearDown() override { wintest::close_started_window(window_); }

    void start() {
        std::filesystem::remove(prefs_path());
        std::filesystem::remove(config_dir() / "repos.toml");
        window_ = start_app(std::nullopt, true);
        ASSERT_TRUE(window_);
        wintest::pump();
        AppBorrow app;
        ASSERT_TRUE(app);
        loop_ = loop_windows(*app);
    }
    void restart() {
        TearDown();
        start();
    }

    /// Opens a folder as the repository, as the program's own opening does, and waits until its
    /// items are shown.
    void open(const std::filesystem::path& folder) {
        with_app([&](App& app) {
            open_repository(app, path_to_string(folder));
            ASSERT_TRUE(app.repo);
        });
        ASSERT_TRUE(wintest::wait_for_index());
    }
    /// Opens a repository-relative file in a tab and puts the keyboard focus in the editor.
    void open_document_at(const std::string& path) {
        with_app([&](App& app) { open_document(app, path); });
        SetFocus(control(control::editor));
    }
    /// Selects the item list's rows of the paths, in order, as clicks with Ctrl would, and puts
    /// the focus on the list.
    void select_rows(const std::vector<std::string>& paths) {
        HWND list = control(control::item_list);
        SetFocus(list);
        std::vector<std::string> rows;
        with_app([&](App& app) {
            for (std::size_t i = 0; i < app.item_rows.size(); ++i)
                rows.push_back(app.item_rows.item(i)->path);
        });
        for (const std::string& path : paths)
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i] == path) {
                    LVITEMW state{};
                    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                    state.state = LVIS_SELECTED | LVIS_FOCUSED;
                    SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
                }
        SetFocus(list);
    }
    void command(std::uint16_t id) { SendMessageW(window_, WM_COMMAND, id, 0); }

    template <typename F>
    void with_app(F f) {
        AppBorrow app;
        ASSERT_TRUE(app);
        f(*app);
    }
    HWND control(int id) {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    HWND toolbar() {
        AppBorrow app;
        return app ? app->bars.toolbar : nullptr;
    }
    std::string status_text() { return window_text(control(control::status_message)); }
    /// Runs the program's message loop until `done` holds; false after `ms` milliseconds.
    bool run_until(const std::function<bool()>& done, DWORD ms = 5000) {
        return wintest::run_program_loop(loop_, done, ms);
    }

    testutil::TempDir dir_;
    HWND window_ = nullptr;
    LoopWindows loop_;
};

}  // namespace plan_window
