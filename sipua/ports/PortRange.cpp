#include "sipua/ports/PortRange.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel {

std::string_view toString(PortRangeResult result) noexcept
{
    switch (result) {
    case PortRangeResult::Ok: return "Ok";
    case PortRangeResult::FirstAudioPortInvalid: return "FirstAudioPortInvalid";
    case PortRangeResult::LastAudioPortInvalid: return "LastAudioPortInvalid";
    case PortRangeResult::FirstVideoPortInvalid: return "FirstVideoPortInvalid";
    case PortRangeResult::LastVideoPortInvalid: return "LastVideoPortInvalid";
    case PortRangeResult::RangesOverlap: return "RangesOverlap";
    case PortRangeResult::TooFewPortsPerCall: return "TooFewPortsPerCall";
    case PortRangeResult::OddMinimumPort: return "OddMinimumPort";
    }
    return "Unknown";
}

namespace {

constexpr int kHighestPort = 65535;

bool overlaps(int a, int b, int c, int d) noexcept
{
    return a <= d && c <= b;
}

bool strictlyInside(int port, int low, int high) noexcept
{
    return port > low && port < high;
}

/// The checks of both setters: each port within [lowest, 65535], each range in order.
PortRangeResult checkEnds(int a, int b, int c, int d, int lowest)
{
    const auto invalid = [lowest](int port) { return port < lowest || port > kHighestPort; };
    if (invalid(a))
        return PortRangeResult::FirstAudioPortInvalid;
    if (invalid(b))
        return PortRangeResult::LastAudioPortInvalid;
    if (invalid(c))
        return PortRangeResult::FirstVideoPortInvalid;
    if (invalid(d))
        return PortRangeResult::LastVideoPortInvalid;
    if (b < a || d < c)
        return PortRangeResult::FirstAudioPortInvalid;
    return PortRangeResult::Ok;
}

/// Whether new audio [a, b] and video [c, d] ends cut into the companion ranges of the
/// other kind (RTP against RTCP): an end strictly inside its own medium's companion, or an
/// audio end on an end of the video companion.
bool cutsCompanion(int a, int b, int c, int d, int audioLow, int audioHigh, int videoLow, int videoHigh)
{
    return strictlyInside(a, audioLow, audioHigh) || strictlyInside(b, audioLow, audioHigh)
        || strictlyInside(c, videoLow, videoHigh) || strictlyInside(d, videoLow, videoHigh) || a == videoLow
        || a == videoHigh || b == videoLow || b == videoHigh;
}

} // namespace

PortRange::PortRange()
{
    rebuildPools();
}

bool PortRange::Medium::inRtpPool(int port) const noexcept
{
    const int s = step();
    return port >= minimumRtp && port < maximumRtp - s && (port - minimumRtp) % s == 0;
}

bool PortRange::Medium::inRtcpPool(int port) const noexcept
{
    return hasRtcpRange() && port >= minimumRtcp && port < maximumRtcp;
}

void PortRange::Medium::rebuild()
{
    rtp.clear();
    rtcp.clear();
    rtpFree.reset();
    rtcpFree.reset();
    const int s = step();
    for (int p = minimumRtp; p < maximumRtp - s; p += s) {
        rtp.push_back(static_cast<std::uint16_t>(p));
        rtpFree.set(static_cast<std::size_t>(p));
    }
    if (!hasRtcpRange())
        return;
    for (int p = minimumRtcp; p < maximumRtcp; ++p) {
        rtcp.push_back(static_cast<std::uint16_t>(p));
        rtcpFree.set(static_cast<std::size_t>(p));
    }
}

void PortRange::Medium::take(int& rtpPort, int& rtcpPort)
{
    rtpPort = 0;
    rtcpPort = 0;
    if (rtp.empty() || (hasRtcpRange() && rtcp.empty()))
        return;
    rtpPort = rtp.front();
    rtp.pop_front();
    rtpFree.reset(static_cast<std::size_t>(rtpPort));
    if (!rtcp.empty()) {
        rtcpPort = rtcp.front();
        rtcp.pop_front();
        rtcpFree.reset(static_cast<std::size_t>(rtcpPort));
    }
}

void PortRange::Medium::giveBack(int rtpPort, int rtcpPort)
{
    if (rtpPort > 0 && inRtpPool(rtpPort) && !rtpFree.test(static_cast<std::size_t>(rtpPort))) {
        rtp.push_back(static_cast<std::uint16_t>(rtpPort));
        rtpFree.set(static_cast<std::size_t>(rtpPort));
    }
    if (rtcpPort > 0 && inRtcpPool(rtcpPort) && !rtcpFree.test(static_cast<std::size_t>(rtcpPort))) {
        rtcp.push_back(static_cast<std::uint16_t>(rtcpPort));
        rtcpFree.set(static_cast<std::size_t>(rtcpPort));
    }
}

void PortRange::alloc(Medium& medium, int& rtpPort, int& rtcpPort)
{
    medium.take(rtpPort, rtcpPort);
    if (rtpPort == 0) {
        VT_LOG_ERROR << "allocAudioPorts haven't free port";
    }
}


PortRangeResult PortRange::checkRoomForCalls(bool rtpRanges, int audioMinimum, int audioMaximum, int videoMinimum,
                                             int videoMaximum, int maximumSessions)
{
    if (rtpRanges && (audioMinimum % 2 != 0 || videoMinimum % 2 != 0))
        return PortRangeResult::OddMinimumPort;
    if (!rtpRanges && audioMinimum == 0 && audioMaximum == 0 && videoMinimum == 0 && videoMaximum == 0)
        return PortRangeResult::Ok;
    const long long calls = maximumSessions > 0 ? maximumSessions : 1;
    const auto perCall = [calls](int minimum, int maximum) {
        return (static_cast<long long>(maximum) - minimum) / calls;
    };
    if (perCall(audioMinimum, audioMaximum) < 4 || perCall(videoMinimum, videoMaximum) < 4)
        return PortRangeResult::TooFewPortsPerCall;
    return PortRangeResult::Ok;
}

PortRangeResult PortRange::setPortRange(int a, int b, int c, int d)
{
    if (const PortRangeResult ends = checkEnds(a, b, c, d, 1); ends != PortRangeResult::Ok)
        return ends;
    if (overlaps(a, b, c, d))
        return PortRangeResult::RangesOverlap;
    if (mAudio.minimumRtcp > 0 && mAudio.maximumRtcp > 0 && mVideo.minimumRtcp > 0 && mVideo.maximumRtcp > 0
        && cutsCompanion(a, b, c, d, mAudio.minimumRtcp, mAudio.maximumRtcp, mVideo.minimumRtcp, mVideo.maximumRtcp))
        return PortRangeResult::RangesOverlap;
    mAudio.minimumRtp = a;
    mAudio.maximumRtp = b;
    mVideo.minimumRtp = c;
    mVideo.maximumRtp = d;
    rebuildPools();
    return PortRangeResult::Ok;
}

PortRangeResult PortRange::setPortRange2(int a, int b, int c, int d)
{
    if (const PortRangeResult ends = checkEnds(a, b, c, d, 0); ends != PortRangeResult::Ok)
        return ends;
    const bool allZero = a == 0 && b == 0 && c == 0 && d == 0;
    const bool allSet = a > 0 && b > 0 && c > 0 && d > 0;
    if (!allZero && overlaps(a, b, c, d))
        return PortRangeResult::RangesOverlap;
    if (allSet) {
        if (cutsCompanion(a, b, c, d, mAudio.minimumRtp, mAudio.maximumRtp, mVideo.minimumRtp, mVideo.maximumRtp))
            return PortRangeResult::RangesOverlap;
    } else if (!allZero) {
        return PortRangeResult::LastVideoPortInvalid;
    }
    mAudio.minimumRtcp = a;
    mAudio.maximumRtcp = b;
    mVideo.minimumRtcp = c;
    mVideo.maximumRtcp = d;
    rebuildPools();
    return PortRangeResult::Ok;
}

void PortRange::allocAudioPorts(int& rtpPort, int& rtcpPort)
{
    alloc(mAudio, rtpPort, rtcpPort);
}

void PortRange::allocVideoPorts(int& rtpPort, int& rtcpPort)
{
    alloc(mVideo, rtpPort, rtcpPort);
}

void PortRange::freeAudioPorts(int rtpPort, int rtcpPort)
{
    mAudio.giveBack(rtpPort, rtcpPort);
}

void PortRange::freeVideoPorts(int rtpPort, int rtcpPort)
{
    mVideo.giveBack(rtpPort, rtcpPort);
}

void PortRange::rebuildPools()
{
    mAudio.rebuild();
    mVideo.rebuild();
}

} // namespace Vantrel
