#include "sipua/handlers/InviteSessionEvents.hpp"

#include "HostCalls.hpp"
#include "VtTestPaths.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "sipua/agent/DialogSetKey.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/agent/VantDialogSetFactory.hpp"
#include "sipua/agent/tests/AgentHarness.hpp"

#include "sip/dum/ClientInviteSession.hpp"
#include "sip/dum/EventUsages.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace Vantrel {
namespace {

using sip::test::Sipp;

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/sipua/handlers/tests/data/sipp/" + name;
}

/// The agent on UDP with one account and the call handlers installed; SIPp calls it.
class InviteSessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(sip::test::kSipp.c_str(), X_OK), 0) << "sip-tester is a test dependency";
        mAgent = std::make_unique<UserAgent>(mOwner, "Vantrel test agent", mEvents.handlers());
        sip::Tuple udp;
        ASSERT_EQ(mAgent->addTransport("UDP", true, 0, false, &udp), AgentResult::Ok);
        mPort = udp.port;
        mAccount = std::make_shared<UserInfo>(mAgent->masterProfile());
        mAccount->profile->address = sip::NameAddr(sip::Uri::fromString("sip:agent@127.0.0.1"));
        mAccount->profile->defaultFrom = mAccount->profile->address;
        mAccounts[1] = mAccount;
        mCalls = std::make_unique<test::HostCalls>(*mAgent, mAccount);
        mEvents.attach(*mAgent, *mCalls);
        mAgent->start();
        mDialogThread = std::make_unique<test::DialogThread>(*mAgent);
        mDialogThread->run(
            [&] { mAgent->dum().setAppDialogSetFactory(std::make_unique<VantDialogSetFactory>(mAccounts, mChooser)); });
    }
    void TearDown() override
    {
        mDialogThread.reset();
        mAgent.reset();
    }
    Sipp sipp(const std::string& file)
    {
        return Sipp({"-sf", scenario(file), "-s", "agent", "-m", "1", "-t", "u1", "-p",
                     std::to_string(sip::test::freePort()), "127.0.0.1:" + std::to_string(mPort)});
    }
    /// The one incoming call's key, once the host has been told of it.
    int incomingKey()
    {
        int key = 0;
        EXPECT_TRUE(test::waitFor([&] {
            for (const auto& event : mCalls->events())
                if (event.rfind("incoming ", 0) == 0) {
                    key = std::stoi(event.substr(9));
                    return true;
                }
            return false;
        }));
        return key;
    }
    /// Calls SIPp as the agent's account would, filling the tables as the outgoing request
    /// does; the call's key.
    int call(std::uint16_t port)
    {
        int key = 0;
        mDialogThread->run([&] {
            sip::SdpContents offer;
            ASSERT_TRUE(sip::SdpContents::parse("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                                "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
                                                offer));
            auto set = std::make_shared<UserAppDialogSet>(mAgent->dum(), mAccount, mChooser, 1);
            auto invite = mAgent->dum().makeInviteSession(
                sip::NameAddr(sip::Uri::fromString("sip:sipp@127.0.0.1:" + std::to_string(port))), mAccount->profile,
                &offer, set);
            key = getDialogSetKey(invite);
            mAgent->outgoingSessions.emplace(key, sip::ClientInviteSessionHandle());
            mAgent->pendingInvites[key] = {std::string(invite.callId()), std::string(invite.fromTag())};
            ASSERT_EQ(mAgent->dum().send(std::move(invite)), sip::DumResult::Ok);
        });
        return key;
    }
    bool tablesForget(int key)
    {
        bool gone = false;
        mDialogThread->run([&] {
            gone = !mAgent->outgoingSessions.contains(key) && !mAgent->pendingInvites.contains(key);
        });
        return gone;
    }

    /// The copied messages in order, each by its method or status and " forced" when forced.
    std::vector<std::string> methodsCopied()
    {
        std::vector<std::string> methods;
        for (const auto& copy : mCalls->copies()) {
            auto start = copy.find(' ') + 1;
            if (copy.compare(start, 8, "SIP/2.0 ") == 0)
                start += 8;
            std::string method = copy.substr(start, copy.find(' ', start) - start);
            methods.push_back(copy.ends_with(" forced") ? method + " forced" : method);
        }
        return methods;
    }
    bool incomingEmpty()
    {
        bool empty = false;
        mDialogThread->run([&] { empty = mAgent->incomingSessions.empty(); });
        return empty;
    }

    struct NoChoice : IncomingProfileSource {
        std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage&) override { return nullptr; }
    };

    test::AgentOwner mOwner;
    InviteSessionEvents mEvents;
    NoChoice mChooser;
    AccountTable mAccounts;
    std::shared_ptr<UserInfo> mAccount;
    std::unique_ptr<UserAgent> mAgent;
    std::unique_ptr<test::HostCalls> mCalls;
    std::unique_ptr<test::DialogThread> mDialogThread;
    std::uint16_t mPort = 0;
};

TEST_F(InviteSessionEventsTest, answeredCallReportsInfoMessageAndTheCallersBye)
{
    Sipp peer = sipp("call_answered_then_bye.xml");
    const int key = incomingKey();
    const std::string k = std::to_string(key);
    EXPECT_TRUE(mCalls->saw("incoming " + k + " 0"));
    bool answered = false;
    mDialogThread->run([&] { answered = mCalls->answer(key); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + k + " RemoteBye"); }));
    const std::vector<std::string> expected = {"incoming " + k + " 0", "connected " + k, "dtmf " + k + " 11",
                                               "info " + k + " request", "message " + k + " text/plain hello host\r\n",
                                               "closed " + k + " RemoteBye"};
    std::vector<std::string> seen;
    for (const auto& event : mCalls->events())
        if (event.rfind("offer ", 0) != 0)   // the INVITE's own offer, which this host answers itself
            seen.push_back(event);
    EXPECT_EQ(seen, expected);
    // The INVITE's copy comes with its offer, not with the new call; the INFO has none; the
    // end of the call is copied whether or not a session is left.
    EXPECT_EQ(methodsCopied(), (std::vector<std::string>{"INVITE", "MESSAGE", "BYE forced"}));
    EXPECT_TRUE(incomingEmpty());
}

TEST_F(InviteSessionEventsTest, callOfAnAccountRemovedWhileItRunsReportsNothingMore)
{
    Sipp peer = sipp("call_answered_then_bye.xml");
    const int key = incomingKey();
    bool answered = false;
    mDialogThread->run([&] {
        answered = mCalls->answer(key);
        mCalls->accountRemoved = true;
    });
    ASSERT_TRUE(answered);
    // The dialog layer still answers the INFO, the MESSAGE and the BYE; the host hears of none.
    EXPECT_EQ(peer.wait(), 0);
    mDialogThread->run([] {});
    std::vector<std::string> seen;
    for (const auto& event : mCalls->events())
        if (event.rfind("offer ", 0) != 0)
            seen.push_back(event);
    EXPECT_EQ(seen, std::vector<std::string>{"incoming " + std::to_string(key) + " 0"});
    EXPECT_EQ(methodsCopied(), std::vector<std::string>{"INVITE"});
}

TEST_F(InviteSessionEventsTest, offerWithNoUsableCodecIsRefusedAndTheCallEnds)
{
    Sipp peer = sipp("call_offer_refused.xml");
    const int key = incomingKey();
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(mCalls->saw("incoming " + std::to_string(key) + " 488"));
    EXPECT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + std::to_string(key) + " Rejected"); }));
    EXPECT_TRUE(incomingEmpty());
}

TEST_F(InviteSessionEventsTest, callOfAnAccountInDoNotDisturbIsRefusedBusy)
{
    mDialogThread->run([&] { mAccount->doNotDisturb = true; });
    Sipp peer = sipp("call_busy.xml");
    EXPECT_EQ(peer.wait(), 0);
    // The host hears of no call: only the end of the refused one.
    ASSERT_TRUE(test::waitFor([&] { return !mCalls->events().empty(); }));
    const auto events = mCalls->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("closed ") && events[0].ends_with(" Rejected")) << events[0];
    EXPECT_TRUE(incomingEmpty());
}

TEST_F(InviteSessionEventsTest, replacesNamingNoDialogIsRefusedAndTheInviteWithoutSdpIsCopied)
{
    Sipp peer = sipp("call_replaces_nothing.xml");
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(test::waitFor([&] { return !mCalls->events().empty(); }));
    // The host hears of no call, only of the refused one's end; the INVITE, without SDP, is copied.
    const auto events = mCalls->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("closed ") && events[0].ends_with(" Rejected")) << events[0];
    const auto copies = mCalls->copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find(" INVITE sip:agent@"), std::string::npos) << copies[0];
    EXPECT_FALSE(copies[0].ends_with(" forced"));
    EXPECT_TRUE(incomingEmpty());
}

TEST_F(InviteSessionEventsTest, referOfACallTheCallManagerDoesNotHoldIsRefused)
{
    mCalls->knowsNoCalls = true;
    Sipp peer = sipp("call_refer_refused.xml");
    const int key = incomingKey();
    bool answered = false;
    mDialogThread->run([&] { answered = mCalls->answer(key); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + std::to_string(key) + " RemoteBye"); }));
    EXPECT_TRUE(mCalls->saw("refer " + std::to_string(key)));
    bool noRefer = false;
    mDialogThread->run([&] { noRefer = mAgent->receivedRefers.empty(); });
    EXPECT_TRUE(noRefer);
    EXPECT_EQ(methodsCopied(), (std::vector<std::string>{"INVITE", "REFER", "BYE forced"}));
}

// The host answers a call's REFER by the call's key, so it hears of one at a time: another
// while one waits is refused 503; once the first has ended (here its unanswered REFER timed
// out) the next is taken, and the call's end takes out the entries of ended ones.
TEST_F(InviteSessionEventsTest, aCallsRefersWaitForTheHostOneAtATimeAndLeaveWhenEnded)
{
    mDialogThread->run([&] { mAgent->dum().events().settings.unansweredRequestMs = 1500; });
    Sipp peer = sipp("call_refers_while_one_waits.xml");
    const int key = incomingKey();
    bool answered = false;
    mDialogThread->run([&] { answered = mCalls->answer(key); });
    ASSERT_TRUE(answered);
    const std::string refer = "refer " + std::to_string(key);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw(refer); }));
    std::size_t held = 0;
    mDialogThread->run([&] { held = mAgent->receivedRefers.size(); });
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + std::to_string(key) + " RemoteBye"); }));
    const auto events = mCalls->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), refer), 2);
    mDialogThread->run([&] { held = mAgent->receivedRefers.size(); });
    EXPECT_EQ(held, 0u) << "the entries of ended REFERs stay after the call";
}

TEST_F(InviteSessionEventsTest, outgoingCallRingsIsAnsweredAndEndsLocally)
{
    const std::uint16_t port = sip::test::freePort();
    Sipp peer({"-sf", scenario("answers_then_local_bye.xml"), "-m", "1", "-t", "u1", "-p", std::to_string(port)});
    const int key = call(port);
    const std::string k = std::to_string(key);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("connected " + k); }));
    bool pendingGone = false;
    mDialogThread->run([&] {
        pendingGone = !mAgent->pendingInvites.contains(key);
        const auto found = mAgent->outgoingSessions.find(key);
        ASSERT_NE(found, mAgent->outgoingSessions.end());
        ASSERT_NE(found->second.get(), nullptr);
        (void)found->second->end();
    });
    EXPECT_TRUE(pendingGone);
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + k + " LocalBye"); }));
    EXPECT_EQ(mCalls->events(), (std::vector<std::string>{"trying " + k, "ringing " + k, "answer " + k,
                                                            "connected " + k, "closed " + k + " LocalBye"}));
    // The 180 opens the dialog and rings; the 200 answers and connects: each event is copied.
    EXPECT_EQ(methodsCopied(), (std::vector<std::string>{"180", "180", "200", "200"}));
    EXPECT_TRUE(tablesForget(key));
}

TEST_F(InviteSessionEventsTest, outgoingCallRefusedBusyReportsTheFailure)
{
    const std::uint16_t port = sip::test::freePort();
    Sipp peer({"-sf", scenario("refuses_busy.xml"), "-m", "1", "-t", "u1", "-p", std::to_string(port)});
    const int key = call(port);
    EXPECT_EQ(peer.wait(), 0);
    const std::string k = std::to_string(key);
    ASSERT_TRUE(test::waitFor([&] { return mCalls->saw("closed " + k + " Rejected"); }));
    EXPECT_EQ(mCalls->events(), (std::vector<std::string>{"failure " + k + " 486", "closed " + k + " Rejected"}));
    EXPECT_EQ(methodsCopied(), (std::vector<std::string>{"486", "486 forced"}));
    EXPECT_TRUE(tablesForget(key));
}

}  // namespace
}  // namespace Vantrel
