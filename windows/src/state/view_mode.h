// How the document panel shows a document, as stored in the preferences.
#pragma once

#include <string_view>

enum class ViewMode { Source = 0, Split = 1, Preview = 2 };

/// "preview" and "split" name their modes; anything else is Source.
ViewMode view_mode_from_pref(std::string_view word);
/// "source", "split" or "preview".
std::string_view view_mode_pref(ViewMode mode);
