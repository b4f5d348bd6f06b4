// The settings, repository preferences, window preferences, model cache, price cache and
// scripted-provider readers on any file text; what the settings writers save from a file
// they read reads back as the same values.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ai/mock.h"
#include "ai/models.h"
#include "fuzz_util.h"
#include "plan/prefs.h"
#include "plan/settings.h"

namespace fs = std::filesystem;

namespace {

// The folder is made once per process, on the first call. The process id in its name keeps
// parallel fuzzing processes from overwriting each other's files, and the variable is set before a
// reader or writer needs it.
const fs::path& config_folder() {
    static const fs::path folder = [] {
        const fs::path made =
            fs::temp_directory_path() / ("quorbel-readers-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made);
        ::setenv("QUORBEL_CONFIG_DIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}

void put(const fs::path& path, std::string_view bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a reader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

bool same(const Settings& a, const Settings& b) {
    // NaN is unequal to itself, so without the second half a weight that loads as NaN would be
    // reported as changed.
    const auto same_number = [](double x, double y) { return x == y || (x != x && y != y); };
    return a.model == b.model && a.web_access == b.web_access &&
           same_number(a.blend_input_weight, b.blend_input_weight) &&
           same_number(a.blend_output_weight, b.blend_output_weight) &&
           a.expand_instruction == b.expand_instruction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Integers are taken from the end of the data, so the front of an input is the file text
    // unchanged.
    const int which = input.ConsumeIntegralInRange<int>(0, 4);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const fs::path& folder = config_folder();
    switch (which) {
        case 0: {
            put(folder / "config.toml", text);
            const Settings loaded = load_settings();
            // A refused save is no failure; the values are compared only after a successful one.
            if (save_settings(loaded)) FUZZ_CHECK(same(load_settings(), loaded));
            break;
        }
        case 1: {
            put(folder / "repos.toml", text);
            // The key is the first line of the file text itself, which lets an input name an entry
            // it also contains. Without a line break the whole text is the key.
            const std::string key = text.substr(0, text.find('\n'));
            const RepoPrefs prefs = load_repo_prefs(key);
            if (save_repo_prefs(key, prefs)) {
                const RepoPrefs back = load_repo_prefs(key);
                FUZZ_CHECK(back.filter == prefs.filter);
                // The second half accepts a NaN fraction, which can't equal itself.
                FUZZ_CHECK(back.split_fraction == prefs.split_fraction ||
                           prefs.split_fraction != prefs.split_fraction);
            }
            break;
        }
        case 2:
            if (const std::optional<Prefs> prefs = parse_prefs(text)) {
                // Whatever the parser accepts has to be formatted into text it accepts again.
                const std::optional<Prefs> back = parse_prefs(format_prefs(*prefs));
                FUZZ_CHECK(back.has_value() && *back == *prefs);
            }
            break;
        case 3:
            // These results are dropped; the run only looks for crashes and sanitizer reports.
            put(folder / "models.json", text);
            (void)read_model_list_file(folder / "models.json");
            put(folder / "prices.json", text);
            (void)read_price_cache(folder / "prices.json");
            break;
        case 4:
            (void)parse_mock_script(text);
            break;
    }
    return 0;
}
