#include "common/util/BoundedFifo.hpp"
#include "common/util/CommandThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace Vantrel {
namespace {

struct FifoCase {
    const char* name;
    std::size_t capacity;
    int adds;
    int takesBetween;   ///< items taken after the first `adds`
    int moreAdds;
    int acceptedTotal;
};

std::ostream& operator<<(std::ostream& out, const FifoCase& c) { return out << c.name; }

class BoundedFifoFill : public ::testing::TestWithParam<FifoCase> {};

TEST_P(BoundedFifoFill, refusesBeyondItsCapacity) {
    const auto& c = GetParam();
    BoundedFifo<int> fifo(c.capacity);
    std::vector<int> items(static_cast<std::size_t>(c.adds + c.moreAdds));
    int accepted = 0;
    int next = 0;
    for (int i = 0; i < c.adds; ++i) {
        accepted += fifo.add(&items[next++]) ? 1 : 0;
    }
    for (int i = 0; i < c.takesBetween; ++i) {
        ASSERT_NE(fifo.getNext(std::chrono::milliseconds(0)), nullptr);
    }
    for (int i = 0; i < c.moreAdds; ++i) {
        accepted += fifo.add(&items[next++]) ? 1 : 0;
    }
    EXPECT_EQ(accepted, c.acceptedTotal);
    EXPECT_LE(fifo.size(), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedFifoFill,
                         ::testing::Values(FifoCase{"underCapacity", 5000, 4999, 0, 0, 4999},
                                           FifoCase{"exactlyFull", 5000, 5000, 0, 0, 5000},
                                           FifoCase{"oneTooMany", 5000, 5001, 0, 0, 5000},
                                           FifoCase{"fullStaysFull", 3, 3, 0, 10, 3},
                                           FifoCase{"roomAgainAfterATake", 3, 4, 1, 2, 4},
                                           FifoCase{"zeroCapacityTakesNothing", 0, 2, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedFifo, keepsArrivalOrderAndTimesOutWhenEmpty) {
    BoundedFifo<int> fifo(4);
    int a = 1;
    int b = 2;
    ASSERT_TRUE(fifo.add(&a));
    ASSERT_TRUE(fifo.add(&b));
    EXPECT_EQ(fifo.getNext(std::chrono::milliseconds(0)), &a);
    EXPECT_EQ(fifo.getNext(std::chrono::milliseconds(0)), &b);
    EXPECT_EQ(fifo.getNext(std::chrono::milliseconds(1)), nullptr);
}

TEST(BoundedFifo, closedFifoRefusesAndHandsOverWhatItHeld) {
    BoundedFifo<int> fifo(4);
    int a = 1;
    int b = 2;
    ASSERT_TRUE(fifo.add(&a));
    const auto taken = fifo.closeAndTakeAll();
    EXPECT_EQ(taken, std::vector<int*>{&a});
    EXPECT_FALSE(fifo.add(&b));
    fifo.reopen();
    EXPECT_TRUE(fifo.add(&b));
}

TEST(BoundedFifo, waiterWakesForAnItemFromAnotherThread) {
    BoundedFifo<int> fifo(4);
    int a = 1;
    std::thread producer([&] { ASSERT_TRUE(fifo.add(&a)); });
    int* got = nullptr;
    for (int i = 0; i < 100 && got == nullptr; ++i) {
        got = fifo.getNext(std::chrono::milliseconds(100));
    }
    producer.join();
    EXPECT_EQ(got, &a);
}

TEST(BoundedFifo, closingWakesAWaiterWithNothing) {
    BoundedFifo<int> fifo(4);
    int* got = nullptr;
    // Waits far longer than the test may run: only the close (before or during the
    // wait) can end it.
    std::thread waiter([&] { got = fifo.getNext(std::chrono::hours(1)); });
    (void)fifo.closeAndTakeAll();
    waiter.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(fifo.closed());
}

TEST(BoundedFifo, interruptingWakesAWaiterAndStillTakesItems) {
    BoundedFifo<int> fifo(4);
    int* got = nullptr;
    std::thread waiter([&] { got = fifo.getNext(std::chrono::hours(1)); });
    fifo.interruptWaits();
    waiter.join();
    EXPECT_EQ(got, nullptr);
    int a = 1;
    EXPECT_TRUE(fifo.add(&a));
    EXPECT_EQ(fifo.getNext(std::chrono::hours(1)), &a);
    // Until reopened every wait returns at once.
    EXPECT_EQ(fifo.getNext(std::chrono::hours(1)), nullptr);
    fifo.reopen();
    EXPECT_EQ(fifo.getNext(std::chrono::milliseconds(1)), nullptr);
}

// A stop used to wait out the thread's turn: an owner with several threads of long turns
// took seconds to stop. With a turn of a minute, a stop that returns within half of it
// woke the thread.
TEST(CommandThread, stopWakesTheWaitingThreadAndStillRunsWhatWasQueued) {
    CommandThread thread("test", 8, std::chrono::minutes(1));
    thread.start();
    std::atomic<int> ran{0};
    ASSERT_TRUE(thread.post([&] { ++ran; }));
    // Once the first command ran, the thread is back waiting for the next.
    for (int i = 0; i < 1000 && ran.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ran.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(thread.running());
    EXPECT_FALSE(thread.post([&] { ++ran; }));
    // Started again, it waits for commands as before, and what is queued at a stop runs.
    thread.start();
    ASSERT_TRUE(thread.post([&] { ++ran; }));
    thread.stop();
    EXPECT_EQ(ran.load(), 2);
}

TEST(CommandThread, aQuietPostWaitsForTheTurnAndAWakingOneTakesItAlong) {
    // A turn of a minute: a quiet command runs only when something else wakes the thread.
    CommandThread thread("test", 8, std::chrono::minutes(1));
    thread.start();
    std::vector<int> ran;
    std::mutex ranMutex;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard lock(ranMutex);
            ran.push_back(n);
        };
    };
    auto ranCount = [&] {
        std::lock_guard lock(ranMutex);
        return ran.size();
    };
    // Once a first command ran, the thread is back waiting for the next.
    ASSERT_TRUE(thread.post(record(0)));
    for (int i = 0; i < 2000 && ranCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(thread.postQuietly(record(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(ranMutex);
        EXPECT_EQ(ran, std::vector<int>{0}) << "nothing woke the thread";
    }
    ASSERT_TRUE(thread.post(record(2)));
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(ranMutex);
            if (ran.size() == 3)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(thread.postQuietly(record(3)));
    thread.stop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3})) << "in the order posted; the stop runs what is queued";

    // With a short turn a quiet command runs by itself.
    CommandThread quick("test", 8, std::chrono::milliseconds(20));
    quick.start();
    std::atomic<bool> done{false};
    ASSERT_TRUE(quick.postQuietly([&] { done = true; }));
    for (int i = 0; i < 2000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done);
    quick.stop();
}

// Background work yields the processor to the rest of the process; others keep the
// process's priority.
TEST(CommandThread, aBackgroundThreadRunsAtTheLowestPriorityAndOnlyIt) {
    const auto niceOf = [](bool background) {
        CommandThread thread("test", 8, std::chrono::milliseconds(10));
        if (background)
            thread.runInBackground();
        thread.start();
        std::promise<int> nice;
        EXPECT_TRUE(thread.post([&] { nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); }));
        const int value = nice.get_future().get();
        thread.stop();
        return value;
    };
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(niceOf(false), own);
    EXPECT_EQ(niceOf(true), 19);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own) << "the poster's own is untouched";
}

} // namespace
} // namespace Vantrel
