/*
 * Collects a streamed answer into one value and checks request headers for control characters.
 */
#include "ai/http.h"

// An error status such as 404 is still a success here, so callers must look at `status`. On
// failure the partial body is discarded.
std::expected<HttpAnswer, HttpError> fetch_whole(HttpClient& client, const HttpRequest& request,
                                                 std::stop_token stop) {
    HttpAnswer answer;
    HttpResponseSink sink{
        .on_status =
            [&](std::uint16_t status) {
                answer.status = status;
                return true;
            },
        .on_body =
            [&](std::string_view piece) {
                answer.body.append(piece);
                return true;
            },
    };
    auto sent = client.send(request, sink, std::move(stop));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return answer;
}

std::optional<HttpError> request_fault(const HttpRequest& request) {
    // Tab is allowed. The unsigned type matters: as a negative char, a UTF-8 byte from 0x80 up
    // would pass for a control character.
    const auto is_control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
    for (const HttpHeader& header : request.headers)
        for (const std::string* text : {&header.name, &header.value})
            for (unsigned char c : *text)
                if (is_control(c))
                    return HttpError{.message = "a request header holds a control character"};
    return std::nullopt;
}
