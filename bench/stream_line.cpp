// Times reading one server-sent-event line arriving in 16 KiB pieces at half the longest length
// a stream may send and at the longest, against copying the same pieces. Reading that grows with
// the line's length doubles per doubling (it was four times when each piece searched the whole
// line again); the last line is that factor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ai/stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = 16 << 10;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// The median time of reading one line of about `bytes` bytes, and of copying its pieces.
std::pair<double, double> time_line(std::size_t bytes) {
    const std::string line = "data: \"" + std::string(bytes - 16, 'x') + "\"\n";
    std::vector<double> read_times, copy_times;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        std::string copy;
        for (std::size_t at = 0; at < line.size(); at += kPiece)
            copy.append(std::string_view(line).substr(at, kPiece));
        copy_times.push_back(ms_since(start));

        start = Clock::now();
        StreamState state;
        for (std::size_t at = 0; at < line.size(); at += kPiece) {
            if (!read_stream_piece(state, std::string_view(line).substr(at, kPiece), {})) {
                std::fprintf(stderr, "the line was refused\n");
                std::exit(1);
            }
        }
        read_times.push_back(ms_since(start));
    }
    return {median(read_times), median(copy_times)};
}

}  // namespace

int main() {
    const auto [half_ms, half_copy_ms] = time_line(kMaxStreamLine / 2);
    const auto [full_ms, full_copy_ms] = time_line(kMaxStreamLine);
    std::printf("one line of %zu MiB in %zu KiB pieces: %.1f ms (copying the pieces %.1f ms)\n",
                kMaxStreamLine / 2 >> 20, kPiece >> 10, half_ms, half_copy_ms);
    std::printf("one line of %zu MiB in %zu KiB pieces: %.1f ms (copying the pieces %.1f ms)\n",
                kMaxStreamLine >> 20, kPiece >> 10, full_ms, full_copy_ms);
    std::printf("ratio per doubling: %.2f\n", full_ms / half_ms);
    return 0;
}
