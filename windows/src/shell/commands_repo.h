// The banner above the work area and the commands that work on the whole repository: Set Up,
// Open Spec, moving plans/ to .plans/ and new ids for newer duplicates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/discovery.h"
#include "plan/duplicates.h"
#include "plan/items.h"
#include "plan/repo.h"
#include "plan/setup.h"
#include "shell/app.h"

/// What the banner's choice looks at.
struct BannerInputs {
    bool repo_open = false;
    bool needs_set_up = false;
    bool legacy_plans = false;
    std::uint8_t webview_state = 0;
    bool has_notice = false;
};
/// The banner for the inputs, first match: SetUp, MovePlans, WebViewMissing, Notice, None.
BannerKind choose_banner(const BannerInputs& in);
/// The fixed text of a banner kind; empty for Notice and None.
std::string_view banner_text(BannerKind kind);
/// The action button's label; empty for the kinds without an action.
std::string_view banner_action_label(BannerKind kind);
/// Whether the window must be laid out again: the kind changed, or two notices differ.
bool banner_needs_layout(BannerKind old_kind, std::string_view old_notice, BannerKind new_kind,
                         std::string_view new_notice);
/// Whether the repository needs Set Up: its root has no spec.md, or new items at the root would
/// need Set Up first.
bool repo_needs_set_up(const Repo& repo);
/// The address the WebViewMissing action opens.
inline constexpr std::string_view webview2_runtime_link =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

/// Replaces the banner notice (none clears it) and recomputes the banner.
void set_banner_notice(App& app, std::optional<std::string> notice);
/// The dismiss button: a notice is cleared for good, any other banner hides until it is due again.
void dismiss_banner(App& app);
/// The action button: by the current banner, Set Up, the move, or the WebView2 download page.
void run_banner_action(App& app);

/// The status line after Set Up: what it created, or that the repository was already set up.
std::string set_up_status_text(const SetUpResult& result);
/// Set Up of the open repository's root; opens its spec and reports in the status bar.
void run_set_up(App& app);
/// Opens the root's spec, else the first listed one, else offers Set Up.
void open_spec(App& app);
/// Moves plans/ to .plans/ after saving and closing the documents.
void move_plans_folder(App& app);
/// Gives every copy of a duplicated id except the oldest a new id, after the user agrees.
void renumber_duplicates(App& app);

/// Renames the root's plans/ to .plans/ and returns the moved folder's record: `NotFound` when
/// there is no plans/ plans folder, `AlreadyExists` when .plans exists, `Io` when the rename fails.
RepoResult<PlansFolder> move_legacy_plans(const Repo& repo);
/// Gives the item at a repository-relative path a fresh id (and `updated` today), renaming its
/// item folder when its name begins with the old id; the item as read again.
RepoResult<Item> renumber_item(const Repo& repo, std::string_view path);
/// The question that lists the duplicated ids before renumbering.
std::string duplicates_question(const std::vector<DuplicateGroup>& groups);
