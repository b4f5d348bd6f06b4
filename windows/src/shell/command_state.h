// What the menu bar's and the toolbar's enable and check rules look at, gathered from App in one
// place for a menu that opens, an accelerator and the toolbar alike.
#pragma once

#include "plan/item_list.h"
#include "plan/items.h"
#include "state/view_mode.h"

struct App;

/// The state the menu and toolbar rules follow. It has no defaults: `command_inputs` names every
/// field, and its file turns a missing one into a build error.
struct CommandInputs {
    bool repo_open;
    /// The open repository has a legacy plans/ folder.
    bool legacy_plans;
    bool document_open;
    bool document_is_spec;
    /// The current document is an item file: it has an item and is not a spec.
    bool document_is_item;
    /// The current document's item is approved.
    bool item_approved;
    /// The current document's item kind; Unknown when no item of a known kind is open.
    ItemKind item_kind;
    /// There is at least one action target.
    bool action_targets;
    /// At least one action target is a bug.
    bool verifiable_bugs;
    /// At least one row of the item list is selected.
    bool list_selection;
    ViewMode view;
    ItemFilter filter;
    bool assistant_visible;
    /// The open repository is among the favourites.
    bool favorite;
};

/// The inputs from App's repository, current document, item-list selection and focus, view,
/// filter and preferences.
CommandInputs command_inputs(App& app);
