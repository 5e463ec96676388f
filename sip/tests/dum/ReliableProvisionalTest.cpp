#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;
using Mode = ReliableProvisionalMode;

std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::string& entry)
{
    const auto it = std::find(list.begin(), list.end(), entry);
    return it == list.end() ? -1 : it - list.begin();
}

/// One call between two layers: the caller's and callee's 100rel modes, where the offer
/// goes, and what must follow (RFC 3262).
struct PrackCase {
    std::string name;
    Mode uac;
    Mode uas;
    bool offerInInvite;
    bool reliable;            // the 183 goes reliably and is PRACKed
    std::size_t invites;      // INVITEs the callee receives (2: a 420 and the retry)
    Events caller;
    Events callee;
};
std::ostream& operator<<(std::ostream& os, const PrackCase& c) { return os << c.name; }

class SipDumPrackTest : public ::testing::TestWithParam<PrackCase> {
protected:
    void SetUp() override
    {
        alice.start();
        bob.start();
    }
    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
};

TEST_P(SipDumPrackTest, callFollowsTheModes)
{
    const PrackCase& c = GetParam();
    alice.call([&] { alice.dum.getMasterProfile()->uacReliableProvisionalMode = c.uac; });
    bob.call([&] { bob.dum.getMasterProfile()->uasReliableProvisionalMode = c.uas; });
    // The callee answers early in a 183 and accepts at once: a reliable 183 with SDP
    // holds the 2xx back until its PRACK.
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        auto* server = dynamic_cast<ServerInviteSession*>(h.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(server->provisional(183, true), DumResult::Ok);
        EXPECT_EQ(server->accept(), DumResult::Ok);
    };
    bob.onOfferRequiredDo = [](InviteSessionHandle h) {
        auto* server = dynamic_cast<ServerInviteSession*>(h.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->provideOffer(makeSdp(6000)), DumResult::Ok);
        EXPECT_EQ(server->provisional(183, true), DumResult::Ok);
        EXPECT_EQ(server->accept(), DumResult::Ok);
    };
    alice.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(h->provideAnswer(makeSdp(5000)), DumResult::Ok);
    };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), c.offerInInvite ? &offer : nullptr);
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    EXPECT_EQ(alice.events(), c.caller);
    EXPECT_EQ(bob.events(), c.callee);

    const Events calleeWire = bob.wire();
    const Events callerWire = alice.wire();
    EXPECT_EQ(bob.wireCount("INVITE"), c.invites) << joined(calleeWire);
    EXPECT_EQ(bob.wireCount("PRACK"), c.reliable ? 1u : 0u) << joined(calleeWire);
    const auto provisional = alice.lastWire("183 INVITE");
    ASSERT_TRUE(provisional.has_value()) << joined(callerWire);
    EXPECT_EQ(provisional->has(HeaderType::RSeq), c.reliable) << provisional->encode();
    if (c.reliable) {
        // The 2xx followed the PRACK; the PRACK carried the answer when the 183 had the offer.
        EXPECT_LT(indexOf(calleeWire, "PRACK"), indexOf(calleeWire, "ACK")) << joined(calleeWire);
        EXPECT_LT(indexOf(callerWire, "200 PRACK"), indexOf(callerWire, "200 INVITE")) << joined(callerWire);
        const auto prack = bob.lastWire("PRACK");
        ASSERT_TRUE(prack.has_value());
        EXPECT_EQ(prack->body().empty(), c.offerInInvite) << prack->encode();
        const auto ok = alice.lastWire("200 INVITE");
        ASSERT_TRUE(ok.has_value());
        EXPECT_TRUE(ok->body().empty()) << "the exchange was over before the 2xx: " << ok->encode();
    }
    // Both ends agree on the session whichever way it was negotiated.
    alice.call([&] {
        ASSERT_TRUE(alice.lastClient.isValid());
        EXPECT_EQ(alice.lastClient->getRemoteSdp().media.at(0).port, 6000);
        EXPECT_EQ(alice.lastClient->getLocalSdp().media.at(0).port, 5000);
    });
    bob.call([&] {
        ASSERT_TRUE(bob.lastServer.isValid());
        EXPECT_EQ(bob.lastServer->getRemoteSdp().media.at(0).port, 5000);
        EXPECT_EQ(bob.lastServer->getLocalSdp().media.at(0).port, 6000);
    });
}

const Events kCallerWithOffer{"onNewSession(client)", "onProvisional", "onEarlyMedia", "onAnswer",
                              "onConnected(client)"};
const Events kCalleeWithOffer{"onNewSession(server)", "onOffer", "onConnected(server)"};
const Events kCallerLate{"onNewSession(client)", "onProvisional", "onOffer", "onConnected(client)"};
const Events kCalleeLate{"onNewSession(server)", "onOfferRequired", "onAnswer", "onConnected(server)"};

INSTANTIATE_TEST_SUITE_P(
    Rfc3262, SipDumPrackTest,
    ::testing::Values(
        PrackCase{"answerInReliable183", Mode::Supported, Mode::Required, true, true, 1, kCallerWithOffer,
                  kCalleeWithOffer},
        PrackCase{"offerInReliable183AnswerInPrack", Mode::Supported, Mode::Required, false, true, 1, kCallerLate,
                  kCalleeLate},
        PrackCase{"callerRequiresCalleeSupports", Mode::Required, Mode::Supported, true, true, 1, kCallerWithOffer,
                  kCalleeWithOffer},
        PrackCase{"bothOnlySupport", Mode::Supported, Mode::Supported, true, false, 1, kCallerWithOffer,
                  kCalleeWithOffer},
        PrackCase{"lateOfferUnreliable", Mode::Supported, Mode::Supported, false, false, 1, kCallerLate,
                  kCalleeLate},
        PrackCase{"callerNeverCalleeRequired", Mode::Never, Mode::Required, true, false, 1, kCallerWithOffer,
                  kCalleeWithOffer},
        // A callee without PRACK refuses Require: 100rel; the INVITE goes once more without.
        PrackCase{"callerRequiredCalleeWithout420Retry", Mode::Required, Mode::Never, true, false, 2,
                  kCallerWithOffer, kCalleeWithOffer}),
    [](const auto& info) { return info.param.name; });

constexpr std::string_view kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                  "m=audio 7000 RTP/AVP 0\r\n";

/// A raw caller that requires 100rel and PRACKs only when the test says so.
class SipDumPrackWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bob.start();
        bob.call([&] { bob.dum.getMasterProfile()->uasReliableProvisionalMode = Mode::Supported; });
        me = peer.open(TransportSettings{});
        bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
            auto* server = dynamic_cast<ServerInviteSession*>(h.get());
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            EXPECT_EQ(server->provisional(183, true), DumResult::Ok);
            EXPECT_EQ(server->accept(), DumResult::Ok);
        };
    }
    std::string via()
    {
        return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me.port) + ";branch=z9hG4bKprack" +
               std::to_string(++mBranch) + ";rport\r\n";
    }
    void send(const std::string& text)
    {
        SipMessage msg;
        ASSERT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        ASSERT_EQ(peer.send(msg, bob.address), TransportResult::Ok);
    }
    void sendInvite()
    {
        send("INVITE sip:bob@127.0.0.1 SIP/2.0\r\n" + via() +
             "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nCall-ID: " + mCallId +
             "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:carol@127.0.0.1:" + std::to_string(me.port) +
             ">\r\nRequire: 100rel\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(kSdp.size()) + "\r\n\r\n" + std::string(kSdp));
    }
    void sendPrack(const SipMessage& provisional, const std::string& rack, int cseq)
    {
        send("PRACK sip:bob@127.0.0.1 SIP/2.0\r\n" + via() + "To: " + std::string(provisional.raw(HeaderType::To)) +
             "\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nCall-ID: " + mCallId + "\r\nCSeq: " + std::to_string(cseq) +
             " PRACK\r\nRAck: " + rack + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    }
    /// The next message that is not a 100.
    std::optional<SipMessage> next()
    {
        while (auto got = peer.next())
            if (!(got->msg.isResponse() && got->msg.statusCode() == 100))
                return got->msg;
        return std::nullopt;
    }

    ManualClock clock;
    DumAgent bob{clock, "bob"};
    Endpoint peer;
    Tuple me;
    std::string mCallId = "prack-" + std::to_string(::getpid());
    int mBranch = 0;
};

TEST_F(SipDumPrackWireTest, reliable183IsResentUntilPrackedAndHoldsThe2xx)
{
    sendInvite();
    const auto first = next();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->statusCode(), 183) << first->encode();
    EXPECT_EQ(first->raw(HeaderType::Require), "100rel");
    const std::string rseq(first->raw(HeaderType::RSeq));
    ASSERT_FALSE(rseq.empty());
    EXPECT_FALSE(first->body().empty());
    // T1 later the same 183 again (RFC 3262 section 3), not the 2xx the callee asked for.
    bob.advance(bob.dum.t1());
    const auto again = next();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->statusCode(), 183);
    EXPECT_EQ(again->raw(HeaderType::RSeq), rseq);
    // A PRACK for another RSeq acknowledges nothing.
    sendPrack(*first, std::to_string(std::stoul(rseq) + 1) + " 1 INVITE", 2);
    const auto refused = next();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode(), 481) << refused->encode();
    sendPrack(*first, rseq + " 1 INVITE", 3);
    std::vector<int> finals;
    while (finals.size() < 2) {
        const auto got = next();
        ASSERT_TRUE(got.has_value()) << "answers so far: " << finals.size();
        if (got->statusCode() == 183)
            continue;   // a resend that crossed the PRACK
        finals.push_back(got->statusCode());
        EXPECT_EQ(got->statusCode(), 200) << got->encode();
        if (got->cseq()->method == "INVITE") {
            EXPECT_TRUE(got->body().empty()) << "the answer went in the 183";
        }
    }
}

TEST_F(SipDumPrackWireTest, noPrackRefusesTheInviteAfter64T1)
{
    sendInvite();
    const auto first = next();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->statusCode(), 183);
    std::size_t resent = 0;
    std::optional<SipMessage> final;
    // Each step fires the one running timer: resends at T1, 2T1, 4T1 ... and the refusal at 64*T1.
    for (int step = 0; step < 12 && !final; ++step) {
        bob.advance(64 * bob.dum.t1());
        const auto got = next();
        ASSERT_TRUE(got.has_value()) << "step " << step << ", resent " << resent;
        if (got->statusCode() == 183)
            ++resent;
        else
            final = got;
    }
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->statusCode(), 500);
    EXPECT_EQ(resent, 6u);
    EXPECT_TRUE(bob.waitFor("onTerminated(1)")) << joined(bob.events());
}

TEST_F(SipDumPrackWireTest, strayPrackGets481)
{
    send("PRACK sip:bob@127.0.0.1 SIP/2.0\r\n" + via() +
         "To: <sip:bob@127.0.0.1>;tag=nothing\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nCall-ID: stray-" + mCallId +
         "\r\nCSeq: 2 PRACK\r\nRAck: 1 1 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    const auto got = next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->statusCode(), 481);
}

} // namespace
} // namespace sip::test
