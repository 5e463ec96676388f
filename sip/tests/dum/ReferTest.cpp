/*
 * Checks call transfer between two agents in a connected call: bob sends REFER, and alice as the
 * one referred answers it and reports progress in sipfrag NOTIFYs. SetUp connects the call and
 * clears both logs, so a test sees only what happens after it. Flags on alice's agent, set before
 * the REFER leaves, choose whether her handler accepts, refuses, throws or leaves the subscription
 * open. Bob's subscriber collects the reports, and the tests compare them, the event logs and the
 * captured messages. The last tests exercise the Refer-To parser and builder without any agent.
 */
#include "sip/dum/Dialog.hpp"
#include "sip/dum/EventSettings.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/ReferTo.hpp"
#include "sip/dum/ServerInviteSession.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/EventAgents.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

/// An agent that records the REFER callbacks; as the transferee it accepts, makes the
/// INVITE to the target (not sent) and reports 100, 180 and 200 as sipfrag NOTIFYs.
class ReferAgent : public DumAgent {
public:
    using DumAgent::DumAgent;
    // The order is fixed by what each step needs: a fault or refusal comes before anything is
    // accepted, the 202 comes before the first report, and the final report ends the subscription.
    // A throw therefore leaves the request unanswered by this handler, and the layer has to answer
    // it.
    void onRefer(InviteSessionHandle, ServerSubscriptionHandle h, const SipMessage& refer) override
    {
        record("onRefer");
        if (throwInHandler)
            throw std::runtime_error("handler fault");
        if (rejectWith) {
            (void)h->send(h->reject(rejectWith));
            return;
        }
        inviteFromRefer = dum.makeInviteSessionFromRefer(refer, dum.getMasterProfile(), nullptr);
        (void)h->send(h->accept(202));
        (void)h->send(h->update("message/sipfrag;version=2.0", "SIP/2.0 100 Trying\r\n"));
        if (holdSubscription) {
            held.push_back(h);
            return;
        }
        (void)h->send(h->update("message/sipfrag;version=2.0", "SIP/2.0 180 Ringing\r\n"));
        h->end(SubscriptionEndReason::NoResource, "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n");
    }
    int onReferNoSub(InviteSessionHandle, const SipMessage&) override
    {
        record("onReferNoSub");
        if (throwInHandler)
            throw std::runtime_error("handler fault");
        // The return value is the answer: 0 lets the REFER be accepted with 202, another value
        // becomes the status of the refusal.
        return rejectWith;
    }
    void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle h, const SipMessage& r) override
    {
        // ",sub" marks an acceptance that came with a subscription, so one made without it logs a
        // different text.
        record(std::string("onReferAccepted(") + std::to_string(r.statusCode()) + (h.isValid() ? ",sub)" : ")"));
    }
    void onReferRejected(InviteSessionHandle, const SipMessage& r) override
    {
        record("onReferRejected(" + std::to_string(r.statusCode()) + ")");
    }
    int rejectWith = 0;
    bool throwInHandler = false;
    bool holdSubscription = false;   // report 100 Trying and leave the subscription open
    // Handles stay here after their subscription ends, so the size counts the REFERs that were
    // accepted and held, not those still open.
    std::vector<ServerSubscriptionHandle> held;
    SipMessage inviteFromRefer;
};

class SipDumReferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each side must allow the method it will receive: alice the REFER, bob the NOTIFYs that
        // report on it. Bob also needs a subscriber for "refer"; alice registers no handler for
        // that package.
        alice.dum.getMasterProfile()->addSupportedMethod("REFER");
        bob.dum.getMasterProfile()->addSupportedMethod("NOTIFY");
        bob.dum.addClientSubscriptionHandler("refer", &bobSubscriber);
        alice.start();
        bob.start();
        // Stays in place for the whole test, so a second call is answered the same way. accept()
        // is called on the server session type, hence the cast from the common handle.
        bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            if (auto* server = dynamic_cast<ServerInviteSession*>(h.get())) {
                EXPECT_EQ(server->accept(), DumResult::Ok);
            }
        };
        const SdpContents offer = makeSdp(5000);
        // Alice calls, so bob is the called party and later the one who transfers; his lastSession
        // is the leg the REFER goes out on.
        alice.call(bob.uri(), &offer);
        ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
        ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
        // Drops the events of the call setup, which the exact comparisons in the tests would
        // otherwise trip over.
        alice.clearEvents();
        bob.clearEvents();
    }
    // The handlers below die before the agents: stop the layers first.
    void TearDown() override
    {
        alice.stop();
        bob.stop();
    }
    NameAddr carol() const { return NameAddr(Uri::fromString("sip:carol@127.0.0.1:9")); }

    ManualClock clock;
    ReferAgent alice{clock, "alice"};
    ReferAgent bob{clock, "bob"};
    Subscriber bobSubscriber{bob};
    Notifier alicePresence{alice};   // registered by the tests that need SUBSCRIBE allowed
};

TEST_F(SipDumReferTest, blindTransferReportsProgressAsSipfragInOrder)
{
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol()), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onTerminated(terminated;reason=noresource)")) << joined(bob.events());
    // The first NOTIFY gives both onNewSubscription and onUpdateActive, the second a further
    // onUpdateActive, and the last onTerminated. The 200 OK that ends the transfer is thus absent
    // from the subscriber's bodies.
    EXPECT_EQ(bob.events(), (Events{"onReferAccepted(202,sub)", "onNewSubscription", "onUpdateActive",
                                    "onUpdateActive", "onTerminated(terminated;reason=noresource)"}));
    EXPECT_EQ(bobSubscriber.bodies, (std::vector<std::string>{"SIP/2.0 100 Trying\r\n", "SIP/2.0 180 Ringing\r\n"}));
    EXPECT_EQ(alice.events(), (Events{"onRefer"}));
    // The INVITE the transferee makes: the target and who referred it (RFC 3892).
    EXPECT_EQ(alice.inviteFromRefer.requestUri().toString(), "sip:carol@127.0.0.1:9");
    NameAddr by;
    ASSERT_TRUE(alice.inviteFromRefer.first(HeaderType::ReferredBy, by));
    EXPECT_EQ(by.uri.user, "bob");
    // The call itself goes on.
    bob.call([&] { EXPECT_FALSE(bob.lastSession->isTerminated()); });
}

TEST_F(SipDumReferTest, referSubFalseMakesNoSubscription)
{
    // The false asks for no subscription: alice's other callback runs and the 202 is logged
    // without ",sub".
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol(), false), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onReferAccepted(202)")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("onReferNoSub"));
    EXPECT_EQ(alice.events(), (Events{"onReferNoSub"}));
}

TEST_F(SipDumReferTest, referSubFalseIsAnsweredWithWhatTheHandlerReturns)
{
    alice.rejectWith = 403;
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol(), false), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onReferRejected(403)")) << joined(bob.events());
    EXPECT_EQ(alice.events(), (Events{"onReferNoSub"}));
    bob.call([&] { EXPECT_FALSE(bob.lastSession->isTerminated()); });
}

TEST_F(SipDumReferTest, throwingHandlerGets500AndLeavesNoSubscription)
{
    alice.throwInHandler = true;
    // Both rounds use one call, which has to survive the first fault for the second to run. The
    // logs are cleared so that the wait cannot be met by the first round's 500.
    for (const bool withSubscription : {true, false}) {
        SCOPED_TRACE(withSubscription ? "with subscription" : "Refer-Sub: false");
        bob.clearEvents();
        alice.clearEvents();
        bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol(), withSubscription), DumResult::Ok); });
        ASSERT_TRUE(bob.waitFor("onReferRejected(500)")) << joined(bob.events());
        EXPECT_EQ(alice.events(), (Events{withSubscription ? "onRefer" : "onReferNoSub"}));
        alice.call([&] {
            EXPECT_TRUE(alice.dum.events().all().empty());
            EXPECT_FALSE(alice.lastSession->isTerminated());
        });
    }
}

TEST_F(SipDumReferTest, refusedReferCallsOnReferRejected)
{
    alice.rejectWith = 603;
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol()), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onReferRejected(603)")) << joined(bob.events());
    EXPECT_EQ(bob.events(), (Events{"onReferRejected(603)"}));
}

TEST_F(SipDumReferTest, twoReferralsInOneDialogKeepTheirOwnSubscriptions)
{
    bob.call([&] {
        EXPECT_EQ(bob.dum.refer(bob.lastSession, carol()), DumResult::Ok);
        // Sent in the same call as the first, so two transfers are under way in one dialog. Two
        // terminations and two 180 reports show that neither subscription swallowed the other's
        // NOTIFYs.
        EXPECT_EQ(bob.dum.refer(bob.lastSession, NameAddr(Uri::fromString("sip:dave@127.0.0.1:9"))), DumResult::Ok);
    });
    ASSERT_TRUE(bob.waitFor("onTerminated(terminated;reason=noresource)", 2)) << joined(bob.events());
    EXPECT_EQ(std::count(bobSubscriber.bodies.begin(), bobSubscriber.bodies.end(), "SIP/2.0 180 Ringing\r\n"), 2);
}

TEST_F(SipDumReferTest, attendedTransferEmbedsTheReplacedDialog)
{
    // Bob holds a second call with alice and transfers the first one, replacing the second.
    InviteSessionHandle first;
    // Saved now because lastSession moves on to the second call below.
    bob.call([&] { first = bob.lastSession; });
    const SdpContents offer = makeSdp(5004);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onConnected(client)"));
    ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    std::string callId, bobTag, aliceTag;
    bob.call([&] {
        InviteSessionHandle second = bob.lastSession;
        callId = second->dialog().callId();
        // Read from bob's end, so the local tag is his own and the remote one is alice's; at her
        // end the two swap.
        bobTag = second->dialog().localTag();
        aliceTag = second->dialog().remoteTag();
        EXPECT_EQ(bob.dum.referWithReplaces(first, NameAddr(Uri::fromString("sip:target@127.0.0.1:9")), second),
                  DumResult::Ok);
    });
    ASSERT_TRUE(alice.waitFor("onRefer"));
    alice.call([&] {
        const std::string value(alice.inviteFromRefer.raw(HeaderType::Replaces));
        DialogRef ref;
        ASSERT_TRUE(DialogRef::parse(value, ref)) << value;
        EXPECT_EQ(ref.callId, callId);
        // RFC 3891 section 3: the to-tag is the tag of whoever receives the INVITE with
        // Replaces (alice, in the replaced dialog); it finds the dialog by them.
        EXPECT_EQ(ref.toTag(), aliceTag);
        EXPECT_EQ(ref.fromTag(), bobTag);
        // Alice must find the second call by these values, given in the order Call-ID, her own
        // tag, bob's tag.
        EXPECT_TRUE(alice.dum.findInviteSession(ref.callId, ref.toTag(), ref.fromTag()).isValid());
        EXPECT_EQ(alice.inviteFromRefer.requestUri().toString(), "sip:target@127.0.0.1:9");
    });
}

TEST_F(SipDumReferTest, notifyForTheReferFromAnotherTagIsRefused)
{
    // The transfer's reports come from the party referred, in the REFER's dialog; a NOTIFY
    // that knows the Call-ID and our tag but comes from another tag must not report it.
    alice.holdSubscription = true;
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol()), DumResult::Ok); });
    // The true subscription has to be up and its first report delivered, or the refusal below
    // would prove nothing about the tag.
    ASSERT_TRUE(bob.waitFor("onUpdateActive")) << joined(bob.events());
    std::string callId, bobTag;
    bob.call([&] {
        callId = bob.lastSession->dialog().callId();
        bobTag = bob.lastSession->dialog().localTag();
    });
    Endpoint intruder;
    const Tuple me = intruder.open(TransportSettings{});
    SipMessage n = SipMessage::makeRequest("NOTIFY", bob.uri().uri);
    n.add(HeaderType::Via, "SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bKforged1;rport");
    // Call-ID, To tag and event package all fit the transfer; this tag does not.
    n.add(HeaderType::From, "<sip:alice@127.0.0.1>;tag=forged");
    n.add(HeaderType::To, "<sip:bob@127.0.0.1>;tag=" + bobTag);
    n.add(HeaderType::CallId, callId);
    n.add(HeaderType::CSeq, "1 NOTIFY");
    n.add(HeaderType::MaxForwards, "70");
    n.add(HeaderType::Contact, "<sip:alice@127.0.0.1:" + std::to_string(me.port) + ">");
    n.add(HeaderType::Event, "refer");
    n.add(HeaderType::SubscriptionState, "active;expires=60");
    n.setBody("message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n");
    ASSERT_EQ(intruder.send(n, bob.address), TransportResult::Ok);
    std::optional<Received> answer;
    // The work is in the condition: provisional answers are skipped, and the loop stops at a final
    // answer, at a request or when nothing more comes. The check after it sorts those out.
    while ((answer = intruder.next()) && answer->msg.isResponse() && answer->msg.statusCode() < 200) {
    }
    ASSERT_TRUE(answer && answer->msg.isResponse());
    EXPECT_EQ(answer->msg.statusCode(), 481) << answer->msg.encode();
    // Lets the layer finish the item that sent the 481, so a report wrongly passed on would
    // already be in the lists.
    bob.call([] {});
    EXPECT_EQ(bobSubscriber.bodies, (std::vector<std::string>{"SIP/2.0 100 Trying\r\n"}));
    EXPECT_EQ(bob.events(), (Events{"onReferAccepted(202,sub)", "onNewSubscription", "onUpdateActive"}));
}

TEST_F(SipDumReferTest, refersInOneDialogCountAgainstTheDialogBound)
{
    EventSettings settings;
    settings.maxSubscriptionsPerDialog = 2;
    alice.call([&] { alice.dum.setEventSettings(settings); });
    alice.holdSubscription = true;
    const auto refer = [&](const std::string& user) {
        bob.call([&] {
            EXPECT_EQ(bob.dum.refer(bob.lastSession, NameAddr(Uri::fromString("sip:" + user + "@127.0.0.1:9"))),
                      DumResult::Ok);
        });
    };
    refer("carol");
    ASSERT_TRUE(bob.waitFor("onReferAccepted(202,sub)", 1)) << joined(bob.events());
    refer("dave");
    ASSERT_TRUE(bob.waitFor("onReferAccepted(202,sub)", 2)) << joined(bob.events());
    // Each REFER holds a subscription until it ends: a third past the bound makes none.
    refer("erin");
    ASSERT_TRUE(bob.waitFor("onReferRejected(503)")) << joined(bob.events());
    const auto busy = bob.lastWire("503 REFER");
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->has(HeaderType::RetryAfter)) << busy->encode();
    alice.call([&] { EXPECT_EQ(alice.held.size(), 2u); });
    // A transfer ending makes room for the next; the call goes on throughout.
    alice.call([&] { alice.held.front()->end(SubscriptionEndReason::NoResource); });
    ASSERT_TRUE(bob.waitFor("onTerminated(terminated;reason=noresource)")) << joined(bob.events());
    refer("frank");
    ASSERT_TRUE(bob.waitFor("onReferAccepted(202,sub)", 3)) << joined(bob.events());
    const Events events = alice.events();
    // Carol, dave and frank reached the handler; the REFER for erin was refused before it.
    EXPECT_EQ(std::count(events.begin(), events.end(), "onRefer"), 3) << joined(events);
    bob.call([&] { EXPECT_FALSE(bob.lastSession->isTerminated()); });
}

TEST_F(SipDumReferTest, refersInSeveralCallsToOneContactAreBoundedPerCall)
{
    // Both calls reach alice at one Contact: the REFERs of one call do not use up the other's.
    EventSettings settings;
    // Two calls with two REFERs each make four subscriptions, over the maxSubscriptionsPerAor of
    // 2, yet all four must be accepted: the bound that counts here is the one per dialog.
    settings.maxSubscriptionsPerDialog = 2;
    settings.maxSubscriptionsPerAor = 2;
    alice.call([&] { alice.dum.setEventSettings(settings); });
    alice.holdSubscription = true;
    InviteSessionHandle first;
    bob.call([&] { first = bob.lastSession; });
    const SdpContents offer = makeSdp(5002);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    InviteSessionHandle second;
    bob.call([&] { second = bob.lastSession; });
    ASSERT_TRUE(second.isValid() && second.get() != first.get());
    std::size_t accepted = 0;
    std::set<std::string> targets;
    // Alternating between the calls fills both to their bound of 2. The prefix increment makes the
    // expected total 1, 2, 3 and 4.
    for (const auto* session : {&first, &second, &first, &second}) {
        bob.call([&] { EXPECT_EQ(bob.dum.refer(*session, carol()), DumResult::Ok); });
        ASSERT_TRUE(bob.waitFor("onReferAccepted(202,sub)", ++accepted)) << joined(bob.events());
        const auto refer = alice.lastWire("REFER");
        ASSERT_TRUE(refer);
        targets.insert(refer->requestUri().toString());
    }
    // Confirms the premise: all four REFERs went to the same request URI, so the address alone
    // could not tell the calls apart.
    EXPECT_EQ(targets.size(), 1u);
    // Each call is still bounded.
    bob.call([&] { EXPECT_EQ(bob.dum.refer(first, carol()), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onReferRejected(503)")) << joined(bob.events());
    alice.call([&] { EXPECT_EQ(alice.held.size(), 4u); });
}

TEST_F(SipDumReferTest, heldReferSubscriptionIsRefreshedInItsDialog)
{
    // A transfer still going as its subscription nears expiry: the transferor refreshes it
    // as the "refer" package by the REFER's CSeq, and the transferee (which registered no
    // handler of that package, only one of another) answers the refresh and repeats the
    // last report.
    alice.call([&] { alice.dum.addServerSubscriptionHandler("presence", &alicePresence); });
    alice.holdSubscription = true;
    bob.call([&] { EXPECT_EQ(bob.dum.refer(bob.lastSession, carol()), DumResult::Ok); });
    ASSERT_TRUE(bob.waitFor("onUpdateActive")) << joined(bob.events());
    const auto refer = alice.lastWire("REFER");
    ASSERT_TRUE(refer && refer->cseq());
    // The layer has to finish with the first report before time moves, so that the refresh is
    // timed from before the clock is advanced.
    bob.settle();
    bob.advance(Millis(180000 - 32000));
    ASSERT_TRUE(alice.waitForWire("SUBSCRIBE")) << joined(alice.wire());
    const auto refresh = alice.lastWire("SUBSCRIBE");
    ASSERT_TRUE(refresh);
    // Several REFERs can share one dialog, so the id names the one meant: for a REFER with CSeq 2
    // the value is "refer;id=2".
    EXPECT_EQ(refresh->raw(HeaderType::Event), "refer;id=" + std::to_string(refer->cseq()->sequence));
    ASSERT_TRUE(bob.waitForWire("200 SUBSCRIBE")) << joined(bob.wire());
    ASSERT_TRUE(bob.waitFor("onUpdateActive", 2)) << joined(bob.events());
    // Alice had reported only 100 Trying, so the refresh brings that same text again; with no
    // second onNewSubscription it counts as the same subscription.
    EXPECT_EQ(bobSubscriber.bodies, (std::vector<std::string>{"SIP/2.0 100 Trying\r\n", "SIP/2.0 100 Trying\r\n"}));
    EXPECT_EQ(bob.events(),
              (Events{"onReferAccepted(202,sub)", "onNewSubscription", "onUpdateActive", "onUpdateActive"}));
}

/// Refer-To values and what parseReferTo makes of them.
struct ReferToCase {
    std::string name;
    // One Refer-To header per entry; an empty list sends none.
    std::vector<std::string> values;
    // When false, target and replacesCallId are not looked at.
    bool ok;
    std::string target;
    std::string replacesCallId;
};
std::ostream& operator<<(std::ostream& os, const ReferToCase& c) { return os << c.name; }

class SipReferToTest : public ::testing::TestWithParam<ReferToCase> {};

TEST_P(SipReferToTest, parses)
{
    SipMessage refer = SipMessage::makeRequest("REFER", Uri::fromString("sip:x@127.0.0.1"));
    for (const auto& v : GetParam().values)
        refer.add(HeaderType::ReferTo, v);
    ReferTarget target;
    ASSERT_EQ(parseReferTo(refer, target), GetParam().ok);
    if (!GetParam().ok)
        return;
    EXPECT_EQ(target.target.uri.toString(), GetParam().target);
    EXPECT_EQ(target.replaces ? target.replaces->callId : "", GetParam().replacesCallId);
}

// In embeddedReplaces the escapes %40, %3B and %3D stand for @, ; and =, so the value decodes to a
// Call-ID followed by ;to-tag=12345 and ;from-tag=5FFE-3994. Two targets are refused whether they
// come in two headers or in one, and a Replaces without its tags or with a broken escape fails the
// whole header.
INSTANTIATE_TEST_SUITE_P(
    Table, SipReferToTest,
    ::testing::Values(
        ReferToCase{"plain", {"<sip:carol@example.com>"}, true, "sip:carol@example.com", ""},
        ReferToCase{"embeddedReplaces",
                    {"<sip:carol@example.com?Replaces=12345%40192.168.118.3%3Bto-tag%3D12345%3Bfrom-tag%3D5FFE-3994>"},
                    true, "sip:carol@example.com", "12345@192.168.118.3"},
        ReferToCase{"methodParameterDropped", {"<sip:carol@example.com;method=INVITE>"}, true, "sip:carol@example.com",
                    ""},
        ReferToCase{"none", {}, false, "", ""},
        ReferToCase{"two", {"<sip:a@example.com>", "<sip:b@example.com>"}, false, "", ""},
        ReferToCase{"twoInOneHeader", {"<sip:a@example.com>, <sip:b@example.com>"}, false, "", ""},
        ReferToCase{"replacesWithoutTags", {"<sip:a@example.com?Replaces=abc>"}, false, "", ""},
        ReferToCase{"replacesBadEscape", {"<sip:a@example.com?Replaces=abc%ZZ>"}, false, "", ""},
        ReferToCase{"notAUri", {"<>"}, false, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(SipReferToBuildTest, replacesRoundTripsThroughTheEscapedUri)
{
    DialogRef ref;
    ref.callId = "a84b4c76e66710@pc33.atlanta.com";
    ref.params.set("to-tag", "314159");
    ref.params.set("from-tag", "9fxced76sl");
    const NameAddr referTo = makeReferToWithReplaces(NameAddr(Uri::fromString("sip:bob@biloxi.example.com")), ref);
    SipMessage refer = SipMessage::makeRequest("REFER", Uri::fromString("sip:x@127.0.0.1"));
    refer.add(HeaderType::ReferTo, referTo.toString());
    // Through the wire form and back.
    SipMessage parsed;
    std::string wire = refer.encode();
    ASSERT_TRUE(MessageParser::parse(wire, parsed).ok()) << wire;
    ReferTarget target;
    ASSERT_TRUE(parseReferTo(parsed, target)) << referTo.toString();
    ASSERT_TRUE(target.replaces);
    EXPECT_EQ(target.replaces->callId, ref.callId);
    EXPECT_EQ(target.replaces->toTag(), "314159");
    EXPECT_EQ(target.replaces->fromTag(), "9fxced76sl");
    // After the question mark no bare semicolon may appear: those of the Replaces value have to be
    // escaped, or they could be read as the start of a parameter.
    EXPECT_EQ(referTo.toString().find(';', referTo.toString().find('?')), std::string::npos) << referTo.toString();
}

} // namespace
} // namespace sip::test
