#pragma once
#include "sipua/agent/UserAgent.hpp"
#include "sipua/callmanager/LibraryLog.hpp"
#include "sipua/callmanager/TransportsText.hpp"
#include "sipua/callmanager/UnbuiltOperations.hpp"
#include "sipua/codecs/CodecList.hpp"
#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/ports/PortRange.hpp"
#include "sipua/requests/OutgoingRequests.hpp"
#include "sipua/sdp/LocalSdp.hpp"
#include "sipua/session/DialogSession.hpp"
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
class CallManager final : public UnbuiltOperations, public UserAgentOwner, public MediaCommandTarget {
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

    // Call sessions: the table keyed by the public session id, and the events of calls
    /// A new session of the account under the next id (from 1, never reused), with the
    /// default session parameters; null when the table holds the maximum already.
    DialogSession* createSession(int userId);
    [[nodiscard]] DialogSession* findSession(int sessionId);
    /// The first session, in id order, whose dialog-set key is key.
    [[nodiscard]] DialogSession* findSessionByDialogId(int key);
    [[nodiscard]] bool getSessionByDialogId(int key, int& sessionId);
    /// Releases the session's channels (video, then audio, waited for), gives its ports
    /// back and deletes it; nothing when no session has the id.
    void removeSession(int sessionId);
    /// Shutdown: every call's channels released and its dialog ended; the table empty.
    void endAllSessions();
    [[nodiscard]] std::size_t sessionCount();
    /// An event of the pool with the session id, status code and status text set.
    [[nodiscard]] CallbackParameters* createStatusEvent(int userId, int sessionId, int eventType,
                                                        std::string_view statusText, int statusCode);
    /// Hands the event to the host's delivery; never waits for the host.
    void postEvent(CallbackParameters* event);

private:
    /// The media command for the session, waited for.
    std::int32_t runSessionCommand(std::int32_t type, DialogSession& session);

    std::map<int, std::unique_ptr<DialogSession>> mSessions;   // by public session id
    int mLastSessionId = 0;
    // The codec table, RTP port pools and SRTP policy the calls take their media from;
    // the host's codec and media settings fill them.
    CodecList mCodecList;
    PortRange mPortRange;
    SdpSettings mSdpSettings{&mCodecList};
    std::int32_t mSrtpPolicy = 0;
    CallbackEventPool mEventPool;
    std::unique_ptr<OutgoingRequests> mRequests;   // over mUserAgent, made and ended with it

private:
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
    std::string mLocalIp;
    std::unique_ptr<UserAgent> mUserAgent;
    std::unique_ptr<MediaManager> mMediaManager;
    bool mInitialized = false;
    std::unique_ptr<VantMedia> mMedia;   // media command thread
    bool mAnyAddress = true;
    bool mIpv4 = true;
    int mAudioEngine = 0;
    int mVideoEngine = 0;
    std::string mLogFolder;
    int mLogLevel = -1;

    std::atomic<bool> mMediaEnabled{true};
    std::atomic<bool> mDumShutdownWanted{false};
    std::atomic<bool> mStopDialogThread{false};
    std::thread mDialogThread;
};

} // namespace Vantrel
