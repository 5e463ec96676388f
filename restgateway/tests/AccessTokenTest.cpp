#include "restgateway/AccessToken.hpp"

#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace Vantrel {
namespace {

class GatewayAccessTokenTest : public ::testing::Test {
protected:
    void advance(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            mStore.tick();
    }
    AccessToken mStore{AccessToken::ManualClock{}};
};

TEST(GatewayAccessTokenClock, tokensExpireByTheStoresMonotonicClock)
{
    Vantrel::ManualClock clock;
    AccessToken store(clock);
    const std::string token = store.issueToken("t");
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(AccessToken::kTick * 9));
    EXPECT_TRUE(store.verifyToken(token)) << "nine ticks never end a token";
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(AccessToken::kTick));
    EXPECT_TRUE(test::waitFor([&] { return !store.verifyToken(token); })) << "the tenth tick ends it";
}

TEST_F(GatewayAccessTokenTest, issuedTokenIs32UpperHexDigitsAndVerifies)
{
    const std::string token = mStore.issueToken("tenant1");
    ASSERT_EQ(token.size(), 32u);
    for (const char c : token)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << token;
    EXPECT_TRUE(mStore.verifyToken(token));
    EXPECT_EQ(mStore.getTokenOwner(token), "tenant1");
    EXPECT_EQ(mStore.getTokenRole(token), "tenant");
    EXPECT_FALSE(mStore.verifyToken(""));
    EXPECT_EQ(mStore.getTokenOwner("0123456789ABCDEF0123456789ABCDEF"), "");
}

TEST_F(GatewayAccessTokenTest, adminInAnyCaseIsAdministrator)
{
    EXPECT_EQ(mStore.getTokenRole(mStore.issueToken("AdMiN")), "administrator");
    EXPECT_EQ(mStore.getTokenRole(mStore.issueToken("admin")), "administrator");
    EXPECT_EQ(mStore.getTokenRole(mStore.issueToken("admins")), "tenant");
}

TEST_F(GatewayAccessTokenTest, halvesAreSeparate)
{
    const std::string account = mStore.issueToken("t");
    const std::string extension = mStore.issueExtensionToken("101@example.com");
    EXPECT_FALSE(mStore.verifyExtensionToken(account));
    EXPECT_FALSE(mStore.verifyToken(extension));
    EXPECT_TRUE(mStore.verifyExtensionToken(extension));
    EXPECT_EQ(mStore.getExtensionOfToken(extension), "101@example.com");
    EXPECT_EQ(mStore.getTokenOwner(extension), "");
    mStore.revokeToken(extension);
    EXPECT_TRUE(mStore.verifyExtensionToken(extension));
}

TEST_F(GatewayAccessTokenTest, twoSignInsGiveTwoValidTokens)
{
    const std::string a = mStore.issueToken("t");
    const std::string b = mStore.issueToken("t");
    EXPECT_NE(a, b);
    EXPECT_TRUE(mStore.verifyToken(a));
    EXPECT_TRUE(mStore.verifyToken(b));
}

TEST_F(GatewayAccessTokenTest, unrefreshedTokenExpiresAfterNineToTenTicks)
{
    const std::string token = mStore.issueToken("t");
    const std::string extension = mStore.issueExtensionToken("101@d.com");
    advance(9);
    EXPECT_TRUE(mStore.verifyToken(token)) << "verifying does not extend a token";
    EXPECT_TRUE(mStore.verifyExtensionToken(extension));
    advance(1);
    EXPECT_FALSE(mStore.verifyToken(token));
    EXPECT_FALSE(mStore.verifyExtensionToken(extension));
    EXPECT_FALSE(mStore.refreshToken(token));
}

TEST_F(GatewayAccessTokenTest, refreshKeepsTokenAlive)
{
    const std::string token = mStore.issueToken("t");
    const std::string extension = mStore.issueExtensionToken("101@d.com");
    for (int i = 0; i < 30; ++i) {
        advance(5);
        ASSERT_TRUE(mStore.refreshToken(token));
        ASSERT_TRUE(mStore.refreshExtensionToken(extension));
    }
    EXPECT_TRUE(mStore.verifyToken(token));
    EXPECT_FALSE(mStore.refreshToken(extension));
    EXPECT_FALSE(mStore.refreshExtensionToken(token));
    advance(10);
    EXPECT_FALSE(mStore.verifyToken(token));
}

TEST_F(GatewayAccessTokenTest, switchOnlyForAdministratorTokens)
{
    const std::string admin = mStore.issueToken("admin");
    const std::string tenant = mStore.issueToken("t1");
    ASSERT_TRUE(mStore.switchAccount(admin, "t2"));
    EXPECT_EQ(mStore.getTokenOwner(admin), "t2");
    EXPECT_EQ(mStore.getTokenRole(admin), "administrator");
    ASSERT_TRUE(mStore.switchAccount(admin, "admin"));
    EXPECT_EQ(mStore.getTokenOwner(admin), "admin");
    EXPECT_FALSE(mStore.switchAccount(tenant, "t2"));
    EXPECT_EQ(mStore.getTokenOwner(tenant), "t1");
    EXPECT_FALSE(mStore.switchAccount("unknown", "t2"));
}

TEST_F(GatewayAccessTokenTest, revokedTokenCannotBeRefreshed)
{
    const std::string token = mStore.issueToken("t");
    mStore.revokeToken(token);
    EXPECT_FALSE(mStore.verifyToken(token));
    EXPECT_FALSE(mStore.refreshToken(token));
    EXPECT_EQ(mStore.getTokenOwner(token), "");
}

TEST_F(GatewayAccessTokenTest, revokeAccountTokensEndsEveryTokenOfTheAccount)
{
    const std::string a = mStore.issueToken("t1");
    const std::string b = mStore.issueToken("t1");
    const std::string other = mStore.issueToken("t2");
    mStore.revokeAccountTokens("t1");
    EXPECT_FALSE(mStore.verifyToken(a));
    EXPECT_FALSE(mStore.verifyToken(b));
    EXPECT_FALSE(mStore.refreshToken(a));
    EXPECT_TRUE(mStore.verifyToken(other));
    mStore.revokeAccountTokens("nobody");
    EXPECT_TRUE(mStore.verifyToken(other));
    advance(10); // the dropped wheel entries of revoked tokens act on nothing
    EXPECT_FALSE(mStore.verifyToken(other));
}

TEST_F(GatewayAccessTokenTest, extensionTokenCarriesTheSignInNameAsTyped)
{
    const std::string token = mStore.issueExtensionToken("sip:1001@alpha.example");
    EXPECT_TRUE(mStore.verifyExtensionToken(token));
    EXPECT_FALSE(mStore.verifyToken(token));
    EXPECT_EQ(mStore.getExtensionOfToken(token), "sip:1001@alpha.example");
    EXPECT_EQ(mStore.getTokenOwner(token), "");
    EXPECT_TRUE(mStore.refreshExtensionToken(token));
    mStore.revokeExtensionToken(token);
    EXPECT_FALSE(mStore.verifyExtensionToken(token));
    EXPECT_FALSE(mStore.refreshExtensionToken(token));
}

/// Two tenants with account and extension tokens; ending one tenant's tokens
/// leaves the other's alone.
class GatewayTenantTokens : public GatewayAccessTokenTest {
protected:
    struct Tokens {
        std::string account;
        std::string extension;
        std::string extensionWithScheme;
        std::string extensionInCapitals;
    };

    Tokens issueFor(const std::string& tenant)
    {
        const std::string domain = tenant + ".example";
        return {mStore.issueToken(tenant), mStore.issueExtensionToken("1001@" + domain),
                mStore.issueExtensionToken("sip:1002@" + domain),
                mStore.issueExtensionToken("1003@" + upper(domain))};
    }

    static std::string upper(std::string text)
    {
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    void expectValid(const Tokens& t, bool valid)
    {
        EXPECT_EQ(mStore.verifyToken(t.account), valid);
        EXPECT_EQ(mStore.refreshToken(t.account), valid);
        for (const auto* extension : {&t.extension, &t.extensionWithScheme, &t.extensionInCapitals}) {
            EXPECT_EQ(mStore.verifyExtensionToken(*extension), valid) << *extension;
            EXPECT_EQ(mStore.refreshExtensionToken(*extension), valid) << *extension;
        }
    }
};

TEST_F(GatewayTenantTokens, revokeTenantTokensEndsAccountAndExtensionTokensOfThatTenantOnly)
{
    const Tokens alpha = issueFor("alpha");
    const Tokens beta = issueFor("beta");
    const std::string bare = mStore.issueExtensionToken("1001");
    mStore.revokeTenantTokens("alpha", "alpha.example");
    expectValid(alpha, false);
    expectValid(beta, true);
    EXPECT_TRUE(mStore.verifyExtensionToken(bare));
    EXPECT_EQ(mStore.getExtensionOfToken(alpha.extension), "");
}

TEST_F(GatewayTenantTokens, extensionRevocationEndsEveryFormOfThatNumberOnly)
{
    const std::string plain = mStore.issueExtensionToken("1001@alpha.example");
    const std::string scheme = mStore.issueExtensionToken("SIP:1001@Alpha.Example");
    const std::string other = mStore.issueExtensionToken("1002@alpha.example");
    const std::string prefix = mStore.issueExtensionToken("10011@alpha.example");
    const std::string elsewhere = mStore.issueExtensionToken("1001@beta.example");
    const std::string account = mStore.issueToken("alpha");
    mStore.revokeExtensionTokens("ALPHA.example", "1001");
    EXPECT_FALSE(mStore.verifyExtensionToken(plain));
    EXPECT_FALSE(mStore.verifyExtensionToken(scheme));
    EXPECT_TRUE(mStore.verifyExtensionToken(other));
    EXPECT_TRUE(mStore.verifyExtensionToken(prefix));
    EXPECT_TRUE(mStore.verifyExtensionToken(elsewhere));
    EXPECT_TRUE(mStore.verifyToken(account));
}

TEST_F(GatewayTenantTokens, domainRevocationMatchesTheWholeHostOnly)
{
    const std::string sub = mStore.issueExtensionToken("1001@sub.alpha.example");
    const std::string port = mStore.issueExtensionToken("1001@alpha.example:5070");
    const Tokens alpha = issueFor("alpha");
    mStore.revokeDomainTokens("");
    expectValid(alpha, true);
    mStore.revokeDomainTokens("ALPHA.example");
    EXPECT_TRUE(mStore.verifyToken(alpha.account)) << "account tokens are ended by name";
    EXPECT_FALSE(mStore.verifyExtensionToken(alpha.extension));
    EXPECT_FALSE(mStore.verifyExtensionToken(port));
    EXPECT_TRUE(mStore.verifyExtensionToken(sub));
}

TEST(GatewayAccessTokenStore, ownThreadStartsAndStops)
{
    AccessToken store;
    const std::string token = store.issueToken("t");
    EXPECT_TRUE(store.verifyToken(token));
}

} // namespace
} // namespace Vantrel
