// The call manager's answered (7) and connected (10) events, as the invite-session handlers
// report a call's confirmation: each goes out once per call, whichever path marked the
// call answered first.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"

#include "HostEvents.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

constexpr int kKey = 4242;

/// What the handlers report, in the order they report it.
enum class Report { Answered, Connected };

struct ConfirmationCase {
    const char* name;
    std::vector<Report> reports;
    std::size_t answeredEvents;
};

std::ostream& operator<<(std::ostream& out, const ConfirmationCase& c) { return out << c.name; }

class CallConfirmation : public ::testing::TestWithParam<ConfirmationCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
        // The first account starts the delivery; this instance needs none.
        mDispatcher.start();
        auto* session = mManager.createSession(1);
        ASSERT_NE(session, nullptr);
        session->inviteHandleKey = kKey;
        mSessionId = session->sessionId;
    }

    test::HostEvents mHost{[](ICallbackParameters* event) { (void)CallbackParameters::destroyLive(event); }};
    WindowsCallbackWrapper mDispatcher{&mHost};
    CallManager mManager;
    int mSessionId = 0;
};

TEST_P(CallConfirmation, raisesEachEventOnce)
{
    const auto& c = GetParam();
    const sip::SipMessage invite = sip::SipMessage::makeRequest("INVITE", sip::Uri{});
    const sip::SipMessage ok = sip::SipMessage::makeResponse(invite, 200, "OK", "callee");
    // The handlers' reports made on the test's thread: the dialog thread has no call of this key.
    for (const auto report : c.reports) {
        if (report == Report::Answered)
            mManager.onAnswered(1, kKey, ok);
        else
            mManager.onConnected(1, kKey, ok);
    }
    EXPECT_TRUE(mManager.findSession(mSessionId)->connected);
    // Events are delivered in posting order: once the closing one came, every earlier one had.
    mManager.onCallTerminated(1, kKey, "RemoteBye");
    ASSERT_TRUE(mHost.waitFor(SIP_INVITE_CLOSED));
    EXPECT_EQ(mHost.ofType(SIP_INVITE_ANSWERED).size(), c.answeredEvents);
    const auto connected = mHost.ofType(SIP_INVITE_CONNECTED);
    ASSERT_EQ(connected.size(), 1U);
    EXPECT_EQ(connected.front().sessionId, mSessionId);
    EXPECT_EQ(connected.front().statusText, "Dialog Connected");
}

INSTANTIATE_TEST_SUITE_P(
    Reports, CallConfirmation,
    ::testing::Values(
        // A placed call whose 2xx has no SDP (the answer came in a reliable provisional).
        ConfirmationCase{"placedAnsweredWithoutSdp", {Report::Answered, Report::Connected}, 1},
        ConfirmationCase{"placedReportedTwice",
                         {Report::Answered, Report::Connected, Report::Answered, Report::Connected}, 1},
        // An incoming call: the ACK and the confirmation that follows it.
        ConfirmationCase{"incomingAckThenConfirmed", {Report::Connected, Report::Connected}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
