// The review page: one self-contained HTML document with a card per hunk, loaded as a string into
// the review dialog's web view, and the messages it sends back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct ReviewDialogState;

/// A click on a card's Accept or Reject button.
struct HunkMessage {
    std::size_t file = 0;
    std::size_t hunk = 0;
    bool accept = false;
    bool operator==(const HunkMessage&) const = default;
};

/// `text` with &, <, > and " written as entities.
std::string escape_html(std::string_view text);
/// A card's Accept and Reject buttons; Accept is disabled when the file changed on disk.
std::string hunk_buttons_html(bool accepted, bool conflict);
/// The whole page for the state's files and current decisions, in the dark or light colours.
std::string build_review_page(const ReviewDialogState& state, bool dark);
/// The hunk message in a web message's JSON text; none for anything else (not JSON, another
/// type, indices that aren't whole numbers of 0 or more, an accept that isn't a boolean).
std::optional<HunkMessage> parse_review_page_message(std::string_view json);
