#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Vantrel::voicemail {

/// What a call session asks of the instance manager that owns it. Each request names
/// the session by its account and session id, so a request that arrives after the
/// session has gone finds nothing and does nothing.
/// Thread: any thread (the audio tap's included); the work runs on the worker pool.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    /// The dialogue is over: take the session out of its table and close it.
    virtual void requestClose(std::int32_t accountId, std::int32_t sessionId) = 0;
    /// The prompt queued as `generation` has been played to its end.
    virtual void promptFinished(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation) = 0;
    /// The session's dialogue timer armed as `generation` ran out.
    virtual void timerExpired(std::int32_t accountId, std::int32_t sessionId, std::uint64_t generation) = 0;
    /// Slow work of a session that needs no session (the e-mail notice), run on the pool.
    virtual void postDetached(std::function<void()> work) = 0;
};

} // namespace Vantrel::voicemail
