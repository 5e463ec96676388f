#include "RelayHarness.hpp"

#include "mediaserver/Logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vantrel::test {
namespace {

/// A running data path with one standard allocation handed out.
class StandardRelay : public ::testing::Test {
protected:
    void SetUp() override {
        allocation = relay.handOut();
        ASSERT_NE(allocation, nullptr);
    }
    RelayHarness relay;
    std::shared_ptr<Allocation> allocation;
};

TEST_F(StandardRelay, rtpAndRtcpCrossBetweenTheSidesOnceBothHaveSpoken) {
    Phone a;
    Phone b;
    // Nothing has been heard from side 1 yet: side 2's first datagram has nowhere to go.
    b.sendTag(allocation->port2(), 1);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel2()->undeliveredCount() == 1; }));
    a.sendTag(allocation->port1(), 2);
    EXPECT_EQ(b.receiveTag(), 2u);
    EXPECT_EQ(b.lastSourcePort(), allocation->port2());
    b.sendTag(allocation->port2(), 3);
    EXPECT_EQ(a.receiveTag(), 3u) << "side 2's first datagram must have been dropped, not queued";
    EXPECT_EQ(a.lastSourcePort(), allocation->port1());

    Phone aRtcp;
    Phone bRtcp;
    bRtcp.sendTag(allocation->port2() + 1, 4);
    ASSERT_TRUE(waitFor([&] { return allocation->rtcpChannel2()->undeliveredCount() == 1; }));
    aRtcp.sendTag(allocation->port1() + 1, 5);
    EXPECT_EQ(bRtcp.receiveTag(), 5u);
    EXPECT_EQ(bRtcp.lastSourcePort(), allocation->port2() + 1);
}

TEST(Relay, allocationInStockRelaysNothing) {
    RelayHarness relay;
    relay.manager->createStock(1, 0);
    ASSERT_EQ(relay.manager->poolSize(RelayType::StandardRelay), 1u);
    Phone a;
    Phone b;
    // Ports of the only stock allocation are the first two pairs of the range.
    const auto port1 = relay.config.portRangeMin;
    const auto port2 = static_cast<std::uint16_t>(port1 + 2);
    b.sendTag(port2, 1);
    a.sendTag(port1, 2);
    b.sendTag(port2, 3);
    EXPECT_FALSE(a.receiveTag(300).has_value());
}

/// One datagram sent to side 1's RTP port after the clock moved, or (`repoint`) the PBX
/// pointing side 1 at `source` instead.
struct LatchStep {
    std::uint64_t advanceMs;
    char source;      ///< 'A', 'B' (another host port) or 'C'
    char peerAfter;   ///< the source side 1 is latched to afterwards
    bool forwarded;   ///< side 2 receives it
    bool repoint = false;
};

struct LatchCase {
    const char* name;
    std::uint32_t guardMs;
    std::vector<LatchStep> steps;
};

std::ostream& operator<<(std::ostream& out, const LatchCase& c) { return out << c.name; }

class Latching : public ::testing::TestWithParam<LatchCase> {};

TEST_P(Latching, followsANewSourceOnlyWhenThePeerHasGoneQuiet) {
    const auto& c = GetParam();
    RelayHarness relay;
    relay.config.latchGuardMs = c.guardMs;
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const auto& side1 = allocation->rtpChannel1();
    Phone far;
    far.sendTag(allocation->port2(), 0);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel2()->undeliveredCount() == 1; }));

    std::map<char, Phone> sources;
    sources['A'];
    sources['B'];
    sources['C'];
    std::uint64_t drops = 0;
    std::uint32_t tag = 100;
    int index = 0;
    for (const auto& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + " from " + step.source);
        relay.clock.advance(step.advanceMs);
        const auto now = relay.clock.nowMs();
        if (step.repoint) {
            ASSERT_TRUE(allocation->repoint(true, "127.0.0.1", sources[step.source].port()));
        } else {
            sources[step.source].sendTag(allocation->port1(), ++tag);
            ASSERT_TRUE(waitFor([&] { return side1->lastReceiveMs() == now; }));
        }
        if (step.repoint) {
            // Side 2's media goes to the new remote at once.
            far.sendTag(allocation->port2(), ++tag);
            ASSERT_EQ(sources[step.source].receiveTag(), tag);
        } else if (step.forwarded) {
            // Datagrams leave side 2 in arrival order, so the next one seen is this one
            // only if every refused one before it was really dropped.
            ASSERT_EQ(far.receiveTag(), tag);
        } else {
            ++drops;
            ASSERT_TRUE(waitFor([&] { return side1->droppedCount() == drops; }));
        }
        const auto peer = side1->peer();
        EXPECT_EQ(peer.port(), sources[step.peerAfter].port());
    }
    EXPECT_FALSE(far.hasPending());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Latching,
    ::testing::Values(
        LatchCase{"firstSourceLatches", 1000, {{1, 'A', 'A', true}, {20, 'A', 'A', true}}},
        LatchCase{"spoofedSourceDuringLiveCallIsDropped",
                  1000,
                  {{1, 'A', 'A', true}, {20, 'B', 'A', false}, {20, 'A', 'A', true}, {20, 'B', 'A', false}}},
        LatchCase{"spooferNeverWinsWhileThePeerTalks",
                  1000,
                  {{1, 'A', 'A', true},
                   {600, 'B', 'A', false},
                   {300, 'A', 'A', true},
                   {900, 'B', 'A', false},
                   {99, 'A', 'A', true}}},
        LatchCase{"peerSilentJustUnderTheGuardKeepsTheChannel", 1000, {{1, 'A', 'A', true}, {999, 'B', 'A', false}}},
        LatchCase{"peerSilentForTheGuardHandsOver",
                  1000,
                  {{1, 'A', 'A', true}, {1000, 'B', 'B', true}, {20, 'A', 'B', false}}},
        LatchCase{"refusedDatagramsDoNotRefreshTheirSender",
                  1000,
                  {{1, 'A', 'A', true}, {500, 'B', 'A', false}, {500, 'C', 'C', true}, {500, 'B', 'C', false}}},
        LatchCase{"zeroGuardFollowsEverySource",
                  0,
                  {{1, 'A', 'A', true}, {1, 'B', 'B', true}, {1, 'A', 'A', true}, {1, 'C', 'C', true}}},
        // Music on hold: the holder (A) goes on sending while the server (B) replaces it.
        LatchCase{"repointedChannelRefusesTheSourceItLeft",
                  1000,
                  {{1, 'A', 'A', true},
                   {20, 'B', 'B', false, true},
                   {20, 'A', 'B', false},
                   {5000, 'A', 'B', false},
                   {20, 'B', 'B', true},
                   {20, 'A', 'B', false},
                   {20, 'B', 'B', true}}},
        LatchCase{"repointedPeerBehindNatAnswersFromAnotherPort",
                  1000,
                  {{1, 'A', 'A', true}, {20, 'B', 'B', false, true}, {20, 'A', 'B', false}, {20, 'C', 'C', true},
                   {20, 'A', 'C', false}}},
        LatchCase{"repointingBackHandsTheChannelToTheFirstSourceAtOnce",
                  1000,
                  {{1, 'A', 'A', true},
                   {20, 'B', 'B', false, true},
                   {20, 'B', 'B', true},
                   {20, 'A', 'A', false, true},
                   {20, 'B', 'A', false},
                   {20, 'A', 'A', true}}},
        LatchCase{"leftSourceStaysRefusedWhenTheNewPeerFallsSilent",
                  1000,
                  {{1, 'A', 'A', true},
                   {20, 'B', 'B', false, true},
                   {20, 'B', 'B', true},
                   {5000, 'A', 'B', false},
                   {20, 'C', 'C', true},
                   {5000, 'A', 'C', false}}},
        LatchCase{"secondRepointingKeepsTheFirstPartyRefused",
                  1000,
                  {{1, 'A', 'A', true},
                   {20, 'B', 'B', false, true},
                   {20, 'C', 'C', false, true},
                   {20, 'A', 'C', false},
                   {20, 'C', 'C', true}}},
        LatchCase{"repointingAtTheLatchedPeerChangesNothing",
                  1000,
                  {{1, 'A', 'A', true}, {20, 'A', 'A', false, true}, {20, 'B', 'A', false}, {20, 'A', 'A', true}}},
        LatchCase{"zeroGuardStillRefusesTheLeftSource",
                  0,
                  {{1, 'A', 'A', true}, {1, 'B', 'B', false, true}, {1, 'A', 'B', false}, {1, 'B', 'B', true},
                   {1, 'A', 'B', false}, {1, 'C', 'C', true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandardRelay, firstPacketPointsTheOtherSidesMediaAtTheSignalledAddress) {
    Phone legA;
    Phone legB;
    // The leg given port1 is told about through first_port = true.
    allocation->sendFirstPacket(true, "127.0.0.1", legA.port());
    auto packet = legA.receive();
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(packet->size(), 172u);
    EXPECT_EQ(legA.lastSourcePort(), allocation->port1());
    EXPECT_EQ((*packet)[0], 0x80);
    EXPECT_EQ((*packet)[1], 0x80);
    EXPECT_EQ((*packet)[8], 0x00);
    EXPECT_EQ((*packet)[9], 0x00);
    EXPECT_EQ((*packet)[10], 0x4E);
    EXPECT_EQ((*packet)[11], 0x0F);
    const unsigned seq = (*packet)[2] << 8 | (*packet)[3];
    const std::uint32_t ts = static_cast<std::uint32_t>((*packet)[4]) << 24 | (*packet)[5] << 16 | (*packet)[6] << 8 |
                             (*packet)[7];
    EXPECT_EQ(allocation->rtpChannel1()->lastReceiveMs(), 0u);

    allocation->sendFirstPacket(true, "127.0.0.1", legA.port());
    auto second = legA.receive();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(static_cast<unsigned>((*second)[2] << 8 | (*second)[3]), (seq + 1) & 0xFFFF);
    const std::uint32_t ts2 = static_cast<std::uint32_t>((*second)[4]) << 24 | (*second)[5] << 16 |
                              (*second)[6] << 8 | (*second)[7];
    EXPECT_EQ(ts2, ts + 160);

    // Side 2's media now reaches leg A before leg A has sent anything.
    legB.sendTag(allocation->port2(), 7);
    EXPECT_EQ(legA.receiveTag(), 7u);

    // Once leg A answers from the signalled address, a repeated request sends nothing.
    legA.sendTag(allocation->port1(), 8);
    EXPECT_EQ(legB.receiveTag(), 8u);
    const auto sent = allocation->rtpChannel1()->firstPacketsSent();
    allocation->sendFirstPacket(true, "127.0.0.1", legA.port());
    EXPECT_EQ(allocation->rtpChannel1()->firstPacketsSent(), sent);
}

TEST_F(StandardRelay, firstPacketPeerNeverHeardYieldsToTheRealSource) {
    Phone behindNat;
    Phone far;
    // Signalling names a port the phone does not send from (NAT): its real source takes over at once.
    allocation->sendFirstPacket(true, "127.0.0.1", 9);
    relay.clock.advance(1);
    behindNat.sendTag(allocation->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel1()->peer().port() == behindNat.port(); }));
    far.sendTag(allocation->port2(), 2);
    EXPECT_EQ(behindNat.receiveTag(), 2u);
}

TEST_F(StandardRelay, strangerWhoSendsBeforeTheSignalledPhoneCannotKeepTheChannel) {
    Phone legA;
    Phone legB;
    Phone stranger;
    allocation->sendFirstPacket(true, "127.0.0.1", legA.port());
    ASSERT_TRUE(legA.receive().has_value());
    // The stranger races leg A to the port: a peer never heard yields to it.
    stranger.sendTag(allocation->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel1()->peer().port() == stranger.port(); }));
    legB.sendTag(allocation->port2(), 2);
    EXPECT_EQ(stranger.receiveTag(), 2u);

    // Leg A speaks from the address signalling named: the channel is its own again at once,
    // although the stranger was heard within the guard time.
    legA.sendTag(allocation->port1(), 3);
    EXPECT_EQ(legB.receiveTag(), 3u);
    EXPECT_EQ(allocation->rtpChannel1()->peer().port(), legA.port());
    legB.sendTag(allocation->port2(), 4);
    EXPECT_EQ(legA.receiveTag(), 4u);
    stranger.sendTag(allocation->port1(), 5);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel1()->droppedCount() == 1; }));
    legB.sendTag(allocation->port2(), 6);
    EXPECT_EQ(legA.receiveTag(), 6u);
    EXPECT_FALSE(stranger.hasPending());
    EXPECT_FALSE(legB.hasPending()) << "the stranger's datagram must not reach side 2";
}

TEST_F(StandardRelay, destinationNoPhoneCanHaveSendsNothingAndPointsNowhere) {
    // Unreadable texts, and addresses no phone sends from: the unspecified address of a
    // hold offer ("c=IN IP4 0.0.0.0") reaches this host itself, a multicast group a network.
    Phone local;
    for (const char* address : {"", "not-an-address", "300.1.1.1", "0.0.0.0", "::", "::ffff:0.0.0.0", "224.0.0.1",
                                "ff02::1"}) {
        SCOPED_TRACE(address);
        allocation->sendFirstPacket(false, address, local.port());
        EXPECT_FALSE(allocation->repoint(true, address, local.port()));
    }
    EXPECT_EQ(allocation->rtpChannel2()->firstPacketsSent(), 0u);
    EXPECT_EQ(allocation->rtpChannel2()->peer(), TransportTuple());
    EXPECT_EQ(allocation->rtpChannel1()->peer(), TransportTuple());
    EXPECT_EQ(allocation->rtcpChannel1()->peer(), TransportTuple());
    EXPECT_FALSE(local.hasPending());
}

/// This host's address towards the outside (the one a default route leaves from), or
/// empty when it has none besides loopback.
std::optional<boost::asio::ip::address> hostAddress() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
    boost::system::error_code ec;
    // Connecting a UDP socket only picks a route and a source: nothing is sent.
    socket.connect(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 9), ec);
    if (ec) {
        return std::nullopt;
    }
    const auto address = socket.local_endpoint(ec).address();
    if (ec || address.is_loopback() || address.is_unspecified()) {
        return std::nullopt;
    }
    return address;
}

/// The first port of a pair of the relay's range that no allocation (nor the stock) holds;
/// 0 when none is left.
std::uint16_t unheldPortOfTheRange(RelayHarness& relay) {
    for (std::uint32_t port = relay.config.portRangeMin; port < relay.config.portRangeMax; port += 2) {
        const auto even = static_cast<std::uint16_t>(port);
        if (relay.ports->state(1, even) == PortsManager::State::Free &&
            relay.ports->state(1, static_cast<std::uint16_t>(even + 1)) == PortsManager::State::Free) {
            return even;
        }
    }
    return 0;
}

/// Marks the pair holding `port` as taken in the relay's pool, as an allocation would: the
/// pairs handed out on the way there are given back.
bool holdPairOf(RelayHarness& relay, std::uint16_t port) {
    const auto wanted = static_cast<std::uint16_t>(port - port % 2);
    std::vector<std::uint16_t> passed;
    bool held = false;
    const std::uint32_t pairs = (std::uint32_t{relay.config.portRangeMax} - relay.config.portRangeMin + 1) / 2;
    for (std::uint32_t i = 0; i < pairs && !held; ++i) {
        const std::uint16_t first = relay.ports->allocatePair(1);
        if (first == 0) {
            break;
        }
        held = first == wanted;
        if (!held) {
            passed.push_back(first);
        }
    }
    for (const auto first : passed) {
        relay.ports->freePort(1, first);
        relay.ports->freePort(1, static_cast<std::uint16_t>(first + 1));
    }
    return held;
}

TEST_F(StandardRelay, peerOnOneOfTheRelaysOwnPortsIsRefused) {
    // Pointed at each other's ports, two allocations would pass every datagram back and
    // forth for ever: no signalling may name a port of the relay's range on this host.
    auto other = relay.handOut();
    ASSERT_NE(other, nullptr);
    std::vector<std::string> addresses{"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"};
    if (const auto host = hostAddress()) {
        addresses.push_back(host->to_string());
    }
    const std::vector<std::uint16_t> ports{other->port1(), static_cast<std::uint16_t>(other->port2() + 1),
                                           allocation->port2()};
    for (const auto& address : addresses) {
        for (const auto port : ports) {
            SCOPED_TRACE(address + " port " + std::to_string(port));
            EXPECT_FALSE(relay.manager->sendFirstPacket(allocation->id(), true, address, port));
            allocation->sendFirstPacket(true, address, port);
            EXPECT_FALSE(allocation->repoint(false, address, port));
        }
    }
    EXPECT_EQ(relay.manager->firstPacketQueueSize(), 0u);
    EXPECT_EQ(allocation->rtpChannel1()->firstPacketsSent(), 0u);
    EXPECT_EQ(allocation->rtpChannel1()->peer(), TransportTuple());
    EXPECT_EQ(allocation->rtpChannel2()->peer(), TransportTuple());
    EXPECT_EQ(allocation->rtcpChannel2()->peer(), TransportTuple());
    EXPECT_EQ(other->rtpChannel1()->lastReceiveMs(), 0u);
    EXPECT_EQ(other->rtcpChannel2()->lastReceiveMs(), 0u);

    // Just outside the range, the same address is a phone like any other; so is a port of
    // the range that no allocation holds, which another program on this host may have bound.
    EXPECT_TRUE(allocation->repoint(false, "127.0.0.1", relay.config.portRangeMin - 1));
    const auto unheld = unheldPortOfTheRange(relay);
    ASSERT_NE(unheld, 0);
    EXPECT_TRUE(allocation->repoint(false, "127.0.0.1", unheld));
    EXPECT_TRUE(relay.manager->sendFirstPacket(allocation->id(), true, "127.0.0.1", unheld));
}

TEST_F(StandardRelay, datagramFromOneOfTheRelaysOwnPortsIsNeitherLatchedNorForwarded) {
    // A loop started some other way (a datagram from a port the relay holds): its source
    // never becomes a peer, whichever rule would let a new source in. The test's socket
    // stands in for the allocation that would hold the port.
    Phone far;
    far.sendTag(allocation->port2(), 1);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel2()->undeliveredCount() == 1; }));
    const auto ownPort = unheldPortOfTheRange(relay);
    ASSERT_NE(ownPort, 0);
    Phone own(ownPort);
    ASSERT_TRUE(holdPairOf(relay, ownPort));
    own.sendTag(allocation->port1(), 2);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel1()->droppedCount() == 1; }));
    EXPECT_EQ(allocation->rtpChannel1()->peer(), TransportTuple());
    EXPECT_EQ(allocation->rtpChannel1()->lastAcceptedMs(), 0u) << "a refused datagram is no activity";

    Phone phone;
    phone.sendTag(allocation->port1(), 3);
    EXPECT_EQ(far.receiveTag(), 3u) << "the datagram from the relay's own port must not have gone first";
    far.sendTag(allocation->port2(), 4);
    EXPECT_EQ(phone.receiveTag(), 4u);
    EXPECT_FALSE(own.hasPending());
}

std::vector<std::uint8_t> dtmf(std::uint8_t event, bool end) {
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[0] = 0x80;
    bytes[1] = 101;
    bytes[12] = event;
    bytes[13] = end ? 0x80 : 0x00;
    return bytes;
}

TEST(PageRelay, onlyTheTalkerIsHeardOnceSeveralPagersJoined) {
    RelayHarness relay;
    auto allocation = relay.handOut(RelayType::PageRelay);
    ASSERT_NE(allocation, nullptr);
    const auto& pager = allocation->rtpChannel1();
    Phone dest;
    Phone a;
    Phone b;
    dest.sendTag(allocation->port2(), 0);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel2()->pagePeerCount() == 1; }));

    a.sendTag(allocation->port1(), 1);
    EXPECT_EQ(dest.receiveTag(), 1u) << "a single pager is heard without any key";
    b.sendTag(allocation->port1(), 2);
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 1; }));
    a.sendTag(allocation->port1(), 3);
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 2; }));

    // Media from the dest side reaches every pager.
    dest.sendTag(allocation->port2(), 4);
    EXPECT_EQ(a.receiveTag(), 4u);
    EXPECT_EQ(b.receiveTag(), 4u);

    // A presses star: it becomes the talker; its own key press is relayed.
    a.send(allocation->port1(), dtmf(10, false));
    ASSERT_TRUE(dest.receive().has_value());
    a.send(allocation->port1(), dtmf(10, false));
    a.send(allocation->port1(), dtmf(10, true));
    ASSERT_TRUE(dest.receive().has_value());
    ASSERT_TRUE(dest.receive().has_value());
    EXPECT_EQ(pager->peer().port(), a.port());
    // B's star is refused while A talks, B's hash is ignored.
    b.send(allocation->port1(), dtmf(10, false));
    b.send(allocation->port1(), dtmf(11, false));
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 4; }));
    EXPECT_EQ(pager->peer().port(), a.port());
    a.sendTag(allocation->port1(), 5);
    EXPECT_EQ(dest.receiveTag(), 5u);
    // The event in progress is the channel's, not the sender's: B's key must end first.
    b.send(allocation->port1(), dtmf(11, true));
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 5; }));
    // A's hash ends its turn; that packet itself is no longer the talker's.
    a.send(allocation->port1(), dtmf(11, false));
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 6; }));
    EXPECT_EQ(pager->peer().port(), 0u);
    EXPECT_FALSE(dest.hasPending());
}

TEST(PageRelay, pagerSetIsBoundedAndForgetsSilentEndpoints) {
    RelayHarness relay;
    relay.config.maxPagePeers = 2;
    relay.config.pagePeerIdleMs = 5000;
    auto allocation = relay.handOut(RelayType::PageRelay);
    ASSERT_NE(allocation, nullptr);
    const auto& pager = allocation->rtpChannel1();
    Phone a;
    Phone b;
    Phone c;
    a.sendTag(allocation->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return pager->pagePeerCount() == 1; }));
    b.sendTag(allocation->port1(), 2);
    ASSERT_TRUE(waitFor([&] { return pager->pagePeerCount() == 2; }));
    c.sendTag(allocation->port1(), 3);
    ASSERT_TRUE(waitFor([&] { return pager->droppedCount() == 2; })) << "full set refuses a newcomer";
    EXPECT_EQ(pager->pagePeerCount(), 2u);

    relay.clock.advance(5001);
    c.sendTag(allocation->port1(), 4);
    ASSERT_TRUE(waitFor([&] { return pager->lastReceiveMs() == relay.clock.nowMs(); }));
    ASSERT_TRUE(waitFor([&] { return pager->pagePeerCount() == 1; })) << "silent pagers are forgotten";
}

TEST(PageRelay, destSideFollowsANewSourceOnlyAfterTheGuard) {
    RelayHarness relay;
    auto allocation = relay.handOut(RelayType::PageRelay);
    ASSERT_NE(allocation, nullptr);
    const auto& dest = allocation->rtpChannel2();
    Phone first;
    Phone second;
    first.sendTag(allocation->port2(), 1);
    ASSERT_TRUE(waitFor([&] { return dest->pagePeerCount() == 1; }));
    relay.clock.advance(10);
    second.sendTag(allocation->port2(), 2);
    ASSERT_TRUE(waitFor([&] { return dest->droppedCount() == 1; }));
    relay.clock.advance(1000);
    second.sendTag(allocation->port2(), 3);
    ASSERT_TRUE(waitFor([&] { return dest->lastReceiveMs() == relay.clock.nowMs(); }));
    Phone pager;
    pager.sendTag(allocation->port1(), 4);
    EXPECT_EQ(second.receiveTag(), 4u);
}

TEST_F(StandardRelay, unknownChannelIdIsReportedAndRefused) {
    std::vector<std::string> lines;
    std::mutex mutex;
    relay::Logger::instance().setSink([&](relay::LogLevel, const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    PacketBuffer buffer;
    EXPECT_FALSE(allocation->relay(-5, &buffer));
    relay::Logger::instance().setSink(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("from channel: -5channel1 = "), std::string::npos) << lines.back();
}

TEST_F(StandardRelay, oversizedDatagramIsRefusedNotCutShort) {
    Phone a;
    Phone b;
    a.sendTag(allocation->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return allocation->rtpChannel1()->peer().port() == a.port(); }));
    std::vector<std::uint8_t> big(PacketBuffer::kCapacity + 1, 0x55);
    b.send(allocation->port2(), big);
    std::vector<std::uint8_t> exact(PacketBuffer::kCapacity, 0x66);
    b.send(allocation->port2(), exact);
    auto got = a.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), PacketBuffer::kCapacity);
    EXPECT_EQ((*got)[0], 0x66);
}

} // namespace
} // namespace Vantrel::test
