#include "media/rtp/RtpReceiveStatistics.hpp"

#include <cstdlib>

namespace Vantrel::media {

void RtpReceiveStatistics::restart(std::uint32_t ssrc, std::uint16_t sequence)
{
    mSsrc = ssrc;
    mBaseSequence = sequence;
    mMaxSequence = sequence;
    mBadSequence = 0x10001;
    mCycles = 0;
    mReceived = 0;
    mBytes = 0;
    mExpectedPrior = 0;
    mReceivedPrior = 0;
    mHaveTransit = false;
}

bool RtpReceiveStatistics::onPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp,
                                    std::uint32_t arrivalRtp, std::size_t payloadBytes)
{
    if (!mStarted || ssrc != mSsrc) {
        // A new source (or a sender that changed its SSRC) is on probation until
        // kMinSequential packets arrive in sequence.
        restart(ssrc, sequence);
        mStarted = true;
        mMaxSequence = static_cast<std::uint16_t>(sequence - 1);
        mProbation = kMinSequential;
        mJitter = 0;
        mMaxJitter = 0;
    }
    const std::uint16_t delta = static_cast<std::uint16_t>(sequence - mMaxSequence);
    if (mProbation > 0) {
        if (sequence != static_cast<std::uint16_t>(mMaxSequence + 1)) {
            mProbation = kMinSequential - 1;
            mMaxSequence = sequence;
            return false;
        }
        --mProbation;
        mMaxSequence = sequence;
        if (mProbation > 0)
            return false;
        restart(ssrc, sequence);
    } else if (delta < kMaxDropout) {
        if (sequence < mMaxSequence)
            mCycles += 0x10000;  // wrapped
        mMaxSequence = sequence;
    } else if (delta <= 0x10000 - kMaxMisorder) {
        // A very large jump: accepted only when the next packet follows it.
        if (sequence != mBadSequence) {
            mBadSequence = (sequence + 1u) & 0xffffu;
            return false;
        }
        restart(ssrc, sequence);
    }
    // else: a duplicate or reordered packet, counted as received (appendix A.1).
    ++mReceived;
    mBytes += payloadBytes;

    // Appendix A.8: J += (|D| - J) / 16, kept scaled by 16.
    const std::int32_t transit = static_cast<std::int32_t>(arrivalRtp - rtpTimestamp);
    if (mHaveTransit) {
        const std::int32_t d = std::abs(transit - mTransit);
        mJitter += static_cast<std::uint32_t>(d) - ((mJitter + 8) >> 4);
        if (mJitter > mMaxJitter)
            mMaxJitter = mJitter;
    }
    mTransit = transit;
    mHaveTransit = true;
    return true;
}

std::int64_t RtpReceiveStatistics::expected() const
{
    if (!mStarted || mProbation > 0)
        return 0;
    return static_cast<std::int64_t>(mCycles) + mMaxSequence - mBaseSequence + 1;
}

std::int64_t RtpReceiveStatistics::cumulativeLost() const
{
    return expected() - static_cast<std::int64_t>(mReceived);
}

void RtpReceiveStatistics::onSenderReport(std::uint64_t senderNtp, std::uint64_t nowNtp)
{
    mLastSenderReport = ntpMiddle(senderNtp);
    mLastSenderReportArrival = nowNtp;
}

RtcpReportBlock RtpReceiveStatistics::makeReportBlock(std::uint64_t nowNtp)
{
    RtcpReportBlock block;
    block.ssrc = mSsrc;
    // Appendix A.3: fraction over this interval, cumulative since the start.
    const std::int64_t expectedNow = expected();
    const std::int64_t expectedInterval = expectedNow - mExpectedPrior;
    const std::int64_t receivedInterval = static_cast<std::int64_t>(mReceived - mReceivedPrior);
    mExpectedPrior = expectedNow;
    mReceivedPrior = mReceived;
    const std::int64_t lostInterval = expectedInterval - receivedInterval;
    block.fractionLost =
        (expectedInterval == 0 || lostInterval <= 0) ? 0 : static_cast<std::uint8_t>((lostInterval << 8) / expectedInterval);
    mLastFraction = block.fractionLost;
    block.cumulativeLost = static_cast<std::int32_t>(cumulativeLost());
    block.extendedHighestSequence = extendedHighest();
    block.jitter = jitter();
    block.lastSenderReport = mLastSenderReport;
    if (mLastSenderReport != 0)
        block.delaySinceLastSenderReport = ntpMiddle(nowNtp) - ntpMiddle(mLastSenderReportArrival);
    return block;
}

std::uint32_t roundTripMs(const RtcpReportBlock& block, std::uint64_t arrivalNtp)
{
    if (block.lastSenderReport == 0)
        return 0;
    const std::uint32_t rtt = ntpMiddle(arrivalNtp) - block.lastSenderReport - block.delaySinceLastSenderReport;
    if (rtt > 0x80000000u)
        return 0;  // clocks disagree: no usable figure
    return static_cast<std::uint32_t>((std::uint64_t{rtt} * 1000) >> 16);
}

} // namespace Vantrel::media
