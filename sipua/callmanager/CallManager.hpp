#pragma once
#include "sipua/agent/ExEncryption.hpp"
#include "sipua/agent/UserAgent.hpp"
#include "sipua/agent/UserAppDialogSet.hpp"
#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/handlers/AccountEvents.hpp"
#include "sipua/handlers/MessageEvents.hpp"
#include "sipua/handlers/RegistrationEvents.hpp"
#include "sipua/handlers/SubscriptionEvents.hpp"
#include "sipua/dialoginfo/BlfSubscription.hpp"
#include "sipua/requests/OutgoingRequests.hpp"
#include "sipua/requests/ProfileSwitches.hpp"
#include "sipua/callmanager/LibraryLog.hpp"
#include "sipua/callmanager/TransportsText.hpp"
#include "sipua/callmanager/UnbuiltOperations.hpp"
#include "sipua/codecs/CodecList.hpp"
#include "sipua/events/CallbackEventPool.hpp"
#include "sipua/handlers/CallEvents.hpp"
#include "sipua/handlers/InviteSessionEvents.hpp"
#include "sipua/ports/PortRange.hpp"
#include "sipua/requests/OutgoingRequests.hpp"
#include "sipua/sdp/LocalSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/media/VantMedia.hpp"
#include "sipua/mediacmd/MediaCommandTarget.hpp"
#include "sipua/mediacmd/MediaManager.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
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
                          public CallEvents,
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

    // Codec lists, media settings and engine-wide media operations
    int addAudioCodec(int codec) override;
    int addVideoCodec(int codec) override;
    bool isAudioCodecEmpty() override;
    bool isVideoCodecEmpty() override;
    int setAudioCodecPayloadType(int codec, int payloadType) override;
    int setVideoCodecPayloadType(int codec, int payloadType) override;
    void clearAudioCodec() override;
    void clearVideoCodec() override;
    int setAudioCodecParameter(int codec, const char* parameter) override;
    int setVideoCodecParameter(int codec, const char* parameter) override;
    int setSrtpPolicy(int policy) override;
    int setVideoNackStatus(bool enable) override;
    int setAudioPtime(int ptime, int maximumPtime) override;
    int setAudioCodecBitrate(int sessionId, int payloadType, int kbps) override;
    int setRtpPortRange(int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum) override;
    int setRtpPortRange2(int audioMinimum, int audioMaximum, int videoMinimum, int videoMaximum) override;
    int setRtpKeepAlive(bool enable, int payloadType, int interval) override;
    int setEngineOption3(void* user, RtpStreamCallback received, RtpStreamCallback sent) override;
    int setVideoResolution(int width, int height) override;
    int setVideoDeviceId(int deviceIndex) override;
    int displayLocalVideo(bool state) override;
    int setVideoOrientation(int degrees) override;
    void setLocalVideoWindow(void* window) override;
    int setAudioDevice(int recordingDevice, int playoutDevice) override;
    /// The device's loudspeaker switch (no export).
    int setLoudspeakerStatus(bool on);
    void muteMicrophone(bool mute) override;
    void muteSpeaker(bool mute) override;
    void getSpeechLevels(int* outputLevel, int* inputLevel) override;
    void enableVAD(bool enable) override;
    void enableAEC(int mode) override;
    void enableCNG(bool enable) override;
    void enableAGC(int mode) override;
    void enableANS(int mode) override;
    int enableAudioQos(bool enable, int dscp, int priority) override;
    int enableVideoQos(bool enable, int value) override;
    /// The video engine's packet size, 512 to 65507 bytes (no export).
    int setVideoMtu(int bytes);
    int getNumOfRecordingDevices() override;
    int getNumOfPlayoutDevices() override;
    int getRecordingDeviceName(int index, char* buffer, int size) override;
    int getPlayoutDeviceName(int index, char* buffer, int size) override;
    int setSpeakerVolume(int volume) override;
    int getSpeakerVolume() override;
    int setSystemOutputMute(bool mute) override;
    bool getSystemOutputMute() override;
    int setMicVolume(int volume) override;
    int getMicVolume() override;
    int setSystemInputMute(bool mute) override;
    bool getSystemInputMute() override;
    void audioPlayLoopbackTest(bool enable) override;
    int getNumOfVideoCaptureDevices() override;
    int getVideoCaptureDeviceName(int index, char* uniqueId, int uniqueIdSize, char* name, int nameSize) override;
    int showVideoCaptureSettings(const char* uniqueId, int uniqueIdLength, const char* title, void* parentWindow,
                                 int x, int y) override;
    /// The process-wide voice-activity switch that negotiated audio codecs take.
    [[nodiscard]] static bool voiceActivityEnabled() noexcept;
    /// The SRTP policy that sessions created now take.
    [[nodiscard]] int srtpPolicy();

    // Media operations of one call
    int muteSession(int sessionId, bool muteIncomingAudio, bool muteOutgoingAudio, bool muteIncomingVideo,
                    bool muteOutgoingVideo) override;
    /// Off mutes every call's audio both ways whatever its own flags; on applies the flags again.
    int setMediaEnabled(bool on);
    /// Whether some call is connected, not held and has neither audio direction muted.
    [[nodiscard]] bool hasActiveAudioSession();
    int setSessionAudioOption(int sessionId, bool on, int samplingRate) override;
    int sendSessionAudioData(int sessionId, const void* samples, int bytes) override;
    int setSessionVideoOption(int sessionId, bool on) override;
    int sendSessionVideoData(int sessionId, const void* picture, int bytes, int width, int height) override;
    int enableAudioStreamCallback(int sessionId, bool on, int kind, void* user, AudioStreamCallback callback) override;
    int enableVideoStreamCallback(int sessionId, int direction, void* user, void* callback) override;
    int startRecord(int sessionId, const char* folder, const char* fileName, bool appendTimeStamp,
                    int audioFileFormat, int audioMode, int videoCodec, int videoMode) override;
    int stopRecord(int sessionId) override;
    int playAudioFileToRemote(int sessionId, const char* file, int samplingRate, bool loop) override;
    int stopPlayAudioFileToRemote(int sessionId) override;
    int playAudioFileToRemote2(int sessionId, const char* file, int samplingRate) override;
    int stopPlayAudioFileToRemote2(int sessionId) override;
    int playVideoFileToRemote(int sessionId, const char* file, bool loop, bool playAudio) override;
    int stopPlayVideoFileToRemote(int sessionId) override;
    int registerExternalEncoder(int sessionId, bool enable, void* encoder) override;
    int unRegisterExternalEncoder(int sessionId, int payloadType) override;
    /// Percent of the normal playout level, for one call or (-1) all and later ones (no export).
    int setOutputVolumeScaling(int sessionId, int percent);
    int setAudioSessionParameters(int sessionId, int rr, int rs, int as) override;
    int setVideoSessionParameters(int sessionId, int rr, int rs, int as) override;
    int setVideoBitrate(int sessionId, int kbps) override;
    int setVideoFrameRate(int sessionId, int framesPerSecond) override;
    int sendVideo(int sessionId, bool send) override;
    int setRemoteVideoWindow(int sessionId, void* window) override;
    /// The engine's audio conference and a call's place in it (no exports).
    int createAudioConference();
    int destroyConference();
    int joinConference(int sessionId);
    int leaveConference(int sessionId);
    int getNetworkStatistics(int sessionId, int* currentBufferSize, int* preferredBufferSize,
                             int* currentPacketLossRate, int* currentDiscardRate, int* currentExpandRate,
                             int* currentPreemptiveRate, int* currentAccelerateRate) override;
    int getAudioRtpStatistics(int sessionId, int* averageJitter, int* maximumJitter, int* discardedPackets) override;
    int getAudioRtcpStatistics(int sessionId, int* out1, int* out2, int* out3, int* out4, int* out5, int* out6,
                               int* out7, int* out8, int* out9) override;
    int getVideoRtpStatistics(int sessionId, int* bytesSent, int* packetsSent, int* bytesReceived,
                              int* packetsReceived) override;

    // Call sessions: the table keyed by the public session id, and the events of calls
    /// A new session of the account under the next id (from 1, never reused), with the
    /// default session parameters; null when the table holds the maximum already.
    DialogSession* createSession(int userId);
    [[nodiscard]] DialogSession* findSession(int sessionId);
    /// The first session, in id order, whose dialog-set key is key.
    [[nodiscard]] DialogSession* findSessionByDialogId(int key);
    [[nodiscard]] bool getSessionByDialogId(int key, int& sessionId);
    [[nodiscard]] std::shared_ptr<UserInfo> findSessionUser(int sessionId);
    /// Releases the session's channels (video, then audio, waited for), gives its ports
    /// back and deletes it; nothing when no session has the id.
    void removeSession(int sessionId);
    /// Shutdown: every call's channels released and its dialog ended; the table empty.
    void endAllSessions();
    /// The calls of an account that goes: removed, and their dialogs ended.
    void endSessionsOf(int userId);
    [[nodiscard]] std::size_t sessionCount();
    /// An event of the pool with the session id, status code and status text set.
    [[nodiscard]] CallbackParameters* createStatusEvent(int userId, int sessionId, int eventType,
                                                        std::string_view statusText, int statusCode);

    // CallEvents (dialog thread, under the instance lock)
    bool hasSession(int key) override;
    void reportReceivedSignaling(int accountId, int key, std::string text, bool force) override;
    void onTrying(int accountId, int key, const sip::SipMessage& response) override;
    void onNewSession(int accountId, int key, const sip::SipMessage& invite) override;
    bool onReplaceCallIncoming(int accountId, int key, int replacedKey, const sip::SipMessage& invite,
                               const std::optional<sip::SdpContents>& sdp) override;
    void onFailure(int key, int statusCode, std::string_view reason) override;
    void onEarlyMedia(int key, const sip::SipMessage& response, const sip::SdpContents& sdp) override;
    void onRinging(int accountId, int key, const sip::SipMessage& response,
                   const std::optional<sip::SdpContents>& sdp) override;
    void onAnswered(int accountId, int key, const sip::SipMessage& response) override;
    void onConnected(int accountId, int key, const sip::SipMessage& message) override;
    void onCallTerminated(int accountId, int key, std::string_view reason) override;
    void onAnswer(int accountId, int key, const sip::SipMessage& message) override;
    void onOffer(int accountId, int key, const sip::SipMessage& message) override;
    void onOfferRequired(int key) override;
    void reportDtmfFromInfo(int accountId, int key, int tone) override;
    void onInfo(int accountId, int key, std::string text) override;
    void onMessage(int accountId, int key, std::string_view type, std::string_view subtype,
                   std::string_view body) override;
    void onMessageSent(int accountId, int key, int messageId) override;
    void onMessageFailure(int accountId, int key, int messageId, std::string_view reason, int statusCode) override;
    bool onRefer(int accountId, int key, const sip::SipMessage& refer) override;
    void onReferRejected(int accountId, int key, const sip::SipMessage& response) override;
    void onReferAccepted(int accountId, int key) override;
    void onTransferNotify(int accountId, int key, int statusCode, std::string_view reason) override;

    // Call control
    int call(int userId, const char* callee, bool sendSdp, bool videoCall, const char* remotePartyId,
             const char* pAssertedIdentity) override;
    int callWithHeaders(int userId, const char* requestUri, const char* callee, bool sendSdp,
                        bool videoCall) override;
    int answerCall(int sessionId, bool videoCall) override;
    int rejectCall(int sessionId, int statusCode) override;
    int hangUp(int sessionId) override;
    int hold(int sessionId) override;
    int unHold(int sessionId) override;
    int sendDtmf(int sessionId, int method, int code, int duration, bool playLocally) override;
    int sendInfo(int sessionId, const char* mimeType, const char* subtype, const char* body) override;
    int updateCallMedia(int sessionId, bool stopSendingAudio, bool stopReceivingAudio, bool stopSendingVideo,
                        bool stopReceivingVideo) override;
    int forwardCall(int sessionId, const char* target) override;
    int updateCall(int sessionId, bool audio, bool video) override;
    int refer(int sessionId, const char* target) override;
    int attendedRefer(int sessionId, int replacedSessionId, const char* target) override;
    int acceptRefer(int userId, int referId, const char* referMessage) override;
    int rejectRefer(int userId, int referId) override;
    int sendOptions(int userId, const char* target, const char* body) override;
    int sendMessage(int sessionId, const char* mimeType, const char* subtype, const unsigned char* body,
                    int length) override;
    // Transfers without an export
    /// REFER outside the call's dialog to its remote party, naming the method ("INVITE" when
    /// empty) the target is to be sent; Referred-By the second address, else the account's.
    /// -60077, -60003 (no target), -60064 (a method that is no token), -60096, -60024, the
    /// target's -60027, then the request's -60062, -60045 or -60063.
    int referOutOfDialog(int sessionId, const char* method, const char* target, const char* secondAddress);
    /// A call that takes over a dialog the busy lamps know (any watched entity, the id without
    /// regard to case): an INVITE with our offer to the dialog's remote party, Replaces naming
    /// it. The session id, or -60003, -60077 (over 128), -60096, -60024 (no such dialog), -60027
    /// (the dialog names no remote party), then the codes of `call`.
    int pickupDialog(int userId, const char* dialogId, bool videoCall);
    /// attendedRefer to a telephone number: the target's user is the number with the
    /// parameter text as its phone-context (RFC 3261 section 19.1.6) and user=phone. The
    /// second address, read as a URI (-60027), is the REFER's Referred-By (RFC 3892), as in
    /// referOutOfDialog. -60026 for a text missing, -60077 (target or
    /// second address over 1024, parameter over 128), -60027 for a parameter text that is
    /// no phone context, then the codes of attendedRefer.
    int referWithPhoneTarget(int sessionId, int replacedSessionId, const char* parameter, const char* secondAddress,
                             const char* target);

private:
    /// The media command for the session, waited for.
    std::int32_t runSessionCommand(std::int32_t type, DialogSession& session);
    // Events of calls
    static void setParties(CallbackParameters& event, const sip::SipMessage& message);
    static void fillMediaInfo(const DialogSession& session, CallbackParameters& event);
    void raise(const DialogSession& session, int eventType, int statusCode, std::string_view statusText,
               const sip::SipMessage* message, bool parties, bool media);
    bool checkReliableProvisional(DialogSession& session, const sip::SipMessage& message);
    int sendProvisional(DialogSession& session, int statusCode, bool communicationWaiting);
    void rejectIncoming(int key, int statusCode);
    bool forwardIfEnabled(UserInfo& account, int key);
    DialogSession* createIncomingSession(int accountId, int key, const sip::SipMessage& invite,
                                         const sip::SdpContents& sdp);
    bool answerProvisionally(UserInfo& account, DialogSession& session, const sip::SipMessage& invite);
    DialogSession* takeOverSession(DialogSession& fresh, DialogSession& old);
    void endWithFailure(DialogSession& session, int statusCode);
    // Offer and answer, media set-up and hold
    int applyRemoteSdp(DialogSession& session, const sip::SdpContents& sdp);
    /// A remote offer: read as above, the codecs then received under the offer's payload types.
    int applyRemoteOffer(DialogSession& session, const sip::SdpContents& sdp);
    void allocateMediaPorts(UserInfo& account, DialogSession& session, bool audio, bool video);
    /// A UDP socket bound to the port on every address of the instance's family, or -1.
    [[nodiscard]] int openMediaSocket(int port) const;
    /// The RTP/RTCP pair bound through a binding to the STUN server from the RTP socket: the
    /// mapped address and port and the two sockets; false with nothing held.
    [[nodiscard]] bool stunQuery(const std::string& server, int serverPort, int localPort, int localRtcpPort,
                                 std::string& publicAddress, std::int32_t& publicPort, int& rtpSocket,
                                 int& rtcpSocket) const;
    std::int32_t requestAudioChannel(DialogSession& session);
    std::int32_t requestVideoChannel(DialogSession& session);
    /// True when at least one of the asked channels was made.
    bool requestChannels(DialogSession& session, bool audio, bool video);
    void resumeRecording(DialogSession& session);
    /// The built text as SDP; false, with the "0.0.0.0" stand-in, when it was not built.
    static bool toContents(bool built, const std::string& text, sip::SdpContents& out);
    bool buildOffer(DialogSession& session, bool withVideo, sip::SdpContents& out);
    bool buildAnswer(DialogSession& session, bool withVideo, sip::SdpContents& out);
    bool buildReoffer(DialogSession& session, std::int32_t audioDirection, std::int32_t videoDirection,
                      sip::SdpContents& out);
    void onEarlyAnswer(DialogSession& session, const sip::SipMessage& response, const sip::SdpContents& sdp);
    static bool isHoldOffer(const sip::SdpContents& sdp);
    static void setHoldState(DialogSession& session, bool stopSending, bool stopPlayout);
    void onRemoteHold(DialogSession& session, const sip::SdpContents& sdp);
    void onRemoteUnhold(DialogSession& session, const sip::SdpContents& sdp);
    void onUpdated(const sip::SipMessage& message, DialogSession& session, const sip::SdpContents& sdp);
    void rejectOffer(int key, int statusCode);
    /// An offer (buildAnswerToo, or remoteOffer without an answer of its own) is read with
    /// the peer's payload types for what it sends us; an answer with ours.
    int updateSessionMedia(DialogSession& session, const sip::SdpContents& sdp, bool buildAnswerToo,
                           sip::SdpContents& answer, bool remoteOffer = false);
    int acceptIncomingCall(DialogSession& session, bool videoWanted);
    bool answerReplacingInvite(UserInfo& account, DialogSession& session, const sip::SipMessage& invite,
                               const sip::SdpContents& sdp);
    int sendHoldOffer(DialogSession& session);
    int sendUnholdOffer(DialogSession& session);
    void clearHoldState(DialogSession& session);
    /// What the stack thread's decoration may read of a call (findCall), under its own lock.
    void publishCall(const DialogSession& session);
    void unpublishCall(const DialogSession& session);
    // Call control
    int completeTarget(const UserInfo& account, const char* target, std::string& out);
    /// The checks a call's operations with a target share (-60001, -60026, -60077, -60024,
    /// -60096, with connectedOnly -60045, then the target's own code): 0 with the call and
    /// the completed address.
    int sessionTarget(int sessionId, const char* target, bool connectedOnly, DialogSession*& session,
                      sip::NameAddr& address);
    /// attendedRefer after its text checks: -60101, -60096, -60024, the target's code,
    /// -60043; `adjustTarget` may change the completed target (its non-zero code refuses).
    /// The REFER's Referred-By is `referredBy` as it stands once `adjustTarget` ran, when given.
    int referReplacing(int sessionId, int replacedSessionId, const char* target,
                       const std::function<int(sip::NameAddr&)>& adjustTarget,
                       const sip::NameAddr* referredBy = nullptr);
    int placeCall(int userId, const char* requestUri, const char* callee, bool sendSdp, bool videoCall,
                  const char* remotePartyId, const char* assertedIdentity,
                  const std::optional<ReplacesParts>& replaces = std::nullopt);

    std::map<int, std::unique_ptr<DialogSession>> mSessions;   // by public session id
    int mLastSessionId = 0;
    // The codec table, RTP port pools and SRTP policy the calls take their media from;
    // the host's codec and media settings fill them.
    CodecList mCodecList;
    PortRange mPortRange;
    SdpSettings mSdpSettings{&mCodecList};
    std::int32_t mSrtpPolicy = 0;
    InviteSessionEvents mInviteEvents;   // the call handlers the user agent is made with
    std::mutex mCallRecordsLock;
    std::map<int, CallRecord> mCallRecords;   // by dialog-set key; guarded by mCallRecordsLock

public:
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
    void postEvent(CallbackParameters* event) override;   // (the calls' events too)
    void reportAccountSignaling(int accountId, const sip::SipMessage& message) override;
    void onRegisterSuccess(int accountId) override;
    void onRegisterFailure(int accountId, const sip::SipMessage& response) override;
    void onPresenceSubscribe(int accountId, int subscribeId, const std::string& displayName, const std::string& from,
                             const std::string& subject) override;
    int processDialogInfoEvent(int accountId, const sip::SipMessage& notify) override;

    // Subscriptions, dialog-info, presence and messages
    int addSupportedMimeType(const char* method, const char* type, const char* subtype) override;
    int setSubscriptionTime(int userId, int seconds);
    int setPublicationTime(int userId, int seconds);
    int setPresenceMode(int userId, int mode);
    int presenceSubscribe(int userId, const char* target, const char* subject) override;
    /// A SUBSCRIBE of the package for the account's subscription time; the subscription's key.
    int subscribe(int userId, const char* target, const char* eventPackage);
    int unsubscribe(int userId, int subscribeId);
    int presenceAcceptSubscribe(int userId, int subscribeId) override;
    int presenceRejectSubscribe(int userId, int subscribeId) override;
    int setPresenceStatus(int userId, int subscribeId, const char* statusText) override;
    /// The SUBSCRIBEs received whose subscriptions have not ended (0 before initialise).
    [[nodiscard]] std::size_t serverSubscriptionCount();
    int sendOutOfDialogMessage(int userId, const char* target, const char* mimeType, const char* subtype,
                               const unsigned char* body, int length) override;

private:
    /// The account of an operation, or null with -60001 (not initialised) or -60096.
    std::shared_ptr<UserInfo> operationAccount(int userId, int& failure);
    /// The instance-wide call settings of the master profile (reliable provisional answers,
    /// session timer) copied into every account's profile.
    void syncAccountProfiles();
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
    // Engine calls made without the lock (a stream callback's off call, which waits for
    // the running callback): the engine is released only once none is left.
    int mUnlockedEngineCalls = 0;   // guarded by mLock
    std::condition_variable_any mUnlockedEngineCallsDone;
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

    // Codec lists and media settings (the codec table, ports and SRTP policy are above)
    int mVideoWidth = 352;
    int mVideoHeight = 288;
    /// A video capture command with its argument, waited for.
    std::int32_t runCaptureCommand(std::int32_t type, std::int32_t argument);
    /// The session's first negotiated audio codec of the payload type gets the bit rate and
    /// becomes its channel's send codec; -60024 without the session, -60069 without the codec.
    int changeSessionBitrate(int sessionId, int payloadType, int bitrate);
    /// A sound device's name into the host's buffer (128 bytes or more).
    int copyDeviceName(int index, char* buffer, int size, bool recording);
    /// The session of a media operation, or null with -60001 or -60024 in failure.
    DialogSession* mediaSession(int sessionId, int& failure);
    /// The operation on the call's audio channel, under the lock: -60001, -60024, or -70001
    /// for a call without one (the voice engine reads channel -1 as its own player or all).
    template <typename Operation>
    int onAudioChannel(int sessionId, Operation&& operation)
    {
        std::lock_guard lock(mLock);
        int failure = 0;
        auto* const session = mediaSession(sessionId, failure);
        if (session == nullptr) {
            return failure;
        }
        if (session->audioChannelId < 0) {
            return kNoChannel;
        }
        return operation(*mMedia->getVoiceEngine(), session->audioChannelId);
    }
    /// The voice engine's mute of the call: its flags, or both ways while media is off.
    void applySessionMute(DialogSession& session);
    /// Media engine thread: event 42 for a file the first player finished.
    static void onPlayAudioFileFinished(void* user, int sessionId, const char* file);
    /// Media engine thread: event 27 for a tone the voice engine detected in a call's audio
    /// (RFC 4733 events or tones heard in band), made on the dialog thread.
    static void onDtmfDetected(void* user, int sessionId, unsigned char tone, int reserved);
    /// Dialog thread, under the lock: event 27 for the call, nothing once it has ended.
    void reportDtmfFromRtp(int sessionId, int tone);
    std::mutex mNoticeLock;      // never held while waiting for anything
    bool mTakesNotices = false;  // guarded by mNoticeLock: the user agent is there to post to
    struct Bandwidth {
        int rr = -1;
        int rs = -1;
        int as = -1;
    };
    /// The bandwidth lines of one call, or (-1) of every call and the later ones.
    int setSessionBandwidth(int sessionId, Bandwidth values, Bandwidth CallManager::*defaults,
                            void (*apply)(DialogSdp&, const Bandwidth&));
    /// The bandwidth lines a new session starts with.
    void applyDefaultBandwidth(DialogSdp& sdp) const;
    Bandwidth mAudioBandwidth;   // the lines of calls made later (-1: none)
    Bandwidth mVideoBandwidth;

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
    MessageEvents mMessageEvents;
    SubscriptionEvents mSubscriptionEvents;
    BlfSubscription mBlf;   // the busy lamps of the dialog subscriptions (dialog thread)

    std::atomic<bool> mMediaEnabled{true};
    std::atomic<bool> mDumShutdownWanted{false};
    std::atomic<bool> mStopDialogThread{false};
    std::thread mDialogThread;
};

} // namespace Vantrel
