#include "sip/dum/ClientAuthManager.hpp"
#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/DigestAuth.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerAuthManager.hpp"
#include "sip/dum/UsedCredentials.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/message/TestFiles.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

// RFC 7616 section 3.9.1.
TEST(SipDumDigestVectors, rfc7616Examples)
{
    DigestCredentials c;
    c.username = "Mufasa";
    c.realm = "http-auth@example.org";
    c.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    c.uri = "/dir/index.html";
    c.qop = "auth";
    c.nc = "00000001";
    c.cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(digestResponse(DigestAlgorithm::Md5, digestHa1(DigestAlgorithm::Md5, c.username, c.realm, "Circle of Life"),
                             "GET", c),
              "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(digestResponse(DigestAlgorithm::Sha256,
                             digestHa1(DigestAlgorithm::Sha256, c.username, c.realm, "Circle of Life"), "GET", c),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

// What a credential yields, read from its parameters in any case and order.
TEST(SipDumDigestCredentials, fieldsAreReadByNameAndTheFirstOfARepeatCounts)
{
    struct Case {
        std::string_view value;
        bool ok;
        std::string_view user;
        std::string_view nonce;
        DigestAlgorithm algorithm;
    };
    const Case cases[] = {
        {R"(Digest username="a", realm="r", nonce="n", uri="sip:x", response="f")", true, "a", "n",
         DigestAlgorithm::Md5},
        {R"(Digest URI="sip:x", Response="f", NONCE="n", UserName="a", Algorithm=sha-256)", true, "a", "n",
         DigestAlgorithm::Sha256},
        {R"(Digest username="a", username="b", nonce="n", nonce="m", uri="sip:x", response="f")", true, "a", "n",
         DigestAlgorithm::Md5},
        {R"(Digest username="a", nonce="n", uri="sip:x", response="f", qop=auth, nc=00000001, cnonce="c", x=y)", true,
         "a", "n", DigestAlgorithm::Md5},
        {R"(Digest username="a", nonce="n", uri="sip:x", response="f", qop=auth, nc=00000001)", false, "", "", {}},
        {R"(Digest username="a", nonce="n", uri="sip:x", response="f", algorithm=SHA-512)", false, "", "", {}},
        {R"(Digest username="a", nonce="n", uri="sip:x")", false, "", "", {}},
        {R"(Digest username="", nonce="n", uri="sip:x", response="f")", false, "", "", {}},
        {R"(Basic username="a", nonce="n", uri="sip:x", response="f")", false, "", "", {}},
    };
    for (const Case& c : cases) {
        Auth auth;
        ASSERT_TRUE(Auth::parse(c.value, auth)) << c.value;
        DigestCredentials d;
        d.nonce = "left from before";
        ASSERT_EQ(DigestCredentials::from(auth, d), c.ok) << c.value;
        if (!c.ok)
            continue;
        EXPECT_EQ(d.username, c.user) << c.value;
        EXPECT_EQ(d.nonce, c.nonce) << c.value;
        EXPECT_EQ(d.uri, "sip:x") << c.value;
        EXPECT_EQ(d.response, "f") << c.value;
        EXPECT_EQ(d.algorithm, c.algorithm) << c.value;
        EXPECT_EQ(d.realm, c.value.find("realm") == std::string_view::npos ? "" : "r") << c.value;
    }
}

/// Credentials from a table, looked up on a thread of its own as the PBX's workers do.
class TableAuth : public ServerAuthManager {
public:
    TableAuth(DialogUsageManager& dum, std::map<std::string, std::string> users)
        : ServerAuthManager(dum, "vantrel.test"), mDum(dum), mUsers(std::move(users))
    {
    }
    ~TableAuth() override
    {
        for (auto& t : mThreads)
            t.join();
    }
    void requestCredential(const std::string& user, const std::string& realm, const SipMessage& request, const Auth&,
                           const std::string& transactionId) override
    {
        looked.push_back(std::string(request.method()));
        mThreads.emplace_back([this, user, realm, transactionId] {
            UserAuthInfo info;
            info.user = user;
            info.realm = realm;
            info.transactionId = transactionId;
            if (user == silentUser) {
                if (onLost)
                    onLost();
                return;   // a look-up whose answer is lost
            }
            const auto it = mUsers.find(user);
            if (it == mUsers.end()) {
                info.mode = UserAuthInfo::Mode::UserUnknown;
            } else {
                info.a1 = digestHa1(DigestAlgorithm::Md5, user, realm, it->second);
                info.a1Sha256 = digestHa1(DigestAlgorithm::Sha256, user, realm, it->second);
            }
            EXPECT_EQ(mDum.post(info), DumResult::Ok);
        });
    }

    /// Look-ups for this user are never answered (set before the agents run).
    std::string silentUser;
    std::function<void()> onLost;
    /// Methods whose credentials were looked up, in order (the layer's thread).
    std::vector<std::string> looked;
    /// Requests in a dialog are challenged too (set before the agents run).
    bool inDialog = false;
    bool challengesInDialog(const SipMessage&) override { return inDialog; }

    /// Requests from this source port are not challenged (set before the agents run).
    std::uint16_t trustedPort = 0;
    AsyncBool requiresChallengeFrom(const SipMessage& request, const Tuple& source) override
    {
        if (trustedPort != 0 && source.port == trustedPort)
            return AsyncBool::False;
        return requiresChallenge(request);
    }

private:
    DialogUsageManager& mDum;
    std::map<std::string, std::string> mUsers;
    std::vector<std::thread> mThreads;
};

class Registrant : public ClientRegistrationHandler {
public:
    explicit Registrant(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientRegistrationHandle, const SipMessage&) override { mAgent.record("onSuccess"); }
    int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& msg) override
    {
        mAgent.record("onRequestRetry(" + std::to_string(msg.statusCode()) + ")");
        return -1;
    }
    void onFailure(ClientRegistrationHandle, const SipMessage& msg) override
    {
        mAgent.record("onFailure(" + std::to_string(msg.statusCode()) + ")");
    }

private:
    DumAgent& mAgent;
};

class SipDumAuthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.dum.getMasterProfile()->addSupportedMethod("REGISTER");
        server.dum.setRegistrationPersistenceManager(&store);
        server.dum.setServerAuthManager(auth);
        client.dum.setClientAuthManager(std::make_unique<ClientAuthManager>());
        client.dum.setClientRegistrationHandler(&registrant);
        server.start();
        client.start();
    }
    void registerAs(const std::string& realm, const std::string& user, const std::string& password,
                    std::uint32_t expires = 3600)
    {
        client.call([&] {
            auto profile = client.dum.getMasterProfile();
            profile->setDigestCredential(realm, user, password);
            NameAddr aor(Uri::fromString("sip:alice@127.0.0.1:" + std::to_string(server.address.port)));
            ASSERT_EQ(client.dum.send(client.dum.makeRegistration(aor, profile, expires)), DumResult::Ok);
        });
    }

    ManualClock clock;
    DumAgent server{clock, "registrar"};
    DumAgent client{clock, "alice"};
    RegistrationStore store{clock};
    std::shared_ptr<TableAuth> auth =
        std::make_shared<TableAuth>(server.dum, std::map<std::string, std::string>{{"alice", "secret"}});
    Registrant registrant{client};
};

TEST_F(SipDumAuthTest, registerAnswersTheChallengeSilently)
{
    registerAs("vantrel.test", "alice", "secret");
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onSuccess"}));
    EXPECT_EQ(store.getContacts("sip:alice@127.0.0.1:" + std::to_string(server.address.port)).size(), 1u);
}

TEST_F(SipDumAuthTest, aTooBriefIntervalAfterTheChallengeIsAskedAgainWithTheNextCSeq)
{
    // 401, then 423 for the answered request (CSeq 2): the longer interval goes as CSeq 3,
    // not as a second CSeq 2 that the registrar would refuse as merged (482).
    registerAs("vantrel.test", "alice", "secret", 20);
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onSuccess"}));
}

TEST_F(SipDumAuthTest, wrongPasswordFailsWithoutLooping)
{
    registerAs("vantrel.test", "alice", "guess");
    ASSERT_TRUE(client.waitFor("onFailure(403)")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onRequestRetry(403)", "onFailure(403)"}));
}

TEST_F(SipDumAuthTest, otherRealmsSecretIsNeverSent)
{
    registerAs("elsewhere.test", "alice", "secret");
    ASSERT_TRUE(client.waitFor("onFailure(401)")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onRequestRetry(401)", "onFailure(401)"}));
}

// A trusted source is told by where the request came from, whatever its Via says.
TEST(SipDumAuthSource, exemptionFollowsTheTransportSourceNotTheVia)
{
    for (const bool trusted : {true, false}) {
        ManualClock clock;
        DumAgent server{clock, "registrar"};
        DumAgent client{clock, "alice"};
        RegistrationStore store{clock};
        auto auth = std::make_shared<TableAuth>(server.dum, std::map<std::string, std::string>{{"alice", "secret"}});
        auth->trustedPort = trusted ? client.address.port : static_cast<std::uint16_t>(client.address.port + 1);
        Registrant registrant{client};
        server.dum.getMasterProfile()->addSupportedMethod("REGISTER");
        server.dum.setRegistrationPersistenceManager(&store);
        server.dum.setServerAuthManager(auth);
        client.dum.setClientRegistrationHandler(&registrant);
        server.start();
        client.start();
        client.call([&] {
            NameAddr aor(Uri::fromString("sip:alice@127.0.0.1:" + std::to_string(server.address.port)));
            SipMessage request = client.dum.makeRegistration(aor, client.dum.getMasterProfile(), 3600);
            ASSERT_EQ(client.dum.send(std::move(request)), DumResult::Ok);
        });
        if (trusted) {
            ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
        } else {
            ASSERT_TRUE(client.waitFor("onFailure(401)")) << joined(client.events());
        }
    }
}

TEST_F(SipDumAuthTest, inviteAnswers407AndConnects)
{
    server.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->accept(), DumResult::Ok);
    };
    client.call([&] { client.dum.getMasterProfile()->setDigestCredential("vantrel.test", "alice", "secret"); });
    const SdpContents offer = makeSdp(5000);
    client.call(server.uri(), &offer);
    ASSERT_TRUE(client.waitFor("onConnected(client)")) << joined(client.events());
    client.call([&] { EXPECT_EQ(client.lastClient->end(), DumResult::Ok); });
    EXPECT_TRUE(server.waitFor("onTerminated(4)"));
}

/// Whether requests in a dialog are challenged, and what the handler learns of the request.
class SipDumAuthInDialog : public SipDumAuthTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SipDumAuthInDialog, byeIsChallengedOnlyWhenTheManagerAsks)
{
    auth->inDialog = GetParam();
    std::string user;
    std::string arrival;
    server.onOfferDo = [&](InviteSessionHandle h, const SdpContents&) {
        user = server.dum.requestAuthUser();
        arrival = server.dum.requestArrivalAddress().to_string();
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->accept(), DumResult::Ok);
    };
    client.call([&] { client.dum.getMasterProfile()->setDigestCredential("vantrel.test", "alice", "secret"); });
    const SdpContents offer = makeSdp(5000);
    client.call(server.uri(), &offer);
    ASSERT_TRUE(client.waitFor("onConnected(client)")) << joined(client.events());
    client.call([&] { EXPECT_EQ(client.lastClient->end(), DumResult::Ok); });
    ASSERT_TRUE(server.waitFor("onTerminated(4)")) << joined(server.events());
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(arrival, "127.0.0.1");
    std::vector<std::string> looked;
    server.call([&] { looked = auth->looked; });
    const std::vector<std::string> expected =
        GetParam() ? std::vector<std::string>{"INVITE", "BYE"} : std::vector<std::string>{"INVITE"};
    EXPECT_EQ(looked, expected);
}

INSTANTIATE_TEST_SUITE_P(Dialog, SipDumAuthInDialog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "challenged" : "notChallenged"; });

/// Hand-made credentials against the server: each row a fault the server must refuse.
struct AuthCase {
    std::string name;
    std::string nonce;      // "fresh", "stale", "forged"
    std::string uri;        // digest uri ("" = the Request-URI)
    std::string user;
    std::string password;
    int status;
    std::string reason;
};
std::ostream& operator<<(std::ostream& os, const AuthCase& c) { return os << c.name; }

class SipDumAuthTable : public SipDumAuthTest, public ::testing::WithParamInterface<AuthCase> {
protected:
    SipMessage exchange(const std::string& authorization)
    {
        send(authorization);
        return finalAnswer();
    }
    void send(const std::string& authorization, const std::string& user = "alice")
    {
        const int n = ++mBranch;
        std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) +
                           ";branch=z9hG4bKauth" + std::to_string(n) +
                           ";rport\r\nTo: <sip:" + user + "@127.0.0.1>\r\nFrom: <sip:" + user +
                           "@127.0.0.1>;tag=a1\r\nCall-ID: auth-table-" + user + "\r\nCSeq: " + std::to_string(n) +
                           " REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:" + user + "@127.0.0.1:5999>\r\n";
        if (!authorization.empty())
            text += "Authorization: " + authorization + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        SipMessage msg;
        EXPECT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        EXPECT_EQ(peer.send(msg, server.address), TransportResult::Ok);
    }
    SipMessage finalAnswer()
    {
        while (auto got = peer.next())
            if (got->msg.isResponse() && got->msg.statusCode() >= 200)
                return got->msg;
        ADD_FAILURE() << "no answer";
        return {};
    }
    /// Credentials of `user` with `password` for `nonce`, as a client computes them.
    static std::string credentials(const std::string& user, const std::string& password, const std::string& nonce)
    {
        DigestCredentials d;
        d.username = user;
        d.realm = "vantrel.test";
        d.nonce = nonce;
        d.uri = "sip:127.0.0.1";
        d.qop = "auth";
        d.nc = "00000001";
        d.cnonce = "abc";
        d.response = digestResponse(DigestAlgorithm::Md5, digestHa1(DigestAlgorithm::Md5, user, d.realm, password),
                                    "REGISTER", d);
        return "Digest username=\"" + user + "\", realm=\"vantrel.test\", nonce=\"" + nonce +
               "\", uri=\"sip:127.0.0.1\", response=\"" + d.response +
               "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"abc\"";
    }
    Endpoint peer;
    Tuple me = peer.open(TransportSettings{});
    int mBranch = 0;
};

TEST_P(SipDumAuthTable, answers)
{
    const AuthCase& c = GetParam();
    std::string nonce;
    if (c.nonce == "forged") {
        nonce = "1000000.00112233445566778899aabbccddeeff";
    } else {
        server.call([&] { nonce = auth->makeNonce(); });
        if (c.nonce == "stale")
            clock.advance(Millis(3001 * 1000));
    }
    DigestCredentials d;
    d.username = c.user;
    d.realm = "vantrel.test";
    d.nonce = nonce;
    d.uri = c.uri.empty() ? "sip:127.0.0.1" : c.uri;
    d.qop = "auth";
    d.nc = "00000001";
    d.cnonce = "abc";
    d.response = digestResponse(DigestAlgorithm::Md5, digestHa1(DigestAlgorithm::Md5, c.user, d.realm, c.password),
                                "REGISTER", d);
    const std::string value = c.name == "malformed"
                                  ? "Digest realm=\"vantrel.test\", nonce=\"" + nonce + "\""
                                  : "Digest username=\"" + d.username + "\", realm=\"vantrel.test\", nonce=\"" + nonce +
                                        "\", uri=\"" + d.uri + "\", response=\"" + d.response +
                                        "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"abc\"";
    const SipMessage answer = exchange(value);
    EXPECT_EQ(answer.statusCode(), c.status) << answer.encode();
    if (!c.reason.empty()) {
        EXPECT_EQ(answer.reason(), c.reason);
    }
    if (c.status == 401) {
        EXPECT_NE(answer.raw(HeaderType::WWWAuthenticate).find("stale=TRUE"), std::string_view::npos) << answer.encode();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc7616, SipDumAuthTable,
    ::testing::Values(AuthCase{"good", "fresh", "", "alice", "secret", 200, ""},
                      AuthCase{"badPassword", "fresh", "", "alice", "nope", 403, "Invalid password provided"},
                      AuthCase{"unknownUser", "fresh", "", "mallory", "x", 404, "User unknown."},
                      // Not a nonce of this run (one from before a restart): right credentials
                      // are challenged afresh with stale=TRUE, wrong ones still fail.
                      AuthCase{"foreignNonce", "forged", "", "alice", "secret", 401, ""},
                      AuthCase{"foreignNonceBadPassword", "forged", "", "alice", "nope", 403,
                               "Invalid password provided"},
                      AuthCase{"foreignNonceUnknownUser", "forged", "", "mallory", "x", 404, "User unknown."},
                      // Past its time: stale=TRUE only for a client that knows the password.
                      AuthCase{"staleNonce", "stale", "", "alice", "secret", 401, ""},
                      AuthCase{"staleNonceBadPassword", "stale", "", "alice", "nope", 403,
                               "Invalid password provided"},
                      AuthCase{"staleNonceUnknownUser", "stale", "", "mallory", "x", 404, "User unknown."},
                      AuthCase{"uriNotRequestUri", "fresh", "sip:other.test", "alice", "secret", 400, ""},
                      AuthCase{"malformed", "fresh", "", "alice", "secret", 400, ""}),
    [](const auto& info) { return info.param.name; });

// A request taken off the wire and sent again, in a transaction of its own, carries a
// response already accepted: it is challenged afresh, while the client's own next request
// with the nonce (the next nc) is accepted.
TEST_F(SipDumAuthTable, aResponseAcceptedOnceIsChallengedWhenSentAgain)
{
    std::string nonce;
    server.call([&] { nonce = auth->makeNonce(); });
    const auto credentials = [&](const std::string& nc) {
        DigestCredentials d;
        d.username = "alice";
        d.realm = "vantrel.test";
        d.nonce = nonce;
        d.uri = "sip:127.0.0.1";
        d.qop = "auth";
        d.nc = nc;
        d.cnonce = "abc";
        d.response = digestResponse(DigestAlgorithm::Md5,
                                    digestHa1(DigestAlgorithm::Md5, "alice", d.realm, "secret"), "REGISTER", d);
        return "Digest username=\"alice\", realm=\"vantrel.test\", nonce=\"" + nonce +
               "\", uri=\"sip:127.0.0.1\", response=\"" + d.response + "\", algorithm=MD5, qop=auth, nc=" + nc +
               ", cnonce=\"abc\"";
    };
    EXPECT_EQ(exchange(credentials("00000001")).statusCode(), 200);
    const SipMessage replayed = exchange(credentials("00000001"));
    EXPECT_EQ(replayed.statusCode(), 401) << replayed.encode();
    EXPECT_NE(replayed.raw(HeaderType::WWWAuthenticate).find("stale=TRUE"), std::string_view::npos)
        << replayed.encode();
    EXPECT_EQ(exchange(credentials("00000002")).statusCode(), 200);
}

// The memory of used responses is bounded; what it forgets makes its nonces stale, so
// that forgetting never lets a replay through.
TEST(SipDumUsedCredentials, aFullMemoryForgetsTheOldestNoncesWhichThenCountAsStale)
{
    UsedCredentials used(2);
    EXPECT_TRUE(used.accept(10, "n10:a", 0));
    EXPECT_FALSE(used.accept(10, "n10:a", 0));
    EXPECT_TRUE(used.accept(20, "n20:a", 0));
    EXPECT_EQ(used.forgottenUpTo(), -1);
    EXPECT_TRUE(used.accept(30, "n30:a", 0));   // room made: nonce 10 is forgotten
    EXPECT_EQ(used.forgottenUpTo(), 10);
    EXPECT_FALSE(used.accept(10, "n10:b", 0));
    EXPECT_EQ(used.size(), 2U);
    // Past their lifetime the nonces' responses go; those nonces are stale by their age.
    EXPECT_TRUE(used.accept(40, "n40:a", 35));
    EXPECT_EQ(used.size(), 1U);
    EXPECT_EQ(used.forgottenUpTo(), 10);
}

TEST_F(SipDumAuthTable, regaut01GetsAChallenge)
{
    std::string text = readDataFile("rfc4475/regaut01.dat");
    text = std::regex_replace(text, std::regex("Via: [^\r]*\r\n"),
                              "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bKr01;rport\r\n");
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(text, msg).ok());
    ASSERT_EQ(peer.send(msg, server.address), TransportResult::Ok);
    auto got = peer.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->msg.statusCode(), 401);
    EXPECT_TRUE(got->msg.has(HeaderType::WWWAuthenticate));
}

TEST_F(SipDumAuthTable, otherUsersCredentialsAre403)
{
    std::string nonce;
    server.call([&] { nonce = auth->makeNonce(); });
    DigestCredentials d;
    d.username = "alice";
    d.realm = "vantrel.test";
    d.nonce = nonce;
    d.uri = "sip:127.0.0.1";
    d.response = digestResponse(DigestAlgorithm::Md5, digestHa1(DigestAlgorithm::Md5, "alice", d.realm, "secret"),
                                "REGISTER", d);
    std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) +
                       ";branch=z9hG4bKother;rport\r\nTo: <sip:bob@127.0.0.1>\r\nFrom: <sip:bob@127.0.0.1>;tag=b1\r\n"
                       "Call-ID: other-user\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:bob@127.0.0.1:5998>\r\n"
                       "Authorization: Digest username=\"alice\", realm=\"vantrel.test\", nonce=\"" +
                       nonce + "\", uri=\"sip:127.0.0.1\", response=\"" + d.response +
                       "\"\r\nContent-Length: 0\r\n\r\n";
    SipMessage msg;
    ASSERT_TRUE(MessageParser::parse(text, msg).ok());
    ASSERT_EQ(peer.send(msg, server.address), TransportResult::Ok);
    auto got = peer.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->msg.statusCode(), 403);
    EXPECT_EQ(got->msg.reason(), "Invalid user name provided");
}

// A phone refreshing with the nonce of a run before a restart is challenged once, with
// stale=TRUE, and its answer to that challenge is accepted.
TEST_F(SipDumAuthTable, aNonceFromAnotherRunIsChallengedStaleAndTheRetryAccepted)
{
    const SipMessage challenged = exchange(credentials("alice", "secret", "1000000.00112233445566778899aabbccddeeff"));
    ASSERT_EQ(challenged.statusCode(), 401) << challenged.encode();
    const std::string_view header = challenged.raw(HeaderType::WWWAuthenticate);
    EXPECT_NE(header.find("stale=TRUE"), std::string_view::npos) << challenged.encode();
    std::cmatch nonce;
    ASSERT_TRUE(std::regex_search(header.begin(), header.end(), nonce, std::regex("nonce=\"([^\"]+)\"")));
    const SipMessage accepted = exchange(credentials("alice", "secret", nonce[1].str()));
    EXPECT_EQ(accepted.statusCode(), 200) << accepted.encode();
}

// A look-up whose answer never comes is answered 503 with Retry-After when its time is up,
// and its place among the pending look-ups is free again.
TEST_F(SipDumAuthTable, aLookUpNeverAnsweredIsRefusedAtItsDeadlineAndFreesItsPlace)
{
    std::string nonce;
    Millis timeout{};
    server.call([&] {
        auth->maxPending = 1;
        auth->silentUser = "silent";
        auth->onLost = [this] { server.record("lookupLost"); };
        timeout = auth->credentialTimeout;
        nonce = auth->makeNonce();
    });
    send(credentials("silent", "x", nonce), "silent");
    ASSERT_TRUE(server.waitFor("lookupLost"));
    server.advance(timeout + Millis(1));
    const SipMessage refused = finalAnswer();
    EXPECT_EQ(refused.statusCode(), 503) << refused.encode();
    EXPECT_TRUE(refused.has(HeaderType::RetryAfter)) << refused.encode();
    const SipMessage accepted = exchange(credentials("alice", "secret", nonce));
    EXPECT_EQ(accepted.statusCode(), 200) << accepted.encode();
}

} // namespace
} // namespace sip::test
