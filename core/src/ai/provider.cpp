/*
 * Chooses the AI service and makes its HTTP requests for the model list, the key check and chat
 * completions. `create_provider` returns either a scripted mock or an OpenRouter client; the list
 * and key calls answer from the mock before any HTTP is touched, while `post_chat_completion`
 * takes the OpenRouter service directly. Failures travel back as error values, with transport
 * trouble kept apart from an answer whose status isn't 200.
 */
#include "ai/provider.h"

#include <limits>

#include "ai/mock.h"
#include "base/env.h"
#include "base/fileio.h"
#include "base/json_io.h"
#include "base/syserror.h"
#include "base/unicode.h"
#include "base/utf16.h"
#include "plan/keystore.h"
#include "plan/repo.h"

#ifndef QUORBEL_HOME_PAGE
// Applies only when the build defines no value of its own; sent as the `HTTP-Referer` of chat
// completions.
#define QUORBEL_HOME_PAGE "https://marnivex.com/quorbel"
#endif

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kConnectTimeout{20};

AiResult<Provider> mock_provider_from_file(const std::string& path) {
    std::string text;
    if (const std::error_code ec =
            read_file_bytes(path_from_utf8(path), std::numeric_limits<std::size_t>::max(), text))
        return std::unexpected(
            new_ai_error(AiErrorKind::Other, "Couldn't read the mock script " + path + ": " +
                                                 system_error_text(ec) + " (os error " +
                                                 std::to_string(ec.value()) + ")"));
    // Checked ahead of parsing so that a wrong encoding gets its own message instead of looking
    // like a script error.
    if (!is_valid_utf8(text))
        return std::unexpected(new_ai_error(
            AiErrorKind::Other,
            "Couldn't read the mock script " + path + ": stream did not contain valid UTF-8"));
    auto script = parse_mock_script(text);
    if (!script)
        return std::unexpected(new_ai_error(
            AiErrorKind::Other, "The mock script " + path + " isn't valid: " + script.error()));
    return new_mock_provider(std::move(*script));
}

}  // namespace

// Trailing slashes go because callers append paths that begin with one: `base//` becomes `base`,
// and then `base/models`.
Provider openrouter_provider(std::string_view base_url, std::shared_ptr<HttpClient> client) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return Provider{OpenRouterProvider{std::string(base_url), std::move(client)}};
}

// Null for another service. The pointer leads into `provider`, so it is valid only while that
// object lives and keeps its mock.
const MockProvider* as_mock(const Provider& provider) {
    return std::get_if<MockProvider>(&provider.service);
}

AiResult<Provider> create_provider() {
    // A set variable decides the matter: if its script can't be used, the error is returned and
    // the real service is not tried. An empty value counts as unset.
    if (const auto script = env_utf8("QUORBEL_AI_MOCK"); script && !script->empty())
        return mock_provider_from_file(*script);

    auto client = new_http_client({
        .default_headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "*/*"}},
        .connect_timeout = kConnectTimeout,
    });
    if (!client) {
        const HttpSetupError& error = client.error();
        const char* lead = error.failure == HttpSetupFailure::Certificates
                               ? "Couldn't load the system certificates: "
                               : "Couldn't set up HTTPS: ";
        return std::unexpected(new_ai_error(AiErrorKind::Other, lead + error.message));
    }
    const auto base = env_utf8("QUORBEL_OPENROUTER_URL");
    // The chosen address is a temporary string. It lasts for this call, and `openrouter_provider`
    // makes its own copy.
    return openrouter_provider(base && !base->empty() ? *base : std::string(kDefaultBaseUrl),
                               std::move(*client));
}

// No key is sent, so the list can be fetched before one is stored. Any valid JSON is returned as
// it is; its shape is left to the reader, such as `model_list_from_json`.
AiResult<Json> request_model_list(const Provider& provider, std::stop_token stop) {
    if (const MockProvider* mock = as_mock(provider)) return mock_model_list_answer(*mock);
    const auto& service = std::get<OpenRouterProvider>(provider.service);
    auto answer = fetch_whole(*service.client, {.url = service.base_url + "/models"}, stop);
    if (!answer) return std::unexpected(unreachable_error(answer.error().message));
    if (answer->status != 200)
        return std::unexpected(http_status_error(answer->status, answer->body));
    auto body = parse_json(to_valid_utf8(answer->body));
    if (!body)
        return std::unexpected(
            new_ai_error(AiErrorKind::Other, "The model list isn't valid JSON: " + body.error()));
    return std::move(*body);
}

// Has no failure result: an unreadable body gives a default report, so `test_api_key` still
// succeeds on a 200. Fields stand alone; with a null `limit_remaining` and a `usage` of 1.5, only
// the usage is set.
KeyReport key_report_from_body(std::string_view body) {
    KeyReport report;
    const auto parsed = parse_json(to_valid_utf8(body));
    if (!parsed) return report;
    const Json* data = json_member(*parsed, "data");
    if (!data) return report;
    if (const Json* label = json_member(*data, "label"); label && label->is_string())
        report.label = label->get<std::string>();
    if (const Json* limit = json_member(*data, "limit_remaining"); limit && limit->is_number())
        report.limit_remaining = limit->get<double>();
    if (const Json* usage = json_member(*data, "usage"); usage && usage->is_number())
        report.usage = usage->get<double>();
    if (const Json* free = json_member(*data, "is_free_tier"); free && free->is_boolean())
        report.is_free_tier = free->get<bool>();
    return report;
}

AiResult<KeyReport> test_api_key(const std::optional<std::string>& key, std::stop_token stop) {
    auto provider = create_provider();
    if (!provider) return std::unexpected(std::move(provider.error()));

    std::string tested;
    if (key) tested = std::string(trim_unicode_space(*key));
    const MockProvider* mock = as_mock(*provider);
    // A blank key counts as none given, so two spaces lead to the stored key. The mock is
    // excepted, which lets it answer with no key stored.
    if (tested.empty() && !mock) {
        std::optional<ApiKey> stored = load_api_key();
        if (!stored) return std::unexpected(no_key_error());
        tested = std::move(stored->text);
    }
    if (mock) return mock_key_report(*mock);

    const auto& service = std::get<OpenRouterProvider>(provider->service);
    HttpRequest request{.url = service.base_url + "/key",
                        .headers = {{"Authorization", "Bearer " + tested}}};
    // Has to follow the building of the request, which holds its own copy of the key in the
    // header.
    wipe_secret(tested.data(), tested.size());
    auto answer = fetch_whole(*service.client, request, stop);
    // The header is needed until the fetch returns; wiping ahead of the checks below covers their
    // error returns too.
    wipe_secret(request.headers[0].value.data(), request.headers[0].value.size());
    if (!answer) return std::unexpected(unreachable_error(answer.error().message));
    if (answer->status != 200)
        return std::unexpected(http_status_error(answer->status, answer->body));
    return key_report_from_body(answer->body);
}

AiResult<void> post_chat_completion(const OpenRouterProvider& service, std::string_view api_key,
                                    std::string_view body, std::stop_token stop,
                                    const BodyPieceSink& on_piece) {
    HttpRequest request{.method = HttpMethod::Post,
                        .url = service.base_url + "/chat/completions",
                        .headers = {{"Authorization", "Bearer " + std::string(api_key)},
                                    {"HTTP-Referer", QUORBEL_HOME_PAGE},
                                    {"X-Title", "Quorbel"},
                                    {"Content-Type", "application/json"}},
                        .body = std::string(body)};
    // An error answer's message is near its start; a service that sends more isn't read further.
    constexpr std::size_t kMaxErrorBody = std::size_t{1} << 20;
    // The callbacks hold references to these locals, so they may run only while `send` does. An
    // empty `status` means that no answer began.
    std::optional<std::uint16_t> status;
    std::string error_body;
    bool error_body_cut = false;
    HttpResponseSink sink{
        .on_status =
            [&](std::uint16_t code) {
                status = code;
                return true;
            },
        .on_body =
            [&](std::string_view piece) {
                // Relies on the status arriving first: with `status` still empty, a piece would be
                // collected as error text.
                if (status == 200) return on_piece(piece);
                // Takes only what still fits: with 1,048,570 bytes held, a 100-byte piece adds 6
                // and reaches the cap of 1,048,576. The size never passes the cap, so the
                // subtraction can't wrap.
                error_body.append(piece.substr(0, kMaxErrorBody - error_body.size()));
                error_body_cut = error_body.size() == kMaxErrorBody;
                return !error_body_cut;
            },
    };
    auto sent = service.client->send(request, sink, stop);
    wipe_secret(request.headers[0].value.data(), request.headers[0].value.size());
    // Stopping at the cap can make `send` report a failure, which `error_body_cut` tells apart
    // from a real one.
    if (!sent && !error_body_cut) {
        // Cancelling counts as success, so a caller that needs to know must look at its own stop
        // token.
        if (sent.error().cancelled) return {};
        if (!status || *status == 200)
            return std::unexpected(unreachable_error(sent.error().message));
        // The service did answer with an error status, so that status is reported, without the
        // half-received text.
        error_body.clear();
    }
    if (status && *status != 200) return std::unexpected(http_status_error(*status, error_body));
    return {};
}

// The runtime reports failure as plain text, wrapped here to match the other calls; on success the
// caller owns the runtime.
AiResult<std::unique_ptr<WorkerRuntime>> new_worker_runtime() {
    auto runtime = WorkerRuntime::start("quorbel-worker", 1);
    if (!runtime) return std::unexpected(new_ai_error(AiErrorKind::Other, runtime.error()));
    return std::move(*runtime);
}
