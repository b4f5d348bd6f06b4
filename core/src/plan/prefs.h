// The window preferences and their file windows-app.json in the settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The main window's restored rectangle.
struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowRect&) const = default;
};

/// What the window remembers between runs; widths and heights are 96-dpi pixels.
struct Prefs {
    std::vector<std::string> favorites;
    std::vector<std::string> recents;
    std::int32_t sidebar_width = 240;
    std::int32_t list_width = 360;
    std::int32_t assistant_width = 360;
    bool assistant_visible = false;
    std::string view = "source";
    std::optional<WindowRect> window;
    bool maximized = false;
    bool reopen_last_repo = true;
    std::int32_t composer_height = 120;
    bool operator==(const Prefs&) const = default;
};

/// Every field at its default.
Prefs default_prefs();
/// windows-app.json in the settings folder.
std::filesystem::path prefs_path();
/// The preferences of windows-app.json; the defaults when it can't be read or parsed.
Prefs load_prefs();
/// Writes windows-app.json atomically; a failure leaves the old file and isn't reported.
void save_prefs(const Prefs& prefs);

/// The preferences in windows-app.json's text; none when it isn't one JSON object, repeats a key
/// or holds a value of the wrong type for a key.
std::optional<Prefs> parse_prefs(std::string_view text);
/// windows-app.json's text: the eleven keys in order, two-space indented, no final line break.
std::string format_prefs(const Prefs& prefs);

/// Whether an entry equals `path` with ASCII letters compared regardless of case.
bool contains_path_ignore_case(const std::vector<std::string>& paths, std::string_view path);
/// Removes every entry equal to `path` in that sense, or appends `path` when there is none.
void toggle_favorite(std::vector<std::string>& favorites, std::string_view path);
