// How a run shows in the assistant panel: the 60 ms poll of the assistant's events, the
// transcript's entries and their formats, the cost label and the error link.
#pragma once

#include <windows.h>

#include <richedit.h>

#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_error.h"
#include "ai/events.h"

struct App;

/// Which palette colour a piece of the transcript is written in.
enum class TranscriptColor { Text, DimText, Accent, Error };

/// One piece of an entry, with its own format.
struct TranscriptPiece {
    std::string text;
    TranscriptColor color = TranscriptColor::Text;
    bool bold = false;
    bool italic = false;

    bool operator==(const TranscriptPiece&) const = default;
};

/// The pieces of an entry of `role`; `has_text` says the transcript already holds text, which
/// puts a blank line before every entry but a tool line.
std::vector<TranscriptPiece> transcript_entry_pieces(std::string_view role, std::string_view text,
                                                     bool has_text);
/// "Cost: $" and the total with four digits after the point.
std::string cost_label_text(double total);
/// The error link's SysLink markup for `error`.
std::string error_link_markup(const AiError& error);
/// "Proposed changes to N file(s) are ready for review."
std::string review_ready_text(std::size_t files);

/// The character format of a piece: the colour and effects asked, 9 pt, the theme's UI face.
CHARFORMAT2W transcript_char_format(COLORREF color, bool bold, bool italic);
/// Appends one piece at the end of the transcript and scrolls to the bottom.
void append_transcript_text(HWND transcript, std::string_view text, COLORREF color, bool bold,
                            bool italic);
/// Writes one entry and remembers its role.
void append_transcript_entry(App& app, std::string_view role, std::string_view text);
/// Takes every event waiting on the assistant's channel and shows them in order; does nothing
/// without a channel.
void poll_assistant_run(App& app);
