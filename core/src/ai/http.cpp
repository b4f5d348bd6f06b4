#include "ai/http.h"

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
