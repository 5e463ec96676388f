#pragma once
// The RTP side of a SIPp caller: a loopback UDP port that SIPp's SDP names, where the
// test hears what the room sends the caller (PCMU, decoded) and from which it sends, as
// a phone does, 20 ms of PCMU at a time: silence, or the caller's voice (a sine), to the
// port of the answer's SDP or, before that is known, back to where packets come from.
#include "media/codec/G711Codec.hpp"
#include "media/rtp/RtpPacket.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel::conference::test {

/// Thread: its own receive-and-send thread; the getters from the test's thread (mMutex).
class RtpPeer {
public:
    RtpPeer()
    {
        mSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (mSocket >= 0 && ::bind(mSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            mPort = ntohs(local.sin_port);
        }
        mThread = std::thread([this] { run(); });
    }
    ~RtpPeer()
    {
        mStop = true;
        mThread.join();
        if (mSocket >= 0) {
            ::close(mSocket);
        }
    }
    RtpPeer(const RtpPeer&) = delete;
    RtpPeer& operator=(const RtpPeer&) = delete;

    [[nodiscard]] int port() const { return mPort; }
    /// The far end's RTP port on 127.0.0.1, from the answer's SDP.
    void sendTo(std::uint16_t port)
    {
        std::lock_guard lock(mMutex);
        mRoom.sin_family = AF_INET;
        mRoom.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mRoom.sin_port = htons(port);
        mRoomKnown = true;
    }
    /// A 1000 Hz sine in place of silence.
    void speak(bool on) { mSpeaking = on; }
    /// Whether it knows where to send: told, or heard from.
    [[nodiscard]] bool knowsFarEnd() const { return mRoomKnown; }

    /// How many samples were heard so far, and the tone of those heard after `from`.
    [[nodiscard]] std::size_t heardCount() const
    {
        std::lock_guard lock(mMutex);
        return mHeard.size();
    }
    /// The largest magnitude among the samples heard after `from`.
    [[nodiscard]] int loudestSince(std::size_t from) const
    {
        std::lock_guard lock(mMutex);
        int loudest = 0;
        for (std::size_t i = from; i < mHeard.size(); ++i) {
            loudest = std::max(loudest, std::abs(static_cast<int>(mHeard[i])));
        }
        return loudest;
    }
    [[nodiscard]] media::testing::ToneReport toneSince(std::size_t from) const
    {
        std::lock_guard lock(mMutex);
        if (from >= mHeard.size()) {
            return {};
        }
        return media::testing::analyzeTone(mHeard.data() + from, mHeard.size() - from, 8000);
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        auto nextSend = Clock::now();
        std::size_t phase = 0;
        std::uint16_t sequence = 1;
        std::uint32_t timestamp = 0;
        while (!mStop) {
            pollfd wait{mSocket, POLLIN, 0};
            if (::poll(&wait, 1, 5) > 0) {
                receive();
            }
            if (!mRoomKnown || Clock::now() < nextSend) {
                continue;
            }
            nextSend += std::chrono::milliseconds(20);
            if (nextSend < Clock::now()) {
                nextSend = Clock::now() + std::chrono::milliseconds(20);
            }
            const auto voice = media::testing::sine(1000, 8000, 160, mSpeaking ? 8000.0 : 0.0, phase);
            phase += 160;
            std::uint8_t packet[12 + 160];
            media::RtpHeader header{false, 0, sequence++, timestamp, 0x5eed};
            timestamp += 160;
            (void)header.write(packet, sizeof packet);
            for (std::size_t i = 0; i < 160; ++i) {
                packet[12 + i] = media::linearToUlaw(voice[i]);
            }
            sockaddr_in to{};
            {
                std::lock_guard lock(mMutex);
                to = mRoom;
            }
            (void)::sendto(mSocket, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    void receive()
    {
        std::uint8_t packet[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto n = ::recvfrom(mSocket, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // RTP version 2 with PCMU; anything else (RTCP, events, keep-alives) is not heard.
        if (n <= 12 || (packet[0] >> 6) != 2 || (packet[1] & 0x7f) != 0) {
            return;
        }
        std::lock_guard lock(mMutex);
        if (!mRoomKnown) {
            mRoom = from;
            mRoomKnown = true;
        }
        for (ssize_t i = 12; i < n; ++i) {
            mHeard.push_back(media::ulawToLinear(packet[i]));
        }
    }

    int mSocket = -1;
    int mPort = 0;
    sockaddr_in mRoom{};             // guarded by mMutex
    std::atomic<bool> mRoomKnown{false};
    std::atomic<bool> mSpeaking{false};
    std::atomic<bool> mStop{false};
    mutable std::mutex mMutex;
    std::vector<std::int16_t> mHeard; // guarded by mMutex
    std::thread mThread;
};

/// Whether `ear` comes to hear the 1000 Hz voice (`voice`) or silence (not) in half a
/// second of what it receives, within `bound`.
inline bool comesToHear(const RtpPeer& ear, bool voice, std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    return Vantrel::test::waitFor(
        [&] {
            const auto from = ear.heardCount();
            if (!Vantrel::test::waitFor([&] { return ear.heardCount() >= from + 4000; }, std::chrono::seconds(5))) {
                return false;
            }
            const auto tone = ear.toneSince(from);
            return voice ? tone.rms > 1000 && std::abs(tone.frequency - 1000) < 30 : tone.rms < 100;
        },
        bound);
}

/// The port a scenario logged after `mark` (e.g. "ANSWER RTP PORT "), 0 before it did.
inline std::uint16_t loggedRtpPort(const std::string& sippLog, const std::string& mark)
{
    const auto at = sippLog.find(mark);
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::atoi(sippLog.c_str() + at + mark.size()));
}

/// The RTP port of the answer a caller scenario logged ("ANSWER RTP PORT <n>"), 0 before.
inline std::uint16_t answerRtpPort(const std::string& sippLog) { return loggedRtpPort(sippLog, "ANSWER RTP PORT "); }

} // namespace Vantrel::conference::test
