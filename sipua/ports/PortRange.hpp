#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <string_view>

namespace Vantrel {

/// Result of setting a port range; the values are part of the library's contract.
enum class [[nodiscard]] PortRangeResult : int {
    Ok = 0,
    FirstAudioPortInvalid = -60011,   // also: a range whose end lies below its start
    LastAudioPortInvalid = -60012,
    FirstVideoPortInvalid = -60013,
    LastVideoPortInvalid = -60014,    // also: RTCP ranges given only in part
    RangesOverlap = -60019,
    TooFewPortsPerCall = -60020,
    OddMinimumPort = -60078,
};
[[nodiscard]] std::string_view toString(PortRangeResult result) noexcept;

/// Hands out the local UDP ports of a call's media: one audio and one video pair per call.
/// With only the RTP ranges set, RTP ports are even and the RTCP port is 0 (the caller
/// takes RTP + 1); with companion RTCP ranges both come from lists of their own, each
/// port in turn. Ports are handed out first in, first out, so a port given back is reused
/// as late as possible.
///
/// A port given back is taken only when it belongs to the current range and is not free
/// already: a pair freed twice, or freed after the ranges changed, would otherwise be
/// handed to two calls at once. A pair is refused whole when the medium has an RTCP range
/// but no RTCP port is left, since RTP + 1 would then be some other call's RTP port.
/// Thread: no lock; owned by the call manager and called only under its lock.
class PortRange {
public:
    PortRange();
    virtual ~PortRange() = default;

    /// The RTP ranges, ends inclusive of the first port (see rebuildPools for the last).
    PortRangeResult setPortRange(int minimumRtpAudioPort, int maximumRtpAudioPort, int minimumRtpVideoPort,
                                 int maximumRtpVideoPort);
    /// The RTCP ranges; all four 0 removes them.
    PortRangeResult setPortRange2(int minimumRtcpAudioPort, int maximumRtcpAudioPort, int minimumRtcpVideoPort,
                                  int maximumRtcpVideoPort);

    /// What the host's two exports refuse before calling a setter: an odd minimum port
    /// (RTP ranges only) and a range that gives fewer than 4 ports per call for the call
    /// manager's maximum number of call sessions. A maximum of 0 or less counts as one
    /// call rather than a division by zero, and four zeros for the RTCP ranges (which
    /// remove them) pass, or the ranges could never be removed.
    [[nodiscard]] static PortRangeResult checkRoomForCalls(bool rtpRanges, int audioMinimum, int audioMaximum,
                                                           int videoMinimum, int videoMaximum, int maximumSessions);

    /// 0 in an output means none.
    void allocAudioPorts(int& rtpPort, int& rtcpPort);
    void allocVideoPorts(int& rtpPort, int& rtcpPort);
    /// A value of 0 or less is ignored, and so is a port not handed out from the current range.
    void freeAudioPorts(int rtpPort, int rtcpPort);
    void freeVideoPorts(int rtpPort, int rtcpPort);

    /// Refills every list from the ranges; ports handed out before are free again.
    void rebuildPools();

    [[nodiscard]] std::size_t freeAudioPairs() const noexcept { return mAudio.rtp.size(); }
    [[nodiscard]] std::size_t freeVideoPairs() const noexcept { return mVideo.rtp.size(); }

private:
    struct Medium {
        Medium(int firstRtp, int lastRtp) : minimumRtp(firstRtp), maximumRtp(lastRtp) {}

        int minimumRtp;
        int maximumRtp;
        int minimumRtcp = 0;
        int maximumRtcp = 0;
        std::deque<std::uint16_t> rtp;
        std::deque<std::uint16_t> rtcp;
        std::bitset<65536> rtpFree;    // what rtp holds, for the check on giving back
        std::bitset<65536> rtcpFree;

        [[nodiscard]] bool hasRtcpRange() const noexcept { return minimumRtcp != 0 && maximumRtcp != 0; }
        [[nodiscard]] int step() const noexcept { return hasRtcpRange() ? 1 : 2; }
        [[nodiscard]] bool inRtpPool(int port) const noexcept;
        [[nodiscard]] bool inRtcpPool(int port) const noexcept;
        void rebuild();
        void take(int& rtpPort, int& rtcpPort);
        void giveBack(int rtpPort, int rtcpPort);
    };

    static void alloc(Medium& medium, int& rtpPort, int& rtcpPort);

    Medium mAudio{20000, 42000};
    Medium mVideo{43000, 64000};
};

} // namespace Vantrel
