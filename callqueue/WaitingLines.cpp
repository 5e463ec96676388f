#include "callqueue/WaitingLines.hpp"

namespace Vantrel::callqueue {

void WaitingLines::appendReady(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    mReady.push_back(session);
}

void WaitingLines::appendAnswered(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    mAnswered.push_back(session);
}

void WaitingLines::removeReady(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    mReady.remove(session);
}

void WaitingLines::removeAnswered(std::int32_t session)
{
    std::lock_guard lock(mMutex);
    mAnswered.remove(session);
}

void WaitingLines::clear()
{
    std::lock_guard lock(mMutex);
    mReady.clear();
    mAnswered.clear();
    mInProgress = 0;
}

std::list<std::int32_t> WaitingLines::readyLine() const
{
    std::lock_guard lock(mMutex);
    return mReady;
}

std::size_t WaitingLines::readyCount() const
{
    std::lock_guard lock(mMutex);
    return mReady.size();
}

std::size_t WaitingLines::answeredCount() const
{
    std::lock_guard lock(mMutex);
    return mAnswered.size();
}

void WaitingLines::callPlaced()
{
    std::lock_guard lock(mMutex);
    ++mInProgress;
}

void WaitingLines::callSettled()
{
    std::lock_guard lock(mMutex);
    if (mInProgress > 0) {
        --mInProgress;
    }
}

std::int32_t WaitingLines::callsInProgress() const
{
    std::lock_guard lock(mMutex);
    return mInProgress;
}

bool WaitingLines::takePair(std::int32_t& caller, std::int32_t& agentCall)
{
    std::lock_guard lock(mMutex);
    if (mReady.empty() || mAnswered.empty()) {
        return false;
    }
    caller = mReady.front();
    agentCall = mAnswered.front();
    mReady.pop_front();
    mAnswered.pop_front();
    return true;
}

std::uint32_t WaitingLines::positionOf(std::int32_t session) const
{
    std::lock_guard lock(mMutex);
    std::uint32_t position = 1;
    for (const auto id : mReady) {
        if (id == session) {
            return position;
        }
        ++position;
    }
    return 0;
}

} // namespace Vantrel::callqueue
