#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

using Refresher = SessionTimerRefresher;

/// One call with session timers (RFC 4028): what each side's profile asks for and what
/// the call must settle on.
struct TimerCase {
    std::string name;
    std::uint32_t callerTime;     // 0: the caller asks for no timer
    Refresher callerPreference;
    std::uint32_t callerMinSe;
    std::uint32_t calleeTime;
    std::uint32_t calleeMinSe;
    std::uint32_t interval;       // what both sides settle on
    bool callerRefreshes;
    std::size_t invites;          // INVITEs the callee receives (2: after a 422)
};
std::ostream& operator<<(std::ostream& os, const TimerCase& c) { return os << c.name; }

class SipDumSessionTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.start();
        bob.start();
    }
    void configure(const TimerCase& c)
    {
        alice.call([&] {
            auto& p = *alice.dum.getMasterProfile();
            p.defaultSessionTime = c.callerTime;
            p.sessionTimerRefresher = c.callerPreference;
            p.minSessionExpires = c.callerMinSe;
        });
        bob.call([&] {
            auto& p = *bob.dum.getMasterProfile();
            p.defaultSessionTime = c.calleeTime;
            p.minSessionExpires = c.calleeMinSe;
            p.addSupportedOptionTag("timer");
        });
    }
    void connect()
    {
        bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            auto* server = dynamic_cast<ServerInviteSession*>(h.get());
            if (server && !h->isConnected()) {
                EXPECT_EQ(server->accept(), DumResult::Ok);
            }
        };
        const SdpContents offer = makeSdp(5000);
        alice.call(bob.uri(), &offer);
        ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
        ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    }
    /// Moves the shared clock and wakes both stacks.
    void advance(Millis by)
    {
        alice.advance(by);
        bob.advance(Millis(0));
    }
    SessionTimer timerOf(DumAgent& agent)
    {
        SessionTimer timer;
        agent.call([&] {
            ASSERT_TRUE(agent.lastSession.isValid());
            timer = agent.lastSession->sessionTimer();
        });
        return timer;
    }

    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
};

class SipDumSessionTimerTable : public SipDumSessionTimerTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(SipDumSessionTimerTable, refresherRefreshesAtHalfAndTheSessionLives)
{
    const TimerCase& c = GetParam();
    configure(c);
    connect();
    EXPECT_EQ(bob.wireCount("INVITE"), c.invites) << joined(bob.wire());
    const SessionTimer callerTimer = timerOf(alice);
    const SessionTimer calleeTimer = timerOf(bob);
    EXPECT_EQ(callerTimer.interval(), c.interval);
    EXPECT_EQ(calleeTimer.interval(), c.interval);
    EXPECT_EQ(callerTimer.localRefreshes(), c.callerRefreshes);
    EXPECT_EQ(calleeTimer.localRefreshes(), !c.callerRefreshes);

    DumAgent& refresher = c.callerRefreshes ? alice : bob;
    DumAgent& other = c.callerRefreshes ? bob : alice;
    // Two refreshes, each a little past half the interval: the second comes after the
    // point where an unrefreshed session would have expired.
    const Millis step(c.interval * 500 + 1000);
    for (std::size_t n = 1; n <= 2; ++n) {
        advance(step);
        ASSERT_TRUE(other.waitForWire("UPDATE", n)) << joined(other.wire());
        ASSERT_TRUE(refresher.waitForWire("200 UPDATE", n)) << joined(refresher.wire());
        refresher.settle();   // the answer restarted the refresher's timer
        const auto update = other.lastWire("UPDATE");
        ASSERT_TRUE(update.has_value());
        EXPECT_TRUE(update->body().empty()) << "a refresh needs no new session description";
        EXPECT_EQ(std::string(update->raw(HeaderType::SessionExpires)),
                  std::to_string(c.interval) + ";refresher=uac");
    }
    EXPECT_EQ(other.wireCount("UPDATE"), 2u) << "only the refresher refreshes";
    EXPECT_EQ(refresher.wireCount("UPDATE"), 0u);
    for (DumAgent* agent : {&alice, &bob}) {
        const auto events = agent->events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "onTerminated(1)"), 0) << joined(events);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4028, SipDumSessionTimerTable,
    ::testing::Values(
        TimerCase{"calleeRefreshesByDefault", 90, Refresher::PreferCalleeRefreshes, 90, 0, 90, 90, false, 1},
        TimerCase{"callerAsksToRefresh", 120, Refresher::PreferLocal, 90, 0, 90, 120, true, 1},
        TimerCase{"calleeChoosesTheCaller", 90, Refresher::PreferRemote, 90, 0, 90, 90, false, 1},
        TimerCase{"tooSmallGets422AndTheRetryTakesMinSe", 90, Refresher::PreferLocal, 90, 0, 180, 180, true, 2},
        // The caller asks for nothing; the callee imposes a timer and refreshes itself.
        TimerCase{"calleeImposesATimer", 0, Refresher::PreferCalleeRefreshes, 90, 100, 90, 100, false, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(SipDumSessionTimerTest, unrefreshedSessionEndsWithByeAtExpiry)
{
    configure(TimerCase{"", 90, Refresher::PreferLocal, 90, 0, 90, 90, true, 1});
    connect();
    // The refresher goes silent; the other side gives up a third of the interval early.
    alice.stop();
    bob.advance(Millis(59000));
    EXPECT_FALSE(bob.waitFor("onSessionExpired", 1, Millis(200)));
    bob.advance(Millis(1000));
    ASSERT_TRUE(bob.waitFor("onTerminated(1)")) << joined(bob.events());
    const auto events = bob.events();
    const auto expired = std::find(events.begin(), events.end(), "onSessionExpired");
    ASSERT_NE(expired, events.end());
    EXPECT_EQ(*(expired + 1), "onTerminated(1)");
}

TEST_F(SipDumSessionTimerTest, refreshByReinviteWhenThePeerTakesNoUpdate)
{
    configure(TimerCase{"", 90, Refresher::PreferLocal, 90, 0, 90, 90, true, 1});
    bob.call([&] {
        auto& methods = bob.dum.getMasterProfile()->supportedMethods;
        methods.erase(std::remove(methods.begin(), methods.end(), "UPDATE"), methods.end());
    });
    connect();
    alice.clearEvents();
    bob.clearEvents();
    advance(Millis(46000));
    ASSERT_TRUE(bob.waitForWire("ACK")) << joined(bob.wire());
    alice.settle();
    const auto reinvite = bob.lastWire("INVITE");
    ASSERT_TRUE(reinvite.has_value());
    EXPECT_FALSE(reinvite->body().empty()) << "the same session description again";
    // An unchanged session: the refresher's application hears nothing of it.
    EXPECT_EQ(alice.events(), std::vector<std::string>{}) << joined(alice.events());
}

TEST_F(SipDumSessionTimerTest, reinviteBelowMinSeGets422)
{
    configure(TimerCase{"", 0, Refresher::PreferLocal, 90, 0, 120, 0, false, 1});
    connect();
    // The caller's own profile allows 90; the callee asks for at least 120.
    alice.call([&] {
        auto& p = *alice.dum.getMasterProfile();
        p.defaultSessionTime = 90;
        EXPECT_EQ(alice.lastClient->provideOffer(makeSdp(5000, "sendonly")), DumResult::Ok);
    });
    ASSERT_TRUE(alice.waitForWire("422 INVITE")) << joined(alice.wire());
    const auto refused = alice.lastWire("422 INVITE");
    EXPECT_EQ(std::string(refused->raw(HeaderType::MinSE)), "120");
    EXPECT_TRUE(alice.waitFor("onOfferRejected"));
}

} // namespace
} // namespace sip::test
