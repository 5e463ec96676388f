#include "sipua/media/VoiceTransport.hpp"

#include "sipua/media/MediaTrace.hpp"

namespace Vantrel {

VoiceTransport::VoiceTransport(media::VoiceEngine& engine, int channel)
    : mEngine(engine), mChannel(channel), mUdp(engine.ioContext(), channel), mSecure(mUdp, *this)
{
    (void)mEngine.RegisterExternalTransport(mChannel, *this);
}

VoiceTransport::~VoiceTransport()
{
    (void)mEngine.DeRegisterExternalTransport(mChannel);
    VT_MEDIA_TRACE(MediaTrace::kInfo, "StreamTransport::DestroyStreamTransport Begin");
    (void)mUdp.StopReceiving();
    VT_MEDIA_TRACE(MediaTrace::kInfo, "StreamTransport::DestroyStreamTransport End");
}

int VoiceTransport::setLocalReceiver(int rtpPort, int rtcpPort, const char* localIp)
{
    const int result = mUdp.InitializeReceiveSockets(&mSecure, static_cast<std::uint16_t>(rtpPort), localIp,
                                                     static_cast<std::uint16_t>(rtcpPort));
    if (result != 0)
        return result;
    return mUdp.StartReceiving(500);
}

int VoiceTransport::setSendDestination(const char* ip, int rtpPort, int rtcpPort)
{
    return mUdp.InitializeSendSockets(ip, static_cast<std::uint16_t>(rtpPort), static_cast<std::uint16_t>(rtcpPort));
}

bool VoiceTransport::createSrtpSessions(int suite, const char* localKey, const char* remoteKey)
{
    if (suite != 1 && suite != 2) {
        VT_MEDIA_TRACE(MediaTrace::kError, "The crypto suite is not supported.");
        (void)mSecure.configure(media::SrtpSuite::AesCm128HmacSha1_80, "", "");  // closed
        return false;
    }
    const bool ok = mSecure.configure(static_cast<media::SrtpSuite>(suite), localKey != nullptr ? localKey : "",
                                      remoteKey != nullptr ? remoteKey : "");
    VT_MEDIA_TRACE(ok ? MediaTrace::kInfo : MediaTrace::kError, ok ? "createSRTPSession succeed." : "createOutboundSRTPSession failed.");
    return ok;
}

void VoiceTransport::clearSrtpSessions()
{
    (void)mSecure.configure(media::SrtpSuite::None, "", "");
}

void VoiceTransport::setStreamCallbacks(void* user, int sessionId, unsigned char mediaType, RtpStreamCallback received,
                                        RtpStreamCallback sent)
{
    std::unique_lock lock(mCallbackMutex);
    mIdle.wait(lock, [&] { return mRunning == 0; });
    mUser = user;
    mSessionId = sessionId;
    mMediaType = mediaType;
    mReceived = received;
    mSent = sent;
}

void VoiceTransport::runCallback(bool sent, const unsigned char* data, std::size_t length)
{
    RtpStreamCallback callback;
    void* user;
    int session;
    unsigned char type;
    {
        std::lock_guard lock(mCallbackMutex);
        callback = sent ? mSent : mReceived;
        if (callback == nullptr)
            return;
        user = mUser;
        session = mSessionId;
        type = mMediaType;
        ++mRunning;
    }
    // No lock held: the host may call the engine from its callback.
    callback(user, session, type, data, static_cast<int>(length));
    {
        std::lock_guard lock(mCallbackMutex);
        --mRunning;
    }
    mIdle.notify_all();
}

int VoiceTransport::sendPrivately(bool rtcp, int channel, const void* data, std::size_t length)
{
    std::lock_guard lock(mSendMutex);
    const std::size_t size =
        mSendCipher.encryptPacket(static_cast<const std::uint8_t*>(data), length, mSendBuffer, sizeof mSendBuffer);
    if (size == 0) {
        ++mPrivateDropped;
        return -1;
    }
    return rtcp ? mSecure.SendRTCPPacket(channel, mSendBuffer, size) : mSecure.SendPacket(channel, mSendBuffer, size);
}

std::size_t VoiceTransport::receivePrivately(const std::uint8_t* data, std::size_t length, std::uint8_t* out)
{
    std::size_t size;
    {
        std::lock_guard lock(mReceiveMutex);
        size = mReceiveCipher.decryptPacket(data, length, out, media::SecureTransport::kWorkBuffer);
    }
    if (size == 0)
        ++mPrivateDropped;
    return size;
}

int VoiceTransport::SendPacket(int channel, const void* data, std::size_t length)
{
    runCallback(true, static_cast<const unsigned char*>(data), length);
    if (mPrivate.load())
        return sendPrivately(false, channel, data, length);
    return mSecure.SendPacket(channel, data, length);
}

int VoiceTransport::SendRTCPPacket(int channel, const void* data, std::size_t length)
{
    if (mPrivate.load())
        return sendPrivately(true, channel, data, length);
    return mSecure.SendRTCPPacket(channel, data, length);
}

void VoiceTransport::IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t)
{
    // One buffer per receiving thread: sockets on other threads never share it.
    thread_local std::uint8_t plain[media::SecureTransport::kWorkBuffer];
    if (mPrivate.load()) {
        length = receivePrivately(data, length, plain);
        if (length == 0)
            return;
        data = plain;
    }
    runCallback(false, data, length);
    (void)mEngine.ReceivedRTPPacket(mChannel, data, length);
}

void VoiceTransport::IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char*, std::uint16_t)
{
    thread_local std::uint8_t plain[media::SecureTransport::kWorkBuffer];
    if (mPrivate.load()) {
        length = receivePrivately(data, length, plain);
        if (length == 0)
            return;
        data = plain;
    }
    (void)mEngine.ReceivedRTCPPacket(mChannel, data, length);
}

} // namespace Vantrel
