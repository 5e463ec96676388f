#pragma once

#include "sipua/media/MediaResult.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel {

/// One host audio stream callback and its user pointer, called from a media thread.
/// Turning it off waits for a call already running, so that the host may free what the
/// callback uses once the off call returns; a call running on the thread that turns it
/// off (the callback turning itself off) is not waited for, as it cannot return first.
/// Thread: any; guarded by mMutex, never held while the callback runs.
class StreamCallbackSlot {
public:
    /// The callback from now on; null turns it off as clear() does.
    void set(void* user, AudioStreamCallback callback);
    /// No call starts after this; returns once the calls running on other threads have.
    void clear();
    /// clear() in two steps, so that the wait may be made without the caller's locks (a
    /// running call may take them): no call starts after stop(), and waitIdle() returns
    /// once the calls running on other threads have.
    void stop();
    void waitIdle();
    [[nodiscard]] bool isOn() const;
    /// Calls the callback when it is on.
    void run(int sessionId, int kind, const short* samples, int bytes, int rate);
    /// True on a thread that is inside the callback now.
    [[nodiscard]] bool runningHere() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mIdle;
    void* mUser = nullptr;
    AudioStreamCallback mCallback = nullptr;
    std::vector<std::thread::id> mRunners;  // one entry per call in progress
};

} // namespace Vantrel
