#include "plan/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

// Some malformed documents ("[[[") trip an assertion inside toml++ where NDEBUG is not defined; a
// user's broken file must come back as a parse error, not end the program.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include "base/env.h"
#include "base/unicode.h"
#include "base/utf16.h"

namespace fs = std::filesystem;

namespace {

// TOML text is UTF-8 throughout; the writer would escape stray bytes into other characters.
constexpr const char* kNotUnicode =
    "The settings couldn't be written as TOML: a text isn't valid Unicode.";

fs::path config_file(const char* name) {
    return config_dir() / name;
}

// The same document written in ASCII: every character above it in a string as an escape (a
// literal string becomes a basic one) and in a comment as '?'. None when one stands anywhere
// else, which TOML never allows. toml++ 3.3 reaches __builtin_unreachable() when it asks whether
// some characters (U+048C among them) are white space, even while it builds an error message,
// so it is only ever given ASCII.
std::optional<std::string> ascii_toml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](char32_t code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, code > 0xFFFF ? "\\U%08X" : "\\u%04X",
                      static_cast<unsigned>(code));
        out += buffer;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '#') {
            const std::size_t end = std::min(text.find('\n', i), text.size());
            for (; i < end; ++i) out += static_cast<unsigned char>(text[i]) < 0x80 ? text[i] : '?';
        } else if (c == '"' || c == '\'') {
            const std::string fence(3, c);
            const bool multi_line = text.substr(i, 3) == fence;
            const std::size_t quote = multi_line ? 3 : 1;
            out += multi_line ? "\"\"\"" : "\"";
            i += quote;
            bool closed = false;
            while (i < text.size()) {
                if (multi_line ? text.substr(i, 3) == fence : text[i] == c) {
                    i += quote;
                    closed = true;
                    break;
                }
                if (!multi_line && text[i] == '\n') break;
                if (c == '"' && text[i] == '\\') {
                    // An escape names ASCII only; one before anything else is no TOML.
                    if (i + 1 >= text.size() || static_cast<unsigned char>(text[i + 1]) >= 0x80)
                        return std::nullopt;
                    out += text.substr(i, 2);
                    i += 2;
                    continue;
                }
                const Utf8Char next = decode_utf8(text, i);
                if (next.code >= 0x80) {
                    escape(next.code);
                } else if (c == '\'' && (text[i] == '\\' || text[i] == '"')) {
                    out += '\\';
                    out += text[i];
                } else {
                    out += text[i];
                }
                i += next.length;
            }
            if (!closed) return std::nullopt;
            out += multi_line ? "\"\"\"" : "\"";
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return std::nullopt;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<toml::table> parse_toml(std::string_view text) {
    const std::optional<std::string> ascii = ascii_toml(text);
    if (!ascii) return std::nullopt;
    try {
        return toml::parse(*ascii);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// A basic string: every key and text reads back exactly, whatever it holds (toml++'s own
// writer puts some keys in literal quotes, which can't hold an apostrophe or a line break).
std::string toml_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string toml_key(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_quoted(key);
}

std::string toml_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void write_inline_table(std::string& out, const toml::table& table);

void write_value(std::string& out, const toml::node& node) {
    if (const auto* text = node.as_string()) {
        out += toml_quoted(text->get());
    } else if (const auto* integer = node.as_integer()) {
        out += std::to_string(integer->get());
    } else if (const auto* number = node.as_floating_point()) {
        out += toml_float(number->get());
    } else if (const auto* flag = node.as_boolean()) {
        out += flag->get() ? "true" : "false";
    } else if (const auto* array = node.as_array()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i) out += ", ";
            write_value(out, *array->get(i));
        }
        out += ']';
    } else if (const auto* table = node.as_table()) {
        write_inline_table(out, *table);
    } else {
        std::ostringstream stream;  // dates and times
        if (const auto* date = node.as_date()) stream << *date;
        if (const auto* time = node.as_time()) stream << *time;
        if (const auto* date_time = node.as_date_time()) stream << *date_time;
        out += stream.str();
    }
}

void write_inline_table(std::string& out, const toml::table& table) {
    out += '{';
    bool first = true;
    for (const auto& [key, node] : table) {
        out += first ? " " : ", ";
        first = false;
        out += toml_key(key.str()) + " = ";
        write_value(out, node);
    }
    out += first ? "}" : " }";
}

// A table as `key = value` lines followed by a section for each sub-table; `path` is the
// table's header, empty for the document. A table of only sub-tables gets no header.
void write_table(std::string& out, const toml::table& table, const std::string& path) {
    const bool has_values = std::any_of(table.begin(), table.end(),
                                        [](const auto& entry) { return !entry.second.is_table(); });
    if (!path.empty() && (has_values || table.empty())) {
        if (!out.empty()) out += '\n';
        out += "[" + path + "]\n";
    }
    for (const auto& [key, node] : table) {
        if (node.is_table()) continue;
        out += toml_key(key.str()) + " = ";
        write_value(out, node);
        out += '\n';
    }
    for (const auto& [key, node] : table)
        if (const auto* sub = node.as_table())
            write_table(out, *sub, (path.empty() ? "" : path + ".") + toml_key(key.str()));
}

// The table as TOML text, refused unless the text reads back as TOML.
RepoResult<std::string> format_table(const toml::table& table) {
    std::string text;
    write_table(text, table, "");
    try {
        (void)toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(invalid_error(
            "The settings couldn't be written as TOML: " + std::string(error.description()) + "."));
    }
    return text;
}

std::optional<double> as_number(const toml::node& node) {
    if (auto f = node.as_floating_point()) return f->get();
    if (auto i = node.as_integer()) return static_cast<double>(i->get());
    return std::nullopt;
}

std::optional<std::string> as_string(const toml::node& node) {
    if (auto s = node.as_string()) return s->get();
    return std::nullopt;
}

std::optional<bool> as_bool(const toml::node& node) {
    if (auto b = node.as_boolean()) return b->get();
    return std::nullopt;
}

// Takes the value of `key` into `field` when present: false when it has another type.
template <typename T, typename Convert>
bool take(const toml::table& table, std::string_view key, T& field, Convert convert) {
    const toml::node* node = table.get(key);
    if (!node) return true;
    std::optional<T> value = convert(*node);
    if (!value) return false;
    field = std::move(*value);
    return true;
}

std::optional<RepoPrefs> parse_entry(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table) return std::nullopt;
    RepoPrefs prefs;
    if (!take(*table, "filter", prefs.filter, as_string) ||
        !take(*table, "split_fraction", prefs.split_fraction, as_number))
        return std::nullopt;
    return prefs;
}

// None when the text isn't TOML or a known key holds a value of another type.
std::optional<Settings> parse_settings(std::string_view text) {
    auto table = parse_toml(text);
    if (!table) return std::nullopt;
    Settings settings;
    if (!take(*table, "model", settings.model, as_string) ||
        !take(*table, "web_access", settings.web_access, as_bool) ||
        !take(*table, "blend_input_weight", settings.blend_input_weight, as_number) ||
        !take(*table, "blend_output_weight", settings.blend_output_weight, as_number) ||
        !take(*table, "expand_instruction", settings.expand_instruction, as_string))
        return std::nullopt;
    return settings;
}

// The five settings set into the table of `existing` (an empty one when that isn't TOML).
RepoResult<std::string> format_settings(const Settings& settings, std::string_view existing) {
    if (!is_valid_utf8(settings.model) || !is_valid_utf8(settings.expand_instruction))
        return std::unexpected(invalid_error(kNotUnicode));
    toml::table table = parse_toml(existing).value_or(toml::table{});
    table.insert_or_assign("model", settings.model);
    table.insert_or_assign("web_access", settings.web_access);
    table.insert_or_assign("blend_input_weight", settings.blend_input_weight);
    table.insert_or_assign("blend_output_weight", settings.blend_output_weight);
    table.insert_or_assign("expand_instruction", settings.expand_instruction);
    return format_table(table);
}

// None when the text isn't TOML or a known key holds a value of another type.
std::optional<ReposFile> parse_repos_file(std::string_view text) {
    auto table = parse_toml(text);
    if (!table) return std::nullopt;
    ReposFile file;
    const toml::node* repos = table->get("repos");
    if (!repos) return file;
    const toml::table* entries = repos->as_table();
    if (!entries) return std::nullopt;
    for (const auto& [key, node] : *entries) {
        auto prefs = parse_entry(node);
        if (!prefs) return std::nullopt;
        file.repos.emplace(std::string(key.str()), *prefs);
    }
    return file;
}

RepoResult<std::string> format_repos_file(const ReposFile& file) {
    toml::table entries;
    for (const auto& [key, prefs] : file.repos) {
        if (!is_valid_utf8(key) || !is_valid_utf8(prefs.filter))
            return std::unexpected(invalid_error(kNotUnicode));
        entries.insert_or_assign(
            key, toml::table{{"filter", prefs.filter}, {"split_fraction", prefs.split_fraction}});
    }
    return format_table(toml::table{{"repos", std::move(entries)}});
}

ReposFile read_repos_file() {
    auto text = read_text_file(config_file("repos.toml"));
    if (!text) return {};
    return parse_repos_file(*text).value_or(ReposFile{});
}

}  // namespace

fs::path config_dir() {
    if (auto dir = env_utf8("QUORBEL_CONFIG_DIR"); dir && !dir->empty())
        return path_from_utf8(*dir);
    if (auto appdata = env_utf8("APPDATA"); appdata && !appdata->empty())
        return path_from_utf8(*appdata) / "Marnivex" / "Quorbel" / "config";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "quorbel";
}

Settings default_settings() {
    return Settings{};
}

Settings load_settings() {
    auto text = read_text_file(config_file("config.toml"));
    if (!text) return default_settings();
    return parse_settings(*text).value_or(default_settings());
}

RepoResult<void> save_settings(const Settings& settings) {
    const fs::path path = config_file("config.toml");
    const std::string existing = read_text_file(path).value_or(std::string());
    auto text = format_settings(settings, existing);
    if (!text) return std::unexpected(text.error());
    return write_atomic(path, *text);
}

RepoPrefs load_repo_prefs(std::string_view repo_key) {
    const ReposFile file = read_repos_file();
    auto entry = file.repos.find(std::string(repo_key));
    return entry == file.repos.end() ? RepoPrefs{} : entry->second;
}

RepoResult<void> save_repo_prefs(std::string_view repo_key, const RepoPrefs& prefs) {
    ReposFile file = read_repos_file();
    file.repos.insert_or_assign(std::string(repo_key), prefs);
    auto text = format_repos_file(file);
    if (!text) return std::unexpected(text.error());
    return write_atomic(config_file("repos.toml"), *text);
}

bool is_auto_model(std::string_view model) {
    const std::string_view trimmed = trim_unicode_space(model);
    return trimmed.empty() || equals_ascii_nocase(trimmed, "auto");
}

std::string expand_instruction_text(std::string_view stored) {
    const std::string_view trimmed = trim_unicode_space(stored);
    return std::string(trimmed.empty() ? kDefaultExpandInstruction : trimmed);
}
