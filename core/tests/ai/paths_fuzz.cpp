// The joiner and the assistant's path checks on any path the model could send, in a repository
// with links that lead inside and outside it: nothing they accept resolves outside the root,
// into .git, or to a name Windows keeps for a device.
#include <filesystem>
#include <string>

#include <unistd.h>

#include "ai/staging.h"
#include "base/fileio.h"
#include "base/unicode.h"
#include "fuzz_util.h"
#include "plan/repo.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root;
    fs::path outside;
};

// Builds the tree once, on the first call, and gives later inputs the same one. The process id in
// the folder's name keeps fuzzers that run side by side apart.
const Fixture& fixture() {
    static const Fixture made = [] {
        const fs::path base =
            fs::temp_directory_path() / ("quorbel-paths-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(base / "repo/.plans/features");
        fs::create_directories(base / "repo/docs");
        fs::create_directories(base / "repo/.git");
        fs::create_directories(base / "outside");
        std::error_code ec;
        // The three links cover the cases that matter: out leaves the root, in stays within it,
        // and hidden reaches .git under a name that doesn't show it.
        fs::create_directory_symlink(base / "outside", base / "repo/out", ec);
        fs::create_directory_symlink(base / "repo/docs", base / "repo/in", ec);
        fs::create_directory_symlink(base / "repo/.git", base / "repo/hidden", ec);
        fs::path root;
        // The root is made canonical because lies_within compares components as written, and the
        // temporary folder may itself be reached through a link.
        canonical_path(base / "repo", root);
        return Fixture{root, base / "outside"};
    }();
    return made;
}

// Compares whole components, not text, so /a/repo-x isn't taken to lie in /a/repo. The root itself
// counts as within.
bool lies_within(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const fs::path& wanted : root) {
        if (part == path.end() || *part != wanted) return false;
        ++part;
    }
    // A dot component after the root could climb back out: root/../x begins with the root yet
    // names its neighbour.
    for (; part != path.end(); ++part)
        if (*part == ".." || *part == ".") return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string path(fuzzutil::text_of(data, size));
    const fs::path& root = fixture().root;

    if (const auto joined = safe_join(root, path)) {
        FUZZ_CHECK(lies_within(*joined, root));
        FUZZ_CHECK(path.find(':') == std::string::npos);
    }
    if (const auto resolved = resolve_tool_path(root, path)) {
        FUZZ_CHECK(lies_within(*resolved, root));
        const std::string shown = display_path(root, *resolved);
        FUZZ_CHECK(!is_git_path(shown));
        FUZZ_CHECK(refuse_control_characters(trim_unicode_space(path)).has_value());
        fs::path canonical;
        // canonical_path gives a false value on success, so only a path that could be
        // canonicalized is compared here.
        if (!canonical_path(*resolved, canonical)) FUZZ_CHECK(lies_within(canonical, root));
    }
    const StagedMap staged;
    if (const auto key = check_editable_path(root, staged, path)) {
        FUZZ_CHECK(!is_git_path(*key));
        // The key is joined to the root again, because an accepted key has to pass safe_join
        // itself and still land inside.
        const auto file = safe_join(root, *key);
        FUZZ_CHECK(file.has_value() && lies_within(*file, root));
    }
    return 0;
}
