#include "restgateway/PasswordCipher.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

StoredPasswordKey testKey()
{
    StoredPasswordKey key;
    for (std::size_t i = 0; i < key.key.size(); ++i)
        key.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < key.iv.size(); ++i)
        key.iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    return key;
}

TEST(GatewayPasswordCipher, everyLengthUpTo95RoundTrips)
{
    const StoredPasswordKey key = testKey();
    for (std::size_t n = 1; n <= 95; ++n) {
        const std::string plain(n, static_cast<char>('a' + n % 26));
        const std::string stored = encryptPassword(plain, key);
        ASSERT_FALSE(stored.empty()) << n;
        ASSERT_LE(stored.size(), 128u) << n;
        EXPECT_EQ(decryptPassword(stored, key), plain) << n;
        EXPECT_EQ(encryptPassword(plain, key), stored) << "deterministic for " << n;
    }
}

struct SizeCase {
    std::size_t plainBytes;
    std::size_t storedChars;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.plainBytes << " bytes"; }

class GatewayPasswordSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(GatewayPasswordSizes, storedFormLength)
{
    EXPECT_EQ(encryptPassword(std::string(GetParam().plainBytes, 'p'), testKey()).size(), GetParam().storedChars);
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayPasswordSizes,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 24}, SizeCase{15, 24}, SizeCase{16, 44},
                                           SizeCase{95, 128}, SizeCase{96, 0}, SizeCase{2000, 0}));

TEST(GatewayPasswordCipher, refusesWhatIsNotAStoredForm)
{
    const StoredPasswordKey key = testKey();
    for (const std::string& bad :
         std::vector<std::string>{"", "not base64!", "QUJD", "QUJDREVGR0hJSktMTU5PUA==X", std::string(4000, 'A')})
        EXPECT_EQ(decryptPassword(bad, key), "") << bad.substr(0, 30);
}

TEST(GatewayPasswordCipher, noKeyNoStoredForm)
{
    EXPECT_EQ(encryptPassword("secret"), "");
    setStoredPasswordKey(testKey());
    const std::string stored = encryptPassword("secret");
    EXPECT_EQ(stored, encryptPassword("secret", testKey()));
    EXPECT_EQ(decryptPassword(stored), "secret");
}

} // namespace
} // namespace Vantrel
