#include "sip/message/MessageParser.hpp"
#include "sip/tests/dum/DumAgent.hpp"
#include "sip/tests/support/TransportEndpoint.hpp"

#include <gtest/gtest.h>

namespace sip::test {
namespace {

using Events = std::vector<std::string>;

class SipDumUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alice.start();
        bob.start();
        // Every offer gets an answer that mirrors its direction (hold: recvonly).
        bob.onOfferDo = [this](InviteSessionHandle h, const SdpContents& offer) {
            const std::string dir = directionOf(offer) == "sendonly" ? "recvonly" : "sendrecv";
            EXPECT_EQ(h->provideAnswer(makeSdp(6000, dir)), DumResult::Ok);
            auto* server = dynamic_cast<ServerInviteSession*>(h.get());
            if (server && server->state() == InviteSession::State::UasStart) {
                EXPECT_EQ(server->provisional(183, true), DumResult::Ok);
                if (acceptAtOnce) {
                    EXPECT_EQ(server->accept(), DumResult::Ok);
                }
            }
        };
    }

    ManualClock clock;
    DumAgent alice{clock, "alice"};
    DumAgent bob{clock, "bob"};
    bool acceptAtOnce = true;
};

TEST_F(SipDumUpdateTest, confirmedUpdateCarriesANewOffer)
{
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    ASSERT_TRUE(alice.waitFor("onConnected(client)"));
    alice.clearEvents();
    bob.clearEvents();
    alice.call([&] { EXPECT_EQ(alice.lastClient->update(makeSdp(5000, "sendonly")), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onAnswer")) << joined(alice.events());
    EXPECT_EQ(alice.lastAnswerDirection, "recvonly");
    EXPECT_EQ(bob.events(), (Events{"onOffer"}));
    EXPECT_EQ(bob.wire(), (Events{"UPDATE"}));
    alice.call([&] { EXPECT_EQ(directionOf(alice.lastClient->getLocalSdp()), "sendonly"); });
}

TEST_F(SipDumUpdateTest, earlyUpdateAfterTheReliableAnswer)
{
    acceptAtOnce = false;
    alice.call([&] { alice.dum.getMasterProfile()->uacReliableProvisionalMode = ReliableProvisionalMode::Supported; });
    bob.call([&] { bob.dum.getMasterProfile()->uasReliableProvisionalMode = ReliableProvisionalMode::Required; });
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onAnswer")) << joined(alice.events());
    // Early: provideOffer goes as UPDATE (RFC 3311 section 5.1), the callee still ringing.
    alice.call([&] { EXPECT_EQ(alice.lastClient->provideOffer(makeSdp(5000, "sendonly")), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onAnswer", 2)) << joined(alice.events());
    EXPECT_EQ(alice.lastAnswerDirection, "recvonly");
    bob.call([&] { EXPECT_EQ(bob.lastServer->accept(), DumResult::Ok); });
    ASSERT_TRUE(alice.waitFor("onConnected(client)")) << joined(alice.events());
    ASSERT_TRUE(bob.waitFor("onConnected(server)")) << joined(bob.events());
    EXPECT_EQ(alice.events(), (Events{"onNewSession(client)", "onProvisional", "onEarlyMedia", "onAnswer", "onAnswer",
                                      "onConnected(client)"}));
    EXPECT_EQ(bob.events(), (Events{"onNewSession(server)", "onOffer", "onOffer", "onConnected(server)"}));
    const Events wire = bob.wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "UPDATE"), 1) << joined(wire);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "INVITE"), 1) << joined(wire);
}

TEST_F(SipDumUpdateTest, earlyUpdateBeforeAnyAnswerIsRefusedLocally)
{
    acceptAtOnce = false;
    bob.onOfferDo = [](InviteSessionHandle h, const SdpContents&) {
        EXPECT_EQ(dynamic_cast<ServerInviteSession*>(h.get())->provisional(180), DumResult::Ok);
    };
    const SdpContents offer = makeSdp(5000);
    alice.call(bob.uri(), &offer);
    ASSERT_TRUE(alice.waitFor("onProvisional"));
    alice.call([&] { EXPECT_EQ(alice.lastClient->update(makeSdp(5000, "sendonly")), DumResult::WrongState); });
}

constexpr std::string_view kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                  "m=audio 7000 RTP/AVP 0\r\n";

/// A raw peer in a confirmed dialog with bob, so that offers can be made to cross.
class SipDumUpdateGlareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bob.start();
        me = peer.open(TransportSettings{});
        bob.onOfferDo = [this](InviteSessionHandle h, const SdpContents&) {
            if (holdAnswers)
                return;
            EXPECT_EQ(h->provideAnswer(makeSdp(6000)), DumResult::Ok);
            if (auto* server = dynamic_cast<ServerInviteSession*>(h.get()); server && !h->isConnected()) {
                EXPECT_EQ(server->accept(), DumResult::Ok);
            }
        };
        send(request("INVITE", 1, true));
        const auto ok = nextFinal();
        ASSERT_TRUE(ok.has_value());
        ASSERT_EQ(ok->statusCode(), 200);
        mBobTag = std::string(ok->to().tag());
        send(request("ACK", 1, false));
        ASSERT_TRUE(bob.waitFor("onConnected(server)"));
    }
    std::string request(const std::string& method, int cseq, bool sdp)
    {
        std::string text = method + " sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                           std::to_string(me.port) + ";branch=z9hG4bKglare" + std::to_string(++mBranch) +
                           ";rport\r\nTo: <sip:bob@127.0.0.1>" + (mBobTag.empty() ? "" : ";tag=" + mBobTag) +
                           "\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nCall-ID: " + mCallId + "\r\nCSeq: " +
                           std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\nContact: <sip:carol@127.0.0.1:" +
                           std::to_string(me.port) + ">\r\n";
        if (!sdp)
            return text + "Content-Length: 0\r\n\r\n";
        return text + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" +
               std::string(kSdp);
    }
    void send(const std::string& text)
    {
        SipMessage msg;
        ASSERT_TRUE(MessageParser::parse(text, msg).ok()) << text;
        ASSERT_EQ(peer.send(msg, bob.address), TransportResult::Ok);
    }
    void answer(const SipMessage& request, int status, bool sdp)
    {
        SipMessage response = SipMessage::makeResponse(request, status);
        if (sdp)
            response.setBody("application/sdp", std::string(kSdp));
        ASSERT_EQ(peer.send(response, bob.address), TransportResult::Ok);
    }
    std::optional<SipMessage> nextFinal()
    {
        while (auto got = peer.next())
            if (got->msg.isRequest() || got->msg.statusCode() >= 200)
                return got->msg;
        return std::nullopt;
    }

    ManualClock clock;
    DumAgent bob{clock, "bob"};
    Endpoint peer;
    Tuple me;
    std::string mCallId = "glare-" + std::to_string(::getpid());
    std::string mBobTag;
    int mBranch = 0;
    bool holdAnswers = false;
};

TEST_F(SipDumUpdateGlareTest, crossingUpdatesGet491AndOursIsRetried)
{
    bob.call([&] { EXPECT_EQ(bob.lastServer->update(makeSdp(6000, "sendonly")), DumResult::Ok); });
    const auto ours = nextFinal();
    ASSERT_TRUE(ours.has_value());
    ASSERT_EQ(ours->method(), "UPDATE");
    // The peer's offer crosses ours: RFC 3311 section 5.2 refuses it 491.
    send(request("UPDATE", 2, true));
    const auto refused = nextFinal();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode(), 491) << refused->encode();
    // The peer refuses ours too: it comes again after the random wait (at most 2 s
    // for the side that did not start the call, RFC 3261 section 14.1).
    answer(*ours, 491, false);
    ASSERT_TRUE(bob.waitForWire("491 UPDATE"));
    bob.settle();
    bob.advance(Millis(2000));
    const auto retry = nextFinal();
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(retry->method(), "UPDATE");
    EXPECT_FALSE(retry->body().empty());
    answer(*retry, 200, true);
    ASSERT_TRUE(bob.waitFor("onAnswer")) << joined(bob.events());
}

TEST_F(SipDumUpdateGlareTest, secondOfferWhileTheFirstIsUnansweredGets500)
{
    holdAnswers = true;
    send(request("UPDATE", 2, true));
    ASSERT_TRUE(bob.waitFor("onOffer"));
    send(request("UPDATE", 3, true));
    const auto busy = nextFinal();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->statusCode(), 500);
    EXPECT_TRUE(busy->has(HeaderType::RetryAfter));
    bob.call([&] { EXPECT_EQ(bob.lastServer->provideAnswer(makeSdp(6000)), DumResult::Ok); });
    const auto ok = nextFinal();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->statusCode(), 200);
    EXPECT_EQ(ok->cseq()->sequence, 2u);
    EXPECT_FALSE(ok->body().empty());
}

TEST_F(SipDumUpdateGlareTest, unparsableSdpInUpdateGets488AndTheCallStays)
{
    std::string text = request("UPDATE", 2, false);
    text = text.substr(0, text.find("Content-Length")) +
           "Content-Type: application/sdp\r\nContent-Length: 11\r\n\r\nv=0\r\nnope\r\n";
    send(text);
    const auto refused = nextFinal();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode(), 488);
    send(request("UPDATE", 3, true));
    const auto ok = nextFinal();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->statusCode(), 200);
}

} // namespace
} // namespace sip::test
