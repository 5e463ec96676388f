/*
 * Connects the conference rooms to the user-agent library's exported functions. One UserAgentHost
 * owns the library handle; the methods fetch that handle on each use and return the library's
 * codes to the room. Events travel the other way, from the host through deliver to the sink, and
 * call audio goes through onCallAudio straight into a room's AudioChannel. initialize has to come
 * before accounts, and a channel must stay alive from enableAudioStreams until disableAudioStreams
 * has returned.
 */
#include "conference/AudioChannel.hpp"
#include "conference/SipLibrary.hpp"

#include "common/log/Logger.hpp"
#include "sipua/api/ApiResult.hpp"
#include "sipua/api/VantrelExports.hpp"
#include "sipua/host/UserAgentHost.hpp"

#include <mutex>

namespace Vantrel::conference {

namespace {

constexpr const char* kUserAgent = "Vantrel MCU 8.0";
constexpr int kMaximumSessions = 20;
constexpr int kRegisterExpiry = 20;
constexpr int kSessionTimer = 120;
constexpr int kReceived = 4; // the library's direction of received audio
constexpr int kToSend = 2;   // ... and of audio about to be sent

/// The codecs a room offers and takes, in the order offered; telephone events last.
constexpr int kAudioCodecs[] = {0, 8, 9, 18, 99, 102, 101};

/// Both directions of a call's audio, for one room channel (the user pointer).
void onCallAudio(void* user, int, int kind, const short* samples, int bytes, int rate)
{
    // user is the channel pointer that enableAudioStreams handed to the library, null when the
    // streams are switched off. The callback owns nothing and takes no lock of this class.
    auto* channel = static_cast<AudioChannel*>(user);
    if (channel == nullptr || samples == nullptr || bytes <= 0) {
        return;
    }
    // The library counts bytes and the channel counts 16-bit samples: 320 bytes are 160 samples,
    // and an odd last byte is dropped by the division.
    const auto count = static_cast<std::size_t>(bytes) / 2;
    if (kind == kReceived) {
        (void)channel->pushVoice(samples, count, rate);
    } else if (kind == kToSend) {
        // The library sends what its frame holds when the callback returns.
        channel->fillToSend(const_cast<std::int16_t*>(samples), count, rate);
    }
}

/// The real library over the process's one user-agent instance.
/// Thread: the core's threads under its rooms lock; the event sink on the library's
/// delivery thread (mSinkLock).
class UserAgentSipLibrary final : public SipLibrary {
public:
    // The host's callback captures this, so the object must stay at one address; it is held by
    // unique_ptr and not moved.
    explicit UserAgentSipLibrary(UserAgentPorts ports)
        : mPorts(std::move(ports)), mHost([this](const HostEvent& event) { deliver(event); })
    {
    }
    ~UserAgentSipLibrary() override { mHost.uninitialize(); }

    void setEventSink(EventSink sink) override
    {
        // deliver holds the same lock while it runs the sink, so this waits for an event in
        // progress, and the old sink is not called after it returns. A sink must not call
        // setEventSink itself: the mutex is not recursive and the thread would wait for itself.
        std::lock_guard lock(mSinkLock);
        mSink = std::move(sink);
    }

    std::int32_t initialize() override
    {
        UserAgentHost::Options options;
        options.userAgent = kUserAgent;
        options.maximumSessions = kMaximumSessions;
        options.localIp = mPorts.localIp;
        const int result = mHost.initialize(options);
        // Without a running host there is no handle to configure, so this is the one failure that
        // initialize reports. A refused codec or session timer below is only logged, and the rooms
        // work without it.
        if (result != 0) {
            return result;
        }
        void* handle = mHost.handle();
        // The list is emptied first so that it holds just the codecs of kAudioCodecs, in that
        // order, whatever the library starts with.
        Vantrel_clearAudioCodec(handle);
        for (const int codec : kAudioCodecs) {
            if (const int added = Vantrel_addAudioCodec(handle, codec); added != 0) {
                VT_LOG_INFO << "<MCU> :audio codec " << codec << " not offered, Vantrel_addAudioCodec return:" << added;
            }
        }
        if (const int timer = Vantrel_enbaleSessionTimer(handle, kSessionTimer, 0); timer != 0) {
            VT_LOG_INFO << "<MCU> :Failed to enable session timer: " << kSessionTimer
                        << "s, refresh by UAC, Vantrel_enbaleSessionTimer return:" << timer;
        }
        return 0;
    }

    std::int32_t setRtpPortRange(int audioLow, int audioHigh, int videoLow, int videoHigh) override
    {
        return Vantrel_setRtpPortRange(mHost.handle(), audioLow, audioHigh, videoLow, videoHigh);
    }

    void uninitialize() override { mHost.uninitialize(); }
    [[nodiscard]] bool initialized() const override { return mHost.initialized(); }

    // Tries the local SIP ports one after another until the library takes the user, then starts
    // the registration. The id returned means only that the REGISTER is under way; whether the
    // server accepted it comes later as an event.
    std::int32_t addAccount(const Account& account) override
    {
        void* handle = mHost.handle();
        if (handle == nullptr) {
            return static_cast<std::int32_t>(ApiResult::NotInitialized);
        }
        // Checked before any port is tried, because a missing user, password, server or port would
        // fail on each of them alike.
        if (account.user.empty() || account.password.empty() || account.server.empty() || account.port == 0) {
            VT_LOG_ERROR << "<MCU> :Please using interface<setUserInfo> to set the conference user account";
            return static_cast<std::int32_t>(ApiResult::NoUserOrAuthName);
        }
        // Starts as the "not opened" code so that an empty port range, first above last, ends in
        // this error and not in an unset id.
        int id = static_cast<int>(ApiResult::TransportsNotOpened);
        // Each room takes the next free local port; one in use by another program is passed over.
        for (int port = mPorts.firstSipPort; port <= mPorts.lastSipPort; ++port) {
            const std::string transports = (account.tcp ? "TCP:" : "UDP:") + std::to_string(port);
            id = Vantrel_setUser(handle, account.user.c_str(), "", "", account.password.c_str(), transports.c_str(),
                                 account.domain.c_str(), account.server.c_str(), static_cast<int>(account.port), "",
                                 0, "", 0);
            // Only a port that could not be opened leads to another try. With 8928 to 8933, a busy
            // 8928 moves on to 8929, while a new id or any other error ends the loop at once.
            if (id != static_cast<int>(ApiResult::TransportsNotOpened)) {
                break;
            }
        }
        if (id < 0) {
            VT_LOG_ERROR << "<MCU> :Failed to add conference user account: UserName=" << account.user << " (" << id
                         << ")";
            return id;
        }
        VT_LOG_WARN << "<MCU> :Set User :" << account.user << ", SIP Server: " << account.server
                    << ", Port: " << account.port;
        if (const int registered = Vantrel_registerServer(handle, id, kRegisterExpiry, 0); registered != 0) {
            VT_LOG_ERROR << "<MCU> :Failed to register! Vantrel_registerServer return:" << registered;
            // The caller gets an error instead of the id and could not remove the user later, so
            // it is taken out here.
            Vantrel_removeUser(handle, id);
            return registered;
        }
        VT_LOG_INFO << "<MCU> :Trying to register!";
        return id;
    }

    std::int32_t registerAccount(std::int32_t accountId) override
    {
        return Vantrel_registerServer(mHost.handle(), accountId, kRegisterExpiry, 0);
    }

    void removeAccount(std::int32_t accountId) override
    {
        void* handle = mHost.handle();
        if (handle == nullptr) {
            return;
        }
        (void)Vantrel_unRegisterServer(handle, accountId);
        // The unregistration comes first because it still needs the account. Its result is
        // ignored, so the user is removed even when the server can't be told.
        Vantrel_removeUser(handle, accountId);
    }

    std::int32_t answerCall(std::int32_t sessionId, bool video) override
    {
        return Vantrel_answerCall(mHost.handle(), sessionId, video);
    }
    std::int32_t rejectCall(std::int32_t sessionId, int code) override
    {
        return Vantrel_rejectCall(mHost.handle(), sessionId, code);
    }
    std::int32_t placeCall(std::int32_t accountId, const std::string& number, bool video) override
    {
        void* handle = mHost.handle();
        // A call offered with an empty codec list would have no audio to agree on, so the room's
        // list is put back first.
        if (Vantrel_isAudioCodecEmpty(handle)) {
            for (const int codec : kAudioCodecs) {
                (void)Vantrel_addAudioCodec(handle, codec);
            }
        }
        return Vantrel_call(handle, accountId, number.c_str(), true, video, "", "");
    }
    std::int32_t hangUp(std::int32_t sessionId) override { return Vantrel_hangUp(mHost.handle(), sessionId); }
    std::int32_t playFileToRemote(std::int32_t sessionId, const std::string& path) override
    {
        return Vantrel_playAudioFileToRemote(mHost.handle(), sessionId, path.c_str(), 8000, false);
    }
    std::int32_t stopPlayToRemote(std::int32_t sessionId) override
    {
        return Vantrel_stopPlayAudioFileToRemote(mHost.handle(), sessionId);
    }

    // Turns on both directions or neither. Each registration gives the library the bare address of
    // channel, which it uses from its own callbacks.
    std::int32_t enableAudioStreams(std::int32_t sessionId, AudioChannel& channel) override
    {
        void* handle = mHost.handle();
        const int received = Vantrel_enableAudioStreamCallback(handle, sessionId, true, kReceived, &channel, onCallAudio);
        if (received != 0) {
            VT_LOG_ERROR << "<MCU> :Failed to enable audio stream call back for session<" << sessionId
                         << "> Vantrel_enableAudioStreamCallback return:" << received;
            return received;
        }
        const int sent = Vantrel_enableAudioStreamCallback(handle, sessionId, true, kToSend, &channel, onCallAudio);
        if (sent != 0) {
            // The receiving direction is already running here. It is switched off again, because
            // after an error the caller does not count the session as streaming and may destroy
            // the channel without calling disableAudioStreams.
            VT_LOG_ERROR << "<MCU> :Failed to enable local  audio stream call back for session<" << sessionId
                         << "> Vantrel_enableAudioStreamCallback return:" << sent;
            (void)Vantrel_enableAudioStreamCallback(handle, sessionId, false, kReceived, nullptr, nullptr);
            return sent;
        }
        VT_LOG_INFO << "<MCU> :Enable remove audio stream call back for session<" << sessionId << ">";
        return 0;
    }

    std::int32_t disableAudioStreams(std::int32_t sessionId) override
    {
        void* handle = mHost.handle();
        // Both directions are switched off even when the first reports an error, since either
        // could still hold the channel; the first error found is the one returned.
        const int received = Vantrel_enableAudioStreamCallback(handle, sessionId, false, kReceived, nullptr, nullptr);
        const int sent = Vantrel_enableAudioStreamCallback(handle, sessionId, false, kToSend, nullptr, nullptr);
        return received != 0 ? received : sent;
    }

private:
    void deliver(const HostEvent& event)
    {
        // The sink runs with the lock held, so events reach it one at a time and it can't be
        // replaced halfway through one.
        std::lock_guard lock(mSinkLock);
        if (mSink) {
            mSink(event);
        }
    }

    const UserAgentPorts mPorts;
    std::mutex mSinkLock;
    EventSink mSink; // guarded by mSinkLock
    // Declared last, so it is built after the sink and its lock and destroyed before them: an
    // event that arrives during shutdown still finds both.
    UserAgentHost mHost;
};

} // namespace

std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(UserAgentPorts ports)
{
    return std::make_unique<UserAgentSipLibrary>(std::move(ports));
}

} // namespace Vantrel::conference
