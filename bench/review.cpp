// Builds the review of a 20,000-line file with 200 scattered edits and times it against
// `git diff --no-index` on the same pair of files. The last line is the ratio of the two
// (below 1: the review is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ai/review.h"
#include "plan/repo.h"

namespace fs = std::filesystem;

namespace {

// kLines / kEdits is the stretch given to each edit, here 100 lines; it must stay above 10 for the
// remainder taken in main. kRounds is odd, so the median is a measured middle value.
constexpr int kLines = 20000;
constexpr int kEdits = 200;
constexpr int kRounds = 15;

// A quarter of the lines are blank and one in twelve is a code fence, so many lines are identical
// and a diff can't match them by text alone. Half are paragraphs that carry their serial number
// and so are unique. Headings change every 50 lines: serial 1234 gives Section 24.
std::string line_of(std::mt19937& random, int serial) {
    switch (random() % 12) {
        case 0:
        case 1:
        case 2:
            return "\n";
        case 3:
            return "- [ ] check item " + std::to_string(random() % 40) + "\n";
        case 4:
            return "## Section " + std::to_string(serial / 50) + "\n";
        case 5:
            return "```\n";
        default:
            return "Paragraph line " + std::to_string(serial) + " about the plan, part " +
                   std::to_string(random() % 100) + ".\n";
    }
}

void write_text(const fs::path& path, const std::string& text) {
    if (!write_atomic(path, text)) {
        std::fprintf(stderr, "can't write %s\n", path.string().c_str());
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    // The standard fixes the output of mt19937 for a given seed, so each run compares the same
    // pair of texts.
    std::mt19937 random(42);
    std::vector<std::string> base;
    int serial = 0;
    for (int i = 0; i < kLines; ++i) base.push_back(line_of(random, serial++));
    std::vector<std::string> proposed = base;
    // Edits spread over the whole file, one per stretch of 100 lines, so they stay apart.
    const int stretch = kLines / kEdits;
    // Works from the end backwards: an insertion or erasure shifts just the lines after it, so the
    // positions of the edits still to come match the base text.
    for (int e = kEdits - 1; e >= 0; --e) {
        const auto at = static_cast<std::ptrdiff_t>(e * stretch + random() % (stretch - 10));
        switch (e % 3) {
            case 0:
                proposed[at] = "Changed line " + std::to_string(e) + ".\n";
                break;
            case 1:
                // With 67 erasures of two lines and 66 insertions of one, the proposed text ends
                // up with 19,932 lines.
                proposed.erase(proposed.begin() + at, proposed.begin() + at + 2);
                break;
            default:
                proposed.insert(proposed.begin() + at,
                                "Inserted line " + std::to_string(e) + ".\n");
        }
    }
    std::string base_text, proposed_text;
    for (const std::string& line : base) base_text += line;
    for (const std::string& line : proposed) proposed_text += line;

    // The random suffix keeps runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() /
                         ("quorbel-bench-review-" + std::to_string(std::random_device()()));
    fs::create_directories(dir);
    const RepoResult<Repo> repo = open_repo(dir);
    if (!repo) return 1;
    write_text(repo->root() / "plan.md", base_text);
    write_text(repo->root() / "proposed.md", proposed_text);

    StagedMap staged;
    // The staged texts are the same two strings written to disk above, so both tools compare equal
    // input.
    staged["plan.md"] = StagedFile{proposed_text, base_text, std::nullopt, ItemKind::Unknown};

    std::size_t hunks = 0;
    std::vector<double> review_times, git_times;
    // The quotes keep paths with spaces whole. The output goes to a file that each round
    // overwrites, and the hunks are counted from it after the timing.
    const std::string git = "git diff --no-index --no-color -U3 \"" +
                            (repo->root() / "plan.md").string() + "\" \"" +
                            (repo->root() / "proposed.md").string() + "\" > \"" +
                            (repo->root() / "git.out").string() + "\"";
    // Runs 16 rounds and drops round 0, leaving 15 times for each side.
    for (int round = 0; round <= kRounds; ++round) {
        const double review =
            time_ms([&] { hunks = build_review(staged, repo->root())[0].hunks.size(); });
        const double by_git = time_ms([&] {
            // git exits with 1 when the files differ, so a nonzero status is expected and just -1,
            // meaning that no process could be started, ends the run. The time includes starting
            // the shell and git.
            const int status = std::system(git.c_str());
            if (status == -1) std::exit(1);
        });
        if (round == 0) continue;  // warm-up
        review_times.push_back(review);
        git_times.push_back(by_git);
    }

    std::size_t git_hunks = 0;
    if (FILE* out = std::fopen((repo->root() / "git.out").string().c_str(), "r")) {
        char line[4096];
        // Text lines in a unified diff begin with a space, a plus or a minus, so a line starting
        // with "@@" is a hunk header.
        while (std::fgets(line, sizeof line, out))
            if (line[0] == '@' && line[1] == '@') ++git_hunks;
        std::fclose(out);
    }
    fs::remove_all(dir);

    const double review_ms = median(review_times);
    const double git_ms = median(git_times);
    std::printf("file: %d lines, %d edits\n", kLines, kEdits);
    std::printf("hunks: review %zu, git %zu\n", hunks, git_hunks);
    std::printf("build_review: %.3f ms (median of %d)\n", review_ms, kRounds);
    std::printf("git diff --no-index: %.3f ms (median of %d)\n", git_ms, kRounds);
    std::printf("ratio (review / git): %.3f\n", review_ms / git_ms);
    // Returns 2 when the hunk counts differ, as the two times then belong to different results;
    // the ratio doesn't affect the exit code.
    return hunks == git_hunks ? 0 : 2;
}
