#include "restgateway/rest/PasswordHash.hpp"

#include "common/crypto/MD5.hpp"

#include <gtest/gtest.h>

namespace Vantrel {
namespace {

constexpr int kFast = 1000; // the stored form carries its own count

TEST(PasswordHash, storedFormIsSaltedAndVerifies)
{
    const auto a = PasswordHash::make("S3cret-pw", kFast);
    const auto b = PasswordHash::make("S3cret-pw", kFast);
    ASSERT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u) << a;
    EXPECT_NE(a, b) << "two stores of one password must differ by their salt";
    EXPECT_EQ(a.find("S3cret-pw"), std::string::npos);
    EXPECT_EQ(PasswordHash::verify("S3cret-pw", a), PasswordHash::Match::Yes);
    EXPECT_EQ(PasswordHash::verify("S3cret-pw", b), PasswordHash::Match::Yes);
}

struct VerifyCase {
    const char* name;
    std::string password;
    std::string stored;
    PasswordHash::Match expected;
};

std::ostream& operator<<(std::ostream& out, const VerifyCase& c)
{
    return out << c.name;
}

class PasswordHashVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(PasswordHashVerify, answers)
{
    EXPECT_EQ(PasswordHash::verify(GetParam().password, GetParam().stored), GetParam().expected);
}

const std::string kStored = PasswordHash::make("Right-pw1", kFast);

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordHashVerify,
    ::testing::Values(
        VerifyCase{"wrongPassword", "Wrong-pw1", kStored, PasswordHash::Match::No},
        VerifyCase{"differsInCase", "right-pw1", kStored, PasswordHash::Match::No},
        VerifyCase{"emptyStoredNeverMatches", "", "", PasswordHash::Match::No},
        VerifyCase{"emptyStoredNeverMatchesAnything", "x", "", PasswordHash::Match::No},
        VerifyCase{"legacyMd5Lower", "hello", MD5::hexDigest("hello"), PasswordHash::Match::YesLegacy},
        VerifyCase{"legacyMd5Upper", "hello", "5D41402ABC4B2A76B9719D911017C592", PasswordHash::Match::YesLegacy},
        VerifyCase{"legacyMd5Wrong", "Hello", MD5::hexDigest("hello"), PasswordHash::Match::No},
        VerifyCase{"md5OfPasswordIsNotAPassword", MD5::hexDigest("hello"), MD5::hexDigest("hello"),
                   PasswordHash::Match::No},
        VerifyCase{"plainTextStored", "Right-pw1", "Right-pw1", PasswordHash::Match::No},
        VerifyCase{"unknownScheme", "Right-pw1", "pbkdf2-sha1" + kStored.substr(13), PasswordHash::Match::No},
        VerifyCase{"zeroIterations", "Right-pw1", "pbkdf2-sha256$0$AAAAAAAAAAAAAAAAAAAAAA==$AAAA",
                   PasswordHash::Match::No},
        VerifyCase{"hugeIterations", "Right-pw1", "pbkdf2-sha256$99999999999$AAAA$AAAA", PasswordHash::Match::No},
        VerifyCase{"notBase64", "Right-pw1", "pbkdf2-sha256$1000$!!!!$AAAA", PasswordHash::Match::No},
        VerifyCase{"missingKey", "Right-pw1", "pbkdf2-sha256$1000$AAAA", PasswordHash::Match::No},
        VerifyCase{"extraField", "Right-pw1", kStored + "$AAAA", PasswordHash::Match::No}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordHash, equalTextsComparesWholeTexts)
{
    EXPECT_TRUE(PasswordHash::equalTexts("abc", "abc"));
    EXPECT_FALSE(PasswordHash::equalTexts("abc", "abC"));
    EXPECT_FALSE(PasswordHash::equalTexts("abc", "abcd"));
    EXPECT_FALSE(PasswordHash::equalTexts("", "a"));
    EXPECT_TRUE(PasswordHash::equalTexts(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(PasswordHash::equalTexts(std::string("a\0b", 3), std::string("a\0c", 3)));
}

} // namespace
} // namespace Vantrel
