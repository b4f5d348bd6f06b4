/*
 * Checks attachment handling in two layers. The first tests call functions that turn entries,
 * paths and sizes into texts, links and yes-or-no decisions, mostly from tables of cases. The rest
 * start the real main window on a temporary repository, but replace the hooks through which the
 * page reaches the open document with fakes that count saves, edits and reveals. Those tests send
 * button, key, paste and drop input, then compare the status line, the list, the editor and the
 * files on disk. Modal boxes need their driver in place before the call that opens them.
 */
#include "views/attachments.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <filesystem>

#include "base/utf16.h"
#include "plan/item_list.h"
#include "plan/prefs.h"
#include "shell/app.h"
#include "state/control_table.h"
#include "test_util.h"
#include "views/clipboard.h"
#include "win_test_util.h"

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

namespace {

// An unknown id falls back to the first row, so a wrong id shows up as a wrong text in the failing
// test. The table must have at least one row.
const AttachKindRow& kind_row(int id) {
    for (const AttachKindRow& row : attach_kind_rows())
        if (row.id == id) return row;
    return attach_kind_rows()[0];
}

// Size, date and description keep their defaults; the row test below relies on them showing as "0
// B" and two empty cells.
AttachmentEntry entry(std::string file, AttachmentKind kind) {
    AttachmentEntry e;
    e.file = std::move(file);
    e.kind = kind;
    return e;
}

}  // namespace

TEST(AttachmentTexts, SizesReadInBytesKilobytesAndMegabytes) {
    // The unit is picked before rounding: 1,048,575 bytes is one short of a megabyte, so it stays
    // in KB and 1023.999 rounds to "1024.0 KB". Megabytes are the largest unit here, so
    // 5,000,000,000 / 1,048,576 gives "4768.4 MB".
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 B"},
                                                           {1023, "1023 B"},
                                                           {1024, "1.0 KB"},
                                                           {1536, "1.5 KB"},
                                                           {1'048'575, "1024.0 KB"},
                                                           {1'048'576, "1.0 MB"},
                                                           {52'428'800, "50.0 MB"},
                                                           {5'000'000'000, "4768.4 MB"}};
    for (const auto& [size, text] : cases) EXPECT_EQ(attachment_size_text(size), text) << size;
}

TEST(AttachmentTexts, RowsShowTheNameKindSizeDateAndDescription) {
    AttachmentEntry e = entry("images/diagrams/flow.png", AttachmentKind::Image);
    e.size = 2048;
    e.added = "2026-04-02";
    e.description = "The flow";
    // The cells follow the order of the list's columns. The first cell holds the file name alone,
    // without the folders in front of it.
    EXPECT_EQ(attachment_row_texts(e), (std::array<std::string, 5>{"flow.png", "Image", "2.0 KB",
                                                                   "2026-04-02", "The flow"}));
    EXPECT_EQ(attachment_row_texts(entry("notes", AttachmentKind::Other)),
              (std::array<std::string, 5>{"notes", "Other", "0 B", "", ""}));
    const std::pair<AttachmentKind, const char*> labels[] = {
        {AttachmentKind::Image, "Image"},     {AttachmentKind::Word, "Word"},
        {AttachmentKind::Excel, "Excel"},     {AttachmentKind::Powerpoint, "PowerPoint"},
        {AttachmentKind::Pdf, "PDF"},         {AttachmentKind::Markdown, "Markdown"},
        {AttachmentKind::Archive, "Archive"}, {AttachmentKind::Text, "Text"},
        {AttachmentKind::Log, "Log"},         {AttachmentKind::Other, "Other"}};
    for (const auto& [kind, label] : labels) EXPECT_EQ(attachment_kind_label(kind), label);
}

TEST(AttachmentTexts, OnlyAddWorksWithoutASelection) {
    // The seven buttons have consecutive ids, and 151, the Add button, is the one that needs no
    // selected row.
    for (int id = 151; id <= 157; ++id) {
        EXPECT_TRUE(attachment_button_enabled(id, true)) << id;
        EXPECT_EQ(attachment_button_enabled(id, false), id == 151) << id;
    }
    using E = AttachmentMenuEntry;
    // The part after the tab is shown by a Windows menu as the right-aligned shortcut. Paste has a
    // menu id outside the button range.
    EXPECT_EQ(attachment_menu_entries(false),
              (std::vector<E>{{151, "Add…"}, {9101, "Paste\tCtrl+V"}}));
    // With a selection, the commands that act on it come first. The entry with id 0 and no text
    // divides them from the two that work without one.
    EXPECT_EQ(attachment_menu_entries(true), (std::vector<E>{{152, "Open"},
                                                             {153, "Reveal in Explorer"},
                                                             {154, "Insert Link"},
                                                             {155, "Edit Description"},
                                                             {156, "Rename"},
                                                             {157, "Remove"},
                                                             {0, ""},
                                                             {151, "Add…"},
                                                             {9101, "Paste\tCtrl+V"}}));
}

TEST(AttachmentTexts, InsertedLinksEscapeSpacesAndPointIntoSpecAssets) {
    const AttachmentEntry notes = entry("attachments/my notes.txt", AttachmentKind::Text);
    const AttachmentEntry shot = entry("images/a b.png", AttachmentKind::Image);
    // The label keeps the blank, while the target has it as %20, since a bare blank would end a
    // Markdown link target. The flag adds spec-assets/ in front for documents whose attachments
    // live in that folder.
    EXPECT_EQ(attachment_link_text(notes, false), "[my notes.txt](attachments/my%20notes.txt)");
    EXPECT_EQ(attachment_link_text(notes, true),
              "[my notes.txt](spec-assets/attachments/my%20notes.txt)");
    // A picture becomes an image link with an empty description, so it shows in the preview
    // instead of as a name to click.
    EXPECT_EQ(attachment_link_text(shot, false), "![](images/a%20b.png)");
    EXPECT_EQ(attachment_link_text(shot, true), "![](spec-assets/images/a%20b.png)");
}

TEST(AttachmentTexts, RemoveWarnsWhileTheDocumentStillLinksTheFile) {
    // A link counts with a plain or an escaped blank, and with a title after the path. The match
    // must end where the path ends, so "run log.txt.bak" isn't taken for "run log.txt", and the
    // path in running text isn't a link.
    const std::pair<const char*, bool> cases[] = {
        {"See [log](attachments/run log.txt).", true},
        {"See [log](attachments/run log.txt \"the run\").", true},
        {"See [log](attachments/run%20log.txt).", true},
        {"See [log](attachments/run log.txt.bak).", false},
        {"attachments/run log.txt is mentioned, not linked", false},
        {"", false}};
    for (const auto& [text, linked] : cases)
        EXPECT_EQ(attachment_still_linked(text, "attachments/run log.txt"), linked) << text;

    // The second argument adds the warning about the broken link; the third picks the document
    // named in it, spec.md instead of README.md.
    EXPECT_EQ(remove_attachment_question("run.txt", false, false),
              "Remove “run.txt”? The file is deleted from the item's folder.");
    EXPECT_EQ(remove_attachment_question("run.txt", true, false),
              "Remove “run.txt”? The file is deleted from the item's folder.\n\nREADME.md still "
              "links to it; that link will break.");
    EXPECT_EQ(remove_attachment_question("run.txt", true, true),
              "Remove “run.txt”? The file is deleted from the item's folder.\n\nspec.md still "
              "links to it; that link will break.");
}

TEST(AttachmentTexts, UsualTypesGoByTheLastExtensionInAnyCase) {
    // Just the part after the last dot of the file name counts. "backup.tar.gz" is judged as gz,
    // the dot in "C:\dir.d\file" belongs to the folder, and a name that ends in a dot has no
    // extension to go by.
    const std::pair<const char*, bool> cases[] = {{"C:\\shots\\Login.PNG", true},
                                                  {"/tmp/report.pdf", true},
                                                  {"notes.markdown", true},
                                                  {"data.toml", true},
                                                  {"setup.exe", false},
                                                  {"README", false},
                                                  {"backup.tar.gz", false},
                                                  {"C:\\dir.d\\file", false},
                                                  {"trailing.", false}};
    for (const auto& [path, usual] : cases)
        EXPECT_EQ(is_usual_attachment_type(path), usual) << path;
    EXPECT_EQ(added_attachments_status(1), "Added 1 attachment.");
    EXPECT_EQ(added_attachments_status(2), "Added 2 attachments.");
}

TEST(AttachActions, DialogTextsAndStatusFollowTheKind) {
    // The same extensions are written twice: with commas for people to read, and with semicolons
    // because the Windows file dialog separates its patterns that way.
    EXPECT_EQ(attach_filter_name(kind_row(control::attach_pdf)), "PDF documents (*.pdf)");
    EXPECT_EQ(attach_filter_pattern(kind_row(control::attach_pdf)), "*.pdf");
    EXPECT_EQ(attach_filter_name(kind_row(control::attach_zip)),
              "Archives (*.zip, *.gz, *.tgz, *.tar, *.7z, *.rar, *.bz2, *.xz, *.zst)");
    EXPECT_EQ(attach_filter_pattern(kind_row(control::attach_zip)),
              "*.zip;*.gz;*.tgz;*.tar;*.7z;*.rar;*.bz2;*.xz;*.zst");
    // Pictures go to images/ and other kinds such as logs to attachments/; the flag puts
    // spec-assets/ in front, as it does for links.
    EXPECT_EQ(attach_destination(kind_row(control::attach_image), false), "images/");
    EXPECT_EQ(attach_destination(kind_row(control::attach_image), true), "spec-assets/images/");
    EXPECT_EQ(attach_destination(kind_row(control::attach_log), false), "attachments/");
    EXPECT_EQ(attach_dialog_note("attachments/", "BUG-brave-otter-7K2M"),
              "Copied to attachments/ in BUG-brave-otter-7K2M so the assistant and coding agents "
              "can read them.");
    // The flag chooses the noun, images or files, and the count chooses singular or plural.
    EXPECT_EQ(attached_status(2, true, "images/"), "Attached 2 images to images/.");
    EXPECT_EQ(attached_status(2, true, "spec-assets/images/"),
              "Attached 2 images to spec-assets/images/.");
    EXPECT_EQ(attached_status(1, false, "attachments/"), "Attached 1 file to attachments/.");
}

TEST(AttachActions, RefusalsNameTheFileAndRoundTheSizeUp) {
    struct Case {
        AttachCandidate candidate;
        // Empty means that the file may be attached.
        std::optional<std::string> refusal;
    };
    // The limit is 50 × 1,048,576 = 52,428,800 bytes and is itself allowed. One byte more is
    // refused and rounded up to 51 MB, because "50 MB" would contradict the sentence around it. An
    // exact 60 MB stays 60. For a folder or a read error the size plays no part in the text.
    const Case cases[] = {
        {{"small.txt", std::nullopt, false, 10}, std::nullopt},
        {{"edge.bin", std::nullopt, false, 52'428'800}, std::nullopt},
        {{"big.bin", std::nullopt, false, 52'428'801},
         "big.bin is 51 MB; files over 50 MB aren't attached. Keep large files outside the repo "
         "and link to them."},
        {{"huge.iso", std::nullopt, false, 60 * 1'048'576},
         "huge.iso is 60 MB; files over 50 MB aren't attached. Keep large files outside the repo "
         "and link to them."},
        {{"src", std::nullopt, true, 0}, "src is a folder. Zip it first, then use Attach Zip."},
        {{"gone.txt", "Access is denied. (os error 5)", false, 0},
         "gone.txt: Access is denied. (os error 5)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attach_refusal(c.candidate), c.refusal) << c.candidate.name;

    // From here on real files are examined, where the cases above used candidates built by hand.
    TempDir dir;
    write_file(dir / "a.txt", "12345");
    fs::create_directories(dir / "folder");
    const AttachCandidate file = attach_candidate(path_to_string(dir / "a.txt"));
    EXPECT_EQ(file.name, "a.txt");
    EXPECT_EQ(file.size, 5u);
    EXPECT_FALSE(file.is_folder);
    EXPECT_FALSE(file.error);
    EXPECT_TRUE(attach_candidate(path_to_string(dir / "folder")).is_folder);
    // The name is filled in even though the file can't be read, so the refusal can say which file
    // it means.
    const AttachCandidate missing = attach_candidate(path_to_string(dir / "missing.txt"));
    EXPECT_EQ(missing.name, "missing.txt");
    EXPECT_TRUE(missing.error);
}

TEST(AttachActions, LinksGoUnderTheAttachmentsSectionAndPicturesAtTheEnd) {
    struct Case {
        // Printed when a case fails, to tell which rule broke.
        const char* name;
        const char* text;
        // Files are given as finished links without a bullet; the merge adds "- " in front. Images
        // are put in unchanged, as paragraphs of their own.
        std::vector<std::string> files;
        std::vector<std::string> images;
        const char* expected;
    };
    // The section starts at a second-level Attachments heading, in any case, and runs to the next
    // heading of level one or two, so "### Old" stays inside. New bullets follow the last bullet
    // there. In a section without bullets, a blank line and the bullets go right below the
    // heading, ahead of blank lines that were already there. A text that ends in a line end has an
    // empty last line: "# T\n" gains a blank line and then the picture, which makes three line
    // ends in a row.
    const Case cases[] = {
        {"a new section at the end",
         "# Login\nBody",
         {"[a](attachments/a)"},
         {},
         "# Login\nBody\n\n## Attachments\n\n- [a](attachments/a)"},
        {"after the last bullet, before the next heading",
         "# Login\n\n## Attachments\n\n- [a](x/a)\n\n## Notes\ntext",
         {"[b](x/b)", "[c](x/c)"},
         {},
         "# Login\n\n## Attachments\n\n- [a](x/a)\n- [b](x/b)\n- [c](x/c)\n\n## Notes\ntext"},
        {"found in capitals and with blanks around it",
         "  ## ATTACHMENTS  \n- [a](x/a)\n",
         {"[b](x/b)"},
         {},
         "  ## ATTACHMENTS  \n- [a](x/a)\n- [b](x/b)\n"},
        {"a third-level heading isn't the section",
         "# T\n### Attachments\n- old",
         {"[b](x/b)"},
         {},
         "# T\n### Attachments\n- old\n\n## Attachments\n\n- [b](x/b)"},
        {"deeper headings stay inside the section",
         "## Attachments\n- a\n### Old\n- b\n# Top",
         {"c"},
         {},
         "## Attachments\n- a\n### Old\n- b\n- c\n# Top"},
        {"an empty section gets a blank line first",
         "## Attachments\n## Next",
         {"a"},
         {},
         "## Attachments\n\n- a\n## Next"},
        {"a blank-only section too",
         "## Attachments\n\n\n## Next",
         {"a"},
         {},
         "## Attachments\n\n- a\n\n\n## Next"},
        {"pictures at the end after a blank line",
         "# T\n## Attachments\n- a",
         {},
         {"![](images/p.png)"},
         "# T\n## Attachments\n- a\n\n![](images/p.png)"},
        {"files and pictures",
         "# T",
         {"f"},
         {"i1", "i2"},
         "# T\n\n## Attachments\n\n- f\n\ni1\n\ni2"},
        {"a final line end is a last empty line", "# T\n", {}, {"i"}, "# T\n\n\ni"},
        {"an empty text", "", {"f"}, {"i"}, "## Attachments\n\n- f\n\ni"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_attachment_links(c.text, c.files, c.images), c.expected) << c.name;
}

TEST(AttachActions, LinksGoToTheCaretOnlyRightAfterTyping) {
    Window host = wintest::make_host_window();
    // The handles merely have to be equal or different here: the host window plays the editor and
    // the desktop window plays some other control that had the focus.
    HWND button = host.get();
    HWND other = GetDesktopWindow();
    // Three things must hold together: the focus was in the editor, the flag is set, and the view
    // shows the source. The later lines break one of them at a time.
    EXPECT_TRUE(attach_inserts_at_caret(button, button, true, ViewMode::Source));
    EXPECT_TRUE(attach_inserts_at_caret(button, button, true, ViewMode::Split));
    EXPECT_FALSE(attach_inserts_at_caret(button, button, true, ViewMode::Preview));
    EXPECT_FALSE(attach_inserts_at_caret(button, button, false, ViewMode::Source));
    EXPECT_FALSE(attach_inserts_at_caret(other, button, true, ViewMode::Source));
    EXPECT_FALSE(attach_inserts_at_caret(nullptr, button, true, ViewMode::Source));
}

// ---- The page and the attach actions in the main window ----

namespace {

// This item has a folder of its own and can hold attachments; the one below is a single file and
// has to be converted first.
constexpr const char* kItem = ".plans/features/FEAT-0001-login/README.md";
constexpr const char* kSingle = ".plans/features/FEAT-0002-old.md";

using wintest::pump;

// What the hooks see and count; one fixture at a time.
struct FakeDocuments {
    // Empty means that no document is open.
    std::optional<AttachDocument> current;
    // The hooks raise these counters and do nothing else, so a test can tell how often the page
    // asked for a save, an edit mark or the editor.
    int saves = 0;
    int edits = 0;
    int reveals = 0;
};
// The hook lambdas capture nothing, so they reach the running fixture's documents through this
// pointer. SetUp sets it and TearDown clears it.
FakeDocuments* fake = nullptr;

class AttachmentsPage : public testing::Test {
  protected:
    // The order matters: the files must exist before the repository is opened, the window must
    // exist before its hooks are replaced, and the pointer must be set before a hook can use it.
    void SetUp() override {
        write_file(dir / ".plans/features/.quorbel.toml", "kind = \"features\"\n");
        // The body links the log but not the picture, so removing or renaming the log touches a
        // link. The stored sizes match the files written below.
        write_file(dir / kItem,
                   "---\nid: FEAT-0001\ntitle: Login\nattachments:\n"
                   "  - file: attachments/run log.txt\n    kind: text\n    size: 3\n"
                   "    added: 2026-03-01\n    description: The failing run\n"
                   "  - file: images/shot.png\n    kind: image\n    size: 2048\n"
                   "    added: 2026-03-02\n    description: \"\"\n"
                   "---\n# Login\n\nSee [log](attachments/run%20log.txt).\n");
        write_file(dir / ".plans/features/FEAT-0001-login/attachments/run log.txt", "abc");
        // The bytes aren't a real picture; the list needs just a file of the recorded size, shown
        // as "2.0 KB".
        write_file(dir / ".plans/features/FEAT-0001-login/images/shot.png", std::string(2048, 'p'));
        write_file(dir / kSingle, "---\nid: FEAT-0002\ntitle: Old\n---\n# Old\n");
        // The member was opened on an empty folder during construction; it is opened again now
        // that the plan files are there.
        repo = *open_repo(dir.path());

        // Preferences saved by an earlier run would otherwise change how the window starts.
        fs::remove(prefs_path());
        window = start_app(std::nullopt, true);
        ASSERT_TRUE(window);
        // Messages left over from the start are handled first, while the window still has its own
        // hooks.
        pump();
        fake = &documents;
        open(kItem);
        AppBorrow app;
        // The page runs against a stand-in document here, not the real open documents.
        AttachmentHost& host = app->attachment_host;
        // Assigning a fresh host clears the hooks that aren't replaced below too, so none of the
        // window's own hooks stays behind by accident.
        host = AttachmentHost{};
        host.current_document = [](App&) { return fake->current; };
        // Reports success without writing, so changes that a test finds on disk come from the
        // attachment code and not from a document save.
        host.save_current_document = [](App&) {
            ++fake->saves;
            return true;
        };
        host.mark_document_edited = [](App&) { ++fake->edits; };
        host.reveal_editor = [](App&) { ++fake->reveals; };
        // Null where no RichEdit control is available; the tests then leave out their checks of
        // the editor text.
        editor = app->controls.get(control::editor);
    }
    void TearDown() override {
        fake = nullptr;
        wintest::close_main_window(window);
    }
    // Changes just what the fake hooks report; the window isn't told, so a test calls refresh()
    // when the list should follow. If the item can't be read, the document is kept without one.
    void open(const char* path) {
        auto item = open_item(repo, path);
        AttachDocument doc{
            .repo = repo, .path = path, .item = item ? std::optional(*item) : std::nullopt};
        documents.current = doc;
    }
    // The borrow ends with the function, and an empty borrow gives null. A test that holds the app
    // itself asks app->controls directly instead of coming through here.
    HWND control(int id) {
        AppBorrow app;
        return app ? app->controls.get(id) : nullptr;
    }
    void refresh() {
        AppBorrow app;
        refresh_attachment_list(*app);
    }
    // The row travels in wParam and the column in the struct. The zeroed buffer leaves an empty
    // string if the list fills in nothing.
    std::string cell(int row, int column) {
        wchar_t buffer[256] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = 256;
        SendMessageW(control(control::attachment_list), LVM_GETITEMTEXTW, row,
                     reinterpret_cast<LPARAM>(&item));
        return narrow(buffer);
    }
    // The mask names the state bits to change and the state gives their new values; without the
    // mask the message would change nothing. The buttons follow through a notification, so tests
    // pump messages afterwards.
    void select(int row) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(control(control::attachment_list), LVM_SETITEMSTATE, row,
                     reinterpret_cast<LPARAM>(&state));
    }
    std::string status_text() { return window_text(control(control::status_message)); }
    void set_editor(std::string_view text) {
        set_window_text(editor, text);
        // Puts the caret behind the text, which is where the tests expect a link inserted at the
        // caret to appear.
        CHARRANGE end{-1, -1};
        SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    }
    // Line ends are normalised, so expected texts can be written with plain \n.
    std::string editor_text() { return wintest::with_line_feeds(window_text(editor)); }
    fs::path item_folder() const { return repo.root() / ".plans/features/FEAT-0001-login"; }
    // The source lies in a second temporary folder, so finding the file in the item's folder
    // proves that it was copied there.
    std::string outside_file(const std::string& name, const std::string& bytes) {
        write_file(outside / name, bytes);
        return path_to_string(outside / name);
    }

    // Fixes the date so that results don't depend on the day of the run. Members are built in the
    // order they are declared, so it is in force before the repository is opened.
    testutil::ScopedEnv date{"QUORBEL_TODAY", "2026-04-02"};
    TempDir dir;
    TempDir outside;
    // Must stay below dir, whose path it opens.
    Repo repo = *open_repo(dir.path());
    FakeDocuments documents;
    HWND window = nullptr;
    HWND editor = nullptr;
};

// Pressing the buttons of one message box that shows while `run` runs; its text comes back.
std::string answer_box(int button, const std::function<void()>& run,
                       int* default_button = nullptr) {
    std::string text;
    wintest::DialogDriver driver([&](HWND box) {
        // Windows gives the text of a message box the control id 0xFFFF, which tells it apart from
        // the icon and the buttons.
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (GetDlgCtrlID(child) == 0xFFFF) text = window_text(child);
        // The button type is a number in the low style bits and not a set of flags, so it is
        // masked out and compared as a whole.
        if (default_button)
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
                if (HWND item = GetDlgItem(box, id);
                    item && (GetWindowLongW(item, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    *default_button = id;
        wintest::click(GetDlgItem(box, button));
    });
    // Blocks inside the box until the driver has clicked. If no box appears, acted() stays false
    // and the returned text is empty.
    run();
    EXPECT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timed_out());
    return text;
}

}  // namespace

TEST_F(AttachmentsPage, TheListShowsTheDocumentsAttachmentsAndFollowsTheSelection) {
    write_file(item_folder() / "attachments/new.csv", "a,b\n");  // on disk, not yet listed
    refresh();
    HWND list = control(control::attachment_list);
    // Two entries come from the front matter and the third is the file just written into the
    // folder.
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(cell(0, 0), "run log.txt");
    EXPECT_EQ(cell(0, 1), "Text");
    EXPECT_EQ(cell(0, 2), "3 B");
    EXPECT_EQ(cell(0, 3), "2026-03-01");
    EXPECT_EQ(cell(0, 4), "The failing run");
    EXPECT_EQ(cell(1, 0), "shot.png");
    EXPECT_EQ(cell(1, 2), "2.0 KB");
    EXPECT_EQ(cell(2, 0), "new.csv");  // a clean document is reconciled with its folder
    EXPECT_EQ(cell(2, 1), "Excel");
    // The reconciled entry is also written to README.md on disk, not just shown in the list.
    EXPECT_NE(read_file(repo.root() / kItem)->find("attachments/new.csv"), std::string::npos);
    EXPECT_TRUE(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));

    // Nothing is selected yet, so Add alone is enabled.
    for (int id = 151; id <= 157; ++id) EXPECT_EQ(IsWindowEnabled(control(id)) != 0, id == 151);
    select(1);  // LVN_ITEMCHANGED reaches the page through the main window
    pump();
    for (int id = 151; id <= 157; ++id) EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
    {
        // The borrow gets a scope of its own and has ended by the time refresh() takes the next
        // one.
        AppBorrow app;
        EXPECT_EQ(selected_attachment(*app), 1u);
    }

    // A dirty document shows its list as stored.
    write_file(item_folder() / "attachments/later.txt", "x");
    documents.current->dirty = true;
    refresh();
    // Three and not four: later.txt isn't picked up while the document has unsaved changes, as
    // reconciling would rewrite the file beneath them.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    documents.current.reset();
    refresh();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(AttachmentsPage, AnAttachButtonCopiesLinksAndReportsRefusalsOnce) {
    const std::string pdf = outside_file("Design Review.pdf", "%PDF-1.4");
    fs::create_directories(outside / "src");
    const std::string folder = path_to_string(outside / "src");
    set_editor("# Login\n\nBody");
    // The folder comes first in the list, which shows that a refused file doesn't stop those after
    // it. The box opens inside the call, so the call has to run under answer_box.
    const std::string problems = answer_box(IDOK, [&] {
        AppBorrow app;
        attach_chosen_files(*app, kind_row(control::attach_pdf), {folder, pdf}, false);
    });
    EXPECT_EQ(problems, "src is a folder. Zip it first, then use Attach Zip.");
    EXPECT_EQ(read_file(item_folder() / "attachments/Design Review.pdf"), "%PDF-1.4");
    // The status counts what was copied, one file, and leaves out the refused folder.
    EXPECT_EQ(status_text(), "Attached 1 file to attachments/.");
    // One save and one edit for the whole batch, not one for each chosen path.
    EXPECT_EQ(documents.saves, 1);
    EXPECT_EQ(documents.edits, 1);
    if (editor) {
        // The last argument was false, so the link went into a new Attachments section at the end
        // and not to the caret.
        EXPECT_EQ(editor_text(),
                  "# Login\n\nBody\n\n## Attachments\n\n- [Design "
                  "Review.pdf](attachments/Design%20Review.pdf)");
    }
    EXPECT_NE(read_file(repo.root() / kItem)->find("attachments/Design Review.pdf"),
              std::string::npos);

    // At the caret: pictures first, then files, as typed.
    const std::string png = outside_file("p.png", *encode_png_rgba(1, 1, std::string(4, 'x')));
    set_editor("Line ");
    {
        AppBorrow app;
        attach_chosen_files(*app, kind_row(control::attach_image), {png}, true);
    }
    EXPECT_EQ(status_text(), "Attached 1 image to images/.");
    if (editor) {
        // The link follows the typed text directly, with no section and no extra line.
        EXPECT_EQ(editor_text(), "Line ![](images/p.png)");
    }
}

TEST_F(AttachmentsPage, AnUnusualTypeIsAskedForAndDecliningSkipsOnlyIt) {
    // The unusual file sits between two usual ones, so the last one shows that the batch goes on
    // after the refusal.
    const std::vector<std::string> files = {
        outside_file("a.txt", "a"), outside_file("tool.exe", "MZ"), outside_file("b.log", "b")};
    const std::string question = answer_box(IDCANCEL, [&] {
        AppBorrow app;
        attach_payload(*app, AttachPayload{files, std::nullopt}, false);
    });
    EXPECT_EQ(question,
              "“tool.exe” isn't one of the usual attachment types. Add it as kind “other”?");
    EXPECT_TRUE(fs::exists(item_folder() / "attachments/a.txt"));
    EXPECT_TRUE(fs::exists(item_folder() / "attachments/b.log"));
    EXPECT_FALSE(fs::exists(item_folder() / "attachments/tool.exe"));
    EXPECT_EQ(status_text(), "Added 2 attachments.");
    EXPECT_EQ(documents.edits, 0);  // no links asked for
    // The two entries stored before plus the two files accepted here.
    EXPECT_EQ(SendMessageW(control(control::attachment_list), LVM_GETITEMCOUNT, 0, 0), 4);
}

TEST_F(AttachmentsPage, APastedPictureIsStoredAsPngAndLinkedAtTheCaret) {
    // A 2 × 1 bottom-up 24-bit DIB: red, blue.
    std::string dib(40, '\0');
    dib[0] = 40;
    dib[4] = 2;
    dib[8] = 1;
    dib[12] = 1;
    dib[14] = 24;
    // Pixels are stored as blue, green, red, so 00 00 FF is red and FF 00 00 is blue. Two bytes
    // pad the row from 6 to a multiple of 4. The length is given because the string contains nul
    // bytes.
    dib += std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8);
    // EmptyClipboard makes this window the owner; without an owner, SetClipboardData fails.
    Window owner = wintest::make_host_window();
    ASSERT_TRUE(OpenClipboard(owner.get()));
    EmptyClipboard();
    // Once this succeeds, the system owns the memory and the test must not free it.
    ASSERT_TRUE(SetClipboardData(CF_DIB, bytes_to_global(dib)));
    // One window at a time can have the clipboard open, so it is closed before the paste has to
    // read it.
    CloseClipboard();
    set_editor("Shot: ");
    {
        AppBorrow app;
        paste_attachments(*app);
    }
    // The name holds the time of the paste, so the file is found by its prefix; shot.png lies in
    // the same folder.
    std::vector<fs::path> pasted;
    for (const auto& e : fs::directory_iterator(item_folder() / "images"))
        if (e.path().filename().string().starts_with("pasted-")) pasted.push_back(e.path());
    ASSERT_EQ(pasted.size(), 1u);
    const std::string name = pasted[0].filename().string();
    // The time can't be predicted, so the name is checked for the right length and not for its
    // digits.
    EXPECT_EQ(name.size(), std::string("pasted-20260402-101010.png").size());
    const std::string png = *read_file(pasted[0]);
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4);
    ASSERT_TRUE(pixels);
    // Decoded to four channels, the two pixels make 8 bytes: red, then blue, both opaque. This
    // catches swapped colour channels and a lost alpha value.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels), 8),
              std::string("\xFF\x00\x00\xFF\x00\x00\xFF\xFF", 8));
    stbi_image_free(pixels);
    EXPECT_EQ(status_text(), "Added 1 attachment.");
    EXPECT_EQ(documents.edits, 1);
    if (editor) {
        EXPECT_EQ(editor_text(), "Shot: ![](images/" + name + ")");
    }

    // With the clipboard empty, the same command must explain itself instead of adding a file.
    ASSERT_TRUE(OpenClipboard(owner.get()));
    EmptyClipboard();
    CloseClipboard();
    {
        AppBorrow app;
        paste_attachments(*app);
    }
    EXPECT_EQ(status_text(), "Nothing to attach: copy files in Explorer, or an image, first.");
}

TEST_F(AttachmentsPage, DropsArriveThroughTheEventQueue) {
    const std::string file = outside_file("trace.log", "t");
    refresh();
    // The event is queued, and nothing happens until pump() handles it. A drop of this kind adds
    // the file but puts no link into the text.
    post_ui_event(FilesDropped{AttachPayload{{file}, std::nullopt}, 0});
    pump();
    EXPECT_TRUE(fs::exists(item_folder() / "attachments/trace.log"));
    EXPECT_EQ(status_text(), "Added 1 attachment.");
    EXPECT_EQ(documents.edits, 0);
    EXPECT_EQ(SendMessageW(control(control::attachment_list), LVM_GETITEMCOUNT, 0, 0), 3);

    // The same payload sent as an editor event does add a link, seen here as the first edit.
    post_ui_event(EditorAttach{AttachPayload{{outside_file("two.txt", "2")}, std::nullopt}});
    pump();
    EXPECT_EQ(documents.edits, 1);
}

TEST_F(AttachmentsPage, WithoutADocumentNothingIsAttached) {
    documents.current.reset();
    const std::string file = outside_file("a.txt", "a");
    // The borrow lasts to the end of the test, so the status is read through app and not through
    // status_text(), which would borrow again.
    AppBorrow app;
    attach_payload(*app, AttachPayload{{file}, std::nullopt}, true);
    EXPECT_EQ(window_text(app->controls.get(control::status_message)),
              "Open an item or a spec to attach files to it.");
    on_editor_action(*app, 3004);
    EXPECT_EQ(window_text(app->controls.get(control::status_message)),
              "Open an item or a spec first.");
    EXPECT_EQ(documents.saves, 0);
}

TEST_F(AttachmentsPage, RemoveAsksWithTheBrokenLinkWarningAndCancelKeepsTheFile) {
    refresh();
    select(0);
    pump();
    // Builds the notification that the list sends when Delete is pressed, so the test also covers
    // its way through the main window.
    NMLVKEYDOWN key{};
    key.hdr.hwndFrom = control(control::attachment_list);
    key.hdr.idFrom = 150;
    key.hdr.code = LVN_KEYDOWN;
    key.wVKey = VK_DELETE;
    const fs::path file = item_folder() / "attachments/run log.txt";
    // Cancel has to come first, since after OK there is no file left to ask about. The file must
    // survive the first round and be gone after the second.
    for (int button : {IDCANCEL, IDOK}) {
        const std::string question = answer_box(
            button, [&] { SendMessageW(window, WM_NOTIFY, 150, reinterpret_cast<LPARAM>(&key)); });
        EXPECT_EQ(question,
                  "Remove “run log.txt”? The file is deleted from the item's folder.\n\nREADME.md "
                  "still links to it; that link will break.");
        EXPECT_EQ(fs::exists(file), button == IDCANCEL);
    }
    EXPECT_EQ(SendMessageW(control(control::attachment_list), LVM_GETITEMCOUNT, 0, 0), 1);
}

TEST_F(AttachmentsPage, OpenAsksBeforeItRunsAProgramAndOpensOtherFilesAtOnce) {
    write_file(item_folder() / "attachments/payload.bat", "@echo off\n");
    refresh();
    // The row is looked up because the new file's place in the list isn't what this test is about;
    // -1 means not found.
    int program = -1;
    for (int row = 0; row < 4; ++row)
        if (cell(row, 0) == "payload.bat") program = row;
    ASSERT_GE(program, 0);
    // Records what would be opened, so the test can run the command without starting a program.
    wintest::ShellCalls shell;
    select(program);
    pump();
    for (int button : {IDNO, IDYES}) {
        int default_button = 0;
        const std::string question = answer_box(
            button, [&] { wintest::click(control(control::open_attachment)); }, &default_button);
        EXPECT_EQ(question, "“payload.bat” is a program. Run it?");
        // No is the default button, so a hasty Enter doesn't start the program.
        EXPECT_EQ(default_button, IDNO);
    }
    // One entry after two rounds: No opened nothing and Yes opened the file once.
    EXPECT_EQ(shell.calls, std::vector<std::string>{"open payload.bat"});
    const int other = program == 0 ? 1 : 0;
    select(other);
    pump();
    // Clicked without a driver, since a file that isn't a program opens without a question.
    wintest::click(control(control::open_attachment));
    EXPECT_EQ(shell.calls,
              (std::vector<std::string>{"open payload.bat", "open " + cell(other, 0)}));
    EXPECT_EQ(run_program_question("tool.exe"), "“tool.exe” is a program. Run it?");
}

TEST_F(AttachmentsPage, RenameRewritesTheLinksAndSaysSo) {
    refresh();
    select(0);
    pump();
    wintest::DialogDriver driver([](HWND dialog) {
        // In this dialog the input field carries the id control::toolbar; ids need to be unique
        // just within one window.
        SetWindowTextW(GetDlgItem(dialog, control::toolbar), L"crash log.txt");
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    // Sends what a click on the Rename button would send. The call returns after the dialog has
    // closed, so the results can be checked right away.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(156, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(control::rename_attachment)));
    EXPECT_TRUE(driver.acted());
    EXPECT_TRUE(fs::exists(item_folder() / "attachments/crash log.txt"));
    EXPECT_NE(read_file(repo.root() / kItem)->find("[log](attachments/crash%20log.txt)"),
              std::string::npos);
    EXPECT_EQ(status_text(),
              "Renamed to attachments/crash log.txt; links in the document were updated.");
    const int rows =
        static_cast<int>(SendMessageW(control(control::attachment_list), LVM_GETITEMCOUNT, 0, 0));
    std::vector<std::string> names;
    for (int row = 0; row < rows; ++row) names.push_back(cell(row, 0));
    // The renamed file moves to the end of the list, so a row number noted before a rename no
    // longer points to the same file.
    EXPECT_EQ(names, (std::vector<std::string>{"shot.png", "crash log.txt"}));
}

TEST_F(AttachmentsPage, RenameToTheSameNameOrToBlanksWritesNothing) {
    refresh();
    select(0);
    pump();
    const std::string before = *read_file(repo.root() / kItem);
    // Blanks around the name are trimmed before it is compared, so the third text equals the old
    // name and the second is empty. All three count as no change.
    for (const wchar_t* typed : {L"run log.txt", L"   ", L" run log.txt "}) {
        wintest::DialogDriver driver([&](HWND dialog) {
            SetWindowTextW(GetDlgItem(dialog, control::toolbar), typed);
            wintest::click(GetDlgItem(dialog, IDOK));
        });
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(156, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control(control::rename_attachment)));
        EXPECT_TRUE(driver.acted());
    }
    // No save was requested, so the rename gave up before touching the document.
    EXPECT_EQ(documents.saves, 0);
    EXPECT_EQ(*read_file(repo.root() / kItem), before);
    EXPECT_TRUE(fs::exists(item_folder() / "attachments/run log.txt"));
}

TEST_F(AttachmentsPage, EditDescriptionStoresTheTextAndShowsIt) {
    refresh();
    select(1);
    pump();
    std::string prompt;
    wintest::DialogDriver driver([&](HWND dialog) {
        // The prompt is read before the click, as the dialog's controls are gone once it closes.
        prompt = window_text(GetDlgItem(dialog, control::rebar));
        SetWindowTextW(GetDlgItem(dialog, control::toolbar), L"Login screen");
        wintest::click(GetDlgItem(dialog, IDOK));
    });
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(155, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(control::edit_description)));
    EXPECT_TRUE(driver.acted());
    EXPECT_EQ(prompt, "Description of shot.png:");
    EXPECT_EQ(documents.saves, 1);
    // The page updates its list by itself; the test doesn't call refresh() after the edit.
    EXPECT_EQ(cell(1, 4), "Login screen");
    EXPECT_NE(read_file(repo.root() / kItem)->find("description: Login screen"), std::string::npos);
}

TEST_F(AttachmentsPage, InsertLinkPutsTheLinkAtTheCaret) {
    if (!editor) GTEST_SKIP() << "no RichEdit";
    refresh();
    select(0);
    pump();
    set_editor("See ");
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(154, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(control::insert_link)));
    EXPECT_EQ(editor_text(), "See [run log.txt](attachments/run%20log.txt)");
    // The editor is brought into view as well, since the link would otherwise be inserted where
    // the user can't see it.
    EXPECT_EQ(documents.reveals, 1);
    EXPECT_EQ(documents.edits, 1);
}

TEST_F(AttachmentsPage, ASingleFileItemIsOfferedAConversionAndCancelChangesNothing) {
    // Replaces the item folder that SetUp opened as the current document.
    open(kSingle);
    const std::string question = answer_box(IDCANCEL, [&] {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(3004, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control(control::attach_pdf)));
    });
    EXPECT_EQ(question,
              "This item is a single Markdown file, so it has no folder for attachments. Convert "
              "it to an item folder (<ID>-<slug>/README.md) now?");
    EXPECT_TRUE(fs::exists(repo.root() / kSingle));
    EXPECT_EQ(documents.saves, 0);

    // Agreeing converts it; the attach goes on with the new README.md.
    AppBorrow app;
    answer_box(IDOK, [&] {
        // Asks for the conversion as an attach command would, but without choosing files. The
        // document it returns is the new README.md, so the caller must use it and not the path it
        // had before.
        const auto target = attach_target(*app);
        ASSERT_TRUE(target);
        EXPECT_TRUE(target->path.ends_with("/README.md")) << target->path;
        EXPECT_TRUE(target->item && target->item->item_folder);
    });
    // The old file is gone after the conversion, so the item doesn't exist twice.
    EXPECT_FALSE(fs::exists(repo.root() / kSingle));
}
