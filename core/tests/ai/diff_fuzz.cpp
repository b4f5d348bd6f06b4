// The line diff of two texts: applying every hunk gives the proposed text, applying none gives
// the base, and any choice of hunks changes just the bytes of the hunks taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "ai/diff.h"
#include "fuzz_util.h"

namespace {

// Lines from a small alphabet, so that the two texts share many of them.
std::string lines_from(FuzzedDataProvider& input) {
    static constexpr const char* kLines[] = {"a\n", "b\n", "c\n", "a\r\n",    "b\r",
                                             "",    "x",   "\n",  "- [ ] a\n"};
    std::string text;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t i = 0; i < count; ++i)
        text += kLines[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLines) - 1)];
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool raw = input.ConsumeBool();
    const std::string base = raw ? input.ConsumeRandomLengthString(512) : lines_from(input);
    const std::string proposed = raw ? input.ConsumeRandomLengthString(512) : lines_from(input);

    const LineDiff diff = diff_texts(base, proposed);
    std::vector<std::uint32_t> all;
    for (std::uint32_t h = 0; h < diff.hunks.size(); ++h) all.push_back(h);
    FUZZ_CHECK(apply_hunks(diff, all) == proposed);
    FUZZ_CHECK(apply_hunks(diff, {}) == base);
    FUZZ_CHECK(diff.hunks.empty() == (base == proposed));

    // Any choice of hunks changes exactly the bytes of the hunks taken.
    std::vector<std::uint32_t> some;
    std::size_t expected = base.size();
    const auto bytes = [](const std::vector<std::string_view>& lines, std::size_t from,
                          std::size_t to) {
        std::size_t total = 0;
        for (std::size_t i = from; i < to; ++i) total += lines[i].size();
        return total;
    };
    for (std::uint32_t h = 0; h < diff.hunks.size(); ++h) {
        if (!input.ConsumeBool()) continue;
        some.push_back(h);
        const DiffHunk& hunk = diff.hunks[h];
        expected = expected + bytes(diff.proposed, hunk.proposed_start, hunk.proposed_end) -
                   bytes(diff.base, hunk.base_start, hunk.base_end);
    }
    FUZZ_CHECK(apply_hunks(diff, some).size() == expected);
    return 0;
}
