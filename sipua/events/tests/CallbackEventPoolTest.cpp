#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/events/SipEventType.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Vantrel {
namespace {

TEST(CallbackEventPool, statusEventCarriesItsFields)
{
    CallbackEventPool pool;
    std::unique_ptr<CallbackParameters> event(pool.createStatusEvent(3, 7, SIP_INVITE_FAILURE, "Busy Here", 486));
    EXPECT_EQ(event->getUserId(), 3);
    EXPECT_EQ(event->getSessionId(), 7);
    EXPECT_EQ(event->getEventType(), SIP_INVITE_FAILURE);
    EXPECT_STREQ(event->getStatusText(), "Busy Here");
    EXPECT_EQ(event->getStatusCode(), 486);
    EXPECT_EQ(event->getDTMFTone(), -1);
}

TEST(CallbackEventPool, releasedEventIsReusedClearedOldestFirst)
{
    CallbackEventPool pool;
    CallbackParameters* first = pool.createCallbackEvent(1, SIP_RECV_DTMF_TONE);
    CallbackParameters* second = pool.createCallbackEvent(1, SIP_RECV_DTMF_TONE);
    first->setDTMFTone(5);
    first->setReferId(9);
    first->setSignaling("INFO sip:a@b SIP/2.0\r\n\r\n");
    EXPECT_EQ(pool.releaseCallbackEvent(first), EventRelease::Pooled);
    EXPECT_EQ(pool.releaseCallbackEvent(second), EventRelease::Pooled);
    EXPECT_EQ(pool.pooled(), 2U);

    const std::size_t live = CallbackParameters::liveCount();
    CallbackParameters* reused = pool.createCallbackEvent(2, SIP_INVITE_CLOSED);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(CallbackParameters::liveCount(), live) << "a pooled object must be taken before a new one is made";
    EXPECT_EQ(reused->getEventType(), SIP_INVITE_CLOSED);
    EXPECT_EQ(reused->getUserId(), 2);
    EXPECT_EQ(reused->getDTMFTone(), -1);
    EXPECT_EQ(reused->getReferId(), -1);
    EXPECT_EQ(reused->getSignaling(), nullptr);
    EXPECT_EQ(pool.releaseCallbackEvent(reused), EventRelease::Pooled);
}

TEST(CallbackEventPool, keepsAReleaseWhileItHolds200OrFewer)
{
    CallbackEventPool pool;
    std::vector<CallbackParameters*> events;
    for (int i = 0; i < 202; ++i) {
        events.push_back(pool.createCallbackEvent(1, SIP_RECV_SIGNALING));
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(pool.releaseCallbackEvent(events[i]), EventRelease::Pooled);
    }
    EXPECT_EQ(pool.releaseCallbackEvent(events[200]), EventRelease::Pooled) << "200 pooled: the 201st is kept";
    EXPECT_EQ(pool.pooled(), 201U);
    const std::size_t live = CallbackParameters::liveCount();
    EXPECT_EQ(pool.releaseCallbackEvent(events[201]), EventRelease::Destroyed) << "201 pooled: destroyed";
    EXPECT_EQ(pool.pooled(), 201U);
    EXPECT_EQ(CallbackParameters::liveCount(), live - 1);
}

TEST(CallbackEventPool, releasingTwiceOrAForeignPointerLeavesTheListSound)
{
    CallbackEventPool pool;
    CallbackParameters* event = pool.createCallbackEvent(1, SIP_RECV_OPTIONS);
    EXPECT_EQ(pool.releaseCallbackEvent(event), EventRelease::Pooled);
    EXPECT_EQ(pool.releaseCallbackEvent(event), EventRelease::Refused);
    EXPECT_EQ(pool.pooled(), 1U) << "an event released twice must not be listed twice";

    auto* gone = pool.createCallbackEvent(1, SIP_RECV_OPTIONS);
    ASSERT_EQ(gone, event);
    EXPECT_TRUE(CallbackParameters::destroyLive(gone));
    EXPECT_EQ(pool.releaseCallbackEvent(gone), EventRelease::Refused) << "a destroyed event must not be listed";

    int notAnEvent = 0;
    EXPECT_EQ(pool.releaseCallbackEvent(reinterpret_cast<ICallbackParameters*>(&notAnEvent)), EventRelease::Refused);
    EXPECT_EQ(pool.releaseCallbackEvent(nullptr), EventRelease::Ignored);
    EXPECT_EQ(pool.refused(), 3U);
    EXPECT_EQ(pool.pooled(), 0U);

    // Taking from the list after the refusals gives distinct, usable objects.
    CallbackParameters* a = pool.createCallbackEvent(1, SIP_RECV_INFO);
    CallbackParameters* b = pool.createCallbackEvent(1, SIP_RECV_INFO);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.releaseCallbackEvent(a), EventRelease::Pooled);
    EXPECT_EQ(pool.releaseCallbackEvent(b), EventRelease::Pooled);
}

TEST(CallbackEventPool, destroysItsPooledEventsWithIt)
{
    const std::size_t live = CallbackParameters::liveCount();
    {
        CallbackEventPool pool;
        for (int i = 0; i < 5; ++i) {
            (void)pool.releaseCallbackEvent(pool.createCallbackEvent(1, SIP_RECV_INFO));
        }
        std::vector<CallbackParameters*> events;
        for (int i = 0; i < 5; ++i) {
            events.push_back(pool.createCallbackEvent(1, SIP_RECV_INFO));
        }
        for (auto* event : events) {
            (void)pool.releaseCallbackEvent(event);
        }
        EXPECT_EQ(CallbackParameters::liveCount(), live + 5);
    }
    EXPECT_EQ(CallbackParameters::liveCount(), live);
}

} // namespace
} // namespace Vantrel
