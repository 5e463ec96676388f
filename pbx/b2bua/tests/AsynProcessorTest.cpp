/*
 * Checks the command queue of AsynProcessor with real threads: order and thread of execution, the
 * limit on waiting commands, what stop does with them, and the periodic clean-up. Commands report
 * through atomics or under a mutex, and the tests wait for a condition rather than for a fixed
 * time.
 */
#include "pbx/b2bua/AsynProcessor.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using Vantrel::test::waitFor;

TEST(AsynProcessorQueue, runsCommandsInOrderOnItsOwnThread)
{
    AsynProcessor processor;
    processor.start();
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<bool> otherThread{true};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(processor.post([&, i] {
            std::lock_guard lock(mutex);
            seen.push_back(i);
            // Once false it stays false, so a single command run on the posting thread fails the
            // test.
            otherThread = otherThread && std::this_thread::get_id() != caller;
        }));
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 100;
    }));
    std::lock_guard lock(mutex);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(otherThread);
}

TEST(AsynProcessorQueue, aFullQueueRefusesAndCountsAndStopRunsWhatWasQueued)
{
    AsynProcessor processor({}, 3);
    processor.start();
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> blocking{false};
    ASSERT_TRUE(processor.post([&, gate] {
        blocking = true;
        gate.wait();
    }));
    // The worker must have taken the blocking command out of the queue first; otherwise it could
    // still fill one of the three places.
    ASSERT_TRUE(waitFor([&] { return blocking.load(); }));
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(processor.post([&] { ++ran; }));
    }
    EXPECT_FALSE(processor.post([&] { ++ran; }));
    EXPECT_EQ(processor.refused(), 1U);
    // Opened before stop, which has to get past the blocked command to run the three behind it.
    release.set_value();
    processor.stop();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_FALSE(processor.post([] {})) << "a stopped processor takes nothing";
}

TEST(AsynProcessorQueue, cleanUpRunsEveryFewTurnsBusyOrIdle)
{
    std::atomic<int> cleanups{0};
    AsynProcessor processor([&] { ++cleanups; }, AsynProcessor::kCapacity, 5);
    processor.start();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(processor.post([] {}));
    }
    // Twenty commands at one clean-up per five turns account for at most four, so reaching six
    // needs idle turns too.
    EXPECT_TRUE(waitFor([&] { return cleanups.load() >= 6; }, 60s));
}

} // namespace
} // namespace VantPBX
