#pragma once
#include "sipua/events/ICallbackParameters.hpp"

#include <cstddef>
#include <memory>

namespace Vantrel {

/// The library's event object. Texts live in fixed 512-byte fields: a null text or one of
/// 512 characters or more leaves its field as it was. Message data (at most 65536 bytes)
/// and signaling (at most 65535 characters) are buffers the event owns.
/// Every object is entered in a process-wide table of live events while it exists, so
/// that what the host hands back can be told apart from a pointer already released or
/// never made here (`destroyLive`, `isLive`).
/// Thread: one thread at a time; the live table is guarded by its own lock.
class CallbackParameters final : public ICallbackParameters {
public:
    static constexpr std::size_t kTextFieldSize = 512;
    static constexpr int kMaxMessageDataLength = 65536;
    static constexpr std::size_t kMaxSignalingLength = 65535;

    CallbackParameters();
    ~CallbackParameters() override;
    CallbackParameters(const CallbackParameters&) = delete;
    CallbackParameters& operator=(const CallbackParameters&) = delete;

    /// Frees the two buffers and sets every field back to its default.
    void clear();

    /// Destroys `event` when it is a live event of this library; false (nothing done) for
    /// null, an event destroyed already, or an object made elsewhere.
    static bool destroyLive(ICallbackParameters* event);
    /// The live event behind `event`, or null when it is none.
    [[nodiscard]] static CallbackParameters* findLive(ICallbackParameters* event);
    /// How many event objects exist in the process now.
    [[nodiscard]] static std::size_t liveCount();

    /// Set while the object waits in an event pool's free list (used by the pool only).
    bool pooled = false;

    int getEventType() const override { return mEventType; }
    int getSessionId() const override { return mSessionId; }
    const char* getCallerDisplayName() const override { return text(CallerDisplayName); }
    const char* getCalleeDisplayName() const override { return text(CalleeDisplayName); }
    const char* getCaller() const override { return text(Caller); }
    const char* getCallee() const override { return text(Callee); }
    bool getExistsEarlyMedia() const override { return mExistsEarlyMedia; }
    int getStatusCode() const override { return mStatusCode; }
    const char* getStatusText() const override { return text(StatusText); }
    int getReferId() const override { return mReferId; }
    const char* getReferFrom() const override { return text(ReferFrom); }
    const char* getReferTo() const override { return text(ReferTo); }
    const char* getForwardTo() const override { return text(ForwardTo); }
    const unsigned char* getMessageData() const override { return mMessageData.get(); }
    int getMessageDataLength() const override { return mMessageDataLength; }
    const char* getSignaling() const override { return mSignaling.get(); }
    const char* getAudioCodecs() const override { return text(AudioCodecs); }
    const char* getVideoCodecs() const override { return text(VideoCodecs); }
    bool getExistsVideo() const override { return mExistsVideo; }
    bool getExistsAudio() const override { return mExistsAudio; }
    const char* getWaitingMessageAccount() const override { return text(WaitingMessageAccount); }
    const char* getSubject() const override { return text(Subject); }
    int getUrgentNewMessageCount() const override { return mUrgentNewMessageCount; }
    int getNewMessageCount() const override { return mNewMessageCount; }
    int getUrgentOldMessageCount() const override { return mUrgentOldMessageCount; }
    int getOldMessageCount() const override { return mOldMessageCount; }
    int getDTMFTone() const override { return mDtmfTone; }
    int getSubscribeId() const override { return mSubscribeId; }
    const char* getPlayedAudioFileName() const override { return text(PlayedAudioFileName); }
    const char* getMimeType() const override { return text(MimeType); }
    const char* getMimeSubType() const override { return text(MimeSubType); }
    int getMessageId() const override { return mMessageId; }
    int getUserId() const override { return mUserId; }
    const char* getBLFRemoteTarget() const override { return text(BlfRemoteTarget); }
    const char* getBLFDialogState() const override { return text(BlfDialogState); }
    const char* getBLFDirection() const override { return text(BlfDirection); }
    const char* getBLFDialogId() const override { return text(BlfDialogId); }

    void setEventType(int type) override { mEventType = type; }
    void setSessionId(int sessionId) override { mSessionId = sessionId; }
    void setCallerDisplayName(const char* value) override { setText(CallerDisplayName, value); }
    void setCalleeDisplayName(const char* value) override { setText(CalleeDisplayName, value); }
    void setCaller(const char* value) override { setText(Caller, value); }
    void setCallee(const char* value) override { setText(Callee, value); }
    void setExistsEarlyMedia(bool exists) override { mExistsEarlyMedia = exists; }
    void setStatusCode(int code) override { mStatusCode = code; }
    void setStatusText(const char* value) override { setText(StatusText, value); }
    void setReferId(int referId) override { mReferId = referId; }
    void setReferFrom(const char* value) override { setText(ReferFrom, value); }
    void setReferTo(const char* value) override { setText(ReferTo, value); }
    void setForwardTo(const char* value) override { setText(ForwardTo, value); }
    void setMessageData(const unsigned char* bytes, int length) override;
    void setSignaling(const char* value) override;
    void setExistsVideo(bool exists) override { mExistsVideo = exists; }
    void setExistsAudio(bool exists) override { mExistsAudio = exists; }
    void setWaitingMessageAccount(const char* value) override { setText(WaitingMessageAccount, value); }
    void setSubject(const char* value) override { setText(Subject, value); }
    void setUrgentNewMessageCount(int count) override { mUrgentNewMessageCount = count; }
    void setNewMessageCount(int count) override { mNewMessageCount = count; }
    void setUrgentOldMessageCount(int count) override { mUrgentOldMessageCount = count; }
    void setOldMessageCount(int count) override { mOldMessageCount = count; }
    void setAudioCodecs(const char* value) override { setText(AudioCodecs, value); }
    void setVideoCodecs(const char* value) override { setText(VideoCodecs, value); }
    void setDTMFTone(int tone) override { mDtmfTone = tone; }
    void setSubscribeId(int subscribeId) override { mSubscribeId = subscribeId; }
    void setPlayedAudioFileName(const char* value) override { setText(PlayedAudioFileName, value); }
    void setMimeType(const char* value) override { setText(MimeType, value); }
    void setMimeSubType(const char* value) override { setText(MimeSubType, value); }
    void setMessageId(int messageId) override { mMessageId = messageId; }
    void setUserId(int userId) override { mUserId = userId; }
    void setBLFRemoteTarget(const char* value) override { setText(BlfRemoteTarget, value); }
    void setBLFDialogState(const char* value) override { setText(BlfDialogState, value); }
    void setBLFDirection(const char* value) override { setText(BlfDirection, value); }
    void setBLFDialogId(const char* value) override { setText(BlfDialogId, value); }

private:
    enum TextField : std::size_t {
        CallerDisplayName, CalleeDisplayName, Caller, Callee, ForwardTo, Subject, StatusText, ReferTo,
        WaitingMessageAccount, ReferFrom, AudioCodecs, VideoCodecs, PlayedAudioFileName, MimeType, MimeSubType,
        BlfRemoteTarget, BlfDialogState, BlfDirection, BlfDialogId, kTextFieldCount
    };

    [[nodiscard]] const char* text(TextField field) const { return mTexts[field]; }
    void setText(TextField field, const char* value);

    int mEventType = 0;
    int mSessionId = 0;
    int mStatusCode = 0;
    bool mExistsEarlyMedia = false;
    bool mExistsVideo = false;
    bool mExistsAudio = false;
    std::unique_ptr<unsigned char[]> mMessageData;
    int mMessageDataLength = 0;
    std::unique_ptr<char[]> mSignaling;
    int mUrgentNewMessageCount = 0;
    int mUrgentOldMessageCount = 0;
    int mNewMessageCount = 0;
    int mOldMessageCount = 0;
    int mDtmfTone = -1;
    int mSubscribeId = 0;
    int mReferId = -1;
    int mMessageId = 0;
    int mUserId = 0;
    char mTexts[kTextFieldCount][kTextFieldSize] = {};
};

} // namespace Vantrel
