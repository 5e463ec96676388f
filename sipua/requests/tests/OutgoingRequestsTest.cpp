#include "sipua/requests/OutgoingRequests.hpp"

#include "RequestsHarness.hpp"
#include "sipua/requests/ProfileSwitches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace Vantrel {
namespace {

/// A request the host asks for with an argument that names nothing: the code it gets, and
/// nothing in the agent's tables.
struct BadArgumentCase {
    const char* name;
    std::function<int(OutgoingRequests&, const std::shared_ptr<UserAppDialogSet>&)> request;
    int expected;
};

std::ostream& operator<<(std::ostream& out, const BadArgumentCase& c) { return out << c.name; }

class BadArgumentTest : public ::testing::TestWithParam<BadArgumentCase> {};

constexpr int kUnknownKey = 12345;

const BadArgumentCase kBadArguments[] = {
    {"callToEmptyTarget", [](auto& r, auto& a) { return r.makeCall(a, "", test::audioOffer()); }, kNewRequestFailed},
    {"callToTextThatIsNoAddress",
     [](auto& r, auto& a) { return r.makeCall(a, "<sip:bob@host", test::audioOffer()); }, kNewRequestFailed},
    {"callWithoutAccount",
     [](auto& r, auto&) { return r.makeCall(nullptr, "sip:bob@127.0.0.1", test::audioOffer()); }, kNewRequestFailed},
    {"callToEmptyRequestUri",
     [](auto& r, auto& a) { return r.makeCallToRequestUri(a, "", "sip:bob@127.0.0.1", test::audioOffer()); },
     kNewRequestFailed},
    {"registerWithoutAccount", [](auto& r, auto&) { return r.sendRegister(nullptr); }, kRequestRefused},
    {"optionsToEmptyTarget", [](auto& r, auto& a) { return r.sendOptions(a, "", ""); }, kRequestRefused},
    {"optionsWithoutAccount", [](auto& r, auto&) { return r.sendOptions(nullptr, "sip:bob@127.0.0.1", ""); },
     kRequestRefused},
    {"messageToEmptyTarget",
     [](auto& r, auto& a) { return r.sendOutOfDialogMessage(a, "", "text", "plain", "hi"); }, kRequestRefused},
    {"messageInUnknownCall", [](auto& r, auto&) { return r.sendMessage(kUnknownKey, "text", "plain", "hi"); },
     kCallNotFound},
    {"infoInUnknownCall", [](auto& r, auto&) { return r.sendInfo(kUnknownKey, "application/dtmf-relay", "1"); },
     kCallNotFound},
    {"provisionalWithCodeZero", [](auto& r, auto&) { return r.sendProvisional(kUnknownKey, 0); }, kRequestOk},
    {"provisionalInUnknownCall", [](auto& r, auto&) { return r.sendProvisional(kUnknownKey, 180); }, kRequestOk},
    {"acceptUnknownCall", [](auto& r, auto&) { return r.acceptWithAnswer(kUnknownKey, 200, nullptr); }, kRequestOk},
    {"rejectUnknownCall", [](auto& r, auto&) { return r.rejectCall(kUnknownKey, 0, 486); }, kRequestOk},
    {"redirectUnknownCall", [](auto& r, auto&) { return r.redirect(kUnknownKey, {}); }, kRequestOk},
    {"endUnknownCall", [](auto& r, auto&) { return r.endCall(kUnknownKey); }, kRequestOk},
    {"reinviteInUnknownCall", [](auto& r, auto&) { return r.sendReinvite(kUnknownKey, test::audioOffer()); },
     kRequestOk},
};

TEST_P(BadArgumentTest, givesItsCodeAndLeavesNoEntry)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    test::TestAccount alice(agent, "127.0.0.1:5060");
    OutgoingRequests requests(agent);

    EXPECT_EQ(GetParam().request(requests, alice.dialogSet), GetParam().expected);
    EXPECT_TRUE(agent.outgoingSessions.empty());
    EXPECT_TRUE(agent.pendingInvites.empty());
    EXPECT_EQ(agent.dum().dialogSetCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Requests, BadArgumentTest, ::testing::ValuesIn(kBadArguments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutgoingRequests, anAccountTheHostRemovedPlacesNoCall)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    test::TestAccount alice(agent, "127.0.0.1:5060");
    OutgoingRequests requests(agent);
    alice.info.reset();   // the dialog set keeps the account weakly

    EXPECT_EQ(requests.makeCall(alice.dialogSet, "sip:bob@127.0.0.1", test::audioOffer()), kNewRequestFailed);
    EXPECT_EQ(requests.sendRegister(alice.dialogSet), kRequestRefused);
    EXPECT_TRUE(agent.outgoingSessions.empty());
}

TEST(OutgoingRequests, subscriptionsToUnknownTargetsOrKeys)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    test::TestAccount alice(agent, "127.0.0.1:5060");
    OutgoingRequests requests(agent);

    EXPECT_EQ(requests.sendSubscribe(alice.dialogSet, "", "dialog", 600), kNewRequestFailed);
    EXPECT_EQ(requests.subscribePresence(alice.dialogSet, "", "hi"), kNewRequestFailed);
    EXPECT_EQ(requests.sendSubscribe(nullptr, "sip:bob@127.0.0.1", "dialog", 600), kNewRequestFailed);
    EXPECT_EQ(requests.subscribeMessageSummary(nullptr), kRequestRefused);
    EXPECT_EQ(requests.endSubscription(kUnknownKey), kRequestOk);
    EXPECT_EQ(agent.dum().dialogSetCount(), 0U);
}

TEST(OutgoingRequests, presenceAnswersWithoutSubscriptionGiveTheirCode)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    OutgoingRequests requests(agent);
    agent.presenceSubscribers[kUnknownKey] = {};   // a subscription the layer has ended

    for (const int key : {kUnknownKey, kUnknownKey + 1}) {
        EXPECT_EQ(requests.acceptPresenceSubscription(key), kNoPresenceSubscription);
        EXPECT_EQ(requests.rejectPresenceSubscription(key), kNoPresenceSubscription);
        EXPECT_EQ(requests.notifyPresence(key, sip::NameAddr{}, "here"), kNoPresenceSubscription);
    }
    EXPECT_EQ(requests.publishPresence(nullptr, sip::NameAddr{}, 3600, "here"), kRequestRefused);
}

TEST(OutgoingRequests, transfersAskedOfUsWithoutThatReferDoNothing)
{
    test::AgentOwner owner;
    UserAgent agent(owner, "Vantrel test agent");
    test::TestAccount alice(agent, "127.0.0.1:5060");
    OutgoingRequests requests(agent);
    agent.receivedRefers[kUnknownKey] = {};   // a REFER whose subscription the layer has ended

    const sip::SipMessage refer = sip::SipMessage::makeRequest("REFER", sip::Uri{});
    EXPECT_EQ(requests.makeInviteFromRefer(alice.dialogSet, kUnknownKey + 1, refer, nullptr), nullptr);
    EXPECT_FALSE(requests.sendReferredInvite(kUnknownKey + 1, std::make_shared<sip::SipMessage>(refer)));
    EXPECT_FALSE(requests.sendReferredInvite(kUnknownKey, nullptr));
    EXPECT_FALSE(requests.acceptReferSubscription(kUnknownKey + 1));
    EXPECT_FALSE(requests.acceptReferSubscription(kUnknownKey));
    EXPECT_TRUE(agent.receivedRefers.contains(kUnknownKey));
    requests.rejectReferSubscription(kUnknownKey);
    EXPECT_FALSE(agent.receivedRefers.contains(kUnknownKey));
    // A REFER text whose Refer-To names no target asks for no INVITE; a failed transfer of
    // a stale subscription notifies nothing, and its entry goes as well.
    agent.receivedRefers[kUnknownKey] = {};
    EXPECT_EQ(requests.makeInviteFromRefer(alice.dialogSet, kUnknownKey, refer, nullptr), nullptr);
    requests.failReferredInvite(kUnknownKey + 1);
    EXPECT_TRUE(agent.receivedRefers.contains(kUnknownKey));
    requests.failReferredInvite(kUnknownKey);
    EXPECT_FALSE(agent.receivedRefers.contains(kUnknownKey));
    EXPECT_TRUE(agent.outgoingSessions.empty());
}

class ProfileSwitchesTest : public ::testing::Test {
protected:
    test::AgentOwner mOwner;
    UserAgent mAgent{mOwner, "Vantrel test agent"};
    ProfileSwitches mSwitches{mAgent};
    sip::MasterProfile& mProfile = *mAgent.masterProfile();
};

TEST_F(ProfileSwitchesTest, sessionTimerAddsTimerOnceAndClearingKeepsTheOtherTagsInOrder)
{
    EXPECT_EQ(mSwitches.setSessionTimer(1800, 1), 0);
    EXPECT_EQ(mSwitches.setSessionTimer(900, 2), 0);
    EXPECT_EQ(std::count(mProfile.supportedOptionTags.begin(), mProfile.supportedOptionTags.end(), "timer"), 1);
    EXPECT_EQ(mProfile.defaultSessionTime, 900U);
    EXPECT_EQ(mProfile.sessionTimerRefresher, sip::SessionTimerRefresher::PreferCalleeRefreshes);
    EXPECT_EQ(mSwitches.setSessionTimer(1800, 1), 0);
    EXPECT_EQ(mProfile.sessionTimerRefresher, sip::SessionTimerRefresher::PreferCallerRefreshes);

    mSwitches.clearSessionTimer();
    EXPECT_EQ(mProfile.supportedOptionTags, (std::vector<std::string>{"replaces", "outbound", "path"}));
    EXPECT_EQ(mProfile.sessionTimerRefresher, sip::UserProfile{}.sessionTimerRefresher);
}

TEST_F(ProfileSwitchesTest, reliableProvisionalAddsPrackAndUpdateAfterTheTwelveMethodsOnce)
{
    const std::vector<std::string> twelve = mProfile.supportedMethods;
    ASSERT_EQ(twelve.size(), 12U);
    EXPECT_EQ(mSwitches.enableReliableProvisional(true), 0);
    EXPECT_EQ(mSwitches.enableReliableProvisional(true), 0);
    std::vector<std::string> expected = twelve;
    expected.insert(expected.end(), {"PRACK", "UPDATE"});
    EXPECT_EQ(mProfile.supportedMethods, expected);
    EXPECT_EQ(mProfile.uacReliableProvisionalMode, sip::ReliableProvisionalMode::Supported);
    EXPECT_NE(mProfile.uasReliableProvisionalMode, sip::ReliableProvisionalMode::Never);

    EXPECT_EQ(mSwitches.enableReliableProvisional(false), 0);
    EXPECT_EQ(mProfile.supportedMethods, twelve);
    EXPECT_EQ(mProfile.uacReliableProvisionalMode, sip::ReliableProvisionalMode::Never);
    EXPECT_EQ(mProfile.uasReliableProvisionalMode, sip::ReliableProvisionalMode::Never);
}

}  // namespace
}  // namespace Vantrel
