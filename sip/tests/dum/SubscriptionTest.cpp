#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/EventAgents.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

std::string host(const Tuple& t) { return "127.0.0.1:" + std::to_string(t.port); }

/// Two layers on UDP loopback: bob serves presence, alice subscribes.
class SipDumSubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bob.dum.addServerSubscriptionHandler("presence", &notifier);
        alice.dum.addClientSubscriptionHandler("presence", &subscriber);
        bob.start();
        alice.start();
    }
    // The handlers below die before the agents: stop the layers first.
    void TearDown() override
    {
        alice.stop();
        bob.stop();
    }
    void subscribe(std::uint32_t expires, std::string user = "bob")
    {
        alice.call([&] {
            NameAddr target(Uri::fromString("sip:" + user + "@" + host(bob.address)));
            SipMessage sub = alice.dum.makeSubscription(target, alice.dum.getMasterProfile(), "presence", expires);
            ASSERT_EQ(alice.dum.send(std::move(sub)), DumResult::Ok);
        });
    }
    std::size_t sets(DumAgent& agent)
    {
        std::size_t n = 0;
        agent.call([&] { n = agent.dum.dialogSetCount(); });
        return n;
    }
    bool waitForNoSets(DumAgent& agent)
    {
        for (int i = 0; i < 500; ++i) {
            if (sets(agent) == 0)
                return true;
            // Each round trip through the layer lets queued answers run; bounded.
            std::this_thread::yield();
        }
        return sets(agent) == 0;
    }

    ManualClock clock;
    DumAgent bob{clock, "bob"};
    DumAgent alice{clock, "alice"};
    Notifier notifier{bob};
    Subscriber subscriber{alice};
};

TEST_F(SipDumSubscriptionTest, subscribeRefreshAndUnsubscribeInOrder)
{
    subscribe(600);
    ASSERT_TRUE(alice.waitFor("onUpdateActive")) << joined(alice.events());
    EXPECT_EQ(alice.events(), (Events{"onNewSubscription", "onUpdateActive"}));
    EXPECT_EQ(bob.events(), (Events{"onNewSubscription"}));
    EXPECT_EQ(subscriber.lastBody, "open");

    // The subscriber refreshes ahead of expiry; the notifier's default answers it.
    alice.call([] {});
    alice.advance(Millis(570000));
    ASSERT_TRUE(alice.waitFor("onUpdateActive", 2)) << joined(alice.events()) << " / " << joined(bob.events());
    EXPECT_TRUE(bob.waitFor("onRefresh"));

    // A change of state reaches every subscriber of the document.
    bob.call([&] {
        bob.dum.applyToServerSubscriptions("bob@127.0.0.1", "presence", [](ServerSubscriptionHandle h) {
            (void)h->send(h->update("text/plain", "busy"));
        });
    });
    ASSERT_TRUE(alice.waitFor("onUpdateActive", 3));
    EXPECT_EQ(subscriber.lastBody, "busy");

    alice.call([&] { subscriber.last->end(); });
    ASSERT_TRUE(alice.waitFor("onTerminated(terminated;reason=timeout)")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onTerminated"));
    EXPECT_EQ(bob.events(), (Events{"onNewSubscription", "onRefresh", "onExpiredByClient", "onTerminated"}));
    EXPECT_TRUE(waitForNoSets(alice));
    EXPECT_TRUE(waitForNoSets(bob));
}

TEST_F(SipDumSubscriptionTest, tooBriefIsRetriedWithMinExpiresAndCapped)
{
    notifier.minExpires = 120;
    notifier.maxExpires = 300;
    subscribe(30);
    ASSERT_TRUE(alice.waitFor("onUpdateActive")) << joined(alice.events());
    bob.call([&] { EXPECT_EQ(notifier.last->getTimeLeft(), 120u); });

    subscribe(3600, "carol");
    ASSERT_TRUE(alice.waitFor("onUpdateActive", 2)) << joined(alice.events());
    bob.call([&] { EXPECT_EQ(notifier.last->getTimeLeft(), 300u); });
}

TEST_F(SipDumSubscriptionTest, notifyAnswered481EndsTheSubscription)
{
    subscriber.rejectWith = 481;
    subscribe(600);
    ASSERT_TRUE(bob.waitFor("onTerminated")) << joined(bob.events());
    EXPECT_EQ(bob.events(), (Events{"onNewSubscription", "onNotifyRejected(481)", "onTerminated"}));
    ASSERT_TRUE(alice.waitFor("onTerminated(active;expires=600)")) << joined(alice.events());
    EXPECT_TRUE(waitForNoSets(bob));
}

TEST_F(SipDumSubscriptionTest, unansweredSubscribeGets408AndIsFreed)
{
    notifier.onNewDo = [](ServerSubscriptionHandle, const SipMessage&) {};   // an existence check that never returns
    subscribe(600);
    ASSERT_TRUE(bob.waitFor("onNewSubscription"));
    bob.call([] {});
    bob.advance(Millis(32000));
    ASSERT_TRUE(bob.waitFor("onTerminated")) << joined(bob.events());
    ASSERT_TRUE(alice.waitFor("onRequestRetry(408)")) << joined(alice.events());
    ASSERT_TRUE(alice.waitFor("onTerminated(408)"));
    EXPECT_TRUE(waitForNoSets(bob));
}

TEST_F(SipDumSubscriptionTest, shutdownEndsServerSubscriptionsWithDeactivated)
{
    subscribe(600);
    ASSERT_TRUE(alice.waitFor("onUpdateActive"));
    bob.call([&] { bob.dum.endAllServerSubscriptions(SubscriptionEndReason::Deactivated); });
    ASSERT_TRUE(alice.waitFor("onTerminated(terminated;reason=deactivated)")) << joined(alice.events());
    EXPECT_TRUE(waitForNoSets(alice));
}

/// One layer against a raw peer on loopback that plays the other side.
/// Takes an out-of-dialog REFER: 202 and a first sipfrag NOTIFY, the subscription held.
class ReferNotifier : public Notifier {
public:
    using Notifier::Notifier;
    void onNewSubscriptionFromRefer(ServerSubscriptionHandle h, const SipMessage&) override
    {
        ++taken;
        (void)h->send(h->accept(202));
        (void)h->send(h->update("message/sipfrag;version=2.0", "SIP/2.0 100 Trying\r\n"));
    }
    int taken = 0;
};

class SipDumSubscriptionWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent.dum.addServerSubscriptionHandler("presence", &notifier);
        agent.dum.addClientSubscriptionHandler("presence", &subscriber);
        notifier.minExpires = 60;
        agent.dum.getMasterProfile()->addSupportedMethod("REFER");
        agent.start();
        me = peer.open(TransportSettings{});
    }
    void TearDown() override { agent.stop(); }
    SipMessage request(std::string_view method, std::string_view toTag, std::string callId, std::uint32_t cseq)
    {
        SipMessage msg = SipMessage::makeRequest(method, Uri::fromString("sip:bob@" + host(agent.address)));
        msg.add(HeaderType::Via, "SIP/2.0/UDP " + host(me) + ";branch=z9hG4bKw" + std::to_string(++mBranch) + ";rport");
        msg.add(HeaderType::From, "<sip:carol@127.0.0.1>;tag=c1");
        msg.add(HeaderType::To, toTag.empty() ? "<sip:bob@127.0.0.1>" : "<sip:bob@127.0.0.1>;tag=" + std::string(toTag));
        msg.add(HeaderType::CallId, std::move(callId));
        msg.add(HeaderType::CSeq, std::to_string(cseq) + " " + std::string(method));
        msg.add(HeaderType::MaxForwards, "70");
        msg.add(HeaderType::Contact, "<sip:carol@" + host(me) + ">");
        return msg;
    }
    /// The first message from the agent that is not a provisional answer.
    std::optional<Received> next()
    {
        while (auto got = peer.next())
            if (!(got->msg.isResponse() && got->msg.statusCode() < 200))
                return got;
        return std::nullopt;
    }
    SipMessage exchange(const SipMessage& msg)
    {
        EXPECT_EQ(peer.send(msg, agent.address), TransportResult::Ok);
        auto got = next();
        EXPECT_TRUE(got && got->msg.isResponse());
        return got ? got->msg : SipMessage{};
    }
    /// A SUBSCRIBE for event, sent to target when given; when it is taken, the NOTIFY that
    /// follows is answered.
    SipMessage subscribeAnswered(std::string callId, std::string_view toTag, std::string_view event,
                                 std::uint32_t cseq, const Uri* target = nullptr)
    {
        SipMessage sub = request("SUBSCRIBE", toTag, std::move(callId), cseq);
        if (target)
            sub.setRequestUri(*target);
        sub.add(HeaderType::Event, std::string(event));
        sub.add(HeaderType::Expires, "600");
        const SipMessage answer = exchange(sub);
        if (answer.statusCode() == 200) {
            auto notify = next();
            EXPECT_TRUE(notify && notify->msg.methodType() == MethodType::Notify);
            if (notify) {
                EXPECT_EQ(peer.send(SipMessage::makeResponse(notify->msg, 200), notify->source), TransportResult::Ok);
            }
        }
        return answer;
    }
    /// A NOTIFY answering the agent's SUBSCRIBE, from the fork tagged tag.
    SipMessage notifyFor(const SipMessage& sub, std::string_view tag, std::string_view state, std::uint32_t cseq)
    {
        NameAddr contact;
        EXPECT_TRUE(sub.first(HeaderType::Contact, contact));
        SipMessage n = SipMessage::makeRequest("NOTIFY", contact.uri);
        n.add(HeaderType::Via, "SIP/2.0/UDP " + host(me) + ";branch=z9hG4bKn" + std::to_string(++mBranch) + ";rport");
        NameAddr from = sub.to();
        from.params.set("tag", tag);
        n.add(HeaderType::From, from.toString());
        n.add(HeaderType::To, sub.from().toString());
        n.add(HeaderType::CallId, std::string(sub.callId()));
        n.add(HeaderType::CSeq, std::to_string(cseq) + " NOTIFY");
        n.add(HeaderType::MaxForwards, "70");
        n.add(HeaderType::Contact, "<sip:" + std::string(tag) + "@" + host(me) + ">");
        n.add(HeaderType::Event, "presence");
        n.add(HeaderType::SubscriptionState, std::string(state));
        return n;
    }
    void subscribeToPeer()
    {
        agent.call([&] {
            NameAddr target(Uri::fromString("sip:dave@" + host(me)));
            ASSERT_EQ(agent.dum.send(agent.dum.makeSubscription(target, agent.dum.getMasterProfile(), "presence", 600)),
                      DumResult::Ok);
        });
    }
    /// Makes the agent send an OPTIONS to the peer, which must be the next message it
    /// sends: nothing else left before it but retransmissions of retransmitted. The
    /// OPTIONS is answered.
    void expectNothingBeforeMarker(const std::string& context, const SipMessage* retransmitted = nullptr)
    {
        agent.call([&] {
            NameAddr target(Uri::fromString("sip:marker@" + host(me)));
            ASSERT_EQ(agent.dum.send(agent.dum.makeOutOfDialogRequest(target, agent.dum.getMasterProfile(), "OPTIONS")),
                      DumResult::Ok);
        });
        auto got = next();
        while (got && retransmitted && got->msg.isRequest() && got->msg.topVia() && retransmitted->topVia() &&
               got->msg.topVia()->branch() == retransmitted->topVia()->branch())
            got = next();
        ASSERT_TRUE(got);
        ASSERT_EQ(got->msg.method(), "OPTIONS") << context << ": " << got->msg.brief();
        ASSERT_EQ(peer.send(SipMessage::makeResponse(got->msg, 200, {}, "m"), got->source), TransportResult::Ok);
    }

    ManualClock clock;
    DumAgent agent{clock, "bob"};
    Notifier notifier{agent};
    Subscriber subscriber{agent};
    ReferNotifier referrals{agent};   // registered by the tests that take REFERs
    Endpoint peer;
    Tuple me;
    int mBranch = 0;
};

TEST_F(SipDumSubscriptionWireTest, expiryEndsWithTimeoutNotify)
{
    SipMessage sub = request("SUBSCRIBE", {}, "exp-1", 1);
    sub.add(HeaderType::Event, "presence");
    sub.add(HeaderType::Expires, "90");
    const SipMessage ok = exchange(sub);
    ASSERT_EQ(ok.statusCode(), 200) << ok.encode();
    EXPECT_EQ(ok.raw(HeaderType::Expires), "90");
    auto notify = next();
    ASSERT_TRUE(notify && notify->msg.methodType() == MethodType::Notify);
    EXPECT_EQ(stateOf(notify->msg), "active;expires=90");
    ASSERT_EQ(peer.send(SipMessage::makeResponse(notify->msg, 200), notify->source), TransportResult::Ok);
    agent.call([] {});
    agent.advance(Millis(90000));
    auto last = next();
    ASSERT_TRUE(last && last->msg.methodType() == MethodType::Notify);
    EXPECT_EQ(stateOf(last->msg), "terminated;reason=timeout");
    EXPECT_EQ(last->msg.to().tag(), "c1");
    ASSERT_TRUE(agent.waitFor("onTerminated"));
    EXPECT_EQ(agent.events(), (Events{"onNewSubscription", "onExpired", "onTerminated"}));
}

TEST_F(SipDumSubscriptionWireTest, notifyBeforeTheAnswerAndFromTwoForks)
{
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    EXPECT_EQ(sub->msg.raw(HeaderType::Event), "presence");
    // RFC 6665 section 4.1.2.4: fork A notifies before its 200, fork B after.
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "pending;expires=600", 1)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onUpdatePending"));
    SipMessage ok = SipMessage::makeResponse(sub->msg, 200, {}, "A");
    ok.set(HeaderType::Expires, "600");
    ok.set(HeaderType::Contact, "<sip:A@" + host(me) + ">");
    ASSERT_EQ(peer.send(ok, sub->source), TransportResult::Ok);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "active;expires=600", 1)).statusCode(), 200);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 2)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onUpdateActive", 2));
    EXPECT_EQ(agent.events(), (Events{"onNewSubscription", "onUpdatePending", "onNewSubscription", "onUpdateActive",
                                      "onUpdateActive"}));
    // An old CSeq in fork A's dialog is refused; a NOTIFY for another event is not ours.
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 1)).statusCode(), 500);
    SipMessage other = notifyFor(sub->msg, "A", "active", 5);
    other.set(HeaderType::Event, "dialog");
    EXPECT_EQ(exchange(other).statusCode(), 481);
    // Fork B ends: its subscription alone terminates.
    EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "terminated;reason=noresource", 2)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onTerminated(terminated;reason=noresource)"));
}

TEST_F(SipDumSubscriptionWireTest, refusedFirstNotifyLeavesTheSubscriptionUnbound)
{
    agent.call([&] { agent.dum.getMasterProfile()->addSupportedMimeType("NOTIFY", "application", "pidf+xml"); });
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    const std::string callId(sub->msg.callId());
    const std::string tag(sub->msg.fromTag());
    const auto stillPending = [&](const std::string& context) {
        agent.call([&] {
            DialogSet* set = agent.dum.findDialogSet(callId, tag);
            ASSERT_TRUE(set) << context;
            EXPECT_TRUE(set->pendingSubscription) << context;
            EXPECT_TRUE(set->dialogs().empty()) << context;
        });
    };
    // Fork A's NOTIFYs are refused before the subscription sees them.
    SipMessage badBody = notifyFor(sub->msg, "A", "active;expires=600", 1);
    badBody.setBody("application/x-unknown", "?");
    EXPECT_EQ(exchange(badBody).statusCode(), 415);
    stillPending("415");
    SipMessage badExtension = notifyFor(sub->msg, "A", "active;expires=600", 2);
    badExtension.add(HeaderType::Require, "x-unknown");
    EXPECT_EQ(exchange(badExtension).statusCode(), 420);
    stillPending("420");

    // Fork B answers and notifies: the subscription is B's alone.
    SipMessage ok = SipMessage::makeResponse(sub->msg, 200, {}, "B");
    ok.set(HeaderType::Expires, "600");
    ok.set(HeaderType::Contact, "<sip:B@" + host(me) + ">");
    ASSERT_EQ(peer.send(ok, sub->source), TransportResult::Ok);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "active;expires=600", 1)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onUpdateActive"));
    agent.call([&] {
        DialogSet* set = agent.dum.findDialogSet(callId, tag);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->dialogs().size(), 1u);
        EXPECT_EQ(set->dialogs().front()->remoteTag(), "B");
        EXPECT_EQ(set->dialogs().front()->clientSubscriptions.size(), 1u);
    });
    EXPECT_EQ(agent.events(), (Events{"onNewSubscription", "onUpdateActive"}));
}

/// What the subscriber's handler does with the first NOTIFY of a fork, and where.
enum class Refusal { Reject400, Reject481, End, Throw };
struct RefusedBindingCase {
    std::string name;
    bool inNewSubscription;   // else in the first onUpdate
    Refusal refusal;
    bool secondFork;          // fork A holds the subscription already; B's first NOTIFY is refused
};
std::ostream& operator<<(std::ostream& os, const RefusedBindingCase& c) { return os << c.name; }

class SipDumRefusedBindingTest : public SipDumSubscriptionWireTest,
                                 public ::testing::WithParamInterface<RefusedBindingCase> {};

TEST_P(SipDumRefusedBindingTest, leavesNoDialog)
{
    const RefusedBindingCase& c = GetParam();
    const std::string refused = c.secondFork ? "B" : "A";
    const auto refuse = [&](ClientSubscriptionHandle h, const SipMessage& notify) {
        if (notify.fromTag() != refused || !notify.cseq() || notify.cseq()->sequence != 1)
            return;
        if (c.refusal == Refusal::End)
            h->end();
        else if (c.refusal == Refusal::Throw)
            throw std::runtime_error("handler fault");
        else
            (void)h->rejectUpdate(c.refusal == Refusal::Reject400 ? 400 : 481);
    };
    (c.inNewSubscription ? subscriber.onNewDo : subscriber.onUpdateDo) = refuse;
    const bool ends = c.refusal == Refusal::Reject481 || c.refusal == Refusal::End;
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    const std::string callId(sub->msg.callId());
    const std::string tag(sub->msg.fromTag());
    const auto remoteTags = [&] {
        std::vector<std::string> tags;
        agent.call([&] {
            if (DialogSet* set = agent.dum.findDialogSet(callId, tag))
                for (const auto& d : set->dialogs())
                    tags.emplace_back(d->remoteTag());
        });
        return tags;
    };
    const auto answerFrom = [&](const std::string& fork) {
        SipMessage ok = SipMessage::makeResponse(sub->msg, 200, {}, fork);
        ok.set(HeaderType::Expires, "600");
        ok.set(HeaderType::Contact, "<sip:" + fork + "@" + host(me) + ">");
        ASSERT_EQ(peer.send(ok, sub->source), TransportResult::Ok);
    };

    if (c.secondFork) {
        answerFrom("A");
        EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 1)).statusCode(), 200);
    }
    // The refused fork's NOTIFY comes before any answer of its own.
    const SipMessage answer = exchange(notifyFor(sub->msg, refused, "active;expires=600", 1));
    EXPECT_EQ(answer.statusCode(), ends ? 481 : c.refusal == Refusal::Throw ? 500 : 400) << answer.encode();
    expectNothingBeforeMarker("after the refusal");
    if (c.secondFork) {
        // Fork A's subscription goes on alone.
        EXPECT_EQ(remoteTags(), (std::vector<std::string>{"A"}));
        EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 2)).statusCode(), 200);
        if (!ends) {
            // A fork refused once may bind later.
            EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "active;expires=600", 2)).statusCode(), 200);
            EXPECT_EQ(remoteTags(), (std::vector<std::string>{"A", "B"}));
        }
        return;
    }
    EXPECT_TRUE(remoteTags().empty());
    agent.call([&] {
        DialogSet* set = agent.dum.findDialogSet(callId, tag);
        ASSERT_TRUE(set);   // the SUBSCRIBE is still out
        EXPECT_EQ(static_cast<bool>(set->pendingSubscription), !ends);
    });
    // Fork B answers and notifies: it binds what the refusal left unbound, or finds nothing.
    answerFrom("B");
    const SipMessage fromB = exchange(notifyFor(sub->msg, "B", "active;expires=600", 1));
    if (ends) {
        EXPECT_EQ(fromB.statusCode(), 481);
        agent.call([&] { EXPECT_EQ(agent.dum.dialogSetCount(), 0u); });
        const Events events = agent.events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "onNewSubscription"), 1) << joined(events);
        EXPECT_EQ(events.back(), c.refusal == Refusal::End ? "onTerminated" : "onTerminated(active;expires=600)")
            << joined(events);
        return;
    }
    EXPECT_EQ(fromB.statusCode(), 200);
    EXPECT_EQ(remoteTags(), (std::vector<std::string>{"B"}));
    agent.call([&] {
        DialogSet* set = agent.dum.findDialogSet(callId, tag);
        ASSERT_TRUE(set);
        EXPECT_FALSE(set->pendingSubscription);
        ASSERT_EQ(set->dialogs().size(), 1u);
        EXPECT_EQ(set->dialogs().front()->clientSubscriptions.size(), 1u);
    });
    const Events events = agent.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "onNewSubscription"), 2) << joined(events);
    EXPECT_EQ(events.back(), "onUpdateActive") << joined(events);
}

INSTANTIATE_TEST_SUITE_P(
    Handler, SipDumRefusedBindingTest,
    ::testing::Values(RefusedBindingCase{"rejectedInNewSubscription", true, Refusal::Reject400, false},
                      RefusedBindingCase{"rejectedInFirstUpdate", false, Refusal::Reject400, false},
                      RefusedBindingCase{"rejected481InFirstUpdate", false, Refusal::Reject481, false},
                      RefusedBindingCase{"endedInNewSubscription", true, Refusal::End, false},
                      RefusedBindingCase{"endedInFirstUpdate", false, Refusal::End, false},
                      RefusedBindingCase{"threwInNewSubscription", true, Refusal::Throw, false},
                      RefusedBindingCase{"secondForkRejected", true, Refusal::Reject400, true},
                      RefusedBindingCase{"secondForkThrew", false, Refusal::Throw, true},
                      RefusedBindingCase{"secondForkEnded", false, Refusal::End, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SipDumSubscriptionWireTest, editsMadeBeforeSendingLeaveWithTheSubscribeAndItsRetries)
{
    // A relay addresses the SUBSCRIBE to a contact and lowers its hop budget after
    // makeSubscription; neither edit may be lost, on the first send or on a retry.
    subscriber.retryAnswer = 0;
    agent.call([&] {
        NameAddr target(Uri::fromString("sip:dave@example.test"));
        SipMessage sub = agent.dum.makeSubscription(target, agent.dum.getMasterProfile(), "presence", 600);
        sub.setRequestUri(Uri::fromString("sip:dave@" + host(me) + ";line=7"));
        sub.set(HeaderType::MaxForwards, "5");
        sub.set(HeaderType::Expires, "300");
        ASSERT_EQ(agent.dum.send(std::move(sub)), DumResult::Ok);
    });
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    EXPECT_EQ(sub->msg.requestUri().toString(), "sip:dave@" + host(me) + ";line=7");
    EXPECT_EQ(sub->msg.raw(HeaderType::MaxForwards), "5");
    EXPECT_EQ(sub->msg.raw(HeaderType::Expires), "300");
    EXPECT_EQ(sub->msg.to().uri.toString(), "sip:dave@example.test");
    ASSERT_EQ(peer.send(SipMessage::makeResponse(sub->msg, 503, {}, "x"), sub->source), TransportResult::Ok);
    ASSERT_TRUE(agent.waitFor("onRequestRetry(503)"));
    agent.call([] {});
    agent.advance(Millis(1000));
    auto retry = next();
    ASSERT_TRUE(retry && retry->msg.methodType() == MethodType::Subscribe);
    EXPECT_EQ(retry->msg.requestUri().toString(), "sip:dave@" + host(me) + ";line=7");
    EXPECT_EQ(retry->msg.raw(HeaderType::MaxForwards), "5");
    EXPECT_EQ(retry->msg.raw(HeaderType::Expires), "300");
}

TEST_F(SipDumSubscriptionWireTest, retriesAreSpacedWhateverTheHandlerAnswers)
{
    subscriber.retryAnswer = 0;   // "at once", every time
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    std::size_t failures = 0;
    for (const int wait : {1000, 2000, 4000}) {
        ASSERT_EQ(peer.send(SipMessage::makeResponse(sub->msg, 503, {}, "x"), sub->source), TransportResult::Ok);
        ASSERT_TRUE(agent.waitFor("onRequestRetry(503)", ++failures));
        agent.call([] {});   // the retry is armed
        agent.advance(Millis(wait - 1));
        expectNothingBeforeMarker("after " + std::to_string(wait - 1) + " ms");
        agent.advance(Millis(1));
        sub = next();
        ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe) << (sub ? sub->msg.brief() : "");
    }
    // Retry-After sets a longer wait.
    SipMessage busy = SipMessage::makeResponse(sub->msg, 503, {}, "x");
    busy.set(HeaderType::RetryAfter, "30");
    ASSERT_EQ(peer.send(busy, sub->source), TransportResult::Ok);
    ASSERT_TRUE(agent.waitFor("onRequestRetry(503)", 4));
    agent.call([] {});
    agent.advance(Millis(29999));
    expectNothingBeforeMarker("Retry-After");
    agent.advance(Millis(1));
    sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    subscriber.retryAnswer = -1;
    ASSERT_EQ(peer.send(SipMessage::makeResponse(sub->msg, 403, {}, "x"), sub->source), TransportResult::Ok);
    ASSERT_TRUE(agent.waitFor("onTerminated(403)")) << joined(agent.events());
}

TEST_F(SipDumSubscriptionWireTest, newIdsInADialogCountAgainstTheDialogBound)
{
    EventSettings settings;
    settings.maxSubscriptionsPerDialog = 2;
    agent.call([&] { agent.dum.setEventSettings(settings); });
    const auto subscribe = [&](std::string_view toTag, std::string_view event, std::uint32_t cseq) {
        return subscribeAnswered("ids-1", toTag, event, cseq);
    };
    const SipMessage first = subscribe({}, "presence", 1);
    ASSERT_EQ(first.statusCode(), 200) << first.encode();
    const std::string tag(first.to().tag());
    EXPECT_EQ(subscribe(tag, "presence;id=2", 2).statusCode(), 200);
    // The dialog holds two now: a third id in it is refused.
    const SipMessage third = subscribe(tag, "presence;id=3", 3);
    EXPECT_EQ(third.statusCode(), 503) << third.encode();
    EXPECT_TRUE(third.has(HeaderType::RetryAfter));
    // What the dialog holds goes on: a refresh of the first is taken.
    EXPECT_EQ(subscribe(tag, "presence", 4).statusCode(), 200);
    const Events events = agent.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "onNewSubscription"), 2) << joined(events);
}

TEST_F(SipDumSubscriptionWireTest, inDialogSubscriptionsAreBoundedPerDialogNotPerContact)
{
    // Several dialogs reach the layer at one Contact of ours: each new id in a dialog is
    // counted against that dialog alone, with the default bounds.
    const std::size_t perDialog = EventSettings{}.maxSubscriptionsPerDialog;
    struct Held {
        std::string callId;
        std::string tag;
        std::uint32_t cseq = 1;
    };
    std::optional<Uri> contact;
    const auto subscribe = [&](Held& d, std::string_view event) {
        return subscribeAnswered(d.callId, d.tag, event, d.cseq++, contact ? &*contact : nullptr);
    };
    std::vector<Held> dialogs(3);
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
        dialogs[i].callId = "per-dialog-" + std::to_string(i);
        const SipMessage first = subscribe(dialogs[i], "presence");
        ASSERT_EQ(first.statusCode(), 200) << first.encode();
        dialogs[i].tag = std::string(first.to().tag());
        NameAddr ours;
        ASSERT_TRUE(first.first(HeaderType::Contact, ours));
        ASSERT_TRUE(!contact || *contact == ours.uri) << ours.toString();
        contact = ours.uri;
    }
    // The first dialog is filled to its bound, the others hold more besides: past the bound
    // across dialogs, every one is taken.
    std::size_t taken = dialogs.size();
    for (std::size_t id = 2; id <= perDialog; ++id, ++taken)
        ASSERT_EQ(subscribe(dialogs[0], "presence;id=" + std::to_string(id)).statusCode(), 200) << "id " << id;
    for (std::size_t d = 1; d < dialogs.size(); ++d)
        for (std::size_t id = 2; id <= 6; ++id, ++taken)
            ASSERT_EQ(subscribe(dialogs[d], "presence;id=" + std::to_string(id)).statusCode(), 200)
                << "dialog " << d << " id " << id;
    EXPECT_GT(taken, perDialog);
    // One dialog is still bounded: a further id in the full one is refused, and what it
    // holds goes on.
    const SipMessage refused = subscribe(dialogs[0], "presence;id=" + std::to_string(perDialog + 1));
    EXPECT_EQ(refused.statusCode(), 503) << refused.encode();
    EXPECT_TRUE(refused.has(HeaderType::RetryAfter));
    EXPECT_EQ(subscribe(dialogs[0], "presence;id=2").statusCode(), 200);
    EXPECT_EQ(subscribe(dialogs[1], "presence;id=7").statusCode(), 200);
    const Events events = agent.events();
    EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), "onNewSubscription")), taken + 1);
}

TEST_F(SipDumSubscriptionWireTest, inDialogSubscriptionsLeaveTheResourceBoundToNewSubscribers)
{
    EventSettings settings;
    settings.maxSubscriptionsPerAor = 2;
    agent.call([&] { agent.dum.setEventSettings(settings); });
    const auto subscribe = [&](std::string callId, std::string_view toTag, std::string_view event,
                               std::uint32_t cseq, const Uri* target) {
        return subscribeAnswered(std::move(callId), toTag, event, cseq, target);
    };
    const SipMessage first = subscribe("resource-1", {}, "presence", 1, nullptr);
    ASSERT_EQ(first.statusCode(), 200) << first.encode();
    NameAddr ours;
    ASSERT_TRUE(first.first(HeaderType::Contact, ours));
    // Our Contact names the same user at the same host as the resource.
    ASSERT_EQ(ours.uri.user + "@" + ours.uri.host, "bob@127.0.0.1") << ours.toString();
    const std::string tag(first.to().tag());
    for (std::uint32_t id = 2; id <= 3; ++id)
        ASSERT_EQ(subscribe("resource-1", tag, "presence;id=" + std::to_string(id), id, &ours.uri).statusCode(), 200);
    // The new ids live in the dialog: the resource still takes a second subscriber, and
    // no more.
    EXPECT_EQ(subscribe("resource-2", {}, "presence", 1, nullptr).statusCode(), 200);
    const SipMessage third = subscribe("resource-3", {}, "presence", 1, nullptr);
    EXPECT_EQ(third.statusCode(), 503) << third.encode();
    EXPECT_EQ(subscribe("resource-1", tag, "presence;id=4", 4, &ours.uri).statusCode(), 200);
}

TEST_F(SipDumSubscriptionWireTest, forksOfOneSubscribeAreBounded)
{
    EventSettings settings;
    settings.maxSubscriptionForks = 2;
    agent.call([&] { agent.dum.setEventSettings(settings); });
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 1)).statusCode(), 200);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "active;expires=600", 1)).statusCode(), 200);
    // RFC 6665 section 5.4.9: a fork past the bound is told it has no subscription here.
    EXPECT_EQ(exchange(notifyFor(sub->msg, "C", "active;expires=600", 1)).statusCode(), 481);
    agent.call([&] {
        DialogSet* set = agent.dum.findDialogSet(sub->msg.callId(), sub->msg.fromTag());
        ASSERT_TRUE(set);
        EXPECT_EQ(set->dialogs().size(), 2u);
    });
    // The forks held go on, and once one ends another may take its place.
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 2)).statusCode(), 200);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "B", "terminated;reason=noresource", 2)).statusCode(), 200);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "C", "active;expires=600", 2)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onUpdateActive", 4)) << joined(agent.events());
    const Events events = agent.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "onNewSubscription"), 3) << joined(events);
}

TEST_F(SipDumSubscriptionWireTest, outOfDialogRefersCountAgainstTheResourceBound)
{
    EventSettings settings;
    settings.maxSubscriptionsPerAor = 1;
    agent.call([&] {
        agent.dum.setEventSettings(settings);
        agent.dum.addServerSubscriptionHandler("refer", &referrals);
    });
    const auto refer = [&](const std::string& callId) {
        SipMessage msg = request("REFER", {}, callId, 1);
        msg.add(HeaderType::ReferTo, "<sip:dave@127.0.0.1:9>");
        return exchange(msg);
    };
    ASSERT_EQ(refer("refer-bound-1").statusCode(), 202);
    auto notify = next();
    ASSERT_TRUE(notify && notify->msg.methodType() == MethodType::Notify);
    ASSERT_EQ(peer.send(SipMessage::makeResponse(notify->msg, 200), notify->source), TransportResult::Ok);
    // Each REFER holds a dialog set and a subscription: a second one past the bound is refused.
    const SipMessage second = refer("refer-bound-2");
    EXPECT_EQ(second.statusCode(), 503) << second.encode();
    EXPECT_TRUE(second.has(HeaderType::RetryAfter));
    agent.call([&] {
        EXPECT_EQ(referrals.taken, 1);
        EXPECT_EQ(agent.dum.dialogSetCount(), 1u);
    });
}

/// end() while a refresh is out: what its final answer leaves to do.
struct EndDuringRefreshCase {
    const char* name;
    int status;              // the refresh's answer; 0: none, the transaction times out
    bool unsubscribes;       // a SUBSCRIBE with Expires: 0 follows
    const char* terminated;  // the subscriber's last event
};

class SipDumEndDuringRefreshTest : public SipDumSubscriptionWireTest,
                                   public ::testing::WithParamInterface<EndDuringRefreshCase> {};

TEST_P(SipDumEndDuringRefreshTest, carriesOutTheEndOnceTheRefreshIsAnswered)
{
    const EndDuringRefreshCase& c = GetParam();
    subscribeToPeer();
    auto sub = next();
    ASSERT_TRUE(sub && sub->msg.methodType() == MethodType::Subscribe);
    SipMessage ok = SipMessage::makeResponse(sub->msg, 200, {}, "A");
    ok.set(HeaderType::Expires, "600");
    ok.set(HeaderType::Contact, "<sip:A@" + host(me) + ">");
    ASSERT_EQ(peer.send(ok, sub->source), TransportResult::Ok);
    EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "active;expires=600", 1)).statusCode(), 200);
    ASSERT_TRUE(agent.waitFor("onUpdateActive"));
    agent.call([] {});
    agent.advance(Millis(568000));
    auto refresh = next();
    ASSERT_TRUE(refresh && refresh->msg.methodType() == MethodType::Subscribe);
    ASSERT_EQ(refresh->msg.to().tag(), "A");
    ASSERT_EQ(refresh->msg.raw(HeaderType::Expires), "600");
    // Less than T1 later, so that the refresh's Timer F is due before any wait end() arms.
    agent.advance(Millis(100));
    agent.call([&] { subscriber.last->end(); });
    expectNothingBeforeMarker("before the refresh is answered");
    if (c.status) {
        ASSERT_EQ(peer.send(SipMessage::makeResponse(refresh->msg, c.status, {}, "A"), refresh->source),
                  TransportResult::Ok);
    } else {
        // To just past the refresh's Timer F (64*T1 after it left), but short of the wait
        // end() armed 100 ms later: with both due, which fires first is up to the threads.
        agent.call([] {});
        agent.advance(Millis(31950));
    }
    if (c.unsubscribes) {
        auto unsub = next();
        ASSERT_TRUE(unsub && unsub->msg.methodType() == MethodType::Subscribe) << (unsub ? unsub->msg.brief() : "");
        EXPECT_EQ(unsub->msg.raw(HeaderType::Expires), "0");
        EXPECT_EQ(unsub->msg.to().tag(), "A");
        EXPECT_GT(unsub->msg.cseq()->sequence, refresh->msg.cseq()->sequence);
        ASSERT_EQ(peer.send(SipMessage::makeResponse(unsub->msg, 200, {}, "A"), unsub->source), TransportResult::Ok);
        EXPECT_EQ(exchange(notifyFor(sub->msg, "A", "terminated;reason=timeout", 2)).statusCode(), 200);
    }
    ASSERT_TRUE(agent.waitFor(c.terminated)) << joined(agent.events());
    expectNothingBeforeMarker("after the end", &refresh->msg);
    EXPECT_EQ(agent.events().back(), c.terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SipDumEndDuringRefreshTest,
    ::testing::Values(EndDuringRefreshCase{"ok", 200, true, "onTerminated(terminated;reason=timeout)"},
                      EndDuringRefreshCase{"serverError", 500, true, "onTerminated(terminated;reason=timeout)"},
                      EndDuringRefreshCase{"noSubscription", 481, false, "onTerminated(481)"},
                      EndDuringRefreshCase{"requestTimeout", 408, false, "onTerminated(408)"},
                      EndDuringRefreshCase{"unanswered", 0, false, "onTerminated(408)"}),
    [](const auto& info) { return std::string(info.param.name); });

/// A request from the wire and the answer the layer gives it.
struct BadEventCase {
    std::string name;
    std::function<SipMessage(SipDumSubscriptionWireTest&)> make;
    int status;
    HeaderType header;   // must be in the answer (Unknown: nothing asked)
};
std::ostream& operator<<(std::ostream& os, const BadEventCase& c) { return os << c.name; }

class SipDumSubscriptionBadInputTest : public SipDumSubscriptionWireTest,
                                       public ::testing::WithParamInterface<BadEventCase> {
public:
    using SipDumSubscriptionWireTest::request;
};

TEST_P(SipDumSubscriptionBadInputTest, isAnswered)
{
    const SipMessage answer = exchange(GetParam().make(*this));
    EXPECT_EQ(answer.statusCode(), GetParam().status) << answer.encode();
    if (GetParam().header != HeaderType::Unknown) {
        EXPECT_TRUE(answer.has(GetParam().header)) << answer.encode();
    }
    agent.call([&] { EXPECT_EQ(agent.dum.dialogSetCount(), 0u); });
}

SipMessage subscribeWith(SipDumSubscriptionWireTest& t, std::string_view event, std::string_view expires)
{
    SipMessage msg = static_cast<SipDumSubscriptionBadInputTest&>(t).request("SUBSCRIBE", {}, "bad-sub", 1);
    if (!event.empty())
        msg.add(HeaderType::Event, std::string(event));
    if (!expires.empty())
        msg.add(HeaderType::Expires, std::string(expires));
    return msg;
}

SipMessage notifyWith(SipDumSubscriptionWireTest& t, std::string_view toTag, bool event, bool state)
{
    SipMessage msg = static_cast<SipDumSubscriptionBadInputTest&>(t).request("NOTIFY", toTag, "bad-notify", 1);
    if (event)
        msg.add(HeaderType::Event, "presence");
    if (state)
        msg.add(HeaderType::SubscriptionState, "active;expires=60");
    return msg;
}

SipMessage referWith(SipDumSubscriptionWireTest& t, const std::vector<std::string>& referTo)
{
    SipMessage msg = static_cast<SipDumSubscriptionBadInputTest&>(t).request("REFER", {}, "bad-refer", 1);
    for (const auto& value : referTo)
        msg.add(HeaderType::ReferTo, value);
    return msg;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SipDumSubscriptionBadInputTest,
    ::testing::Values(
        BadEventCase{"unknownPackage489", [](auto& t) { return subscribeWith(t, "dialog", "60"); }, 489,
                     HeaderType::AllowEvents},
        BadEventCase{"noEvent489", [](auto& t) { return subscribeWith(t, "", "60"); }, 489, HeaderType::AllowEvents},
        BadEventCase{"belowMinimum423", [](auto& t) { return subscribeWith(t, "presence", "10"); }, 423,
                     HeaderType::MinExpires},
        BadEventCase{"badExpires400", [](auto& t) { return subscribeWith(t, "presence", "-5"); }, 400,
                     HeaderType::Unknown},
        BadEventCase{"noContact400",
                     [](auto& t) {
                         SipMessage m = subscribeWith(t, "presence", "60");
                         m.remove(HeaderType::Contact);
                         return m;
                     },
                     400, HeaderType::Unknown},
        BadEventCase{"notifyWithoutEvent400", [](auto& t) { return notifyWith(t, "x", false, true); }, 400,
                     HeaderType::Unknown},
        BadEventCase{"notifyWithoutState400", [](auto& t) { return notifyWith(t, "x", true, false); }, 400,
                     HeaderType::Unknown},
        BadEventCase{"notifyOutsideDialogWithoutEvent400", [](auto& t) { return notifyWith(t, "", false, true); },
                     400, HeaderType::Unknown},
        BadEventCase{"referWithoutReferTo400", [](auto& t) { return referWith(t, {}); }, 400, HeaderType::Unknown},
        BadEventCase{"referWithTwoReferTo400",
                     [](auto& t) { return referWith(t, {"<sip:a@127.0.0.1>", "<sip:b@127.0.0.1>"}); }, 400,
                     HeaderType::Unknown},
        BadEventCase{"referWithMalformedReplaces400",
                     [](auto& t) { return referWith(t, {"<sip:a@127.0.0.1?Replaces=%3Bto-tag%3D>"}); }, 400,
                     HeaderType::Unknown},
        BadEventCase{"notifyForNoSubscription481", [](auto& t) { return notifyWith(t, "nosuch", true, true); }, 481,
                     HeaderType::Unknown}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sip::test
