#include "moh/UserAgentSipLibrary.hpp"

#include "common/util/CommandThread.hpp"
#include "sipua/api/VantrelExports.hpp"
#include "sipua/host/UserAgentHost.hpp"

#include <atomic>
#include <mutex>

namespace Vantrel::moh {

namespace {

/// The exports answer a handle of no live instance (null, after a stop) with a code, so
/// a call made then fails harmlessly.
/// Thread: the library calls come from the core with its state lock held; events are
/// queued by the library's delivery thread and handed on by mEvents' own thread.
class UserAgentSipLibrary final : public SipLibrary {
public:
    explicit UserAgentSipLibrary(std::string localIp) : mLocalIp(std::move(localIp)) { mEvents.start(); }

    ~UserAgentSipLibrary() override
    {
        mHost.uninitialize();
        setEventHandler({});
        mEvents.stop();
    }

    void setEventHandler(EventHandler handler) override
    {
        std::lock_guard lock(mHandlerLock);
        mHandler = std::move(handler);
    }

    int initialize() override
    {
        UserAgentHost::Options options;
        options.userAgent = "Vantrel MOH 8.0";
        options.maximumSessions = 20;
        options.localIp = mLocalIp;
        options.logLevel = -1;
        return mHost.initialize(options);
    }

    void uninitialize() override
    {
        mHost.uninitialize();
        // Whatever the ended instance still had queued belongs to calls that are gone.
        ++mGeneration;
    }

    bool initialized() const override { return mHost.initialized(); }

    int setRtpPortRange(int audioMin, int audioMax, int videoMin, int videoMax) override
    {
        return Vantrel_setRtpPortRange(mHost.handle(), audioMin, audioMax, videoMin, videoMax);
    }

    std::vector<std::string> localAddresses() override { return mHost.localAddresses(); }

    int enableSessionTimer(int seconds, int refresher) override
    {
        return Vantrel_enbaleSessionTimer(mHost.handle(), seconds, refresher);
    }

    void setAudioCodecs(const std::vector<int>& codecs) override
    {
        void* handle = mHost.handle();
        Vantrel_clearAudioCodec(handle);
        // A codec this build lacks is left out; the others are still offered.
        for (const int codec : codecs)
            (void)Vantrel_addAudioCodec(handle, codec);
        Vantrel_enableAEC(handle, 0);
        Vantrel_enableAGC(handle, 0);
        Vantrel_enableANS(handle, 0);
        Vantrel_enableCNG(handle, false);
        Vantrel_enableVAD(handle, false);
    }

    std::int32_t setUser(const Account& account) override
    {
        return Vantrel_setUser(mHost.handle(), account.user.c_str(), account.user.c_str(), "",
                               account.password.c_str(), account.transport.c_str(), account.domain.c_str(),
                               account.server.c_str(), account.serverPort, "", 0, "", 0);
    }

    int registerServer(std::int32_t userId, int expires, int retries) override
    {
        return Vantrel_registerServer(mHost.handle(), userId, expires, retries);
    }

    int unRegisterServer(std::int32_t userId) override { return Vantrel_unRegisterServer(mHost.handle(), userId); }

    void removeUser(std::int32_t userId) override { Vantrel_removeUser(mHost.handle(), userId); }

    int answerCall(int sessionId) override { return Vantrel_answerCall(mHost.handle(), sessionId, false); }

    int rejectCall(int sessionId, int code) override { return Vantrel_rejectCall(mHost.handle(), sessionId, code); }

    int hangUp(int sessionId) override { return Vantrel_hangUp(mHost.handle(), sessionId); }

    int playAudioFileToRemote(int sessionId, const std::string& file, int sampleRate, bool loop) override
    {
        return Vantrel_playAudioFileToRemote(mHost.handle(), sessionId, file.c_str(), sampleRate, loop);
    }

private:
    void queue(const HostEvent& event)
    {
        const unsigned generation = mGeneration.load();
        (void)mEvents.post([this, event, generation] {
            if (generation != mGeneration.load())
                return;
            std::lock_guard lock(mHandlerLock);
            if (mHandler)
                mHandler(event);
        });
    }

    const std::string mLocalIp;
    std::atomic<unsigned> mGeneration{0};
    std::mutex mHandlerLock;
    EventHandler mHandler;  // guarded by mHandlerLock
    CommandThread mEvents{"MOH SIP events", 4096, std::chrono::milliseconds(500)};
    UserAgentHost mHost{[this](const HostEvent& event) { queue(event); }};
};

} // namespace

std::unique_ptr<SipLibrary> makeUserAgentSipLibrary(std::string localIp)
{
    return std::make_unique<UserAgentSipLibrary>(std::move(localIp));
}

} // namespace Vantrel::moh
