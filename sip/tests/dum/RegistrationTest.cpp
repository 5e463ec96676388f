#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/dum/ServerRegistration.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

/// Records the registration callbacks of both sides into the agent's event list.
class Registrar : public ServerRegistrationHandler, public RegistrationStore::Observer {
public:
    explicit Registrar(DumAgent& agent) : mAgent(agent) {}
    void onRefresh(ServerRegistrationHandle, const SipMessage&) override { mAgent.record("onRefresh"); }
    void onRemove(ServerRegistrationHandle, const SipMessage&) override { mAgent.record("onRemove"); }
    void onRemoveAll(ServerRegistrationHandle, const SipMessage&) override { mAgent.record("onRemoveAll"); }
    void onAdd(ServerRegistrationHandle h, const SipMessage&) override
    {
        mAgent.record("onAdd");
        if (rejectWith) {
            EXPECT_EQ(h->reject(rejectWith), DumResult::Ok);
        }
    }
    void onQuery(ServerRegistrationHandle, const SipMessage&) override { mAgent.record("onQuery"); }
    void onAorModified(const std::string& aor, const ContactList& contacts) override
    {
        mAgent.record("store(" + aor + "," + std::to_string(contacts.size()) + ")");
    }
    int rejectWith = 0;

private:
    DumAgent& mAgent;
};

class Registrant : public ClientRegistrationHandler {
public:
    explicit Registrant(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientRegistrationHandle h, const SipMessage&) override
    {
        handle = h;
        mAgent.record("onSuccess");
    }
    void onRemoved(ClientRegistrationHandle, const SipMessage&) override { mAgent.record("onRemoved"); }
    int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& msg) override
    {
        mAgent.record("onRequestRetry(" + std::to_string(msg.statusCode()) + ")");
        return -1;
    }
    void onFailure(ClientRegistrationHandle, const SipMessage& msg) override
    {
        mAgent.record("onFailure(" + std::to_string(msg.statusCode()) + ")");
    }
    ClientRegistrationHandle handle;

private:
    DumAgent& mAgent;
};

class SipDumRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registrarProfile().addSupportedMethod("REGISTER");
        registrarProfile().serverRegistrationMinExpires = 60;
        server.dum.setRegistrationPersistenceManager(&store);
        server.dum.setServerRegistrationHandler(&registrar);
        store.addObserver(&registrar);
        client.dum.setClientRegistrationHandler(&registrant);
        server.start();
        client.start();
    }
    MasterProfile& registrarProfile() { return *server.dum.getMasterProfile(); }
    void registerFor(std::uint32_t expires)
    {
        client.call([&] {
            NameAddr aor(Uri::fromString("sip:alice@127.0.0.1:" + std::to_string(server.address.port)));
            SipMessage reg = client.dum.makeRegistration(aor, client.dum.getMasterProfile(), expires);
            ASSERT_EQ(client.dum.send(std::move(reg)), DumResult::Ok);
        });
    }
    std::string aor() const { return "sip:alice@127.0.0.1:" + std::to_string(server.address.port); }

    ManualClock clock;
    DumAgent server{clock, "registrar"};
    DumAgent client{clock, "alice"};
    RegistrationStore store{clock};
    Registrar registrar{server};
    Registrant registrant{client};
};

TEST_F(SipDumRegistrationTest, registerRefreshAndRemove)
{
    registerFor(120);
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    EXPECT_EQ(server.events(), (Events{"store(" + aor() + ",1)", "onAdd"}));
    ASSERT_EQ(store.getContacts(aor()).size(), 1u);
    EXPECT_EQ(store.getContacts(aor()).front().contact.uri.port, client.address.port);

    client.call([] {});               // the layer has armed its refresh
    client.advance(Millis(110000));   // the refresh runs before the binding lapses
    ASSERT_TRUE(client.waitFor("onSuccess", 2)) << joined(client.events()) << " / " << joined(server.events());
    EXPECT_TRUE(server.waitFor("onRefresh"));
    EXPECT_EQ(store.getContacts(aor()).size(), 1u);

    client.call([&] { EXPECT_EQ(registrant.handle->removeMyBindings(), DumResult::Ok); });
    ASSERT_TRUE(client.waitFor("onRemoved")) << joined(client.events());
    EXPECT_TRUE(server.waitFor("onRemove"));
    EXPECT_TRUE(store.getContacts(aor()).empty());
}

TEST_F(SipDumRegistrationTest, tooBriefIsRetriedWithMinExpires)
{
    registrarProfile().serverRegistrationMinExpires = 300;
    registerFor(60);
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    client.call([&] { EXPECT_EQ(registrant.handle->expires(), 300u); });
    EXPECT_EQ(store.getContacts(aor()).size(), 1u);
}

TEST_F(SipDumRegistrationTest, refusedRegistrationAsksForRetryThenFails)
{
    registrar.rejectWith = 403;
    registerFor(120);
    ASSERT_TRUE(client.waitFor("onFailure(403)")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onRequestRetry(403)", "onFailure(403)"}));
}

TEST_F(SipDumRegistrationTest, bindingsLapseWithoutRefresh)
{
    registerFor(120);
    ASSERT_TRUE(client.waitFor("onSuccess"));
    client.call([] {});
    client.stop();   // no refresh any more
    clock.advance(Millis(121000));
    EXPECT_TRUE(store.getContacts(aor()).empty());
}

/// Raw REGISTERs against the registrar: RFC 3261 section 10.3's refusals.
struct RegisterCase {
    std::string name;
    std::string contacts;   // Contact header lines
    std::string expires;    // Expires header value, empty: none
    int cseq;
    int status;
};
std::ostream& operator<<(std::ostream& os, const RegisterCase& c) { return os << c.name; }

class SipDumRegisterTable : public SipDumRegistrationTest, public ::testing::WithParamInterface<RegisterCase> {
protected:
    SipMessage exchange(const RegisterCase& c)
    {
        std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) +
                           ";branch=z9hG4bKreg" + std::to_string(++mBranch) +
                           ";rport\r\nTo: <sip:carol@127.0.0.1>\r\nFrom: <sip:carol@127.0.0.1>;tag=r1\r\n"
                           "Call-ID: reg-table\r\nCSeq: " +
                           std::to_string(c.cseq) + " REGISTER\r\nMax-Forwards: 70\r\n" + c.contacts;
        if (!c.expires.empty())
            text += "Expires: " + c.expires + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        SipMessage msg;
        EXPECT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        EXPECT_EQ(peer.send(msg, server.address), TransportResult::Ok);
        while (auto got = peer.next())
            if (got->msg.isResponse() && got->msg.statusCode() >= 200)
                return got->msg;
        ADD_FAILURE() << "no answer";
        return {};
    }
    Endpoint peer;
    Tuple me = peer.open(TransportSettings{});
    int mBranch = 0;
};

TEST_P(SipDumRegisterTable, answers)
{
    // A first binding at CSeq 10, then the row.
    ASSERT_EQ(exchange({"setup", "Contact: <sip:carol@127.0.0.1:5999>\r\n", "3600", 10, 200}).statusCode(), 200);
    const SipMessage answer = exchange(GetParam());
    EXPECT_EQ(answer.statusCode(), GetParam().status) << answer.encode();
    if (GetParam().status == 423) {
        EXPECT_EQ(answer.raw(HeaderType::MinExpires), "60");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3261, SipDumRegisterTable,
    ::testing::Values(RegisterCase{"query", "", "", 11, 200},
                      RegisterCase{"starAlone", "Contact: *\r\n", "0", 11, 200},
                      RegisterCase{"starBesideOthers", "Contact: *\r\nContact: <sip:carol@127.0.0.1:6000>\r\n", "0",
                                   11, 400},
                      RegisterCase{"starWithExpires", "Contact: *\r\n", "60", 11, 400},
                      RegisterCase{"tooBrief", "Contact: <sip:carol@127.0.0.1:6000>\r\n", "10", 11, 423},
                      RegisterCase{"oldCSeq", "Contact: <sip:carol@127.0.0.1:5999>\r\n", "3600", 9, 500},
                      RegisterCase{"removeOne", "Contact: <sip:carol@127.0.0.1:5999>;expires=0\r\n", "", 11, 200}),
    [](const auto& info) { return info.param.name; });

// RFC 3261 section 10.3: a REGISTER that does not fit under the binding limit changes
// nothing, neither the bindings it would add nor those it would refresh or remove.
TEST_F(SipDumRegisterTable, aRegisterPastTheBindingLimitLeavesTheBindingsAsTheyWere)
{
    const std::string carol = "sip:carol@127.0.0.1";
    const auto contactLines = [](int from, int to, const std::string& params) {
        std::string lines;
        for (int port = from; port < to; ++port)
            lines += "Contact: <sip:carol@127.0.0.1:" + std::to_string(port) + ">" + params + "\r\n";
        return lines;
    };
    ASSERT_EQ(exchange({"thirty", contactLines(6000, 6030, ""), "3600", 10, 200}).statusCode(), 200);
    const ContactList before = store.getContacts(carol);
    ASSERT_EQ(before.size(), 30u);
    server.clearEvents();
    // One removal, one refresh, then four new ones: 33 bindings, one past the limit.
    const std::string lines = "Contact: <sip:carol@127.0.0.1:6000>;expires=0\r\nContact: <sip:carol@127.0.0.1:6001>;expires=600\r\n" +
                              contactLines(7000, 7004, "");
    const SipMessage answer = exchange({"past", lines, "3600", 11, 503});
    EXPECT_EQ(answer.statusCode(), 503) << answer.encode();
    const ContactList after = store.getContacts(carol);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& b : before) {
        const auto same = std::find_if(after.begin(), after.end(), [&](const ContactInstanceRecord& a) {
            return RegistrationStore::sameBinding(a, b);
        });
        ASSERT_NE(same, after.end()) << b.contact.toString();
        EXPECT_EQ(same->regExpires, b.regExpires) << b.contact.toString();
        EXPECT_EQ(same->cseq, b.cseq) << b.contact.toString();
    }
    // No handler heard of a change, and no observer of one that did not happen.
    EXPECT_EQ(server.events(), Events{});
}

} // namespace
} // namespace sip::test
