/*
 * Runs the Markdown preview page inside a WebView2 controller and answers the messages it posts.
 * install_preview writes the page's files, maps the virtual hosts and navigates; rendering and
 * scrolling then do nothing until the page's "ready" message sets preview_ready. From there
 * render_preview sends the editor's text as a script call, and a "rendered" message starts a
 * script that counts the diagrams for the status text. Links, images and checkbox clicks come back
 * as messages and are resolved against the open repository or applied to the editor. The
 * controller, its ready flag and the current document all live in App.
 */
#include "views/preview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/utf16.h"
#include "plan/repo.h"
#include "state/app.h"
#include "ui/theme.h"
#include "ui/win32.h"
#include "views/clipboard.h"
#include "views/docs.h"
#include "views/editor.h"
#include "webview/webview.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCopyPrefix = "quorbel-image://copy/";
// install_preview_files writes this file last, so its presence means that every asset was written
// before it.
constexpr std::string_view kMarker = ".complete";

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with_md(std::string_view path) {
    if (path.size() < 3) return false;
    std::string tail(path.substr(path.size() - 3));
    // Only ASCII letters are folded, independent of the locale: "README.MD" counts as Markdown.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return tail == ".md";
}

std::string asset_base() {
    // The trailing slash matters: on_preview_message strips this exact prefix from an image
    // address to get a repository-relative path.
    return "https://" + std::string(repo_host) + "/";
}

void show_status(App& app, std::string_view text) {
    set_status_message(app.main_window, app.controls.get(control::status_message), text);
}

const OpenDocument* current_document(const App& app) {
    // The stored index is checked against the list each time, so an index past the end counts as
    // no document.
    if (!app.current_document || *app.current_document >= app.documents.size()) return nullptr;
    return &app.documents[*app.current_document];
}

// A path inside the open repository, resolved; none when it doesn't resolve there.
std::optional<fs::path> repo_file(const App& app, std::string_view relative) {
    if (!app.repo) return std::nullopt;
    auto resolved = resolve_repo_path(*app.repo, relative);
    if (!resolved) return std::nullopt;
    return path_from_utf8(*resolved);
}

// Web and mail addresses are opened even with no repository or document. Repository links need
// both, because they are resolved relative to the current document.
void follow_link(App& app, std::string_view href) {
    const PreviewLink link =
        preview_link(current_document(app) ? current_document(app)->path : "", href);
    if (link.kind == PreviewLink::Kind::External) {
        shell_open(link.target);
        return;
    }
    if (link.kind != PreviewLink::Kind::Repository || !app.repo || !current_document(app)) return;
    const auto target = repo_file(app, link.target);
    if (!target) return;
    std::error_code ec;
    // A link to a folder opens the README.md inside it; an empty target is the repository root. A
    // folder without one falls through and is treated like any other existing path.
    if (fs::is_directory(*target, ec) && fs::is_regular_file(*target / "README.md", ec)) {
        open_document(app, link.target.empty() ? "README.md" : link.target + "/README.md");
        return;
    }
    if (!fs::exists(*target, ec)) return;
    // Markdown opens as a document in the app, using the repository-relative path; everything else
    // is handed over by its resolved path.
    if (ends_with_md(link.target)) {
        open_document(app, link.target);
    } else {
        open_unless_program(path_to_string(*target));
    }
}

}  // namespace

std::string document_folder(std::string_view path) {
    // "docs/guide/a.md" gives "docs/guide", and "a.md" gives an empty folder.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string preview_render_request(std::string_view text, bool dark, std::string_view document,
                                   int scroll_line) {
    // dump() throws on invalid UTF-8, so both strings that come from outside are passed through
    // to_valid_utf8 first.
    nlohmann::json request = {
        {"text", to_valid_utf8(text)},
        {"theme", dark ? "dark" : "light"},
        {"noteFolder", to_valid_utf8(document_folder(document))},
        {"assetBase", asset_base()},
        {"scrollLine", static_cast<unsigned>(std::max(scroll_line, 0))},
        {"showFrontMatter", true},
    };
    return request.dump();
}

PreviewLink preview_link(std::string_view document, std::string_view href) {
    if (starts_with(href, "http://") || starts_with(href, "https://") ||
        starts_with(href, "mailto:"))
        return {PreviewLink::Kind::External, std::string(href)};
    // The fragment is cut before decoding, so an encoded "%23" stays part of the file name. A bare
    // "#intro" leaves nothing and ends up ignored.
    const std::string decoded = percent_decode(href.substr(0, href.find('#')));
    // Checking for ':' after decoding also catches an encoded one, which rules out drive letters
    // and other schemes.
    if (decoded.empty() || decoded.find(':') != std::string::npos) return {};
    std::vector<std::string> segments;
    // Appends a path's segments to the shared list, dropping empty and "." ones. With `climb`,
    // ".." removes the last segment, and at the root it does nothing. From "docs/a/b.md",
    // "../img/x.png" starts with docs, a, drops a, and yields "docs/img/x.png".
    auto walk = [&segments](std::string_view path, bool climb) {
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            const std::string_view segment = path.substr(start, end - start);
            start = end + 1;
            if (segment.empty() || segment == ".") continue;
            if (climb && segment == "..") {
                if (!segments.empty()) segments.pop_back();
                continue;
            }
            segments.emplace_back(segment);
        }
    };
    // The document's folder must be walked first, as it is the base that the link's ".." segments
    // climb out of.
    walk(document_folder(document), false);
    walk(decoded, true);
    std::string joined;
    for (const auto& segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return {PreviewLink::Kind::Repository, joined};
}

std::string diagram_status_text(std::string_view json) {
    auto first = json.find_first_not_of(" \t\r\n");
    auto last = json.find_last_not_of(" \t\r\n");
    std::string_view text =
        first == std::string_view::npos ? std::string_view() : json.substr(first, last - first + 1);
    // from_chars doesn't accept a leading '+', so it is taken off by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t count = 0;
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return "Preview rendered";
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Zero and counts too large for 64 bits get the plain text, as does any result that isn't a
    // number. " 3\n" gives "Preview: 3 diagrams rendered as SVG", and "1" uses the singular.
    if (error != std::errc() || end != text.data() + text.size() || count == 0)
        return "Preview rendered";
    return "Preview: " + std::to_string(count) + " diagram" + (count == 1 ? "" : "s") +
           " rendered as SVG";
}

fs::path preview_folder() {
    // The stamp is part of the name, so a different asset set gets its own folder and never meets
    // another set's marker.
    return local_app_folder() / ("preview-" + std::string(preview_asset_stamp()));
}

bool install_preview_files(const fs::path& folder, std::span<const PreviewAsset> assets,
                           std::string_view stamp) {
    std::error_code ec;
    // With a marker present nothing is compared or rewritten.
    if (fs::exists(folder / kMarker, ec)) return true;
    for (const PreviewAsset& asset : assets) {
        std::string relative(asset.name);
        std::replace(relative.begin(), relative.end(), '/', '\\');
        const fs::path target = folder / path_from_utf8(relative);
        // The return value is false for a folder that already exists, so failure is read from the
        // error code.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return false;
        const std::string_view bytes(reinterpret_cast<const char*>(asset.data.data()),
                                     asset.data.size());
        // A true result from write_file_bytes means failure here. Returning early leaves the
        // marker out, so the next call writes all files again.
        if (write_file_bytes(target, bytes)) return false;
    }
    return !write_file_bytes(folder / kMarker, stamp);
}

// The hosts are mapped before navigating, since the page's own address is on one of them. A failed
// file installation is reported in the status bar, and the controller is still kept.
void install_preview(App& app, std::shared_ptr<WebViewController> controller) {
    if (!controller) {
        show_status(app, "The preview couldn't start (WebView2).");
        return;
    }
    set_preview_background(*controller, theme_is_dark());
    const fs::path folder = preview_folder();
    if (install_preview_files(folder, preview_assets(), preview_asset_stamp())) {
        map_virtual_host(*controller, preview_host, folder);
    } else {
        show_status(app, "Couldn't write the preview files to the local app data folder.");
    }
    if (app.repo) map_virtual_host(*controller, repo_host, app.repo->root());
    (void)controller->navigate("https://" + std::string(preview_host) + "/index.html");
    set_preview_visible(*controller, false);
    // The same controller may be passed in again; closing it then would shut the page just loaded.
    if (app.preview_controller && app.preview_controller != controller)
        close_webview_controller(*app.preview_controller);
    app.preview_controller = std::move(controller);
    app.preview_kind = WebPageKind::Preview;
    // The new page hasn't reported in yet, so scripts are held back until its own "ready" arrives.
    app.preview_ready = false;
    layout_document_panel(app);
}

void map_repo_host(App& app) {
    // Does nothing until both exist. install_preview maps the host too, so it doesn't matter
    // whether the repository or the controller comes first.
    if (app.preview_controller && app.repo)
        map_virtual_host(*app.preview_controller, repo_host, app.repo->root());
}

void render_preview(App& app) {
    const OpenDocument* document = current_document(app);
    // Source view shows no preview, and a page that isn't ready has no use for the script. A call
    // skipped for that reason is made up for when "ready" arrives.
    if (app.view == ViewMode::Source || app.page != DocumentPage::Document || !app.preview_ready ||
        !document || !app.preview_controller)
        return;
    HWND editor = app.controls.get(control::editor);
    const std::string request = preview_render_request(get_editor_text(editor), theme_is_dark(),
                                                       document->path, top_line(editor));
    // The request is JSON text, which is also a valid JavaScript object literal, so it needs no
    // further quoting.
    execute_script(*app.preview_controller, "MD.render(" + request + ");");
}

void sync_preview_scroll(App& app) {
    if (app.view != ViewMode::Split || app.page != DocumentPage::Document ||
        !app.preview_controller || !app.preview_ready || !current_document(app))
        return;
    execute_script(*app.preview_controller,
                   "MD.scrollToLine(" +
                       std::to_string(top_line(app.controls.get(control::editor))) + ", false);");
}

void on_preview_message(App& app, std::string_view json) {
    // Parsing without exceptions gives a discarded value for malformed text, which the object
    // check then rejects.
    const auto message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return;
    const std::string kind = type->get<std::string>();
    // A missing field and one of another type both come back as nullopt, so the branches needn't
    // tell them apart.
    auto string_field = [&message](const char* name) -> std::optional<std::string> {
        const auto field = message.find(name);
        if (field == message.end() || !field->is_string()) return std::nullopt;
        return field->get<std::string>();
    };
    if (kind == "ready") {
        app.preview_ready = true;
        render_preview(app);
    } else if (kind == "rendered") {
        // Runs only after the page reports a finished render, when the diagrams' SVG elements can
        // be counted. The request's tag marks the answer for on_preview_script_result.
        if (app.preview_controller)
            (void)app.preview_controller->execute_script(
                "document.querySelectorAll('pre.mermaid svg').length", ScriptRequest::DiagramCount);
    } else if (kind == "task") {
        const auto line = message.find("line");
        if (line == message.end() || !line->is_number_integer()) return;
        const auto number = line->get<std::int64_t>();
        // The range is checked before narrowing to int; a line of 3000000000 would otherwise
        // change its value in the cast.
        if (number < 0 || number > INT32_MAX || !current_document(app)) return;
        // The checkbox is changed in the editor's text, not in the page, so the page needs a new
        // render to show it. A line without a toggle leaves the document unmarked.
        if (toggle_checkbox_on_line(app.controls.get(control::editor), static_cast<int>(number))) {
            mark_document_edited(app);
            render_preview(app);
        }
    } else if (kind == "copyImage") {
        if (!app.repo) return;
        const std::string href = string_field("href").value_or("");
        // A missing href or another prefix gives an empty path, which stops the command before it
        // could resolve to the repository root.
        const std::string path =
            starts_with(href, kCopyPrefix) ? percent_decode(href.substr(kCopyPrefix.size())) : "";
        if (path.empty()) return;
        const auto file = repo_file(app, path);
        if (file && copy_image_to_clipboard(app.main_window, path_to_string(*file)))
            show_status(app, "Copied the image.");
    } else if (kind == "image") {
        const auto src = string_field("src");
        // Only images served from the repository host map to a file; images from other addresses
        // are ignored.
        if (!src || !app.repo || !starts_with(*src, asset_base())) return;
        const std::string path = percent_decode(src->substr(asset_base().size()));
        if (path.empty()) return;
        if (const auto file = repo_file(app, path)) open_unless_program(path_to_string(*file));
    } else if (kind == "link") {
        follow_link(app, string_field("href").value_or(""));
    }
}

void on_preview_script_result(App& app, std::string_view json) {
    set_window_text(app.controls.get(control::preview_status), diagram_status_text(json));
}

void place_preview(App& app) {
    if (!app.preview_controller) return;
    const LayoutRect& r = app.preview_area;
    const bool shown = r.width > 0 && r.height > 0;
    // The bounds take edges rather than a size: x 10, width 300 becomes left 10, right 310. An
    // empty area keeps the old bounds and only hides the page.
    if (shown)
        set_preview_bounds(*app.preview_controller, {r.x, r.y, r.x + r.width, r.y + r.height});
    set_preview_visible(*app.preview_controller, shown);
}
