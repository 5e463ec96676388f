#include "sip/dum/ClientRegistration.hpp"
#include "sip/dum/KeepAliveManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"
#include "sip/util/Text.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

/// Records the client side's registration and keep-alive callbacks into its agent.
class Watcher : public ClientRegistrationHandler, public KeepAliveHandler {
public:
    explicit Watcher(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientRegistrationHandle h, const SipMessage&) override
    {
        handle = h;
        mAgent.record("onSuccess");
    }
    int onRequestRetry(ClientRegistrationHandle, int, const SipMessage& msg) override
    {
        mAgent.record("onRequestRetry(" + std::to_string(msg.statusCode()) + ")");
        return -1;
    }
    void onFailure(ClientRegistrationHandle, const SipMessage& msg) override
    {
        mAgent.record("onFailure(" + std::to_string(msg.statusCode()) + ")");
    }
    void onFlowTerminated(ClientRegistrationHandle) override { mAgent.record("onFlowTerminated"); }
    void onFlowAlive(const Tuple&, const std::optional<Tuple>& mapped) override
    {
        mAgent.record(mapped ? "onFlowAlive(stun)" : "onFlowAlive(crlf)");
    }
    void onFlowClosed(const Tuple&) override { mAgent.record("onFlowClosed"); }
    ClientRegistrationHandle handle;

private:
    DumAgent& mAgent;
};

constexpr std::string_view kInstance = "<urn:uuid:00000000-0000-1000-8000-000A95A0E128>";

/// A registrar agent (UDP and TCP, Flow-Timer 120) and its store.
class SipDumOutboundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MasterProfile& profile = *registrar.dum.getMasterProfile();
        profile.addSupportedMethod("REGISTER");
        profile.addSupportedOptionTag("outbound");
        profile.serverRegistrationFlowTimer = 120;
        registrar.dum.setRegistrationPersistenceManager(&store);
        TransportSettings tcp;
        tcp.type = TransportType::Tcp;
        ASSERT_EQ(registrar.stack.transports().addTransport(tcp, &registrarTcp), TransportResult::Ok);
    }
    std::string aor(std::string_view user) const
    {
        return "sip:" + std::string(user) + "@127.0.0.1";
    }
    /// A REGISTER from `from` (the raw peer's own transport address).
    static SipMessage makeRegister(const Tuple& from, std::string_view user, std::string_view contactParams,
                                   std::string_view extraHeaders, int cseq)
    {
        const std::string via = "Via: SIP/2.0/" + std::string(transportName(from.transport)) + " 127.0.0.1:" +
                                std::to_string(from.port) + ";branch=z9hG4bKob" + std::to_string(cseq) + "x" +
                                std::string(user) + ";rport\r\n";
        const std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + via + std::string(extraHeaders) + "To: <sip:" +
                                 std::string(user) + "@127.0.0.1>\r\nFrom: <sip:" + std::string(user) +
                                 "@127.0.0.1>;tag=ob1\r\nCall-ID: outbound-" + std::string(user) + "\r\nCSeq: " +
                                 std::to_string(cseq) + " REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:" +
                                 std::string(user) + "@client.invalid;transport=" +
                                 toLower(transportName(from.transport)) + ">" + std::string(contactParams) +
                                 "\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
        SipMessage msg;
        EXPECT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        return msg;
    }
    static std::optional<SipMessage> finalAnswer(Endpoint& peer)
    {
        while (auto got = peer.next())
            if (got->msg.isResponse() && got->msg.statusCode() >= 200)
                return got->msg;
        return std::nullopt;
    }
    static std::optional<Received> nextRequest(Endpoint& peer)
    {
        while (auto got = peer.next())
            if (!got->msg.isResponse())
                return got;
        return std::nullopt;
    }

    ManualClock clock;
    DumAgent registrar{clock, "registrar"};
    RegistrationStore store{clock};
    Tuple registrarTcp;
};

/// RFC 5626 section 6 at the registrar: when a reg-id is honoured, refused (439) or ignored.
struct OutboundCase {
    std::string name;
    std::string extraHeaders;    // above To (Via, Path, Supported)
    std::string contactParams;
    int status;
    bool outbound;               // Require: outbound, Flow-Timer, the binding keeps its flow
};
std::ostream& operator<<(std::ostream& os, const OutboundCase& c) { return os << c.name; }

class SipDumOutboundTable : public SipDumOutboundTest, public ::testing::WithParamInterface<OutboundCase> {};

TEST_P(SipDumOutboundTable, registrarAnswers)
{
    const OutboundCase& row = GetParam();
    registrar.start();
    Endpoint peer;
    const Tuple me = peer.open(TransportSettings{});
    ASSERT_EQ(peer.send(makeRegister(me, "carol", row.contactParams, row.extraHeaders, 1), registrar.address),
              TransportResult::Ok);
    const auto answer = finalAnswer(peer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), row.status) << answer->encode();
    EXPECT_EQ(answer->raw(HeaderType::Require) == "outbound", row.outbound) << answer->encode();
    EXPECT_EQ(answer->raw("Flow-Timer") == "120", row.outbound) << answer->encode();
    const ContactList bindings = store.getContacts(aor("carol"));
    if (row.status != 200) {
        EXPECT_TRUE(bindings.empty());
        return;
    }
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings.front().outbound, row.outbound);
    EXPECT_EQ(bindings.front().regId, row.outbound ? 1u : 0u);
    EXPECT_EQ(bindings.front().reachedOverFlow(), row.outbound);
    // The flow the REGISTER came over, whatever the binding's mode.
    EXPECT_EQ(bindings.front().receivedFrom.port, me.port);
    EXPECT_EQ(bindings.front().receivedFrom.transport, TransportType::Udp);
    EXPECT_NE(bindings.front().receivedFrom.transportId, 0u);
}

const std::string kObParams = ";+sip.instance=\"" + std::string(kInstance) + "\";reg-id=1";
const std::string kProxyVia = "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKproxy1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rfc5626, SipDumOutboundTable,
    ::testing::Values(
        OutboundCase{"firstHop", "Supported: outbound, path\r\n", kObParams, 200, true},
        OutboundCase{"firstHopWithoutSupported", "", kObParams, 200, true},
        OutboundCase{"behindProxyWithoutPath", kProxyVia + "Supported: outbound\r\n", kObParams, 439, false},
        OutboundCase{"behindProxyUaWithoutOutbound", kProxyVia, kObParams, 200, false},
        OutboundCase{"behindProxyPathWithOb",
                     kProxyVia + "Path: <sip:edge@192.0.2.9;lr;ob>\r\nSupported: outbound, path\r\n", kObParams, 200,
                     true},
        OutboundCase{"behindProxyPathWithoutOb",
                     kProxyVia + "Path: <sip:edge@192.0.2.9;lr>\r\nSupported: outbound, path\r\n", kObParams, 439,
                     false},
        OutboundCase{"instanceWithoutRegId", "", ";+sip.instance=\"" + std::string(kInstance) + "\"", 200, false},
        OutboundCase{"badRegId", "", ";+sip.instance=\"" + std::string(kInstance) + "\";reg-id=x", 400, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SipDumOutboundTest, eachRegIdOfAnInstanceIsItsOwnFlowAndANewFlowReplacesIt)
{
    registrar.start();
    Endpoint first;
    Endpoint second;
    const Tuple a = first.open(TransportSettings{});
    const Tuple b = second.open(TransportSettings{});
    const std::string instance = ";+sip.instance=\"" + std::string(kInstance) + "\"";
    ASSERT_EQ(first.send(makeRegister(a, "dave", instance + ";reg-id=1", "", 1), registrar.address),
              TransportResult::Ok);
    ASSERT_EQ(finalAnswer(first)->statusCode(), 200);
    ASSERT_EQ(second.send(makeRegister(b, "dave", instance + ";reg-id=2", "", 2), registrar.address),
              TransportResult::Ok);
    ASSERT_EQ(finalAnswer(second)->statusCode(), 200);
    // The same Contact URI twice: two flows, two bindings.
    ASSERT_EQ(store.getContacts(aor("dave")).size(), 2u);
    // reg-id 1 again from the second flow: its binding moves there.
    ASSERT_EQ(second.send(makeRegister(b, "dave", instance + ";reg-id=1", "", 3), registrar.address),
              TransportResult::Ok);
    ASSERT_EQ(finalAnswer(second)->statusCode(), 200);
    const ContactList bindings = store.getContacts(aor("dave"));
    ASSERT_EQ(bindings.size(), 2u);
    for (const auto& binding : bindings)
        EXPECT_EQ(binding.receivedFrom.port, b.port) << binding.regId;
}

TEST_F(SipDumOutboundTest, requestsToAContactLeaveOverItsFlowAndGet430OnceItIsGone)
{
    registrar.start();
    Endpoint peer;
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    const Tuple me = peer.open(tcp);
    Tuple registrarAddress = registrarTcp;
    registrarAddress.transportId = 0;   // a transport of the peer's own
    ASSERT_EQ(peer.send(makeRegister(me, "erin", kObParams, "Supported: outbound\r\n", 1), registrarAddress),
              TransportResult::Ok);
    ASSERT_EQ(finalAnswer(peer)->statusCode(), 200);
    const ContactList bindings = store.getContacts(aor("erin"));
    ASSERT_EQ(bindings.size(), 1u);
    const ContactInstanceRecord binding = bindings.front();
    ASSERT_TRUE(binding.reachedOverFlow());
    ASSERT_NE(binding.receivedFrom.connectionId, 0u);

    // The Contact's host cannot be resolved: only the flow reaches it.
    auto callOverFlow = [&] {
        registrar.call([&] {
            SipMessage invite = registrar.dum.makeInviteSession(NameAddr(Uri::fromString(aor("erin"))),
                                                                registrar.dum.getMasterProfile(), nullptr);
            invite.setRequestUri(binding.contact.uri);
            registrar.dum.setFlow(invite, binding.receivedFrom);
            ASSERT_EQ(registrar.dum.send(std::move(invite)), DumResult::Ok);
        });
    };
    callOverFlow();
    const auto invite = nextRequest(peer);
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->msg.methodType(), MethodType::Invite);
    EXPECT_EQ(invite->msg.requestUri().host, "client.invalid");
    // It came over the connection the REGISTER opened (the peer accepted no other).
    EXPECT_EQ(invite->source.port, registrarTcp.port);
    EXPECT_EQ(peer.manager().connectionCount(), 1u);
    SipMessage busy = SipMessage::makeResponse(invite->msg, 486, {}, "callee1");
    ASSERT_EQ(peer.send(busy, invite->source), TransportResult::Ok);
    ASSERT_TRUE(registrar.waitFor("onFailure(486)")) << joined(registrar.events());

    // The client's connection goes: the next request fails at once with 430.
    ASSERT_EQ(peer.loop().call([&] { return peer.manager().removeTransport(me.transportId); }), TransportResult::Ok);
    ASSERT_TRUE(registrar.waitFor("onTerminated(7)"));
    registrar.clearEvents();
    // Whether or not the registrar has seen the close yet, the request fails with 430.
    callOverFlow();
    EXPECT_TRUE(registrar.waitFor("onFailure(430)")) << joined(registrar.events());
}

/// The client side: a registering agent with outbound (instance and reg-id 1).
class SipDumOutboundClientTest : public SipDumOutboundTest {
protected:
    void SetUp() override
    {
        SipDumOutboundTest::SetUp();
        UserProfile& profile = *client.dum.getMasterProfile();
        profile.instanceId = std::string(kInstance);
        profile.regId = 1;
        client.dum.setClientRegistrationHandler(&watcher);
        auto keepAlive = std::make_unique<KeepAliveManager>(client.dum);
        keepAlive->setHandler(&watcher);
        client.dum.setKeepAliveManager(std::move(keepAlive));
    }
    void registerAt(std::uint16_t port, std::string_view transport = {})
    {
        client.call([&] {
            auto profile = client.dum.getMasterProfile();
            if (!transport.empty())
                profile->outboundProxy = Uri::fromString("sip:127.0.0.1:" + std::to_string(port) +
                                                         ";transport=" + std::string(transport));
            NameAddr aor(Uri::fromString("sip:alice@127.0.0.1:" + std::to_string(port)));
            ASSERT_EQ(client.dum.send(client.dum.makeRegistration(aor, profile, 3600)), DumResult::Ok);
        });
    }
    Tuple clientFlow()
    {
        Tuple flow;
        client.call([&] { flow = watcher.handle.isValid() ? watcher.handle->flow() : Tuple(); });
        return flow;
    }

    DumAgent client{clock, "alice"};
    Watcher watcher{client};
};

TEST_F(SipDumOutboundClientTest, a439IsRetriedOnceWithoutRegId)
{
    client.start();
    Endpoint peer;
    const Tuple me = peer.open(TransportSettings{});
    registerAt(me.port);

    const auto first = nextRequest(peer);
    ASSERT_TRUE(first);
    NameAddr contact;
    ASSERT_TRUE(first->msg.first(HeaderType::Contact, contact));
    EXPECT_EQ(contact.params.get("reg-id"), "1");
    EXPECT_NE(first->msg.raw(HeaderType::Supported).find("outbound"), std::string_view::npos);
    ASSERT_EQ(peer.send(SipMessage::makeResponse(first->msg, 439, {}, "reg1"), first->source), TransportResult::Ok);

    const auto second = nextRequest(peer);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->msg.first(HeaderType::Contact, contact));
    EXPECT_FALSE(contact.params.has("reg-id")) << second->msg.encode();
    EXPECT_EQ(contact.params.get("+sip.instance"), kInstance);
    EXPECT_EQ(second->msg.raw(HeaderType::Supported).find("outbound"), std::string_view::npos);
    EXPECT_GT(second->msg.cseq()->sequence, first->msg.cseq()->sequence);
    SipMessage ok = SipMessage::makeResponse(second->msg, 200, {}, "reg1");
    ok.set(HeaderType::Contact, contact.toString() + ";expires=3600");
    ASSERT_EQ(peer.send(ok, second->source), TransportResult::Ok);
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    EXPECT_EQ(client.events(), (Events{"onSuccess"}));
}

TEST_F(SipDumOutboundClientTest, aClosedFlowIsRegisteredAgainOverANewOne)
{
    // The registrar closes quiet connections soon after the 2xx: each registration's
    // flow dies, and the client must notice and register again.
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    tcp.idleTimeout = Millis(300);
    Tuple closingTcp;
    ASSERT_EQ(registrar.stack.transports().addTransport(tcp, &closingTcp), TransportResult::Ok);
    TransportSettings clientTcp;
    clientTcp.type = TransportType::Tcp;
    ASSERT_EQ(client.stack.transports().addTransport(clientTcp), TransportResult::Ok);
    registrar.start();
    client.start();
    registerAt(closingTcp.port, "tcp");
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    const Tuple first = clientFlow();
    EXPECT_EQ(first.transport, TransportType::Tcp);
    EXPECT_NE(first.connectionId, 0u);

    ASSERT_TRUE(client.waitFor("onFlowTerminated")) << joined(client.events());
    ASSERT_TRUE(client.waitFor("onSuccess", 2)) << joined(client.events());
    const auto events = client.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 4),
              (Events{"onSuccess", "onFlowClosed", "onFlowTerminated", "onSuccess"}));
    // One binding for the instance and reg-id, now on the new connection.
    const ContactList bindings = store.getContacts("sip:alice@127.0.0.1:" + std::to_string(closingTcp.port));
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_TRUE(bindings.front().outbound);
}

TEST_F(SipDumOutboundClientTest, stunKeepAlivesFindAFlowAliveThenDead)
{
    registrar.dum.getMasterProfile()->serverRegistrationFlowTimer = 30;
    registrar.start();
    client.start();
    registerAt(registrar.address.port);
    ASSERT_TRUE(client.waitFor("onSuccess")) << joined(client.events());
    client.call([&] {
        ASSERT_TRUE(watcher.handle.isValid());
        EXPECT_TRUE(watcher.handle->outboundConfirmed());
        EXPECT_TRUE(client.dum.keepAliveManager()->has(watcher.handle->flow()));
    });

    // Flow-Timer 30 bounds the datagram interval (30 in the profile too): a STUN
    // binding request within 30 s, answered by the registrar's transport.
    client.advance(std::chrono::seconds(30));
    ASSERT_TRUE(client.waitFor("onFlowAlive(stun)")) << joined(client.events());

    // The registrar goes silent: a keep-alive is left unanswered for 10 s.
    registrar.stop();
    for (int step = 0; step < 200 && !client.waitFor("onFlowTerminated", 1, Millis(100)); ++step)
        client.advance(std::chrono::seconds(5));
    ASSERT_TRUE(client.waitFor("onFlowTerminated")) << joined(client.events());
    const auto events = client.events();
    const auto closed = std::find(events.begin(), events.end(), "onFlowClosed");
    const auto terminated = std::find(events.begin(), events.end(), "onFlowTerminated");
    EXPECT_TRUE(closed != events.end() && closed < terminated) << joined(events);
    client.call([&] { EXPECT_EQ(client.dum.keepAliveManager()->flowCount(), 0u); });
}

} // namespace
} // namespace sip::test
