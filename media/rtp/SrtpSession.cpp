#include "media/rtp/SrtpSession.hpp"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

namespace Vantrel::media {

namespace {

void ignoreEvent(srtp_event_data_t*) {}

bool libraryReady()
{
    static const bool ready = [] {
        const srtp_err_status_t status = srtp_init();
        if (status != srtp_err_status_ok && status != srtp_err_status_bad_param)
            return false;
        srtp_install_event_handler(ignoreEvent);
        return true;
    }();
    return ready;
}

srtp_t context(void* p)
{
    return static_cast<srtp_t>(p);
}

} // namespace

const char* toString(SrtpResult result)
{
    switch (result) {
    case SrtpResult::Ok: return "ok";
    case SrtpResult::KeyLength: return "The key length is not match master key length.";
    case SrtpResult::UnsupportedSuite: return "The crypto suite is not supported.";
    case SrtpResult::LibraryFailed: return "srtp library failed";
    case SrtpResult::TooShort: return "packet too short";
    case SrtpResult::NoRoom: return "no room for the tag";
    case SrtpResult::AuthFailed: return "authentication failed";
    case SrtpResult::ProtectFailed: return "protection failed";
    }
    return "unknown";
}

SrtpResult SrtpSession::create(SrtpDirection direction, SrtpSuite suite, const std::uint8_t* key,
                               std::size_t keyLength, std::unique_ptr<SrtpSession>& out)
{
    out.reset();
    if (key == nullptr || keyLength != kMasterLength)
        return SrtpResult::KeyLength;
    if (suite != SrtpSuite::AesCm128HmacSha1_32 && suite != SrtpSuite::AesCm128HmacSha1_80)
        return SrtpResult::UnsupportedSuite;
    if (!libraryReady())
        return SrtpResult::LibraryFailed;

    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (suite == SrtpSuite::AesCm128HmacSha1_32)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    // RFC 4568 section 6.2.1 (and RFC 5764 practice): SRTCP keeps the 80-bit tag.
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction == SrtpDirection::Outbound ? ssrc_any_outbound : ssrc_any_inbound;
    std::uint8_t master[kMasterLength];
    std::memcpy(master, key, kMasterLength);
    policy.key = master;
    policy.window_size = 128;
    policy.allow_repeat_tx = 0;
    policy.next = nullptr;

    srtp_t session = nullptr;
    const srtp_err_status_t status = srtp_create(&session, &policy);
    std::memset(master, 0, sizeof master);
    if (status != srtp_err_status_ok)
        return SrtpResult::LibraryFailed;
    out.reset(new SrtpSession(session));
    return SrtpResult::Ok;
}

SrtpSession::~SrtpSession()
{
    if (mContext != nullptr)
        srtp_dealloc(context(mContext));
}

SrtpResult SrtpSession::protectRtp(std::uint8_t* packet, std::size_t& length, std::size_t room)
{
    if (length < 12)
        return SrtpResult::TooShort;
    if (room < length + kMaxOverhead)
        return SrtpResult::NoRoom;
    int size = static_cast<int>(length);
    std::lock_guard lock(mMutex);
    const srtp_err_status_t status = srtp_protect(context(mContext), packet, &size);
    if (status != srtp_err_status_ok) {
        mLastStatus = status;
        return SrtpResult::ProtectFailed;
    }
    length = static_cast<std::size_t>(size);
    return SrtpResult::Ok;
}

SrtpResult SrtpSession::protectRtcp(std::uint8_t* packet, std::size_t& length, std::size_t room)
{
    if (length < 8)
        return SrtpResult::TooShort;
    if (room < length + kMaxOverhead)
        return SrtpResult::NoRoom;
    int size = static_cast<int>(length);
    std::lock_guard lock(mMutex);
    const srtp_err_status_t status = srtp_protect_rtcp(context(mContext), packet, &size);
    if (status != srtp_err_status_ok) {
        mLastStatus = status;
        return SrtpResult::ProtectFailed;
    }
    length = static_cast<std::size_t>(size);
    return SrtpResult::Ok;
}

SrtpResult SrtpSession::unprotectRtp(std::uint8_t* packet, std::size_t& length)
{
    if (length < 12)
        return SrtpResult::TooShort;
    int size = static_cast<int>(length);
    std::lock_guard lock(mMutex);
    const srtp_err_status_t status = srtp_unprotect(context(mContext), packet, &size);
    if (status != srtp_err_status_ok) {
        mLastStatus = status;
        return SrtpResult::AuthFailed;
    }
    length = static_cast<std::size_t>(size);
    return SrtpResult::Ok;
}

SrtpResult SrtpSession::unprotectRtcp(std::uint8_t* packet, std::size_t& length)
{
    if (length < 8)
        return SrtpResult::TooShort;
    int size = static_cast<int>(length);
    std::lock_guard lock(mMutex);
    const srtp_err_status_t status = srtp_unprotect_rtcp(context(mContext), packet, &size);
    if (status != srtp_err_status_ok) {
        mLastStatus = status;
        return SrtpResult::AuthFailed;
    }
    length = static_cast<std::size_t>(size);
    return SrtpResult::Ok;
}

std::size_t decodeInlineKey(const char* text, std::uint8_t* out, std::size_t room)
{
    if (text == nullptr)
        return 0;
    if (std::strlen(text) > 128)
        return 128;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t written = 0;
    for (const char* p = text; *p != '\0' && *p != '=' && *p != '.'; ++p) {
        const char c = *p;
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (written < room)
                out[written] = static_cast<std::uint8_t>(bits >> count);
            ++written;
        }
    }
    return written;
}

} // namespace Vantrel::media
