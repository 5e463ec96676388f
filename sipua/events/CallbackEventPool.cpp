#include "sipua/events/CallbackEventPool.hpp"

#include "common/log/Logger.hpp"

#include <memory>

namespace Vantrel {

CallbackEventPool::~CallbackEventPool()
{
    std::lock_guard lock(mPoolLock);
    for (CallbackParameters* event : mFree) {
        std::unique_ptr<CallbackParameters> owned(event);
    }
    mFree.clear();
}

CallbackParameters* CallbackEventPool::createCallbackEvent(int userId, int eventType)
{
    CallbackParameters* event = nullptr;
    {
        std::lock_guard lock(mPoolLock);
        if (!mFree.empty()) {
            event = mFree.front();
            mFree.pop_front();
            event->pooled = false;
        }
    }
    if (event == nullptr) {
        event = std::make_unique<CallbackParameters>().release();
    }
    event->setEventType(eventType);
    event->setUserId(userId);
    return event;
}

CallbackParameters* CallbackEventPool::createStatusEvent(int userId, int sessionId, int eventType,
                                                         const char* statusText, int statusCode)
{
    CallbackParameters* event = createCallbackEvent(userId, eventType);
    event->setSessionId(sessionId);
    event->setStatusCode(statusCode);
    event->setStatusText(statusText);
    return event;
}

EventRelease CallbackEventPool::releaseCallbackEvent(ICallbackParameters* event)
{
    if (event == nullptr) {
        return EventRelease::Ignored;
    }
    CallbackParameters* live = CallbackParameters::findLive(event);
    std::unique_lock lock(mPoolLock);
    if (live == nullptr || live->pooled) {
        lock.unlock();
        ++mRefused;
        VT_LOG_ERROR << "releaseCallbackEvent: " << (live == nullptr ? "not a live event" : "released twice")
                     << ", refused (" << mRefused.load() << " so far)";
        return EventRelease::Refused;
    }
    if (mFree.size() <= kKeepWhileAtMost) {
        live->clear();
        live->pooled = true;
        mFree.push_back(live);
        return EventRelease::Pooled;
    }
    lock.unlock();
    std::unique_ptr<CallbackParameters> owned(live);
    return EventRelease::Destroyed;
}

std::size_t CallbackEventPool::pooled() const
{
    std::lock_guard lock(mPoolLock);
    return mFree.size();
}

} // namespace Vantrel
