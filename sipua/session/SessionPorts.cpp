#include "sipua/session/SessionPorts.hpp"

namespace Vantrel {

namespace {

/// The RTCP port as handed out (0: none from the pool, RTP + 1 is used).
int pooledRtcp(int rtp, int rtcp)
{
    return rtcp == rtp + 1 ? 0 : rtcp;
}

}  // namespace

bool takeMediaPorts(PortRange& pools, DialogConnection& c, bool audio, bool video)
{
    int audioRtp = 0, audioRtcp = 0, videoRtp = 0, videoRtcp = 0;
    if (audio)
        pools.allocAudioPorts(audioRtp, audioRtcp);
    if (video)
        pools.allocVideoPorts(videoRtp, videoRtcp);
    if ((audio && audioRtp == 0) || (video && videoRtp == 0)) {
        pools.freeAudioPorts(audioRtp, audioRtcp);
        pools.freeVideoPorts(videoRtp, videoRtcp);
        return false;
    }
    if (audio) {
        c.localAudioRtpPort = audioRtp;
        c.localAudioRtcpPort = audioRtcp != 0 ? audioRtcp : audioRtp + 1;
    }
    if (video) {
        c.localVideoRtpPort = videoRtp;
        c.localVideoRtcpPort = videoRtcp != 0 ? videoRtcp : videoRtp + 1;
    }
    return true;
}

void returnMediumPorts(PortRange& pools, DialogConnection& c, bool audio, bool video)
{
    if (audio) {
        if (c.localAudioRtpPort > 0)
            pools.freeAudioPorts(c.localAudioRtpPort, pooledRtcp(c.localAudioRtpPort, c.localAudioRtcpPort));
        c.localAudioRtpPort = c.localAudioRtcpPort = 0;
    }
    if (video) {
        if (c.localVideoRtpPort > 0)
            pools.freeVideoPorts(c.localVideoRtpPort, pooledRtcp(c.localVideoRtpPort, c.localVideoRtcpPort));
        c.localVideoRtpPort = c.localVideoRtcpPort = 0;
    }
}

void returnMediaPorts(PortRange& pools, DialogConnection& c) { returnMediumPorts(pools, c, true, true); }

}  // namespace Vantrel
