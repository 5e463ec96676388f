#include "sipua/session/SessionMediaTarget.hpp"

#include "sipua/session/DialogSession.hpp"

namespace Vantrel {

std::int32_t SessionMediaTarget::createMediaEngine()
{
    auto media = std::make_unique<VantMedia>();
    if (media->initialize(1, 1, nullptr, -1) != 0)
        return kMediaEngineFailed;
    mMedia = std::move(media);
    return 0;
}

void SessionMediaTarget::releaseMediaEngine()
{
    mMedia.reset();
}

std::int32_t SessionMediaTarget::createAudioChannel(DialogSession& session)
{
    return session.createAudioChannel();
}

void SessionMediaTarget::releaseAudioChannel(DialogSession& session)
{
    if (session.audioChannelId < 0 || session.voiceEngine == nullptr)
        return;
    session.voiceEngine->releaseChannel(session.audioChannelId);
    session.audioChannelId = -1;
}

std::int32_t SessionMediaTarget::createVideoChannel(DialogSession& session)
{
    return session.createVideoChannel();
}

void SessionMediaTarget::releaseVideoChannel(DialogSession& session)
{
    if (session.videoChannelId < 0 || session.videoEngine == nullptr)
        return;
    (void)session.videoEngine->releaseChannel(session.videoChannelId);
    session.videoChannelId = -1;
}

bool SessionMediaTarget::updateAudioChannel(DialogSession& session)
{
    return session.updateAudioChannel();
}

bool SessionMediaTarget::updateVideoChannel(DialogSession& session)
{
    return session.updateVideoChannel();
}

}  // namespace Vantrel
