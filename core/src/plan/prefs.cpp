/*
 * Turns the window preferences into JSON text and back, and loads and saves them as one file.
 * Reading is all or nothing: parse_prefs passes each known key through take and a converter into a
 * default Prefs, and one misfit discards the lot, whereupon load_prefs falls back to the defaults.
 * Writing goes through format_prefs, which lays the text out by hand so that key order and spacing
 * stay fixed. The favorites helpers at the end change a list in memory and leave saving to the
 * caller.
 */
#include "plan/prefs.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "base/unicode.h"
#include "plan/repo.h"
#include "plan/settings.h"

using json = nlohmann::json;

namespace {

// Parses one JSON value; none on a syntax error or a key repeated within one object, which the
// parser would otherwise settle silently by keeping the last.
std::optional<json> parse_strict_json(std::string_view text) {
    // One set of keys per object still open, innermost last, so a name counts as repeated only
    // within its own object: {"a":{"view":1},"view":2} passes, {"view":1,"view":2} doesn't.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    auto note_keys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    // With exceptions off, a syntax error comes back as a discarded value, which the next line
    // turns into none.
    json value = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

std::optional<std::int32_t> as_int32(const json& value) {
    using limits = std::numeric_limits<std::int32_t>;
    // The parser stores non-negative integers as unsigned, and is_number_integer holds for those
    // too, so this test must come first. 2147483648 exceeds the limit and gives none, as does
    // 240.0, which is stored as a float.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(limits::max())) return static_cast<std::int32_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= limits::min() && n <= limits::max()) return static_cast<std::int32_t>(n);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> as_string_list(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const json& entry : value) {
        // One entry that isn't a string refuses the whole list rather than being skipped.
        if (!entry.is_string()) return std::nullopt;
        list.push_back(entry.get<std::string>());
    }
    return list;
}

// The field `key` of the object when present: false when its value doesn't fit.
template <typename T, typename Convert>
bool take(const json& object, const char* key, T& field, Convert convert) {
    auto found = object.find(key);
    // An absent key counts as fitting and leaves the field at its default, so a file may leave out
    // any key.
    if (found == object.end()) return true;
    auto value = convert(*found);
    if (!value) return false;
    field = std::move(*value);
    return true;
}

std::optional<bool> as_bool(const json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> as_string(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// `window`: null, or exactly four 32-bit integers.
std::optional<std::optional<WindowRect>> as_window(const json& value) {
    // The outer optional says whether the value fits, the inner one whether there is a rectangle.
    // Null fits and gives an empty inner value; a bare nullopt here would make parse_prefs refuse
    // the file.
    if (value.is_null()) return std::optional<WindowRect>();
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    std::int32_t parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = as_int32(value[i]);
        if (!n) return std::nullopt;
        parts[i] = *n;
    }
    return std::optional<WindowRect>(WindowRect{parts[0], parts[1], parts[2], parts[3]});
}

std::string json_string(std::string_view text) {
    // Invalid UTF-8 becomes U+FFFD, where the default handler would throw. Valid non-ASCII
    // characters are written unescaped.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A JSON array laid out one element a line, four spaces in, the bracket closing two spaces in.
std::string json_array(const std::vector<std::string>& elements) {
    // Elements must already be JSON text, since they are copied in without quoting.
    if (elements.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        out += "    " + elements[i];
        out += i + 1 < elements.size() ? ",\n" : "\n";
    }
    return out + "  ]";
}

}  // namespace

Prefs default_prefs() {
    return Prefs{};
}

std::filesystem::path prefs_path() {
    return config_dir() / "windows-app.json";
}

std::optional<Prefs> parse_prefs(std::string_view text) {
    auto document = parse_strict_json(text);
    if (!document || !document->is_object()) return std::nullopt;
    const json& object = *document;
    Prefs prefs;
    // The chain stops at the first misfit and leaves prefs half filled, but it is local and
    // dropped below, so no caller sees that state. Keys not listed are ignored, and as
    // format_prefs writes only its own, the next save drops them.
    const bool fits = take(object, "favorites", prefs.favorites, as_string_list) &&
                      take(object, "recents", prefs.recents, as_string_list) &&
                      take(object, "sidebar_width", prefs.sidebar_width, as_int32) &&
                      take(object, "list_width", prefs.list_width, as_int32) &&
                      take(object, "assistant_width", prefs.assistant_width, as_int32) &&
                      take(object, "assistant_visible", prefs.assistant_visible, as_bool) &&
                      take(object, "view", prefs.view, as_string) &&
                      take(object, "window", prefs.window, as_window) &&
                      take(object, "maximized", prefs.maximized, as_bool) &&
                      take(object, "reopen_last_repo", prefs.reopen_last_repo, as_bool) &&
                      take(object, "composer_height", prefs.composer_height, as_int32);
    if (!fits) return std::nullopt;
    return prefs;
}

Prefs load_prefs() {
    auto text = read_text_file(prefs_path());
    if (!text) return default_prefs();
    // A single bad value therefore resets every preference, not just its own.
    return parse_prefs(*text).value_or(default_prefs());
}

std::string format_prefs(const Prefs& prefs) {
    const auto strings = [](const std::vector<std::string>& list) {
        std::vector<std::string> quoted;
        for (const std::string& entry : list) quoted.push_back(json_string(entry));
        return json_array(quoted);
    };
    const auto number = [](std::int32_t n) { return std::to_string(n); };
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string window = "null";
    if (prefs.window) {
        const WindowRect& r = *prefs.window;
        // The order must match the one as_window reads: x, y, width, height.
        window = json_array({number(r.x), number(r.y), number(r.width), number(r.height)});
    }
    // The names must match those in parse_prefs: a key spelt differently there would be ignored on
    // reading, and its field would return to the default.
    const std::pair<const char*, std::string> fields[] = {
        {"favorites", strings(prefs.favorites)},
        {"recents", strings(prefs.recents)},
        {"sidebar_width", number(prefs.sidebar_width)},
        {"list_width", number(prefs.list_width)},
        {"assistant_width", number(prefs.assistant_width)},
        {"assistant_visible", flag(prefs.assistant_visible)},
        {"view", json_string(prefs.view)},
        {"window", window},
        {"maximized", flag(prefs.maximized)},
        {"reopen_last_repo", flag(prefs.reopen_last_repo)},
        {"composer_height", number(prefs.composer_height)},
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        out += "  \"" + std::string(fields[i].first) + "\": " + fields[i].second;
        out += i + 1 < std::size(fields) ? ",\n" : "\n";
    }
    return out + "}";
}

void save_prefs(const Prefs& prefs) {
    (void)write_atomic(prefs_path(), format_prefs(prefs));
}

bool contains_path_ignore_case(const std::vector<std::string>& paths, std::string_view path) {
    for (const std::string& entry : paths)
        if (equals_ascii_nocase(entry, path)) return true;
    return false;
}

void toggle_favorite(std::vector<std::string>& favorites, std::string_view path) {
    if (!contains_path_ignore_case(favorites, path)) {
        favorites.emplace_back(path);
        return;
    }
    // `path` must not be a view into an entry of this list: erasing moves later entries over
    // earlier ones while the comparison still reads `path`.
    std::erase_if(favorites,
                  [&](const std::string& entry) { return equals_ascii_nocase(entry, path); });
}
