// libcurl behind HttpClient. Each request runs its own multi handle on the caller's thread, so a
// stop request can wake it from any wait; idle handle pairs are kept for their connections.
#include <curl/curl.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "ai/http.h"

namespace {

// Limits what is kept, not what may run: with five requests at once, a fifth pair is made and then
// destroyed when it comes back to a full pool.
constexpr std::size_t kMaxIdleTransfers = 4;

// Owns a header list. curl doesn't copy the list, so it must outlive the transfer that uses it.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        // A failed append leaves the old list intact, so `list` keeps pointing to it and the
        // destructor still frees it.
        if (!next) return false;
        list = next;
        return true;
    }
};

// A multi handle keeps the connection cache, so the pair is pooled as a whole.
struct Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // The easy handle goes before the multi handle that holds its connections. Either may be null
    // when creation failed halfway.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

// What the callbacks of one request share with the loop that drives it.
struct Exchange {
    // Borrows the arguments and handle of one `run` call and is valid only during it.
    const HttpResponseSink* sink = nullptr;
    const std::stop_token* stop = nullptr;
    CURL* easy = nullptr;
    bool status_sent = false;
    // This flag and `cancelled` record why a callback stopped the transfer, since curl itself
    // reports just a generic error for it.
    bool ended_by_sink = false;
    bool cancelled = false;
};

// Called from both callbacks and once more after the transfer; `status_sent` keeps the sink from
// getting the status twice. Returns false when the sink wants to end.
bool deliver_status(Exchange& exchange) {
    if (exchange.status_sent) return true;
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return true;  // an interim answer; the final one follows
    exchange.status_sent = true;
    if (!exchange.sink->on_status(static_cast<std::uint16_t>(code))) {
        exchange.ended_by_sink = true;
        return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange.stop->stop_requested()) {
        exchange.cancelled = true;
        // Any count other than `bytes` makes curl abort the transfer.
        return 0;
    }
    const std::string_view line(data, bytes);
    // curl passes one header line per call, and the blank line closes the block. Sending the
    // status here lets the sink have it before the first body byte arrives.
    if (line == "\r\n" || line == "\n") {
        if (!deliver_status(exchange)) return 0;
    }
    return bytes;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange.stop->stop_requested()) {
        exchange.cancelled = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Makes sure the status comes before any piece of the body.
    if (!deliver_status(exchange)) return CURL_WRITEFUNC_ERROR;
    // For an empty piece 0 is the full count, so this doesn't abort; the sink isn't called.
    if (bytes == 0) return 0;
    if (!exchange.sink->on_body(std::string_view(data, bytes))) {
        exchange.ended_by_sink = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

HttpError cancelled_error() {
    return {.cancelled = true, .message = "the request was cancelled"};
}

// `send` may run on several threads at once: `config_` is only read, `idle_mutex_` guards the
// pool, and `locks_` guards what curl shares between handles.
class CurlClient final : public HttpClient {
  public:
    // Takes ownership of `share`, which the destructor releases.
    CurlClient(HttpClientConfig config, CURLSH* share)
        : config_(std::move(config)), share_(share) {}

    ~CurlClient() override {
        // curl refuses to clean up a share that easy handles still use, so the pooled handles must
        // go first.
        idle_.clear();
        curl_share_cleanup(share_);
    }

    // Each kind of shared data has its own mutex. The access mode is ignored, so readers exclude
    // one another too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    std::expected<void, HttpError> send(const HttpRequest& request, const HttpResponseSink& sink,
                                        std::stop_token stop) override {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        // Both checks come before a handle is taken, so a request that is stopped or refused here
        // causes no network traffic.
        if (auto fault = request_fault(request)) return std::unexpected(std::move(*fault));
        std::unique_ptr<Transfer> transfer = take_transfer();
        if (!transfer) return std::unexpected(HttpError{.message = "out of memory"});
        auto result = run(*transfer, request, sink, stop);
        // The pair goes back after failures too, which is why `run` must leave the easy handle
        // detached from the multi handle.
        give_back(std::move(transfer));
        return result;
    }

  private:
    // Takes the pair returned last, or makes a new one outside the lock. Null means curl couldn't
    // create a handle; the half-made pair then frees itself.
    std::unique_ptr<Transfer> take_transfer() {
        {
            std::lock_guard guard(idle_mutex_);
            if (!idle_.empty()) {
                auto transfer = std::move(idle_.back());
                idle_.pop_back();
                return transfer;
            }
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->multi = curl_multi_init();
        transfer->easy = curl_easy_init();
        if (!transfer->multi || !transfer->easy) return nullptr;
        return transfer;
    }

    // When the pool is full, the pair is destroyed and its connections close.
    void give_back(std::unique_ptr<Transfer> transfer) {
        std::lock_guard guard(idle_mutex_);
        if (idle_.size() < kMaxIdleTransfers) idle_.push_back(std::move(transfer));
    }

    std::expected<void, HttpError> run(Transfer& transfer, const HttpRequest& request,
                                       const HttpResponseSink& sink, const std::stop_token& stop) {
        CURL* easy = transfer.easy;
        // Clears the previous request's options, among them pointers to that call's locals, but
        // keeps live connections and caches.
        curl_easy_reset(easy);

        // Declared before the transfer starts and freed on return, after the handle has been
        // detached.
        CurlSlist headers;
        // Turns false at the first failed append, and the short circuit then skips the rest.
        bool listed = true;
        for (const std::vector<HttpHeader>* list :
             {&std::as_const(config_.default_headers), &request.headers})
            for (const HttpHeader& header : *list)
                listed = listed && headers.append(header.name + ": " + header.value);
        // curl would otherwise add an Expect header to large bodies and wait for its answer.
        listed = listed && headers.append("Expect:");
        if (!listed) return std::unexpected(HttpError{.message = "out of memory"});

        // curl writes details of a failure here; an empty first character means it left none.
        std::array<char, CURL_ERROR_SIZE> error_text{};
        Exchange exchange{.sink = &sink, .stop = &stop, .easy = easy};

        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // Bars the other schemes that libcurl may support, such as file.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Stops curl from using signals for time-outs, which doesn't work reliably with several
        // threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Keeps a proxy's answer to CONNECT out of `on_header`, where its blank line would look
        // like the end of the real headers.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(config_.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
        if (request.method == HttpMethod::Post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // curl keeps this pointer without copying, so `request` must live until the transfer
            // ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }

        CURLM* multi = transfer.multi;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            return std::unexpected(HttpError{.message = "couldn't start the request"});
        // `curl_multi_wakeup` may be called from another thread, unlike the other multi functions.
        // A wake-up sent before the wait starts makes the next poll return at once. On leaving
        // `run`, the callback's destructor waits for a call in progress, so the handle isn't woken
        // after that.
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

        CURLcode code = CURLE_OK;
        bool finished = false;
        while (!finished) {
            if (stop.stop_requested()) {
                exchange.cancelled = true;
                break;
            }
            int running = 0;
            // Does what work is possible without waiting, and runs the callbacks, hence the sink,
            // on this thread.
            CURLMcode multi_code = curl_multi_perform(multi, &running);
            if (multi_code != CURLM_OK) {
                // This early return skips the removal below, so it has to detach the handle
                // itself.
                curl_multi_remove_handle(multi, easy);
                return std::unexpected(HttpError{.message = curl_multi_strerror(multi_code)});
            }
            int queued = 0;
            // Empties the queue. The result is copied because the message doesn't outlive removal
            // of the handle.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                    finished = true;
                }
            }
            if (finished || exchange.cancelled) break;
            // Wakes for socket activity, a curl timer or a stop request; one second is just the
            // longest wait before the loop looks again.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Also breaks off a transfer that a stop request left unfinished.
        curl_multi_remove_handle(multi, easy);

        // The order matters. A callback that aborts leaves an error in `code`, so a cancel and an
        // early end by the sink must be recognised first. A sink returning false thus gives
        // success, not a write error.
        if (exchange.cancelled) return std::unexpected(cancelled_error());
        if (exchange.ended_by_sink) return {};
        if (code != CURLE_OK) {
            std::string text = error_text[0] ? error_text.data() : curl_easy_strerror(code);
            return std::unexpected(HttpError{.message = std::move(text)});
        }
        // Covers an answer whose status neither callback has sent. The result is ignored because
        // nothing is left to end.
        deliver_status(exchange);
        return {};
    }

    HttpClientConfig config_;
    CURLSH* share_;
    // Indexed by `curl_lock_data`, whose last value gives the size.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex idle_mutex_;
    // Pairs not in use by any request; a running request owns its pair until `give_back`.
    std::vector<std::unique_ptr<Transfer>> idle_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, HttpSetupError> new_http_client(
    HttpClientConfig config) {
    // The static runs the global set-up once, even when threads race here, and later calls see the
    // same result.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Client,
                                              .message = curl_easy_strerror(global)});
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // Reports missing TLS support at set-up rather than at the first HTTPS request.
    if (!(info->features & CURL_VERSION_SSL))
        return std::unexpected(HttpSetupError{.failure = HttpSetupFailure::Certificates,
                                              .message = "libcurl has no TLS support"});
    CURLSH* share = curl_share_init();
    if (!share)
        return std::unexpected(
            HttpSetupError{.failure = HttpSetupFailure::Client, .message = "out of memory"});
    // The client must exist first, because curl hands its address to the lock callbacks; the
    // shared pointer keeps that address fixed.
    auto client = std::make_shared<CurlClient>(std::move(config), share);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
    // Lets handle pairs reuse one another's name lookups and TLS sessions; connections stay with
    // each pair's multi handle.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return client;
}
