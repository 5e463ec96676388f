// The media ports of an outgoing call of an account with a STUN server: bound through a
// binding from the call's own sockets, so the offer SIPp receives names the address and
// port coturn saw; a server that never answers, or a name that does not resolve, still
// gives a call, on local ports.
#include "sipua/api/VantrelExports.hpp"

#include "HostOnLoopback.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "pbx/stun/testing/Coturn.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

// The instance lives on a second loopback address: a mapped address (coturn sees the
// calls' requests come from 127.0.0.1) is then told apart from the local one.
constexpr const char* kInstanceIp = "127.0.0.2";
constexpr const char* kStunIp = "127.0.0.1";

enum class Server { Coturn, Silent, Unresolvable };

struct StunCase {
    const char* name;
    Server server;
    const char* offeredAddress;
};
std::ostream& operator<<(std::ostream& os, const StunCase& c) { return os << c.name; }

class MediaStunHost : public test::HostOnLoopback, public ::testing::WithParamInterface<StunCase> {
protected:
    MediaStunHost() { mLocalIp = kInstanceIp; }

    test::TempDir mFolder{"media-stun"};
};

TEST_P(MediaStunHost, theOfferNamesTheMappedPortsOrLocalOnes)
{
    const auto& c = GetParam();
    boost::asio::io_context io;
    // A server that reads nothing: its socket keeps the requests for the test to count.
    boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address(kStunIp), 0});
    std::unique_ptr<VantPBX::test::Coturn> coturn;
    std::string server = kStunIp;
    int serverPort = silent.local_endpoint().port();
    if (c.server == Server::Coturn) {
        coturn = std::make_unique<VantPBX::test::Coturn>(mFolder);
        ASSERT_NE(coturn->port(), 0) << "turnserver (Debian package coturn) did not start; see " << mFolder.path();
        serverPort = coturn->port();
    } else if (c.server == Server::Unresolvable) {
        server = "stun.invalid";
    }

    ASSERT_EQ(Vantrel_addAudioCodec(mHost.handle(), 0), 0);
    const int userId = Vantrel_setUser(mHost.handle(), "service", "Service", "service", "pw", "", "", "", 0,
                                       server.c_str(), serverPort, "", 0);
    ASSERT_GT(userId, 0);
    const std::string offerFile = mFolder.file("offer.sdp");
    const std::uint16_t sippPort = sip::test::freePort();
    sip::test::Sipp peer({"-sf", std::string(VT_SOURCE_DIR) + "/sipua/callmanager/tests/data/sipp/called_offer_kept.xml",
                          "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-key",
                          "offer_file", offerFile, "-timeout", "60", "-timeout_error"});
    const std::string target = "callee@127.0.0.1:" + std::to_string(sippPort);
    ASSERT_GT(Vantrel_call(mHost.handle(), userId, target.c_str(), true, false, "", ""), 0);
    ASSERT_TRUE(test::waitFor([&] { return !test::readFile(offerFile).empty(); }, 60s)) << peer.output();
    EXPECT_EQ(peer.wait(), 0) << peer.output();

    const std::string offer = test::readFile(offerFile);
    std::smatch connection;
    ASSERT_TRUE(std::regex_search(offer, connection, std::regex("c=IN IP4 ([0-9.]+)"))) << offer;
    EXPECT_EQ(connection[1], c.offeredAddress) << offer;
    std::smatch media;
    ASSERT_TRUE(std::regex_search(offer, media, std::regex("m=audio ([0-9]+) RTP/AVP"))) << offer;
    const int offeredPort = std::stoi(media[1]);
    EXPECT_GT(offeredPort, 0) << offer;
    EXPECT_EQ(offeredPort % 2, 0) << offer;

    if (c.server == Server::Silent) {
        // Three pairs were asked for, each from its own RTP port and more than once; the
        // call then took a further pair, not one of those.
        std::map<std::uint16_t, int> requestsPerPort;
        for (;;) {
            pollfd ready{silent.native_handle(), POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0)
                break;
            std::array<char, 1500> datagram{};
            boost::asio::ip::udp::endpoint from;
            const std::size_t length = silent.receive_from(boost::asio::buffer(datagram), from);
            if (sip::stun::isBindingRequest(std::string_view(datagram.data(), length)))
                ++requestsPerPort[from.port()];
        }
        ASSERT_EQ(requestsPerPort.size(), 3U);
        for (const auto& [port, requests] : requestsPerPort) {
            EXPECT_EQ(requests, 4) << port;
            EXPECT_NE(port, offeredPort);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MediaStunHost,
                         ::testing::Values(StunCase{"coturnMapsThePair", Server::Coturn, kStunIp},
                                           StunCase{"silentServerLeavesLocalPorts", Server::Silent, kInstanceIp},
                                           StunCase{"unresolvableServerLeavesLocalPorts", Server::Unresolvable,
                                                    kInstanceIp}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
