#include "restgateway/SignInGuard.hpp"

#include <algorithm>
#include <chrono>

namespace Vantrel {

SignInGuard::SignInGuard(std::set<std::string> localAddresses, std::size_t capacity, Clock clock)
    : mLocal(std::move(localAddresses)), mCapacity(std::max<std::size_t>(1, capacity)), mClock(std::move(clock))
{
}

std::int64_t SignInGuard::systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool SignInGuard::isLocal(const std::string& address) const
{
    return address == "127.0.0.1" || address == "::1" || mLocal.count(address) != 0;
}

bool SignInGuard::tryBeginAttempt(const std::string& address, Source source)
{
    if (source == Source::Connection && isLocal(address))
        return true;
    const std::int64_t now = mClock();
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mEntries.find(address);
    if (it == mEntries.end()) {
        makeRoom(now);
        it = mEntries.emplace(address, Entry{}).first;
    }
    Entry& entry = it->second;
    if (entry.count >= kMaxFailures) {
        if (now - entry.lastAttempt <= kLockoutSeconds)
            return false; // refused attempts do not extend the lockout
        entry.count = 0;
    }
    ++entry.count;
    entry.lastAttempt = now;
    return true;
}

void SignInGuard::clearFailures(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.erase(address);
}

std::size_t SignInGuard::trackedAddresses() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.size();
}

void SignInGuard::makeRoom(std::int64_t now)
{
    if (mEntries.size() < mCapacity)
        return;
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        if (now - it->second.lastAttempt > kLockoutSeconds)
            it = mEntries.erase(it);
        else
            ++it;
    }
    while (mEntries.size() >= mCapacity) {
        const auto oldest = std::min_element(mEntries.begin(), mEntries.end(), [](const auto& a, const auto& b) {
            return a.second.lastAttempt < b.second.lastAttempt;
        });
        mEntries.erase(oldest);
    }
}

} // namespace Vantrel
