// The windows as they open at the display scale this run has (tools/test runs this suite at 96,
// 144 and 192 dpi): every shown control inside its parent and the work area, no label cut, and
// a screenshot of each for looking at (QUORBEL_SCREENSHOT_DIR).
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "assistant/assistant_questions.h"
#include "assistant/review.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "selftest/selftest.h"
#include "shell/app.h"
#include "state/commands.h"
#include "state/control_table.h"
#include "state/ui_events.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/docs.h"
#include "views/index_jobs.h"
#include "views/item_view.h"
#include "views/preview.h"
#include "win_test_util.h"

namespace {

using wintest::pump;

std::string item(const std::string& id, const std::string& type, const std::string& title) {
    return "---\nid: " + id + "\ntype: " + type + "\ntitle: " + title +
           "\nstatus: open\npriority: high\ncreated: 2026-01-02\n---\n\n# " + title +
           "\n\nA paragraph of the item's body.\n\n- [ ] first step\n- [x] second step\n";
}

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string describe(HWND window) {
    return wintest::class_name(window) + " " + std::to_string(GetDlgCtrlID(window)) + " \"" +
           window_text(window) + "\"";
}

// The screen rectangle of a window's client area.
RECT client_on_screen(HWND window) {
    RECT r = client_rect(window);
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The text a control shows, without the access-key marks of buttons and statics.
std::string shown_text(HWND window) {
    std::string text = window_text(window);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// What is wrong with the shown controls under `root`: one outside its parent's client area
// (unless that parent scrolls), or a label whose text needs more room than it has.
std::vector<std::string> layout_faults(HWND root) {
    std::vector<std::string> faults;
    const int pad = scale_px(4);
    for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        RECT r{};
        GetWindowRect(child, &r);
        if (r.right <= r.left || r.bottom <= r.top) continue;
        const bool scrolls = GetWindowLongW(root, GWL_STYLE) & WS_VSCROLL;
        if (!scrolls && !inside(r, client_on_screen(root)))
            faults.push_back("outside its parent: " + describe(child));
        const std::string cls = wintest::class_name(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const std::string text = shown_text(child);
        if (!text.empty() && (cls == "Static" || cls == "Button")) {
            const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            const int line = font_line_height(font);
            const int type = style & BS_TYPEMASK;
            const bool group_box = cls == "Button" && type == BS_GROUPBOX;
            const bool check =
                cls == "Button" && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON ||
                                    type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
            const int room = (r.right - r.left) - (check ? scale_px(18) : 0) -
                             (cls == "Button" && !group_box && !check ? pad : 0);
            const bool one_line = (r.bottom - r.top) < 2 * line;
            if (one_line && text.find('\n') == std::string::npos && text_width(text, font) > room)
                faults.push_back("cut: " + describe(child));
            if (line > r.bottom - r.top && !group_box)
                faults.push_back("too low for its font: " + describe(child));
        }
        const auto inner = layout_faults(child);
        faults.insert(faults.end(), inner.begin(), inner.end());
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

void expect_in_work_area(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    const LayoutRect area = work_area_of(window);
    const RECT a{area.x, area.y, area.x + area.width, area.y + area.height};
    EXPECT_TRUE(inside(r, a)) << describe(window) << " at " << r.left << "," << r.top << " "
                              << r.right << "," << r.bottom << " in " << a.right << "x" << a.bottom;
}

// The Windows path of a file named by its Unix path.
std::filesystem::path unix_path_file(const std::string& path) {
    return std::filesystem::path("Z:" + path);
}

// A screenshot of the screen, named for what it shows and the DPI, when the run keeps them.
void screenshot(const std::string& name) {
    const char* folder = std::getenv("QUORBEL_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    pump(200);
    const std::string path =
        std::string(folder) + "/" + name + "-" + std::to_string(theme_dpi()) + ".png";
    std::wstring command = L"Z:\\usr\\bin\\import -window root " + widen(path);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, 20000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine hands the program to the system and returns at once: wait for the file itself.
    std::error_code error;
    std::uintmax_t last = 0;
    for (int i = 0; i < 100; ++i) {
        Sleep(100);
        const std::uintmax_t size = std::filesystem::file_size(unix_path_file(path), error);
        if (!error && size > 0 && size == last) break;
        last = error ? 0 : size;
    }
}

class ScaledLayout : public testing::Test {
  protected:
    void SetUp() override {
        testutil::write_file(dir_ / ".plans/features/FEAT-brave-otter-7K2M-login.md",
                             item("FEAT-brave-otter-7K2M", "feature", "Login page"));
        testutil::write_file(dir_ / ".plans/bugs/BUG-red-fox-4MNP-crash.md",
                             item("BUG-red-fox-4MNP", "bug", "Crash on save"));
        testutil::write_file(dir_ / "spec.md", "# Shop\n");
        testutil::write_file(dir_ / "script.json",
                             nlohmann::json{{"models", mock_model_list_json()}}.dump());
        std::filesystem::remove(prefs_path());
        window_ = start_app(dir_.path().string(), true);
        ASSERT_TRUE(window_);
        SetForegroundWindow(window_);
        SendMessageW(window_, WM_COMMAND, command::assistant, 0);
        // The items are read on a thread of their own; the window takes messages meanwhile.
        for (int i = 0; i < 400; ++i) {
            if (AppBorrow app; app && !app->item_rows.empty()) break;
            wintest::pump(25);
        }
        AppBorrow app;
        ASSERT_FALSE(app->item_rows.empty());
        open_document(*app, app->item_rows.item(0)->path);
    }
    void TearDown() override { wintest::close_started_window(window_); }
    HWND control(int id) const {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }

    testutil::TempDir dir_;
    // The scripted provider, so that the assistant runs and the model list loads.
    testutil::ScopedEnv mock_{"QUORBEL_AI_MOCK", (dir_ / "script.json").string()};
    HWND window_ = nullptr;
};

TEST_F(ScaledLayout, MainWindowWithAnItemAndTheAssistant) {
    pump(100);
    expect_in_work_area(window_);
    RECT r{};
    GetWindowRect(window_, &r);
    const LayoutRect area = work_area_of(window_);
    EXPECT_EQ(r.right - r.left, std::min(scale_px(1400), area.width));
    EXPECT_EQ(r.bottom - r.top, std::min(scale_px(900), area.height));
    EXPECT_GE(client_rect(control(control::assistant_panel)).right, scale_px(280));
    EXPECT_EQ(joined(layout_faults(window_)), "");
    screenshot("main-window");
}

TEST_F(ScaledLayout, TheStatusBarHoldsItsLongestTextsAtTheLeastWindowSize) {
    // Asked for less than the least size, the window takes the least it allows.
    SetWindowPos(window_, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump(100);
    set_window_text(control(control::status_message), index_progress_text(10000, 10000));
    set_window_text(control(control::preview_status), diagram_status_text("12"));
    set_window_text(control(control::item_count), item_count_text(10000, ItemFilter::All));
    EXPECT_EQ(joined(layout_faults(control(control::status_bar))), "");
}

TEST_F(ScaledLayout, QuestionBlocks) {
    {
        AppBorrow app;
        show_questions(*app,
                       {{"Which login methods should the page offer?",
                         {"Password only", "Password and passkey", "Single sign-on"}},
                        {"Ship it behind a flag?", {"Yes", "No"}}},
                       3);
    }
    pump(100);
    EXPECT_EQ(joined(layout_faults(control(control::assistant_panel))), "");
    screenshot("question-blocks");
}

TEST_F(ScaledLayout, SettingsSheet) {
    std::vector<std::string> faults;
    {
        wintest::DialogDriver driver([&](HWND sheet) {
            expect_in_work_area(sheet);
            for (int page = 0; page < 2; ++page) {
                SendMessageW(sheet, PSM_SETCURSEL, page, 0);
                pump(50);
                // A page that scrolls may hold controls below its edge.
                const auto found = layout_faults(sheet);
                faults.insert(faults.end(), found.begin(), found.end());
                screenshot(page == 0 ? "settings-ai" : "settings-general");
            }
            PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
        });
        SendMessageW(window_, WM_COMMAND, command::settings, 0);
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(joined(faults), "");
}

// On a screen too low for the AI page (tools/test also runs this at 192 dpi on 1920 x 1200) the
// page scrolls; either way its last button can be brought into view.
TEST_F(ScaledLayout, SettingsSheetFitsAndItsLastButtonComesIntoView) {
    bool reset_shown = false;
    bool scrolls = false;
    {
        wintest::DialogDriver driver([&](HWND sheet) {
            expect_in_work_area(sheet);
            HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            scrolls = GetWindowLongW(page, GWL_STYLE) & WS_VSCROLL;
            HWND reset = GetDlgItem(page, 121);
            SetFocus(reset);
            pump(50);
            RECT r{};
            GetWindowRect(reset, &r);
            reset_shown = inside(r, client_on_screen(page));
            screenshot(scrolls ? "settings-scrolled" : "settings-focused");
            PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
        });
        SendMessageW(window_, WM_COMMAND, command::settings, 0);
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_TRUE(reset_shown) << (scrolls ? "scrolling page" : "page without a scroll bar");
}

TEST_F(ScaledLayout, ReviewDialogOverASmallWindowNearTheEdge) {
    const LayoutRect area = work_area_of(window_);
    SetWindowPos(window_, nullptr, area.x, area.y, scale_px(900), scale_px(560),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ReviewFile file;
    file.path = ".plans/features/FEAT-brave-otter-7K2M-login.md";
    ReviewHunk hunk;
    hunk.header = "@@ -8,3 +8,4 @@";
    hunk.lines = {{' ', "- [ ] first step"}, {'+', "- [ ] a new step"}};
    file.hunks = {hunk};
    ASSERT_TRUE(open_review_dialog(window_, {file}));
    pump(100);
    HWND dialog = review_dialog_window();
    ASSERT_TRUE(dialog);
    expect_in_work_area(dialog);
    EXPECT_EQ(joined(layout_faults(dialog)), "");
    screenshot("review-dialog");
    close_review_dialog(std::nullopt);
    while (pop_ui_event()) {
    }
}

}  // namespace
