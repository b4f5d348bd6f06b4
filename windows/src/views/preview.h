// The Markdown preview's host side: the page's files on disk, the render and scroll scripts,
// and what the host does with the page's messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "views/preview_assets.h"
#include "webview/served_files.h"

struct App;
class WebViewController;

/// What a link of the page asks for.
struct PreviewLink {
    enum class Kind { Ignore, External, Repository } kind = Kind::Ignore;
    /// The address for External; the repository-relative target for Repository.
    std::string target;
};

/// The folder part of a repository-relative path (before its last '/'); "" without one.
std::string document_folder(std::string_view path);
/// The JSON text of the page's render request.
std::string preview_render_request(std::string_view text, bool dark, std::string_view document,
                                   int scroll_line);
/// Where a "link" message's href leads from the document at `document`: web and mail addresses
/// are External; other hrefs lose their fragment, are decoded and resolved against the
/// document's folder, never above the root; empty ones and ones holding ':' are ignored.
PreviewLink preview_link(std::string_view document, std::string_view href);
/// The status text for the diagram count a script returned.
std::string diagram_status_text(std::string_view json);
/// The folder of this asset set's installation: `local_app_folder` / "preview-" + stamp.
std::filesystem::path preview_folder();
/// Writes every asset under `folder` unless its ".complete" holds a marker, then the marker
/// with `stamp`; false at the first failure (and no marker then).
bool install_preview_files(const std::filesystem::path& folder,
                           std::span<const PreviewAsset> assets, std::string_view stamp);

/// A preview controller arrived (null when its creation failed): installs the files, maps the
/// hosts, loads the page hidden and keeps the controller in place of any earlier one.
void install_preview(App& app, std::shared_ptr<WebViewController> controller);
/// Maps the repository host to the open repository's root on the preview's page.
void map_repo_host(App& app);
/// Sends the current document's text to a ready page when the view shows it.
void render_preview(App& app);
/// In Split view, scrolls a ready page to the editor's top line.
void sync_preview_scroll(App& app);
/// A message of the preview page.
void on_preview_message(App& app, std::string_view json);
/// The result of the diagram-count script.
void on_preview_script_result(App& app, std::string_view json);
/// Places the preview's controller into the preview area, shown only when the area is.
void place_preview(App& app);
