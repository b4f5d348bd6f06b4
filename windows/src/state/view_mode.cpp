/*
 * Translates view modes to preference words and back; a spelling changed in one function must
 * change in the other to round-trip.
 */
#include "state/view_mode.h"

ViewMode view_mode_from_pref(std::string_view word) {
    if (word == "preview") return ViewMode::Preview;
    if (word == "split") return ViewMode::Split;
    return ViewMode::Source;
}

std::string_view view_mode_pref(ViewMode mode) {
    switch (mode) {
        case ViewMode::Split:
            return "split";
        case ViewMode::Preview:
            return "preview";
        default:
            return "source";
    }
}
