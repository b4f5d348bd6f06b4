/*
 * Attaches files and images to the open document, shows the attachments in a list view and puts
 * links to them into the editor. The document comes from callbacks in `app.attachment_host`, which
 * may be unset and are tested before use. Attaching keeps one order: save the editor, change files
 * through the repo functions, reload the views, ask for the document again, then insert links and
 * mark it edited. `app.attachments` holds the entries behind the rows, and each row finds its
 * entry by an index kept in its lParam.
 */
#include "views/attachments.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/syserror.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "extract/extract.h"
#include "plan/convert.h"
#include "plan/links.h"
#include "state/app.h"
#include "ui/dialogs.h"
#include "ui/win32.h"
#include "views/clipboard.h"
#include "views/popup_menu.h"

namespace {

// 50 × 1,048,576 bytes. `attach_refusal` lets a file of exactly this size pass and refuses one
// that is a byte larger.
constexpr std::uint64_t kMaxAttachBytes = 52'428'800;
// Exists only in the context menu, which handles it before passing other ids to
// `on_attachment_command`, so it must differ from the control ids used there.
constexpr std::uint16_t kPasteMenuId = 9101;

// Types that `attach_payload` takes without asking. They are compared exactly, so entries are
// lower case and have no dot. Keep the array size equal to the list: a larger one adds empty
// entries, which would match an empty extension.
constexpr std::array<std::string_view, 28> kUsualTypes = {
    "png",  "jpg",      "jpeg", "gif", "webp", "heic", "svg", "pdf", "zip",  "doc",
    "docx", "rtf",      "odt",  "xls", "xlsx", "csv",  "ods", "ppt", "pptx", "odp",
    "md",   "markdown", "txt",  "log", "json", "yaml", "yml", "toml"};

// Changes only A to Z, so the bytes of UTF-8 sequences pass through untouched and the result
// doesn't depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string curly_quoted(std::string_view text) {
    return "“" + std::string(text) + "”";
}

// Accepts both separators, since Windows paths and names with forward slashes arrive here. A path
// that ends in a separator gives an empty name.
std::string last_component(std::string_view path) {
    const std::size_t at = path.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// An unset callback and no open document look the same to callers. The result is a copy that a
// reload or a conversion can outdate, so it is fetched again after those.
std::optional<AttachDocument> current(App& app) {
    if (!app.attachment_host.current_document) return std::nullopt;
    return app.attachment_host.current_document(app);
}

// True as well when no callback is set, so a host that has nothing to save doesn't block
// attaching.
bool save_current(App& app) {
    return !app.attachment_host.save_current_document ||
           app.attachment_host.save_current_document(app);
}

void reload(App& app) {
    if (app.attachment_host.reload_views)
        app.attachment_host.reload_views(app);
    else
        refresh_attachment_list(app);
}

void mark_edited(App& app) {
    if (app.attachment_host.mark_document_edited) app.attachment_host.mark_document_edited(app);
}

void status(App& app, std::string_view text) {
    if (app.attachment_host.set_status_message)
        app.attachment_host.set_status_message(app, text);
    else
        set_window_text(app.controls.get(control::status_message), text);
}

void warn(App& app, const RepoError& error) {
    message_box(app.main_window, display_repo_error(error), MB_OK | MB_ICONWARNING);
}

bool ask(App& app, std::string_view question) {
    // Cancel is the default button, so pressing Enter at once declines.
    const int answer =
        message_box(app.main_window, question, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    return answer == IDOK || answer == IDYES;
}

HWND editor_of(const App& app, const AttachDocument& doc) {
    return doc.editor ? doc.editor : app.controls.get(control::editor);
}

// The editor's selection replaced by `text` as one undoable edit.
void replace_editor_selection(HWND editor, std::string_view text) {
    // SendMessageW returns after the control has handled the text, so `wide` lives long enough.
    // TRUE makes the edit undoable; with nothing selected the text goes in at the caret.
    const std::wstring wide = widen(text);
    SendMessageW(editor, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

// The editor's text with its paragraph ends as "\n".
std::string editor_text(HWND editor) {
    const std::string raw = window_text(editor);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A "\r\n" pair and a lone "\r" each become one "\n", so "a\r\nb\rc" gives "a\nb\nc".
        // `merge_attachment_links` relies on this because it splits at "\n" alone.
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// One line of the dialog's type list: the name shown to the user, and the patterns it filters by,
// separated by semicolons.
struct FileType {
    std::string name;
    std::string pattern;
};

// The common file-open dialog with multiple selection; the chosen paths in the dialog's order,
// none on Cancel or failure.
std::optional<std::vector<std::string>> choose_files(HWND owner, std::string_view title,
                                                     const std::vector<FileType>& types,
                                                     std::string_view note) {
    // The calling thread must have COM initialised; otherwise creation fails and the caller sees
    // the same nullopt as for Cancel.
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))))
        return std::nullopt;
    set_dialog_title(dialog.get(), title);
    // The dialog's own options are read first so that the three flags add to them.
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which the loop at
    // the end asks for.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM);
    if (!types.empty()) {
        // The specs hold bare pointers into these strings, so all texts are in place before the
        // first pointer is taken. Filling both in one loop would leave dangling pointers when the
        // vector grows. Type i uses slots 2i and 2i + 1.
        std::vector<std::wstring> texts;
        for (const FileType& type : types) {
            texts.push_back(widen(type.name));
            texts.push_back(widen(type.pattern));
        }
        std::vector<COMDLG_FILTERSPEC> specs;
        for (std::size_t i = 0; i < types.size(); ++i)
            specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
        dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        // The index counts from 1, so this preselects the first type.
        dialog->SetFileTypeIndex(1);
    }
    // The note is optional: when the customizing interface can't be had, the dialog still opens,
    // without it.
    if (!note.empty()) {
        ComPtr<IFileDialogCustomize> customize;
        if (SUCCEEDED(dialog->QueryInterface(IID_IFileDialogCustomize,
                                             reinterpret_cast<void**>(customize.put()))))
            customize->AddText(1, widen(note).c_str());
    }
    // Show runs modally and reports Cancel as a failure code, so Cancel and a real error leave by
    // the same way.
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    ComPtr<IShellItemArray> results;
    if (FAILED(dialog->GetResults(results.put()))) return std::nullopt;
    DWORD count = 0;
    if (FAILED(results->GetCount(&count))) return std::nullopt;
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that can't be read is left out and the others still count, so the result may be
        // shorter than the selection.
        if (FAILED(results->GetItemAt(i, item.put()))) continue;
        // The shell allocates this string; `take_co_task_string` frees it after converting.
        wchar_t* path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
            paths.push_back(take_co_task_string(path));
    }
    return paths;
}

int shell_icon_index(std::string_view name) {
    // SHGFI_USEFILEATTRIBUTES makes the shell judge by the name alone, so the file needn't exist
    // at that path. The index refers to the system's small image list, the one
    // `init_attachment_list` gives to the list view; the size flags must agree in both places.
    SHFILEINFOW info{};
    const std::wstring wide = widen(name);
    if (!SHGetFileInfoW(wide.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                        SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON))
        return -1;
    return info.iIcon;
}

void set_cell(HWND list, int row, int column, std::string_view text) {
    // Not const, because LVITEMW takes a writable pointer even when the text is only read.
    std::wstring wide = widen(text);
    LVITEMW cell{};
    cell.iSubItem = column;
    cell.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
}

// A program runs only when the user says so; No is the default answer.
void open_attachment(App& app, const std::string& path, std::string_view file) {
    // Other types open without a question. Any answer but Yes, including the 0 of a message box
    // that failed, leaves the program unopened.
    if (opens_as_program(path) &&
        message_box(app.main_window, run_program_question(last_component(file)),
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return;
    shell_open(path);
}

void insert_link(App& app, const AttachDocument& doc, const AttachmentEntry& entry) {
    const std::string text = attachment_link_text(entry, doc.is_spec);
    // The editor is revealed before the link goes in and takes the focus last, so typing continues
    // behind the link. Selected text is replaced by it.
    if (app.attachment_host.reveal_editor) app.attachment_host.reveal_editor(app);
    HWND editor = editor_of(app, doc);
    replace_editor_selection(editor, text);
    mark_edited(app);
    set_focus(editor);
}

void edit_description(App& app, const AttachDocument& doc, const AttachmentEntry& entry) {
    const std::string name = attachment_display_name(entry.file);
    const auto text =
        prompt_text(app.main_window, "Edit Description", "Description of " + name + ":",
                    entry.description, "Save", "AttachmentDescription");
    // Cancel leaves before anything is saved or reloaded. An empty text isn't turned away here,
    // unlike an empty name in `rename`.
    if (!text) return;
    save_current(app);
    if (auto done = set_attachment_description(doc.repo, doc.path, entry.file, *text); !done)
        warn(app, done.error());
    reload(app);
}

void rename(App& app, const AttachDocument& doc, const AttachmentEntry& entry) {
    const std::string name = attachment_display_name(entry.file);
    const auto text = prompt_text(app.main_window, "Rename Attachment", "New name:", name, "Rename",
                                  "AttachmentName");
    if (!text) return;
    // The trimmed form only decides whether there is anything to do: a blank or unchanged name
    // ends quietly. `rename_attachment` receives the text as it was typed.
    const std::string_view trimmed = trim_unicode_space(*text);
    if (trimmed.empty() || trimmed == name) return;
    save_current(app);
    auto renamed = rename_attachment(doc.repo, doc.path, entry.file, *text);
    if (renamed)
        status(app, "Renamed to " + *renamed + "; links in the document were updated.");
    else
        warn(app, renamed.error());
    reload(app);
}

void remove(App& app, const AttachDocument& doc, const AttachmentEntry& entry) {
    // The link test below reads the document from disk, so the editor is saved first to make links
    // typed just now count.
    save_current(app);
    const auto full = safe_join(doc.repo.root(), doc.path);
    // Stays empty when the path can't be resolved or the file can't be read; the question then
    // comes without the warning about links.
    std::string text;
    if (full)
        if (auto read = read_text_file(*full)) text = std::move(*read);
    const bool linked =
        attachment_still_linked(text, attachment_link_path(doc.is_spec, entry.file));
    if (!ask(app,
             remove_attachment_question(attachment_display_name(entry.file), linked, doc.is_spec)))
        return;
    // The views are reloaded after a failure too, so the list is rebuilt whatever the outcome.
    if (auto removed = remove_attachment(doc.repo, doc.path, entry.file); !removed)
        warn(app, removed.error());
    reload(app);
}

}  // namespace

// ---- Texts and decisions ----

std::string_view attachment_kind_label(AttachmentKind kind) {
    // There is no default label, so a compiler can warn when a new kind is added without a label
    // here.
    switch (kind) {
        case AttachmentKind::Image:
            return "Image";
        case AttachmentKind::Word:
            return "Word";
        case AttachmentKind::Excel:
            return "Excel";
        case AttachmentKind::Powerpoint:
            return "PowerPoint";
        case AttachmentKind::Pdf:
            return "PDF";
        case AttachmentKind::Markdown:
            return "Markdown";
        case AttachmentKind::Archive:
            return "Archive";
        case AttachmentKind::Text:
            return "Text";
        case AttachmentKind::Log:
            return "Log";
        case AttachmentKind::Other:
            break;
    }
    return "Other";
}

std::string attachment_size_text(std::uint64_t size) {
    // Below 1024 the byte count is exact; above, one decimal is kept, with 1024 bytes to the KB.
    // 1536 gives "1.5 KB" and 1,572,864 gives "1.5 MB".
    if (size < 1024) return std::to_string(size) + " B";
    char text[64];
    if (size < 1'048'576)
        std::snprintf(text, sizeof(text), "%.1f KB", static_cast<double>(size) / 1024.0);
    else
        std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(size) / 1048576.0);
    return text;
}

std::string attachment_display_name(std::string_view file) {
    // Splits at the forward slash only, unlike `last_component`; a name without one is returned
    // whole.
    const std::size_t at = file.find_last_of('/');
    return std::string(at == std::string_view::npos ? file : file.substr(at + 1));
}

std::array<std::string, 5> attachment_row_texts(const AttachmentEntry& entry) {
    // The order is that of the list's columns: `fill_attachment_list` uses element 0 for the row
    // itself and elements 1 to 4 for its subitems.
    return {attachment_display_name(entry.file), std::string(attachment_kind_label(entry.kind)),
            attachment_size_text(entry.size), entry.added, entry.description};
}

bool attachment_button_enabled(int id, bool selected) {
    // Adding is the one command that works without a selected row.
    return id == control::add_attachment || selected;
}

std::vector<AttachmentMenuEntry> attachment_menu_entries(bool selected) {
    std::vector<AttachmentMenuEntry> entries;
    // Commands that need an entry appear only with a selection. The closing id 0 stands for a
    // separator, and the other ids are those that `on_attachment_command` switches on.
    if (selected)
        entries = {{control::open_attachment, "Open"},
                   {control::reveal_attachment, "Reveal in Explorer"},
                   {control::insert_link, "Insert Link"},
                   {control::edit_description, "Edit Description"},
                   {control::rename_attachment, "Rename"},
                   {control::remove_attachment, "Remove"},
                   {0, ""}};
    entries.push_back({control::add_attachment, "Add…"});
    // The part after the tab is shown as the shortcut; it binds no key. Ctrl+V itself is handled
    // in `on_attachment_list_notify`.
    entries.push_back({kPasteMenuId, "Paste\tCtrl+V"});
    return entries;
}

std::string attachment_link_text(const AttachmentEntry& entry, bool is_spec) {
    // Spaces are escaped in the path only, while the file name in the brackets stays readable. An
    // image gets the embedding form with an empty alternative text.
    const std::string path = escape_link_spaces(attachment_link_path(is_spec, entry.file));
    if (entry.kind == AttachmentKind::Image) return "![](" + path + ")";
    return "[" + attachment_display_name(entry.file) + "](" + path + ")";
}

bool attachment_still_linked(std::string_view text, std::string_view link) {
    const std::string bare(link);
    const std::string escaped = escape_link_spaces(link);
    // The plain path counts when a closing bracket follows, or a space as before a link title; the
    // escaped path only with the bracket. The character after the path keeps "a.png" from matching
    // a link to "a.png2".
    for (const std::string& needle : {"](" + bare + ")", "](" + bare + " ", "](" + escaped + ")"})
        if (text.find(needle) != std::string_view::npos) return true;
    return false;
}

std::string remove_attachment_question(std::string_view name, bool linked, bool is_spec) {
    std::string question =
        "Remove " + curly_quoted(name) + "? The file is deleted from the item's folder.";
    if (linked)
        question += "\n\n" + std::string(is_spec ? "spec.md" : "README.md") +
                    " still links to it; that link will break.";
    return question;
}

std::string run_program_question(std::string_view name) {
    return curly_quoted(name) + " is a program. Run it?";
}

bool is_usual_attachment_type(std::string_view path) {
    const std::string extension = attachment_extension(last_component(path));
    return std::find(kUsualTypes.begin(), kUsualTypes.end(), extension) != kUsualTypes.end();
}

std::string added_attachments_status(std::size_t count) {
    return "Added " + std::to_string(count) + " attachment" + (count == 1 ? "" : "s") + ".";
}

std::string attach_filter_name(const AttachKindRow& row) {
    std::vector<std::string> patterns;
    // For png and jpg the shown name ends in "(*.png, *.jpg)". `attach_filter_pattern` joins the
    // same patterns with semicolons, the separator the file dialog expects.
    for (std::string_view extension : row.extensions)
        patterns.push_back("*." + std::string(extension));
    return std::string(row.kind_name) + " (" + join(patterns, ", ") + ")";
}

std::string attach_filter_pattern(const AttachKindRow& row) {
    std::vector<std::string> patterns;
    for (std::string_view extension : row.extensions)
        patterns.push_back("*." + std::string(extension));
    return join(patterns, ";");
}

std::string attach_destination(const AttachKindRow& row, bool is_spec) {
    // A folder "images" gives "spec-assets/images/" for a spec and "images/" for an item. The text
    // is for display, in the dialog's note and the status line.
    return (is_spec ? "spec-assets/" : "") + std::string(row.folder) + "/";
}

std::string attach_dialog_note(std::string_view destination, std::string_view item_id) {
    return "Copied to " + std::string(destination) + " in " + std::string(item_id) +
           " so the assistant and coding agents can read them.";
}

AttachCandidate attach_candidate(std::string_view path) {
    // Failures are stored in the candidate, so one bad path doesn't keep the others from being
    // judged. The size is meaningful only without an error and for something other than a folder.
    AttachCandidate candidate;
    candidate.name = last_component(path);
    std::error_code ec;
    const auto file = path_from_utf8(path);
    const auto st = std::filesystem::status(file, ec);
    // A missing path can come back as a status without an error code. Giving it one lets the
    // single test below cover both cases.
    if (!ec && !std::filesystem::exists(st))
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
        candidate.error = os_error_text(ec);
        return candidate;
    }
    candidate.is_folder = std::filesystem::is_directory(st);
    if (!candidate.is_folder) {
        const auto size = std::filesystem::file_size(file, ec);
        if (ec)
            candidate.error = os_error_text(ec);
        else
            candidate.size = size;
    }
    return candidate;
}

std::optional<std::string> attach_refusal(const AttachCandidate& c) {
    // The order matters: the size is tested last because it isn't filled in for a failed path or a
    // folder.
    if (c.error) return c.name + ": " + *c.error;
    if (c.is_folder) return c.name + " is a folder. Zip it first, then use Attach Zip.";
    if (c.size > kMaxAttachBytes) {
        // Rounds up, so a refused file is never reported as 50 MB: 52,428,801 bytes give
        // 53,477,376 / 1,048,576 = 51.
        const std::uint64_t mb = (c.size + 1'048'575) / 1'048'576;
        return c.name + " is " + std::to_string(mb) +
               " MB; files over 50 MB aren't attached. Keep large files outside the repo and "
               "link to them.";
    }
    return std::nullopt;
}

std::string merge_attachment_links(std::string_view text, const std::vector<std::string>& files,
                                   const std::vector<std::string>& images) {
    std::vector<std::string> lines;
    // Splits so that joining with "\n" gives the same text back: "a\n" becomes "a" and an empty
    // line, which keeps the final line break.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Splitting an empty text yields one empty line. It is dropped so that the result doesn't
    // begin with a blank line.
    if (text.empty()) lines.clear();
    if (!files.empty()) {
        std::vector<std::string> items;
        for (const std::string& link : files) items.push_back("- " + link);
        // The first matching heading wins, whatever its letter case and the space around it.
        std::optional<std::size_t> heading;
        for (std::size_t i = 0; i < lines.size() && !heading; ++i)
            if (ascii_lower(trim_unicode_space(lines[i])) == "## attachments") heading = i;
        if (heading) {
            std::size_t end = *heading + 1;
            // The section runs to the next heading of level 1 or 2, or to the end of the text.
            // Headings of level 3 and deeper belong to it.
            while (end < lines.size() && !lines[end].starts_with("# ") &&
                   !lines[end].starts_with("## "))
                ++end;
            std::size_t last = end;
            while (last > *heading + 1 && trim_unicode_space(lines[last - 1]).empty()) --last;
            // The section holds nothing but blank lines, so a blank line goes in first to part the
            // heading from the list.
            if (last == *heading + 1) {
                items.insert(items.begin(), "");
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last), items.begin(),
                         items.end());
        } else {
            // Without the heading a new section is started at the end, parted from existing text
            // by a blank line.
            if (!lines.empty()) lines.emplace_back();
            lines.emplace_back("## Attachments");
            lines.emplace_back();
            lines.insert(lines.end(), items.begin(), items.end());
        }
    }
    // Images don't go into the section: each is put at the end of the document as a paragraph of
    // its own.
    for (const std::string& link : images) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back(link);
    }
    return join(lines, "\n");
}

std::string attached_status(std::size_t count, bool images, std::string_view destination) {
    return "Attached " + std::to_string(count) + " " + (images ? "image" : "file") +
           (count == 1 ? "" : "s") + " to " + std::string(destination) + ".";
}

bool attach_inserts_at_caret(HWND focus_taker, HWND button, bool document_page, ViewMode view) {
    // The first test keeps two null handles from counting as a match when the button doesn't
    // exist.
    return focus_taker && focus_taker == button && document_page && view != ViewMode::Preview;
}

// ---- The attachments page ----

void init_attachment_list(HWND list) {
    SHFILEINFOW info{};
    // The name only serves to ask for the system's small image list and needn't exist. That list
    // belongs to the system, so it isn't put into an `ImageList`, whose destructor would destroy
    // it.
    const auto images = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(L"x.txt", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                       SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    if (images) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
}

void refresh_attachment_list(App& app) {
    // Cleared first, so that with no document or after a failed read the page is empty and doesn't
    // keep the rows of an earlier document.
    app.attachments.clear();
    if (const auto doc = current(app)) {
        // `sync_attachments` is used only when the document has no unsaved edits; otherwise the
        // entries are just read.
        auto list = doc->dirty ? read_attachments(doc->repo, doc->path)
                               : sync_attachments(doc->repo, doc->path);
        if (list) app.attachments = std::move(*list);
    }
    fill_attachment_list(app);
    if (app.attachment_host.refresh_page_tabs) app.attachment_host.refresh_page_tabs(app);
}

void fill_attachment_list(App& app) {
    HWND list = app.controls.get(control::attachment_list);
    // Keeps the list from repainting for each row; `resume` ends the pause before the buttons are
    // updated.
    RedrawPause redraw(list);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < app.attachments.size(); ++i) {
        const auto cells = attachment_row_texts(app.attachments[i]);
        std::wstring name = widen(cells[0]);
        LVITEMW row{};
        row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        row.iItem = static_cast<int>(i);
        row.pszText = name.data();
        row.iImage = shell_icon_index(cells[0]);
        // The index into `app.attachments` travels with the row, because positions can differ from
        // it: when an insert fails, the rows after it move up by one.
        row.lParam = static_cast<LPARAM>(i);
        // The control answers with the position it really used, or -1 on failure, and the other
        // cells must be set at that position.
        const auto at = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
        if (at < 0) continue;
        for (int column = 1; column < 5; ++column) set_cell(list, at, column, cells[column]);
    }
    redraw.resume();
    update_attachment_buttons(app);
}

std::optional<std::size_t> selected_attachment(const App& app) {
    HWND list = app.controls.get(control::attachment_list);
    // Starting from -1 makes the search include row 0. With several rows selected the first one is
    // returned.
    const auto row = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) return std::nullopt;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return std::nullopt;
    // While `app.attachments` is already replaced and the list not yet refilled, an old row can
    // carry an index past the end. It then counts as no selection.
    if (item.lParam < 0 || static_cast<std::size_t>(item.lParam) >= app.attachments.size())
        return std::nullopt;
    return static_cast<std::size_t>(item.lParam);
}

void update_attachment_buttons(App& app) {
    const bool selected = selected_attachment(app).has_value();
    // Relies on the button ids being consecutive from `add_attachment` to `remove_attachment`; an
    // id without a control is skipped.
    for (int id = control::add_attachment; id <= control::remove_attachment; ++id)
        if (HWND button = app.controls.get(id))
            EnableWindow(button, attachment_button_enabled(id, selected) ? TRUE : FALSE);
}

void on_attachment_command(App& app, std::uint16_t id) {
    const auto doc = current(app);
    if (!doc) return;
    // Handled before the selection is looked up, since adding must work in an empty list.
    if (id == control::add_attachment) {
        pick_attachments(app);
        return;
    }
    const auto index = selected_attachment(app);
    if (!index) return;
    // A copy, because the commands below reload the views, which replaces `app.attachments` while
    // the entry may still be in use.
    const AttachmentEntry entry = app.attachments[*index];
    switch (id) {
        case control::open_attachment:
        case control::reveal_attachment: {
            const auto path = attachment_path(doc->repo, doc->path, entry.file);
            if (!path)
                warn(app, path.error());
            else if (id == control::open_attachment)
                open_attachment(app, *path, entry.file);
            else
                reveal_in_explorer(*path);
            break;
        }
        case control::insert_link:
            insert_link(app, *doc, entry);
            break;
        case control::edit_description:
            edit_description(app, *doc, entry);
            break;
        case control::rename_attachment:
            rename(app, *doc, entry);
            break;
        case control::remove_attachment:
            remove(app, *doc, entry);
            break;
        default:
            break;
    }
}

std::optional<LRESULT> on_attachment_list_notify(App& app, UINT code, const NMHDR* header) {
    switch (code) {
        case LVN_KEYDOWN: {
            // For this code the header is the first part of an NMLVKEYDOWN, which makes the cast
            // valid. Letter keys arrive as upper-case codes, and a negative key state means that
            // Ctrl is down.
            const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
            if (key->wVKey == VK_DELETE)
                on_attachment_command(app, control::remove_attachment);
            else if (key->wVKey == 'V' && GetKeyState(VK_CONTROL) < 0)
                paste_attachments(app);
            else if (key->wVKey == VK_F2)
                on_attachment_command(app, control::rename_attachment);
            return 0;
        }
        case LVN_ITEMACTIVATE:
            on_attachment_command(app, control::open_attachment);
            return 0;
        case LVN_ITEMCHANGED:
            update_attachment_buttons(app);
            return 0;
        case NM_RCLICK: {
            // The cursor position is in screen coordinates, as TrackPopupMenu needs. Returning 1
            // tells the list view to skip its default handling of the click.
            POINT point{};
            GetCursorPos(&point);
            show_attachment_context_menu(app, point);
            return 1;
        }
        default:
            // Lets the caller tell a code that isn't handled here from one answered with 0.
            return std::nullopt;
    }
}

void show_attachment_context_menu(App& app, POINT screen) {
    Menu menu(create_popup_menu());
    if (!menu) return;
    for (const AttachmentMenuEntry& entry :
         attachment_menu_entries(selected_attachment(app).has_value())) {
        if (entry.id == 0)
            append_menu_separator(menu.get());
        else
            append_menu_item(menu.get(), entry.id, entry.text);
    }
    // TPM_RETURNCMD gives the chosen id as the result, 0 when the menu is dismissed, and
    // TPM_NONOTIFY keeps the menu from sending notifications, so the command runs once, from here.
    const int chosen = TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                      screen.x, screen.y, 0, app.main_window, nullptr);
    // The menu isn't needed once the id is known, and it is destroyed before a command that may
    // open a dialog.
    menu.reset();
    if (chosen == kPasteMenuId)
        paste_attachments(app);
    else if (chosen > 0)
        on_attachment_command(app, static_cast<std::uint16_t>(chosen));
}

void paste_attachments(App& app) {
    const AttachPayload payload = clipboard_payload(app.main_window);
    if (payload.empty()) {
        status(app, "Nothing to attach: copy files in Explorer, or an image, first.");
        return;
    }
    // False applies to files only: `attach_payload` links an image from the clipboard even so.
    attach_payload(app, payload, false);
}

void pick_attachments(App& app) {
    // Tested before the dialog opens so that nobody chooses files in vain; `attach_payload` asks
    // for the document once more.
    if (!current(app)) {
        status(app, "Open an item or a spec first.");
        return;
    }
    const auto paths = choose_files(app.main_window, "Add attachments", {}, "");
    if (!paths) return;
    attach_payload(app, AttachPayload{*paths, std::nullopt}, false);
}

void attach_payload(App& app, const AttachPayload& payload, bool insert_links) {
    const auto doc = current(app);
    if (!doc) {
        status(app, "Open an item or a spec to attach files to it.");
        return;
    }
    // When saving fails nothing is attached, so the files and the document stay as they were.
    if (!save_current(app)) return;
    std::size_t count = 0;
    std::vector<std::string> links;
    for (const std::string& file : payload.files) {
        // Declining skips this one file. The loop goes on, as it does after a file that couldn't
        // be attached.
        if (!is_usual_attachment_type(file) &&
            !ask(app, curly_quoted(last_component(file)) +
                          " isn't one of the usual attachment types. Add it as kind "
                          "“other”?"))
            continue;
        auto attached = attach_file(doc->repo, doc->path, path_from_utf8(file));
        if (!attached) {
            warn(app, attached.error());
            continue;
        }
        ++count;
        if (insert_links) links.push_back(attached->markdown);
    }
    if (payload.png) {
        auto pasted = paste_image(doc->repo, doc->path, *payload.png);
        if (pasted) {
            ++count;
            // Added regardless of `insert_links`, which governs the links to files.
            links.push_back(pasted->markdown);
        } else {
            warn(app, pasted.error());
        }
    }
    // Everything was declined or failed, and failures have been shown, so there is nothing to
    // reload or report.
    if (count == 0) return;
    reload(app);
    // Links go in after the reload, as filling the views again could otherwise discard them. The
    // document is fetched anew because the editor may have changed with it.
    if (!links.empty()) {
        if (const auto now = current(app)) {
            replace_editor_selection(editor_of(app, *now), join(links, "\n"));
            mark_edited(app);
        }
    }
    status(app, added_attachments_status(count));
}

// ---- The editor's Attach buttons ----

std::optional<AttachDocument> attach_target(App& app) {
    auto doc = current(app);
    if (!doc) {
        status(app, "Open an item or a spec first.");
        return std::nullopt;
    }
    // A spec, a document without an item and an item that already has its folder can take
    // attachments as they are.
    if (doc->is_spec || !doc->item || doc->item->item_folder) return doc;
    if (!ask(app,
             "This item is a single Markdown file, so it has no folder for attachments. Convert "
             "it to an item folder (<ID>-<slug>/README.md) now?"))
        return std::nullopt;
    // The conversion gets only the repo and the path, so unsaved text has to be on disk before it
    // starts.
    if (!save_current(app)) return std::nullopt;
    auto converted = convert_to_item_folder(doc->repo, doc->path);
    if (!converted) {
        warn(app, converted.error());
        return std::nullopt;
    }
    // Conversion changes the document's path. After reopening, the host's own view of the document
    // is returned.
    if (app.attachment_host.reopen_document) {
        app.attachment_host.reopen_document(app, converted->path);
        return current(app);
    }
    // With no callback to reopen it, the local copy is moved to the new path. It isn't dirty, as
    // it was saved just above.
    doc->path = converted->path;
    doc->item = *converted;
    doc->dirty = false;
    return doc;
}

void on_editor_action(App& app, std::uint16_t id) {
    if (id == control::expand_spec) {
        if (app.attachment_host.request_expand_spec) app.attachment_host.request_expand_spec(app);
        return;
    }
    const auto rows = attach_kind_rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const AttachKindRow& r) { return r.id == id; });
    if (row == rows.end()) return;
    const auto first = current(app);
    if (!first) {
        status(app, "Open an item or a spec first.");
        return;
    }
    // Decided before `attach_target` and the dialog, since both can move the focus or reopen the
    // document, and the place meant at the click would be lost.
    const bool at_caret = attach_inserts_at_caret(first->focus_taker, app.controls.get(id),
                                                  first->document_page, app.view);
    const auto doc = attach_target(app);
    if (!doc) return;
    const std::string destination = attach_destination(*row, doc->is_spec);
    // The dialog's note names the item by its id, or by its path when it has none.
    const std::string id_text = doc->item && doc->item->id ? *doc->item->id : doc->path;
    // The kind's own types come first and are preselected. "All files" lets other types through;
    // `attach_chosen_files` goes by size and readability, not by extension.
    const std::vector<FileType> types = {{attach_filter_name(*row), attach_filter_pattern(*row)},
                                         {"All files (*.*)", "*.*"}};
    const auto paths =
        choose_files(app.main_window, row->label, types, attach_dialog_note(destination, id_text));
    if (!paths) return;
    attach_chosen_files(app, *row, *paths, at_caret);
}

void attach_chosen_files(App& app, const AttachKindRow& row, const std::vector<std::string>& paths,
                         bool at_caret) {
    const auto doc = current(app);
    if (!doc) {
        status(app, "Open an item or a spec first.");
        return;
    }
    // Refusals and failures are collected and shown in one message at the end, so several bad
    // files don't bring up several boxes.
    std::vector<std::string> problems;
    std::vector<std::string> accepted;
    for (const std::string& path : paths) {
        if (auto refusal = attach_refusal(attach_candidate(path)))
            problems.push_back(*refusal);
        else
            accepted.push_back(path);
    }
    std::size_t count = 0;
    if (!accepted.empty()) {
        if (!save_current(app)) return;
        std::vector<std::string> file_links;
        std::vector<std::string> image_links;
        for (const std::string& path : accepted) {
            auto attached = attach_file(doc->repo, doc->path, path_from_utf8(path));
            if (!attached) {
                problems.push_back(display_repo_error(attached.error()));
                continue;
            }
            // Links are sorted by the kind of the stored entry, not by the button used: an image
            // picked under "All files" is still treated as an image.
            ++count;
            (attached->entry.kind == AttachmentKind::Image ? image_links : file_links)
                .push_back(attached->markdown);
        }
        if (count > 0) {
            reload(app);
            const auto now = current(app);
            // When no document is reported after the reload, the copy from before it still tells
            // which editor to use.
            HWND editor = editor_of(app, now ? *now : *doc);
            if (at_caret) {
                // At the caret images come before files, one link per line, without the "- " and
                // the heading that the merged form adds.
                std::vector<std::string> links = image_links;
                links.insert(links.end(), file_links.begin(), file_links.end());
                replace_editor_selection(editor, join(links, "\n"));
            } else {
                // The text is read after the reload, so the links are merged into what the editor
                // shows now.
                const std::string merged =
                    merge_attachment_links(editor_text(editor), file_links, image_links);
                // The range 0 to -1 selects the whole text, so the merged version replaces it as a
                // single edit that one undo takes back.
                CHARRANGE all{0, -1};
                SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
                replace_editor_selection(editor, merged);
            }
            mark_edited(app);
            status(app, attached_status(count, row.id == control::attach_image,
                                        attach_destination(row, doc->is_spec)));
        }
    }
    // Comes last, so it can follow a status line that reports the files which did succeed.
    if (!problems.empty())
        message_box(app.main_window, join(problems, "\n\n"), MB_OK | MB_ICONINFORMATION);
}
