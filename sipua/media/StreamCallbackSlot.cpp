#include "sipua/media/StreamCallbackSlot.hpp"

#include <algorithm>

namespace Vantrel {

void StreamCallbackSlot::set(void* user, AudioStreamCallback callback)
{
    if (callback == nullptr) {
        clear();
        return;
    }
    std::lock_guard lock(mMutex);
    mUser = user;
    mCallback = callback;
}

void StreamCallbackSlot::clear()
{
    stop();
    waitIdle();
}

void StreamCallbackSlot::stop()
{
    std::lock_guard lock(mMutex);
    mCallback = nullptr;
    mUser = nullptr;
}

void StreamCallbackSlot::waitIdle()
{
    std::unique_lock lock(mMutex);
    const auto self = std::this_thread::get_id();
    mIdle.wait(lock, [&] { return std::ranges::all_of(mRunners, [&](std::thread::id id) { return id == self; }); });
}

bool StreamCallbackSlot::isOn() const
{
    std::lock_guard lock(mMutex);
    return mCallback != nullptr;
}

bool StreamCallbackSlot::runningHere() const
{
    std::lock_guard lock(mMutex);
    return std::ranges::find(mRunners, std::this_thread::get_id()) != mRunners.end();
}

void StreamCallbackSlot::run(int sessionId, int kind, const short* samples, int bytes, int rate)
{
    AudioStreamCallback callback;
    void* user;
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(mMutex);
        if (mCallback == nullptr)
            return;
        callback = mCallback;
        user = mUser;
        mRunners.push_back(self);
    }
    callback(user, sessionId, kind, samples, bytes, rate);
    {
        std::lock_guard lock(mMutex);
        mRunners.erase(std::ranges::find(mRunners, self));
    }
    mIdle.notify_all();
}

} // namespace Vantrel
