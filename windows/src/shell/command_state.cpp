/*
 * Takes one snapshot of App for the enable and check rules, asking the item list's window for its
 * selection at the moment of the call. A missing document, item or list makes the fields read from
 * it here false, or Unknown for the item's kind.
 */
#include "shell/command_state.h"

#include <windows.h>

#include <commctrl.h>

#include "plan/discovery.h"
#include "plan/prefs.h"
#include "shell/commands_items.h"
#include "state/app.h"
#include "state/control_table.h"

// A field left out of the initialisation below would silently read false: make it an error.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

CommandInputs command_inputs(App& app) {
    // An index past the end of the documents counts as no document.
    const OpenDocument* document =
        app.current_document && *app.current_document < app.documents.size()
            ? &app.documents[*app.current_document]
            : nullptr;
    // A spec yields no item even when its document holds one, so the item fields below stay false
    // or Unknown.
    const Item* item =
        document && !document->is_spec && document->item ? &*document->item : nullptr;
    HWND list = app.controls.get(control::item_list);
    return CommandInputs{
        .repo_open = repo_open(app),
        .legacy_plans = app.repo && has_legacy_plans(app.repo->root()),
        .document_open = document_open(app),
        .document_is_spec = document && document->is_spec,
        .document_is_item = item != nullptr,
        .item_approved = item && item->approved.value_or(false),
        .item_kind = item ? item->kind : ItemKind::Unknown,
        .action_targets = !action_targets(app).empty(),
        .verifiable_bugs = !verifiable_bugs(app).empty(),
        .list_selection = list && SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) > 0,
        .view = app.view,
        .filter = app.filter,
        .assistant_visible = app.prefs.assistant_visible,
        .favorite = app.repo && contains_path_ignore_case(app.prefs.favorites,
                                                          path_to_string(app.repo->root())),
    };
}
