// STUN discovery from a real UDP SIP transport against coturn (Debian) in STUN-only mode.
#include "pbx/stun/StunDiscovery.hpp"
#include "pbx/stun/testing/Coturn.hpp"

#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sip/transport/Stun.hpp"
#include "sip/transport/TransportManager.hpp"
#include "sip/transport/UdpTransport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <thread>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using test::answersBinding;
using test::Coturn;

// The fixture's own fault: a port another program took between its choice and coturn's
// start was taken for coturn's, and every binding request then went unanswered.
TEST(CoturnFixture, aPortTakenByAnotherProgramIsLeftForAnother)
{
    Vantrel::test::TempDir dir("stun-coturn-clash");
    boost::asio::io_context io;
    boost::asio::ip::udp::socket squatter(io, boost::asio::ip::udp::endpoint(
                                                  boost::asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t taken = squatter.local_endpoint().port();
    int picks = 0;
    Coturn coturn(dir, [&] { return ++picks == 1 ? taken : Coturn::freeUdpPort(); });
    ASSERT_NE(coturn.port(), 0) << "turnserver (Debian package coturn) did not start; see " << dir.path();
    EXPECT_NE(coturn.port(), taken);
    EXPECT_TRUE(answersBinding(coturn.port(), 10s, [] { return false; }));
}

/// The stack side: one UDP SIP transport on 127.0.0.1 with its event loop on a thread.
class UdpSide {
public:
    UdpSide() : mGuard(mIo.get_executor()), mTransports(mIo)
    {
        sip::TransportSettings settings;
        settings.type = sip::TransportType::Udp;
        settings.address = "127.0.0.1";
        sip::Tuple opened;
        mResult = mTransports.addTransport(settings, &opened);
        mId = opened.transportId;
        mUdp = mTransports.udpTransport(mId);
        mThread = std::thread([this] { mIo.run(); });
    }
    ~UdpSide()
    {
        std::promise<void> closed;
        boost::asio::post(mIo, [&] {
            (void)mTransports.removeTransport(mId);
            closed.set_value();
        });
        closed.get_future().wait();
        mGuard.reset();
        mIo.stop();
        mThread.join();
    }
    [[nodiscard]] bool open() const { return mResult == sip::TransportResult::Ok && mUdp != nullptr; }
    [[nodiscard]] std::uint32_t id() const { return mId; }
    void send(const sip::Tuple& server)
    {
        boost::asio::post(mIo, [this, server] { (void)mUdp->sendStunRequest(server); });
    }
    [[nodiscard]] std::optional<sip::Tuple> mapped() const { return mUdp->mappedAddress(); }

private:
    boost::asio::io_context mIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard;
    sip::TransportManager mTransports;
    sip::TransportResult mResult = sip::TransportResult::NoTransport;
    std::uint32_t mId = 0;
    sip::UdpTransport* mUdp = nullptr;
    std::thread mThread;
};

enum class Server { Coturn, Silent };

struct CoturnCase {
    const char* name;
    std::vector<Server> servers;   // in order
    bool coturnIsFallback;
    bool found;
};
std::ostream& operator<<(std::ostream& os, const CoturnCase& c) { return os << c.name; }
class StunAgainstCoturn : public ::testing::TestWithParam<CoturnCase> {};

TEST_P(StunAgainstCoturn, mappedAddressOfTheTransportBecomesThePublicAddress)
{
    const auto& c = GetParam();
    Vantrel::test::TempDir dir("stun-coturn");
    Coturn coturn(dir);
    ASSERT_NE(coturn.port(), 0) << "turnserver (Debian package coturn) did not start; see " << dir.path();
    // A STUN server that never answers: a socket nobody reads, on another loopback address.
    boost::asio::io_context silentIo;
    boost::asio::ip::udp::socket silent(silentIo, boost::asio::ip::udp::endpoint(
                                                      boost::asio::ip::make_address("127.0.0.2"), 0));
    const int silentPort = silent.local_endpoint().port();

    UdpSide side;
    ASSERT_TRUE(side.open());
    StunDiscovery::Options options;
    options.skipLoopback = false;   // loopback is all a test has
    StunDiscovery discovery([&side](std::uint32_t, const sip::Tuple& server) { side.send(server); },
                            [&side](std::uint32_t) { return side.mapped(); }, options);
    std::atomic<int> ended{0};
    std::atomic<bool> found{false};
    discovery.setOnDiscoveryEnd([&](bool ok) {
        found = ok;
        ++ended;
        Vantrel::test::processWakeup().notify();
    });
    std::vector<std::pair<std::string, int>> servers;
    for (const Server server : c.servers)
        servers.emplace_back(server == Server::Coturn ? "127.0.0.1" : "127.0.0.2",
                             server == Server::Coturn ? coturn.port() : silentPort);
    ASSERT_EQ(discovery.configureStun(servers, c.coturnIsFallback ? "127.0.0.1" : ""), servers.size());
    ASSERT_TRUE(discovery.discoverStun({{side.id(), true}}));
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return ended.load() == 1; }, 60s));
    EXPECT_EQ(found.load(), c.found);
    // coturn reports the address it saw the request come from: the transport's own.
    EXPECT_EQ(discovery.publicAddress(), c.found ? "127.0.0.1" : "");
    if (c.found) {
        ASSERT_TRUE(side.mapped());
        EXPECT_EQ(side.mapped()->address.to_string(), "127.0.0.1");
        EXPECT_NE(side.mapped()->port, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StunAgainstCoturn,
    ::testing::Values(CoturnCase{"coturnAlone", {Server::Coturn}, false, true},
                      CoturnCase{"silentThenCoturn", {Server::Silent, Server::Coturn}, false, true},
                      CoturnCase{"coturnAsFallbackAfterASilentOne", {Server::Coturn, Server::Silent}, true, true},
                      CoturnCase{"silentAlone", {Server::Silent}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
