#include "sip/transaction/CompletedStore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sip {
namespace {

const SteadyTime kStart{Millis(1'000'000)};

std::string keyOf(std::size_t i) { return "z9hG4bK" + std::to_string(i) + "|127.0.0.1:5060|OPTIONS"; }
std::string answerOf(std::size_t i)
{
    return "SIP/2.0 200 OK\r\nCSeq: " + std::to_string(i) + " OPTIONS\r\n" + std::string(600, 'x');
}
Tuple peerOf(std::size_t i)
{
    return Tuple{boost::asio::ip::make_address(i % 2 ? "::1" : "127.0.0.1"), static_cast<std::uint16_t>(5000 + i % 1000),
                 TransportType::Udp, 3, 0, {}, {}};
}

TEST(SipCompletedStore, recordsAcrossManyChunksAreFoundAndExpireOldestFirst)
{
    CompletedStore store;
    constexpr std::size_t kCount = 5000;   // about 3 MB of answers: several chunks
    for (int round = 0; round < 2; ++round) {   // the second round reuses the emptied chunks
        const TransactionId base = static_cast<TransactionId>(round) * kCount;
        for (std::size_t i = 0; i < kCount; ++i)
            store.add(keyOf(base + i), base + i, answerOf(base + i), peerOf(i), kStart + Millis(i));
        ASSERT_EQ(store.size(), kCount);
        for (std::size_t i = 0; i < kCount; i += 7) {
            const auto found = store.find(keyOf(base + i));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(found->id, base + i);
            EXPECT_EQ(found->bytes, answerOf(base + i));
            EXPECT_EQ(found->peer.address, peerOf(i).address);
            EXPECT_EQ(found->peer.port, peerOf(i).port);
            EXPECT_EQ(found->peer.transportId, 3u);
        }
        std::vector<TransactionId> expired;
        store.expire(kStart + Millis(kCount / 2 - 1), [&](TransactionId id) { expired.push_back(id); });
        ASSERT_EQ(expired.size(), kCount / 2);
        for (std::size_t i = 0; i < expired.size(); ++i)
            ASSERT_EQ(expired[i], base + i);
        EXPECT_FALSE(store.find(keyOf(base)));
        EXPECT_FALSE(store.contains(base + kCount / 2 - 1));
        EXPECT_TRUE(store.contains(base + kCount / 2));
        ASSERT_TRUE(store.find(keyOf(base + kCount - 1)));
        EXPECT_EQ(store.find(keyOf(base + kCount - 1))->bytes, answerOf(base + kCount - 1));
        EXPECT_EQ(store.nextExpiry(), kStart + Millis(kCount / 2));
        store.expire(kStart + Millis(kCount), [&](TransactionId id) { expired.push_back(id); });
        EXPECT_EQ(expired.size(), kCount);
        EXPECT_EQ(store.size(), 0u);
        EXPECT_FALSE(store.nextExpiry());
    }
}

TEST(SipCompletedStore, aReplacedKeyOutlivesTheRecordItReplaced)
{
    CompletedStore store;
    store.add("k", 1, "first", peerOf(0), kStart);
    store.add("k", 2, "second", peerOf(0), kStart + Millis(10));
    ASSERT_TRUE(store.find("k"));
    EXPECT_EQ(store.find("k")->bytes, "second");
    std::vector<TransactionId> expired;
    store.expire(kStart, [&](TransactionId id) { expired.push_back(id); });
    EXPECT_EQ(expired, std::vector<TransactionId>({1}));
    ASSERT_TRUE(store.find("k"));
    EXPECT_EQ(store.find("k")->id, 2u);
    EXPECT_FALSE(store.contains(1));
}

} // namespace
} // namespace sip
