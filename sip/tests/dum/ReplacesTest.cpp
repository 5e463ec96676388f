#include "sip/dum/Dialog.hpp"
#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

/// What a Replaces header finds (RFC 3891 section 3) at each stage of a call.
class SipDumReplacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.start();
        bob.start();
        bob.onOfferDo = [this](InviteSessionHandle h, const SdpContents&) {
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->provisional(180), DumResult::Ok);
        };
        const SdpContents offer = makeSdp(5000);
        alice.call(bob.uri(), &offer);
        ASSERT_TRUE(alice.waitFor("onProvisional"));
        alice.call([&] {
            callId = alice.lastClient->dialog().callId();
            aliceTag = alice.lastClient->dialog().localTag();
            bobTag = alice.lastClient->dialog().remoteTag();
        });
    }
    /// The look-up at agent for a Replaces naming its own tag first.
    DialogUsageManager::ReplacesMatch find(DumAgent& agent, bool earlyOnly, std::string_view callIdOverride = {})
    {
        DialogRef ref;
        ref.callId = callIdOverride.empty() ? callId : std::string(callIdOverride);
        const bool atAlice = &agent == &alice;
        ref.params.set("to-tag", atAlice ? aliceTag : bobTag);
        ref.params.set("from-tag", atAlice ? bobTag : aliceTag);
        if (earlyOnly)
            ref.params.setFlag("early-only");
        DialogUsageManager::ReplacesMatch match;
        agent.call([&] { match = agent.dum.findInviteSession(ref); });
        return match;
    }

    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
    std::string callId;
    std::string aliceTag;
    std::string bobTag;
};

TEST_F(SipDumReplacesTest, answersEachStageAsTheRfcSays)
{
    // Early: the caller's own early dialog may be replaced, the callee's may not.
    const auto early = find(alice, true);
    EXPECT_EQ(early.status, 0);
    EXPECT_TRUE(early.session.isValid());
    EXPECT_EQ(find(bob, false).status, 481);
    EXPECT_EQ(find(alice, false, "no-such-call").status, 481);

    bob.call([&] { EXPECT_EQ(bob.lastServer->accept(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    ASSERT_TRUE(alice.waitFor("onConnected(client)"));
    const auto confirmed = find(bob, false);
    EXPECT_EQ(confirmed.status, 0);
    bob.call([&] { EXPECT_TRUE(confirmed.session == InviteSessionHandle(bob.lastServer)); });
    EXPECT_EQ(find(bob, true).status, 486);
    EXPECT_EQ(find(alice, true).status, 486);

    alice.call([&] { EXPECT_EQ(alice.lastClient->end(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onTerminated(4)"));
    EXPECT_EQ(find(bob, false).status, 603);
    EXPECT_EQ(find(alice, false).status, 603);
}

} // namespace
} // namespace sip::test
