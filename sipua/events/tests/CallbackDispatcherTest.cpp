#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel {
namespace {

using test::waitFor;

/// A host that notes the session id of each event, hands it back at once, and can be
/// held inside onEvent until the test lets it go.
class RecordingHost : public AbstractCallbackDispatcher {
public:
    void onEvent(ICallbackParameters* event) override
    {
        std::unique_lock lock(mMutex);
        mEntered = true;
        mOpened.wait(lock, [this] { return !mHeld; });
        mSessions.push_back(event->getSessionId());
        mThreads.push_back(std::this_thread::get_id());
        lock.unlock();
        EXPECT_TRUE(CallbackParameters::destroyLive(event));
        test::processWakeup().notify();
    }

    void hold()
    {
        std::lock_guard lock(mMutex);
        mHeld = true;
        mEntered = false;
    }
    void letGo()
    {
        {
            std::lock_guard lock(mMutex);
            mHeld = false;
        }
        mOpened.notify_all();
    }
    bool entered()
    {
        std::lock_guard lock(mMutex);
        return mEntered;
    }
    std::vector<int> sessions()
    {
        std::lock_guard lock(mMutex);
        return mSessions;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mOpened;
    bool mHeld = false;                   // guarded by mMutex
    bool mEntered = false;                // guarded by mMutex
    std::vector<int> mSessions;           // guarded by mMutex
    std::vector<std::thread::id> mThreads; // guarded by mMutex
};

std::vector<int> upTo(int count)
{
    std::vector<int> sessions;
    for (int i = 1; i <= count; ++i) {
        sessions.push_back(i);
    }
    return sessions;
}

class CallbackDispatcherTest : public ::testing::Test {
protected:
    void post(int sessionId) { dispatcher->post(pool.createStatusEvent(1, sessionId, SIP_RECV_INFO, "OK", 200)); }

    CallbackEventPool pool;
    RecordingHost host;
    std::unique_ptr<WindowsCallbackWrapper> dispatcher = std::make_unique<WindowsCallbackWrapper>(&host);
};

TEST_F(CallbackDispatcherTest, deliversInPostingOrderOnOneThreadOnceStarted)
{
    for (int i = 1; i <= 50; ++i) {
        post(i);
    }
    dispatcher->start();
    dispatcher->start(); // a second start has no effect
    for (int i = 51; i <= 100; ++i) {
        post(i);
    }
    ASSERT_TRUE(waitFor([&] { return host.sessions().size() == 100; }));
    EXPECT_EQ(host.sessions(), upTo(100));
    const auto threads = host.threads();
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
    }
}

TEST_F(CallbackDispatcherTest, eventsFromManyThreadsAreAllDelivered)
{
    dispatcher->start();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i) {
                post(t * 1000 + i);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(waitFor([&] { return host.sessions().size() == 400; }));
    // Each producer's own events keep their order.
    std::vector<int> next = {0, 1000, 2000, 3000};
    for (int session : host.sessions()) {
        EXPECT_EQ(session, next[session / 1000]++);
    }
    EXPECT_EQ(dispatcher->dropped(), 0U);
}

TEST_F(CallbackDispatcherTest, the501stEventWhileTheHostStallsIsDestroyedAndCounted)
{
    host.hold();
    dispatcher->start();
    post(1);
    ASSERT_TRUE(waitFor([&] { return host.entered(); })) << "the host must be inside onEvent with event 1";
    for (int i = 2; i <= 501; ++i) {
        post(i);
    }
    EXPECT_EQ(dispatcher->queued(), 500U);
    const std::size_t live = CallbackParameters::liveCount();
    post(502);
    EXPECT_EQ(CallbackParameters::liveCount(), live) << "the event beyond 500 must be destroyed, not leaked";
    EXPECT_EQ(dispatcher->dropped(), 1U);

    host.letGo();
    ASSERT_TRUE(waitFor([&] { return host.sessions().size() == 501; }));
    EXPECT_EQ(host.sessions(), upTo(501));
    post(503);
    ASSERT_TRUE(waitFor([&] { return host.sessions().size() == 502; }));
    EXPECT_EQ(host.sessions().back(), 503);
}

TEST_F(CallbackDispatcherTest, stoppingWithEventsQueuedDestroysThemWithoutTheHost)
{
    host.hold();
    dispatcher->start();
    post(1);
    ASSERT_TRUE(waitFor([&] { return host.entered(); }));
    const std::size_t live = CallbackParameters::liveCount();
    for (int i = 2; i <= 20; ++i) {
        post(i);
    }
    CallbackDispatcher* stopping = dispatcher.get();
    std::thread release([&] {
        // The stop below waits for the delivery thread, which is inside the host.
        EXPECT_TRUE(waitFor([&] { return stopping->stopRequested(); }));
        host.letGo();
    });
    dispatcher.reset();
    release.join();
    EXPECT_EQ(host.sessions(), upTo(1)) << "only the event the host was given may reach it";
    EXPECT_EQ(CallbackParameters::liveCount(), live - 1) << "the 19 queued events are destroyed, event 1 by the host";
}

TEST_F(CallbackDispatcherTest, eventsPostedAfterStopOrNeverStartedAreDestroyed)
{
    const std::size_t live = CallbackParameters::liveCount();
    post(1);
    post(2);
    EXPECT_EQ(CallbackParameters::liveCount(), live + 2);
    dispatcher->stop();
    EXPECT_EQ(CallbackParameters::liveCount(), live);
    post(3);
    EXPECT_EQ(CallbackParameters::liveCount(), live);
    dispatcher->start(); // no second life after a stop
    EXPECT_TRUE(host.sessions().empty());
    dispatcher->post(nullptr);
}

TEST(WindowsCallbackWrapper, withoutAHostEventsAreDestroyed)
{
    CallbackEventPool pool;
    const std::size_t live = CallbackParameters::liveCount();
    WindowsCallbackWrapper dispatcher(nullptr);
    dispatcher.start();
    dispatcher.post(pool.createCallbackEvent(1, SIP_RECV_OPTIONS));
    EXPECT_TRUE(test::waitFor([&] { return CallbackParameters::liveCount() == live; }));
}

} // namespace
} // namespace Vantrel
