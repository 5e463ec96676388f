#include "media/engine/SecureTransport.hpp"

#include "common/log/Logger.hpp"

#include <cstring>

namespace Vantrel::media {

bool SecureTransport::configure(SrtpSuite suite, const std::string& localKey, const std::string& remoteKey)
{
    std::shared_ptr<SrtpSession> outbound, inbound;
    if (suite == SrtpSuite::None) {
        std::lock_guard lock(mSessionsMutex);
        mOutbound.reset();
        mInbound.reset();
        mSecure = false;
        mClosed = false;
        return true;
    }
    std::uint8_t local[128], remote[128];
    const std::size_t localLength = decodeInlineKey(localKey.c_str(), local, sizeof local);
    const std::size_t remoteLength = decodeInlineKey(remoteKey.c_str(), remote, sizeof remote);
    std::unique_ptr<SrtpSession> out, in;
    SrtpResult result = SrtpSession::create(SrtpDirection::Outbound, suite, local, localLength, out);
    if (result == SrtpResult::Ok)
        result = SrtpSession::create(SrtpDirection::Inbound, suite, remote, remoteLength, in);
    std::memset(local, 0, sizeof local);
    std::memset(remote, 0, sizeof remote);
    std::lock_guard lock(mSessionsMutex);
    mSecure = true;
    if (result != SrtpResult::Ok) {
        VT_LOG_ERROR << "createSRTPSession failed: " << toString(result);
        mOutbound.reset();
        mInbound.reset();
        mClosed = true;
        return false;
    }
    mOutbound = std::move(out);
    mInbound = std::move(in);
    mClosed = false;
    return true;
}

int SecureTransport::send(bool rtcp, int channel, const void* data, std::size_t length)
{
    if (length > kMaxPlain) {
        ++mOversized;
        return -1;
    }
    if (!mSecure.load())
        return rtcp ? mInner.SendRTCPPacket(channel, data, length) : mInner.SendPacket(channel, data, length);
    std::shared_ptr<SrtpSession> session;
    {
        std::lock_guard lock(mSessionsMutex);
        session = mOutbound;
    }
    if (!session) {
        ++mRefused;
        return -1;  // fail closed
    }
    std::uint8_t* buffer = rtcp ? mSendRtcp : mSendRtp;
    std::memcpy(buffer, data, length);
    std::size_t size = length;
    // A 12-byte keep-alive carries nothing to protect and passes as it is.
    const SrtpResult result = (!rtcp && length <= 12) ? SrtpResult::Ok
                              : rtcp                  ? session->protectRtcp(buffer, size, kWorkBuffer)
                                                      : session->protectRtp(buffer, size, kWorkBuffer);
    if (result != SrtpResult::Ok) {
        VT_LOG_WARN << "srtpProtect failed. status=" << session->lastStatus() << " componentId=" << (rtcp ? 2 : 1);
        return -1;
    }
    return rtcp ? mInner.SendRTCPPacket(channel, buffer, size) : mInner.SendPacket(channel, buffer, size);
}

int SecureTransport::SendPacket(int channel, const void* data, std::size_t length)
{
    return send(false, channel, data, length);
}

int SecureTransport::SendRTCPPacket(int channel, const void* data, std::size_t length)
{
    return send(true, channel, data, length);
}

void SecureTransport::receive(bool rtcp, const std::uint8_t* data, std::size_t length, const char* fromIp,
                              std::uint16_t fromPort)
{
    if (length > kWorkBuffer) {
        ++mOversized;
        return;
    }
    if (!mSecure.load()) {
        if (rtcp)
            mSink.IncomingRTCPPacket(data, length, fromIp, fromPort);
        else
            mSink.IncomingRTPPacket(data, length, fromIp, fromPort);
        return;
    }
    std::shared_ptr<SrtpSession> session;
    {
        std::lock_guard lock(mSessionsMutex);
        session = mInbound;
    }
    if (!session) {
        ++mRefused;
        return;
    }
    std::uint8_t* buffer = rtcp ? mReceiveRtcp : mReceiveRtp;
    std::memcpy(buffer, data, length);
    std::size_t size = length;
    const SrtpResult result = rtcp ? session->unprotectRtcp(buffer, size) : session->unprotectRtp(buffer, size);
    if (result != SrtpResult::Ok) {
        ++mAuthFailures;
        VT_LOG_WARN << "srtpUnprotect failed. bufferSize= " << length << ". status=" << session->lastStatus();
        return;
    }
    if (rtcp)
        mSink.IncomingRTCPPacket(buffer, size, fromIp, fromPort);
    else
        mSink.IncomingRTPPacket(buffer, size, fromIp, fromPort);
}

void SecureTransport::IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                                        std::uint16_t fromPort)
{
    receive(false, data, length, fromIp, fromPort);
}

void SecureTransport::IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                                         std::uint16_t fromPort)
{
    receive(true, data, length, fromIp, fromPort);
}

} // namespace Vantrel::media
