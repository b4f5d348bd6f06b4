/*
 * Reads the clock and formats the date; the environment override affects today() but not
 * local_time_now().
 */
#include "base/clock.h"

#include <cstdio>

#include "base/env.h"

std::string today() {
    if (const std::optional<std::string> fixed = env_utf8("QUORBEL_TODAY");
        fixed && fixed->size() == 10)
        return *fixed;
    const std::optional<std::tm> local = local_time_now();
    char buffer[32];
    // tm_year counts from 1900 and tm_mon from 0. A year of five digits makes 11 characters and so
    // gives the fallback date.
    if (!local || std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local->tm_year + 1900,
                                local->tm_mon + 1, local->tm_mday) != 10)
        return "1970-01-01";
    return buffer;
}

std::optional<std::tm> local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order and returns 0 on success.
    const bool ok = localtime_s(&local, &now) == 0 || gmtime_s(&local, &now) == 0;
#else
    const bool ok = localtime_r(&now, &local) != nullptr || gmtime_r(&now, &local) != nullptr;
#endif
    if (!ok) return std::nullopt;
    return local;
}
