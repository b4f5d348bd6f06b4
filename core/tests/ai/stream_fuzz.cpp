// The server-sent-event reader on any body, cut into pieces anywhere: the answer read is the
// same however the body arrived.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/stream.h"
#include "fuzz_util.h"

namespace {

// What one reading of a body gave, so that two readings can be compared field by field. `error`
// stays empty unless `failed` is set, and `response` is filled after a failure too.
struct Read {
    StreamedResponse response;
    std::string shown;
    bool failed = false;
    std::string error;
    bool done = false;
};

// `cuts` must be ascending and no greater than the body's size, since substr throws when its start
// lies past the end. Unless the reading stops early, n cuts make n + 1 pieces: {3, 3} on ten bytes
// gives three bytes, an empty piece, then the other seven.
Read read_in_pieces(std::string_view body, const std::vector<std::size_t>& cuts) {
    Read read;
    StreamState state;
    const ReplyTextSink sink = [&](std::string_view piece) { read.shown += piece; };
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size() && !read.failed && !state.done; ++i) {
        const std::size_t end = i < cuts.size() ? std::max(start, cuts[i]) : body.size();
        auto more = read_stream_piece(state, body.substr(start, end - start), sink);
        if (!more) {
            read.failed = true;
            read.error = more.error().message();
        }
        start = end;
    }
    // Read before the state is moved into finish_stream.
    read.done = state.done;
    read.response = finish_stream(std::move(state));
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count; ++i) cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
    std::string body = input.ConsumeRemainingBytesAsString();
    // The lines that arrive with "[DONE]" are still read, so only a body that ends there reads
    // the same however it is cut.
    SseLineBuffer scan;
    for (std::size_t start = 0; start < body.size();) {
        // With no line feed left, find gives npos and the minimum falls on the last byte, so an
        // unfinished last line is scanned too: "a\nb" gives the ends 1 and 2.
        const std::size_t end = std::min(body.find('\n', start), body.size() - 1);
        const std::vector<std::string> payloads =
            take_sse_payloads(scan, std::string_view(body).substr(start, end + 1 - start));
        if (std::find(payloads.begin(), payloads.end(), "[DONE]") != payloads.end()) {
            body.resize(end + 1);
            break;
        }
        start = end + 1;
    }
    // Folded only now because the scan may have shortened the body. Size + 1 lets a cut fall at
    // the very end: with ten bytes, 25 becomes 25 % 11 = 3. The remainder can upset any order, so
    // sorting comes after it.
    for (std::size_t& cut : cuts) cut = body.empty() ? 0 : cut % (body.size() + 1);
    std::sort(cuts.begin(), cuts.end());

    const Read whole = read_in_pieces(body, {});
    const Read pieces = read_in_pieces(body, cuts);
    FUZZ_CHECK(whole.failed == pieces.failed);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.done == pieces.done);
    FUZZ_CHECK(whole.shown == pieces.shown);
    FUZZ_CHECK(whole.response.text == pieces.response.text);
    FUZZ_CHECK(whole.response.text == whole.shown);
    FUZZ_CHECK(whole.response.finish_reason == pieces.response.finish_reason);
    FUZZ_CHECK(whole.response.tool_calls.size() == pieces.response.tool_calls.size());
    for (std::size_t i = 0; i < whole.response.tool_calls.size(); ++i) {
        FUZZ_CHECK(whole.response.tool_calls[i].id == pieces.response.tool_calls[i].id);
        FUZZ_CHECK(whole.response.tool_calls[i].name == pieces.response.tool_calls[i].name);
        FUZZ_CHECK(whole.response.tool_calls[i].arguments ==
                   pieces.response.tool_calls[i].arguments);
    }
    return 0;
}
