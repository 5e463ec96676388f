#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TestDnsServer.hpp"
#include "sip/transaction/DnsResolver.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <future>

namespace sip::test {
namespace {

/// Records the answers to our out-of-dialog requests into the agent's events.
class Answers : public OutOfDialogHandler {
public:
    explicit Answers(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& msg) override
    {
        mAgent.record("onSuccess(" + std::to_string(msg.statusCode()) + ")");
    }
    void onFailure(ClientOutOfDialogReqHandle, const SipMessage& msg) override
    {
        mAgent.record("onFailure(" + std::to_string(msg.statusCode()) + ")");
    }

private:
    DumAgent& mAgent;
};

// RFC 3263 section 4.3: a target whose transport fails (here a TCP port that refuses
// connections) gives way to the next one the resolver listed, and is put last for the
// requests that follow.
TEST(SipDumFailover, aRefusingTargetGivesWayToTheNextOneAndIsMarkedFailed)
{
    ManualClock clock;
    DumAgent server(clock, "server");
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    Tuple serverTcp;
    ASSERT_EQ(server.stack.transports().addTransport(tcp, &serverTcp), TransportResult::Ok);
    server.start();

    // Bound but not listening: a connection to it is refused at once.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket refusing(io);
    refusing.open(boost::asio::ip::tcp::v4());
    refusing.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t refusingPort = refusing.local_endpoint().port();

    TestDnsServer dns;
    dns.add("_sip._tcp.failover.test", kSrv, TestDnsServer::srv(10, 0, refusingPort, "host.failover.test"));
    dns.add("_sip._tcp.failover.test", kSrv, TestDnsServer::srv(20, 0, serverTcp.port, "host.failover.test"));
    dns.add("host.failover.test", kA, TestDnsServer::a("127.0.0.1"));

    DumAgent client(clock, "client");
    ASSERT_EQ(client.stack.transports().addTransport(tcp), TransportResult::Ok);
    DnsResolver resolver(client.stack.io(), DnsResolver::Settings{{dns.address()}, false, 16});
    ASSERT_EQ(resolver.start(), DnsResult::Ok);
    client.dum.attach(client.stack, &resolver);
    Answers answers(client);
    client.dum.addOutOfDialogHandler("OPTIONS", &answers);
    client.start();

    auto options = [&] {
        client.call([&] {
            SipMessage request = client.dum.makeOutOfDialogRequest(
                NameAddr(Uri::fromString("sip:server@failover.test;transport=tcp")), client.dum.getMasterProfile(),
                "OPTIONS");
            ASSERT_EQ(client.dum.send(std::move(request)), DumResult::Ok);
        });
    };
    options();
    ASSERT_TRUE(client.waitFor("onSuccess(200)")) << joined(client.events());
    EXPECT_EQ(client.events(), (std::vector<std::string>{"onSuccess(200)"}));

    // The refusing target now comes last: the next request goes straight to the server,
    // still with the refusing one behind it in case the server fails.
    std::vector<Tuple> order;
    std::promise<void> resolved;
    client.stack.post([&] {
        (void)resolver.resolve(Uri::fromString("sip:server@failover.test;transport=tcp"),
                               [&](std::vector<Tuple> targets) {
                                   order = std::move(targets);
                                   resolved.set_value();
                               });
    });
    ASSERT_EQ(resolved.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order.front().port, serverTcp.port);
    EXPECT_EQ(order.back().port, refusingPort);
    options();
    EXPECT_TRUE(client.waitFor("onSuccess(200)", 2)) << joined(client.events());
    client.stop();
}

// A target that no transport of ours can reach (an IPv6 address with IPv4 transports
// only) fails before anything is sent; the request moves on all the same.
TEST(SipDumFailover, aTargetFailingBeforeSendingGivesWayToTheNextOne)
{
    ManualClock clock;
    DumAgent server(clock, "server");
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    Tuple serverTcp;
    ASSERT_EQ(server.stack.transports().addTransport(tcp, &serverTcp), TransportResult::Ok);
    server.start();

    TestDnsServer dns;
    dns.add("_sip._tcp.sixfirst.test", kSrv, TestDnsServer::srv(10, 0, serverTcp.port, "v6.sixfirst.test"));
    dns.add("_sip._tcp.sixfirst.test", kSrv, TestDnsServer::srv(20, 0, serverTcp.port, "v4.sixfirst.test"));
    dns.add("v6.sixfirst.test", kAaaa, TestDnsServer::aaaa("::1"));
    dns.add("v4.sixfirst.test", kA, TestDnsServer::a("127.0.0.1"));

    DumAgent client(clock, "client");
    ASSERT_EQ(client.stack.transports().addTransport(tcp), TransportResult::Ok);
    DnsResolver resolver(client.stack.io(), DnsResolver::Settings{{dns.address()}, true, 16});
    ASSERT_EQ(resolver.start(), DnsResult::Ok);
    client.dum.attach(client.stack, &resolver);
    Answers answers(client);
    client.dum.addOutOfDialogHandler("OPTIONS", &answers);
    client.start();
    client.call([&] {
        SipMessage request = client.dum.makeOutOfDialogRequest(
            NameAddr(Uri::fromString("sip:server@sixfirst.test;transport=tcp")), client.dum.getMasterProfile(),
            "OPTIONS");
        ASSERT_EQ(client.dum.send(std::move(request)), DumResult::Ok);
    });
    ASSERT_TRUE(client.waitFor("onSuccess(200)")) << joined(client.events());
    EXPECT_EQ(client.events(), (std::vector<std::string>{"onSuccess(200)"}));
    client.stop();
}

// With nothing left to try, the local 503 is the request's answer.
TEST(SipDumFailover, theLastTargetsFailureIsTheAnswer)
{
    ManualClock clock;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket first(io);
    boost::asio::ip::tcp::socket second(io);
    TestDnsServer dns;
    std::uint16_t priority = 10;
    for (auto* refusing : {&first, &second}) {
        refusing->open(boost::asio::ip::tcp::v4());
        refusing->bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        dns.add("_sip._tcp.gone.test", kSrv,
                TestDnsServer::srv(priority, 0, refusing->local_endpoint().port(),
                                   "host" + std::to_string(priority) + ".gone.test"));
        priority += 10;
    }
    dns.add("host10.gone.test", kA, TestDnsServer::a("127.0.0.1"));
    dns.add("host20.gone.test", kA, TestDnsServer::a("127.0.0.1"));

    DumAgent client(clock, "client");
    TransportSettings tcp;
    tcp.type = TransportType::Tcp;
    ASSERT_EQ(client.stack.transports().addTransport(tcp), TransportResult::Ok);
    DnsResolver resolver(client.stack.io(), DnsResolver::Settings{{dns.address()}, false, 16});
    ASSERT_EQ(resolver.start(), DnsResult::Ok);
    client.dum.attach(client.stack, &resolver);
    Answers answers(client);
    client.dum.addOutOfDialogHandler("OPTIONS", &answers);
    client.start();
    client.call([&] {
        SipMessage request = client.dum.makeOutOfDialogRequest(
            NameAddr(Uri::fromString("sip:server@gone.test;transport=tcp")), client.dum.getMasterProfile(), "OPTIONS");
        ASSERT_EQ(client.dum.send(std::move(request)), DumResult::Ok);
    });
    ASSERT_TRUE(client.waitFor("onFailure(503)")) << joined(client.events());
    EXPECT_EQ(client.events(), (std::vector<std::string>{"onFailure(503)"}));
    client.stop();
}

} // namespace
} // namespace sip::test
