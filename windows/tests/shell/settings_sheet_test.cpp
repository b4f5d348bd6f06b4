/*
 * Checks the settings dialog at three levels: the functions that turn field texts into values and
 * messages, each page alone in a host window, and the whole property sheet. A page test builds a
 * SettingsFolder, then a SettingsSheetState, then a Page, because the page reads the environment
 * and points to the state. Work such as loading the model list or testing a key ends in a message
 * posted to the page, so a test must pump messages before it can see the result. Applying a page
 * updates the state; preferences then pass from the state through apply_sheet_outcome.
 */
#include "shell/settings_sheet.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "ai/ai_error.h"
#include "base/utf16.h"
#include "plan/prefs.h"
#include "plan/settings.h"
#include "selftest/selftest.h"
#include "shell/app.h"
#include "shell/settings_workers.h"
#include "test_util.h"
#include "win_test_util.h"

namespace fs = std::filesystem;

namespace {

using wintest::pump;

// Prices are dollars for a single token, while the list shows them per million: 0.000003 here
// becomes "$3.00". Fields not set here keep their defaults.
ModelInfo model(std::string id, std::string name, double prompt, double completion) {
    ModelInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.prompt_price = prompt;
    info.completion_price = completion;
    return info;
}

}  // namespace

TEST(SettingsFields, WeightsKeepTheOldValueWhenUnreadableAndFallBackWhenTheyAddUpToNothing) {
    struct Case {
        const char* input;
        const char* output;
        double want_input;
        double want_output;
    };
    // The old weights are 5 and 7. A text counts only as a whole, apart from surrounding spaces,
    // so "1x" is unreadable rather than 1; negative, NaN and infinite values are refused too. The
    // 3 to 1 fallback is decided after these replacements: "0" and "0" give it, but "0" and "-3"
    // become 0 and 7, which is a usable pair.
    const Case cases[] = {
        {"0", "0", 3.0, 1.0},     {"-1", "2", 5.0, 2.0}, {" 2.5 ", "abc", 2.5, 7.0},
        {"nan", "inf", 5.0, 7.0}, {"", "1", 5.0, 1.0},   {"1x", "0.25", 5.0, 0.25},
        {"0", "-3", 0.0, 7.0},
    };
    for (const Case& c : cases) {
        const auto [input, output] = applied_weights(5.0, 7.0, c.input, c.output);
        EXPECT_EQ(input, c.want_input) << c.input << " : " << c.output;
        EXPECT_EQ(output, c.want_output) << c.input << " : " << c.output;
    }
    EXPECT_EQ(format_weight(3.0), "3");
    EXPECT_EQ(format_weight(0.5), "0.5");
    EXPECT_EQ(format_weight(1.25), "1.25");
}

TEST(SettingsFields, TheAppliedModelFollowsTheListThenAutoThenATypedIdWithASlash) {
    struct Case {
        std::optional<std::string> selected;
        bool auto_checked;
        bool box_enabled;
        const char* typed;
        const char* want;
    };
    // The first row has both a selected line and Auto checked, and the selection wins. Without
    // either, the typed id is trimmed and counts only if the box is enabled and the id has a
    // slash; otherwise the configured "old/model" stays.
    const Case cases[] = {
        {"openai/gpt-6.1-sol", true, true, "x/y", "openai/gpt-6.1-sol"},
        {std::nullopt, true, true, "x/y", "auto"},
        {std::nullopt, false, true, "  vendor/model \t", "vendor/model"},
        {std::nullopt, false, true, "no-slash", "old/model"},
        {std::nullopt, false, false, "vendor/model", "old/model"},
        {std::nullopt, false, true, "", "old/model"},
    };
    for (const Case& c : cases) {
        ModelChoiceInput input{c.selected, c.auto_checked, c.box_enabled, c.typed, "old/model"};
        EXPECT_EQ(chosen_model(input), c.want) << c.typed;
    }
}

TEST(SettingsFields, TheInstructionLosesCarriageReturnsAndBlankMeansTheDefault) {
    // Edit controls break lines with a carriage return and a line feed, while the setting holds
    // line feeds alone. The pair is converted and the ends are trimmed, but a carriage return
    // without a line feed, as in "a\rb", is left in place.
    EXPECT_EQ(applied_instruction("  Expand it.\r\nThen ask.\r\n\r\n"), "Expand it.\nThen ask.");
    EXPECT_EQ(applied_instruction(" \r\n\t "), kDefaultExpandInstruction);
    EXPECT_EQ(applied_instruction("a\rb"), "a\rb");
}

TEST(SettingsFields, ModelLinesAndTheSearchAcrossIdsAndNames) {
    const std::vector<ModelInfo> models = {
        model("anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", 0.000003, 0.000015),
        model("openai/gpt-6.1-sol", "GPT 6.1 Sol", 0.000002, 0.000012),
        model("google/gemini", "Gemini", 0.0000001, 0.00000045),
    };
    EXPECT_EQ(model_list_line(models[0]),
              "Claude Sonnet 5.5 — anthropic/claude-sonnet-5.5 — $3.00 / $15.00 per M tokens");
    EXPECT_EQ(model_list_line(models[2]), "Gemini — google/gemini — $0.10 / $0.45 per M tokens");

    const ModelListView all = model_list_view(models, "", "openai/gpt-6.1-sol");
    EXPECT_EQ(all.lines.size(), 3u);
    // These are indices into the model vector, one for each shown line, so a list row can be
    // traced back to its model after filtering.
    EXPECT_EQ(all.shown, (std::vector<std::size_t>{0, 1, 2}));
    // The configured line counts rows of the filtered list, not models. Here both are 1, but in
    // the "google/" search below, model 2 stands on row 0.
    EXPECT_EQ(all.configured_line, 1u);

    const ModelListView by_name = model_list_view(models, "SONNET", "openai/gpt-6.1-sol");
    EXPECT_EQ(by_name.shown, (std::vector<std::size_t>{0}));
    // The configured model exists but the search hides it, so there is no row to select. The
    // search ignores case: "SONNET" matches "Claude Sonnet 5.5".
    EXPECT_FALSE(by_name.configured_line);

    const ModelListView by_id = model_list_view(models, "google/", "google/gemini");
    EXPECT_EQ(by_id.shown, (std::vector<std::size_t>{2}));
    EXPECT_EQ(by_id.configured_line, 0u);

    EXPECT_TRUE(model_list_view(models, "nothing like it", "auto").lines.empty());
}

TEST(SettingsFields, KeyAndModelListTexts) {
    KeyStatus present{"7f3a", "Stored in Windows Credential Manager", true,
                      KeySource::CredentialStore};
    EXPECT_EQ(key_status_text(present), "Stored in Windows Credential Manager · ends in ••••7f3a");
    EXPECT_EQ(key_status_text(KeyStatus{}),
              "No key yet. Get one at https://openrouter.ai/keys and paste it below.");

    // Amounts are rounded to cents, so 12.345 shows as $12.35. An absent limit, as in the next
    // report, is worded as "no credit limit" instead of as an amount, and an empty label gets a
    // placeholder.
    KeyReport limited{"work", 12.345, 0.5, false};
    EXPECT_EQ(key_test_text(limited), "✓ Key works: work · $12.35 credit left · $0.50 used");
    KeyReport open{"", std::nullopt, 3, true};
    EXPECT_EQ(key_test_text(open), "✓ Key works: (no label) · no credit limit · $3.00 used");
    EXPECT_EQ(key_test_failed_text("Bad key."), "✗ Bad key.");
    EXPECT_EQ(model_list_loaded_text(342), "342 models on OpenRouter.");
    EXPECT_EQ(model_list_failed_text("Offline."),
              "Couldn't load OpenRouter's model list: Offline. Type a model id below instead.");
}

TEST(SettingsFields, DefaultViewComboIndices) {
    EXPECT_EQ(view_combo_index("source"), 0);
    EXPECT_EQ(view_combo_index("split"), 1);
    EXPECT_EQ(view_combo_index("preview"), 2);
    // Names are compared with case, and one that isn't known falls back to index 0, the source
    // view.
    EXPECT_EQ(view_combo_index("Preview"), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(view_combo_index(view_from_combo_index(i)), i);
    // CB_ERR is what a combo box returns when nothing is selected. It maps to the default view
    // rather than being used as an index.
    EXPECT_EQ(view_from_combo_index(CB_ERR), "source");
}

// The pages run outside a sheet here: each is created over a host window from its template,
// with a PROPSHEETPAGEW whose parameter is the state, as the sheet would create it.
namespace {

/// Handles messages until `done` or 10 s have passed; whether `done`.
bool pump_until(const std::function<bool()>& done) {
    // The condition is tested after each round of messages, since it is usually a message handler
    // that makes it true. The last test after the loop catches a change made during the final
    // sleep. A timeout gives false and fails nothing by itself, so callers assert the result where
    // they depend on it.
    const ULONGLONG end = GetTickCount64() + 10000;
    while (GetTickCount64() < end) {
        pump();
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

std::string text_of(HWND page, int id) {
    return window_text(GetDlgItem(page, id));
}

// Sends the notification a control would send its parent: the id in the low word, the code in the
// high word and the control's handle as the other parameter. Tests need it because messages such
// as LB_SETCURSEL and BM_SETCHECK change a control without notifying the page.
void command(HWND page, int id, WORD code) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

// BM_SETCHECK neither notifies the page nor clears the other radio buttons of a group, so a test
// that switches radios sets both of them.
void check(HWND page, int id, bool on) {
    SendMessageW(GetDlgItem(page, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool checked(HWND page, int id) {
    return SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Sends PSN_APPLY to one page as the sheet does for OK or Apply. A dialog procedure's own return
// value says only whether it handled the message, so the answer, such as PSNRET_NOERROR, is read
// from DWLP_MSGRESULT.
LRESULT apply(HWND page) {
    NMHDR header{GetParent(page), 0, static_cast<UINT>(PSN_APPLY)};
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    return GetWindowLongPtrW(page, DWLP_MSGRESULT);
}

/// A settings folder of its own, and the scripted service when a script is given.
struct SettingsFolder {
    // Must stay the first member: the initialiser of config reads its path, and members are built
    // in order of declaration. It is also destroyed last, after the environment overrides.
    testutil::TempDir dir;
    testutil::ScopedEnv config{"QUORBEL_CONFIG_DIR", dir.path().string()};
    // Removes a key that the machine running the tests may have in its environment, which would
    // otherwise change the key status texts and the outcome of a key test.
    testutil::ScopedEnv key{"OPENROUTER_API_KEY", std::nullopt};
    std::optional<testutil::ScopedEnv> mock;
    std::optional<testutil::ScopedEnv> service;

    explicit SettingsFolder(std::optional<std::string> script = std::nullopt) {
        if (script) {
            const fs::path path = dir.path() / "script.json";
            testutil::write_file(path, *script);
            // The overrides are optional members rather than locals so that they outlast this
            // constructor and hold while the page's workers run.
            mock.emplace("QUORBEL_AI_MOCK", path.string());
        } else {
            // Nothing listens there: the service is never reached from a test.
            mock.emplace("QUORBEL_AI_MOCK", std::nullopt);
            service.emplace("QUORBEL_OPENROUTER_URL", "http://127.0.0.1:9");
        }
    }
};

std::string script_with_models() {
    return nlohmann::json{{"models", mock_model_list_json()}}.dump();
}

// Owns a page and what it points to. The record holds the address of the caller's state, so the
// state must be declared before the Page and outlive it.
struct Page {
    Window host = wintest::make_host_window(700, 900);
    DialogTemplate page_template;
    PROPSHEETPAGEW record{};
    HWND window = nullptr;

    Page(SettingsSheetState& state, DLGPROC proc) {
        // The template gets a size and a style but no controls. CreateDialogIndirectParamW sends
        // WM_INITDIALOG before it returns, so the page procedure has received the record and the
        // controls can be looked up as soon as the constructor is done.
        page_template = build_dialog_template("Page", 300, 340, WS_CHILD);
        record.dwSize = sizeof(record);
        record.lParam = reinterpret_cast<LPARAM>(&state);
        window = CreateDialogIndirectParamW(module_handle(), page_template.get(), host.get(), proc,
                                            reinterpret_cast<LPARAM>(&record));
    }
    ~Page() {
        // A test may have destroyed the page window already, hence the check. This body runs
        // before the members are destroyed, so the page goes before its host and the record;
        // pumping then handles the messages left in the queue.
        if (IsWindow(window)) DestroyWindow(window);
        pump();
    }
};

}  // namespace

TEST(SettingsAiPage, LoadsTheModelListAndSavesTheChosenModelAndFields) {
    SettingsFolder folder(script_with_models());
    SettingsSheetState state = settings_sheet_state(default_settings(), default_prefs());
    // Set before the page is created, because the page fills its radio buttons and id box from the
    // state at that moment.
    state.model = "openai/gpt-6.1-sol";
    Page page(state, ai_settings_page_proc);
    ASSERT_TRUE(page.window);
    // No messages have been pumped since creation, so the loaded list can't have been delivered
    // yet and the text is certain to be the loading one, however fast the worker is.
    EXPECT_EQ(text_of(page.window, kModelListStatus), "Loading OpenRouter's model list…");
    EXPECT_TRUE(checked(page.window, kSpecificRadio));
    EXPECT_EQ(text_of(page.window, kModelIdEdit), "openai/gpt-6.1-sol");
    EXPECT_EQ(text_of(page.window, kInputWeight), "3");
    EXPECT_EQ(text_of(page.window, kOutputWeight), "1");
    EXPECT_EQ(text_of(page.window, kKeyStatus),
              "No key yet. Get one at https://openrouter.ai/keys and paste it below.");

    // The page fills state.models when it handles the worker's message, so this also tells that
    // the list box and the status line can be examined.
    ASSERT_TRUE(pump_until([&] { return !state.models.empty(); }));
    const HWND list = GetDlgItem(page.window, kModelList);
    EXPECT_EQ(text_of(page.window, kModelListStatus), model_list_loaded_text(state.models.size()));
    // With a list to choose from, the free-text id box is disabled, which also keeps its text from
    // being taken as the model on apply.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page.window, kModelIdEdit)));
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(state.models.size()));
    // The configured model is selected because "Use this model" is set.
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    ASSERT_NE(selected, LB_ERR);
    // A list row is not a model index: the row goes through shown_models to reach state.models.
    EXPECT_EQ(state.models[state.shown_models[selected]].id, "openai/gpt-6.1-sol");

    set_window_text(GetDlgItem(page.window, kSearchEdit), "SONNET 5.5");
    command(page.window, kSearchEdit, EN_CHANGE);
    ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 1);
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    // Puts the radios on Auto first, so that the checks below prove that choosing a line moves
    // them back to the specific model.
    check(page.window, kAutoRadio, true);
    check(page.window, kSpecificRadio, false);
    command(page.window, kModelList, LBN_SELCHANGE);
    EXPECT_TRUE(checked(page.window, kSpecificRadio));
    EXPECT_FALSE(checked(page.window, kAutoRadio));

    // Two zeros add up to nothing, so applying stores 3 and 1, the pair checked below.
    set_window_text(GetDlgItem(page.window, kInputWeight), "0");
    set_window_text(GetDlgItem(page.window, kOutputWeight), "0");
    check(page.window, kWebAccess, false);
    set_window_text(GetDlgItem(page.window, kInstructionEdit), "Grow it.\r\nAsk first.\r\n");
    EXPECT_EQ(apply(page.window), PSNRET_NOERROR);

    // Reads the settings back from the folder's own configuration directory, so the checks cover
    // what was written and not just what the page holds in memory.
    const Settings saved = load_settings();
    EXPECT_EQ(saved.model, "anthropic/claude-sonnet-5.5");
    EXPECT_FALSE(saved.web_access);
    EXPECT_EQ(saved.blend_input_weight, 3.0);
    EXPECT_EQ(saved.blend_output_weight, 1.0);
    EXPECT_EQ(saved.expand_instruction, "Grow it.\nAsk first.");
    EXPECT_TRUE(state.applied);
    EXPECT_EQ(state.model, saved.model);

    // Auto clears the list's selection and is what applies then.
    check(page.window, kSpecificRadio, false);
    check(page.window, kAutoRadio, true);
    command(page.window, kAutoRadio, BN_CLICKED);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
    command(page.window, kResetInstruction, BN_CLICKED);
    EXPECT_EQ(text_of(page.window, kInstructionEdit), kDefaultExpandInstruction);
    // The same page is applied a second time: a page must stay usable after an apply, as with the
    // sheet's Apply button, and the later choice replaces the saved one.
    apply(page.window);
    EXPECT_EQ(load_settings().model, "auto");
    EXPECT_EQ(load_settings().expand_instruction, kDefaultExpandInstruction);
}

TEST(SettingsAiPage, TheAutoExplanationGetsTheLinesItNeeds) {
    SettingsFolder folder;
    SettingsSheetState state = settings_sheet_state(default_settings(), default_prefs());
    Page page(state, ai_settings_page_proc);
    ASSERT_TRUE(page.window);
    HWND rule = GetDlgItem(page.window, kAutoRule);
    const RECT box = client_rect(rule);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(rule, WM_GETFONT, 0, 0));
    // A client rectangle starts at 0,0, so its bottom is the height and its right the width. The
    // text is wrapped at that width and measured in the control's own font, which keeps the check
    // valid at other display scales.
    EXPECT_GE(box.bottom, wrapped_text_height(window_text(rule), font, box.right));
    EXPECT_GE(wintest::window_place(GetDlgItem(page.window, kInstructionHeading)).top,
              wintest::window_place(rule).bottom);
}

TEST(SettingsAiPage, AFailedModelListLeavesAFreeTextModelId) {
    // The script is valid JSON but has no "models", which makes the list fail to load while the
    // service itself is still the scripted one.
    SettingsFolder folder(std::string("{}"));
    SettingsSheetState state = settings_sheet_state(default_settings(), default_prefs());
    state.model = "old/model";
    Page page(state, ai_settings_page_proc);
    ASSERT_TRUE(page.window);
    const std::string prefix = "Couldn't load OpenRouter's model list: ";
    ASSERT_TRUE(
        pump_until([&] { return text_of(page.window, kModelListStatus).starts_with(prefix); }));
    EXPECT_TRUE(
        text_of(page.window, kModelListStatus).ends_with(" Type a model id below instead."));
    const HWND id_box = GetDlgItem(page.window, kModelIdEdit);
    EXPECT_TRUE(IsWindowEnabled(id_box));

    // An id without a slash is not taken, so this apply saves the configured "old/model". The next
    // one is trimmed to "vendor/typed-model" and saved.
    set_window_text(id_box, "no-slash");
    apply(page.window);
    EXPECT_EQ(load_settings().model, "old/model");
    set_window_text(id_box, "  vendor/typed-model ");
    apply(page.window);
    EXPECT_EQ(load_settings().model, "vendor/typed-model");
}

TEST(SettingsAiPage, KeyButtonsReportInTheResultLine) {
    {
        SettingsFolder folder(script_with_models());
        SettingsSheetState state;
        Page page(state, ai_settings_page_proc);
        ASSERT_TRUE(page.window);
        command(page.window, kTestKey, BN_CLICKED);
        // Seen before any pumping: the click itself sets this text, and the worker's answer can
        // replace it only once messages are handled.
        EXPECT_EQ(text_of(page.window, kKeyResult), "Testing…");
        ASSERT_TRUE(pump_until([&] { return text_of(page.window, kKeyResult) != "Testing…"; }));
        EXPECT_EQ(text_of(page.window, kKeyResult),
                  "✓ Key works: mock key · $10.00 credit left · $0.00 used");
    }
    {
        // No stored key (the store is off in tests) and none in the environment.
        SettingsFolder folder;
        SettingsSheetState state;
        Page page(state, ai_settings_page_proc);
        ASSERT_TRUE(page.window);
        command(page.window, kTestKey, BN_CLICKED);
        ASSERT_TRUE(pump_until([&] { return text_of(page.window, kKeyResult) != "Testing…"; }));
        EXPECT_EQ(text_of(page.window, kKeyResult), "✗ " + no_key_error().message());

        // Saving without a credential store fails in the page, and the typed key stays put
        // and is not shown.
        set_window_text(GetDlgItem(page.window, kKeyEdit), "sk-or-zq7x9w");
        command(page.window, kSaveKey, BN_CLICKED);
        const std::string result = text_of(page.window, kKeyResult);
        EXPECT_NE(result, "Saved.");
        EXPECT_FALSE(result.empty());
        // Looks for the tail of the typed key alone, so that a message quoting just the end of the
        // key would fail as well.
        EXPECT_EQ(result.find("zq7x9w"), std::string::npos);
        EXPECT_EQ(text_of(page.window, kKeyStatus),
                  "No key yet. Get one at https://openrouter.ai/keys and paste it below.");
        EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(page.window, kKeyEdit), GWL_STYLE) & ES_PASSWORD);
    }
}

TEST(SettingsAiPage, RemovingTheKeyAsksFirst) {
    SettingsFolder folder;
    SettingsSheetState state;
    Page page(state, ai_settings_page_proc);
    ASSERT_TRUE(page.window);
    {
        // The driver must exist before the button is pressed: the confirmation is modal, so
        // command returns only after the driver has closed the box.
        wintest::DialogDriver driver([](HWND box) { SendMessageW(box, WM_COMMAND, IDCANCEL, 0); });
        command(page.window, kRemoveKey, BN_CLICKED);
        EXPECT_TRUE(driver.acted());
    }
    // Cancelling leaves the result line empty, which shows that no removal was tried.
    EXPECT_EQ(text_of(page.window, kKeyResult), "");
    {
        wintest::DialogDriver driver([](HWND box) { SendMessageW(box, WM_COMMAND, IDOK, 0); });
        command(page.window, kRemoveKey, BN_CLICKED);
        EXPECT_TRUE(driver.acted());
    }
    // Without a credential store in tests the removal reports the store's message.
    const auto removed = remove_api_key();
    EXPECT_EQ(text_of(page.window, kKeyResult),
              removed ? std::string("Removed.") : removed.error().message);
}

TEST(SettingsAiPage, ResultsForAClosedPageAreFreedNotDelivered) {
    SettingsFolder folder;
    SettingsSheetState state;
    auto page = std::make_unique<Page>(state, ai_settings_page_proc);
    const HWND window = page->window;
    ASSERT_TRUE(window);
    // The result is posted but not pumped, so it is still in the queue when the window is
    // destroyed, as when a user closes the sheet during a key test.
    EXPECT_TRUE(post_worker_result(window, KeyTested{std::unexpected(std::string("late"))}));
    DestroyWindow(window);
    MSG msg;
    // No window is named, so the whole thread's queue is searched for worker results. PM_NOREMOVE
    // leaves the queue as it is.
    EXPECT_FALSE(
        PeekMessageW(&msg, nullptr, kWorkerResultMessage, kWorkerResultMessage, PM_NOREMOVE));
    // Posting to a window that no longer exists reports false, which tells the worker that its
    // result was not handed over.
    EXPECT_FALSE(post_worker_result(window, KeyTested{std::unexpected(std::string("later"))}));
    // The destructor finds the window gone and skips destroying it; the host is still there to be
    // released.
    page.reset();
}

TEST(SettingsGeneralPage, ShowsAndAppliesThePreferences) {
    SettingsFolder folder;
    Prefs prefs = default_prefs();
    prefs.view = "split";
    prefs.reopen_last_repo = false;
    SettingsSheetState state = settings_sheet_state(default_settings(), prefs);
    Page page(state, general_settings_page_proc);
    ASSERT_TRUE(page.window);
    EXPECT_FALSE(checked(page.window, 200));
    const HWND combo = GetDlgItem(page.window, 201);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
    // Index 1 is "split", from the preferences given to the state.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);

    check(page.window, 200, true);
    // Neither this nor the check box change notifies the page, so the values must be read from the
    // controls when the page is applied.
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(apply(page.window), PSNRET_NOERROR);
    EXPECT_TRUE(state.applied);
    EXPECT_TRUE(state.reopen_last_repo);
    EXPECT_EQ(state.view, "preview");

    // In UI-test mode the outcome changes the preferences but writes no file.
    Prefs after = prefs;
    // The last argument is the UI-test mode. The call with false below does write, and loading the
    // file must give back equal preferences.
    apply_sheet_outcome(state, after, true);
    EXPECT_EQ(after.view, "preview");
    EXPECT_TRUE(after.reopen_last_repo);
    EXPECT_FALSE(fs::exists(prefs_path()));
    apply_sheet_outcome(state, after, false);
    EXPECT_EQ(load_prefs(), after);

    // This state was never applied, as after Cancel. Even with writing allowed, its outcome leaves
    // the preferences as they were.
    SettingsSheetState cancelled = settings_sheet_state(default_settings(), prefs);
    Prefs untouched = prefs;
    apply_sheet_outcome(cancelled, untouched, false);
    EXPECT_EQ(untouched, prefs);
}

TEST(SettingsSheetUi, OkOnAModelessSheetAppliesTheCreatedPages) {
    SettingsFolder folder(script_with_models());
    Window host = wintest::make_host_window();
    SettingsSheetState state = settings_sheet_state(default_settings(), default_prefs());
    SettingsSheet sheet;
    prepare_settings_sheet(sheet, host.get(), state, true);
    // A modeless sheet returns its window handle at once instead of waiting for the user, so the
    // test can go on and send it messages. The sheet and the state must live as long as that
    // window.
    const auto window = reinterpret_cast<HWND>(PropertySheetW(&sheet.header));
    ASSERT_TRUE(window);
    EXPECT_EQ(window_text(window), "Settings");
    // PSM_INDEXTOHWND gives null for a page that has not been created. The first page is, since it
    // is the one shown at the start.
    const HWND ai = reinterpret_cast<HWND>(SendMessageW(window, PSM_INDEXTOHWND, 0, 0));
    ASSERT_TRUE(ai);
    ASSERT_TRUE(pump_until([&] { return !state.models.empty(); }));
    // The sheet is large enough for the page's rightmost and lowest controls.
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(window, PSM_GETTABCONTROL, 0, 0));
    RECT display = wintest::window_place(tab);
    // With FALSE, the tab control turns its own rectangle into the area left for pages inside its
    // tabs and borders. The controls are mapped to the sheet's client coordinates below so that
    // the two can be compared.
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    for (int id : {kRemoveKey, kResetInstruction}) {
        RECT place{};
        GetWindowRect(GetDlgItem(ai, id), &place);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_LE(place.right, display.right) << id;
        EXPECT_LE(place.bottom, display.bottom) << id;
    }
    set_window_text(GetDlgItem(ai, kInputWeight), "2");
    SendMessageW(window, PSM_PRESSBUTTON, PSBTN_OK, 0);
    pump_until([&] { return state.applied; });
    EXPECT_TRUE(state.applied);
    EXPECT_EQ(load_settings().blend_input_weight, 2.0);
    // OK doesn't destroy a modeless sheet by itself; that is left to whoever created it. The
    // state, the sheet and the host are still alive here.
    if (IsWindow(window)) DestroyWindow(window);
    pump();
}

TEST(SettingsSheetUi, TheModalSheetInUiTestModeWritesTheSettingsButNotThePreferences) {
    SettingsFolder folder(script_with_models());
    const HWND main = start_app(std::nullopt, true);
    ASSERT_TRUE(main);
    pump();
    {
        // Cancel saves nothing.
        wintest::DialogDriver driver(
            [](HWND sheet) { SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0); });
        AppBorrow app;
        ASSERT_TRUE(app);
        show_settings(*app);
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.timed_out());
    }
    EXPECT_FALSE(fs::exists(folder.dir.path() / "config.toml"));
    {
        wintest::DialogDriver driver([](HWND sheet) {
            const HWND general = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 1, 0));
            // The sheet creates a page when it is first shown. Selecting the general page makes it
            // exist, so that OK applies it as well and the check for an absent preferences file
            // covers it.
            if (!general) SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
            SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        });
        AppBorrow app;
        ASSERT_TRUE(app);
        show_settings(*app);
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.timed_out());
        EXPECT_EQ(app->prefs.view, "source");
    }
    // The settings file is written in UI-test mode too; the preferences are changed in memory
    // alone.
    EXPECT_TRUE(fs::exists(folder.dir.path() / "config.toml"));
    EXPECT_FALSE(fs::exists(prefs_path()));
    DestroyWindow(main);
    pump();
    MSG msg;
    // A quit message posted as the main window closes would stay in this thread's queue and end
    // the next message loop, so it is taken out. If there is none, the call does nothing.
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}
