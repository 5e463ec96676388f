// RTP through the relay between the test's UDP phones.
#pragma once

#include "mediaserver/tests/LoopbackPhone.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace VantPBX::calltest {

/// `from` sends tagged packets to `relayPort` until `to` receives that tag: the relay
/// follows a new source only once the old one has been silent for its guard time.
inline bool reaches(Vantrel::test::Phone& from, std::uint16_t relayPort, std::uint32_t tag, Vantrel::test::Phone& to)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        from.sendTag(relayPort, tag);
        if (const auto got = to.receiveTag(50); got && *got == tag)
            return true;
    }
    return false;
}

/// Two phones talk (each sends to its relay port) until each has heard the other. A party
/// that took another's place is followed once the relay's guard time for the old source
/// has passed, so both keep sending meanwhile.
inline bool talk(Vantrel::test::Phone& a, std::uint16_t relayPortOfA, std::uint32_t tagOfA, Vantrel::test::Phone& b,
                 std::uint16_t relayPortOfB, std::uint32_t tagOfB)
{
    bool aHeard = false;
    bool bHeard = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(aHeard && bHeard) && std::chrono::steady_clock::now() < deadline) {
        a.sendTag(relayPortOfA, tagOfA);
        b.sendTag(relayPortOfB, tagOfB);
        if (const auto got = b.receiveTag(25); got && *got == tagOfA)
            bHeard = true;
        if (const auto got = a.receiveTag(25); got && *got == tagOfB)
            aHeard = true;
    }
    return aHeard && bHeard;
}

/// A media source of the test: PCMU packets of 20 ms (silence, one SSRC, sequence and
/// timestamp counting up, RFC 3550) sent from `from` to a relay port at the pace a phone
/// sends them, so that a real phone's jitter buffer takes them, until the object goes.
/// Thread: its own sender thread uses `from`; the test only constructs and destroys it.
class RtpStream {
public:
    RtpStream(Vantrel::test::Phone& from, std::uint16_t relayPort, std::uint32_t ssrc)
        : mThread([this, &from, relayPort, ssrc] { run(from, relayPort, ssrc); })
    {
    }
    ~RtpStream()
    {
        mStop = true;
        mThread.join();
    }
    RtpStream(const RtpStream&) = delete;
    RtpStream& operator=(const RtpStream&) = delete;

    [[nodiscard]] long long sent() const { return mSent; }

private:
    void run(Vantrel::test::Phone& from, std::uint16_t relayPort, std::uint32_t ssrc)
    {
        constexpr std::size_t kHeader = 12;
        constexpr std::size_t kSamples = 160;
        std::vector<std::uint8_t> packet(kHeader + kSamples, 0xff);   // 0xff: PCMU silence
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t n = 0; !mStop; ++n) {
            const std::uint16_t sequence = static_cast<std::uint16_t>(n);
            const std::uint32_t timestamp = n * kSamples;
            packet[0] = 0x80;
            packet[1] = 0;   // PCMU
            packet[2] = static_cast<std::uint8_t>(sequence >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence);
            for (int i = 0; i < 4; ++i) {
                packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
                packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
            }
            from.send(relayPort, packet);
            ++mSent;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<long long> mSent{0};
    std::thread mThread;
};

} // namespace VantPBX::calltest
