/*
 * Keeps the fault plan that lets a chosen disk operation fail, and creates folders under the same
 * counting.
 */
#include "base/fileio.h"

namespace {

struct FaultPlan {
    std::uint64_t nth = 0;
    std::uint64_t counted = 0;
    std::error_code error;
};

// Per thread, so a test's walk counts only the operations it drives, not a worker's caches.
FaultPlan& fault_plan() {
    thread_local FaultPlan plan;
    return plan;
}

}  // namespace

void plan_file_fault(std::uint64_t nth, std::error_code error) {
    fault_plan() = FaultPlan{nth, 0, error};
}

std::uint64_t file_operations_counted() {
    return fault_plan().counted;
}

std::error_code count_file_operation() {
    FaultPlan& plan = fault_plan();
    ++plan.counted;
    if (plan.nth == 0 || plan.counted != plan.nth) return {};
    // A plan fires once: with nth 2, the second operation fails and the third goes through, while
    // counting continues.
    plan.nth = 0;
    return plan.error;
}

std::error_code create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
    // Counted only after the existence test, so a folder already there doesn't shift the
    // numbering.
    if (const std::error_code fault = count_file_operation()) return fault;
    std::filesystem::create_directories(path, ec);
    return ec;
}
