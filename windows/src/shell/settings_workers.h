// The Settings page's two network requests, each on a short-lived thread of its own with a
// one-thread runtime; the outcome reaches the page as one heap WorkerResult posted with WM_APP+4.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ai/models.h"
#include "ai/provider.h"

/// The key test's report, or the failure's message.
struct KeyTested {
    std::expected<KeyReport, std::string> outcome;
};
/// The service's model list, or the failure's message.
struct ModelListLoaded {
    std::expected<std::vector<ModelInfo>, std::string> outcome;
};
using WorkerResult = std::variant<KeyTested, ModelListLoaded>;

/// Posts the result to `window` as WM_APP+4 with its heap address in lParam; the receiver owns
/// it then. False, with the result freed, when the post fails.
bool post_worker_result(HWND window, WorkerResult result);
/// Takes the result a WM_APP+4 lParam owns; null for a null lParam.
std::unique_ptr<WorkerResult> take_worker_result(LPARAM lparam);
/// Frees the results still queued for `window` (call it while the window is destroyed).
void discard_worker_results(HWND window);

/// The model list (from models.json while fresh, else the service), posted to `page`.
void model_list_worker(HWND page);
/// Tests the typed key (the stored one when blank), posted to `page`.
void key_test_worker(std::string typed_key, HWND page);

/// Runs a worker on a new detached thread; false when no thread can be started.
bool start_model_list_worker(HWND page);
bool start_key_test_worker(std::string typed_key, HWND page);
