// What the sidebar keeps in App: the folder tree's nodes and what the selected one stands for.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <variant>

#include "plan/folders.h"

/// The repository root: every item.
struct SidebarAll {
    bool operator==(const SidebarAll&) const = default;
};
/// A scanned folder; `legacy_plans` marks a plans folder named "plans".
struct SidebarFolder {
    std::string path;
    bool is_plans_folder = false;
    bool legacy_plans = false;
    FolderKind kind = FolderKind::Other;
    bool operator==(const SidebarFolder&) const = default;
};
/// A spec.md, by its repository-relative path.
struct SidebarSpec {
    std::string path;
    bool operator==(const SidebarSpec&) const = default;
};
/// What the tree's selected node stands for.
using SidebarSelection = std::variant<SidebarAll, SidebarFolder, SidebarSpec>;

/// A node of the tree as inserted; each tree item's lParam is its index in `App::folder_entries`.
struct FolderTreeNode {
    SidebarSelection selection;
    HTREEITEM item = nullptr;
};
