// The settings folder and its two files of this module: config.toml (`Settings`) and repos.toml
// (`RepoPrefs` by repository). Loads read the file afresh and never fail; saves are atomic.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "plan/repo.h"

/// The Expand Spec instruction that a blank setting stands for.
inline constexpr std::string_view kDefaultExpandInstruction =
    "Expand this spec. Ask any questions in an interactive manner to clarify.";

/// The application-wide settings of config.toml.
struct Settings {
    std::string model = "auto";
    bool web_access = true;
    double blend_input_weight = 3.0;
    double blend_output_weight = 1.0;
    std::string expand_instruction = std::string(kDefaultExpandInstruction);
};

/// What the program remembers about one repository.
struct RepoPrefs {
    std::string filter;
    double split_fraction = 0.0;
};

/// The content of repos.toml: entries by repository key, in ascending byte order of the key.
struct ReposFile {
    std::map<std::string, RepoPrefs> repos;
};

/// The settings folder: QUORBEL_CONFIG_DIR when set, valid and not empty, else
/// APPDATA/Marnivex/Quorbel/config, else the temporary folder's `quorbel`. Never created here.
std::filesystem::path config_dir();

/// Every field at its default.
Settings default_settings();
/// config.toml's settings; the defaults when it is missing, unreadable, not TOML or holds a known
/// key of the wrong type.
Settings load_settings();
/// Writes the five settings into config.toml, keeping every other key of a readable file; an
/// `Io` error from the write, or `Invalid` when the TOML can't be written.
RepoResult<void> save_settings(const Settings& settings);

/// The entry of `repo_key` (compared byte for byte) in repos.toml; the defaults when there is
/// none or the file is unreadable.
RepoPrefs load_repo_prefs(std::string_view repo_key);
/// Stores `prefs` as `repo_key`'s entry, keeping the other entries of a readable file; fails as
/// `save_settings` does.
RepoResult<void> save_repo_prefs(std::string_view repo_key, const RepoPrefs& prefs);

/// Whether a model setting means the automatic choice: blank, or "auto" in any ASCII case.
bool is_auto_model(std::string_view model);
/// The stored Expand Spec instruction trimmed, or the default one when that leaves nothing.
std::string expand_instruction_text(std::string_view stored);
