// Remote offers on a call of the instance, with its real media engine on the null device:
// the dynamic payload types the call's channel receives (our answer names the offer's, so
// the peer sends its telephone events under its own number, whichever path made or
// updated the channel before the answer was written), and what an answer says while we
// hold the call.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"
#include "sipua/sdp/MediaDirection.hpp"

#include "HostEvents.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

constexpr int kOfferKey = 5151;
constexpr int kOfferPcmu = 0;
constexpr int kOfferAccount = 1;

std::string offer(int port, int eventPayloadType, const char* direction = "sendrecv")
{
    const std::string events = std::to_string(eventPayloadType);
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " + std::to_string(port) + " RTP/AVP 0 " + events + "\r\n"
           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:" + events + " telephone-event/8000\r\n"
           "a=fmtp:" + events + " 0-16\r\na=" + direction + "\r\n";
}

/// One RFC 4733 packet starting the event for key 5.
std::vector<unsigned char> keyFive(int payloadType)
{
    return {0x80, static_cast<unsigned char>(0x80 | payloadType), 0x00, 0x01, 0x00, 0x00, 0x10, 0x00,
            0x12, 0x34, 0x56, 0x78, 0x05, 0x0a, 0x00, 0xa0};
}

struct DetectedKeys {
    std::atomic<int> count{0};
    std::atomic<int> last{-1};
};

void onKey(void* user, int, unsigned char code, int)
{
    auto* keys = static_cast<DetectedKeys*>(user);
    keys->last = code;
    ++keys->count;
    test::processWakeup().notify();
}

/// A call of the instance with no SIP dialog behind it: what the handlers would report is
/// reported by the test, and what the call manager sends goes nowhere.
template <class Case>
class RemoteOffer : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
        mDispatcher.start();
        ASSERT_EQ(mManager.addAudioCodec(kOfferPcmu), 0);
        mSession = mManager.createSession(kOfferAccount);
        ASSERT_NE(mSession, nullptr);
        mSession->inviteHandleKey = kOfferKey;
        const std::vector<std::uint16_t> ports = test::freeUdpPorts(4);
        ASSERT_EQ(ports.size(), 4U);
        mSession->localIp = "127.0.0.1";
        mSession->localAudioRtpPort = ports[0];
        mSession->localAudioRtcpPort = ports[1];
        mRemotePorts = {ports[2], ports[3]};
        ASSERT_EQ(mSession->voiceEngine->setDtmfDetection(1, &mKeys, &onKey, 0), 0);
    }

    void TearDown() override
    {
        if (mSession != nullptr && mSession->voiceEngine != nullptr)
            (void)mSession->voiceEngine->setDtmfDetection(0, nullptr, nullptr, 0);
    }

    /// The offer in the 200 to an INVITE we sent without one: the call has no channel yet.
    void offerInFinalAnswer(int port, int eventType)
    {
        sip::SipMessage invite = sip::SipMessage::makeRequest("INVITE", sip::Uri{});
        sip::SipMessage ok = sip::SipMessage::makeResponse(invite, 200, "OK", "callee");
        ok.setBody("application/sdp", offer(port, eventType));
        mManager.onOffer(kOfferAccount, kOfferKey, ok);
    }

    /// A re-INVITE of the connected call.
    void reInvite(int port, int eventType, const char* direction = "sendrecv")
    {
        sip::SipMessage invite = sip::SipMessage::makeRequest("INVITE", sip::Uri{});
        invite.setBody("application/sdp", offer(port, eventType, direction));
        mManager.onOffer(kOfferAccount, kOfferKey, invite);
    }

    /// The answer to our own re-INVITE.
    void answer(int port, const char* direction)
    {
        sip::SipMessage invite = sip::SipMessage::makeRequest("INVITE", sip::Uri{});
        sip::SipMessage ok = sip::SipMessage::makeResponse(invite, 200, "OK", "callee");
        ok.setBody("application/sdp", offer(port, 101, direction));
        mManager.onAnswer(kOfferAccount, kOfferKey, ok);
    }

    test::HostEvents mHost{[](ICallbackParameters* event) { (void)CallbackParameters::destroyLive(event); }};
    WindowsCallbackWrapper mDispatcher{&mHost};
    CallManager mManager;
    DialogSession* mSession = nullptr;
    std::vector<std::uint16_t> mRemotePorts;
    DetectedKeys mKeys;
};

struct PayloadTypeCase {
    const char* name;
    /// The telephone-event type of the offer that made the channel (-1: the one below makes it).
    int firstEventType;
    int eventType;
};

std::ostream& operator<<(std::ostream& out, const PayloadTypeCase& c) { return out << c.name; }

using OfferPayloadTypes = RemoteOffer<PayloadTypeCase>;

TEST_P(OfferPayloadTypes, theChannelReceivesTheOffersTelephoneEvents)
{
    const PayloadTypeCase& c = GetParam();
    if (c.firstEventType < 0) {
        offerInFinalAnswer(mRemotePorts[0], c.eventType);
    } else {
        offerInFinalAnswer(mRemotePorts[0], c.firstEventType);
        ASSERT_GE(mSession->audioChannelId, 0);
        mSession->connected = true;
        reInvite(mRemotePorts[1], c.eventType);
    }
    ASSERT_GE(mSession->audioChannelId, 0);
    ASSERT_EQ(mSession->remoteAudioRtpPort, c.firstEventType < 0 ? mRemotePorts[0] : mRemotePorts[1]);

    const std::vector<unsigned char> packet = keyFive(c.eventType);
    ASSERT_EQ(mSession->voiceEngine->receiveRtpPacket(mSession->audioChannelId, packet.data(),
                                                      static_cast<int>(packet.size())),
              0);
    EXPECT_TRUE(test::waitFor([&] { return mKeys.count.load() > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(mKeys.last.load(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OfferPayloadTypes,
    ::testing::Values(PayloadTypeCase{"offerInTheFinalAnswer", -1, 96},
                      PayloadTypeCase{"reInviteMovingTheMediaAndRenumberingEvents", 101, 96}),
    [](const ::testing::TestParamInfo<PayloadTypeCase>& info) { return std::string(info.param.name); });

struct HoldCase {
    const char* name;
    bool heldByUs;
    const char* offered;
    std::int32_t answered;
};

std::ostream& operator<<(std::ostream& out, const HoldCase& c) { return out << c.name; }

using AnswerWhileHeld = RemoteOffer<HoldCase>;

TEST_P(AnswerWhileHeld, keepsOurHold)
{
    const HoldCase& c = GetParam();
    offerInFinalAnswer(mRemotePorts[0], 101);
    ASSERT_GE(mSession->audioChannelId, 0);
    mSession->connected = true;
    if (c.heldByUs) {
        ASSERT_EQ(mManager.hold(mSession->sessionId), 0);
        ASSERT_EQ(mSession->localAudioDirection, kSendOnly);
        answer(mRemotePorts[0], "recvonly");
    }
    // A session refresh, or the peer's own hold, of the same media.
    reInvite(mRemotePorts[0], 101, c.offered);
    EXPECT_EQ(mSession->localAudioDirection, c.answered);
    EXPECT_EQ(mSession->localHold, c.heldByUs);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, AnswerWhileHeld,
    ::testing::Values(HoldCase{"refreshOfAHeldCall", true, "sendrecv", kSendOnly},
                      HoldCase{"peerHoldsAHeldCall", true, "sendonly", kInactive},
                      HoldCase{"peerAsksNothingOfAHeldCall", true, "recvonly", kSendOnly},
                      HoldCase{"refreshOfAnUnheldCall", false, "sendrecv", kSendRecv},
                      HoldCase{"peerHoldsAnUnheldCall", false, "sendonly", kRecvOnly}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
