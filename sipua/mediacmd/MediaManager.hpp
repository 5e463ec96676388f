#pragma once
#include "sipua/mediacmd/MediaCommandTarget.hpp"
#include "sipua/mediacmd/MediaManagerParameters.hpp"

#include "common/util/CommandThread.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

namespace Vantrel {

/// The media command thread: every call that creates or destroys media engine objects
/// runs here, one at a time, so the channel set-up of all calls is serialised. Posters
/// (host threads and the dialog thread, under the call manager's lock) queue a command and
/// wait for its result. A command that cannot run (queue full, thread not running, left
/// queued at shutdown, session command without a session) is never waited for: its
/// result is kMediaCommandNotRun.
/// Thread: owns its command thread; postCommand from any thread; destroyed by the call
/// manager at uninitialise, after command 2.
class MediaManager {
public:
    static constexpr std::size_t kQueueCapacity = 10;

    /// `target` is the call manager (not owned); without one the thread never runs and
    /// every post is refused.
    explicit MediaManager(MediaCommandTarget* target);
    ~MediaManager();
    MediaManager(const MediaManager&) = delete;
    MediaManager& operator=(const MediaManager&) = delete;

    void start();
    /// Stops and joins the thread; commands still queued are dropped without running.
    void stop();

    /// Queues the command; a synchronous one is waited for and its result returned, an
    /// asynchronous one gives 0 at once (or kMediaCommandNotRun when it was refused).
    std::int32_t postCommand(std::unique_ptr<MediaManagerParameters> command);
    std::int32_t releaseAudioChannel(DialogSession* session);
    std::int32_t releaseVideoChannel(DialogSession* session);
    /// True from the start of stop() until the thread is joined.
    [[nodiscard]] bool stopping() const noexcept { return mStopping && mRunning; }

private:
    void run(MediaManagerParameters& command);

    MediaCommandTarget* const mTarget;
    std::recursive_mutex mPosterLock;   // held by a poster from queuing until it has its result
    std::counting_semaphore<2> mCompleted{0};
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopping{false};
    CommandThread mThread;               // last: stopped before the members its commands use
};

}  // namespace Vantrel
