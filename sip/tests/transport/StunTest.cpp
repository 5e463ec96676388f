#include "sip/transport/Stun.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

struct StunCase {
    std::string address;
    std::uint16_t port;
};
std::ostream& operator<<(std::ostream& os, const StunCase& c) { return os << c.address << ":" << c.port; }
class SipStunTest : public ::testing::TestWithParam<StunCase> {};
INSTANTIATE_TEST_SUITE_P(Addresses, SipStunTest,
                         ::testing::Values(StunCase{"203.0.113.7", 5060}, StunCase{"0.0.0.1", 65535},
                                           StunCase{"2001:db8::1234", 40000}));
TEST_P(SipStunTest, responseCarriesTheMappedAddress)
{
    const std::string request = stun::bindingRequest("0123456789ab");
    ASSERT_TRUE(stun::isBindingRequest(request));
    const auto address = boost::asio::ip::make_address(GetParam().address);
    const std::string response = stun::bindingResponse(request, address, GetParam().port);
    EXPECT_FALSE(stun::isBindingRequest(response));
    boost::asio::ip::address mapped;
    std::uint16_t port = 0;
    ASSERT_TRUE(stun::mappedAddress(response, mapped, port));
    EXPECT_EQ(mapped, address);
    EXPECT_EQ(port, GetParam().port);
}

TEST(SipStun, truncatedAndForeignDataAreNotStun)
{
    const std::string request = stun::bindingRequest("0123456789ab");
    EXPECT_FALSE(stun::isStun(request.substr(0, 19)));
    EXPECT_FALSE(stun::isStun("OPTIONS sip:a@b SIP/2.0\r\n\r\n"));
    std::string response = stun::bindingResponse(request, boost::asio::ip::make_address("1.2.3.4"), 1);
    response[3] = static_cast<char>(200);   // length beyond the datagram
    boost::asio::ip::address mapped;
    std::uint16_t port = 0;
    EXPECT_FALSE(stun::mappedAddress(response, mapped, port));
}

} // namespace
} // namespace sip
