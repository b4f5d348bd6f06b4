/*
 * Runs one table of byte and text pairs through the Base64 encoder and decoder in both directions,
 * then tries raw bytes and malformed text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const struct {
    const char* bytes;
    const char* text;
} kVectors[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncodesTheTestVectorsOfRfc4648) {
    for (const auto& c : kVectors) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
    // The explicit length keeps the final zero byte, which a plain C string would lose. The 24
    // bits split into 63, 63, 56 and 0, hence "//4A".
    EXPECT_EQ(base64_encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

TEST(Base64, DecodesWhatItEncodesAndRefusesWhatIsNotBase64) {
    for (const auto& c : kVectors) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64_decode("//4A"), std::string("\xFF\xFE\x00", 3));
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm=v", "Zm9v\nYg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
