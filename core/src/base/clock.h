// Today's date and the local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>

/// Today's local date as YYYY-MM-DD, or `QUORBEL_TODAY` when it is 10 bytes long.
std::string today();
/// The local time now (UTC when the local time can't be had); none when neither can.
std::optional<std::tm> local_time_now();
