/*
 * Checks the line printed for one self-test result, and that the icon font check agrees with the
 * font lookup on whatever machine runs it.
 */
#include "ui_selftest.h"

#include <gtest/gtest.h>

#include "icons.h"

namespace {

TEST(UiSelfTest, PrintsPassOrFailWithTheNumberAfterW) {
    // The check function can be null because ui_check_line just formats the outcome.
    const UiCheck check{1, "Icon font present", nullptr};
    EXPECT_EQ(ui_check_line(check, {}), "PASS W1 Icon font present");
    EXPECT_EQ(ui_check_line(check, std::unexpected(std::string("why"))),
              "FAIL W1 Icon font present: why");
}

TEST(UiSelfTest, TheIconFontCheckFollowsTheFontLookup) {
    const UiCheckOutcome outcome = check_icon_font();
    if (detect_icon_font()) {
        EXPECT_TRUE(outcome.has_value());
    } else {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), "neither Segoe Fluent Icons nor Segoe MDL2 Assets is installed");
    }
}

}  // namespace
