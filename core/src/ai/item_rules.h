// The rules that keep approval with people: what a proposed change may do to an item's
// approval keys, checklist, status and companion keys, and whether an item's status agrees
// with the rest of its text. Pure functions of the texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

/// Success, or the text that says why a change is refused.
using RuleCheck = std::expected<void, std::string>;

/// Whether `base` (none for a new file) may become `proposed`; refusals start with "Rejected: ".
RuleCheck check_item_rules(std::optional<std::string_view> base, std::string_view proposed);
/// Whether an item's status, companion keys and boxes agree; the reason when they don't.
RuleCheck check_status_consistency(std::string_view text);
