#include "sip/tests/support/IoLoop.hpp"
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

/// A small authoritative DNS server on loopback for the zone under test: NAPTR, SRV and
/// A records from a table; any other name is NXDOMAIN.
class TestDnsServer {
public:
    struct Record {
        std::uint16_t type;
        std::string rdata;   // wire format
    };

    TestDnsServer() : mSocket(mIo, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        mThread = std::thread([this] { serve(); });
    }
    ~TestDnsServer()
    {
        mStop = true;
        mThread.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(mSocket.local_endpoint().port()); }
    void add(const std::string& name, std::uint16_t type, std::string rdata) { mZone[name].push_back({type, std::move(rdata)}); }
    /// Queries answered so far.
    int queries() const { return mQueries.load(); }

    static std::string labels(const std::string& name)
    {
        std::string out;
        std::size_t start = 0;
        while (start < name.size()) {
            const auto dot = std::min(name.find('.', start), name.size());
            out += static_cast<char>(dot - start);
            out += name.substr(start, dot - start);
            start = dot + 1;
        }
        return out + '\0';
    }
    static std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
    static std::string srv(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target)
    {
        return u16(priority) + u16(weight) + u16(port) + labels(target);
    }
    static std::string a(const std::string& dotted)
    {
        const auto bytes = asio::ip::make_address_v4(dotted).to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string naptr(std::uint16_t order, std::uint16_t preference, const std::string& service,
                             const std::string& replacement)
    {
        return u16(order) + u16(preference) + std::string(1, '\1') + "s" + std::string(1, static_cast<char>(service.size())) +
               service + std::string(1, '\0') + labels(replacement);
    }

private:
    void serve()
    {
        std::array<char, 512> buffer{};
        asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        while (!mStop) {
            // Waiting with a short poll lets the thread see mStop: closing a socket does not
            // wake a blocked receive.
            pollfd pfd{mSocket.native_handle(), POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const std::size_t n = mSocket.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec)
                continue;
            const std::string query(buffer.data(), n);
            ++mQueries;
            // Question: name labels from offset 12, then type and class.
            std::string name;
            std::size_t at = 12;
            while (at < query.size() && query[at] != 0) {
                const auto length = static_cast<unsigned char>(query[at]);
                name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
                at += 1 + length;
            }
            const std::size_t questionEnd = at + 5;
            if (questionEnd > query.size())
                continue;
            const auto type = static_cast<std::uint16_t>((static_cast<unsigned char>(query[at + 1]) << 8) |
                                                         static_cast<unsigned char>(query[at + 2]));
            std::vector<const Record*> answers;
            const auto it = mZone.find(name);
            if (it != mZone.end())
                for (const auto& r : it->second)
                    if (r.type == type)
                        answers.push_back(&r);
            std::string reply = query.substr(0, 2);
            reply += u16(it == mZone.end() ? 0x8583 : 0x8580);   // response, authoritative, NXDOMAIN or not
            reply += u16(1) + u16(static_cast<std::uint16_t>(answers.size())) + u16(0) + u16(0);
            reply += query.substr(12, questionEnd - 12);
            for (const Record* r : answers)
                reply += u16(0xc00c) + u16(r->type) + u16(1) + u16(0) + u16(60) +
                         u16(static_cast<std::uint16_t>(r->rdata.size())) + r->rdata;
            mSocket.send_to(asio::buffer(reply), from, 0, ec);
        }
    }

    asio::io_context mIo;
    asio::ip::udp::socket mSocket;
    std::map<std::string, std::vector<Record>> mZone;
    std::atomic<bool> mStop{false};
    std::atomic<int> mQueries{0};
    std::thread mThread;
};

constexpr std::uint16_t kA = 1;
constexpr std::uint16_t kSrv = 33;
constexpr std::uint16_t kNaptr = 35;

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
