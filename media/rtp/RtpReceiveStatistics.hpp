#pragma once

#include "media/rtp/RtcpPacket.hpp"

#include <cstdint>

namespace Vantrel::media {

/// Reception state of one remote source: sequence validation (RFC 3550 appendix A.1),
/// loss (A.3), interarrival jitter (A.8) and the data of our reception report block.
/// A source that jumps its sequence number by more than `kMaxDropout` is accepted after
/// two packets in sequence (a restarted sender), and then counted afresh.
/// Thread: the receiving thread of the channel only.
class RtpReceiveStatistics {
public:
    static constexpr std::uint16_t kMaxDropout = 3000;
    static constexpr std::uint16_t kMaxMisorder = 100;
    static constexpr int kMinSequential = 2;

    /// Whether the packet belongs to the stream: false while a new source or a large
    /// jump is not yet confirmed (the packet is then to be dropped).
    /// arrivalRtp: the arrival time in units of the payload's RTP clock.
    bool onPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp, std::uint32_t arrivalRtp,
                  std::size_t payloadBytes);
    /// Remembers the sender report's time for LSR/DLSR; nowNtp in the 32.32 format.
    void onSenderReport(std::uint64_t senderNtp, std::uint64_t nowNtp);

    /// Fills a report block for the current interval and starts the next one.
    [[nodiscard]] RtcpReportBlock makeReportBlock(std::uint64_t nowNtp);

    [[nodiscard]] bool started() const { return mStarted; }
    [[nodiscard]] std::uint32_t ssrc() const { return mSsrc; }
    [[nodiscard]] std::uint32_t extendedHighest() const { return mCycles + mMaxSequence; }
    [[nodiscard]] std::int64_t expected() const;
    [[nodiscard]] std::int64_t cumulativeLost() const;
    [[nodiscard]] std::uint32_t jitter() const { return mJitter >> 4; }
    [[nodiscard]] std::uint32_t maxJitter() const { return mMaxJitter >> 4; }
    [[nodiscard]] std::uint64_t packetsReceived() const { return mReceived; }
    [[nodiscard]] std::uint64_t bytesReceived() const { return mBytes; }
    /// The fraction lost of the last report, in 1/256.
    [[nodiscard]] std::uint8_t lastFractionLost() const { return mLastFraction; }

private:
    void restart(std::uint32_t ssrc, std::uint16_t sequence);

    bool mStarted = false;
    std::uint32_t mSsrc = 0;
    std::uint16_t mMaxSequence = 0;
    std::uint32_t mCycles = 0;
    std::uint32_t mBaseSequence = 0;
    std::uint32_t mBadSequence = 0x10001;
    int mProbation = 0;
    std::uint64_t mReceived = 0;
    std::uint64_t mBytes = 0;
    std::int64_t mExpectedPrior = 0;
    std::uint64_t mReceivedPrior = 0;
    std::uint32_t mJitter = 0;  ///< scaled by 16 as in appendix A.8
    std::uint32_t mMaxJitter = 0;
    bool mHaveTransit = false;
    std::int32_t mTransit = 0;
    std::uint32_t mLastSenderReport = 0;
    std::uint64_t mLastSenderReportArrival = 0;
    std::uint8_t mLastFraction = 0;
};

/// Round-trip time from a report block about our stream (RFC 3550 section 6.4.1):
/// arrival - LSR - DLSR in the middle-32-bit NTP format; 0 when the block has no LSR.
[[nodiscard]] std::uint32_t roundTripMs(const RtcpReportBlock& block, std::uint64_t arrivalNtp);

/// The middle 32 bits of a 32.32 NTP time.
[[nodiscard]] inline std::uint32_t ntpMiddle(std::uint64_t ntp)
{
    return static_cast<std::uint32_t>(ntp >> 16);
}

} // namespace Vantrel::media
