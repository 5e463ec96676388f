#pragma once
#include "sipua/events/CallbackParameters.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <deque>

namespace Vantrel {

/// What `CallbackEventPool::releaseCallbackEvent` did with an event.
enum class EventRelease : int { Ignored = 0, Pooled = 1, Destroyed = 2, Refused = 3 };

/// The instance's free list of event objects: producers take events from it before a new
/// one is made, and an event released inside the library goes back while the list holds
/// 200 or fewer (so it grows to 201 at most). A pointer that is no live event of this
/// library, or one already in the list, is refused (counted and logged) rather than
/// entered twice or freed twice. Events handed to the host never come back here: the
/// host's release destroys them.
/// Thread: any thread; the free list is guarded by mPoolLock (the pool lock).
class CallbackEventPool {
public:
    static constexpr std::size_t kKeepWhileAtMost = 200;

    CallbackEventPool() = default;
    ~CallbackEventPool();
    CallbackEventPool(const CallbackEventPool&) = delete;
    CallbackEventPool& operator=(const CallbackEventPool&) = delete;

    /// A cleared event (the oldest pooled one, else a new one) with its type and user id.
    /// The caller owns it: it is posted to the host or released here.
    [[nodiscard]] CallbackParameters* createCallbackEvent(int userId, int eventType);
    [[nodiscard]] CallbackParameters* createStatusEvent(int userId, int sessionId, int eventType,
                                                        const char* statusText, int statusCode);
    EventRelease releaseCallbackEvent(ICallbackParameters* event);

    [[nodiscard]] std::size_t pooled() const;
    [[nodiscard]] std::uint64_t refused() const noexcept { return mRefused; }

private:
    mutable std::mutex mPoolLock;
    std::deque<CallbackParameters*> mFree; // guarded by mPoolLock; owned; taken from the front
    std::atomic<std::uint64_t> mRefused{0};
};

} // namespace Vantrel
