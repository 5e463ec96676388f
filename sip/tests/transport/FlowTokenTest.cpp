#include "sip/tests/support/TransportEndpoint.hpp"
#include "sip/transport/FlowToken.hpp"

#include <gtest/gtest.h>

#include <future>

namespace sip {
namespace {

class SipFlowTest : public test::TransportPathTest {};

// An edge proxy (b) records the flow a client (a) reached it on and later sends a request
// to that flow: it arrives over the client's own connection, and fails cleanly once the
// flow is gone.
TEST_P(SipFlowTest, requestToTheTokenGoesBackOverTheSameFlow)
{
    const bool reliable = isReliable(GetParam().type);
    test::Endpoint a;
    test::Endpoint b;
    const Tuple localA = a.open(settings());
    const Tuple localB = b.open(settings());
    std::promise<void> closed;
    b.loop().call([&] { b.manager().setClosedHandler([&closed](const Tuple&) { closed.set_value(); }); });

    ASSERT_EQ(a.send(test::options(localA, "z9hG4bKreg"), localB), TransportResult::Ok);
    const auto registered = b.next();
    ASSERT_TRUE(registered.has_value());

    // The Path/Record-Route URI survives its text form.
    const Uri route = b.manager().flowTokens().routeUri(registered->source, localB);
    EXPECT_TRUE(route.params.has("ob"));
    EXPECT_TRUE(route.params.has("lr"));
    Tuple flow;
    ASSERT_TRUE(b.manager().flowTokens().flowOf(Uri::fromString(route.toString()), flow)) << route.toString();
    EXPECT_TRUE(flow.sameAddress(registered->source));
    EXPECT_EQ(flow.connectionId, registered->source.connectionId);
    EXPECT_EQ(flow.transportId, localB.transportId);

    ASSERT_EQ(b.loop().call([&] { return b.manager().sendOnFlow(test::options(localB, "z9hG4bKback"), route.user); }),
              TransportResult::Ok);
    const auto back = a.next();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->msg.callId(), "call-z9hG4bKback");
    EXPECT_EQ(back->source.port, localB.port);
    if (reliable) {
        // Over the connection a opened, not a new one in either direction.
        EXPECT_EQ(a.loop().call([&] { return a.manager().connectionCount(); }), 1u);
        EXPECT_EQ(b.loop().call([&] { return b.manager().connectionCount(); }), 1u);
        // The client goes away: its flow fails, and no new connection is tried.
        EXPECT_EQ(a.loop().call([&] { return a.manager().removeTransport(localA.transportId); }), TransportResult::Ok);
        ASSERT_EQ(closed.get_future().wait_until(test::deadline()), std::future_status::ready);
        EXPECT_EQ(b.loop().call([&] { return b.manager().sendOnFlow(test::options(localB, "z9hG4bKgone"), route.user); }),
                  TransportResult::FlowFailed);
        EXPECT_EQ(b.loop().call([&] { return b.manager().connectionCount(); }), 0u);
    }
    // The transport the flow came in on is gone.
    EXPECT_EQ(b.loop().call([&] { return b.manager().removeTransport(localB.transportId); }), TransportResult::Ok);
    EXPECT_EQ(b.loop().call([&] { return b.manager().sendOnFlow(test::options(localB, "z9hG4bKnone"), route.user); }),
              TransportResult::FlowFailed);
}

INSTANTIATE_TEST_SUITE_P(Flows, SipFlowTest,
                         ::testing::Values(test::PathCase{TransportType::Udp, "127.0.0.1"},
                                           test::PathCase{TransportType::Udp, "::1"},
                                           test::PathCase{TransportType::Tcp, "127.0.0.1"},
                                           test::PathCase{TransportType::Tcp, "::1"},
                                           test::PathCase{TransportType::Tls, "127.0.0.1"}));

struct ForgeryCase {
    std::string name;
    std::string (*forge)(const std::string& token);
};
std::ostream& operator<<(std::ostream& os, const ForgeryCase& c) { return os << c.name; }
class SipFlowForgeryTest : public ::testing::TestWithParam<ForgeryCase> {};

std::string flipHex(std::string token, std::size_t at)
{
    token[at] = token[at] == '0' ? '1' : '0';
    return token;
}

TEST_P(SipFlowForgeryTest, changedOrForeignTokensAreRefused)
{
    const FlowTokens tokens(std::string(32, 'k'));
    Tuple flow;
    flow.address = boost::asio::ip::make_address("192.0.2.7");
    flow.port = 5070;
    flow.transport = TransportType::Tcp;
    flow.transportId = 3;
    flow.connectionId = 41;
    const std::string token = tokens.make(flow);
    Tuple parsed;
    ASSERT_TRUE(tokens.parse(token, parsed));
    EXPECT_TRUE(parsed.sameAddress(flow));
    EXPECT_EQ(parsed.connectionId, 41u);
    EXPECT_FALSE(tokens.parse(GetParam().forge(token), parsed)) << GetParam().forge(token);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc5626, SipFlowForgeryTest,
    ::testing::Values(
        ForgeryCase{"connection changed", [](const std::string& t) { return flipHex(t, 27); }},
        ForgeryCase{"address changed", [](const std::string& t) { return flipHex(t, 36); }},
        ForgeryCase{"mac changed", [](const std::string& t) { return flipHex(t, t.size() - 1); }},
        ForgeryCase{"truncated", [](const std::string& t) { return t.substr(0, t.size() - 2); }},
        ForgeryCase{"empty", [](const std::string&) { return std::string(); }},
        ForgeryCase{"not hex", [](const std::string& t) { return "zz" + t.substr(2); }},
        ForgeryCase{"other key", [](const std::string&) {
                        Tuple other;
                        other.address = boost::asio::ip::make_address("192.0.2.7");
                        return FlowTokens(std::string(32, 'x')).make(other);
                    }}));

} // namespace
} // namespace sip

namespace sip {
namespace {

struct StoredTupleCase {
    std::string name;
    Tuple tuple;
    bool existingOnly;
    std::size_t size;
};
std::ostream& operator<<(std::ostream& os, const StoredTupleCase& c) { return os << c.name; }
class SipStoredTupleTest : public ::testing::TestWithParam<StoredTupleCase> {};

TEST_P(SipStoredTupleTest, roundTripsInItsFixedSize)
{
    const auto& c = GetParam();
    const std::string bytes = c.tuple.toBytes(c.existingOnly);
    ASSERT_EQ(bytes.size(), c.size);
    Tuple back;
    bool existingOnly = !c.existingOnly;
    ASSERT_TRUE(Tuple::fromBytes(bytes, back, &existingOnly));
    EXPECT_EQ(back.address, c.tuple.address);
    EXPECT_EQ(back.port, c.tuple.port);
    EXPECT_EQ(back.transport, c.tuple.transport);
    EXPECT_EQ(back.transportId, c.tuple.transportId);
    EXPECT_EQ(back.connectionId, c.tuple.connectionId);
    EXPECT_EQ(existingOnly, c.existingOnly);
    // Cut or with the family bit flipped it is refused.
    EXPECT_FALSE(Tuple::fromBytes(std::string_view(bytes).substr(0, bytes.size() - 1), back));
    std::string flipped = bytes;
    flipped[8] = static_cast<char>(flipped[8] ^ 1);
    EXPECT_FALSE(Tuple::fromBytes(flipped, back));
}

INSTANTIATE_TEST_SUITE_P(
    Families, SipStoredTupleTest,
    ::testing::Values(
        StoredTupleCase{"udp4", Tuple{boost::asio::ip::make_address("192.0.2.1"), 5060, TransportType::Udp, 1, 0, {}, {}},
                        false, 16},
        StoredTupleCase{"tls4", Tuple{boost::asio::ip::make_address("10.1.2.3"), 5061, TransportType::Tls, 3, 77, {}, {}},
                        true, 16},
        StoredTupleCase{"wss6", Tuple{boost::asio::ip::make_address("2001:db8::7"), 443, TransportType::Wss, 2, 9, {}, {}},
                        true, 28}),
    [](const auto& info) { return info.param.name; });

TEST(SipStoredTuple, layoutIsLittleEndianWordsThenTheAddress)
{
    const Tuple tuple{boost::asio::ip::make_address("192.0.2.1"), 5060, TransportType::Tcp, 0x0102, 0x0a0b, {}, {}};
    const std::string bytes = tuple.toBytes(true);
    const std::string expected("\x0b\x0a\x00\x00"   // connection
                               "\x02\x01\x00\x00"   // transport id
                               "\x10\x02\xc4\x13"   // 16 | TCP (2) << 8 | 5060 << 16
                               "\xc0\x00\x02\x01",  // 192.0.2.1
                               16);
    EXPECT_EQ(bytes, expected);
    Tuple back;
    EXPECT_FALSE(Tuple::fromBytes(std::string(16, '\0'), back));   // transport code 0: unknown
}

} // namespace
} // namespace sip
