#include "sipua/requests/OutgoingRequests.hpp"

#include "RequestsHarness.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Vantrel
