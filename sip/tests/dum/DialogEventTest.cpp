#include "sip/dum/DialogEventStateManager.hpp"
#include "sip/tests/dum/DumAgent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;
using State = DialogEventInfo::State;

/// Records each report into its agent's events ("dlg:early", "dlg:terminated(3,0)") and
/// keeps the records as they were reported.
class DialogEventRecorder : public DialogEventHandler {
public:
    explicit DialogEventRecorder(DumAgent& agent) : mAgent(agent) {}

    void onTrying(const DialogEventInfo& e, const SipMessage&) override { keep(e, "dlg:trying"); }
    void onProceeding(const DialogEventInfo& e) override { keep(e, "dlg:proceeding"); }
    void onEarly(const DialogEventInfo& e) override { keep(e, "dlg:early"); }
    void onConfirmed(const DialogEventInfo& e) override { keep(e, "dlg:confirmed"); }
    void onTerminated(const DialogEventInfo& e) override
    {
        keep(e, "dlg:terminated(" + std::to_string(static_cast<int>(e.reason)) + "," + std::to_string(e.responseCode) + ")");
    }

    /// The reports, 100's proceeding left out (whether a 100 goes depends on timing).
    [[nodiscard]] Events reports() const
    {
        Events out;
        for (const auto& e : mAgent.events())
            if (e.rfind("dlg:", 0) == 0 && e != "dlg:proceeding")
                out.push_back(e);
        return out;
    }
    [[nodiscard]] std::vector<DialogEventInfo> records() const
    {
        std::lock_guard lock(mMutex);
        return mRecords;
    }

private:
    void keep(const DialogEventInfo& e, std::string name)
    {
        {
            std::lock_guard lock(mMutex);
            mRecords.push_back(e);
        }
        mAgent.record(std::move(name));
    }

    DumAgent& mAgent;
    mutable std::mutex mMutex;
    std::vector<DialogEventInfo> mRecords;
};

class SipDumDialogEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)alice.dum.createDialogEventStateManager(aliceEvents);
        (void)bob.dum.createDialogEventStateManager(bobEvents);
        alice.start();
        bob.start();
    }
    void bobRingsAndAnswers()
    {
        bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
            auto* server = dynamic_cast<ServerInviteSession*>(h.get());
            ASSERT_NE(server, nullptr);
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            EXPECT_EQ(server->provisional(180), DumResult::Ok);
            EXPECT_EQ(server->accept(), DumResult::Ok);
        };
    }
    std::vector<DialogEventInfo> liveRecords(DumAgent& agent, const Uri& aor)
    {
        std::vector<DialogEventInfo> out;
        agent.call([&] { out = agent.dum.dialogEventStateManager()->getDialogEventInfo(aor); });
        return out;
    }

    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
    DialogEventRecorder aliceEvents{alice};
    DialogEventRecorder bobEvents{bob};
};

// RFC 4235 section 3.7.1: each side's record moves through trying, early and confirmed
// to terminated, with the direction, identities, targets and offer/answer of its side.
TEST_F(SipDumDialogEventTest, answeredCallIsReportedFromEachSide)
{
    bobRingsAndAnswers();
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("dlg:confirmed")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());

    const auto live = liveRecords(alice, bob.uri().uri);
    ASSERT_EQ(live.size(), 1u);
    const DialogEventInfo& a = live.front();
    EXPECT_EQ(a.state, State::Confirmed);
    EXPECT_EQ(a.direction, DialogEventInfo::Direction::Initiator);
    EXPECT_EQ(a.remoteIdentity.uri.user, "bob");
    EXPECT_EQ(a.localIdentity.uri.user, "alice");
    EXPECT_FALSE(a.remoteTag.empty());
    EXPECT_FALSE(a.localTag.empty());
    ASSERT_TRUE(a.remoteTarget.has_value());
    EXPECT_EQ(a.remoteTarget->port, bob.address.port);
    ASSERT_TRUE(a.remoteSdp && a.localSdp);
    EXPECT_EQ(a.remoteSdp->media.front().port, 6000);
    EXPECT_EQ(a.localSdp->media.front().port, 5000);
    EXPECT_TRUE(liveRecords(alice, alice.uri().uri).empty()) << "looked up by the remote party";

    const auto bobLive = liveRecords(bob, alice.uri().uri);
    ASSERT_EQ(bobLive.size(), 1u);
    EXPECT_EQ(bobLive.front().direction, DialogEventInfo::Direction::Recipient);
    EXPECT_EQ(bobLive.front().callId, a.callId);
    EXPECT_EQ(bobLive.front().localTag, a.remoteTag);
    EXPECT_EQ(bobLive.front().remoteTag, a.localTag);

    alice.call([&] { EXPECT_EQ(alice.lastClient->end(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("dlg:terminated(4,0)")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("dlg:terminated(3,0)")) << joined(alice.events());
    EXPECT_EQ(aliceEvents.reports(), (Events{"dlg:trying", "dlg:early", "dlg:confirmed", "dlg:terminated(3,0)"}));
    EXPECT_EQ(bobEvents.reports(), (Events{"dlg:trying", "dlg:early", "dlg:confirmed", "dlg:terminated(4,0)"}));
    EXPECT_TRUE(liveRecords(alice, bob.uri().uri).empty());

    // One record, one id, from first report to last.
    const auto records = aliceEvents.records();
    for (const auto& r : records)
        EXPECT_EQ(r.dialogEventId, records.front().dialogEventId);
}

// A re-INVITE that changes the peer's session description (hold, resume) reports the
// confirmed dialog again with the new description; one that repeats it reports nothing.
TEST_F(SipDumDialogEventTest, confirmedAgainWhenThePeerChangesItsSession)
{
    bobRingsAndAnswers();
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(bob.waitFor("dlg:confirmed")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
    };

    struct Step {
        SdpContents offer;
        std::size_t bobConfirmed;   // confirmed reports bob has had after the step
    };
    const std::vector<Step> steps{{makeSdp(5000, "sendonly"), 2}, {makeSdp(5000, "sendonly"), 2},
                                  {makeSdp(5000), 3}};
    const auto before = alice.events();
    std::size_t answers = static_cast<std::size_t>(std::count(before.begin(), before.end(), "onAnswer"));
    for (const auto& step : steps) {
        alice.call([&] { EXPECT_EQ(alice.lastClient->provideOffer(step.offer), DumResult::Ok); });
        ASSERT_TRUE(alice.waitFor("onAnswer", ++answers)) << joined(alice.events());
        ASSERT_TRUE(bob.waitFor("dlg:confirmed", step.bobConfirmed)) << joined(bob.events());
    }
    alice.call([&] { EXPECT_EQ(alice.lastClient->end(), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("dlg:terminated(4,0)")) << joined(bob.events());

    EXPECT_EQ(bobEvents.reports(), (Events{"dlg:trying", "dlg:early", "dlg:confirmed", "dlg:confirmed",
                                           "dlg:confirmed", "dlg:terminated(4,0)"}));
    const auto records = bobEvents.records();
    std::vector<std::string> directions;
    for (const auto& r : records)
        if (r.state == State::Confirmed && r.remoteSdp)
            directions.emplace_back(r.remoteSdp->direction(r.remoteSdp->media.front()));
    EXPECT_EQ(directions, (std::vector<std::string>{"sendrecv", "sendonly", "sendrecv"}));
}

struct EndingCase {
    const char* name;
    int bobAnswer;          // final answer bob gives, or 0 when alice cancels the ringing call
    std::string aliceEnd;   // alice's terminated report
    std::string bobEnd;
};
std::ostream& operator<<(std::ostream& os, const EndingCase& c) { return os << c.name; }

class SipDumDialogEventEndingTest : public SipDumDialogEventTest, public ::testing::WithParamInterface<EndingCase> {};

// How a call that never connected ends: the reason and the final answer's code.
TEST_P(SipDumDialogEventEndingTest, unansweredCallsEndWithReasonAndCode)
{
    const EndingCase& c = GetParam();
    bob.onOfferDo = [&c](InviteSessionHandle h, const SdpContents&) {
        auto* server = dynamic_cast<ServerInviteSession*>(h.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(c.bobAnswer ? server->reject(c.bobAnswer) : server->provisional(180), DumResult::Ok);
    };
    if (!c.bobAnswer)
        alice.onProvisionalDo = [](ClientInviteSessionHandle h) { EXPECT_EQ(h->end(), DumResult::Ok); };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor(c.aliceEnd)) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor(c.bobEnd)) << joined(bob.events());
    EXPECT_EQ(aliceEvents.reports().back(), c.aliceEnd);
    EXPECT_EQ(bobEvents.reports().back(), c.bobEnd);
    EXPECT_EQ(aliceEvents.reports().front(), "dlg:trying");
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4235, SipDumDialogEventEndingTest,
    ::testing::Values(EndingCase{"busy", 486, "dlg:terminated(7,486)", "dlg:terminated(7,486)"},
                      EndingCase{"declined", 603, "dlg:terminated(7,603)", "dlg:terminated(7,603)"},
                      EndingCase{"cancelledWhileRinging", 0, "dlg:terminated(5,487)", "dlg:terminated(6,487)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog an INVITE replaces (RFC 3891) and who referred it (RFC 3892), with the tags
// as the sender sees them; the record then ends with the peer's 481.
TEST_F(SipDumDialogEventTest, replacesAndReferredByOfTheInvite)
{
    // Bob knows no such dialog and says so, as RFC 3891 section 3 asks.
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->reject(481), DumResult::Ok);
    };
    clock.advance(Millis(7000));
    const SteadyTime sent = clock.now();
    alice.call([&] {
        const SdpContents offer = makeSdp(5000);
        SipMessage invite = alice.dum.makeInviteSession(bob.uri(), alice.dum.getMasterProfile(), &offer);
        invite.set(HeaderType::Replaces, "gone@example.com;to-tag=theirs;from-tag=ours");
        invite.set(HeaderType::ReferredBy, "\"Carol\" <sip:carol@example.com>");
        ASSERT_EQ(alice.dum.send(std::move(invite)), DumResult::Ok);
    });
    ASSERT_TRUE(alice.waitFor("dlg:terminated(7,481)")) << joined(alice.events());
    const DialogEventInfo trying = aliceEvents.records().front();
    ASSERT_TRUE(trying.replaces.has_value());
    EXPECT_EQ(trying.replaces->callId, "gone@example.com");
    EXPECT_EQ(trying.replaces->localTag, "ours");
    EXPECT_EQ(trying.replaces->remoteTag, "theirs");
    ASSERT_TRUE(trying.referredBy.has_value());
    EXPECT_EQ(trying.referredBy->uri.user, "carol");
    EXPECT_EQ(trying.referredBy->displayName, "Carol");
    EXPECT_EQ(trying.created, sent);
}

} // namespace
} // namespace sip::test
