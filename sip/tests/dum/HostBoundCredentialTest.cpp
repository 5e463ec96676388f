// Which challenges the client answers with which credential: realm-bound credentials for
// their realm only, host-bound ones for requests to their host whatever realm it names,
// and never a second answer to a realm that refused the first.
#include "sip/dum/ClientAuthManager.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace sip {
namespace {

struct CredentialCase {
    const char* name;
    DigestCredential credential;
    const char* requestUri;
    const char* realm;
    bool answered;
};

std::ostream& operator<<(std::ostream& out, const CredentialCase& c) { return out << c.name; }

SipMessage challenge(const SipMessage& request, const std::string& realm, const std::string& nonce)
{
    SipMessage response = SipMessage::makeResponse(request, 401);
    response.set(HeaderType::WWWAuthenticate, "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", qop=\"auth\"");
    return response;
}

SipMessage registerTo(const char* uri)
{
    SipMessage request = SipMessage::makeRequest("REGISTER", Uri::fromString(uri));
    request.set(HeaderType::CallId, "c1");
    request.set(HeaderType::CSeq, "1 REGISTER");
    request.set(HeaderType::From, "<sip:acct7@provider.example>;tag=1");
    request.set(HeaderType::To, "<sip:acct7@provider.example>");
    request.set(HeaderType::Via, "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1");
    return request;
}

class HostBoundCredentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(HostBoundCredentials, answerOnlyWhereTheyBelong)
{
    const CredentialCase& c = GetParam();
    UserProfile profile;
    profile.credentials.push_back(c.credential);
    SipMessage request = registerTo(c.requestUri);
    std::set<std::string> answered;
    ClientAuthManager auth;
    EXPECT_EQ(auth.handle(profile, request, challenge(request, c.realm, "n1"), answered), c.answered);
    EXPECT_EQ(request.has(HeaderType::Authorization), c.answered);
    if (c.answered) {
        EXPECT_NE(request.raw("Authorization").find("username=\"acct7\""), std::string_view::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostBoundCredentials,
    ::testing::Values(
        CredentialCase{"realmBoundOwnRealm", {"provider.example", "acct7", "pw", ""}, "sip:10.0.0.1",
                       "provider.example", true},
        CredentialCase{"realmBoundOtherRealm", {"provider.example", "acct7", "pw", ""}, "sip:10.0.0.1",
                       "elsewhere.example", false},
        CredentialCase{"hostBoundAnyRealm", {"", "acct7", "pw", "sip.provider.example"},
                       "sip:sip.provider.example:5070", "provider-realm", true},
        CredentialCase{"hostBoundHostCase", {"", "acct7", "pw", "SIP.Provider.Example"},
                       "sip:sip.provider.example", "x", true},
        CredentialCase{"hostBoundRedirectedElsewhere", {"", "acct7", "pw", "sip.provider.example"},
                       "sip:other.example", "provider-realm", false},
        CredentialCase{"hostAndRealmBoundOtherRealm", {"r1", "acct7", "pw", "sip.provider.example"},
                       "sip:sip.provider.example", "r2", false}));

TEST(ClientAuthRefusal, aRealmThatRefusesIsNotAnsweredAgainWithItsFreshNonce)
{
    UserProfile profile;
    profile.credentials.push_back({"", "acct7", "wrong", "127.0.0.1"});
    SipMessage request = registerTo("sip:127.0.0.1:5080");
    std::set<std::string> answered;
    ClientAuthManager auth;
    ASSERT_TRUE(auth.handle(profile, request, challenge(request, "127.0.0.1", "n1"), answered));
    EXPECT_FALSE(auth.handle(profile, request, challenge(request, "127.0.0.1", "n2"), answered));
    SipMessage stale = challenge(request, "127.0.0.1", "n3");
    stale.set(HeaderType::WWWAuthenticate, "Digest realm=\"127.0.0.1\", nonce=\"n3\", stale=true");
    EXPECT_TRUE(auth.handle(profile, request, stale, answered));
}

} // namespace
} // namespace sip
