/*
 * Appends the number, so code 2 ends in "(os error 2)".
 */
#include "base/syserror.h"

std::string os_error_text(std::error_code error) {
    return system_error_text(error) + " (os error " + std::to_string(error.value()) + ")";
}
