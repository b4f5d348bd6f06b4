/*
 * Describes the main window's controls as constant rows and builds the few texts that are derived
 * rather than stored. Window creation can walk the rows from top to bottom, because a parent's row
 * comes before those of its children. The attach buttons appear twice, once as controls and once
 * with their file extensions and target folder, and the two are tied together by id. Link texts
 * are left empty in the rows and come from the markup functions, while created windows are found
 * again by id through the map in MainControls.
 */
#include "state/control_table.h"

#include <commctrl.h>

#include <array>

namespace {

// Without SS_NOTIFY a static control lets the mouse through to its parent and sends no click
// notifications.
constexpr DWORD SN = SS_NOTIFY;
// Header texts that don't fit end in "…" on one line rather than wrapping out of sight.
constexpr DWORD SE = SS_ENDELLIPSIS | SS_LEFTNOWORDWRAP;
// Lets keyboard navigation stop at the control; the buttons that use it would otherwise be skipped
// by the Tab key.
constexpr DWORD TS = WS_TABSTOP;
// Shared by the filter, status and priority combos. Of these, only the filter has its entries in
// the table, separated by '\n'; the other two rows start without entries.
constexpr DWORD kDropList = 0x210003;

using K = ControlKind;
using P = PanelKind;

// Text of control 143. The doubled "\r\n" leaves a blank line between the two sentences.
constexpr std::string_view kEmptyText =
    "Select an item or a spec to edit it.\r\n\r\nNew adds a feature, bug or task to .plans/.";
// Text of control 176, which belongs with the key link (177), the key field (178) and the Save Key
// button (179). The adjacent literals are joined as they stand, so each piece but the last must
// end with a blank.
constexpr std::string_view kNoKeyText =
    "The assistant uses your own OpenRouter API key. Paste it below; it is stored in Windows "
    "Credential Manager and never written to the repo. Everything except the assistant works "
    "without a key.";
// Text of control 158, below the same parent (159) as the attachment list and its buttons.
constexpr std::string_view kHint = "Drop files here, paste files or images (Ctrl+V), or use Add…";

// Texts filled in at creation (the links) are marked with an empty text here.
const auto kControls = std::to_array<ControlSpec>({
    {K::Panel, nullptr, "", 0, 102, 0, P::Window, "Status bar", "Statusbar"},
    {K::Child, L"STATIC", "Ready", SN, 1102, 102, P::Window, "", "StatusMessage"},
    {K::Child, L"STATIC", "", SN, 1103, 102, P::Window, "", "PreviewStatus"},
    {K::Child, L"STATIC", "", SN, 1104, 102, P::Window, "", "ItemCount"},
    {K::Panel, nullptr, "", 0, 103, 0, P::Banner, "Banner", "Banner"},
    {K::Child, L"STATIC", "", SN, 104, 103, P::Window, "", "BannerText"},
    {K::Child, L"BUTTON", "Set Up", TS, 105, 103, P::Window, "Set Up", "BannerAction"},
    {K::Child, L"BUTTON", "×", TS, 106, 103, P::Window, "Dismiss", "BannerDismiss"},
    {K::Panel, nullptr, "", 0, 110, 0, P::Sidebar, "Sidebar", "Sidebar"},
    {K::TabStrip, WC_TABCONTROLW, "Folders\nFavorites\nRecents", 0, 111, 110, P::Window,
     "Sidebar tabs", "SidebarTabs"},
    {K::Child, L"SysTreeView32", "", 0x11225, 112, 110, P::Window, "Folders", "FolderTree"},
    {K::Child, L"LISTBOX", "", 0x210101, 113, 110, P::Window, "Favorite repositories",
     "FavoritesList", true},
    {K::Child, L"LISTBOX", "", 0x210101, 114, 110, P::Window, "Recent repositories", "RecentsList",
     true},
    {K::Panel, nullptr, "", 0, 120, 0, P::Panel, "Items", "Items"},
    {K::Child, L"BUTTON", "Complete with AI", TS, 165, 120, P::Window, "Complete with AI",
     "CompleteWithAI"},
    {K::Child, L"BUTTON", "Check Progress", TS, 166, 120, P::Window, "Check Progress",
     "CheckProgress"},
    {K::Child, L"BUTTON", "Check Folder", TS, 167, 120, P::Window, "Check Folder", "CheckFolder"},
    {K::Panel, nullptr, "", 0, 3011, 120, P::Divider, "Divider", "Divider"},
    {K::Tooltip, nullptr, "", 0, 0, 120},
    {K::Child, L"STATIC", "Show", SN, 121, 120},
    {K::Child, L"COMBOBOX", "All items\nOpen items\nDone items", kDropList, 122, 120, P::Window,
     "Item filter", "ItemFilter"},
    {K::Child, L"SysListView32", "", 0x10009, 123, 120, P::Window, "Items", "ItemList"},
    {K::Panel, nullptr, "", 0, 130, 0, P::Panel, "Document", "Document"},
    {K::TabStrip, WC_TABCONTROLW, "", 0, 131, 130, P::Window, "Open documents", "OpenDocuments"},
    {K::Child, L"STATIC", "", SN | SE, 132, 130, P::Window, "Item id", "ItemId"},
    {K::Child, L"STATIC", "", SN | SE, 133, 130, P::Window, "Item title", "ItemTitle"},
    {K::Child, L"STATIC", "Status", SN, 134, 130},
    {K::Child, L"COMBOBOX", "", kDropList, 135, 130, P::Window, "Status", "StatusCombo"},
    {K::Child, L"STATIC", "Priority", SN, 136, 130},
    {K::Child, L"COMBOBOX", "", kDropList, 137, 130, P::Window, "Priority", "PriorityCombo"},
    {K::Child, L"STATIC", "", SN | SE, 138, 130, P::Window, "Approval", "ApprovalState"},
    {K::Child, L"STATIC", "", SN | SE, 139, 130, P::Window, "Progress", "Progress"},
    {K::TabStrip, WC_TABCONTROLW, "", 0, 140, 130, P::Window, "Document pages", "DocumentPages"},
    {K::Child, L"RICHEDIT50W", "", 0x211144, 141, 130, P::Window, "Editor", "Editor"},
    {K::Child, L"STATIC", kEmptyText, SN, 143, 130, P::Window, "No document open", "EmptyMessage"},
    {K::Child, WC_LINK, "", 0, 144, 130, P::Window, "WebView2 missing", "WebViewMissing"},
    {K::Splitter, nullptr, "", 0, 193, 130},
    {K::Panel, nullptr, "", 0, 3000, 130, P::Panel, "Editor actions", "Editoractions"},
    {K::Panel, nullptr, "", 0, 3009, 3000, P::Divider, "Divider", "Divider"},
    {K::Tooltip, nullptr, "", 0, 0, 3000},
    {K::Child, L"BUTTON", "Attach Image", TS, 3001, 3000, P::Window, "Attach Image", "AttachImage"},
    {K::Child, L"BUTTON", "Attach Zip", TS, 3002, 3000, P::Window, "Attach Zip", "AttachZip"},
    {K::Child, L"BUTTON", "Attach Office", TS, 3003, 3000, P::Window, "Attach Office",
     "AttachOffice"},
    {K::Child, L"BUTTON", "Attach PDF", TS, 3004, 3000, P::Window, "Attach PDF", "AttachPdf"},
    {K::Child, L"BUTTON", "Attach Markdown", TS, 3005, 3000, P::Window, "Attach Markdown",
     "AttachMarkdown"},
    {K::Child, L"BUTTON", "Attach Log", TS, 3006, 3000, P::Window, "Attach Log", "AttachLog"},
    {K::Panel, nullptr, "", 0, 3008, 3000, P::Divider, "Separator", "Separator"},
    {K::Child, L"BUTTON", "Expand Spec", TS, 3007, 3000, P::Window, "Expand Spec", "ExpandSpec"},
    {K::Panel, nullptr, "", 0, 159, 130, P::Panel, "Attachments", "Attachments"},
    {K::Child, L"SysListView32", "", 0x10049, 150, 159, P::Window, "Attachments", "AttachmentList"},
    {K::Child, L"BUTTON", "Add…", TS, 151, 159, P::Window, "Add", "AddAttachment"},
    {K::Child, L"BUTTON", "Open", TS, 152, 159, P::Window, "Open", "OpenAttachment"},
    {K::Child, L"BUTTON", "Reveal in Explorer", TS, 153, 159, P::Window, "Reveal in Explorer",
     "RevealAttachment"},
    {K::Child, L"BUTTON", "Insert Link", TS, 154, 159, P::Window, "Insert Link", "InsertLink"},
    {K::Child, L"BUTTON", "Edit Description", TS, 155, 159, P::Window, "Edit Description",
     "EditDescription"},
    {K::Child, L"BUTTON", "Rename", TS, 156, 159, P::Window, "Rename", "RenameAttachment"},
    {K::Child, L"BUTTON", "Remove", TS, 157, 159, P::Window, "Remove", "RemoveAttachment"},
    {K::Child, L"STATIC", kHint, SN, 158, 159, P::Window, "Attachments hint", "AttachmentsHint"},
    {K::Panel, nullptr, "", 0, 160, 0, P::Panel, "Assistant panel", "Assistantpanel"},
    {K::Child, L"STATIC", "Assistant", SN, 180, 160, P::Window, "Assistant heading",
     "AssistantTitle"},
    {K::Child, L"BUTTON", "New Chat", TS, 164, 160, P::Window, "New Chat", "NewChat"},
    {K::Child, L"STATIC", "", SN, 161, 160, P::Window, "", "ModelHeader"},
    {K::Child, L"BUTTON", "Web on", 0x11003, 162, 160, P::Window, "Web access", "WebToggle"},
    {K::Child, L"STATIC", "Cost: $0.0000", SN, 163, 160, P::Window, "", "Cost"},
    {K::Child, L"RICHEDIT50W", "", 0x210844, 168, 160, P::Window, "Assistant transcript",
     "Transcript"},
    {K::Child, L"STATIC", kNoKeyText, SN, 176, 160, P::Window, "No API key", "NoKeyText"},
    {K::Child, WC_LINK, "", 0, 177, 160, P::Window, "", "NoKeyLink"},
    {K::Child, L"EDIT", "", 0x8100A0, 178, 160, P::Window, "OpenRouter API key", "NoKeyEdit"},
    {K::Child, L"BUTTON", "Save Key", TS, 179, 160, P::Window, "Save Key", "NoKeySave"},
    {K::Child, L"BUTTON", "Retry", TS, 174, 160, P::Window, "Retry", "Retry", true},
    {K::Child, WC_LINK, "", 0, 175, 160, P::Window, "Error help", "ErrorLink", true},
    {K::ComposerSplitter, L"QuorbelSplitter", "", TS, 194, 160},
    {K::Child, L"STATIC", "Custom instructions", SN, 183, 160, P::Window, "Custom instructions",
     "ComposerCaption"},
    {K::Child, L"EDIT", "", 0x811044, 169, 160, P::Window, "Message", "AssistantInput"},
    {K::Child, L"BUTTON", "Send", TS, 170, 160, P::Window, "Send", "Send"},
    {K::Child, L"BUTTON", "Stop", TS, 173, 160, P::Window, "Stop", "Stop", true},
    {K::Child, L"BUTTON", "Submit Answers", TS, 181, 160, P::Window, "Submit Answers",
     "SubmitAnswers", true},
    // The assistant's tooltip (row 78) is made apart: it is a top-most popup.
    {K::Splitter, nullptr, "", 0, 190, 0},
    {K::Splitter, nullptr, "", 0, 191, 0},
    {K::Splitter, nullptr, "", 0, 192, 0},
});

// Order matters in these extension lists, because attach_tip shows only the first eight entries.
// Here the tip ends with "svg, …" and leaves out bmp, tif, tiff and ico. Put the most useful
// extensions first.
constexpr std::array<std::string_view, 12> kImageExt = {
    "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "svg", "bmp", "tif", "tiff", "ico"};
// With nine entries, one more than a tip shows, only zst is replaced by the "…".
constexpr std::array<std::string_view, 9> kZipExt = {"zip", "gz",  "tgz", "tar", "7z",
                                                     "rar", "bz2", "xz",  "zst"};
// The declared size must equal the number of entries in each of these arrays: a smaller one
// doesn't compile, and a larger one adds empty extensions at the end.
constexpr std::array<std::string_view, 24> kOfficeExt = {
    "doc", "docx", "dot", "dotx",    "rtf", "odt",  "pages", "xls",  "xlsx", "xlsm", "xlt", "xltx",
    "csv", "tsv",  "ods", "numbers", "ppt", "pptx", "pps",   "ppsx", "pot",  "potx", "odp", "key"};
// A single extension is still kept as an array, so that its row can hold a span like the others.
constexpr std::array<std::string_view, 1> kPdfExt = {"pdf"};
// Seven entries fit into the tip in full, so it gets no "…". The list overlaps with kLogExt in txt
// and text.
constexpr std::array<std::string_view, 7> kMarkdownExt = {"md",  "markdown", "mdown", "html",
                                                          "htm", "txt",      "text"};
// Since txt and text are also in kMarkdownExt, an extension alone doesn't identify an attach row;
// the button's id does.
constexpr std::array<std::string_view, 20> kLogExt = {
    "log", "out",  "err",  "trace", "crash", "ips", "dmp",  "stacktrace", "jsonl", "har",
    "txt", "text", "json", "xml",   "yaml",  "yml", "toml", "ini",        "cfg",   "conf"};

// Ids, labels and AutomationIds repeat those of rows 3001 to 3006 in kControls, so change both
// places together. The spans only point at the arrays above, which must therefore live as long as
// this table. Icon numbers don't follow row order: Markdown has 28 and Log 27. Only images go to a
// folder of their own.
const std::array<AttachKindRow, 6> kAttachRows = {{
    {3001, "Attach Image", "AttachImage", "Images", kImageExt, 23, "images"},
    {3002, "Attach Zip", "AttachZip", "Archives", kZipExt, 24, "attachments"},
    {3003, "Attach Office", "AttachOffice", "Office documents", kOfficeExt, 25, "attachments"},
    {3004, "Attach PDF", "AttachPdf", "PDF documents", kPdfExt, 26, "attachments"},
    {3005, "Attach Markdown", "AttachMarkdown", "Markdown, HTML and text", kMarkdownExt, 28,
     "attachments"},
    {3006, "Attach Log", "AttachLog", "Logs and text", kLogExt, 27, "attachments"},
}};

}  // namespace

// The span refers to static storage and stays valid while the program runs. Keep a new row below
// its parent's row, since a child window needs its parent's handle: 3009 comes after 3000, which
// comes after 130. The two tooltip rows both have id 0, so an id lookup can't tell them apart.
std::span<const ControlSpec> main_control_table() {
    return kControls;
}
std::span<const AttachKindRow> attach_kind_rows() {
    return kAttachRows;
}

// For the PDF row the result is "Attach PDF: pdf. Copied to the item's attachments/ (a spec's
// spec-assets/attachments/) and linked from the text."
std::string attach_tip(const AttachKindRow& row) {
    std::string tip = std::string(row.label) + ": ";
    // Both bounds are needed: the size stops short lists such as the PDF one, and 8 keeps long
    // ones readable.
    for (std::size_t i = 0; i < row.extensions.size() && i < 8; ++i) {
        if (i > 0) tip += ", ";
        tip += row.extensions[i];
    }
    // Exactly eight extensions would be complete, so the "…" needs at least a ninth.
    if (row.extensions.size() > 8) tip += ", …";
    // Built once with its slash because the sentence names the folder twice, for an item and below
    // spec-assets for a spec.
    const std::string folder = std::string(row.folder) + "/";
    tip += ". Copied to the item's " + folder + " (a spec's spec-assets/" + folder +
           ") and linked from the text.";
    return tip;
}

// "Editor actions" becomes "Editoractions", the same id that row 3000 carries. Letter case is
// kept, so renaming a panel also changes the id that UI automation looks for.
std::string panel_automation_id(std::string_view name) {
    std::string id;
    // Comparing single bytes is fine for UTF-8 names, as a blank's byte never occurs inside a
    // longer character.
    for (char c : name)
        if (c != ' ') id += c;
    return id;
}

// A SysLink control makes only the part inside the anchor clickable; the sentence before it stays
// plain text. The address stands between double quotes, so it must not contain one itself.
std::string webview_link_markup() {
    return "Preview needs the Microsoft Edge WebView2 Runtime. <a href=\"" +
           std::string(webview2_download_page) + "\">Download WebView2</a>";
}

// Returns a view into the constant address, so nothing is copied and the result never dangles.
static std::string_view key_page_label() {
    std::string_view label = api_key_page;
    // For an address starting with "https" the match is at 5, so the first 8 characters are
    // dropped. An address without a scheme is returned whole.
    if (const auto at = label.find("://"); at != std::string_view::npos)
        label.remove_prefix(at + 3);
    return label;
}

// The href keeps the full address with its scheme, while the visible label is the shortened one.
std::string key_link_markup() {
    return "Get a key at <a href=\"" + std::string(api_key_page) + "\">" +
           std::string(key_page_label()) + "</a>";
}

// The same sentence as the markup but without tags, so that assistive tools don't read them out.
// Both use key_page_label, which keeps the spoken and the visible text equal. Change the wording
// in both functions.
std::string key_link_name() {
    return "Get a key at " + std::string(key_page_label());
}

// Uses find because operator[] would insert a null entry for an unknown id, and isn't available in
// a const method.
HWND MainControls::get(int id) const {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
}
