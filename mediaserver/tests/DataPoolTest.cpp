#include "mediaserver/DataPool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace Vantrel {
namespace {

class DataPoolTest : public ::testing::Test {
protected:
    void TearDown() override { DataPool::instance().clear(); }
    DataPool& pool = DataPool::instance();
    const std::uint32_t self = DataPool::currentThreadId();
};

struct SplitCase {
    unsigned threads;
    std::uint32_t total;
    std::size_t each;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << c.threads << " threads, " << c.total << " buffers";
}

class DataPoolSplit : public ::testing::TestWithParam<SplitCase> {
protected:
    void TearDown() override { DataPool::instance().clear(); }
};

TEST_P(DataPoolSplit, dividesEvenlyAndDropsTheRemainder) {
    const auto& c = GetParam();
    std::vector<std::uint32_t> ids;
    for (unsigned i = 0; i < c.threads; ++i) {
        ids.push_back(1000000 + i);
    }
    ASSERT_TRUE(DataPool::instance().init(ids, c.total));
    for (const auto id : ids) {
        EXPECT_EQ(DataPool::instance().freeCount(id), c.each);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataPoolSplit,
                         ::testing::Values(SplitCase{8, 5000, 625}, SplitCase{7, 5000, 714},
                                           SplitCase{12, 5000, 416}, SplitCase{1, 3, 3}, SplitCase{4, 3, 0}));

TEST_F(DataPoolTest, releaseOfNullDoesNothing) {
    ASSERT_TRUE(pool.init({self}, 0));
    pool.release(nullptr);
    EXPECT_EQ(pool.freeCount(self), 0u);
}

TEST_F(DataPoolTest, recycledBufferIsResetButKeepsItsBytes) {
    ASSERT_TRUE(pool.init({self}, 1));
    PacketBuffer* buffer = pool.allocate();
    EXPECT_EQ(pool.freeCount(self), 0u);
    std::memcpy(buffer->data.get(), "abc", 3);
    buffer->size = 3;
    buffer->offset = 1;
    buffer->peer = TransportTuple(TransportType::UDP, boost::asio::ip::make_address("10.0.0.1"), 5);
    pool.release(buffer);
    ASSERT_EQ(pool.freeCount(self), 1u);
    PacketBuffer* again = pool.allocate();
    EXPECT_EQ(again, buffer);
    EXPECT_EQ(again->size, 0u);
    EXPECT_EQ(again->offset, 0u);
    EXPECT_EQ(again->peer, TransportTuple());
    EXPECT_EQ(std::memcmp(again->data.get(), "abc", 3), 0);
    pool.release(again);
}

TEST_F(DataPoolTest, buffersRotateFirstInFirstOut) {
    ASSERT_TRUE(pool.init({self}, 2));
    PacketBuffer* a = pool.allocate();
    PacketBuffer* b = pool.allocate();
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.allocate(), b);
    pool.release(a);
    pool.release(b);
}

TEST_F(DataPoolTest, threadWithoutListGetsFreshBuffersAndFreesThem) {
    ASSERT_TRUE(pool.init({self}, 4));
    std::thread other([&] {
        PacketBuffer* buffer = pool.allocate();
        ASSERT_NE(buffer, nullptr);
        pool.release(buffer);
        EXPECT_EQ(pool.freeCount(DataPool::currentThreadId()), 0u);
    });
    other.join();
    EXPECT_EQ(pool.freeCount(self), 4u);
}

TEST_F(DataPoolTest, afterClearBuffersAreFreedNotKept) {
    ASSERT_TRUE(pool.init({self}, 2));
    pool.clear();
    PacketBuffer* buffer = pool.allocate();
    pool.release(buffer);
    EXPECT_EQ(pool.freeCount(self), 0u);
}

TEST_F(DataPoolTest, emptyListGrowsByWhatIsReleasedOnIt) {
    ASSERT_TRUE(pool.init({self}, 0));
    PacketBuffer* buffer = pool.allocate();
    pool.release(buffer);
    EXPECT_EQ(pool.freeCount(self), 1u);
}

} // namespace
} // namespace Vantrel
