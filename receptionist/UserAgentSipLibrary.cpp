#include "receptionist/UserAgentSipLibrary.hpp"

#include "common/log/Logger.hpp"
#include "common/util/CommandThread.hpp"
#include "receptionist/IVRChannel.hpp"
#include "sipua/api/VantrelExports.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/host/UserAgentHost.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace Vantrel::receptionist {

namespace {

constexpr int kMaximumCalls = 200;
constexpr int kSentAudio = 2;
/// G.729, iLBC, PCMA, PCMU, GSM, the two Speex entries and telephone-event, in the
/// order offered; the ones the library does not carry are skipped.
constexpr std::array<int, 8> kAudioCodecs{18, 97, 8, 0, 3, 100, 102, 101};

/// Thread: the manager's and rooms' threads for the calls; the library's delivery thread
/// hands events to mEvents, whose thread runs the handler; the library's media thread
/// pulls frames. mMutex guards the account and channel maps; a channel guards itself.
class UserAgentSipLibrary final : public SipLibrary {
public:
    UserAgentSipLibrary()
        : mHost([this](const HostEvent& event) { receive(event); }),
          mEvents("VantIVR events", 4096, std::chrono::milliseconds(500))
    {
    }
    ~UserAgentSipLibrary() override { uninitialize(); }

    void setEventHandler(EventHandler handler) override { mHandler = std::move(handler); }

    std::int32_t initialize() override
    {
        if (!mEvents.running()) {
            mEvents.start();
        }
        UserAgentHost::Options options;
        options.userAgent = "Vantrel IVR 8.0";
        options.maximumSessions = kMaximumCalls;
        options.localIp = "0.0.0.0";
        if (const int code = mHost.initialize(options); code != 0) {
            return code;
        }
        void* handle = mHost.handle();
        Vantrel_enableAEC(handle, 0);
        Vantrel_enableAGC(handle, 0);
        Vantrel_enableANS(handle, 0);
        Vantrel_enableCNG(handle, false);
        Vantrel_enableVAD(handle, false);
        return 0;
    }

    void uninitialize() override
    {
        mHost.uninitialize();
        mEvents.stop();
        std::lock_guard lock(mMutex);
        mSessionAccounts.clear();
        mBound.clear();
        for (auto& channel : mChannels) {
            channel->reset();
        }
    }

    std::int32_t setRtpPortRange(int audioMin, int audioMax, int videoMin, int videoMax) override
    {
        return Vantrel_setRtpPortRange(mHost.handle(), audioMin, audioMax, videoMin, videoMax);
    }

    std::int32_t addAccount(const SipAccount& account) override
    {
        void* handle = mHost.handle();
        if (handle == nullptr) {
            return kSipNoLibrary;
        }
        const auto& user = account.user;
        const int id = Vantrel_setUser(handle, user.c_str(), user.c_str(), user.c_str(), account.password.c_str(),
                                       account.transports.c_str(), account.domain.c_str(), account.sipServer.c_str(),
                                       account.sipPort, "", 0, "", 0);
        if (id >= 0 && Vantrel_isAudioCodecEmpty(handle)) {
            // The first account of the process sets the codecs every account offers.
            Vantrel_clearAudioCodec(handle);
            for (const int codec : kAudioCodecs) {
                (void)Vantrel_addAudioCodec(handle, codec);
            }
        }
        return id;
    }

    void removeAccount(std::int32_t accountId) override { Vantrel_removeUser(mHost.handle(), accountId); }

    std::int32_t registerAccount(std::int32_t accountId, int expirySeconds) override
    {
        return Vantrel_registerServer(mHost.handle(), accountId, expirySeconds, 0);
    }

    void unregisterAccount(std::int32_t accountId) override
    {
        (void)Vantrel_unRegisterServer(mHost.handle(), accountId);
    }

    std::int32_t answerCall(int sessionId) override { return Vantrel_answerCall(mHost.handle(), sessionId, false); }

    std::int32_t rejectCall(int sessionId, int status) override
    {
        releaseChannel(sessionId);
        return Vantrel_rejectCall(mHost.handle(), sessionId, status);
    }

    std::int32_t hangUp(int sessionId) override
    {
        releaseChannel(sessionId);
        return Vantrel_hangUp(mHost.handle(), sessionId);
    }

    std::int32_t call(std::int32_t accountId, const std::string& callee, const std::string& remotePartyId,
                      const std::string& assertedIdentity) override
    {
        void* handle = mHost.handle();
        if (handle == nullptr) {
            return 0;
        }
        const int session = Vantrel_call(handle, accountId, callee.c_str(), true, false, remotePartyId.c_str(),
                                         assertedIdentity.c_str());
        if (session > 0) {
            std::lock_guard lock(mMutex);
            mSessionAccounts[session] = accountId;
        }
        return session;
    }

    std::int32_t refer(int sessionId, const std::string& target) override
    {
        if (target.empty()) {
            return -60003;
        }
        return Vantrel_refer(mHost.handle(), sessionId, target.c_str());
    }

    std::int32_t attendedRefer(int sessionId, int replacedSessionId, const std::string& target) override
    {
        return Vantrel_attendedRefer(mHost.handle(), sessionId, replacedSessionId, target.c_str());
    }

    std::string headerValue(const std::string& message, const std::string& name) override
    {
        std::array<char, 512> buffer{};
        const int length =
            Vantrel_getSipMessageHeaderValue(mHost.handle(), message.c_str(), name.c_str(), buffer.data(),
                                             static_cast<int>(buffer.size()));
        if (length <= 0) {
            return {};
        }
        return std::string(buffer.data());
    }

    std::int32_t playPrompt(int sessionId, const std::string& file, bool loop) override
    {
        auto* channel = connectedChannel(sessionId);
        if (channel == nullptr) {
            return lastLookup(sessionId);
        }
        channel->startPrompt(file, loop);
        return 0;
    }

    std::int32_t pausePrompt(int sessionId) override { return setPlaying(sessionId, false); }
    std::int32_t resumePrompt(int sessionId) override { return setPlaying(sessionId, true); }

private:
    /// The library's delivery thread: the event goes to our own thread at once.
    void receive(const HostEvent& event)
    {
        if (!mEvents.post([this, copy = event]() mutable { dispatch(copy); })) {
            VT_LOG_WARN << "VantIVR event " << event.type << " of session " << event.sessionId << " dropped";
        }
    }

    /// The event thread: a channel is bound before the handler sees an incoming call and
    /// freed before it sees the call closed or failed; every event names its account.
    void dispatch(HostEvent& event)
    {
        switch (event.type) {
        case SIP_INVITE_INCOMING:
            bindChannel(event.sessionId, event.userId);
            break;
        case SIP_INVITE_CONNECTED:
            connectChannel(event.sessionId);
            break;
        default:
            break;
        }
        // A failed call is gone in the library as a closed one is: no close follows it.
        const bool ended = event.type == SIP_INVITE_CLOSED || event.type == SIP_INVITE_FAILURE;
        {
            std::lock_guard lock(mMutex);
            const auto account = mSessionAccounts.find(event.sessionId);
            if (event.sessionId > 0 && account != mSessionAccounts.end()) {
                event.userId = account->second;
            }
            if (ended) {
                mSessionAccounts.erase(event.sessionId);
            }
        }
        if (ended) {
            releaseChannel(event.sessionId);
        }
        if (mHandler) {
            mHandler(event);
        }
    }

    void bindChannel(int sessionId, int accountId)
    {
        std::lock_guard lock(mMutex);
        mSessionAccounts[sessionId] = accountId;
        IVRChannel* channel = nullptr;
        for (auto& candidate : mChannels) {
            if (candidate->sessionId() == -1) {
                channel = candidate.get();
                break;
            }
        }
        if (channel == nullptr) {
            // Channels are kept for the instance's life: the library may still pull a
            // frame through a channel whose call just ended.
            mChannels.push_back(std::make_unique<IVRChannel>());
            channel = mChannels.back().get();
        }
        channel->bind(sessionId);
        mBound[sessionId] = channel;
    }

    void connectChannel(int sessionId)
    {
        IVRChannel* channel = nullptr;
        {
            std::lock_guard lock(mMutex);
            const auto bound = mBound.find(sessionId);
            if (bound == mBound.end()) {
                return; // a call of ours to a transfer target plays nothing
            }
            channel = bound->second;
        }
        channel->setConnected();
        const int code = Vantrel_enableAudioStreamCallback(mHost.handle(), sessionId, true, kSentAudio, channel,
                                                           &UserAgentSipLibrary::onSentAudio);
        if (code != 0) {
            VT_LOG_WARN << "Failed to enable local  audio stream call back for session<" << sessionId << "> "
                        << "Vantrel_enableAudioStreamCallback return:" << code;
        }
    }

    void releaseChannel(int sessionId)
    {
        std::lock_guard lock(mMutex);
        const auto bound = mBound.find(sessionId);
        if (bound == mBound.end()) {
            return;
        }
        if (bound->second->sessionId() == sessionId) {
            bound->second->reset();
        }
        mBound.erase(bound);
    }

    IVRChannel* connectedChannel(int sessionId)
    {
        std::lock_guard lock(mMutex);
        const auto bound = mBound.find(sessionId);
        if (bound == mBound.end() || !bound->second->connected()) {
            return nullptr;
        }
        return bound->second;
    }

    /// -1 for a call without a channel, -2 for one not connected yet.
    std::int32_t lastLookup(int sessionId)
    {
        std::lock_guard lock(mMutex);
        return mBound.count(sessionId) == 0 ? -1 : -2;
    }

    std::int32_t setPlaying(int sessionId, bool playing)
    {
        auto* channel = connectedChannel(sessionId);
        if (channel == nullptr) {
            return lastLookup(sessionId);
        }
        channel->setPlaying(playing);
        return 0;
    }

    /// The library's media thread, for each frame it is about to send on the call.
    static void onSentAudio(void* user, int sessionId, int kind, const short* samples, int bytes, int rate)
    {
        if (user == nullptr || kind != kSentAudio || bytes <= 0) {
            return;
        }
        // The frame is the library's outgoing buffer: what is written here is sent.
        auto* frame = const_cast<short*>(samples);
        static_cast<IVRChannel*>(user)->produceFrame(sessionId, frame, static_cast<std::size_t>(bytes) / 2, rate);
    }

    UserAgentHost mHost;
    CommandThread mEvents;
    EventHandler mHandler;
    std::mutex mMutex;
    std::map<int, int> mSessionAccounts;               // guarded by mMutex
    std::deque<std::unique_ptr<IVRChannel>> mChannels; // guarded by mMutex
    std::map<int, IVRChannel*> mBound;                 // guarded by mMutex
};

} // namespace

std::unique_ptr<SipLibrary> makeUserAgentSipLibrary()
{
    return std::make_unique<UserAgentSipLibrary>();
}

} // namespace Vantrel::receptionist
