// Times the search tool (its walk with the ignore rules, and the match) on a generated tree of
// 20,000 text files, some of them ignored, against ripgrep with the same pattern and the same
// ignore rules, in the same run and with a warm cache. The last line is the ratio.
//
//   bench_search [FOLDER]   (FOLDER: where to build the tree; a temporary one if none)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/tools.h"
#include "base/fileio.h"
#include "plan/repo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr const char* kPattern = "TODO\\(\\w+\\): fix";

double best_ms(const std::function<void()>& run, int rounds) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    write_file_bytes(path, text);
}

// About 2 KB of prose and code-like lines; one file in 150 holds the pattern.
std::string file_text(int number) {
    std::string text;
    for (int line = 0; line < 40; ++line) {
        text += "Line " + std::to_string(line) + " of file " + std::to_string(number) +
                ": the quick brown fox jumps over the lazy dog; x = y + " +
                std::to_string(number * line % 97) + ";\n";
        if (number % 150 == 0 && line == 20) text += "    // TODO(owner): fix the edge case\n";
    }
    return text;
}

// 20,000 files: 200 folders of 100, where one file in ten is a .log that .gitignore hides and
// each top folder has an ignored generated/ folder besides.
std::size_t build_tree(const fs::path& root) {
    write(root / ".gitignore", "generated/\n");
    fs::create_directories(root / ".git");
    std::size_t count = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        const fs::path top_folder = root / ("part" + std::to_string(top));
        write(top_folder / ".gitignore", "*.log\n");
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const fs::path folder = top_folder / ("module" + std::to_string(sub));
            const int files = sub == 0 ? kFilesPerFolder - 1 : kFilesPerFolder;
            for (int k = 0; k < files; ++k, ++count) {
                const int number = static_cast<int>(count);
                const char* ext = k % 10 == 0 ? ".log" : k % 3 == 0 ? ".txt" : ".md";
                write(folder / ("file" + std::to_string(k) + ext), file_text(number));
            }
        }
        write(top_folder / "generated" / "out.md", file_text(0));
        ++count;
    }
    return count;
}

std::size_t count_lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
           (text.empty() || text.back() == '\n' ? 0 : 1);
}

#ifndef _WIN32
// ripgrep's output for the same search: hidden files included, .git left out, files over
// 2 MiB skipped, the ignore files read without a git repository and the global ones not at all.
std::string run_ripgrep(const fs::path& root, const char* threads) {
    const std::string command = std::string("rg --no-config --hidden --no-ignore-global ") +
                                "--no-require-git --max-filesize 2M -g '!.git' -n " + threads +
                                " -e '" + kPattern + "' '" + root.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const bool temporary = argc < 2;
    const fs::path folder =
        temporary ? fs::temp_directory_path() / "quorbel-bench-search" : fs::path(argv[1]);
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("building the tree in %s\n", folder.string().c_str());
    const std::size_t files = build_tree(folder);
    const Repo repo = *open_repo(folder);
    StagedMap staged;
    const ToolContext context{std::nullopt, repo, staged, false, false};

    std::string ours;
    const auto search = [&] {
        const ToolCallResult result =
            run_tool(context, "search", nlohmann::json{{"pattern", kPattern}});
        ours = std::get<ToolOutcome>(result).text;
    };
    search();  // warm the cache
    constexpr int kRounds = 5;
    const double ours_ms = best_ms(search, kRounds);
    std::printf("files: %zu; search tool: %zu hits in %.1f ms\n", files, count_lines(ours),
                ours_ms);

#ifdef _WIN32
    std::printf("ripgrep is compared only in the native build\n");
#else
    std::string theirs;
    const auto ripgrep = [&] { theirs = run_ripgrep(folder, ""); };
    const auto ripgrep_one = [&] { theirs = run_ripgrep(folder, "-j1"); };
    ripgrep();
    if (theirs.empty()) {
        std::printf("rg found nothing or isn't installed (Debian's ripgrep)\n");
        return 1;
    }
    const double one_ms = best_ms(ripgrep_one, kRounds);
    const double rg_ms = best_ms(ripgrep, kRounds);
    std::printf("rg -j1: %zu hits in %.1f ms\n", count_lines(theirs), one_ms);
    std::printf("rg: %zu hits in %.1f ms\n", count_lines(theirs), rg_ms);
    std::printf("ratio to one ripgrep thread: %.2f\n", ours_ms / one_ms);
    if (temporary) fs::remove_all(folder, ec);
    std::printf("ratio: %.2f\n", ours_ms / rg_ms);
#endif
    return 0;
}
