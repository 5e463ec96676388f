#include "sipua/events/CallbackParameters.hpp"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace Vantrel {

namespace {

// Process-wide because the host's release function carries no instance handle: the only
// way to refuse a pointer released twice is to know every event that still exists.
struct LiveEvents {
    std::mutex mutex;
    std::unordered_set<const ICallbackParameters*> events; // guarded by mutex
};

LiveEvents& liveEvents()
{
    static LiveEvents table;
    return table;
}

} // namespace

CallbackParameters::CallbackParameters()
{
    auto& live = liveEvents();
    std::lock_guard lock(live.mutex);
    live.events.insert(this);
}

CallbackParameters::~CallbackParameters()
{
    auto& live = liveEvents();
    std::lock_guard lock(live.mutex);
    live.events.erase(this);
}

bool CallbackParameters::destroyLive(ICallbackParameters* event)
{
    {
        auto& live = liveEvents();
        std::lock_guard lock(live.mutex);
        // Taken out here, under the lock, so that two releases of one event cannot both pass.
        if (event == nullptr || live.events.erase(event) == 0) {
            return false;
        }
    }
    std::unique_ptr<ICallbackParameters> owned(event);
    return true;
}

CallbackParameters* CallbackParameters::findLive(ICallbackParameters* event)
{
    auto& live = liveEvents();
    std::lock_guard lock(live.mutex);
    // Only CallbackParameters objects enter the table, so the cast is sound.
    return live.events.contains(event) ? static_cast<CallbackParameters*>(event) : nullptr;
}

std::size_t CallbackParameters::liveCount()
{
    auto& live = liveEvents();
    std::lock_guard lock(live.mutex);
    return live.events.size();
}

void CallbackParameters::clear()
{
    mEventType = 0;
    mSessionId = 0;
    mStatusCode = 0;
    mExistsEarlyMedia = false;
    mExistsVideo = false;
    mExistsAudio = false;
    mMessageData.reset();
    mMessageDataLength = 0;
    mSignaling.reset();
    mUrgentNewMessageCount = 0;
    mUrgentOldMessageCount = 0;
    mNewMessageCount = 0;
    mOldMessageCount = 0;
    mDtmfTone = -1;
    mSubscribeId = 0;
    mReferId = -1;
    mMessageId = 0;
    mUserId = 0;
    std::memset(mTexts, 0, sizeof mTexts);
}

void CallbackParameters::setText(TextField field, const char* value)
{
    if (value == nullptr) {
        return;
    }
    const std::size_t length = ::strnlen(value, kTextFieldSize);
    if (length >= kTextFieldSize) {
        return;
    }
    std::memcpy(mTexts[field], value, length + 1);
}

void CallbackParameters::setMessageData(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length < 0 || length > kMaxMessageDataLength) {
        return;
    }
    auto buffer = std::make_unique<unsigned char[]>(static_cast<std::size_t>(length));
    std::memcpy(buffer.get(), bytes, static_cast<std::size_t>(length));
    mMessageData = std::move(buffer);
    mMessageDataLength = length;
}

void CallbackParameters::setSignaling(const char* value)
{
    if (value == nullptr) {
        return;
    }
    const std::size_t length = ::strnlen(value, kMaxSignalingLength + 1);
    if (length > kMaxSignalingLength) {
        return;
    }
    auto buffer = std::make_unique<char[]>(length + 1); // zero-filled, so the copy ends terminated
    std::memcpy(buffer.get(), value, length);
    mSignaling = std::move(buffer);
}

} // namespace Vantrel
