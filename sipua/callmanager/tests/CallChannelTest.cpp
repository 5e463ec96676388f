// A call of the instance with its real media engine on the null device and no SIP dialog
// behind it: the dynamic payload types its channel receives after a remote offer (our
// answer names the offer's, so the peer sends its telephone events under its own number,
// whichever path made or updated the channel before the answer was written), what an
// answer says while we hold the call, and the keys it sends as RTP events.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"
#include "sipua/sdp/MediaDirection.hpp"

#include "HostEvents.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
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

/// The peer's RTP port: the datagrams our channel sends there.
class RtpPeer {
public:
    explicit RtpPeer(std::uint16_t port) : mSocket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{0, 200 * 1000};
        mBound = mSocket >= 0 && ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    }
    ~RtpPeer()
    {
        if (mSocket >= 0)
            ::close(mSocket);
    }
    RtpPeer(const RtpPeer&) = delete;
    RtpPeer& operator=(const RtpPeer&) = delete;

    [[nodiscard]] bool bound() const { return mBound; }

    /// The RFC 4733 events under `payloadType`, in the order they came, until `last` came
    /// or 20 s passed.
    std::vector<int> eventsUntil(int payloadType, int last)
    {
        std::vector<int> events;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        unsigned char packet[1500];
        while (std::chrono::steady_clock::now() < until) {
            const ssize_t length = ::recv(mSocket, packet, sizeof packet, 0);
            if (length < 16 || (packet[1] & 0x7f) != payloadType)
                continue;
            if (events.empty() || events.back() != packet[12])
                events.push_back(packet[12]);
            if (packet[12] == last)
                break;
        }
        return events;
    }

private:
    int mSocket;
    bool mBound = false;
};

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

struct KeyCase {
    const char* name;
    int code;
    /// The events the peer sees: the code's, then the key 5 sent after it.
    std::vector<int> events;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }

using RtpKeys = RemoteOffer<KeyCase>;

TEST_P(RtpKeys, aCodeWithoutToneSendsNothing)
{
    constexpr int kByRtp = 0;
    constexpr int kEvents = 101;
    const KeyCase& c = GetParam();
    RtpPeer peer(mRemotePorts[0]);
    ASSERT_TRUE(peer.bound());
    offerInFinalAnswer(mRemotePorts[0], kEvents);
    ASSERT_GE(mSession->audioChannelId, 0);
    mSession->connected = true;

    EXPECT_EQ(mManager.sendDtmf(mSession->sessionId, kByRtp, c.code, 100, false), 0);
    EXPECT_EQ(mManager.sendDtmf(mSession->sessionId, kByRtp, 5, 100, false), 0);
    EXPECT_EQ(peer.eventsUntil(kEvents, 5), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RtpKeys,
    ::testing::Values(KeyCase{"belowTheTones", -1, {5}}, KeyCase{"aboveTheTones", 17, {5}},
                      KeyCase{"farOutside", 99, {5}}, KeyCase{"keyD", 15, {15, 5}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

/// A stream callback that, on its first call, waits until the host starts turning it off
/// and then calls one of the library's functions, as a host feeding its audio does.
struct CallingTap {
    CallManager* manager = nullptr;
    std::atomic<bool> inside{false};
    std::atomic<bool> offStarted{false};
    std::atomic<bool> called{false};

    static void onAudio(void* user, int, int, const short*, int, int)
    {
        auto* tap = static_cast<CallingTap*>(user);
        if (tap->called.exchange(true))
            return;
        tap->inside = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!tap->offStarted.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The off call is then waiting for this very call.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)tap->manager->sessionCount();
        tap->inside = false;
    }
};

struct StreamKindCase {
    const char* name;
    int kind;
};

std::ostream& operator<<(std::ostream& out, const StreamKindCase& c) { return out << c.name; }

using StreamCallbackOff = RemoteOffer<StreamKindCase>;

// The off call waits for the running callback without the instance lock, so a callback
// calling the library meanwhile returns, and the off call with it.
TEST_P(StreamCallbackOff, returnsWhileTheRunningCallbackCallsTheLibrary)
{
    offerInFinalAnswer(mRemotePorts[0], 101);
    ASSERT_GE(mSession->audioChannelId, 0);
    mSession->connected = true;
    CallingTap tap;
    tap.manager = &mManager;
    const int id = mSession->sessionId;
    ASSERT_EQ(mManager.enableAudioStreamCallback(id, true, GetParam().kind, &tap, &CallingTap::onAudio), 0);
    ASSERT_TRUE(test::waitFor([&] { return tap.inside.load(); }, std::chrono::seconds(10))) << "the callback never ran";
    auto off = std::async(std::launch::async, [&] {
        tap.offStarted = true;
        return mManager.enableAudioStreamCallback(id, false, GetParam().kind, nullptr, nullptr);
    });
    if (off.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The two threads wait for each other for good: nothing can end this process cleanly.
        std::cerr << "the off call and the callback deadlocked" << std::endl;
        std::abort();
    }
    EXPECT_EQ(off.get(), 0);
    EXPECT_FALSE(tap.inside.load());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamCallbackOff,
                         ::testing::Values(StreamKindCase{"sentMix", 1}, StreamKindCase{"playoutMix", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
