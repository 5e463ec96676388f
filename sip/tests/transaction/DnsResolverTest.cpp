#include "sip/tests/support/IoLoop.hpp"
#include "sip/tests/support/TestDnsServer.hpp"
#include "sip/transaction/DnsResolver.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <future>
#include <map>

namespace sip {
namespace {

namespace asio = boost::asio;

using test::TestDnsServer;
using test::kA;
using test::kSrv;
using test::kNaptr;

struct ResolveCase {
    std::string uri;
    std::vector<std::string> expected;   // "TCP 127.0.0.2:5070"
};
std::ostream& operator<<(std::ostream& os, const ResolveCase& c) { return os << c.uri; }

class SipDnsResolverTest : public ::testing::TestWithParam<ResolveCase> {
protected:
    static void SetUpTestSuite()
    {
        sServer = std::make_unique<TestDnsServer>();
        using S = TestDnsServer;
        // NAPTR prefers TCP over UDP; TCP SRV has two priorities.
        sServer->add("naptr.test", kNaptr, S::naptr(20, 10, "SIP+D2U", "_sip._udp.naptr.test"));
        sServer->add("naptr.test", kNaptr, S::naptr(10, 10, "SIP+D2T", "_sip._tcp.naptr.test"));
        sServer->add("_sip._tcp.naptr.test", kSrv, S::srv(20, 0, 5080, "b.naptr.test"));
        sServer->add("_sip._tcp.naptr.test", kSrv, S::srv(10, 0, 5070, "a.naptr.test"));
        sServer->add("_sip._udp.naptr.test", kSrv, S::srv(10, 0, 5090, "a.naptr.test"));
        sServer->add("a.naptr.test", kA, S::a("127.0.0.2"));
        sServer->add("b.naptr.test", kA, S::a("127.0.0.3"));
        // No NAPTR, SRV for UDP only.
        sServer->add("srv.test", kA, S::a("127.0.0.9"));
        sServer->add("_sip._udp.srv.test", kSrv, S::srv(1, 0, 5062, "host.srv.test"));
        sServer->add("host.srv.test", kA, S::a("127.0.0.4"));
        sServer->add("_sips._tcp.srv.test", kSrv, S::srv(1, 0, 5063, "host.srv.test"));
        // Neither: plain A.
        sServer->add("plain.test", kA, S::a("127.0.0.5"));
    }
    static void TearDownTestSuite() { sServer.reset(); }
    static std::unique_ptr<TestDnsServer> sServer;
};
std::unique_ptr<TestDnsServer> SipDnsResolverTest::sServer;

TEST_P(SipDnsResolverTest, selectsTargetsAsRfc3263Says)
{
    test::IoLoop loop;
    SequenceRandom random;
    DnsResolver resolver(loop.io(), DnsResolver::Settings{{sServer->address()}, false, 16}, random);
    ASSERT_EQ(resolver.start(), DnsResult::Ok);
    std::promise<std::vector<Tuple>> promise;
    ASSERT_EQ(resolver.resolve(Uri::fromString(GetParam().uri),
                               [&](std::vector<Tuple> targets) { promise.set_value(std::move(targets)); }),
              DnsResult::Ok);
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_until(test::deadline()), std::future_status::ready);
    std::vector<std::string> got;
    const Uri uri = Uri::fromString(GetParam().uri);
    boost::system::error_code ec;
    (void)asio::ip::make_address(uri.host.size() > 2 && uri.host[0] == '[' ? uri.host.substr(1, uri.host.size() - 2) : uri.host, ec);
    for (const auto& t : future.get()) {
        got.push_back(t.toString());
        // The server must prove the URI's domain, not the SRV target's (RFC 5922).
        EXPECT_EQ(t.serverName, ec ? uri.host : std::string());
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SipDnsResolverTest,
    ::testing::Values(ResolveCase{"sip:user@naptr.test", {"TCP 127.0.0.2:5070", "TCP 127.0.0.3:5080", "UDP 127.0.0.2:5090"}},
                      ResolveCase{"sip:user@naptr.test;transport=udp", {"UDP 127.0.0.2:5090"}},
                      ResolveCase{"sip:user@srv.test", {"UDP 127.0.0.4:5062", "TLS 127.0.0.4:5063"}},
                      ResolveCase{"sips:user@srv.test", {"TLS 127.0.0.4:5063"}},
                      ResolveCase{"sip:user@srv.test:5099", {"UDP 127.0.0.9:5099"}},
                      ResolveCase{"sip:user@plain.test", {"UDP 127.0.0.5:5060"}},
                      ResolveCase{"sip:user@plain.test;transport=tcp", {"TCP 127.0.0.5:5060"}},
                      ResolveCase{"sip:192.0.2.7", {"UDP 192.0.2.7:5060"}},
                      ResolveCase{"sips:[2001:db8::1]", {"TLS [2001:db8::1]:5061"}},
                      ResolveCase{"sip:x@nowhere.test", {}},
                      ResolveCase{"sip:x@plain.test;transport=sctp", {}},
                      ResolveCase{"tel:+15551234", {}}));

struct SrvOrderCase {
    std::string name;
    std::vector<DnsResolver::Srv> records;
    std::vector<std::uint16_t> portOrder;
};
std::ostream& operator<<(std::ostream& os, const SrvOrderCase& c) { return os << c.name; }
class SipSrvOrderTest : public ::testing::TestWithParam<SrvOrderCase> {};
TEST_P(SipSrvOrderTest, ordersByPriorityThenWeight)
{
    SequenceRandom random(0);   // the first pick is 0: the first record with a running sum >= 0
    std::vector<std::uint16_t> ports;
    for (const auto& s : DnsResolver::orderSrv(GetParam().records, random))
        ports.push_back(s.port);
    EXPECT_EQ(ports, GetParam().portOrder);
}
INSTANTIATE_TEST_SUITE_P(
    Rfc2782, SipSrvOrderTest,
    ::testing::Values(SrvOrderCase{"priorityFirst", {{20, 100, 1, "a"}, {10, 0, 2, "b"}, {30, 5, 3, "c"}}, {2, 1, 3}},
                      SrvOrderCase{"zeroWeightFirstForPickZero", {{10, 50, 1, "a"}, {10, 0, 2, "b"}}, {2, 1}},
                      SrvOrderCase{"empty", {}, {}}));

/// Resolves on a resolver and waits for the answer, as "TCP 127.0.0.2:5070" texts.
std::vector<std::string> resolveNow(DnsResolver& resolver, const std::string& uri)
{
    std::promise<std::vector<Tuple>> promise;
    EXPECT_EQ(resolver.resolve(Uri::fromString(uri), [&](std::vector<Tuple> targets) { promise.set_value(std::move(targets)); }),
              DnsResult::Ok);
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_until(test::deadline()), std::future_status::ready);
    std::vector<std::string> out;
    for (const auto& t : future.get())
        out.push_back(t.toString());
    return out;
}

// Answers are kept for their TTL (60 s in the test zone) and asked again after it; a
// target marked failed goes last until its mark runs out (RFC 3263 section 4.3).
TEST_F(SipDnsResolverTest, cachesForTheTtlAndPutsFailedTargetsLast)
{
    test::IoLoop loop;
    SequenceRandom random;
    ManualClock clock;
    DnsResolver resolver(loop.io(), DnsResolver::Settings{{sServer->address()}, false, 16}, random, clock);
    ASSERT_EQ(resolver.start(), DnsResult::Ok);
    const std::vector<std::string> all{"TCP 127.0.0.2:5070", "TCP 127.0.0.3:5080", "UDP 127.0.0.2:5090"};
    const int before = sServer->queries();
    EXPECT_EQ(resolveNow(resolver, "sip:user@naptr.test"), all);
    const int asked = sServer->queries() - before;
    EXPECT_GT(asked, 0);
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(resolveNow(resolver, "sip:other@NAPTR.test"), all);
    EXPECT_EQ(sServer->queries() - before, asked);   // from the cache
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(resolveNow(resolver, "sip:user@naptr.test"), all);
    EXPECT_EQ(sServer->queries() - before, 2 * asked);   // the TTL ran out

    Tuple failed;
    failed.address = asio::ip::make_address("127.0.0.2");
    failed.port = 5070;
    failed.transport = TransportType::Tcp;
    resolver.markFailed(failed, std::chrono::seconds(30));
    EXPECT_EQ(resolveNow(resolver, "sip:user@naptr.test"),
              (std::vector<std::string>{"TCP 127.0.0.3:5080", "UDP 127.0.0.2:5090", "TCP 127.0.0.2:5070"}));
    clock.advance(std::chrono::seconds(31));
    EXPECT_EQ(resolveNow(resolver, "sip:user@naptr.test"), all);

    // Nothing found is kept too, for the negative time.
    const int beforeMissing = sServer->queries();
    EXPECT_TRUE(resolveNow(resolver, "sip:x@nowhere.test").empty());
    const int missingAsked = sServer->queries() - beforeMissing;
    EXPECT_TRUE(resolveNow(resolver, "sip:x@nowhere.test").empty());
    EXPECT_EQ(sServer->queries() - beforeMissing, missingAsked);
}

TEST(SipDnsResolver, refusesBadServerText)
{
    test::IoLoop loop;
    DnsResolver resolver(loop.io(), DnsResolver::Settings{{"not an address"}, false, 4});
    EXPECT_EQ(resolver.start(), DnsResult::BadServer);
}

} // namespace
} // namespace sip
