/*
 * Pins how each kind of AI failure maps to a help link, a retry flag and the text a user sees.
 * Rows of expected values go through new_ai_error and http_status_error, and the AiError that
 * comes back is read through its accessors. The last test covers the two makers whose wording is
 * fixed. Nothing is shared between the tests, so their order doesn't matter.
 */
#include "ai/ai_error.h"

#include <gtest/gtest.h>

namespace {

TEST(AiError, HelpLinkAndRetryFollowFromTheKind) {
    struct Case {
        AiErrorKind kind;
        std::string_view link;
        bool retryable;
    };
    const Case cases[] = {
        {AiErrorKind::KeyRejected, kKeysPage, false},
        {AiErrorKind::OutOfCredit, kCreditsPage, false},
        {AiErrorKind::RateLimited, "", true},
        {AiErrorKind::Unreachable, "", true},
        {AiErrorKind::NoKey, kKeysPage, false},
        {AiErrorKind::NotApproved, "", false},
        {AiErrorKind::Other, "", true},
    };
    for (const Case& c : cases) {
        const AiError error = new_ai_error(c.kind, "text");
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), "text");
        // The kind's number in the failure output tells which row of the table failed.
        EXPECT_EQ(error.help_link(), c.link) << static_cast<int>(c.kind);
        EXPECT_EQ(error.retryable(), c.retryable) << static_cast<int>(c.kind);
    }
    // A kind added ahead of Other under implicit numbering would move it off 6 and fail here,
    // where the table needs its new row too.
    EXPECT_EQ(static_cast<int>(AiErrorKind::Other), 6);
    EXPECT_TRUE(kKeysPage.ends_with("/keys"));
    EXPECT_TRUE(kCreditsPage.ends_with("/settings/credits"));
}

TEST(AiError, StatusErrorsTakeTheirTextFromTheStatusAndTheBody) {
    // 6 + 994 = 1000 ASCII bytes, well past the 300 characters kept of a raw body: the tag and 294
    // x's remain.
    const std::string html = "<html>" + std::string(994, 'x');
    // The euro sign takes three bytes in UTF-8, so this is 300 characters but 900 bytes. It must
    // come through whole, while the "!" added in a later row is character 301 and is dropped; a
    // limit counted in bytes would fail both rows.
    const std::string three_hundred_euros = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "\u20AC";
        return text;
    }();
    struct Case {
        std::uint16_t status;
        std::string body;
        AiErrorKind kind;
        std::string message;
    };
    // 401 and 402 have fixed texts that ignore the body. The other statuses append a detail, and
    // an empty body leaves the prefix with its trailing space. A byte that isn't valid UTF-8
    // becomes U+FFFD.
    const Case cases[] = {
        {429, R"({"error":{"message":"slow down"}})", AiErrorKind::RateLimited,
         "OpenRouter is rate limiting requests. slow down"},
        {500, "", AiErrorKind::Other, "OpenRouter returned HTTP 500. "},
        {503, html, AiErrorKind::Other, "OpenRouter returned HTTP 503. " + html.substr(0, 300)},
        {503, three_hundred_euros, AiErrorKind::Other,
         "OpenRouter returned HTTP 503. " + three_hundred_euros},
        {503, three_hundred_euros + "!", AiErrorKind::Other,
         "OpenRouter returned HTTP 503. " + three_hundred_euros},
        {401, R"({"error":{"message":"nope"}})", AiErrorKind::KeyRejected,
         "Key rejected. Check the OpenRouter API key in Settings."},
        {402, "whatever", AiErrorKind::OutOfCredit,
         "Out of credit. Add credits on OpenRouter to continue."},
        {204, "", AiErrorKind::Other, "OpenRouter returned HTTP 204. "},
        // A message that isn't text, or an error that isn't an object: the body's start.
        {400, R"({"error":{"message":7}})", AiErrorKind::Other,
         R"(OpenRouter returned HTTP 400. {"error":{"message":7}})"},
        {400, R"({"error":"bad"})", AiErrorKind::Other,
         R"(OpenRouter returned HTTP 400. {"error":"bad"})"},
        {502, "bad \xff byte", AiErrorKind::Other, "OpenRouter returned HTTP 502. bad \uFFFD byte"},
    };
    for (const Case& c : cases) {
        const AiError error = http_status_error(c.status, c.body);
        EXPECT_EQ(error.kind(), c.kind) << c.status;
        EXPECT_EQ(error.message(), c.message) << c.status;
    }
    // The detail of a JSON message is whole, however long.
    const std::string long_message(500, 'm');
    // 500 characters exceed the limit for raw bodies, so a cut applied to JSON messages as well
    // would show here.
    EXPECT_EQ(http_status_error(429, R"({"error":{"message":")" + long_message + "\"}}").message(),
              "OpenRouter is rate limiting requests. " + long_message);
}

TEST(AiError, UnreachableAndNoKeyHaveFixedTexts) {
    const AiError unreachable = unreachable_error("connection refused");
    EXPECT_EQ(unreachable.kind(), AiErrorKind::Unreachable);
    EXPECT_EQ(unreachable.message(), "Couldn't reach OpenRouter: connection refused");
    EXPECT_TRUE(unreachable.retryable());

    const AiError no_key = no_key_error();
    EXPECT_EQ(no_key.kind(), AiErrorKind::NoKey);
    // Text and help link are both held to kKeysPage, so the page a user reads about and the one
    // the link opens can't drift apart.
    EXPECT_EQ(no_key.message(),
              "The assistant needs an OpenRouter API key. Create one at " + std::string(kKeysPage) +
                  " and paste it in Settings \u203A AI. Everything except the AI works without a "
                  "key.");
    EXPECT_EQ(no_key.help_link(), kKeysPage);
}

}  // namespace
