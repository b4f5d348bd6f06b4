// Times the repository scan and the item list of the whole repository on a generated repository
// of 10,000 items against reading every item file's bytes, in the same run and with a warm
// cache. The last line is the ratio of scan plus list (the list of that scan's plans folders,
// taking up what the scan read, as the window makes them on opening) to the reading.
//
//   bench_scan_repo [FOLDER]   (FOLDER: where to build the repository; a temporary one if none)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "plan/discovery.h"
#include "plan/item_list.h"
#include "plan_repo_generator.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median_ms(const std::function<void()>& run, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return median(std::move(times));
}

std::size_t read_all(const std::vector<fs::path>& files) {
    std::size_t bytes = 0;
    std::string buffer;
    for (const auto& file : files) {
        if (read_file_bytes(file, std::numeric_limits<std::size_t>::max(), buffer)) continue;
        bytes += buffer.size();
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool temporary = argc < 2;
    const fs::path folder =
        temporary ? fs::temp_directory_path() / "quorbel-bench-scan-repo" : fs::path(argv[1]);
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("building the repository in %s\n", folder.string().c_str());
    const bench::GeneratedRepo repo = bench::generate_plan_repo(folder);

    const RepoResult<Repo> opened = open_repo(repo.root);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 1;
    }
    std::size_t bytes = 0;
    const auto read_files = [&] { bytes = read_all(repo.item_files); };
    read_files();  // warm the cache
    constexpr int kRounds = 5;
    const double read_ms = median_ms(read_files, kRounds);

    // Each round a scan and the list of its plans folders, the list taking up what that scan
    // read, as on opening.
    RepoScan scan;
    std::vector<Item> items;
    std::vector<double> scan_times, list_times, both_times;
    for (int round = 0; round <= kRounds; ++round) {
        ScanReads reads;
        const auto start = std::chrono::steady_clock::now();
        scan = scan_repo(repo.root, &reads);
        const auto scanned = std::chrono::steady_clock::now();
        items = list_scan_items(*opened, scan, ItemFilter::All, &reads);
        const auto listed = std::chrono::steady_clock::now();
        if (round == 0) continue;  // warming up
        scan_times.push_back(std::chrono::duration<double, std::milli>(scanned - start).count());
        list_times.push_back(std::chrono::duration<double, std::milli>(listed - scanned).count());
        both_times.push_back(std::chrono::duration<double, std::milli>(listed - start).count());
    }
    const double scan_ms = median(scan_times);
    const double list_ms = median(list_times);
    const double measured = median(both_times);
    const double alone_ms =
        median_ms([&] { items = list_all_items(*opened, ItemFilter::All); }, kRounds);

    std::size_t plans = 0;
    for (const auto& record : scan.folders) plans += record.is_plans_folder;
    std::printf("items: %zu (%zu bytes), folders examined: %zu, plans folders: %zu, specs: %zu\n",
                repo.item_files.size(), bytes, scan.folders.size(), plans, scan.specs.size());
    std::printf("read every item file: %.1f ms\n", read_ms);
    std::printf("scan_repo: %.1f ms\n", scan_ms);
    std::printf("list_scan_items: %.1f ms (%zu items)\n", list_ms, items.size());
    std::printf("list_all_items (scan included): %.1f ms\n", alone_ms);
    if (temporary) fs::remove_all(folder, ec);
    std::printf("ratio: %.2f\n", measured / read_ms);
    return 0;
}
