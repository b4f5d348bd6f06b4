// The review page: one self-contained HTML document with a card per hunk, loaded as a string into
// the review dialog's web view, and the messages it sends back. Plain C++ without the platform, so
// the page's own tests can build it natively.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/review.h"

/// Per file one decision per hunk (true = accepted), or one for a file without hunks.
using ReviewDecisions = std::vector<std::vector<bool>>;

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
/// The whole page for `files` and their current decisions, in the dark or light colours.
std::string review_page_html(const std::vector<ReviewFile>& files, const ReviewDecisions& decisions,
                             bool dark);
/// The hunk message in a web message's JSON text; none for anything else (not JSON, another
/// type, indices that aren't whole numbers of 0 or more, an accept that isn't a boolean).
std::optional<HunkMessage> parse_review_page_message(std::string_view json);
