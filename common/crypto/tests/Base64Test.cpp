/*
 * Checks the Base64 encoder and its two decoders on published vectors, on every byte value and on
 * malformed text. The strict decoder gives no value for the malformed texts, while the lenient one
 * returns what it decoded before the character that stopped it.
 */
#include "common/crypto/Base64.hpp"

#include <gtest/gtest.h>

namespace {

struct Rfc4648Case {
    const char* plain;
    const char* encoded;
};

std::ostream& operator<<(std::ostream& os, const Rfc4648Case& c)
{
    return os << '"' << c.plain << "\" <-> \"" << c.encoded << '"';
}

class Base64Vectors : public testing::TestWithParam<Rfc4648Case> {};

TEST_P(Base64Vectors, encodesAndDecodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(Vantrel::base64Encode(c.plain), c.encoded);
    auto decoded = Vantrel::base64DecodeStrict(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.plain);
    EXPECT_EQ(Vantrel::base64DecodeLenient(c.encoded), c.plain);
}

// RFC 4648 section 10.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, testing::Values(
    Rfc4648Case{"", ""}, Rfc4648Case{"f", "Zg=="}, Rfc4648Case{"fo", "Zm8="}, Rfc4648Case{"foo", "Zm9v"},
    Rfc4648Case{"foob", "Zm9vYg=="}, Rfc4648Case{"fooba", "Zm9vYmE="}, Rfc4648Case{"foobar", "Zm9vYmFy"}));

TEST(Base64, encodesEveryByteValue)
{
    std::string all;
    // The string includes the zero byte, so lengths must be carried and not found by a terminator.
    // 256 bytes are 85 groups of three and one byte over, so the text also ends in padding.
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    auto back = Vantrel::base64DecodeStrict(Vantrel::base64Encode(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

class Base64StrictRefuses : public testing::TestWithParam<const char*> {};

TEST_P(Base64StrictRefuses, nonCanonicalText)
{
    EXPECT_FALSE(Vantrel::base64DecodeStrict(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64StrictRefuses, testing::Values(
    "Zm9", "Zm9v\r\n", "Zm=v", "Z===", "Zm9v YmFy", "Zm9v!", "====", "secret"));

TEST(Base64, lenientStopsAtPaddingOrForeignCharacter)
{
    EXPECT_EQ(Vantrel::base64DecodeLenient("Zm9vYmFy\r\n"), "foobar");
    EXPECT_EQ(Vantrel::base64DecodeLenient("Zm9v YmFy"), "foo");
    // The first padding character ends the decoding, so the valid group after it is ignored.
    EXPECT_EQ(Vantrel::base64DecodeLenient("Zg==Zm9v"), "f");
}

}  // namespace
