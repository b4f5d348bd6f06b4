/*
 * Runs one network request per detached thread and hands the outcome to the settings page as a
 * window message. A worker waits on a runtime of its own, folds every failure into a message text,
 * and posts a heap result whose ownership travels with the message. Results still queued when the
 * page goes away have to be drained, or they leak.
 */
#include "shell/settings_workers.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "shell/settings_sheet.h"
#include "ui/win32.h"

namespace {

// Runs one request on a fresh one-thread runtime and waits for it; the runtime's builder error
// or the request's error becomes the failure message.
template <typename T, typename Request>
std::expected<T, std::string> run_on_worker_runtime(Request request) {
    auto runtime = new_worker_runtime();
    if (!runtime) return std::unexpected(std::string(runtime.error().message()));
    auto done = std::make_shared<OneShot<AiResult<T>>>();
    const bool queued =
        (*runtime)->spawn([done, request](std::stop_token stop) { done->set(request(stop)); });
    std::optional<AiResult<T>> answer;
    // Waits only for a queued task: if spawn refused it, nothing would ever set the one-shot and
    // the wait wouldn't end.
    if (queued) answer = done->wait(std::stop_token());
    (*runtime)->shutdown();
    if (!answer) return std::unexpected(std::string("The request didn't run."));
    if (!*answer) return std::unexpected(std::string(answer->error().message()));
    return std::move(**answer);
}

template <typename Body>
bool start_detached(Body body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

bool post_worker_result(HWND window, WorkerResult result) {
    auto owned = std::make_unique<WorkerResult>(std::move(result));
    if (!post_message(window, kWorkerResultMessage, 0, reinterpret_cast<LPARAM>(owned.get())))
        return false;
    // Released only after a successful post; on failure the unique_ptr still frees the result. The
    // receiver may already have taken it by now, so it must not be touched here.
    owned.release();
    return true;
}

std::unique_ptr<WorkerResult> take_worker_result(LPARAM lparam) {
    return std::unique_ptr<WorkerResult>(reinterpret_cast<WorkerResult*>(lparam));
}

void discard_worker_results(HWND window) {
    MSG msg;
    // PeekMessageW sees only the calling thread's queue, so this has to run on the thread that
    // owns the window.
    while (PeekMessageW(&msg, window, kWorkerResultMessage, kWorkerResultMessage, PM_REMOVE))
        take_worker_result(msg.lParam);
}

void model_list_worker(HWND page) {
    auto list = run_on_worker_runtime<std::vector<ModelInfo>>(
        [](std::stop_token stop) { return refresh_model_list(stop); });
    post_worker_result(page, ModelListLoaded{std::move(list)});
}

void key_test_worker(std::string typed_key, HWND page) {
    std::optional<std::string> key;
    // Only the blank check trims: a key with spaces around it goes on exactly as typed, and a
    // blank one becomes nullopt.
    if (!trim_unicode_space(typed_key).empty()) key = std::move(typed_key);
    auto report = run_on_worker_runtime<KeyReport>(
        [key](std::stop_token stop) { return test_api_key(key, stop); });
    if (key) wipe_secret(key->data(), key->size());
    post_worker_result(page, KeyTested{std::move(report)});
}

bool start_model_list_worker(HWND page) {
    return start_detached([page] { model_list_worker(page); });
}

bool start_key_test_worker(std::string typed_key, HWND page) {
    return start_detached([key = std::move(typed_key), page]() mutable {
        key_test_worker(std::move(key), page);
        wipe_secret(key.data(), key.size());
    });
}
