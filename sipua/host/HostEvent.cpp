#include "sipua/host/HostEvent.hpp"

#include "sipua/events/ICallbackParameters.hpp"

namespace Vantrel {
namespace {

std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

} // namespace

HostEvent copyHostEvent(const ICallbackParameters& event)
{
    HostEvent copy;
    copy.type = event.getEventType();
    copy.userId = event.getUserId();
    copy.sessionId = event.getSessionId();
    copy.statusCode = event.getStatusCode();
    copy.statusText = text(event.getStatusText());
    copy.caller = text(event.getCaller());
    copy.callerDisplayName = text(event.getCallerDisplayName());
    copy.callee = text(event.getCallee());
    copy.calleeDisplayName = text(event.getCalleeDisplayName());
    copy.existsAudio = event.getExistsAudio();
    copy.existsVideo = event.getExistsVideo();
    copy.existsEarlyMedia = event.getExistsEarlyMedia();
    copy.dtmfTone = event.getDTMFTone();
    copy.playedAudioFile = text(event.getPlayedAudioFileName());
    copy.audioCodecs = text(event.getAudioCodecs());
    copy.videoCodecs = text(event.getVideoCodecs());
    copy.mimeType = text(event.getMimeType());
    copy.mimeSubType = text(event.getMimeSubType());
    if (event.getMessageData() != nullptr && event.getMessageDataLength() > 0)
        copy.data.assign(reinterpret_cast<const char*>(event.getMessageData()),
                         static_cast<std::size_t>(event.getMessageDataLength()));
    copy.signaling = text(event.getSignaling());
    copy.referId = event.getReferId();
    copy.referFrom = text(event.getReferFrom());
    copy.referTo = text(event.getReferTo());
    copy.forwardTo = text(event.getForwardTo());
    return copy;
}

char dtmfKey(int tone) noexcept
{
    static constexpr char kKeys[] = "0123456789*#ABCD";
    return tone >= 0 && tone < 16 ? kKeys[tone] : '\0';
}

} // namespace Vantrel
