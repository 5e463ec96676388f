/*
 * Carries the server's account and call operations to one handle of the SIP library, which mHost
 * owns, and carries the library's events back to one sink. initialize makes the handle and sets
 * ports, timers and codecs on it; accounts can be added only after that, and calls belong to a
 * session number the library gave. signalingSource is the exception: it needs no handle and reads
 * the message with the server's own parser.
 */
#include "voicemail/UserAgentSipLibrary.hpp"

#include "common/log/Logger.hpp"
#include "sip/message/MessageParser.hpp"
#include "sip/message/SipMessage.hpp"
#include "sipua/api/VantrelExports.hpp"

#include <array>

namespace Vantrel::voicemail {

namespace {

/// Every call's codec preference: G.729, iLBC, PCMA, PCMU, GSM, the two Speex rates and
/// telephone-event, in this order.
constexpr std::array<int, 8> kAudioCodecs{18, 97, 8, 0, 3, 100, 102, 101};
/// Registrations last 20 s and are refreshed by the library; it retries nothing itself.
constexpr int kRegisterExpires = 20;
constexpr int kSessionTimerSeconds = 90;
constexpr int kAudioDscp = 63;
constexpr int kWavFormat = 1;
constexpr int kCallerAudioOnly = 1;
constexpr int kSentDirection = 2;
// Both the size of headerValue's buffer and the limit told to the library, so the two cannot
// differ.
constexpr int kHeaderRoom = 512;

} // namespace

// mHost is the last member: the sink and its lock exist before the host can call this lambda, and
// they are destroyed after it.
UserAgentSipLibrary::UserAgentSipLibrary(std::string localAddress, MediaPortRanges media)
    : mLocalAddress(std::move(localAddress)), mMedia(media), mHost([this](const HostEvent& event) { deliver(event); })
{
}

UserAgentSipLibrary::~UserAgentSipLibrary() { mHost.uninitialize(); }

void UserAgentSipLibrary::setEventSink(EventSink sink)
{
    std::lock_guard lock(mSinkLock);
    mSink = std::move(sink);
}

// The lock is held while the sink runs, so once setEventSink returns the old sink is no longer
// running and is not called again. The sink itself must not call setEventSink: the mutex is not
// recursive. Without a sink the event is dropped.
void UserAgentSipLibrary::deliver(const HostEvent& event)
{
    std::lock_guard lock(mSinkLock);
    if (mSink) {
        mSink(event);
    }
}

bool UserAgentSipLibrary::initialize()
{
    UserAgentHost::Options options;
    options.userAgent = "Voicemail Server";
    options.maximumSessions = kMaximumSessions;
    options.localIp = mLocalAddress;
    if (const int result = mHost.initialize(options); result != 0) {
        VT_LOG_ERROR << "Initialize Vantrel handle failed. Error code = " << result << " .";
        return false;
    }
    void* handle = mHost.handle();
    // A first audio port of 0 leaves the library's own port choice. A refused range takes the
    // whole start back, so that no initialized host stays behind a false result.
    if (mMedia.audioFirst != 0) {
        if (const int result = Vantrel_setRtpPortRange(handle, mMedia.audioFirst, mMedia.audioLast, mMedia.videoFirst,
                                                       mMedia.videoLast);
            result != 0) {
            VT_LOG_ERROR << "Set RTP port range failed. Error code = " << result << " .";
            mHost.uninitialize();
            return false;
        }
    }
    (void)Vantrel_enbaleSessionTimer(handle, kSessionTimerSeconds, 0);
    (void)Vantrel_enableAudioQos(handle, true, kAudioDscp, 0);
    (void)Vantrel_setSrtpPolicy(handle, 0);
    // Cleared first, so that the list holds just the codecs added below, in their order of
    // preference. One that is refused is logged and left out; the others still count.
    Vantrel_clearAudioCodec(handle);
    for (const int codec : kAudioCodecs) {
        if (const int result = Vantrel_addAudioCodec(handle, codec); result != 0) {
            VT_LOG_WARN << "Add audio codec " << codec << " failed. Error code = " << result << ".";
        }
    }
    return true;
}

void UserAgentSipLibrary::uninitialize() { mHost.uninitialize(); }

bool UserAgentSipLibrary::initialized() const { return mHost.initialized(); }

// Gives the new account's id, which is above 0, or a code that is not. With registerNow the
// registration has only been asked for when this returns; its outcome is not known yet.
std::int32_t UserAgentSipLibrary::addAccount(const Account& account)
{
    void* handle = mHost.handle();
    if (handle == nullptr) {
        return kNoLibrary;
    }
    // The local port is joined to the protocol: "UDP" with port 5070 becomes "UDP:5070", and with
    // port 0 it stays "UDP".
    std::string transports = account.protocol;
    if (account.localPort > 0) {
        transports += ":" + std::to_string(account.localPort);
    }
    const int id = Vantrel_setUser(handle, account.number.c_str(), "Voicemail", "", account.password.c_str(),
                                   transports.c_str(), account.domain.c_str(), account.pbxAddress.c_str(),
                                   account.pbxPort, "", 0, "", 0);
    if (id <= 0 || !account.registerNow) {
        return id;
    }
    if (const int result = Vantrel_registerServer(handle, id, kRegisterExpires, 0); result != 0) {
        VT_LOG_ERROR << "Register user to sip server failed. Error code = " << result << ".";
        // A failed registration leaves no account behind, since the caller gets no id to remove it
        // by.
        Vantrel_removeUser(handle, id);
        // A positive error code would look like an account id, so it is replaced; a negative one
        // such as -5 goes out as it is.
        return result < 0 ? result : kNoLibrary;
    }
    VT_LOG_INFO << "Try to register to server. Tenant ID = [" << account.tenant << "], User ID = [" << id << "].";
    return id;
}

void UserAgentSipLibrary::removeAccount(std::int32_t accountId)
{
    if (void* handle = mHost.handle(); handle != nullptr) {
        (void)Vantrel_unRegisterServer(handle, accountId);
        // The account goes last, because unregistering still needs its id; it goes even if
        // unregistering failed.
        Vantrel_removeUser(handle, accountId);
    }
}

int UserAgentSipLibrary::answerCall(int sessionId)
{
    return Vantrel_answerCall(mHost.handle(), sessionId, false);
}

int UserAgentSipLibrary::hangUp(int sessionId) { return Vantrel_hangUp(mHost.handle(), sessionId); }

int UserAgentSipLibrary::startRecord(int sessionId, const std::string& folder, const std::string& fileName)
{
    return Vantrel_startRecord(mHost.handle(), sessionId, folder.c_str(), fileName.c_str(), false, kWavFormat,
                               kCallerAudioOnly, -1, 1);
}

int UserAgentSipLibrary::stopRecord(int sessionId) { return Vantrel_stopRecord(mHost.handle(), sessionId); }

int UserAgentSipLibrary::enableSentAudioTap(int sessionId, bool on, void* user, AudioTap tap)
{
    return Vantrel_enableAudioStreamCallback(mHost.handle(), sessionId, on, kSentDirection, user, tap);
}

std::string UserAgentSipLibrary::headerValue(const std::string& message, const std::string& name)
{
    std::array<char, kHeaderRoom> buffer{};
    const int result =
        Vantrel_getSipMessageHeaderValue(mHost.handle(), message.c_str(), name.c_str(), buffer.data(), kHeaderRoom);
    // A result below 1 gives an empty string, so a caller cannot tell a missing header from a
    // failed call.
    return result >= 1 ? std::string(buffer.data()) : std::string();
}

std::string UserAgentSipLibrary::signalingSource(const std::string& message)
{
    sip::SipMessage parsed;
    if (!sip::MessageParser::parse(std::string_view(message), parsed).ok()) {
        return {};
    }
    // The topmost Via belongs to the hop that handed the message to this server; those below it
    // tell of earlier hops.
    const sip::Via* via = parsed.topVia();
    if (via == nullptr) {
        return {};
    }
    // Without a stamp the sent-by host is the packet's source, written as the transport
    // writes addresses: a sender cannot leave a received of its own unstamped.
    const std::string_view received = via->params.get("received");
    std::string_view host = received.empty() ? std::string_view(via->host) : received;
    // The brackets of an IPv6 host are cut, so a text of 5 characters keeps its middle 3. A bare
    // "[]" has only 2 and stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Copied, because the view may point into `parsed`, which ends with this call.
    return std::string(host);
}

std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(const std::string& localAddress, MediaPortRanges media)
{
    return std::make_unique<UserAgentSipLibrary>(localAddress, media);
}

} // namespace Vantrel::voicemail
