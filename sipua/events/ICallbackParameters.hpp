#pragma once

namespace Vantrel {

/// One event of the library as the host sees it: the fields its type sets (see
/// SipEventType.hpp) and the defaults elsewhere. Texts are zero-terminated and stay valid
/// until the event is destroyed; message data and signaling are null when unset. The
/// host hands every event it received back with `Vantrel_releaseCallbackEvent` once.
/// The order of the operations is the layout hosts bind to: never reorder them.
/// Thread: one thread at a time (the producer, then the delivery thread, then the host).
class ICallbackParameters {
public:
    virtual int getEventType() const = 0;
    virtual int getSessionId() const = 0;
    virtual const char* getCallerDisplayName() const = 0;
    virtual const char* getCalleeDisplayName() const = 0;
    virtual const char* getCaller() const = 0;
    virtual const char* getCallee() const = 0;
    virtual bool getExistsEarlyMedia() const = 0;
    virtual int getStatusCode() const = 0;
    virtual const char* getStatusText() const = 0;
    virtual int getReferId() const = 0;
    virtual const char* getReferFrom() const = 0;
    virtual const char* getReferTo() const = 0;
    virtual const char* getForwardTo() const = 0;
    virtual const unsigned char* getMessageData() const = 0;
    virtual int getMessageDataLength() const = 0;
    virtual const char* getSignaling() const = 0;
    virtual const char* getAudioCodecs() const = 0;
    virtual const char* getVideoCodecs() const = 0;
    virtual bool getExistsVideo() const = 0;
    virtual bool getExistsAudio() const = 0;
    virtual const char* getWaitingMessageAccount() const = 0;
    virtual const char* getSubject() const = 0;
    virtual int getUrgentNewMessageCount() const = 0;
    virtual int getNewMessageCount() const = 0;
    virtual int getUrgentOldMessageCount() const = 0;
    virtual int getOldMessageCount() const = 0;
    virtual int getDTMFTone() const = 0;
    virtual int getSubscribeId() const = 0;
    virtual const char* getPlayedAudioFileName() const = 0;
    virtual const char* getMimeType() const = 0;
    virtual const char* getMimeSubType() const = 0;
    virtual int getMessageId() const = 0;
    virtual int getUserId() const = 0;
    virtual const char* getBLFRemoteTarget() const = 0;
    virtual const char* getBLFDialogState() const = 0;
    virtual const char* getBLFDirection() const = 0;
    virtual const char* getBLFDialogId() const = 0;

    virtual ~ICallbackParameters() = default;

    virtual void setEventType(int type) = 0;
    virtual void setSessionId(int sessionId) = 0;
    virtual void setCallerDisplayName(const char* text) = 0;
    virtual void setCalleeDisplayName(const char* text) = 0;
    virtual void setCaller(const char* text) = 0;
    virtual void setCallee(const char* text) = 0;
    virtual void setExistsEarlyMedia(bool exists) = 0;
    virtual void setStatusCode(int code) = 0;
    virtual void setStatusText(const char* text) = 0;
    virtual void setReferId(int referId) = 0;
    virtual void setReferFrom(const char* text) = 0;
    virtual void setReferTo(const char* text) = 0;
    virtual void setForwardTo(const char* text) = 0;
    virtual void setMessageData(const unsigned char* bytes, int length) = 0;
    virtual void setSignaling(const char* text) = 0;
    virtual void setExistsVideo(bool exists) = 0;
    virtual void setExistsAudio(bool exists) = 0;
    virtual void setWaitingMessageAccount(const char* text) = 0;
    virtual void setSubject(const char* text) = 0;
    virtual void setUrgentNewMessageCount(int count) = 0;
    virtual void setNewMessageCount(int count) = 0;
    virtual void setUrgentOldMessageCount(int count) = 0;
    virtual void setOldMessageCount(int count) = 0;
    virtual void setAudioCodecs(const char* text) = 0;
    virtual void setVideoCodecs(const char* text) = 0;
    virtual void setDTMFTone(int tone) = 0;
    virtual void setSubscribeId(int subscribeId) = 0;
    virtual void setPlayedAudioFileName(const char* text) = 0;
    virtual void setMimeType(const char* text) = 0;
    virtual void setMimeSubType(const char* text) = 0;
    virtual void setMessageId(int messageId) = 0;
    virtual void setUserId(int userId) = 0;
    virtual void setBLFRemoteTarget(const char* text) = 0;
    virtual void setBLFDialogState(const char* text) = 0;
    virtual void setBLFDirection(const char* text) = 0;
    virtual void setBLFDialogId(const char* text) = 0;
};

} // namespace Vantrel
