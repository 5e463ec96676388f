#pragma once
#include "sipua/agent/ExEncryption.hpp"
#include "sipua/agent/UserAgent.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/handlers/AccountEvents.hpp"
#include "sipua/handlers/RegistrationEvents.hpp"
#include "sipua/requests/OutgoingRequests.hpp"
#include "sipua/requests/ProfileSwitches.hpp"
#include "sipua/callmanager/LibraryLog.hpp"
#include "sipua/callmanager/TransportsText.hpp"
#include "sipua/callmanager/UnbuiltOperations.hpp"
#include "sipua/media/VantMedia.hpp"
#include "sipua/mediacmd/MediaCommandTarget.hpp"
#include "sipua/mediacmd/MediaManager.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel {

/// The library instance behind a handle: the user agent with its dialog thread, the media
/// command thread and the media engine. Every operation that touches its state holds the
/// recursive instance lock, which the dialog thread also holds while the dialog layer
/// handles a message; media commands are waited for under it (the media command thread
/// never takes it).
/// Thread: operations from any host thread; the dialog thread is its own; destroyed by
/// the thread that ends the handle.
class CallManager final : public UnbuiltOperations,
                          public UserAgentOwner,
                          public MediaCommandTarget,
                          public IncomingProfileSource,
                          public AccountEvents {
public:
    static constexpr int kVersionMajor = 12;
    static constexpr int kVersionMinor = 0;
    static constexpr const char* kDefaultAgentName = "Vantrel VoIP SDK";

    CallManager() = default;
    ~CallManager() override;
    CallManager(const CallManager&) = delete;
    CallManager& operator=(const CallManager&) = delete;

    // ICallManager
    void releaseCallbackEvent(ICallbackParameters* event) override;
    int initialize(ICallbackDispatcher* dispatcher, bool oneAccount, int logLevel, const char* logFolder,
                   const char* transports, int maximumSessions, const char* userAgent, const char* localIp,
                   int audioEngine, int videoEngine) override;
    ICallbackDispatcher* getCallbackDispatcher() override { return mDispatcher; }
    int getVersion(int* major, int* minor) override;

    /// The +sip.instance source of every account: -60001 before initialise, -60003 for a
    /// null or empty text, -60077 for one over 128 characters, else 0.
    int setInstanceId(const char* text);
    /// Whether calls get media (cleared by the host's media switch, which is still to come).
    [[nodiscard]] bool isMediaEnabled() const noexcept { return mMediaEnabled.load(); }

    /// Opens the listen transports of the transports text on the user agent, in port
    /// order: both families when the instance binds every address. The first account
    /// does this; on a failure every one opened is removed again and the result is false.
    [[nodiscard]] bool openTransports();
    /// The port of the transports text (0 when none was given).
    [[nodiscard]] int transportPort();
    [[nodiscard]] bool initialized();
    /// The log file's name up to its time stamp; empty when no file is written.
    [[nodiscard]] std::string logFileBase();

    // UserAgentOwner
    std::optional<CallRecord> findCall(int key) override;
    bool bindsAllInterfaces() override;
    void setLocalIpAddress(const std::string& address) override;
    void postSendingSignaling(int sessionId, int accountId, std::string message) override;
    std::string localIpAddress() override;

    // MediaCommandTarget (media command thread)
    std::int32_t createMediaEngine() override;
    void releaseMediaEngine() override;
    std::int32_t createAudioChannel(DialogSession& session) override;
    void releaseAudioChannel(DialogSession& session) override;
    std::int32_t createVideoChannel(DialogSession& session) override;
    void releaseVideoChannel(DialogSession& session) override;
    bool updateAudioChannel(DialogSession& session) override;
    bool updateVideoChannel(DialogSession& session) override;
    std::int32_t startVideoCapture() override;
    void stopVideoCapture() override;
    void selectCaptureDevice(std::int32_t device) override;
    void restartVideoCapture() override;

    // Accounts, registration and SIP settings
    int setUser(const char* userName, const char* displayName, const char* authName, const char* password,
                const char* transports, const char* userDomain, const char* sipServer, int sipServerPort,
                const char* stunServer, int stunPort, const char* outboundServer, int outboundPort) override;
    void removeUser(int userId) override;
    int registerServer(int userId, int expires, int retryTimes) override;
    int unRegisterServer(int userId) override;
    /// Reopens the listen transports (up to 20 tries, 100 ms apart) and registers again.
    int refreshRegistration(int userId, int expires);
    int enableReliableProvisional(bool enable) override;
    int setFeatureHeaderMode(unsigned char mode) override;
    void setProfileFlag(bool enable) override;
    void enableReceivedSignalingEvent(bool enable) override;
    int enableCallForward(int userId, bool busyOnly, const char* forwardTo) override;
    int disableCallForward(int userId) override;
    int enbaleSessionTimer(int seconds, int refresher) override;
    int disableSessionTimer() override;
    int setDoNotDisturb(int userId, bool state) override;
    int enableMessageSummary(int userId, bool state);
    int setSipKeepAliveTime(int seconds) override;
    int getSipMessageHeaderValue(const char* message, const char* headerName, char* buffer, int size) override;
    int addSipMessageHeader(const char* headerName, const char* value) override;
    int clearAddedSipMessageHeaders() override;
    int modifySipMessageHeader(const char* headerName, const char* value) override;
    int clearModifiedSipMessageHeaders() override;
    /// Whether received messages are copied to the host as event 23 (on by default).
    [[nodiscard]] bool receivedSignalingEvent() const noexcept { return mReceivedSignalingEvent.load(); }

    // IncomingProfileSource (dialog thread)
    std::shared_ptr<sip::UserProfile> getIncomingUserProfile(const sip::SipMessage& request) override;

    // AccountEvents (dialog thread, under the instance lock)
    std::shared_ptr<UserInfo> findAccount(int accountId) override;
    std::optional<int> chooseAccount(const sip::SipMessage& request) override;
    CallbackParameters* createEvent(int accountId, int eventType) override;
    void postEvent(CallbackParameters* event) override;
    void reportAccountSignaling(int accountId, const sip::SipMessage& message) override;
    void onRegisterSuccess(int accountId) override;
    void onRegisterFailure(int accountId, const sip::SipMessage& response) override;

private:
    /// openTransports, tried 20 times 100 ms apart.
    bool reopenTransports();
    /// The account's dialog set for a new request (null for no such account).
    std::shared_ptr<UserAppDialogSet> newDialogSet(int userId);
    /// The handlers the user agent is made with.
    UserAgentHandlers agentHandlers();
    void runDialogThread();
    std::int32_t runMediaCommand(std::int32_t type);
    int startMedia();
    void stopMedia();
    void removeOpenedTransports();
    void endAllUsages();

    LibraryLog mLog;   // first: ends after every thread that writes to it
    std::recursive_mutex mLock;
    bool mOneAccount = false;
    PortTransportTable mPortTransportTable;
    ICallbackDispatcher* mDispatcher = nullptr;   // owned by the exported functions
    std::map<std::string, std::vector<std::uint32_t>> mOpenedTransports;
    int mMaximumSessions = 8;
    std::string mUserAgentName;
    std::mutex mAddressLock;   // guards mLocalIp alone: the stack thread reads and sets it
    std::string mLocalIp;
    std::unique_ptr<UserAgent> mUserAgent;
    std::unique_ptr<MediaManager> mMediaManager;
    bool mInitialized = false;
    std::unique_ptr<VantMedia> mMedia;   // media command thread
    std::atomic<bool> mAnyAddress{true};
    bool mIpv4 = true;
    int mAudioEngine = 0;
    int mVideoEngine = 0;
    std::string mLogFolder;
    int mLogLevel = -1;

    // Accounts, registration and SIP settings (the event pool and the outgoing requests
    // serve every producer of events and requests)
    AccountTable mAccounts;
    int mNextUserId = 0;   // the last id given; ids are never reused
    CallbackEventPool mEventPool;
    std::unique_ptr<OutgoingRequests> mRequests;
    std::unique_ptr<ProfileSwitches> mProfileSwitches;
    std::unique_ptr<ExEncryption> mEncryption;   // the "VERS" transport's hook; outlives the agent
    RegistrationEvents mRegistrationEvents;
    bool mReliableProvisional = false;
    std::atomic<bool> mReceivedSignalingEvent{true};

    std::atomic<bool> mMediaEnabled{true};
    std::atomic<bool> mDumShutdownWanted{false};
    std::atomic<bool> mStopDialogThread{false};
    std::thread mDialogThread;
};

} // namespace Vantrel
