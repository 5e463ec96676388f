#include "sipua/media/PlayingFileLocally.hpp"

#include "sipua/media/MediaTrace.hpp"

#include <cstring>

namespace Vantrel {

PlayingFileLocally::~PlayingFileLocally()
{
    stopPlayFileLocally();
    stopAudioPlayLoopbackTest();
}

int PlayingFileLocally::playFileLocally(const char* file, bool loop)
{
    if (file == nullptr)
        return static_cast<int>(media::FileSourceResult::CannotPlay);
    if (mLocalChannel < 0) {
        mLocalChannel = mEngine.CreateChannel();
        if (mLocalChannel < 0) {
            VT_MEDIA_TRACE(MediaTrace::kError, "CreateChannel failed, the errorCode=%d", mEngine.LastError());
            return -1;
        }
        if (mEngine.StartPlayout(mLocalChannel) != 0) {
            VT_MEDIA_TRACE(MediaTrace::kError, "StartPlayout failed, the errorCode=%d", mEngine.LastError());
            (void)mEngine.DeleteChannel(mLocalChannel);
            mLocalChannel = -1;
            return -1;
        }
    }
    // Raw PCM played locally is always taken as 16 kHz.
    const media::FileSourceResult started = mFile.start(file, 16000, loop);
    if (started != media::FileSourceResult::Ok)
        return static_cast<int>(started);
    return mEngine.StartPlayingFileLocally(mLocalChannel, mFile);
}

void PlayingFileLocally::stopPlayFileLocally()
{
    if (mLocalChannel < 0)
        return;
    (void)mEngine.StopPlayingFileLocally(mLocalChannel);
    mFile.stop();
    (void)mEngine.StopPlayout(mLocalChannel);
    (void)mEngine.DeleteChannel(mLocalChannel);
    mLocalChannel = -1;
}

int PlayingFileLocally::startAudioPlayLoopbackTest()
{
    if (mLoopbackChannel >= 0)
        return 0;
    mLoopbackChannel = mEngine.CreateChannel();
    if (mLoopbackChannel < 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "startAudioPlayLoopbackTest::CreateChannel failed, the errorCode=%d",
                       mEngine.LastError());
        return -1;
    }
    mLoopback = std::make_unique<media::UdpTransport>(mEngine.ioContext(), mLoopbackChannel);
    (void)mEngine.RegisterExternalTransport(mLoopbackChannel, *mLoopback);
    media::CodecInst l16;
    std::strncpy(l16.plname, "L16", sizeof l16.plname - 1);
    l16.pltype = 100;
    l16.plfreq = 16000;
    l16.pacsize = 160;
    l16.channels = 1;
    l16.rate = 256000;
    (void)mEngine.SetSendCodec(mLoopbackChannel, l16);
    (void)mEngine.SetRecPayloadType(mLoopbackChannel, l16);
    // A port the system picks instead of one drawn from 50000-59999: a drawn one may be
    // taken, and the test sends to whatever port it got.
    if (mLoopback->InitializeReceiveSockets(this, 0, "127.0.0.1") != 0 || mLoopback->StartReceiving(500) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "PlayingFileLocally::startAudioPlayLoopbackTest socket error,errorCode:%d",
                       mLoopback->LastError());
        return failLoopbackTest();
    }
    if (mEngine.StartReceive(mLoopbackChannel) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "PlayingFileLocally::startAudioPlayLoopbackTest StartReceive error,errorCode:%d",
                       mEngine.LastError());
        return failLoopbackTest();
    }
    (void)mLoopback->InitializeSendSockets("127.0.0.1", mLoopback->localRtpPort(), mLoopback->localRtcpPort());
    if (mEngine.StartSend(mLoopbackChannel) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError, "PlayingFileLocally::startAudioPlayLoopbackTest StartSend error,errorCode:%d",
                       mEngine.LastError());
        return failLoopbackTest();
    }
    if (mEngine.StartPlayout(mLoopbackChannel) != 0) {
        VT_MEDIA_TRACE(MediaTrace::kError,
                       "PlayingFileLocally::startAudioPlayLoopbackTest StartPlayout error,errorCode:%d",
                       mEngine.LastError());
        return failLoopbackTest();
    }
    return 0;
}

int PlayingFileLocally::failLoopbackTest()
{
    // Nothing half made stays behind: the next start builds the test afresh instead of
    // taking the channel for a running test.
    stopAudioPlayLoopbackTest();
    return -1;
}

void PlayingFileLocally::stopAudioPlayLoopbackTest()
{
    if (mLoopbackChannel < 0)
        return;
    (void)mEngine.StopReceive(mLoopbackChannel);
    (void)mEngine.StopSend(mLoopbackChannel);
    (void)mEngine.StopPlayout(mLoopbackChannel);
    (void)mEngine.DeRegisterExternalTransport(mLoopbackChannel);
    (void)mEngine.DeleteChannel(mLoopbackChannel);
    if (mLoopback)
        (void)mLoopback->StopReceiving();
    mLoopback.reset();
    mLoopbackChannel = -1;
}

void PlayingFileLocally::IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t)
{
    (void)mEngine.ReceivedRTPPacket(mLoopbackChannel, data, length);
}

void PlayingFileLocally::IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t)
{
    (void)mEngine.ReceivedRTCPPacket(mLoopbackChannel, data, length);
}

} // namespace Vantrel
