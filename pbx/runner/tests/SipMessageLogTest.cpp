#include "pbx/runner/SipMessageLog.hpp"

#include "sip/message/SipMessage.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace VantPBX {
namespace {

sip::Tuple tuple(const char* address, std::uint16_t port)
{
    sip::Tuple t;
    t.address = boost::asio::ip::make_address(address);
    t.port = port;
    return t;
}

TEST(PbxSipMessageLog, markersDirectionAndMessage)
{
    const std::string text = sipMessageLogText("INBOUND", tuple("192.0.2.1", 5060), tuple("192.0.2.2", 5070),
                                               "OPTIONS sip:a@b SIP/2.0\r\n\r\n");
    const std::string opening =
        "\r\n*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*v*\r\n";
    const std::string closing = "*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*^*";
    EXPECT_EQ(opening.size(), 81u);
    EXPECT_EQ(closing.size(), 77u);
    EXPECT_EQ(text, opening + "INBOUND: Src=UDP 192.0.2.1:5060, Dst=UDP 192.0.2.2:5070\r\n\r\nOPTIONS sip:a@b SIP/2.0\r\n\r\n" +
                        closing);
}

TEST(PbxSipMessageLog, everyDirectionWritesOneEntry)
{
    std::vector<std::string> written;
    const auto logger = sipMessageLogger([&](const std::string& line) { written.push_back(line); });
    logger.outboundRetransmit(tuple("192.0.2.1", 5060), tuple("192.0.2.2", 5070), "BYE sip:x SIP/2.0\r\n\r\n");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("OUTBOUND(retransmit): Src="), std::string::npos);
    EXPECT_NE(written[0].find("BYE sip:x SIP/2.0"), std::string::npos);
}

} // namespace
} // namespace VantPBX
