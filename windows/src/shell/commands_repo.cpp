/*
 * Decides which banner the main window shows and runs the commands that work on a whole
 * repository. The banner is recomputed from the repository, the WebView state and a stored notice,
 * and the chosen kind is kept in app.banner, which the action and dismiss buttons then act on. Set
 * Up, the move of plans/ and the renumbering change files first, then reload the views and report
 * in the status bar. The move and the renumbering also close the open documents beforehand, since
 * they rename folders that tabs may point into.
 */
#include "shell/commands_repo.h"

#include <algorithm>
#include <filesystem>

#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/discovery.h"
#include "plan/frontmatter.h"
#include "plan/ids.h"
#include "plan/ids_in_use.h"
#include "plan/item_list.h"
#include "plan/setup.h"
#include "shell/commands.h"
#include "shell/commands_items.h"
#include "state/control_table.h"
#include "ui/win32.h"
#include "webview/webview.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetUpText =
    "This repo has no spec.md or .plans folder yet. Set Up creates spec.md and .plans/ with "
    "features, bugs and tasks.";
constexpr std::string_view kMovePlansText =
    "This repo keeps its items in plans/. Quorbel now uses .plans/; moving keeps every item.";
constexpr std::string_view kWebViewMissingText =
    "The Microsoft Edge WebView2 Runtime is missing, so Preview and Split can't show. Everything "
    "else works.";

// An empty folder marks the spec at the repository's root.
std::optional<std::string> root_spec_path(const std::vector<SpecEntry>& specs) {
    for (const SpecEntry& spec : specs)
        if (spec.folder.empty()) return spec.path;
    return std::nullopt;
}

// The folder's own name as text; a name that isn't valid Unicode counts as empty.
std::string folder_name_text(const fs::path& folder) {
    // An empty result keeps renumber_item from renaming the folder, because a nonempty id can't be
    // its prefix.
    const std::wstring name = folder.filename().wstring();
    return is_valid_utf16(name) ? narrow(name) : std::string();
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The order of the tests is the priority. A notice in a repository that needs Set Up stays hidden
// behind the SetUp banner, but it remains in app.banner_notice and can show once nothing earlier
// applies.
BannerKind choose_banner(const BannerInputs& in) {
    if (in.repo_open && in.needs_set_up) return BannerKind::SetUp;
    if (in.repo_open && in.legacy_plans) return BannerKind::MovePlans;
    if (in.webview_state == 3) return BannerKind::WebViewMissing;
    if (in.has_notice) return BannerKind::Notice;
    return BannerKind::None;
}

std::string_view banner_text(BannerKind kind) {
    switch (kind) {
        case BannerKind::SetUp:
            return kSetUpText;
        case BannerKind::MovePlans:
            return kMovePlansText;
        case BannerKind::WebViewMissing:
            return kWebViewMissingText;
        default:
            return {};
    }
}

std::string_view banner_action_label(BannerKind kind) {
    switch (kind) {
        case BannerKind::SetUp:
            return "Set Up";
        case BannerKind::MovePlans:
            return "Move to .plans";
        case BannerKind::WebViewMissing:
            return "Get WebView2";
        default:
            return {};
    }
}

// Every kind but Notice has a fixed text, so only a change from one notice to another can alter
// the text while the kind stays the same.
bool banner_needs_layout(BannerKind old_kind, std::string_view old_notice, BannerKind new_kind,
                         std::string_view new_notice) {
    if (old_kind != new_kind) return true;
    return new_kind == BannerKind::Notice && old_notice != new_notice;
}

// A spec file alone isn't enough: the second test asks, with a feature as the probe, whether a new
// item at the root would have a place to go.
bool repo_needs_set_up(const Repo& repo) {
    return !find_spec_file(repo.root()) ||
           new_item_target(repo.root(), std::nullopt, ItemKind::Feature).needs_set_up;
}

// Everything is worked out afresh, so a banner that was merely hidden by dismiss_banner returns
// here if its condition still holds.
void update_banner(App& app) {
    BannerInputs in;
    in.repo_open = app.repo.has_value();
    if (app.repo) {
        in.needs_set_up = repo_needs_set_up(*app.repo);
        // The check for an old plans/ folder is skipped when Set Up is due, since SetUp would win
        // anyway.
        in.legacy_plans = !in.needs_set_up && has_legacy_plans(app.repo->root());
    }
    in.webview_state = current_webview_state();
    in.has_notice = app.banner_notice.has_value();
    const BannerKind kind = choose_banner(in);

    HWND text_window = app.controls.get(control::banner_text);
    // The old text has to be read before the new one replaces it, because the layout decision
    // below compares the two.
    const std::string old_text = window_text(text_window);
    const std::string text =
        kind == BannerKind::Notice ? *app.banner_notice : std::string(banner_text(kind));
    set_text_if_changed(text_window, text);
    // Kinds without an action leave the button's label and accessible name untouched.
    if (const std::string_view label = banner_action_label(kind); !label.empty()) {
        set_button_text(app.controls.get(control::banner_action), label);
        set_accessible_name(app.controls.get(control::banner_action), label, "BannerAction");
    }
    const bool relayout = banner_needs_layout(app.banner, old_text, kind, text);
    // The kind is stored before the layout runs, the same order as in dismiss_banner.
    app.banner = kind;
    if (relayout) layout_main_window(app);
}

void set_banner_notice(App& app, std::optional<std::string> notice) {
    app.banner_notice = std::move(notice);
    update_banner(app);
}

// Clearing a notice recomputes the banner, so another one that is due may take its place. Other
// kinds are only hidden: the condition behind them is unchanged, and the next update_banner can
// bring them back.
void dismiss_banner(App& app) {
    if (app.banner == BannerKind::Notice) {
        set_banner_notice(app, std::nullopt);
        return;
    }
    app.banner = BannerKind::None;
    layout_main_window(app);
}

void run_banner_action(App& app) {
    switch (app.banner) {
        case BannerKind::SetUp:
            run_set_up(app);
            break;
        case BannerKind::MovePlans:
            move_plans_folder(app);
            break;
        case BannerKind::WebViewMissing:
            shell_open(webview2_runtime_link);
            break;
        default:
            break;
    }
}

std::string set_up_status_text(const SetUpResult& result) {
    const bool spec = result.new_spec.has_value();
    const bool plans = !result.created_folders.empty();
    if (spec && plans) return "Set Up created spec.md and .plans/ with features, bugs and tasks.";
    if (spec) return "Set Up created spec.md.";
    if (plans) return "Set Up created .plans/ with features, bugs and tasks.";
    return "This repository is already set up: it has a spec.md and a plans folder.";
}

// An error stops the command before the reload. If Set Up made no spec, for instance because only
// the folders were absent, the root's existing spec is opened instead; with neither, no document
// is opened.
void run_set_up(App& app) {
    if (!app.repo) return;
    const auto result = set_up_repo(*app.repo, std::nullopt);
    if (!result) {
        show_repo_error(app, result.error());
        return;
    }
    refresh_after_change(app);
    std::optional<std::string> spec;
    if (result->new_spec)
        spec = result->new_spec->path;
    else
        spec = root_spec_path(list_specs(*app.repo));
    if (spec) open_document_at(app, *spec);
    report_status(app, set_up_status_text(*result));
}

void open_spec(App& app) {
    if (!app.repo) return;
    const std::vector<SpecEntry> specs = list_specs(*app.repo);
    if (specs.empty()) {
        // Cancel is the default button, so pressing Enter creates nothing. After OK, run_set_up
        // opens the spec itself, which is why the function returns here.
        if (message_box(app.main_window, "This repo has no spec.md yet. Run Set Up to create it?",
                        MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) == IDOK)
            run_set_up(app);
        return;
    }
    // The argument of value_or is evaluated even when a root spec exists, so front() relies on the
    // check above that the list isn't empty.
    open_document_at(app, root_spec_path(specs).value_or(specs.front().path));
}

// All checks come before the rename, so any error they return leaves the repository as it was.
RepoResult<PlansFolder> move_legacy_plans(const Repo& repo) {
    const fs::path& root = repo.root();
    const auto old_folder = safe_join(root, "plans");
    if (!old_folder) return std::unexpected(old_folder.error());
    const auto new_folder = safe_join(root, ".plans");
    if (!new_folder) return std::unexpected(new_folder.error());
    const RepoScan scan = scan_repo(root);
    // A folder named plans is not enough: the scan must also have marked it as a plans folder, so
    // an unrelated directory of that name stays where it is.
    const bool listed = std::any_of(scan.folders.begin(), scan.folders.end(), [](const auto& f) {
        return f.is_plans_folder && f.path == "plans";
    });
    std::error_code error;
    if (!listed || !fs::is_directory(*old_folder, error))
        return std::unexpected(RepoError{RepoErrorKind::NotFound,
                                         "There is no \xE2\x80\x9Cplans\xE2\x80\x9D quorbel folder "
                                         "to move."});
    // symlink_status looks at the entry itself, so even a link with a missing target counts as
    // existing. A status that can't be read isn't not_found either, and also stops the move.
    if (fs::symlink_status(*new_folder, error).type() != fs::file_type::not_found)
        return std::unexpected(RepoError{RepoErrorKind::AlreadyExists,
                                         "\xE2\x80\x9C.plans\xE2\x80\x9D already exists. Move the "
                                         "items across by hand."});
    fs::rename(*old_folder, *new_folder, error);
    if (error) return std::unexpected(io_error(*old_folder, error));
    return plans_folder_at(root, ".plans");
}

void move_plans_folder(App& app) {
    if (!app.repo) return;
    // Closing saves first; edits that can't be written keep their tabs and stop the move.
    if (!close_open_documents(app)) return;
    const auto moved = move_legacy_plans(*app.repo);
    if (!moved) {
        show_repo_error(app, moved.error());
        return;
    }
    refresh_after_change(app);
    report_status(app, "Moved plans/ to .plans/. Commit the rename when you're ready.");
}

// Works in two stages: the new id and date are written into the item's file, then the item's
// folder is renamed if it carries the old id. An error in the second stage is returned with the
// file already changed.
RepoResult<Item> renumber_item(const Repo& repo, std::string_view path) {
    const fs::path& root = repo.root();
    const auto file = safe_join(root, path);
    if (!file) return std::unexpected(file.error());
    const auto item = load_item(root, *file);
    if (!item) return std::unexpected(item.error());
    if (item->kind == ItemKind::Unknown)
        return std::unexpected(
            invalid_error("The item's type isn't known, so it can't get an id."));
    const std::string id = new_item_id(repo, item->kind);
    const auto text = read_text_file(*file);
    if (!text) return std::unexpected(text.error());
    // The second edit builds on the text of the first, and both reach the disk in one write. If
    // either edit fails, the file is untouched.
    const auto with_id = set_front_matter_key(*text, "id", id);
    if (!with_id) return std::unexpected(with_id.error());
    const auto with_date = set_front_matter_key(*with_id, "updated", today());
    if (!with_date) return std::unexpected(with_date.error());
    if (auto written = write_atomic(*file, *with_date); !written)
        return std::unexpected(written.error());

    if (!item->item_folder) return load_item(root, *file);
    const auto folder = safe_join(root, *item->item_folder);
    if (!folder) return std::unexpected(folder.error());
    const std::string name = folder_name_text(*folder);
    // The item was loaded before the write, so this is still the old id. Without one, the id is
    // read from the folder's name.
    std::optional<std::string> old_id = item->id;
    if (!old_id) {
        if (auto from_name = id_from_name(name)) old_id = from_name->text;
    }
    // An empty old id must be ruled out because it is a prefix of every name, and the new id would
    // then be put in front of the whole name.
    if (!old_id || old_id->empty() || !starts_with_ascii_nocase(name, *old_id))
        return load_item(root, *file);
    // Only the prefix is replaced: with old id "B-7" and new id "B-12", the folder "B-7-crash"
    // becomes "B-12-crash". The prefix test ignores ASCII case, which doesn't change the length
    // cut off here.
    const fs::path renamed = unique_path(folder->parent_path(), id + name.substr(old_id->size()));
    std::error_code error;
    fs::rename(*folder, renamed, error);
    if (error) return std::unexpected(io_error(*folder, error));
    // The old path no longer exists after the rename, so the item is read from the new folder;
    // this takes the file to lie directly inside it.
    return load_item(root, renamed / file->filename());
}

// Each group gets one line, with breaks only between groups, such as "B-7 (2 items)" followed by
// "B-9 (3 items)".
std::string duplicates_question(const std::vector<DuplicateGroup>& groups) {
    std::string text = "These ids are used more than once:\n\n";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i) text += "\n";
        text += groups[i].id + " (" + std::to_string(groups[i].items.size()) + " items)";
    }
    text += "\n\nGive every copy except the oldest a new id?";
    return text;
}

void renumber_duplicates(App& app) {
    if (!app.repo) return;
    const std::vector<DuplicateGroup> groups = group_items_by_id(*app.repo);
    if (groups.empty()) {
        message_box(app.main_window, "No two items share an id.", MB_ICONINFORMATION);
        return;
    }
    if (message_box(app.main_window, duplicates_question(groups),
                    MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK)
        return;
    if (!close_open_documents(app)) return;
    std::size_t count = 0;
    for (const DuplicateGroup& group : groups) {
        // The copy at index 0 keeps its id, so each group must list its oldest item first. A group
        // of three yields two new ids. A failed copy shows its error and the loop continues; only
        // successes are counted.
        for (std::size_t i = 1; i < group.items.size(); ++i) {
            if (auto renumbered = renumber_item(*app.repo, group.items[i]))
                ++count;
            else
                show_repo_error(app, renumbered.error());
        }
    }
    refresh_after_change(app);
    report_status(app, "Gave " + std::to_string(count) + " item(s) a new id.");
}
