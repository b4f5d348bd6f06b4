#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesTheTestVectorsOfRfc4648) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(base64_encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

}  // namespace
