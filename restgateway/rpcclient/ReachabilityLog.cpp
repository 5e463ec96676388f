#include "restgateway/rpcclient/ReachabilityLog.hpp"

#include "common/log/Logger.hpp"

namespace Vantrel {

ReachabilityLog::Line ReachabilityLog::note(bool reachable, Clock::time_point now)
{
    std::lock_guard lock(mMutex);
    const std::optional<bool> before = mReachable;
    mReachable = reachable;
    if (reachable)
        return before == true ? Line::None : Line::Reached;
    if (before != false) {
        mLastLine = now;
        return before == true ? Line::Lost : Line::Unreachable;
    }
    if (now - mLastLine < kRepeat)
        return Line::None;
    mLastLine = now;
    return Line::StillUnreachable;
}

void ReachabilityLog::record(bool reachable, const std::string& address, const std::string& cause)
{
    switch (note(reachable, Clock::now())) {
    case Line::None: break;
    case Line::Reached: VT_LOG_INFO << "service at " << address << " is reachable"; break;
    case Line::Lost: VT_LOG_ERROR << "service at " << address << " is lost: " << cause; break;
    case Line::Unreachable: VT_LOG_ERROR << "service at " << address << " is unreachable: " << cause; break;
    case Line::StillUnreachable:
        VT_LOG_ERROR << "service at " << address << " is still unreachable: " << cause;
        break;
    }
}

} // namespace Vantrel
