#include "sipua/media/VantMedia.hpp"

#include "sipua/media/MediaTrace.hpp"

namespace Vantrel {

int VideoBase::createChannel(int sessionId)
{
    VT_MEDIA_TRACE(MediaTrace::kError, "Video channel not created for session %d: no video engine", sessionId);
    return -1;
}

// The settings are checked as the engine would, so a host learns of a bad value now
// rather than when video comes.
int VideoBase::setRotation(int degrees)
{
    return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270 ? 0 : kRotationInvalid;
}

int VideoBase::setMtu(int bytes)
{
    return bytes < kSmallestMtu || bytes > kLargestMtu ? kMtuInvalid : 0;
}

VantMedia::~VantMedia()
{
    mDevice.attach(nullptr);
    mAudio.uninitialize();
}

int VantMedia::initialize(int audioDeviceMode, int videoDeviceMode, const char* traceFolder, int traceLevel)
{
    (void)videoDeviceMode;
    if (traceLevel != -1) {
        MediaTrace& trace = MediaTrace::instance();
        switch (traceLevel) {
        case 1: trace.setFilter(0x0004); break;
        case 2: trace.setFilter(0x00ff); break;
        case 3: trace.setFilter(0x10ff); break;
        case 4: trace.setFilter(0xffff); break;
        default: break;  // the filter stays as it is
        }
        (void)trace.open(traceFolder != nullptr ? traceFolder : ".");
    }
    if (!mAudio.initialize(audioDeviceMode))
        return -1;
    mDevice.attach(mAudio.voiceEngine());
    return 0;
}

int VantMedia::startRecord(int audioChannel, int videoChannel, const char* folder, const char* fileName,
                           bool appendTimestamp, int audioFormat, int audioMode, int videoCodec, int videoMode)
{
    if (videoMode == 0 || videoChannel < 0) {
        if (audioMode == 0 || audioChannel < 0)
            return -1;
        return mAudio.startRecording(audioChannel, folder, fileName, appendTimestamp, audioFormat, audioMode);
    }
    return mVideo.startRecording(videoChannel, folder, fileName, appendTimestamp, videoCodec, videoMode,
                                 audioChannel < 0 || audioMode == 0);
}

int VantMedia::stopRecord(int audioChannel, int videoChannel)
{
    if (audioChannel >= 0)
        (void)mAudio.stopRecording(audioChannel);
    if (videoChannel >= 0)
        (void)mVideo.stopRecording(videoChannel);
    return 0;
}

} // namespace Vantrel
