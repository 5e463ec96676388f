#include "sipua/mediacmd/MediaManager.hpp"

#include <chrono>

namespace Vantrel {
namespace {

constexpr std::chrono::milliseconds kTurnWait{80};

}  // namespace

MediaManager::MediaManager(MediaCommandTarget* target)
    : mTarget(target), mThread("media commands", kQueueCapacity, kTurnWait)
{
}

MediaManager::~MediaManager() { stop(); }

void MediaManager::start()
{
    std::lock_guard poster(mPosterLock);
    if (!mTarget || mRunning)
        return;
    mStopping = false;
    mThread.start();
    mRunning = true;
}

void MediaManager::stop()
{
    // Under the poster lock no synchronous poster is waiting, so what is left queued is
    // asynchronous and may simply be dropped.
    std::lock_guard poster(mPosterLock);
    if (!mRunning)
        return;
    mStopping = true;
    mThread.stop();
    mRunning = false;
}

std::int32_t MediaManager::postCommand(std::unique_ptr<MediaManagerParameters> command)
{
    if (!command)
        return kMediaCommandNotRun;
    std::lock_guard poster(mPosterLock);
    if (!mRunning)
        return kMediaCommandNotRun;
    if (!command->synchronous) {
        std::shared_ptr<MediaManagerParameters> owned(std::move(command));
        const bool queued = mThread.post([this, owned] {
            if (!mStopping)
                run(*owned);
        });
        return queued ? 0 : kMediaCommandNotRun;
    }
    MediaManagerParameters* waited = command.get();
    const bool queued = mThread.post([this, waited] {
        if (mStopping)
            waited->result = kMediaCommandNotRun;
        else
            run(*waited);
        mCompleted.release();
    });
    if (!queued)
        return kMediaCommandNotRun;
    mCompleted.acquire();
    return waited->result;
}

std::int32_t MediaManager::releaseAudioChannel(DialogSession* session)
{
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = kReleaseAudioChannel;
    command->session = session;
    return postCommand(std::move(command));
}

std::int32_t MediaManager::releaseVideoChannel(DialogSession* session)
{
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = kReleaseVideoChannel;
    command->session = session;
    return postCommand(std::move(command));
}

void MediaManager::run(MediaManagerParameters& command)
{
    MediaCommandTarget& target = *mTarget;
    const bool sessionCommand = command.type >= kCreateAudioChannel && command.type <= kUpdateVideoChannel;
    if (sessionCommand && !command.session) {
        command.result = kMediaCommandNotRun;
        return;
    }
    switch (command.type) {
    case kCreateMediaEngine: command.result = target.createMediaEngine(); break;
    case kReleaseMediaEngine:
        target.releaseMediaEngine();
        command.result = 0;
        break;
    case kCreateAudioChannel: command.result = target.createAudioChannel(*command.session); break;
    case kReleaseAudioChannel:
        target.releaseAudioChannel(*command.session);
        command.result = 0;
        break;
    case kCreateVideoChannel: command.result = target.createVideoChannel(*command.session); break;
    case kReleaseVideoChannel:
        target.releaseVideoChannel(*command.session);
        command.result = 0;
        break;
    case kUpdateAudioChannel: command.result = target.updateAudioChannel(*command.session) ? 0 : -1; break;
    case kUpdateVideoChannel: command.result = target.updateVideoChannel(*command.session) ? 0 : -1; break;
    case kStartVideoCapture: command.result = target.startVideoCapture(); break;
    case kStopVideoCapture:
        target.stopVideoCapture();
        command.result = 0;
        break;
    case kSelectCaptureDevice:
        target.selectCaptureDevice(command.argument);
        command.result = 0;
        break;
    case kRestartVideoCapture:
        target.restartVideoCapture();
        command.result = 0;
        break;
    case kNoMediaCommand: command.result = 0; break;
    default: break;   // unknown types do nothing
    }
}

}  // namespace Vantrel
