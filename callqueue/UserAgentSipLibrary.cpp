// The call queue server's SIP side over the linked user-agent library.
#include "callqueue/SipLibrary.hpp"

#include "common/log/Logger.hpp"
#include "sipua/api/VantrelExports.hpp"
#include "sipua/host/UserAgentHost.hpp"

#include <array>
#include <mutex>

namespace Vantrel::callqueue {

namespace {

constexpr int kFirstLocalPort = 8916;
constexpr int kLastLocalPort = 8921;
constexpr int kRegisterExpiry = 20;
constexpr int kSessionTimerSeconds = 120;
// The library's code for a local port it cannot open: the next port is tried.
constexpr int kPortRefused = -60098;
// The outgoing audio of a call, as the library's stream callback names it.
constexpr int kOutgoingAudio = 2;

/// The audio stream callback: the session's source writes the frame the library sends.
void fillOutgoing(void* user, int, int kind, const short* samples, int bytes, int rate)
{
    if (user == nullptr || kind != kOutgoingAudio || samples == nullptr || bytes <= 0) {
        return;
    }
    // The library hands the frame it is about to send; what is written here is sent.
    auto* frame = const_cast<std::int16_t*>(reinterpret_cast<const std::int16_t*>(samples));
    static_cast<AudioSource*>(user)->fill(frame, static_cast<std::size_t>(bytes) / 2, rate);
}

/// Thread: the account and call operations come from the queues' threads with their
/// locks held; the library serialises them itself. mLock guards only the handle's life.
class UserAgentSipLibrary final : public SipLibrary {
public:
    UserAgentSipLibrary() : mHost([this](const HostEvent& event) { deliver(event); }) {}
    ~UserAgentSipLibrary() override { uninitialize(); }

    std::int32_t initialize(EventHandler onEvent) override
    {
        {
            std::lock_guard lock(mLock);
            mHandler = std::move(onEvent);
        }
        UserAgentHost::Options options;
        options.userAgent = "Vantrel Call Queue 8.0";
        options.maximumSessions = 200;
        options.localIp = "0.0.0.0";
        if (const int code = mHost.initialize(options); code != 0) {
            return code;
        }
        if (const int code = Vantrel_setRtpPortRange(mHost.handle(), 37000, 37804, 37808, 38612); code != 0) {
            VT_LOG_ERROR << "<CallQueues Manager> :Failed to set RTP port range when init Vantrel SDK";
            VT_LOG_WARN << "<CallQueues Manager> :Failed to set RTP port range[37000~38612]- Vantrel_setRtpPortRange return "
                        << code;
            mHost.uninitialize();
            return code;
        }
        VT_LOG_INFO << "<CallQueues Manager> :Succeed to set rtp port range [37000~38612]";
        return 0;
    }

    void uninitialize() override
    {
        mHost.uninitialize();
        std::lock_guard lock(mLock);
        mHandler = nullptr;
    }

    std::int32_t addAccount(const Account& account) override
    {
        void* handle = mHost.handle();
        if (handle == nullptr) {
            return -60001;
        }
        int result = kPortRefused;
        for (int port = kFirstLocalPort; port <= kLastLocalPort; ++port) {
            const std::string transport = std::string(account.tcp ? "TCP:" : "UDP:") + std::to_string(port);
            result = Vantrel_setUser(handle, account.user.c_str(), "", "", account.password.c_str(), transport.c_str(),
                                     account.domain.c_str(), account.server.c_str(), static_cast<int>(account.port),
                                     "", 0, "", 0);
            if (result >= 0) {
                VT_LOG_WARN << "<CallQueues Manager> :Set User :" << account.user << ", SIP Server: " << account.server
                            << ", Port: " << port;
                break;
            }
        }
        if (result < 0) {
            return result;
        }
        const int timer = Vantrel_enbaleSessionTimer(handle, kSessionTimerSeconds, 0);
        VT_LOG_INFO << "<CallQueues Manager> :" << (timer == 0 ? "Succeed" : "Failed")
                    << " to enable session timer: " << kSessionTimerSeconds << "s, refresh by UAC"
                    << (timer == 0 ? "" : ", Vantrel_enbaleSessionTimer return:" + std::to_string(timer));
        // The codec list is the library's, not the account's: every queue sets the same.
        Vantrel_clearAudioCodec(handle);
        for (const int codec : {0, 8, 9, 18, 99, 102, 101}) {
            (void)Vantrel_addAudioCodec(handle, codec);
        }
        (void)Vantrel_enableAEC(handle, 0);
        (void)Vantrel_enableAGC(handle, 0);
        (void)Vantrel_enableANS(handle, 0);
        (void)Vantrel_enableCNG(handle, 0);
        (void)Vantrel_enableVAD(handle, 0);
        return result;
    }

    std::int32_t registerAccount(std::int32_t accountId) override
    {
        return Vantrel_registerServer(mHost.handle(), accountId, kRegisterExpiry, 0);
    }
    std::int32_t unregisterAccount(std::int32_t accountId) override
    {
        return Vantrel_unRegisterServer(mHost.handle(), accountId);
    }
    void removeAccount(std::int32_t accountId) override
    {
        if (void* handle = mHost.handle()) {
            Vantrel_removeUser(handle, accountId);
        }
    }
    std::int32_t answerCall(std::int32_t session) override
    {
        return Vantrel_answerCall(mHost.handle(), session, false);
    }
    std::int32_t rejectCall(std::int32_t session, int status) override
    {
        return Vantrel_rejectCall(mHost.handle(), session, status);
    }
    std::int32_t hangUp(std::int32_t session) override { return Vantrel_hangUp(mHost.handle(), session); }
    std::int32_t playFile(std::int32_t session, const std::string& path) override
    {
        return Vantrel_playAudioFileToRemote(mHost.handle(), session, path.c_str(), 8000, false);
    }
    std::int32_t stopFile(std::int32_t session) override
    {
        return Vantrel_stopPlayAudioFileToRemote(mHost.handle(), session);
    }
    std::int32_t call(std::int32_t accountId, const std::string& target) override
    {
        return Vantrel_call(mHost.handle(), accountId, target.c_str(), true, false, "", "");
    }
    std::int32_t attendedRefer(std::int32_t session, std::int32_t replaced, const std::string& target) override
    {
        return Vantrel_attendedRefer(mHost.handle(), session, replaced, target.c_str());
    }
    std::int32_t sendAudioFrom(std::int32_t session, AudioSource* source) override
    {
        return Vantrel_enableAudioStreamCallback(mHost.handle(), session, source != nullptr, kOutgoingAudio, source,
                                                 source != nullptr ? &fillOutgoing : nullptr);
    }
    std::string headerValue(const std::string& message, const std::string& name) override
    {
        std::array<char, 512> buffer{};
        if (Vantrel_getSipMessageHeaderValue(mHost.handle(), message.c_str(), name.c_str(), buffer.data(),
                                             static_cast<int>(buffer.size())) > 0) {
            return buffer.data();
        }
        return {};
    }

private:
    void deliver(const HostEvent& event)
    {
        EventHandler handler;
        {
            std::lock_guard lock(mLock);
            handler = mHandler;
        }
        if (handler) {
            handler(event);
        }
    }

    std::mutex mLock;
    EventHandler mHandler;  // guarded by mLock
    UserAgentHost mHost;
};

} // namespace

std::unique_ptr<SipLibrary> makeUserAgentSipLibrary()
{
    return std::make_unique<UserAgentSipLibrary>();
}

} // namespace Vantrel::callqueue
