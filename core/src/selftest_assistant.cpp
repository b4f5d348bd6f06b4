// Checks 8 and 10 need the assistant engine.
#include "selftest.h"

// Fails without looking at the context, so a build with this stub can't pass the check.
CheckOutcome check_mock_ai_run(SelfTestContext&) {
    return std::unexpected(std::string("the assistant engine isn't in this build yet"));
}

CheckOutcome check_web_toggle(SelfTestContext&) {
    return std::unexpected(std::string("the assistant engine isn't in this build yet"));
}
