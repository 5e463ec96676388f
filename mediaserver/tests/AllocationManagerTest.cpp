#include "RelayHarness.hpp"

#include <gtest/gtest.h>

#include "mediaserver/Logger.hpp"

#include <algorithm>
#include <mutex>
#include <array>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace Vantrel::test {
namespace {

TEST(AllocationManager, idsWrapAfterTheLastAndNeverUseZero) {
    RelayHarness relay;
    relay.manager->setIdCounters(AllocationManager::kMaxId - 1, AllocationManager::kMaxId);
    relay.manager->createStock(2, 0);
    std::map<std::uint32_t, AllocationInfo> out;
    relay.config.standardRelayBatch = 2;
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    std::vector<std::uint32_t> ids;
    for (const auto& [id, info] : out) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, static_cast<std::uint32_t>(AllocationManager::kMaxId)}));
    const auto allocation = relay.manager->findAllocation(1);
    ASSERT_NE(allocation, nullptr);
    // The channel counter wrapped too: the first channel built after it is 1.
    EXPECT_GT(allocation->rtpChannel1()->channelId(), 0);
    EXPECT_LE(allocation->rtcpChannel2()->channelId(), 8);
}

TEST(AllocationManager, wrappedCounterPassesOverIdsStillHeld) {
    // Page stock holds id 1 and a long call holds id 2 when the counter wraps: the next
    // allocation must get a fresh id, and every id an answer lists must be the one found.
    RelayHarness relay;
    relay.manager->createStock(0, 1);
    const auto call = relay.handOut();
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->id(), 2u);
    relay.manager->setIdCounters(AllocationManager::kMaxId, 0);

    std::map<std::uint32_t, AllocationInfo> out;
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::PageRelay));
    std::vector<std::uint32_t> ids;
    for (const auto& [id, info] : out) {
        ids.push_back(id);
        const auto found = relay.manager->findAllocation(id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(found->port1(), info.port1) << id;
        EXPECT_EQ(static_cast<std::int32_t>(found->relayType()), info.type) << id;
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(relay.manager->findAllocation(2), call) << "the long call keeps its id";
    EXPECT_EQ(relay.manager->inUseCount(), 3u);
}

TEST(AllocationManager, limitIsTestedOnceBeforeTheBatch) {
    RelayHarness relay;
    relay.manager->setMaxSessions(1);
    std::map<std::uint32_t, AllocationInfo> out;
    EXPECT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    EXPECT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay)) << "exactly at the limit still hands out";
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(relay.manager->getAllocations(out, RelayType::PageRelay));
    EXPECT_EQ(out.size(), 2u);
    for (const auto& [id, info] : out) {
        EXPECT_EQ(info.type, 1);
        EXPECT_EQ(info.port1 % 2, 0);
        EXPECT_EQ(info.port2, info.port1 + 2);
    }
}

TEST(AllocationManager, stockAllocationThatHeardTrafficIsRetiredNotHandedOut) {
    RelayHarness relay;
    relay.manager->createStock(2, 0);
    const auto stray = relay.manager->findInStock(1);
    ASSERT_NE(stray, nullptr);
    Phone phone;
    phone.sendTag(stray->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return stray->isActive(); }));
    EXPECT_EQ(relay.manager->findAllocation(1), nullptr) << "stock is never relayed";
    relay.config.standardRelayBatch = 2;  // the walk visits the whole pool, whatever its order
    std::map<std::uint32_t, AllocationInfo> out;
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->first, 2u);
    EXPECT_EQ(relay.manager->inUseCount(), 2u) << "the stray's allocation is retired to the in-use set";
}

/// Both pairs back in the pool. A pair comes back once its sockets have closed, which on
/// io_uring the serving I/O thread completes in its own time.
bool pairsBack(RelayHarness& relay, std::uint16_t port1, std::uint16_t port2) {
    return waitFor([&] {
        return relay.ports->state(1, port1) == PortsManager::State::Free &&
               relay.ports->state(1, port2) == PortsManager::State::Free;
    });
}

/// The relay's one stock allocation, hit on its side-1 RTP port by `stranger` and so
/// retired to the in-use set by the next hand-out, which hands nothing out.
void retireByStray(RelayHarness& relay, Phone& stranger, std::shared_ptr<Allocation>& stray) {
    relay.manager->createStock(1, 0);
    stray = relay.manager->findInStock(1);
    ASSERT_NE(stray, nullptr);
    stranger.sendTag(stray->port1(), 1);
    ASSERT_TRUE(waitFor([&] { return stray->isActive(); }));
    std::map<std::uint32_t, AllocationInfo> out;
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(relay.manager->inUseCount(), 1u);
}

TEST(AllocationManager, strayTrafficHoldsARetiredAllocationOnlyUntilItStops) {
    // A stranger's datagram into one port of a stock allocation: the PBX never learns
    // that allocation's id, so only the sweep can give its ports back.
    RelayHarness relay;
    relay.manager->setSessionLifeTime(1);
    Phone stranger;
    std::shared_ptr<Allocation> stray;
    ASSERT_NO_FATAL_FAILURE(retireByStray(relay, stranger, stray));
    const auto port1 = stray->port1();
    const auto port2 = stray->port2();

    relay.clock.advance(600);
    stranger.sendTag(port1, 2);
    const auto heard = relay.clock.nowMs();
    ASSERT_TRUE(waitFor([&] { return stray->rtpChannel1()->lastReceiveMs() == heard; }));
    relay.clock.advance(1000);
    relay.manager->sweep();
    EXPECT_EQ(relay.manager->inUseCount(), 1u) << "held while its source is heard within the lifetime";

    stray.reset();
    relay.clock.advance(1);
    relay.manager->sweep();
    EXPECT_EQ(relay.manager->inUseCount(), 0u);
    EXPECT_TRUE(pairsBack(relay, port1, port2));
    std::vector<std::uint32_t> dead;
    relay.manager->getDeadSessions(dead);
    EXPECT_TRUE(dead.empty()) << "the PBX never had it";
}

TEST(AllocationManager, strangerRefusedOnEveryPortCannotKeepAnEndedCallAlive) {
    // The call is over, but a stranger goes on sending to all four ports within the latch
    // guard: every datagram is refused, so none may hold the allocation and its ports.
    RelayHarness relay;
    relay.config.latchGuardMs = 60000;
    relay.manager->setSessionLifeTime(1);
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const auto id = allocation->id();
    const auto port1 = allocation->port1();
    const auto port2 = allocation->port2();
    const std::vector<std::uint16_t> ports{port1, static_cast<std::uint16_t>(port1 + 1), port2,
                                           static_cast<std::uint16_t>(port2 + 1)};
    const std::vector<UdpChannel*> channels{allocation->rtpChannel1().get(), allocation->rtcpChannel1().get(),
                                            allocation->rtpChannel2().get(), allocation->rtcpChannel2().get()};
    std::vector<Phone> parties(4);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        parties[i].sendTag(ports[i], 1);
    }
    const auto heard = relay.clock.nowMs();
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(channels.begin(), channels.end(), [&](auto* c) { return c->lastAcceptedMs() == heard; });
    }));

    Phone stranger;
    for (std::uint32_t round = 1; round <= 3; ++round) {
        relay.clock.advance(400);
        const auto now = relay.clock.nowMs();
        for (const auto port : ports) {
            stranger.sendTag(port, 100 + round);
        }
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(channels.begin(), channels.end(), [&](auto* c) { return c->lastReceiveMs() == now; });
        }));
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(channels.begin(), channels.end(), [](auto* c) { return c->droppedCount() == 3; });
    }));
    for (const auto* channel : channels) {
        EXPECT_EQ(channel->lastAcceptedMs(), heard);
    }

    allocation.reset();
    relay.manager->sweep();
    EXPECT_EQ(relay.manager->inUseCount(), 0u) << "1.2 s after the call's last accepted datagram";
    EXPECT_TRUE(pairsBack(relay, port1, port2));
    std::vector<std::uint32_t> dead;
    relay.manager->getDeadSessions(dead);
    EXPECT_EQ(dead, std::vector<std::uint32_t>{id});
}

TEST(AllocationManager, refusedStrayTrafficDoesNotHoldARetiredAllocation) {
    // One stray latches a stock allocation and stops; a second keeps sending within the
    // latch guard and is refused every time: the retired allocation goes all the same.
    RelayHarness relay;
    relay.config.latchGuardMs = 60000;
    relay.manager->setSessionLifeTime(1);
    Phone first;
    std::shared_ptr<Allocation> stray;
    ASSERT_NO_FATAL_FAILURE(retireByStray(relay, first, stray));
    const auto port1 = stray->port1();
    const auto port2 = stray->port2();

    Phone second;
    for (std::uint32_t round = 1; round <= 3; ++round) {
        relay.clock.advance(400);
        const auto now = relay.clock.nowMs();
        second.sendTag(port1, 100 + round);
        ASSERT_TRUE(waitFor([&] { return stray->rtpChannel1()->lastReceiveMs() == now; }));
    }
    ASSERT_TRUE(waitFor([&] { return stray->rtpChannel1()->droppedCount() == 3; }));
    EXPECT_EQ(stray->rtpChannel1()->peer().port(), first.port());

    stray.reset();
    relay.manager->sweep();
    EXPECT_EQ(relay.manager->inUseCount(), 0u);
    EXPECT_TRUE(pairsBack(relay, port1, port2));
}

TEST(AllocationManager, releaseAndDeadSessionsReportEachIdOnce) {
    RelayHarness relay;
    relay.manager->setSessionLifeTime(1);
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const auto id = allocation->id();
    Phone a;
    Phone aRtcp;
    a.sendTag(allocation->port1(), 1);
    aRtcp.sendTag(allocation->port1() + 1, 2);
    const auto heard = relay.clock.nowMs();
    ASSERT_TRUE(waitFor([&] {
        return allocation->rtpChannel1()->lastReceiveMs() == heard && allocation->rtcpChannel1()->lastReceiveMs() == heard;
    }));
    allocation.reset();
    relay.clock.advance(1001);
    relay.manager->sweep();
    std::vector<std::uint32_t> dead;
    relay.manager->getDeadSessions(dead);
    EXPECT_EQ(dead, std::vector<std::uint32_t>{id});
    relay.manager->getDeadSessions(dead);
    EXPECT_TRUE(dead.empty());
    relay.manager->releaseAllocations({id, id, 12345});
    EXPECT_EQ(relay.manager->inUseCount(), 0u);
}

TEST(AllocationManager, lookupsFromOtherThreadsFindTheRightAllocationWhileTheSetChanges) {
    // The I/O threads look allocations up while the RPC and sweep threads change the set;
    // a lookup must give the allocation asked for, or none once it has gone.
    RelayHarness relay(16);
    relay.manager->setSessionLifeTime(1);
    std::array<std::atomic<std::uint32_t>, 2> ids{};
    for (auto& id : ids) {
        const auto allocation = relay.handOut();
        ASSERT_NE(allocation, nullptr);
        id = allocation->id();
    }
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                for (const auto& slot : ids) {
                    const std::uint32_t id = slot;
                    const auto found = relay.manager->findAllocation(id);
                    if (found && found->id() != id) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto& slot = ids[static_cast<std::size_t>(round) % ids.size()];
        relay.manager->releaseAllocations({slot.load()});
        // A port given back may still be closing on its I/O thread, so a hand-out can fail.
        if (const auto allocation = relay.handOut()) {
            slot = allocation->id();
        }
        relay.manager->sweep();
        relay.manager->dropInactiveAllocations();
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(relay.manager->inUseCount(), 0u) << "no allocation carried media, so the reset dropped them all";
}

TEST(AllocationManager, keepAliveResetDropsOnlyAllocationsThatNeverCarriedMedia) {
    RelayHarness relay;
    auto quiet = relay.handOut();
    auto busy = relay.handOut();
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(busy, nullptr);
    Phone a;
    a.sendTag(busy->port2(), 1);
    ASSERT_TRUE(waitFor([&] { return busy->isActive(); }));
    relay.manager->dropInactiveAllocations();
    EXPECT_EQ(relay.manager->findAllocation(quiet->id()), nullptr);
    EXPECT_NE(relay.manager->findAllocation(busy->id()), nullptr);
    std::int32_t max = 0;
    std::int32_t active = 0;
    relay.manager->getSessionUsage(max, active);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(max, relay.config.maxSessions);
    std::vector<std::uint32_t> dead;
    relay.manager->getDeadSessions(dead);
    EXPECT_TRUE(dead.empty());
}

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

/// Last-receive ages of the four channels in ms before "now" (negative: ahead of it).
struct ExpiryCase {
    const char* name;
    std::int32_t lifeTimeSeconds;
    std::int64_t rtp1;
    std::int64_t rtcp1;
    std::int64_t rtp2;
    std::int64_t rtcp2;
    bool expired;
};

std::ostream& operator<<(std::ostream& out, const ExpiryCase& c) { return out << c.name; }

class Expiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(Expiry, sideSilentPastTheLifetimeEndsTheSession) {
    const auto& c = GetParam();
    RelayHarness relay;
    relay.manager->setSessionLifeTime(c.lifeTimeSeconds);
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const std::uint64_t now = 10'000'000;
    Phone phone;
    const std::pair<std::int64_t, std::shared_ptr<UdpChannel>> channels[] = {
        {c.rtp1, allocation->rtpChannel1()},
        {c.rtcp1, allocation->rtcpChannel1()},
        {c.rtp2, allocation->rtpChannel2()},
        {c.rtcp2, allocation->rtcpChannel2()}};
    for (const auto& [age, channel] : channels) {
        if (age == kNever) {
            continue;
        }
        relay.clock.set(static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - age));
        phone.sendTag(channel->localPort(), 1);
        ASSERT_TRUE(waitFor([&, ch = channel] { return ch->lastReceiveMs() == relay.clock.nowMs(); }));
    }
    relay.clock.set(now);
    EXPECT_EQ(allocation->isExpired(now, c.lifeTimeSeconds), c.expired);
    relay.manager->sweep();
    std::vector<std::uint32_t> dead;
    relay.manager->getDeadSessions(dead);
    EXPECT_EQ(dead.size(), c.expired ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expiry,
    ::testing::Values(ExpiryCase{"neverHeard", 300, kNever, kNever, kNever, kNever, false},
                      ExpiryCase{"side1OneMsPastTheLifetime", 300, 300'001, 300'001, kNever, kNever, true},
                      ExpiryCase{"side1ExactlyAtTheLifetime", 300, 300'000, 300'000, kNever, kNever, false},
                      ExpiryCase{"side1RtcpNeverHeard", 300, 3'600'000, kNever, kNever, kNever, false},
                      ExpiryCase{"side2ExpiresWhileSide1Talks", 300, 1, 1, 400'000, 300'500, true},
                      ExpiryCase{"oneChannelOfEachSideFresh", 300, 400'000, 5, 5, 400'000, false},
                      ExpiryCase{"zeroLifetimeOneMsLater", 0, 1, 2, kNever, kNever, true},
                      ExpiryCase{"zeroLifetimeSameMs", 0, 0, 3, kNever, kNever, false},
                      ExpiryCase{"negativeLifetimeNeverExpires", -5, 900'000, 900'000, kNever, kNever, false},
                      ExpiryCase{"receiveTimeAheadOfNow", 0, -50, 5, kNever, kNever, false}),
    [](const auto& info) { return std::string(info.param.name); });

/// What the test does before a given pass of the first-packet queue.
struct FirstPacketEvent {
    int beforePass;
    enum Kind { Request, Release, Answer, Repoint } kind;
};

struct FirstPacketCase {
    const char* name;
    std::vector<FirstPacketEvent> events;
    int passes;
    std::vector<int> sendPasses;
    std::size_t queuedAfter;
};

std::ostream& operator<<(std::ostream& out, const FirstPacketCase& c) { return out << c.name; }

class FirstPacketSchedule : public ::testing::TestWithParam<FirstPacketCase> {};

TEST_P(FirstPacketSchedule, sendsOnTheFixedPasses) {
    const auto& c = GetParam();
    RelayHarness relay;
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    const auto id = allocation->id();
    const auto& channel = allocation->rtpChannel1();
    Phone leg;
    Phone moved;
    std::uint16_t pointedAt = 0;  // the target of the last request or re-pointing, once re-pointed
    std::vector<int> sendPasses;
    for (int pass = 1; pass <= c.passes; ++pass) {
        for (const auto& event : c.events) {
            if (event.beforePass != pass) {
                continue;
            }
            switch (event.kind) {
            case FirstPacketEvent::Request:
                EXPECT_TRUE(relay.manager->sendFirstPacket(id, true, "127.0.0.1", leg.port()));
                pointedAt = pointedAt != 0 ? leg.port() : 0;
                break;
            case FirstPacketEvent::Release:
                relay.manager->releaseAllocations({id});
                break;
            case FirstPacketEvent::Answer:
                relay.clock.advance(1);
                leg.sendTag(allocation->port1(), 1);
                ASSERT_TRUE(waitFor([&] { return channel->lastReceiveMs() == relay.clock.nowMs(); }));
                break;
            case FirstPacketEvent::Repoint:
                EXPECT_TRUE(relay.manager->repoint(id, true, "127.0.0.1", moved.port()));
                pointedAt = moved.port();
                break;
            }
        }
        const auto before = channel->firstPacketsSent();
        relay.manager->processFirstPackets();
        if (channel->firstPacketsSent() != before) {
            sendPasses.push_back(pass);
        }
    }
    EXPECT_EQ(sendPasses, c.sendPasses);
    EXPECT_EQ(relay.manager->firstPacketQueueSize(), c.queuedAfter);
    if (pointedAt != 0) {
        EXPECT_EQ(channel->peer().port(), pointedAt) << "the last request or re-pointing names the peer";
        EXPECT_FALSE(moved.hasPending()) << "re-pointing sends nothing";
    }
}

using E = FirstPacketEvent;

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstPacketSchedule,
    ::testing::Values(
        FirstPacketCase{"fourSendsThenForgotten", {{1, E::Request}}, 20, {1, 6, 11, 16}, 0},
        FirstPacketCase{"stillQueuedBeforeItsTwentiethPass", {{1, E::Request}}, 19, {1, 6, 11, 16}, 1},
        FirstPacketCase{"repeatedRequestRestartsTheCount", {{1, E::Request}, {4, E::Request}}, 25, {1, 4, 9, 14, 19}, 0},
        FirstPacketCase{"releasedAllocationIsNotSentAgain", {{1, E::Request}, {2, E::Release}}, 6, {1}, 0},
        FirstPacketCase{"answeredPeerIsNotSentAgain", {{1, E::Request}, {2, E::Answer}}, 20, {1}, 0},
        FirstPacketCase{"repointedSideIsNotSentAgain", {{1, E::Request}, {2, E::Repoint}}, 20, {1}, 0},
        FirstPacketCase{"requestAfterARepointIsSent", {{1, E::Repoint}, {2, E::Request}}, 21, {2, 7, 12, 17}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstPacketQueue, requestForStockAllocationIsDroppedAtOnce) {
    RelayHarness relay;
    relay.manager->createStock(1, 0);
    EXPECT_TRUE(relay.manager->sendFirstPacket(1, true, "127.0.0.1", 9));
    EXPECT_EQ(relay.manager->firstPacketQueueSize(), 0u);
}

TEST(FirstPacketQueue, bothPortsOfOneAllocationQueueSeparately) {
    RelayHarness relay;
    auto allocation = relay.handOut();
    ASSERT_NE(allocation, nullptr);
    EXPECT_TRUE(relay.manager->sendFirstPacket(allocation->id(), true, "127.0.0.1", 9));
    EXPECT_TRUE(relay.manager->sendFirstPacket(allocation->id(), false, "127.0.0.1", 9));
    EXPECT_TRUE(relay.manager->sendFirstPacket(allocation->id(), false, "127.0.0.1", 11));
    EXPECT_EQ(relay.manager->firstPacketQueueSize(), 2u);
    relay.manager->processFirstPackets();
    EXPECT_EQ(allocation->rtpChannel1()->firstPacketsSent(), 1u);
    EXPECT_EQ(allocation->rtpChannel2()->firstPacketsSent(), 1u);
    EXPECT_EQ(allocation->rtpChannel2()->peer().port(), 11u) << "the newer request wins";
}

TEST(FirstPacketQueue, passHandlesAtMost101LiveRequests) {
    RelayHarness relay(160);
    relay.config.standardRelayBatch = 75;
    std::map<std::uint32_t, AllocationInfo> out;
    ASSERT_TRUE(relay.manager->getAllocations(out, RelayType::StandardRelay));
    ASSERT_EQ(out.size(), 75u);
    for (const auto& [id, info] : out) {
        EXPECT_TRUE(relay.manager->sendFirstPacket(id, true, "127.0.0.1", 9));
        EXPECT_TRUE(relay.manager->sendFirstPacket(id, false, "127.0.0.1", 9));
    }
    auto sent = [&] {
        std::uint32_t total = 0;
        for (const auto& [id, info] : out) {
            const auto allocation = relay.manager->findAllocation(id);
            total += allocation->rtpChannel1()->firstPacketsSent() + allocation->rtpChannel2()->firstPacketsSent();
        }
        return total;
    };
    relay.manager->processFirstPackets();
    EXPECT_EQ(sent(), 101u);
    relay.manager->processFirstPackets();
    EXPECT_EQ(sent(), 150u);
    EXPECT_EQ(relay.manager->firstPacketQueueSize(), 150u);
}

} // namespace
} // namespace Vantrel::test

namespace Vantrel::test {
namespace {

TEST(AllocationManager, aPairComesBackOnlyOnceItsSocketsHaveClosed) {
    // A socket can outlive its allocation (an I/O thread still serving it, an io_uring
    // receive not yet ended; here the test holds one). Its pair must not be offered again
    // meanwhile, or the next allocation gets a port it cannot bind.
    RelayHarness relay(3);
    auto released = relay.handOut();
    ASSERT_NE(released, nullptr);
    auto held = released->rtcpChannel1();
    const auto port1 = released->port1();
    const auto port2 = released->port2();
    relay.manager->releaseAllocations({released->id()});
    released.reset();
    ASSERT_TRUE(waitFor([&] { return relay.ports->state(1, port2) == PortsManager::State::Free; }))
        << "side 2's sockets have all closed";
    EXPECT_NE(relay.ports->state(1, port1), PortsManager::State::Free) << "a socket is still bound on side 1";

    const auto next = relay.handOut();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->port1(), port1);
    EXPECT_NE(next->port2(), port1);
    for (const auto* channel :
         {&next->rtpChannel1(), &next->rtcpChannel1(), &next->rtpChannel2(), &next->rtcpChannel2()}) {
        EXPECT_TRUE((*channel)->isBound()) << "port " << (*channel)->localPort();
        EXPECT_FALSE((*channel)->isClosed()) << "port " << (*channel)->localPort();
    }

    held.reset();
    EXPECT_TRUE(waitFor([&] { return relay.ports->state(1, port1) == PortsManager::State::Free; }))
        << "the pair comes back with its last socket";
}

TEST(AllocationManager, exhaustedPortPoolEndsEachBatchAndGivesSide1Back) {
    RelayHarness relay(1);  // one pair: side 1 fits, side 2 never does
    std::vector<std::string> warnings;
    std::mutex mutex;
    relay::Logger::instance().setSink([&](relay::LogLevel level, const std::string& line) {
        std::lock_guard lock(mutex);
        if (level == relay::LogLevel::Warn) {
            warnings.push_back(line);
        }
    });
    relay.manager->createStock(5, 5);
    relay::Logger::instance().setSink(nullptr);
    EXPECT_EQ(relay.manager->poolSize(RelayType::StandardRelay), 0u);
    EXPECT_EQ(relay.manager->poolSize(RelayType::PageRelay), 0u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Unable to allocate requested port.",
                                                 "Unable to allocate requested port."}));
    EXPECT_EQ(relay.ports->state(1, relay.config.portRangeMin), PortsManager::State::Free)
        << "the pair side 1 held returns when the allocation is dropped";
}

} // namespace
} // namespace Vantrel::test
