// What App keeps of the open documents: one record per tab, and the page the panel shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "plan/items.h"

/// The document panel's two pages.
enum class DocumentPage { Document = 0, Attachments = 1 };

/// One open tab.
struct OpenDocument {
    /// Repository-relative with '/' separators, as opened; the tab's identity.
    std::string path;
    /// The editor text as last taken from the editor (LF line ends).
    std::string text;
    /// The text as last read from disk or written (LF line ends).
    std::string saved_text;
    /// None for a spec and for a file that doesn't load as an item.
    std::optional<Item> item;
    /// Selection (start, end) and scroll position (x, y), as saved when the document was left.
    std::pair<std::int32_t, std::int32_t> selection{0, 0};
    std::pair<std::int32_t, std::int32_t> scroll{0, 0};
    bool is_spec = false;
    bool dirty = false;
    /// The file held "\r\n" when opened; it is written back with CRLF line ends.
    bool crlf = false;
};
