/*
 * Decides whether an item's text may change in a given way, and whether one text agrees with
 * itself. `check_item_rules` parses the old and the proposed text and compares the approval keys
 * first; an item already approved passes there, and the others go on to the limits on boxes,
 * status and companion keys that `rules_of` gives for their kind. `check_status_consistency` looks
 * at a single text, without regard to approval. Both stop at the first broken rule and return its
 * message, and neither keeps state between calls.
 */
#include "ai/item_rules.h"

#include <array>
#include <cstdint>

#include "plan/classify.h"
#include "plan/frontmatter.h"
#include "plan/ids.h"
#include "plan/items.h"

namespace {

struct Companion {
    std::string_view key;
    std::string_view initial;
};

// What an unapproved item of a kind may carry: the last status before approval and the
// companion keys at their initial values.
struct KindRules {
    std::string_view highest_status;
    std::array<Companion, 2> companions;
    // How many entries of `companions` count; the rest are empty fillers.
    std::size_t companion_count;
};

KindRules rules_of(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return {"planned", {{{"implementation", "none"}, {}}}, 1};
        case ItemKind::Bug:
            return {"confirmed", {{{"fix", "none"}, {"verified", "no"}}}, 2};
        default:
            return {"todo", {{{"done", "no"}, {}}}, 1};
    }
}

std::optional<ItemKind> kind_of(const FrontMatter& front_matter) {
    if (const std::optional<std::string> type = front_matter_string(front_matter, "type"))
        return parse_item_type(*type);
    return std::nullopt;
}

// A value as the model wrote it, for messages; the comparison form when it has no text.
std::string shown_value(const FrontMatter& front_matter, std::string_view key) {
    if (std::optional<std::string> text = front_matter_string(front_matter, key)) return *text;
    return front_matter_flag(front_matter, key).value_or("");
}

std::uint32_t checked_boxes(std::string_view text) {
    return count_checkboxes(front_matter_body(text)).first;
}

RuleCheck refuse(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace

RuleCheck check_item_rules(std::optional<std::string_view> base, std::string_view proposed) {
    const FrontMatter before = base ? parse_front_matter(*base) : FrontMatter{};
    const FrontMatter after = parse_front_matter(proposed);
    // A new file has no old values, so each key compares as absent.
    const auto flag_before = [&](std::string_view key) {
        return base ? front_matter_flag(before, key) : std::nullopt;
    };

    // A block that doesn't read hides every key from the rules below, while more lenient
    // readers may still take the last of two `approved:` lines.
    if (after.present && after.invalid && !(before.present && before.invalid))
        return refuse(
            "Rejected: the proposed front matter can't be read (a key written twice, or YAML "
            "that isn't a mapping of keys), so its approval can't be checked. Write each key "
            "once and leave `approved` and `approved-on` exactly as they are.");

    for (const std::string_view key :
         {std::string_view("approved"), std::string_view("approved-on")}) {
        const std::optional<std::string> old_value = flag_before(key);
        const std::optional<std::string> new_value = front_matter_flag(after, key);
        // Absent and present count as different, so adding `approved: no` to an existing file, or
        // removing it, is refused too.
        if (old_value == new_value) continue;
        // A new file may start with `approved: no`, but not with an `approved-on`.
        if (!base && key == "approved" && (!new_value || *new_value == "no")) continue;
        return refuse("Rejected: the change alters `" + std::string(key) +
                      "`. Only people approve items; leave `approved` and `approved-on` "
                      "exactly as they are.");
    }

    // The old text's approval decides, and the loop above has made sure the new text matches it.
    // With this test before the loop, an approved item could lose or alter its approval keys.
    if (flag_before("approved") == "yes") return {};

    // Totals are compared: with 2 boxes checked before, a text with 3 is refused. A new file may
    // have none checked.
    if (checked_boxes(proposed) > (base ? checked_boxes(*base) : 0))
        return refuse(
            "Rejected: this item isn't approved for implementation, so no checklist box may be "
            "checked. Ask the user to approve it first.");

    // Falls back to the old kind, so that removing the `type` line doesn't lift the rules below.
    std::optional<ItemKind> kind = kind_of(after);
    if (!kind && base) kind = kind_of(before);
    if (!kind) return {};
    const KindRules rules = rules_of(*kind);
    const std::string_view word = item_kind_word(*kind);

    const std::optional<std::string> status = front_matter_flag(after, "status");
    // A status left as it was passes even when it is beyond the limit, so other edits to such an
    // item stay possible.
    if (status && status != flag_before("status")) {
        const StatusPosition position = status_position(*kind, *status);
        const StatusPosition highest = status_position(*kind, rules.highest_status);
        // Only a status found for the kind has a position to compare; an unknown word isn't
        // refused here. For a bug, one placed after `confirmed` is.
        if (position.found && position.index > highest.index)
            return refuse("Rejected: this " + std::string(word) +
                          " isn't approved for implementation, so its status can't move past `" +
                          std::string(rules.highest_status) + "`.");
    }

    for (std::size_t i = 0; i < rules.companion_count; ++i) {
        const Companion& companion = rules.companions[i];
        const std::optional<std::string> value = front_matter_flag(after, companion.key);
        // A key may be absent, unchanged or back at its initial value: a bug may go from
        // `verified: yes` to `verified: no`, but not the other way.
        if (!value || value == flag_before(companion.key) || *value == companion.initial) continue;
        return refuse("Rejected: this " + std::string(word) +
                      " isn't approved for implementation, so `" + std::string(companion.key) +
                      "` can't change to `" + shown_value(after, companion.key) + "`.");
    }
    return {};
}

RuleCheck check_status_consistency(std::string_view text) {
    const FrontMatter front_matter = parse_front_matter(text);
    const std::optional<ItemKind> kind = kind_of(front_matter);
    const std::optional<std::string> status = front_matter_flag(front_matter, "status");
    if (!kind || !status) return {};
    const std::string shown_status = shown_value(front_matter, "status");

    // A missing key isn't a contradiction; only a key that is present with another value is
    // refused.
    for (const auto& [key, value] : status_requirements(*kind, *status)) {
        const std::optional<std::string> present = front_matter_flag(front_matter, key);
        if (!present || *present == value) continue;
        return refuse("`status: " + shown_status + "` needs `" + std::string(key) + ": " +
                      std::string(value) + "`, but it says `" + std::string(key) + ": " +
                      shown_value(front_matter, key) + "`.");
    }

    // Used for the opposite direction from the loop above: there a status asks for key values,
    // here a key value asks for a status.
    const auto needs = [&](std::string_view key_value, std::string_view needed) {
        return refuse(std::string("`") + std::string(key_value) + "` needs `status: " +
                      std::string(needed) + "`, but it says `status: " + shown_status + "`.");
    };
    // A dropped item may keep `done: yes` or `implementation: done`.
    const bool finished = *status == "done" || *status == "dropped";
    switch (*kind) {
        case ItemKind::Bug:
            if (front_matter_flag(front_matter, "verified") == "yes" && *status != "verified")
                return needs("verified: yes", "verified");
            break;
        case ItemKind::Task:
            if (front_matter_flag(front_matter, "done") == "yes" && !finished)
                return needs("done: yes", "done");
            break;
        case ItemKind::Feature:
            if (front_matter_flag(front_matter, "implementation") == "done" && !finished)
                return needs("implementation: done", "done");
            break;
        default:
            break;
    }

    // Bugs are left out, and a `dropped` item may keep open boxes.
    if (*kind != ItemKind::Bug && *status == "done") {
        const std::uint32_t open = count_open_boxes(front_matter_body(text));
        if (open > 0)
            return refuse("`status: done` needs every box checked, but " + std::to_string(open) +
                          (open == 1 ? " is" : " are") + " still open.");
    }
    return {};
}
