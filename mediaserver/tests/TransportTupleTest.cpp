#include "mediaserver/TransportTuple.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace Vantrel {
namespace {

using boost::asio::ip::make_address;

TransportTuple udp(const char* address, std::uint32_t port) {
    return TransportTuple(TransportType::UDP, make_address(address), port);
}

TransportTuple v6Scoped(const char* address, unsigned long scope, std::uint32_t port) {
    auto v6 = boost::asio::ip::make_address_v6(address);
    v6.scope_id(scope);
    return TransportTuple(TransportType::UDP, v6, port);
}

struct OrderCase {
    const char* name;
    TransportTuple lower;
    TransportTuple higher;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

class TransportTupleOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TransportTupleOrder, strictlyOrdered) {
    const auto& c = GetParam();
    EXPECT_TRUE(c.lower < c.higher);
    EXPECT_FALSE(c.higher < c.lower);
    EXPECT_NE(c.lower, c.higher);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTupleOrder,
    ::testing::Values(
        OrderCase{"numericNotTextOrder", udp("10.0.0.9", 1), udp("10.0.0.10", 1)},
        OrderCase{"v4BeforeV6", udp("255.255.255.255", 9), udp("::", 1)},
        OrderCase{"portLast", udp("10.0.0.1", 5), udp("10.0.0.1", 6)},
        OrderCase{"transportFirst", TransportTuple(TransportType::None, make_address("10.9.9.9"), 9),
                  udp("10.0.0.1", 1)},
        OrderCase{"scopeIdSeparates", v6Scoped("fe80::1", 1, 5), v6Scoped("fe80::1", 2, 5)},
        OrderCase{"v6Bytes", udp("2001:db8::1", 9), udp("2001:db8::2", 1)}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    TransportTuple tuple;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.name; }

class TransportTupleText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TransportTupleText, printsItsForm) {
    std::ostringstream out;
    out << GetParam().tuple;
    EXPECT_EQ(out.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTupleText,
    ::testing::Values(TextCase{"defaultTuple", TransportTuple(), "[None 0.0.0.0:0]"},
                      TextCase{"udpV4", udp("10.0.0.5", 40000), "[UDP 10.0.0.5:40000]"},
                      TextCase{"tcpV6", TransportTuple(TransportType::TCP, make_address("::1"), 5), "[TCP ::1:5]"},
                      TextCase{"tls", TransportTuple(TransportType::TLS, make_address("1.2.3.4"), 1),
                               "[TLS 1.2.3.4:1]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportTuple, equalityComparesScopeAndPort) {
    EXPECT_EQ(udp("10.0.0.1", 7), udp("10.0.0.1", 7));
    EXPECT_NE(v6Scoped("fe80::1", 1, 7), v6Scoped("fe80::1", 0, 7));
    EXPECT_TRUE(udp("10.0.0.1", 7).sameEndpoint(make_address("10.0.0.1"), 7));
    EXPECT_FALSE(udp("10.0.0.1", 7).sameEndpoint(make_address("::ffff:10.0.0.1"), 7));
}

} // namespace
} // namespace Vantrel
