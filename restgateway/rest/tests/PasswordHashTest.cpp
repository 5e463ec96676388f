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

struct VectorCase {
    const char* name;
    std::string password;
    std::string salt;
    int iterations;
    std::string keyBase64;
};

std::ostream& operator<<(std::ostream& out, const VectorCase& c)
{
    return out << c.name;
}

class PasswordHashVector : public ::testing::TestWithParam<VectorCase> {};

// A stored form built from a published vector verifies only with its password:
// salt, count and digest are read in the order the form says.
TEST_P(PasswordHashVector, storedFormOfTheVectorVerifies)
{
    const auto& c = GetParam();
    const std::string stored = "pbkdf2-sha256$" + std::to_string(c.iterations) + "$" + c.salt + "$" + c.keyBase64;
    EXPECT_EQ(PasswordHash::verify(c.password, stored), PasswordHash::Match::Yes);
    EXPECT_EQ(PasswordHash::verify(c.password + "x", stored), PasswordHash::Match::No);
}

// RFC 7914 section 11: PBKDF2-HMAC-SHA256, dkLen 64. The salts "salt" and "NaCl"
// are c2FsdA== and TmFDbA== in Base64; the keys are the section's hexadecimal
// octets in Base64.
INSTANTIATE_TEST_SUITE_P(
    Rfc7914, PasswordHashVector,
    ::testing::Values(
        VectorCase{"passwdSaltOneIteration", "passwd", "c2FsdA==", 1,
                   "VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLxJypzM8Xm2RZkWZLOdd+8xfHG4RbHjC9UJESBB06GXgw=="},
        VectorCase{"passwordNaClEightyThousand", "Password", "TmFDbA==", 80000,
                   "TdzY9guYviGDDO5e8icB+WQaRBjQTAQUrv8Ih2s0q1ah1CWhIlgzVJrbhBtRybMXaicr3ruh0HhHj2Kzl/M8jQ=="}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignInCostCase {
    const char* name;
    bool account;
    std::string stored;
    PasswordHash::Match expected;
};

std::ostream& operator<<(std::ostream& out, const SignInCostCase& c)
{
    return out << c.name;
}

class PasswordHashSignInCost : public ::testing::TestWithParam<SignInCostCase> {};

// Every sign-in check costs one PBKDF2 run, whether or not the name has an account.
TEST_P(PasswordHashSignInCost, makesExactlyOneDerivation)
{
    const auto& c = GetParam();
    (void)PasswordHash::verifySignIn("warm-up", nullptr); // makes the dummy hash once
    const auto before = PasswordHash::derivations();
    EXPECT_EQ(PasswordHash::verifySignIn("Right-pw1", c.account ? &c.stored : nullptr), c.expected);
    EXPECT_EQ(PasswordHash::derivations() - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordHashSignInCost,
    ::testing::Values(SignInCostCase{"noSuchAccount", false, "", PasswordHash::Match::No},
                      SignInCostCase{"rightPassword", true, kStored, PasswordHash::Match::Yes},
                      SignInCostCase{"wrongPassword", true, PasswordHash::make("Other-pw1", kFast),
                                     PasswordHash::Match::No},
                      SignInCostCase{"olderMd5Form", true, MD5::hexDigest("Right-pw1"),
                                     PasswordHash::Match::YesLegacy},
                      SignInCostCase{"emptyStored", true, "", PasswordHash::Match::No},
                      SignInCostCase{"malformedStored", true, "pbkdf2-sha256$0$AAAA$AAAA", PasswordHash::Match::No}),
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
