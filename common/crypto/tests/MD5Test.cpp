/*
 * Compares plain MD5 and HMAC-MD5 with published values through one parameterized test, and checks
 * the raw digest against the known hex form.
 */
#include "common/crypto/MD5.hpp"

#include <gtest/gtest.h>

namespace {

struct DigestCase {
    std::string key;  // empty: plain digest
    std::string data;
    const char* hex;
};

std::ostream& operator<<(std::ostream& os, const DigestCase& c)
{
    return os << (c.key.empty() ? "MD5" : "HMAC-MD5") << " of \"" << c.data << '"';
}

class MD5Vectors : public testing::TestWithParam<DigestCase> {};

TEST_P(MD5Vectors, matchesPublishedValue)
{
    const auto& c = GetParam();
    // An empty key selects the plain digest, so this table cannot express an HMAC under an empty
    // key. The 80-byte key is longer than MD5's 64-byte block and takes the path where HMAC hashes
    // the key first.
    EXPECT_EQ(c.key.empty() ? Vantrel::MD5::hexDigest(c.data) : Vantrel::MD5::hmacHex(c.key, c.data), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Published, MD5Vectors, testing::Values(
    // RFC 1321 appendix A.5
    DigestCase{"", "", "d41d8cd98f00b204e9800998ecf8427e"},
    DigestCase{"", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    DigestCase{"", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    // RFC 2202 section 2
    DigestCase{std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    DigestCase{"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    DigestCase{std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
               "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    // RFC 2195 section 2 (CRAM-MD5 example)
    DigestCase{"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>",
               "b913a602c7eda7a495b4e6e7334d3890"}));

TEST(MD5, rawDigestIsSixteenBytesOfTheHex)
{
    const std::string raw = Vantrel::MD5::rawDigest("abc");
    ASSERT_EQ(raw.size(), 16u);
    // The cast matters: where char is signed, the byte 0x90 would compare as a negative number and
    // never equal 0x90.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x90);
    EXPECT_EQ(static_cast<unsigned char>(raw[15]), 0x72);
}

}  // namespace
