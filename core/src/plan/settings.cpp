#include "plan/settings.h"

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

std::optional<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Plain basic strings only: a multi-line or literal string would be harder to read back exactly.
constexpr toml::format_flags kFormat =
    toml::format_flags::allow_unicode_strings | toml::format_flags::allow_binary_integers |
    toml::format_flags::allow_octal_integers | toml::format_flags::allow_hexadecimal_integers;

// The table as TOML text, refused unless the text reads back as TOML.
RepoResult<std::string> format_table(const toml::table& table) {
    std::ostringstream out;
    out << toml::toml_formatter(table, kFormat);
    std::string text = out.str();
    if (!text.empty()) text += '\n';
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
