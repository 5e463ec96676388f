/*
 * Runs two agents, alice and bob, on one manual clock and checks how MESSAGE requests are queued,
 * answered, handed back on failure and freed. A test queues bodies on alice's pager inside her
 * call(); bob's handler chooses the answer from the text of the body that arrives. Both sides
 * append their callbacks to their agent's event log, and the tests wait on that log before
 * comparing it. Usages that end while a MESSAGE is still open are covered too, from the sender's
 * side and from a relay's.
 */
#include "sip/dum/AppDialogSet.hpp"
#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/dum/ServerPagerMessage.hpp"
#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

// One class plays both roles, since alice also receives a relayed MESSAGE in the last test. Bodies
// steer it: "fail" is answered 486, "silent" and "hold" get no answer here, and other text gets
// 200.
class Pager : public ClientPagerMessageHandler, public ServerPagerMessageHandler {
public:
    explicit Pager(DumAgent& agent) : mAgent(agent) {}
    void onSuccess(ClientPagerMessageHandle, const SipMessage& r) override
    {
        mAgent.record("onSuccess(" + std::to_string(r.statusCode()) + ")");
    }
    void onFailure(ClientPagerMessageHandle, const SipMessage& r, PagerContents contents) override
    {
        // The body is logged beside the status, so a test can tell which queued message came back
        // and in what order.
        mAgent.record("onFailure(" + std::to_string(r.statusCode()) + "," + contents.body + ")");
    }
    void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& msg) override
    {
        const std::string body(msg.body());
        mAgent.record("onMessageArrived(" + body + ")");
        if (body == "silent")
            return;   // left open: the layer answers it
        if (body == "hold") {
            held = h;   // left open: the test answers it
            return;
        }
        (void)h->send(body == "fail" ? h->reject(486) : h->accept(200));
    }

    // Holds one handle: a later "hold" would replace an earlier one.
    ServerPagerMessageHandle held;

private:
    DumAgent& mAgent;
};

/// A relay's application dialog set that answers the MESSAGE it carried when it goes,
/// as an application relaying MESSAGEs does for those its target never answered.
class AnswersWhenGone final : public AppDialogSet {
public:
    AnswersWhenGone(DialogUsageManager& dum, ServerPagerMessageHandle carried)
        : AppDialogSet(dum), mCarried(std::move(carried))
    {
    }
    ~AnswersWhenGone() override
    {
        // The usage may have ended before this set does, so the handle is checked before it is
        // used.
        if (mCarried.isValid())
            (void)mCarried->send(mCarried->reject(500));
    }

private:
    ServerPagerMessageHandle mCarried;
};

class SipDumPagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.dum.setClientPagerMessageHandler(&alicePager);
        bob.dum.setServerPagerMessageHandler(&bobPager);
        alice.dum.setServerPagerMessageHandler(&alicePager);
        EventSettings settings;
        settings.maxMessageBodyBytes = 64;
        bob.dum.setEventSettings(settings);
        bob.start();
        alice.start();
    }
    // The handlers below die before the agents: stop the layers first.
    void TearDown() override
    {
        alice.stop();
        bob.stop();
    }
    // The pager is made on first use and reused while its handle is valid, so bodies from later
    // calls join the same queue. A failed ASSERT leaves only the lambda: the rest of the bodies
    // stay unsent and the test goes on.
    void page(const std::vector<std::string>& bodies)
    {
        alice.call([&] {
            if (!pager.isValid())
                pager = alice.dum.makePagerMessage(bob.uri());
            for (const auto& body : bodies)
                ASSERT_EQ(pager->page("text/plain", body), DumResult::Ok);
        });
    }

    // Declared first because both agents are built on it; members are destroyed in reverse, so it
    // outlives them.
    ManualClock clock;
    DumAgent bob{clock, "bob"};
    DumAgent alice{clock, "alice"};
    Pager alicePager{alice};
    Pager bobPager{bob};
    ClientPagerMessageHandle pager;
};

TEST_F(SipDumPagerTest, queuedMessagesLeaveOneAtATimeInOrder)
{
    page({"one", "two", "three"});
    ASSERT_TRUE(alice.waitFor("onSuccess(200)", 3)) << joined(alice.events());
    EXPECT_EQ(bob.events(), (Events{"onMessageArrived(one)", "onMessageArrived(two)", "onMessageArrived(three)"}));
    alice.call([&] { EXPECT_EQ(pager->msgQueued(), 0u); });
}

TEST_F(SipDumPagerTest, aFailureHandsEveryQueuedBodyBack)
{
    page({"fail", "two"});
    // "two" never reaches bob: it comes back with the 486 that "fail" earned, and being last in
    // the queue it shows the whole queue was emptied.
    ASSERT_TRUE(alice.waitFor("onFailure(486,two)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onFailure(486,fail)", "onFailure(486,two)"}));
    EXPECT_EQ(bob.events(), (Events{"onMessageArrived(fail)"}));
    // The queue works on afterwards.
    page({"again"});
    ASSERT_TRUE(alice.waitFor("onSuccess(200)")) << joined(alice.events());
}

TEST_F(SipDumPagerTest, oversizedBodyGets413)
{
    // One byte over the 64 set in SetUp, so the layer refuses it and bob's handler is not called.
    page({std::string(65, 'x')});
    ASSERT_TRUE(alice.waitFor("onFailure(413," + std::string(65, 'x') + ")")) << joined(alice.events());
    EXPECT_TRUE(bob.events().empty());
}

TEST_F(SipDumPagerTest, unansweredMessageGets408AndIsFreed)
{
    page({"silent"});
    ASSERT_TRUE(bob.waitFor("onMessageArrived(silent)"));
    std::size_t open = 0;
    bob.call([&] { open = bob.dum.events().openPagers.size(); });
    EXPECT_EQ(open, 1u);
    bob.advance(Millis(32000));
    ASSERT_TRUE(alice.waitFor("onFailure(408,silent)")) << joined(alice.events());
    bob.call([] {});   // due timers run after the item that woke the layer
    bob.call([&] { open = bob.dum.events().openPagers.size(); });
    EXPECT_EQ(open, 0u);
}

TEST_F(SipDumPagerTest, endedPagerFreesItsDialogSet)
{
    page({"one"});
    ASSERT_TRUE(alice.waitFor("onSuccess(200)"));
    // Starts nonzero, so the check below fails if the count is never read.
    std::size_t sets = 1;
    alice.call([&] {
        pager->end();
    });
    alice.call([&] { sets = alice.dum.dialogSetCount(); });
    EXPECT_EQ(sets, 0u);
    EXPECT_FALSE(pager.isValid());
}

TEST_F(SipDumPagerTest, endingTheSetHandsBackWhatItsPagerStillHad)
{
    // Bob leaves "silent" open; "queued" waits behind it. No answer reaches an ended
    // usage, so both come back failed at once.
    auto app = std::make_shared<AppDialogSet>(alice.dum);
    alice.call([&] {
        pager = alice.dum.makePagerMessage(bob.uri(), nullptr, app);
        ASSERT_EQ(pager->page("text/plain", "silent"), DumResult::Ok);
        ASSERT_EQ(pager->page("text/plain", "queued"), DumResult::Ok);
    });
    ASSERT_TRUE(bob.waitFor("onMessageArrived(silent)"));
    alice.call([&] { app->end(); });
    ASSERT_TRUE(alice.waitFor("onFailure(503,queued)")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onFailure(503,silent)", "onFailure(503,queued)"}));
    alice.call([&] { EXPECT_FALSE(pager.isValid()); });
}

TEST_F(SipDumPagerTest, aSetAnsweringFromItsDestructorFreesTheUsageItRetires)
{
    // Bob holds Alice's MESSAGE and relays it back to her; the relay's usage ends while
    // its MESSAGE is out, so its set goes with that answer and answers the held one 500.
    page({"hold"});
    ASSERT_TRUE(bob.waitFor("onMessageArrived(hold)"));
    ServerPagerMessageHandle held;
    bob.call([&] {
        held = bobPager.held;
        // The test keeps no reference to the set, so its destructor runs when the layer lets go of
        // it: alice's 200 to "relayed" releases the set, and the destructor then sends 500 on the
        // held MESSAGE.
        auto relay = bob.dum.makePagerMessage(alice.uri(), nullptr, std::make_shared<AnswersWhenGone>(bob.dum, held));
        ASSERT_TRUE(relay.isValid());
        ASSERT_EQ(relay->page("text/plain", "relayed"), DumResult::Ok);
        relay->end();
    });
    ASSERT_TRUE(alice.waitFor("onMessageArrived(relayed)")) << joined(alice.events());
    ASSERT_TRUE(alice.waitFor("onFailure(500,hold)")) << joined(alice.events());
    bool heldFreed = false;
    std::size_t sets = 1;
    bob.call([&] {
        heldFreed = !held.isValid();
        sets = bob.dum.dialogSetCount();
    });
    EXPECT_TRUE(heldFreed) << "the answered server usage is still owned";
    EXPECT_EQ(sets, 0u);
}

} // namespace
} // namespace sip::test
